// The Debt Service Schedule of one issue, the whole page method as the host
// calls it (open the database, gate, load, engine, period split, render), on
// SQLite: an issue of 181 maturities over 10, 20 and 40 years of semiannual
// payments (20, 40 and 80 periods), every tenth maturity called between
// payment dates, with the calls ignored ("I") and with them ("C", one
// call-date row per called maturity); and a stored schedule of one row per
// period with three fee types.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/records.h"
#include "core/working_state.h"
#include "pages/debt_svc_sched.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;
using platform::ado::Date;

constexpr int kMaturities = 181;

// 181 maturities spread evenly over `years` years, 10,000 each plus 100 a
// series, coupons 3 % to 5 %; every tenth called three months before its
// maturity at 101.
fixture::Issue BigIssue(int years) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 15};
  issue.firstCoupon = {2005, 7, 1};
  const int periods = 2 * years;
  for (int i = 1; i <= kMaturities; ++i) {
    const int p = std::max(1, (i * periods + kMaturities - 1) / kMaturities);
    fixture::Maturity m(fixture::PeriodEnd(issue, p), 10000.0 + 100.0 * i, 0.03 + 0.02 * i / kMaturities);
    if (i % 10 == 0 && p > 1) {
      TDateRec call = fixture::PeriodEnd(issue, p - 1);
      call.Month += 3;
      if (call.Month > 12) {
        call.Month -= 12;
        call.Year += 1;
      }
      m.call = call;
      m.callPrice = 101.0;
    }
    issue.maturities.push_back(m);
  }
  return issue;
}

TestDataFolder& Folder() {
  static std::unique_ptr<TestDataFolder> folder = [] {
    auto f = std::make_unique<TestDataFolder>(DbEngine::kSQLite);
    f->Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "BIG"}, {"ALookupDesc", "Big County"}});
    for (int years : {10, 20, 40}) {
      pages_test::StoreIssue(*f, BigIssue(years), {"BIG", 2000 + years, "A"}, {{"ABondDesc", "Serial Bonds"}});
    }
    // The stored schedule: the 40-year issue, one row a period.
    pages_test::StoreIssue(*f, BigIssue(40), {"BIG", 2040, "V"},
                           {{"ABondDesc", "Variable Rate Bonds"}, {"BVarRtSchdExistsSw", true}});
    const fixture::Issue stored = BigIssue(40);
    for (int k = 1; k <= 3; ++k) {
      f->Insert("MiscData", {{"AIssuerCd", "BIG"}, {"SDatedYr", 2040}, {"ABondID", "V"}, {"SFieldTyp", 4},
                             {"ISeqNum", k}, {"ADesc", "Fee " + std::to_string(k)}, {"NPct", 0.1}});
    }
    for (int p = 1; p <= 80; ++p) {
      const TDateRec d = fixture::PeriodEnd(stored, p);
      f->Insert("VDebtSvc", {{"AIssuerCd", "BIG"}, {"SDatedYr", 2040}, {"ABondId", "V"},
                             {"DDt", Date{d.Year, d.Month, d.Day}}, {"NIntPmt", 50000.0 - 500.0 * p},
                             {"NPrnPmt", 25000.0}, {"NCredEnhPmt", 125.0}, {"NAdminFee", 10.0},
                             {"NRemarkFee", 20.0}, {"NPayAgtFee", 30.0}, {"BNoPurgeSw", p % 2 == 0}});
    }
    return f;
  }();
  return *folder;
}

std::string ServePage(int datedYear, const char* id, const char* option) {
  platform::asp::Request request;
  request.AddQuery("AIssuerCd", "BIG");
  request.AddQuery("SDatedYr", std::to_string(datedYear));
  request.AddQuery("ABondId", id);
  request.AddQuery("DSVDate", option);
  request.AddCookie("DBAlias", Folder().alias());
  return bench_support::ServePage<TDebtSvcSched>(request, &TDebtSvcSched::DebtSvc);
}

std::size_t CountRows(const std::string& page) {
  std::size_t rows = 0;
  for (std::size_t at = page.find("<TR ALIGN=CENTER"); at != std::string::npos;
       at = page.find("<TR ALIGN=CENTER", at + 1)) {
    ++rows;
  }
  return rows;
}

// Checked once before timing: a row per period (and per call-date group
// under "C") between the header and the totals row.
void Run(benchmark::State& state, int datedYear, const char* id, const char* option, std::size_t expectedRows) {
  Folder();
  const std::string first = ServePage(datedYear, id, option);
  if (CountRows(first) != expectedRows || first.find("TOTALS") == std::string::npos) {
    state.SkipWithError(("unexpected page: " + std::to_string(CountRows(first)) + " rows").c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ServePage(datedYear, id, option));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(first.size());
  state.counters["rows"] = static_cast<double>(expectedRows - 2);
}

void BM_ComputedCallsIgnored(benchmark::State& state) {
  const int years = static_cast<int>(state.range(0));
  Run(state, 2000 + years, "A", "I", 2 * years + 2);
}
BENCHMARK(BM_ComputedCallsIgnored)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_ComputedThroughCallDate(benchmark::State& state) {
  const int years = static_cast<int>(state.range(0));
  // 18 called maturities, each in a call-date row of its own.
  Run(state, 2000 + years, "A", "C", 2 * years + 18 + 2);
}
BENCHMARK(BM_ComputedThroughCallDate)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_StoredSchedule(benchmark::State& state) { Run(state, 2040, "V", "C", 80 + 2); }
BENCHMARK(BM_StoredSchedule)->Unit(benchmark::kMicrosecond);

// The schedule alone (engine, period split, fee types, render) of the
// 40-year issue, loaded once: what the page adds to opening and loading.
void BM_ScheduleOfALoadedIssue(benchmark::State& state) {
  const char* option = state.range(0) == 0 ? "I" : "C";
  Folder();
  ResetWorkingRecords();
  TWebDataModule1 module;
  OpenWebData(Folder().alias(), module);
  IssueHdr.AIssuerCd = "BIG";
  IssueHdr.SDatedYr = 2040;
  IssueHdr.ABondId = "A";
  if (!LoadBond(module)) {
    state.SkipWithError("issue not found");
    return;
  }
  const double totPrin = IssueHdr.NTotPrin;
  const std::string first = DebtSvcScheduleHtml(module, "Bench", option);
  if (first.find("TOTALS") == std::string::npos) {
    state.SkipWithError("no totals row");
    return;
  }
  for (auto _ : state) {
    IssueHdr.NTotPrin = totPrin;  // the page rewrites the totals
    benchmark::DoNotOptimize(DebtSvcScheduleHtml(module, "Bench", option));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScheduleOfALoadedIssue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
