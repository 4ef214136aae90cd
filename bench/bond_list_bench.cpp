// The bond list page as the host calls it (OnStartPage, BondList,
// OnEndPage) over a database of 100,000 issues, at the first page and at
// the last (rows 99,981 to 100,000). The last page moves the cursor over
// 99,980 rows; it should cost about what the first does.
// SQLite always; PostgreSQL as well when ORVEL_TEST_PG is set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bond_list_seed.h"
#include "pages/bond_list.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;

constexpr int kIssues = bench_support::kBondListIssues;
constexpr int kLastPage = bench_support::kBondListLastPage;
using bench_support::BondListIssuerCode;

void Seed(TestDataFolder& f) {
  bench_support::SeedBondListIssues(f);
  f.WriteFile("Tavrin.ini", "[USERNAME]\nUSERNAME=Bench County\n");
}

// One data folder at a time (it owns ORVELWEB_HOME): the folder of the
// engine asked for, made and seeded on first use.
TestDataFolder& Folder(DbEngine engine) {
  static std::unique_ptr<TestDataFolder> folder;
  if (!folder || folder->engine() != engine) {
    folder.reset();
    folder = std::make_unique<TestDataFolder>(engine);
    Seed(*folder);
  }
  return *folder;
}

std::string ServePage(const std::string& alias, int postedPage) {
  platform::asp::Request request;
  request.AddForm("PAGE", std::to_string(postedPage));
  request.AddCookie("DBAlias", alias);
  return bench_support::ServePage<TBondList>(request, &TBondList::BondList);
}

void BM_BondListPage(benchmark::State& state) {
  const DbEngine engine = state.range(0) == 0 ? DbEngine::kSQLite : DbEngine::kPostgreSQL;
  if (engine == DbEngine::kPostgreSQL && !orvel_test::TestPgConnInfo()) {
    state.SkipWithError("ORVEL_TEST_PG is not set");
    return;
  }
  const bool last = state.range(1) != 0;
  const int posted = last ? kLastPage : -1;
  const std::string alias = Folder(engine).alias();

  // Checked once before timing: the page's first and last issue, and its
  // buttons.
  const std::string body = ServePage(alias, posted);
  const int firstRow = last ? kIssues - kBondListPageRows : 0;
  const bool rowsShown =
      body.find("AIssuerCd=" + BondListIssuerCode(firstRow) + "&") != std::string::npos &&
      body.find("AIssuerCd=" + BondListIssuerCode(firstRow + kBondListPageRows - 1) + "&") != std::string::npos &&
      body.find("AIssuerCd=" + BondListIssuerCode(firstRow + kBondListPageRows) + "&") == std::string::npos;
  const bool buttons = (body.find("Value=\"Next\"") != std::string::npos) == !last &&
                       (body.find("Value=\"Prior\"") != std::string::npos) == last;
  if (!rowsShown || !buttons) {
    state.SkipWithError("the page does not show the expected rows and buttons");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ServePage(alias, posted));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
// Arguments: engine (0 SQLite, 1 PostgreSQL), page (0 first, 1 last).
BENCHMARK(BM_BondListPage)
    ->ArgNames({"pg", "last"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
