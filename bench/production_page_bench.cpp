// The Bond Production Report of one issue, the whole page method as the
// host calls it (open the database, gate, load, render), on SQLite, for
// issues of 20, 120 and 181 maturities.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "pages/production.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;
using platform::ado::Date;

// One data folder for the whole run, holding issue BIG-<n>-A for each size.
TestDataFolder& Folder() {
  static std::unique_ptr<TestDataFolder> folder = [] {
    auto f = std::make_unique<TestDataFolder>(DbEngine::kSQLite);
    f->Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "BIG"}, {"ALookupDesc", "Big County"}});
    for (int n : {20, 120, 181}) {
      f->Insert("bondmstr", {{"AIssuerCd", "BIG"}, {"SDatedYr", n}, {"ABondId", "A"},
                             {"ABondDesc", "General Obligation Bonds"}, {"DDatedDt", Date{2005, 1, 15}},
                             {"DDelivDt", Date{2005, 2, 1}}, {"D1stCpnDt", Date{2005, 7, 15}},
                             {"SDebtSvcPmtFreq", 3}, {"SPdsPerYr", 2}, {"NTotPrin", 5000.0 * n * (n + 1) / 2},
                             {"SNumOfSeries", n}, {"LDumBool4", true}});
      for (int i = 1; i <= n; ++i) {
        const Date mty{2005 + (i + 1) / 2, (i % 2) ? 7 : 1, 15};
        f->Insert("MATURITY", {{"AIssuerCd", "BIG"}, {"SDatedYr", n}, {"ABondId", "A"}, {"ISeriesNum", i},
                               {"NPrincipal", 5000.0 * i}, {"DMtyDt", mty}, {"NCpnRt", 0.04 + i * 0.0001},
                               {"DTermDt", mty}, {"NCallPrice", 100.0}, {"DCallDt", mty},
                               {"BCallSw", i % 10 == 0}, {"DDefeasDt", mty}, {"NReofPrice", 100.0},
                               {"BZeroCpnSw", false}, {"ACusipNum", "123456" + std::to_string(100 + i)},
                               {"SMtyPds", i}, {"SCallPds", i}});
      }
    }
    return f;
  }();
  return *folder;
}

std::string ServePage(int n) {
  platform::asp::Request request;
  request.AddQuery("AIssuerCd", "BIG");
  request.AddQuery("SDatedYr", std::to_string(n));
  request.AddQuery("ABondId", "A");
  request.AddCookie("DBAlias", Folder().alias());
  return bench_support::ServePage<TProduction>(request, &TProduction::BondProductionReport);
}

void BM_ProductionPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Folder();
  // Checked once before timing: every maturity row and the totals row.
  const std::string first = ServePage(n);
  std::size_t rows = 0;
  for (std::size_t at = first.find("  </TR>"); at != std::string::npos; at = first.find("  </TR>", at + 1)) ++rows;
  if (rows != static_cast<std::size_t>(n) || first.find("TOTALS") == std::string::npos) {
    state.SkipWithError("the page does not show every maturity");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ServePage(n));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(first.size());
}
BENCHMARK(BM_ProductionPage)->Arg(20)->Arg(120)->Arg(181)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
