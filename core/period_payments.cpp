/*
 * Splits one payment period into principal, redemption, interest and total by walking the maturity
 * table and adding up what the maturities pay in thread-local figures. AccumulateSeriesPayments
 * clears those figures, then hands a row to the zero-coupon or the current-interest routine with
 * the scenario MaturityScenario gives for it. Both routines add to the same figures; the
 * current-interest one also changes PeriodDebtSvc, so running a period twice books its rounding
 * twice. PeriodPaymentDate works apart from this and derives a period's date from the issue
 * header.
 */
#include "core/period_payments.h"

#include <cstdint>
#include <string>

#include "core/accretion.h"
#include "core/dates.h"
#include "core/debt_service.h"
#include "core/engine_support.h"
#include "core/errors.h"
#include "core/records.h"

using engine_support::Divisor;
using engine_support::PeriodIndex;
using engine_support::RoundCents;

thread_local double PeriodPrin;
thread_local double PeriodRedemption;
thread_local double PeriodInt;
thread_local double PeriodTotal;
thread_local double PeriodCoupon;
thread_local FixedText<1> PeriodZeroCpnText;
thread_local double YearlyDebtSvc;
thread_local int16_t FirstMonthInFY;

namespace {

// Holds only a reference to the caller's LastSeries; the amounts go straight to the thread-local
// figures. AddInt and AddRedemption raise PeriodTotal along with their own figure, so the two
// cannot drift apart.
struct Accumulator {
  int16_t& lastSeries;

  void MarkPaid(int s, bool zero) {
    lastSeries = static_cast<int16_t>(s);
    PeriodCoupon = MtyTable.NCpnRt[s];
    PeriodZeroCpnText = zero ? "Y" : "N";
  }
  void AddInt(double x) {
    PeriodInt += x;
    PeriodTotal += x;
  }
  void AddRedemption(double x) {
    PeriodRedemption += x;
    PeriodTotal += x;
  }
};

void CurrentInterestMaturity(Accumulator& acc, int s, int period, bool called, uint8_t mode) {
  const double p = MtyTable.NPrincipal[s];
  const int mty = MtyTable.SMtyPds[s];
  const int call = MtyTable.SCallPds[s];
  const int n = IssueHdr.SNumOfStubPds;

  if (period == mty && !called) {
    PeriodRedemption += p;
    PeriodPrin += p;
    acc.MarkPaid(s, false);
  } else if (period == call && called) {
    if (mode == 2) {
      PeriodPrin += p;
    } else {
      // The premium goes into the redemption only: 100,000 called at 102 adds 102,000 here and
      // 100,000 to PeriodPrin.
      PeriodRedemption += p * MtyTable.NCallPrice[s] / 100.0;
      PeriodPrin += p;
      acc.MarkPaid(s, false);
    }
  }

  // Leaving before the interest is harmless to PeriodTotal, since this path added no redemption.
  if (mode == 2 && period == call && called) return;
  const double i = p * MtyTable.NCpnRt[s] / Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");
  double interest = 0.0;
  if (n < period) {
    if ((!called && period <= mty) || (called && period <= call)) interest = i;
  } else if (n == period) {
    // The stub period pays its day fraction plus one full coupon per further stub period. With i =
    // 2,500 and 90 of 180 days, n = 1 gives 1,250 and n = 2 gives 3,750; periods before n pay
    // nothing.
    interest = i * (IssueHdr.SDatedDaysTilPseudoCpn /
                        Divisor(IssueHdr.SDaysInFullDatedStubPd, "SDaysInFullDatedStubPd") +
                    n - 1);
  }
  // The stub branch tests neither maturity nor call, so interest of a maturity retired before the
  // stub period is cleared here.
  if (period > mty || (called && period > call)) interest = 0.0;
  const double rounded = RoundCents(interest);
  // Interest of 1,234.567 is paid as 1,234.57, and the 0.003 is added to the period's debt
  // service.
  PeriodDebtSvc[period] += rounded - interest;
  PeriodInt += rounded;
  // Rebuilt from its parts because the redemption above was added without touching the total.
  PeriodTotal = PeriodInt + PeriodRedemption;
}

void ZeroCouponMaturity(Accumulator& acc, int s, int period, bool called, uint8_t mode) {
  const double p = MtyTable.NPrincipal[s];
  const double v = MtyTable.NAccretedValAtMty[s];
  const double price = MtyTable.NCallPrice[s];
  const int mty = MtyTable.SMtyPds[s];
  const int term = MtyTable.STermPds[s];
  const int call = MtyTable.SCallPds[s];
  const double coupon = v * MtyTable.NCpnRt[s] / Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");

  // Paid at a call in or before its maturity period: v is the amount paid.
  auto paidAtCallWhileAccreting = [&] {
    if (mode == 2) {
      PeriodPrin += p;
      acc.lastSeries = static_cast<int16_t>(s);
      return;
    }
    acc.AddRedemption(p * price / 100.0);
    PeriodPrin += p;
    // Interest is what remains of v after the redemption, so the two sum to v: p = 40,000 at 102
    // with v = 45,000 gives 40,800 and 4,200.
    acc.AddInt(v - p * price / 100.0);
    acc.MarkPaid(s, true);
  };

  if (mty == term) {
    if (period == mty && !called) {
      PeriodPrin += p;
      acc.AddRedemption(p);
      acc.AddInt(v - p);
      acc.MarkPaid(s, true);
    } else if (period == call && called) {
      paidAtCallWhileAccreting();
    }
  } else if (!called) {
    // Both bounds are strict. With mty 10 and term 20, periods 11 to 19 pay the coupon alone, and
    // period 20 pays it together with v.
    if (mty < period && period < term) {
      acc.AddInt(coupon);
    } else if (period == term && term > mty) {
      acc.AddRedemption(v);
      PeriodPrin += p;
      acc.AddInt(coupon);
      acc.MarkPaid(s, true);
    }
  } else if (mty < call) {
    if (mty < period && period < call) {
      acc.AddInt(coupon);
    } else if (period == call) {
      if (mode == 2) {
        PeriodPrin += p;
        acc.lastSeries = static_cast<int16_t>(s);
      } else {
        // Accretion has ended by this call, so the price applies to v, not to p, and a coupon is
        // due as well.
        acc.AddRedemption(v * price / 100.0);
        PeriodPrin += p;
        acc.AddInt(coupon);
        acc.MarkPaid(s, true);
      }
    }
  } else if (period == call) {
    paidAtCallWhileAccreting();
  }
}

}  // namespace

void AccumulateSeriesPayments(uint8_t Mode, int16_t& LastSeries, int16_t Period, bool IgnoreCalls) {
  const int period = PeriodIndex(Period, "Period");
  const int series = IssueHdr.SNumOfSeries;
  // Checked before the table is indexed and before the figures are cleared, so a throw here leaves
  // the previous period's figures standing.
  if (series < 0 || series > kMaxNumOfSeries) {
    throw ECalcError("SNumOfSeries is " + std::to_string(series) + "; expected 0 to 181 maturities");
  }
  LastSeries = 0;
  PeriodZeroCpnText = " ";
  PeriodCoupon = 0.0;
  PeriodRedemption = 0.0;
  PeriodPrin = 0.0;
  PeriodInt = 0.0;
  PeriodTotal = 0.0;
  Accumulator acc{LastSeries};

  for (int s = 1; s <= series; ++s) {
    const bool called = MtyTable.BCallSw[s] && !IgnoreCalls;
    // Skips the maturity in its call period only; its coupons in earlier periods are still
    // counted.
    if (called && MtyTable.SCallPds[s] == period &&
        !IsOnPaymentCycle(MtyTable.DCallDt[s], IssueHdr.D1stCpnDt, IssueHdr.SDebtSvcPmtFreq)) {
      continue;  // the call group carries this period's amounts
    }
    if (IsZeroCouponMaturity(static_cast<int16_t>(s))) {
      ZeroCouponMaturity(acc, s, period, called, MaturityScenario(static_cast<int16_t>(s), Mode));
    } else {
      CurrentInterestMaturity(acc, s, period, called, MaturityScenario(static_cast<int16_t>(s), Mode));
    }
  }
}

TDateRec PeriodPaymentDate(int p) {
  const TIssueHdr& h = IssueHdr;
  // With one stub period, period 1 gives 0, the first coupon date itself, and period 3 gives 2.
  // Kept as int so the range test runs before the narrowing cast.
  const int shift = p - h.SNumOfStubPds;
  if (shift < INT16_MIN || shift > INT16_MAX) {
    throw ECalcError("SNumOfStubPds is " + std::to_string(h.SNumOfStubPds) + "; period " + std::to_string(p) +
                     " lies " + std::to_string(shift) +
                     " periods from the first coupon date, more than a payment date can be counted");
  }
  TDateRec date = h.D1stCpnDt;
  AddPeriods(date, static_cast<int16_t>(shift), h.SDebtSvcPmtFreq, h.SDayCountRule);
  return date;
}
