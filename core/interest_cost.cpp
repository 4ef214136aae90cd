/*
 * Computes an issue's interest cost as two yearly rates: NTIC, the discount rate that brings the
 * debt service from delivery on to a target amount, and NNIC, net cost divided by bond-year
 * dollars. CalcTIC is the full run: it rebuilds the debt service, stores the accrued interest,
 * searches for the rate by bisection and ends with CalcNIC. Inputs and results pass through the
 * shared IssueHdr, MtyTable, PeriodDebtSvc and CallGroups, so CalcNIC and TicPresentValue need
 * BuildDebtService to have run first.
 */
#include "core/interest_cost.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/accretion.h"
#include "core/debt_service.h"
#include "core/engine_support.h"
#include "core/records.h"
#include "core/site_users.h"

using engine_support::Divisor;
using engine_support::PeriodIndex;
using engine_support::Power;
using engine_support::RoundWhole;

namespace {

// The TIC search: fixed bounds, precision and number of rounds.
constexpr double kTicLow = 0.0;
// Both bounds are yearly rates; CalcTIC divides by the periods per year to get the rate it tries.
constexpr double kTicHigh = 0.16;
// Tolerance on the present value, in money, not on the rate.
constexpr double kTicPrecision = 0.05;
constexpr int kTicRounds = 121;

bool CallOnCycle(int r) {
  return IsOnPaymentCycle(MtyTable.DCallDt[r], IssueHdr.D1stCpnDt, IssueHdr.SDebtSvcPmtFreq);
}

// Checks the count before it bounds a loop over the maturity arrays; 0 is accepted and the loops
// then do nothing.
int SeriesCount() {
  const int n = IssueHdr.SNumOfSeries;
  if (n < 0 || n > kMaxNumOfSeries) {
    throw ECalcError("SNumOfSeries is " + std::to_string(n) + "; expected 0 to 181 maturities");
  }
  return n;
}

// Bond-year dollars with the years counted from a start that lies
// `startFraction` periods before the end of period `startPd`.
double BondYears(bool& ok, double startFraction, int startPd) {
  ok = true;
  double sum = 0.0;
  const int series = SeriesCount();
  for (int r = 1; r <= series; ++r) {
    // One zero coupon with practically no coupon rate voids the whole sum, not just its own share;
    // CalcNIC then reports 0.
    if (MtyTable.BZeroCpnSw[r] && MtyTable.NCpnRt[r] < 0.0001) {
      ok = false;
      return 0.0;
    }
    const double m = Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");
    const double p = MtyTable.NPrincipal[r];
    if (MtyTable.BCallSw[r]) {
      const double callPds = MtyTable.SCallPds[r];
      double periods;
      if (CallOnCycle(r)) {
        periods = startFraction + callPds - startPd;
      } else {
        // The call falls inside period SCallPds, so only the whole periods before it count, plus
        // the tail's share. With startFraction 0.5, startPd 1, call period 5 and 60 of 180 days:
        // 0.5 + 5 - 2 + 0.333 = 3.833 periods.
        periods = startFraction + callPds - (startPd + 1) +
                  MtyTable.SCallDaysInTail[r] / Divisor(MtyTable.SCallFulldaysInTail[r], "SCallFulldaysInTail");
      }
      sum += p * MtyTable.NCallPrice[r] / 100.0 * periods / m;
    } else {
      sum += p * (startFraction + MtyTable.SMtyPds[r] - startPd) / m;
    }
  }
  return sum;
}

// Shared by the mode 0 target and CalcNIC, so the user's setting takes the fee into or out of both
// rates together.
bool LumpSumInCosts() { return IssueHdr.SCredEnhRule == 1 && !UserSettings.BRptOpt2Sw; }

}  // namespace

double TicPresentValue(double RatePerPd) {
  const int delivPd = PeriodIndex(IssueHdr.SDelivPd, "SDelivPd");
  const int lastPd = engine_support::LoopEnd(IssueHdr.SMaxNumberOfPds, "SMaxNumberOfPds");
  const double delivFraction =
      IssueHdr.SPurchDaysTilPseudoCpn / Divisor(IssueHdr.SDaysInFullDelivStubPd, "SDaysInFullDelivStubPd");
  const double growth = 1.0 + RatePerPd;
  double pv = 0.0;
  for (int p = delivPd; p <= lastPd; ++p) {
    // Amounts that round to zero, up to 0.50 either way, are left out of the present value.
    if (RoundWhole(PeriodDebtSvc[p]) == 0.0) continue;
    pv += PeriodDebtSvc[p] / Power(growth, delivFraction + p - delivPd, "the TIC rate");
  }
  if (CallGroups.BCallGroupsSw) {
    for (int g = 1; g <= CallGroups.SNumOfCallGroups; ++g) {
      const double exponent =
          delivFraction + CallGroups.SCallPds[g] - delivPd - 1 +
          CallGroups.SCallDaysInTail[g] / Divisor(CallGroups.SCallFulldaysInTail[g], "SCallFulldaysInTail");
      pv += (CallGroups.NCallInt[g] + CallGroups.NRedemption[g] + CallGroups.NCredEnhFee[g]) /
            Power(growth, exponent, "the TIC rate");
    }
  }
  return pv;
}

double BondYearDollars(bool& Ok) {
  const double dated = IssueHdr.SDatedDaysTilPseudoCpn /
                       Divisor(IssueHdr.SDaysInFullDatedStubPd, "SDaysInFullDatedStubPd");
  // Starts in period 1, which holds the dated date.
  return BondYears(Ok, dated, 1);
}

double BondYearDollarsFromDelivery(bool& Ok) {
  // The delivery fraction is taken over the dated stub's full days, as
  // stored.
  const double deliv = IssueHdr.SDelivDaysTilPseudoCpn /
                       Divisor(IssueHdr.SDaysInFullDatedStubPd, "SDaysInFullDatedStubPd");
  return BondYears(Ok, deliv, IssueHdr.SDelivPd);
}

double TotalAccruedInterest() {
  double sum = 0.0;
  const int series = SeriesCount();
  const int last = IssueHdr.SNumOfAccruedIntPds;
  for (int r = 1; r <= series; ++r) {
    if (IsZeroCouponMaturity(static_cast<int16_t>(r))) continue;
    const double m = Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");
    const double i = MtyTable.NPrincipal[r] * MtyTable.NCpnRt[r] / m;
    for (int k = 1; k <= last; ++k) {
      // Tested before k == 1, so a single accrual period is prorated by the seller's days. With i
      // = 2,500, three periods, 90 of 180 dated days and 60 of 180 seller days: 1,250 + 2,500 +
      // 833.33 = 4,583.33.
      if (k == last) {
        sum += i * IssueHdr.SSellerDaysInDelivPd /
               Divisor(IssueHdr.SDaysInFullDelivStubPd, "SDaysInFullDelivStubPd");
      } else if (k == 1) {
        sum += i * IssueHdr.SDatedDaysTilPseudoCpn /
               Divisor(IssueHdr.SDaysInFullDatedStubPd, "SDaysInFullDatedStubPd");
      } else {
        sum += i;
      }
    }
  }
  return sum;
}

double CostTargetAmount(uint8_t Mode) {
  const TIssueHdr& h = IssueHdr;
  if (Mode == 0) {
    double target = h.NTotPrin + h.NPremiumDisc + h.NTotAccrInt;
    if (LumpSumInCosts()) target -= h.NLumpSumCredEnhFees;
    return target;
  }
  if (Mode == 2) {
    double target = h.NTotPrin + h.NTotOrigIssDisc + h.NTotAccrInt + h.NTransfProceedsPen - h.NDumNum4;
    // Unlike mode 0, this deducts the lump sum whatever the user's report setting.
    if (h.SCredEnhRule == 1) target -= h.NLumpSumCredEnhFees;
    return target;
  }
  throw ECalcError("cost target mode " + std::to_string(Mode) + " is not defined; expected 0 or 2");
}

void CalcNIC() {
  bool ok = false;
  const double bondYears = BondYearDollars(ok);
  // Also keeps an issue without maturities from dividing by zero.
  if (!ok || bondYears == 0.0) {
    IssueHdr.NNIC = 0.0;
    return;
  }
  double cost = IssueHdr.NTotDebtSvc - IssueHdr.NTotPrin - IssueHdr.NPremiumDisc;
  // Under rules 2 to 4 the fees are already inside NTotDebtSvc; only the
  // rule-1 lump sum lies outside it.
  if (LumpSumInCosts()) cost += IssueHdr.NLumpSumCredEnhFees;
  IssueHdr.NNIC = cost / bondYears;
}

void CalcTIC() {
  BuildDebtService(0, false, IssueHdr.SCredEnhRule, false);
  // Must be stored before CostTargetAmount(0) below, which adds it to the target.
  IssueHdr.NTotAccrInt = TotalAccruedInterest();

  PeriodIndex(IssueHdr.SDelivPd, "SDelivPd");
  const double m = Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");
  double low = kTicLow;
  double high = kTicHigh;
  IssueHdr.ATICDtChar = 'S';
  double r = (high + low) / (2.0 * m);
  IssueHdr.NTicRatePerPd = r;
  IssueHdr.NTicTarget = CostTargetAmount(0);

  bool found = false;
  double diff = 0.0;
  for (int round = 1; round <= kTicRounds; ++round) {
    diff = TicPresentValue(r) - IssueHdr.NTicTarget;
    if (std::fabs(diff) < kTicPrecision) {
      found = true;
      break;
    }
    // Relies on the present value falling as the rate rises. With two periods a year the first try
    // is 0.04 per period; if that value is too high, low becomes 0.08 and the next try is 0.06.
    if (diff > 0.0) {
      low = r * m;  // the present value is too high: the rate is too low
    } else {
      high = r * m;
    }
    r = (high + low) / (2.0 * m);
    IssueHdr.NTicRatePerPd = r;
  }

  if (!found) {
    // Report the failure rather than the bound the search drifted to.
    IssueHdr.NTIC = 0.0;
    // NNIC does not depend on the search, so it is still stored before the error is raised.
    CalcNIC();
    char text[160];
    std::snprintf(text, sizeof text,
                  "true interest cost not found between 0%% and 16%% in %d rounds: the present value "
                  "misses its target of %.2f by %.2f",
                  kTicRounds, IssueHdr.NTicTarget, diff);
    throw ECalcError(text);
  }
  IssueHdr.NTIC = IssueHdr.NTicRatePerPd * m;
  CalcNIC();
}
