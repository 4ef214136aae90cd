/*
 * Turns a zero-coupon row into growth per period by differencing accreted values.
 * ZeroCpnAccretionSchedule first fixes the maturity value, then discounts it back to each period
 * end through AccretedValueAt and stores the change from the previous value, so the steps add up
 * to the last value less the principal. Its inputs come from MtyTable and IssueHdr, which must be
 * filled beforehand.
 */
#include "core/accretion.h"

#include <cmath>

#include "core/dates.h"
#include "core/engine_support.h"
#include "core/records.h"

using engine_support::Divisor;
using engine_support::LoopEnd;
using engine_support::Power;
using engine_support::RoundWhole;

thread_local TPeriodAmounts MtyAccretion;
thread_local TPeriodAmounts PeriodAccretion;

namespace {

// A series number must address a row of the table; 0 is the unused row.
int CheckedRow(int16_t Row) {
  if (Row < 1 || Row > kMaxNumOfSeries) {
    throw ECalcError("maturity row " + std::to_string(Row) + " is outside 1 to 181");
  }
  return Row;
}

double GrowthFactor(int r) {
  return 1.0 + MtyTable.NCpnRt[r] / Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");
}

// Day 45 of a 180-day period 5 gives 45 / 180 + 4 = 4.25.
double CallPosition(int r) {
  return MtyTable.SCallDaysInTail[r] / Divisor(MtyTable.SCallFulldaysInTail[r], "SCallFulldaysInTail") +
         (MtyTable.SCallPds[r] - 1);
}

}  // namespace

// A rate of 0.004 gives 0.4, which rounds to 0 and does not count; 0.006 rounds to 1 and does. Row
// is not checked here, so it must already be a table index.
bool IsZeroCouponMaturity(int16_t Row) {
  return MtyTable.BZeroCpnSw[Row] && RoundWhole(MtyTable.NCpnRt[Row] * 100.0) >= 1.0;
}

double ZeroCpnMaturityValue(int16_t Row) {
  const int r = CheckedRow(Row);
  const double e = IssueHdr.SPurchDaysTilPseudoCpn / Divisor(IssueHdr.SDaysInFullDelivStubPd, "SDaysInFullDelivStubPd") +
                   (MtyTable.SMtyPds[r] - IssueHdr.SDelivPd);
  const double v = MtyTable.NPrincipal[r] * Power(GrowthFactor(r), e, "NCpnRt / SPdsPerYr");
  const double denom = Divisor(IssueHdr.IBondDenom, "IBondDenom");
  // With a denomination of 5,000, a v of 12,300 gives n = 2 and a shortfall of 2,300, so the
  // result becomes 15,000; 10,080 is only 80 over and stays at 10,000.
  const double n = RoundWhole(v / denom);
  double result = n * denom;
  // A shortfall above 100 dollars is not rounded away unless it reaches
  // half a denomination (where the nearest multiple is already the one up).
  if (v - result > 100.0 && v - result < denom / 2.0) result = (n + 1.0) * denom;
  return result;
}

double AccretedValueAt(int16_t Row, double& Price, double AtPeriod, double MaturityValue) {
  const int r = CheckedRow(Row);
  if (RoundWhole(MtyTable.NCpnRt[r] * 100.0) == 0.0) return 0.0;
  double n = MtyTable.SMtyPds[r] - AtPeriod;
  if (n < 0.0) n = 0.0;
  Price = 100.0 / Power(GrowthFactor(r), n, "NCpnRt / SPdsPerYr");
  if (IssueHdr.SRoundingRule == 0) Price = platform::Truncate(Price * 1000.0) / 1000.0;
  return MaturityValue * Price / 100.0;
}

double AccretedValueAtCall(int16_t Row, double& Price) {
  const int r = CheckedRow(Row);
  return AccretedValueAt(Row, Price, CallPosition(r), ZeroCpnMaturityValue(Row));
}

void ZeroCpnAccretionSchedule(int16_t Row, bool Accumulate, bool IgnoreCalls) {
  const int r = CheckedRow(Row);
  const double principal = MtyTable.NPrincipal[r];
  double prev = principal;
  double t = 0.0;
  double price = 0.0;
  if (!Accumulate) {
    MtyAccretion.fill(0.0);
    PeriodAccretion.fill(0.0);
  }

  bool called = MtyTable.BCallSw[r] && !IgnoreCalls;
  int end = called ? MtyTable.SCallPds[r] : MtyTable.SMtyPds[r];
  if (called && MtyTable.SCallPds[r] > MtyTable.SMtyPds[r]) {
    // Called only after its accretion ended: it accretes to maturity.
    end = MtyTable.SMtyPds[r];
    // Clearing this also skips the call payment below, so the maturity value stays in
    // NAccretedValAtMty.
    called = false;
  }
  LoopEnd(end, called ? "SCallPds" : "SMtyPds", r);

  const double value = ZeroCpnMaturityValue(Row);
  MtyTable.NAccretedValAtMty[r] = value;

  for (int p = 1; p <= end; ++p) {
    if (p < IssueHdr.SDelivPd) continue;
    // t outlives the loop because the call payment is priced at the position of the last step.
    t = p;
    if (p == end && called) {
      t = IsOnPaymentCycle(MtyTable.DCallDt[r], IssueHdr.D1stCpnDt, IssueHdr.SDebtSvcPmtFreq) ? end
                                                                                               : CallPosition(r);
    }
    const double a = AccretedValueAt(Row, price, t, value);
    MtyAccretion[p] = a - prev;
    PeriodAccretion[p] += a - prev;
    prev = a;
  }

  if (called) {
    double paid = AccretedValueAt(Row, price, t, value);
    // For principal 10,000, accreted value 12,000 and call price 102, the first branch pays 12,240
    // and the second 12,200, where the premium applies to principal only.
    if (IssueHdr.LDumBool3) {
      paid = paid * MtyTable.NCallPrice[r] / 100.0;
    } else {
      paid = paid + principal * MtyTable.NCallPrice[r] / 100.0 - principal;
    }
    MtyTable.NAccretedValAtMty[r] = paid;
  }
}
