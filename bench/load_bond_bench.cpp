// LoadBond: one issue (header, issuer name, every maturity row) from an open
// data module, on SQLite and, when ORVEL_TEST_PG names a server, PostgreSQL.
// The database is the demo data (tools/orvel_db) in a temporary data folder;
// the argument is the number of maturities of the issue loaded (181 is the
// largest an issue holds).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "core/bond_loader.h"
#include "core/records.h"
#include "core/working_state.h"
#include "platform/ado/table.h"

namespace {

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
  if (bench_support::SkipWithoutPgServer(state, postgres)) return;
  bench_support::DemoDatabase db(postgres, 60);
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
