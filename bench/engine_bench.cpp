// The calculation engines on a large issue: 181 maturities spread over a
// sweep of schedule lengths (20, 80 and 480 semiannual periods), with calls
// on and between payment dates and zero coupons. Setup is outside the timed
// loop; each result is checked once before timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

#include "core/debt_service.h"
#include "core/interest_cost.h"
#include "core/period_payments.h"
#include "core/records.h"
#include "tests/support/issue_fixture.h"

namespace {

fixture::Issue LargeIssue(int periods) {
  fixture::Issue issue;  // dated and delivered 2005-01-01, semiannual
  issue.premiumDisc = 15000.0;
  for (int k = 0; k < 181; ++k) {
    const int p = 1 + (k * (periods - 1)) / 180;  // maturity period 1..periods
    fixture::Maturity m{fixture::PeriodEnd(issue, p), 5000.0 * (20 + k % 37), 0.03 + 0.0005 * (k % 41)};
    if (k % 9 == 4) m.zeroCoupon = true;
    if (p > 12 && k % 6 == 1) {
      m.call = fixture::PeriodEnd(issue, p / 2);  // on a payment date
      m.callPrice = 101.0;
    }
    if (p > 12 && k % 6 == 3) {
      TDateRec d = fixture::PeriodEnd(issue, p / 2);
      d.Day = 15;  // between payment dates
      m.call = d;
      m.callPrice = 100.5;
    }
    issue.maturities.push_back(m);
  }
  return issue;
}

void CheckOrDie(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine_bench: %s\n", what);
    std::abort();
  }
}

void BM_BuildDebtService(benchmark::State& state) {
  fixture::Load(LargeIssue(static_cast<int>(state.range(0))));
  BuildDebtService(0, false, 1, false);
  CheckOrDie(IssueHdr.NTotDebtSvc > IssueHdr.NTotPrin, "debt service below principal");
  for (auto _ : state) {
    BuildDebtService(0, false, 1, false);
    benchmark::DoNotOptimize(IssueHdr.NTotDebtSvc);
  }
}
BENCHMARK(BM_BuildDebtService)->Arg(20)->Arg(80)->Arg(480);

void BM_CalcTIC(benchmark::State& state) {
  fixture::Load(LargeIssue(static_cast<int>(state.range(0))));
  CalcTIC();
  CheckOrDie(IssueHdr.NTIC > 0.0 && IssueHdr.NTIC < 0.16, "TIC out of range");
  for (auto _ : state) {
    CalcTIC();
    benchmark::DoNotOptimize(IssueHdr.NTIC);
  }
}
BENCHMARK(BM_CalcTIC)->Arg(20)->Arg(80)->Arg(480);

// A whole schedule: the build and every period's split.
void BM_ScheduleWithPeriodPayments(benchmark::State& state) {
  fixture::Load(LargeIssue(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    BuildDebtService(0, false, 1, false);
    double sum = 0;
    for (int p = 1; p <= IssueHdr.SMaxNumberOfPds; ++p) {
      int16_t last = 0;
      AccumulateSeriesPayments(0, last, static_cast<int16_t>(p), false);
      sum += PeriodTotal;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ScheduleWithPeriodPayments)->Arg(20)->Arg(80)->Arg(480);

}  // namespace

BENCHMARK_MAIN();
