// LoadBond: one issue (header, issuer name, every maturity row) from an open
// data module, on SQLite and, when ORVEL_TEST_PG names a server, PostgreSQL.
// The database is the demo data (tools/orvel_db) in a temporary data folder;
// the argument is the number of maturities of the issue loaded (181 is the
// largest an issue holds).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/bond_loader.h"
#include "core/records.h"
#include "core/schema.h"
#include "core/working_state.h"
#include "platform/ado/schema_desc.h"
#include "platform/ado/table.h"
#include "tools/orvel_db/demo_data.h"

namespace {

// A data folder with a demo database behind the alias "Bench".
class BenchDatabase {
 public:
  explicit BenchDatabase(bool postgres) {
    char tmpl[] = "/tmp/orvel-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    setenv("ORVELWEB_HOME", path_.c_str(), 1);
    platform::ado::Connection conn;
    std::string udl = "[oledb]\r\n";
    if (postgres) {
      pg_ = std::getenv("ORVEL_TEST_PG");
      schema_ = "orvel_bench_" + std::to_string(getpid());
      platform::ado::Connection admin;
      admin.OpenPostgreSQL(pg_);
      admin.Execute("CREATE SCHEMA \"" + schema_ + "\"");
      conn.OpenPostgreSQL(pg_ + " options='-csearch_path=" + schema_ + "'");
      udl += "Provider=PostgreSQL";
      std::string pairs = pg_;
      for (std::size_t at = 0; (at = pairs.find(' ', at)) != std::string::npos;) pairs[at] = ';';
      udl += ";" + pairs + ";options=\"-csearch_path=" + schema_ + "\"\r\n";
    } else {
      platform::ado::OpenOptions create;
      create.create_if_missing = true;
      conn.OpenSQLite(path_ + "/Bench.sqlite", create);
      udl += "Provider=SQLite;Data Source=Bench.sqlite\r\n";
    }
    platform::ado::CreateSchema(conn, WebDataSchema());
    orvel_db::DemoOptions options;
    options.issues = 60;
    orvel_db::FillDemoData(conn, options);
    std::ofstream(path_ + "/Bench.UDL") << udl;
  }
  ~BenchDatabase() {
    if (!schema_.empty()) {
      try {
        platform::ado::Connection admin;
        admin.OpenPostgreSQL(pg_);
        admin.Execute("SET client_min_messages TO warning");
        admin.Execute("DROP SCHEMA \"" + schema_ + "\" CASCADE");
      } catch (...) {
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_, pg_, schema_;
};

// Puts into IssueHdr the key of the demo issue whose maturity count is
// nearest to `maturities`.
void PickIssue(TWebDataModule1& dm, int maturities) {
  int best = -1;
  std::string issuer, id;
  int year = 0;
  for (dm.BondMast.First(); !dm.BondMast.Eof(); dm.BondMast.Next()) {
    const int n = dm.BondMast.AsInteger("SNumOfSeries");
    if (best < 0 || std::abs(n - maturities) < std::abs(best - maturities)) {
      best = n;
      issuer = dm.BondMast.AsString("AIssuerCd");
      year = dm.BondMast.AsInteger("SDatedYr");
      id = dm.BondMast.AsString("ABondId");
    }
  }
  IssueHdr.AIssuerCd = issuer;
  IssueHdr.SDatedYr = static_cast<int16_t>(year);
  IssueHdr.ABondId = id;
}

void LoadBondOn(benchmark::State& state, bool postgres) {
  if (postgres && std::getenv("ORVEL_TEST_PG") == nullptr) {
    state.SkipWithError("ORVEL_TEST_PG is not set");
    for (auto _ : state) {
    }
    return;
  }
  BenchDatabase db(postgres);
  TWebDataModule1 dm;
  OpenWebData("Bench", dm);
  ResetWorkingRecords();
  InitIssue();
  PickIssue(dm, static_cast<int>(state.range(0)));
  const TIssueHdr key = IssueHdr;
  // Checked once before timing: the issue loads with the maturities asked for.
  if (!LoadBond(dm) || IssueHdr.SNumOfSeries != state.range(0)) {
    state.SkipWithError("no demo issue with that many maturities");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    IssueHdr.AIssuerCd = key.AIssuerCd;
    IssueHdr.SDatedYr = key.SDatedYr;
    IssueHdr.ABondId = key.ABondId;
    benchmark::DoNotOptimize(LoadBond(dm));
  }
  state.counters["maturities"] = static_cast<double>(IssueHdr.SNumOfSeries);
}

void BM_LoadBond_SQLite(benchmark::State& state) { LoadBondOn(state, false); }
void BM_LoadBond_PostgreSQL(benchmark::State& state) { LoadBondOn(state, true); }

}  // namespace

BENCHMARK(BM_LoadBond_SQLite)->Arg(181)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBond_PostgreSQL)->Arg(181)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
