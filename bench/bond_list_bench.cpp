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
#include "pages/bond_list.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;
using platform::ado::Value;

constexpr int kIssues = 100000;
constexpr int kLastPage = kIssues / kBondListPageRows - 1;

std::string IssuerCode(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "I%06d", i);
  return buf;
}

void Seed(TestDataFolder& f) {
  constexpr int kBatch = 200;
  f.conn().Begin();
  for (int first = 0; first < kIssues; first += kBatch) {
    std::string sql = "INSERT INTO bondmstr (\"AIssuerCd\", \"SDatedYr\", \"ABondId\", \"ABondDesc\", "
                      "\"AIssueTypCd\", \"NTotPrin\") VALUES ";
    std::vector<Value> params;
    for (int i = first; i < first + kBatch && i < kIssues; ++i) {
      const std::size_t n = params.size();
      if (i > first) sql += ", ";
      sql += "($" + std::to_string(n + 1) + ", $" + std::to_string(n + 2) + ", $" + std::to_string(n + 3) + ", $" +
             std::to_string(n + 4) + ", $" + std::to_string(n + 5) + ", $" + std::to_string(n + 6) + ")";
      params.emplace_back(IssuerCode(i));
      params.emplace_back(int64_t{2000 + i % 20});
      params.emplace_back(std::string("A"));
      params.emplace_back(std::string("General Obligation Bonds, Series ") + std::to_string(i));
      params.emplace_back(std::string("GO"));
      params.emplace_back(1000000.0 + i);
    }
    f.conn().Execute(sql, params);
  }
  f.conn().Commit();
  // What autovacuum does to a table in service: statistics for the planner,
  // and the visibility map that lets a count or a skip read the index alone.
  if (f.engine() == DbEngine::kPostgreSQL) f.conn().Execute("VACUUM ANALYZE bondmstr");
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
      body.find("AIssuerCd=" + IssuerCode(firstRow) + "&") != std::string::npos &&
      body.find("AIssuerCd=" + IssuerCode(firstRow + kBondListPageRows - 1) + "&") != std::string::npos &&
      body.find("AIssuerCd=" + IssuerCode(firstRow + kBondListPageRows) + "&") == std::string::npos;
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
