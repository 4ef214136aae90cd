// The Bond Statistics page of one issue, the whole page method as the host
// calls it (open the database, gate, load, debt service, bond years,
// render), on SQLite, for issues of 20, 120 and 181 maturities; and the
// maturity debt service page of the issue's last maturity, beside it.
// BM_StatisticsPage/<n>/0 makes the page from the data every time (the kept
// pages forgotten before each call); /<n>/1 serves it from the kept pages,
// as repeated requests get it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "pages/bond_stats.h"
#include "pages/kept_pages.h"
#include "pages/mty_debt_svc.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;

// Maturity i of an n-maturity issue: 5,000 x i at 4 % plus a little, due
// at the end of period i + 1 (semiannual from 07/01/2005); every tenth is
// called three months before its last payment date at 101, every
// twenty-fifth is a zero coupon.
fixture::Issue BigIssue(int n) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 2, 1};
  issue.firstCoupon = {2005, 7, 1};
  issue.credEnhRule = 2;
  issue.credEnhRate = 0.001;
  for (int i = 1; i <= n; ++i) {
    const TDateRec due = fixture::Shift(issue, issue.firstCoupon, i);
    fixture::Maturity m(due, 5000.0 * i, 0.04 + i * 0.0001, i % 25 == 0);
    if (i % 10 == 0) {
      TDateRec call = fixture::Shift(issue, due, -1);
      call.Month += 3;  // payment dates fall in January and July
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
    for (int n : {20, 120, 181}) {
      pages_test::StoreIssue(*f, BigIssue(n), {"BIG", n, "A"},
                             {{"NTotOrigIssDisc", 1000.0 * n}, {"NUWDisc", -100.0 * n}, {"NTIC", 0.0412}});
    }
    return f;
  }();
  return *folder;
}

platform::asp::Request IssueRequest(int n) {
  platform::asp::Request request;
  request.AddQuery("AIssuerCd", "BIG");
  request.AddQuery("SDatedYr", std::to_string(n));
  request.AddQuery("ABondId", "A");
  request.AddCookie("DBAlias", Folder().alias());
  return request;
}

void BM_StatisticsPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  platform::asp::Request request = IssueRequest(n);
  // Checked once before timing: the figures are there, and no error page.
  const std::string first = bench_support::ServePage<TBondStats>(request, &TBondStats::Statistics);
  if (first.find("Total Debt Service:") == std::string::npos || first.find("NAN") != std::string::npos) {
    state.SkipWithError(("the statistics page is wrong: " + first.substr(0, 300)).c_str());
    return;
  }
  const bool kept = state.range(1) != 0;
  for (auto _ : state) {
    if (!kept) ForgetKeptPages();
    benchmark::DoNotOptimize(bench_support::ServePage<TBondStats>(request, &TBondStats::Statistics));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(first.size());
}
BENCHMARK(BM_StatisticsPage)->ArgsProduct({{20, 120, 181}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_MaturityDebtServicePage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  platform::asp::Request request = IssueRequest(n);
  request.AddQuery("BMty", std::to_string(n - 1));
  request.AddQuery("EMty", std::to_string(n - 1));
  const std::string first = bench_support::ServePage<TMtyDebtSvc>(request, &TMtyDebtSvc::IndDebtSvc);
  if (first.find("Totals") == std::string::npos) {
    state.SkipWithError(("the maturity page is wrong: " + first.substr(0, 300)).c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_support::ServePage<TMtyDebtSvc>(request, &TMtyDebtSvc::IndDebtSvc));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(first.size());
}
BENCHMARK(BM_MaturityDebtServicePage)->Arg(20)->Arg(120)->Arg(181)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
