// The Bond Production Report of one issue, the whole page method as the
// host calls it (open the database, gate, load, render), for issues of 20,
// 120 and 181 maturities, on SQLite and, when ORVEL_TEST_PG is set, on
// PostgreSQL over the same rows (one page at a time, so one connection).
// kept:0 makes the page from the data every time (the kept pages are
// forgotten before each call); kept:1 serves it as repeated requests get it,
// from the kept pages after a look at the database's change stamp.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "pages/kept_pages.h"
#include "pages/production.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;
using platform::ado::Date;

// One data folder at a time (it owns ORVELWEB_HOME), holding issue
// BIG-<n>-A for each size: the folder of the engine asked for, made and
// seeded on first use.
TestDataFolder& Folder(DbEngine engine) {
  static std::unique_ptr<TestDataFolder> folder;
  if (folder && folder->engine() == engine) return *folder;
  folder.reset();
  folder = std::make_unique<TestDataFolder>(engine);
  TestDataFolder* f = folder.get();
  f->conn().Begin();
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
  f->conn().Commit();
  if (engine == DbEngine::kPostgreSQL) f->conn().Execute("VACUUM ANALYZE");
  return *f;
}

std::string ServePage(const std::string& alias, int n) {
  platform::asp::Request request;
  request.AddQuery("AIssuerCd", "BIG");
  request.AddQuery("SDatedYr", std::to_string(n));
  request.AddQuery("ABondId", "A");
  request.AddCookie("DBAlias", alias);
  return bench_support::ServePage<TProduction>(request, &TProduction::BondProductionReport);
}

void BM_ProductionPage(benchmark::State& state) {
  const DbEngine engine = state.range(0) == 0 ? DbEngine::kSQLite : DbEngine::kPostgreSQL;
  if (engine == DbEngine::kPostgreSQL && !orvel_test::TestPgConnInfo()) {
    state.SkipWithError("ORVEL_TEST_PG is not set");
    return;
  }
  const int n = static_cast<int>(state.range(1));
  const bool kept = state.range(2) != 0;
  const std::string alias = Folder(engine).alias();
  // Checked once before timing: every maturity row and the totals row.
  const std::string first = ServePage(alias, n);
  std::size_t rows = 0;
  for (std::size_t at = first.find("  </TR>"); at != std::string::npos; at = first.find("  </TR>", at + 1)) ++rows;
  if (rows != static_cast<std::size_t>(n) || first.find("TOTALS") == std::string::npos) {
    state.SkipWithError("the page does not show every maturity");
    return;
  }
  for (auto _ : state) {
    if (!kept) ForgetKeptPages();
    benchmark::DoNotOptimize(ServePage(alias, n));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(first.size());
}
// Arguments: engine (0 SQLite, 1 PostgreSQL), maturities, kept pages.
BENCHMARK(BM_ProductionPage)
    ->ArgNames({"pg", "mty", "kept"})
    ->ArgsProduct({{0, 1}, {20, 120, 181}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
