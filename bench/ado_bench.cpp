// Positioning a page of the bond list: open bondmstr, go to the first row,
// skip page × 20 rows, read twenty rows. The first and the last page of a
// 100,000-issue table should cost about the same. SQLite always; PostgreSQL
// too when ORVEL_TEST_PG names a server (a private schema is made and
// dropped).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/schema.h"
#include "platform/ado/connection.h"
#include "platform/ado/table.h"

namespace {

using namespace platform::ado;

constexpr int kIssues = 100000;
constexpr int kPageRows = 20;

// Issue i has the key ("ISS" + i / 3 in five digits, 2000 + i % 3, "A"), so
// key order is the order of i.
std::string FillSql(Engine engine) {
  const std::string n = std::to_string(kIssues - 1);
  if (engine == Engine::kSQLite) {
    return "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < " + n +
           ") INSERT INTO bondmstr (\"AIssuerCd\", \"SDatedYr\", \"ABondId\", \"ABondDesc\", \"AIssueTypCd\","
           " \"NTotPrin\", \"DDatedDt\") SELECT printf('ISS%05d', i / 3), 2000 + i % 3, 'A',"
           " 'Bond issue ' || i, 'GO', 1000000 + i, '2005-01-15' FROM s";
  }
  return "INSERT INTO bondmstr (\"AIssuerCd\", \"SDatedYr\", \"ABondId\", \"ABondDesc\", \"AIssueTypCd\","
         " \"NTotPrin\", \"DDatedDt\") SELECT 'ISS' || lpad((i / 3)::text, 5, '0'), 2000 + i % 3, 'A',"
         " 'Bond issue ' || i, 'GO', 1000000 + i, '2005-01-15' FROM generate_series(0, " + n + ") AS i";
}

struct BenchDb {
  Connection conn;
  std::string folder, pg_schema, pg_conninfo;
  ~BenchDb() {
    conn.Close();
    if (!pg_schema.empty()) {
      Connection admin;
      admin.OpenPostgreSQL(pg_conninfo);
      admin.Execute("DROP SCHEMA \"" + pg_schema + "\" CASCADE");
    }
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

std::unique_ptr<BenchDb> MakeDb(Engine engine) {
  auto db = std::make_unique<BenchDb>();
  if (engine == Engine::kSQLite) {
    std::string templ = (std::filesystem::temp_directory_path() / "orvel-ado-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    db->folder = templ;
    db->conn.OpenSQLite(templ + "/bench.db", {.create_if_missing = true});
  } else {
    db->pg_conninfo = std::getenv("ORVEL_TEST_PG");
    db->pg_schema = "ado_bench_" + std::to_string(getpid());
    Connection admin;
    admin.OpenPostgreSQL(db->pg_conninfo);
    admin.Execute("CREATE SCHEMA \"" + db->pg_schema + "\"");
    db->conn.OpenPostgreSQL(db->pg_conninfo + " options='-c search_path=" + db->pg_schema + "'");
  }
  SchemaDesc bonds{{WebDataTable("bondmstr")}};
  CreateSchema(db->conn, bonds);
  db->conn.Execute(FillSql(engine));
  // Statistics and the visibility map, as a maintained database has them.
  db->conn.Execute(engine == Engine::kSQLite ? "ANALYZE" : "VACUUM ANALYZE bondmstr");
  return db;
}

BenchDb& Db(Engine engine) {
  static std::unique_ptr<BenchDb> sqlite, pg;
  std::unique_ptr<BenchDb>& slot = engine == Engine::kSQLite ? sqlite : pg;
  if (!slot) slot = MakeDb(engine);
  return *slot;
}

// One bond list page on an open table: what the page reads of each row.
std::string ReadPageOf(Table& bonds, int64_t page) {
  bonds.First();
  bonds.MoveBy(page * kPageRows);
  std::string first = bonds.AsString("AIssuerCd") + "-" + bonds.AsString("SDatedYr");
  for (int r = 0; r < kPageRows && !bonds.Eof(); ++r) {
    benchmark::DoNotOptimize(bonds.AsString("AIssuerCd"));
    benchmark::DoNotOptimize(bonds.AsInteger("SDatedYr"));
    benchmark::DoNotOptimize(bonds.AsString("ABondId"));
    benchmark::DoNotOptimize(bonds.AsString("ABondDesc"));
    benchmark::DoNotOptimize(bonds.AsString("AIssueTypCd"));
    benchmark::DoNotOptimize(bonds.AsFloat("NTotPrin"));
    bonds.Next();
  }
  return first;
}

// The same with the table opened first (its columns checked), as a page
// does on its new data module.
std::string ReadPage(Connection& conn, int64_t page) {
  Table bonds(conn, WebDataTable("bondmstr"));
  bonds.Open();
  return ReadPageOf(bonds, page);
}

// Positioning alone, on a table that stays open.
void BM_PositionPage(benchmark::State& state, Engine engine) {
  Table bonds(Db(engine).conn, WebDataTable("bondmstr"));
  bonds.Open();
  for (auto _ : state) benchmark::DoNotOptimize(ReadPageOf(bonds, state.range(0)));
}

void BM_BondListPage(benchmark::State& state, Engine engine) {
  Connection& conn = Db(engine).conn;
  const int64_t page = state.range(0);
  // Checked once: the page starts at issue page × 20.
  const int64_t i = page * kPageRows;
  char expected[32];
  std::snprintf(expected, sizeof expected, "ISS%05d-%d", static_cast<int>(i / 3), static_cast<int>(2000 + i % 3));
  if (ReadPage(conn, page) != expected) {
    state.SkipWithError("the page does not start where expected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ReadPage(conn, page));
}

// Locating one issue ignoring case, as the issue pages load it.
void BM_LocateIssue(benchmark::State& state, Engine engine) {
  Connection& conn = Db(engine).conn;
  Table bonds(conn, WebDataTable("bondmstr"));
  bonds.Open();
  if (!bonds.Locate("AIssuerCd;SDatedYr;ABondId", {"iss20000", 2002, "a"}, {.ignore_case = true})) {
    state.SkipWithError("issue not found");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        bonds.Locate("AIssuerCd;SDatedYr;ABondId", {"iss20000", 2002, "a"}, {.ignore_case = true}));
  }
}

void Register(Engine engine, const char* name) {
  const int64_t last_page = (kIssues - 1) / kPageRows;
  benchmark::RegisterBenchmark((std::string("BondListPage/") + name).c_str(), BM_BondListPage, engine)
      ->Arg(0)
      ->Arg(last_page / 2)
      ->Arg(last_page)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((std::string("PositionPage/") + name).c_str(), BM_PositionPage, engine)
      ->Arg(0)
      ->Arg(last_page / 2)
      ->Arg(last_page)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((std::string("LocateIssue/") + name).c_str(), BM_LocateIssue, engine)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  Register(Engine::kSQLite, "SQLite");
  const char* pg = std::getenv("ORVEL_TEST_PG");
  if (pg != nullptr && *pg != '\0') Register(Engine::kPostgreSQL, "PostgreSQL");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
