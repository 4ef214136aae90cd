// The bond list over HTTP: the real host serving "BondList.asp" with the
// real component library over a database of 100,000 issues, the first page
// and the last (rows 99,981 to 100,000), one request at a time on loopback.
// The last page should cost about what the first does. SQLite always;
// PostgreSQL as well when ORVEL_TEST_PG is set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bond_list_seed.h"
#include "pages/bond_list.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::HttpAnswer;
using orvel_test::ServedSite;
using orvel_test::TestDataFolder;

constexpr int kIssues = bench_support::kBondListIssues;
constexpr int kLastPage = bench_support::kBondListLastPage;
using bench_support::BondListIssuerCode;


// One site at a time (its folder owns ORVELWEB_HOME).
ServedSite& Site(DbEngine engine) {
  static std::unique_ptr<ServedSite> site;
  static DbEngine site_engine = DbEngine::kSQLite;
  if (!site || site_engine != engine) {
    site.reset();
    site = std::make_unique<ServedSite>(engine, bench_support::SeedBondListIssues, "[USERNAME]\nUSERNAME=Bench County\n");
    site_engine = engine;
  }
  return *site;
}

void BM_BondListHttp(benchmark::State& state) {
  const DbEngine engine = state.range(0) == 0 ? DbEngine::kSQLite : DbEngine::kPostgreSQL;
  if (engine == DbEngine::kPostgreSQL && !orvel_test::TestPgConnInfo()) {
    state.SkipWithError("ORVEL_TEST_PG is not set");
    return;
  }
  const bool last = state.range(1) != 0;
  const std::string form = "PAGE=" + std::to_string(last ? kLastPage : -1);
  ServedSite& site = Site(engine);

  // Checked once before timing: the page's first and last issue, and its
  // buttons.
  const HttpAnswer a = site.Post("/BondList.asp", form);
  const int firstRow = last ? kIssues - kBondListPageRows : 0;
  const bool rowsShown = a.status == 200 &&
                         a.body.find("AIssuerCd=" + BondListIssuerCode(firstRow) + "&") != std::string::npos &&
                         a.body.find("AIssuerCd=" + BondListIssuerCode(firstRow + kBondListPageRows - 1) + "&") !=
                             std::string::npos;
  const bool buttons = (a.body.find("Value=\"Next\"") != std::string::npos) == !last &&
                       (a.body.find("Value=\"Prior\"") != std::string::npos) == last;
  if (!rowsShown || !buttons) {
    state.SkipWithError("the page does not show the expected rows and buttons");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(site.Post("/BondList.asp", form));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(a.body.size());
}
// Arguments: engine (0 SQLite, 1 PostgreSQL), page (0 first, 1 last).
BENCHMARK(BM_BondListHttp)
    ->ArgNames({"pg", "last"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
