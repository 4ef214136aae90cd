/*
 * Builds the debt service of the loaded issue by adding the payments of each maturity into
 * PeriodDebtSvc, indexed by period number. A call whose date is off the payment cycle goes into a
 * CallGroups entry for that date instead. BuildDebtService drives the run: it clears the tables,
 * chooses the call fields, validates, schedules the maturities, then adds fees and totals. The
 * steps communicate through IssueHdr, MtyTable and the two thread-local tables, so their order
 * matters. In particular, call fields must be chosen before validation, because the schedules
 * index PeriodDebtSvc with them.
 */
#include "core/debt_service.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/engine_support.h"
#include "core/errors.h"
#include "core/records.h"

using engine_support::Divisor;
using engine_support::LoopEnd;
using engine_support::PeriodIndex;
using engine_support::RoundWhole;

// Periods start at 1; element 0 receives only the lump-sum fee of rule 1.
thread_local TPeriodAmounts PeriodDebtSvc;
thread_local TCallGroups CallGroups;

namespace {

// The coupon rate is a fraction, unlike call prices, which are percentages: 1,000,000 at 0.05 with
// 2 periods a year gives 25,000.
double PeriodInterest(int r) {
  return MtyTable.NPrincipal[r] * MtyTable.NCpnRt[r] / Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");
}

// Decides where a call's money goes: the period table when true, a call group when false. It reads
// DCallDt, so the call schedule in force must already be in place.
bool CallOnCycle(int r) {
  return IsOnPaymentCycle(MtyTable.DCallDt[r], IssueHdr.D1stCpnDt, IssueHdr.SDebtSvcPmtFreq);
}

// The interest of a current-interest maturity paid at the end of period p,
// for p >= N: the whole stub's interest at p = N, else a full period's.
double InterestOfPeriod(int r, int p) {
  const double i = PeriodInterest(r);
  const int n = IssueHdr.SNumOfStubPds;
  if (p != n) return i;
  double stub = i * IssueHdr.SDatedDaysTilPseudoCpn /
                Divisor(IssueHdr.SDaysInFullDatedStubPd, "SDaysInFullDatedStubPd");
  // The partial period is joined by n - 1 full ones. With i = 25,000, n = 2 and 90 of 180 days,
  // the stub pays 12,500 + 25,000 = 37,500.
  for (int k = 2; k <= n; ++k) stub += i;
  return stub;
}

// InterestOfPeriod of one maturity period after period: the full period's
// interest, the same for every period but the stub's, worked out once, at
// its first use (so a schedule that needs none fails nothing it did not).
class RowInterest {
 public:
  explicit RowInterest(int r) : r_(r) {}
  double Of(int p) {
    if (p == IssueHdr.SNumOfStubPds) return InterestOfPeriod(r_, p);
    if (!known_) {
      full_ = PeriodInterest(r_);
      known_ = true;
    }
    return full_;
  }

 private:
  int r_;
  double full_ = 0.0;
  bool known_ = false;
};

// Periodic coupon on the accreted value of a zero coupon whose accretion
// has ended.
double AccretedCoupon(int r) {
  return MtyTable.NAccretedValAtMty[r] * MtyTable.NCpnRt[r] / Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr");
}

// For a zero coupon, SMtyPds is where accretion ends and STermPds is where the money is paid. When
// they differ, the maturity pays coupons on its accreted value in between.
void ScheduleZeroCoupon(int r, uint8_t scenario, bool ignoreCalls) {
  ZeroCpnAccretionSchedule(static_cast<int16_t>(r), true, ignoreCalls);
  const double v = MtyTable.NAccretedValAtMty[r];
  const int mty = MtyTable.SMtyPds[r];
  const int term = MtyTable.STermPds[r];
  const int call = MtyTable.SCallPds[r];

  if (!MtyTable.BCallSw[r] || ignoreCalls) {
    if (term == mty) {
      PeriodDebtSvc[mty] += v;
    } else {
      const double x = AccretedCoupon(r);
      // With mty 10 and term 14, coupons fall in periods 11 to 14, and v is paid in 14 as well.
      for (int p = mty + 1; p <= term; ++p) PeriodDebtSvc[p] += x;
      PeriodDebtSvc[term] += v;
    }
    return;
  }
  if (mty == term || call <= mty) {
    // Called while accreting: v is the amount paid at the call.
    if (CallOnCycle(r)) {
      // Scenario 2 pays nothing at the call itself. The off-cycle branch passes the scenario on,
      // so the group is still recorded but receives no money.
      if (scenario != 2) PeriodDebtSvc[call] += v;
    } else {
      AddToCallGroup(static_cast<int16_t>(r), scenario);
    }
    return;
  }
  // Called after its accretion ended: coupons on v until the call.
  const double x = AccretedCoupon(r);
  // Stops one period short of the call. The last coupon is added together with the redemption
  // below, so scenario 2 drops both; off cycle, the group gets an accrued share instead.
  for (int p = mty + 1; p <= call - 1; ++p) PeriodDebtSvc[p] += x;
  if (CallOnCycle(r)) {
    if (scenario != 2) PeriodDebtSvc[call] += v * MtyTable.NCallPrice[r] / 100.0 + x;
  } else {
    AddToCallGroup(static_cast<int16_t>(r), scenario);
  }
}

// Principal outstanding for a call group's rule-3 fee: the issue's
// principal less what is gone by the group's period.
double OutstandingAtGroup(int g) {
  double out = IssueHdr.NTotPrin;
  const int groupPds = CallGroups.SCallPds[g];
  for (int r = 1; r <= IssueHdr.SNumOfSeries; ++r) {
    const bool called = MtyTable.BCallSw[r];
    const int call = MtyTable.SCallPds[r];
    // An uncalled maturity falling due in the group's own period still counts as outstanding, and
    // so does one called on cycle in that period. Off-cycle calls in that period are already gone,
    // whichever group holds them.
    const bool gone = (!called && MtyTable.SMtyPds[r] < groupPds) || (called && call < groupPds) ||
                      (called && call == groupPds && !CallOnCycle(r));
    if (gone) out -= MtyTable.NPrincipal[r];
  }
  return out;
}

// The fields must move together: the date decides whether the call is on cycle, its number selects
// the group, and the period indexes the schedule. The saved copies stay intact.
void UseSavedCallOf(int r) {
  MtyTable.DCallDt[r] = MtyTable.DSavedCallDt[r];
  MtyTable.IRvCallDtNum[r] = MtyTable.IRvSavedCallDtNum[r];
  MtyTable.SCallPds[r] = MtyTable.SSavedCallPds[r];
  MtyTable.SCallDaysInTail[r] = MtyTable.SSavedCallDaysInTail[r];
  MtyTable.SCallFulldaysInTail[r] = MtyTable.SSavedCallFulldaysInTail[r];
  MtyTable.BCallSw[r] = MtyTable.BSavedCallSw[r];
  MtyTable.NCallPrice[r] = MtyTable.NSavedCallPrice[r];
}

}  // namespace

// Also zeroes PeriodDebtSvc, so any schedule built so far is lost.
void ClearCallGroups() {
  PeriodDebtSvc.fill(0.0);
  for (int g = 0; g <= kMaxCallGroups; ++g) {
    CallGroups.ICallDtNum[g] = 0;
    CallGroups.DCallDt[g] = EmptyDate();
    CallGroups.SCallPds[g] = 0;
    CallGroups.SCallDaysInTail[g] = 0;
    CallGroups.SCallFulldaysInTail[g] = 180;
    CallGroups.NCredEnhFee[g] = 0.0;
    CallGroups.NCallInt[g] = 0.0;
    CallGroups.NRedemption[g] = 0.0;
    CallGroups.NCallCpnRt[g] = 0.0;
  }
  CallGroups.SNumOfCallGroups = 0;
  CallGroups.BCallGroupsSw = false;
}

void UseSecondCallSchedule() {
  // The second bound matters because this runs before ValidateLoadedIssue has checked the series
  // count.
  for (int r = 1; r <= IssueHdr.SNumOfSeries && r <= kMaxNumOfSeries; ++r) UseSavedCallOf(r);
}

// Keeps the scheduling in step with UseDefeasanceAsCall: a called maturity without a defeasance
// date runs to its saved call, so it must also be paid there. Under scenario 2 its redemption
// would otherwise be left out.
uint8_t MaturityScenario(int16_t Row, uint8_t Scenario) {
  if ((Scenario == 1 || Scenario == 2) && MtyTable.BSavedCallSw[Row] && !HasDefeasanceDate(Row)) return 0;
  return Scenario;
}

// The empty date counts as none, since valid years begin at 1921.
bool HasDefeasanceDate(int16_t Row) {
  const TDateRec& d = MtyTable.DDefeasDt[Row];
  return IsValidDate(d) && DateRecToKey(d) > DateRecToKey(EmptyDate());
}

void UseDefeasanceAsCall() {
  for (int r = 1; r <= IssueHdr.SNumOfSeries && r <= kMaxNumOfSeries; ++r) {
    if (MtyTable.BSavedCallSw[r] && !HasDefeasanceDate(static_cast<int16_t>(r))) {
      // Nothing stored to run the debt service to: the maturity is taken as
      // paid at its call, with the call fields of the stored schedule. The
      // empty date's period count (0) would otherwise stand for its call.
      UseSavedCallOf(r);
      continue;
    }
    MtyTable.DCallDt[r] = MtyTable.DDefeasDt[r];
    MtyTable.IRvCallDtNum[r] = MtyTable.IRvDefeasDtNum[r];
    MtyTable.SCallPds[r] = MtyTable.SDefeasPds[r];
    MtyTable.SCallDaysInTail[r] = MtyTable.SDefeasDaysInTail[r];
    MtyTable.SCallFulldaysInTail[r] = MtyTable.SDefeasFullDaysInTail[r];
    // An uncalled maturity stays uncalled, even though its call fields now hold defeasance data.
    MtyTable.BCallSw[r] = MtyTable.BSavedCallSw[r];
    // Par, as a percentage: the redemption equals the principal with no call premium.
    MtyTable.NCallPrice[r] = 100.0;
  }
}

bool AnyMaturityCalled() {
  for (int r = 1; r <= IssueHdr.SNumOfSeries && r <= kMaxNumOfSeries; ++r) {
    if (MtyTable.BSavedCallSw[r]) return true;
  }
  return false;
}

void ValidateLoadedIssue(bool IgnoreCalls) {
  const int series = IssueHdr.SNumOfSeries;
  if (series < 0 || series > kMaxNumOfSeries) {
    throw ECalcError("SNumOfSeries is " + std::to_string(series) + "; expected 0 to 181 maturities");
  }
  const int maxPds = IssueHdr.SMaxNumberOfPds;
  if (maxPds < 0 || maxPds > engine_support::kMaxPeriod) {
    throw ECalcError("SMaxNumberOfPds is " + std::to_string(maxPds) + "; expected 0 to 481 periods");
  }
  // Written as a negated comparison so that NaN is rejected too.
  if (series > 0 && !(IssueHdr.SPdsPerYr > 0.0 && std::isfinite(IssueHdr.SPdsPerYr))) {
    throw ECalcError("SPdsPerYr is " + std::to_string(IssueHdr.SPdsPerYr) +
                     "; expected a positive number of periods a year");
  }
  for (int r = 1; r <= series; ++r) {
    LoopEnd(MtyTable.SMtyPds[r], "SMtyPds", r);
    // Zero coupons use both periods directly as indexes into PeriodDebtSvc, while a coupon
    // maturity uses SMtyPds only as a loop end.
    if (IsZeroCouponMaturity(static_cast<int16_t>(r))) {
      PeriodIndex(MtyTable.SMtyPds[r], "SMtyPds", r);
      PeriodIndex(MtyTable.STermPds[r], "STermPds", r);
    }
    if (MtyTable.BCallSw[r] && !IgnoreCalls) PeriodIndex(MtyTable.SCallPds[r], "SCallPds", r);
  }
}

void AddRowInterestSchedule(int16_t Row) {
  const int r = Row;
  const int n = IssueHdr.SNumOfStubPds;
  const int mty = MtyTable.SMtyPds[r];
  RowInterest interest(r);
  for (int p = 1; p <= mty; ++p) {
    // With n = 2 and mty = 5, period 1 pays nothing, 2 pays the stub, 3 to 5 pay full interest,
    // and 5 also pays principal. A maturity before period n gets principal only.
    if (p >= n) PeriodDebtSvc[p] += interest.Of(p);
    if (p == mty) PeriodDebtSvc[p] += MtyTable.NPrincipal[r];
  }
}

// On cycle, the call period gets interest plus principal at the call price. Off cycle, it gets
// nothing here. In scenario 2 an on-cycle maturity pays interest only up to the period before the
// call.
void AddCalledRowSchedule(int16_t Row, uint8_t Scenario) {
  const int r = Row;
  const int n = IssueHdr.SNumOfStubPds;
  const int call = MtyTable.SCallPds[r];
  const bool onCycle = CallOnCycle(r);
  RowInterest interest(r);
  for (int p = 1; p <= call; ++p) {
    if (p == call && !onCycle) {
      // The call group takes the place of the period's interest. A call
      // that falls inside a stub (before period N) is grouped as well, so
      // its redemption is not lost.
      AddToCallGroup(Row, Scenario);
    } else if (p >= n && !(Scenario == 2 && p == call)) {
      PeriodDebtSvc[p] += interest.Of(p);
    }
    if (p == call && onCycle && Scenario != 2) {
      PeriodDebtSvc[p] += MtyTable.NPrincipal[r] * MtyTable.NCallPrice[r] / 100.0;
    }
  }
}

// Maturities called on the same date share one entry. Their interest and redemption add up, while
// the date, period, tail days and coupon rate are those of the last maturity added.
void AddToCallGroup(int16_t Row, uint8_t Scenario) {
  const int r = Row;
  const int32_t key = MtyTable.IRvCallDtNum[r];
  int g = 0;
  if (CallGroups.BCallGroupsSw) {
    // Only entries in use can match: an unused entry's key is 0.
    for (int k = 1; k <= CallGroups.SNumOfCallGroups; ++k) {
      if (CallGroups.ICallDtNum[k] == key) {
        g = k;
        break;
      }
    }
  }
  if (g == 0) {
    // A 21st and later new date is merged into entry 20.
    if (CallGroups.SNumOfCallGroups < kMaxCallGroups) ++CallGroups.SNumOfCallGroups;
    g = CallGroups.SNumOfCallGroups;
  }

  CallGroups.ICallDtNum[g] = key;
  CallGroups.DCallDt[g] = MtyTable.DCallDt[r];
  CallGroups.SCallPds[g] = MtyTable.SCallPds[r];
  if (key > IssueHdr.IRv1stCpnDtNum) {
    CallGroups.SCallDaysInTail[g] = MtyTable.SCallDaysInTail[r];
  } else {
    // Before the first coupon date: the days accrued since the dated date.
    // A call date far from the dated date (an empty call date of 1920 on a
    // recent issue) gives a count the 16-bit field cannot hold.
    const double days = RoundWhole(DaysBetween(CallGroups.DCallDt[g], IssueHdr.DDatedDt, IssueHdr.SDayCountRule));
    if (!(days >= INT16_MIN && days <= INT16_MAX)) {
      throw ECalcError("SCallDaysInTail of maturity " + std::to_string(r) + " would be " +
                       std::to_string(static_cast<long long>(days)) + " days from the dated date " +
                       DateRecToText(IssueHdr.DDatedDt) + " to the call date " + DateRecToText(CallGroups.DCallDt[g]) +
                       "; expected a call date within 32767 days of the dated date");
    }
    CallGroups.SCallDaysInTail[g] = static_cast<int16_t>(days);
  }
  CallGroups.SCallFulldaysInTail[g] = MtyTable.SCallFulldaysInTail[r];

  if (Scenario != 2) {
    // Share of a period's interest accrued by the call. It can exceed 1 before the first coupon,
    // where the days run from the dated date.
    const double f = CallGroups.SCallDaysInTail[g] /
                     Divisor(CallGroups.SCallFulldaysInTail[g], "SCallFulldaysInTail");
    const double principal = MtyTable.NPrincipal[r];
    const double price = MtyTable.NCallPrice[r];
    const int mty = MtyTable.SMtyPds[r];
    if (!IsZeroCouponMaturity(Row)) {
      CallGroups.NCallInt[g] += PeriodInterest(r) * f;
      CallGroups.NRedemption[g] += principal * price / 100.0;
    } else if (mty != MtyTable.STermPds[r] && MtyTable.SCallPds[r] > mty) {
      const double v = MtyTable.NAccretedValAtMty[r];
      CallGroups.NCallInt[g] += AccretedCoupon(r) * f;
      CallGroups.NRedemption[g] += v * price / 100.0;
    } else {
      double unusedPrice = 0.0;
      // Called while still accreting: the accreted value is split so that the two parts sum to it.
      // A value of 1,500 on principal of 1,000 gives 500 interest and 1,000 redemption.
      const double a = AccretedValueAtCall(Row, unusedPrice);
      CallGroups.NCallInt[g] += a - principal;
      CallGroups.NRedemption[g] += principal;
    }
  }
  CallGroups.NCallCpnRt[g] = MtyTable.NCpnRt[r];
  CallGroups.BCallGroupsSw = true;
}

// Rule 2 charges the rate on the group's payment, rule 3 on outstanding principal, and rule 4
// takes the rate field as a flat amount per group. Other rules add zero, which leaves rule 1's
// lump sum unchanged.
void CallGroupCredEnhFees(TCredEnhRule CredEnhRule, bool NoCredEnhFees) {
  if (NoCredEnhFees) return;
  for (int g = 1; g <= CallGroups.SNumOfCallGroups; ++g) {
    double fee = 0.0;
    switch (CredEnhRule) {
      case 2:
        fee = (CallGroups.NCallInt[g] + CallGroups.NRedemption[g]) * IssueHdr.NCredEnhRate;
        break;
      case 3:
        fee = OutstandingAtGroup(g) * IssueHdr.NCredEnhRate;
        break;
      case 4:
        fee = IssueHdr.NCredEnhRate;
        break;
      default:
        break;
    }
    CallGroups.NCredEnhFee[g] += fee;
    IssueHdr.NLumpSumCredEnhFees += fee;
  }
}

void AddCallGroupsToTotal(bool NoCredEnhFees) {
  for (int g = 1; g <= CallGroups.SNumOfCallGroups; ++g) {
    IssueHdr.NTotDebtSvc += CallGroups.NCallInt[g] + CallGroups.NRedemption[g];
    if (!NoCredEnhFees) IssueHdr.NTotDebtSvc += CallGroups.NCredEnhFee[g];
  }
}

// Scenarios 0 to 2 overwrite the call fields of MtyTable in place. Any other value uses them as
// they stand, including what an earlier run left there.
void BuildDebtService(uint8_t Scenario, bool IgnoreCalls, TCredEnhRule CredEnhRule, bool NoCredEnhFees) {
  IssueHdr.NTotDebtSvc = 0.0;
  IssueHdr.NTotInt = 0.0;
  ClearCallGroups();
  MtyAccretion.fill(0.0);
  PeriodAccretion.fill(0.0);

  if (Scenario == 0) {
    UseSecondCallSchedule();
  } else if (Scenario == 1 || Scenario == 2) {
    UseDefeasanceAsCall();
  }
  ValidateLoadedIssue(IgnoreCalls);

  const int series = IssueHdr.SNumOfSeries;
  for (int r = 1; r <= series; ++r) {
    const auto row = static_cast<int16_t>(r);
    const uint8_t scenario = MaturityScenario(row, Scenario);
    if (IsZeroCouponMaturity(row)) {
      ScheduleZeroCoupon(r, scenario, IgnoreCalls);
    } else if (!MtyTable.BCallSw[r] || IgnoreCalls) {
      AddRowInterestSchedule(row);
    } else {
      AddCalledRowSchedule(row, scenario);
    }
  }

  double outstanding = IssueHdr.NTotPrin;
  // Under rule 1 the lump sum is an input and must survive; under the others it is accumulated
  // below.
  if (CredEnhRule != 1) IssueHdr.NLumpSumCredEnhFees = 0.0;
  for (int p = 1; p <= IssueHdr.SMaxNumberOfPds; ++p) {
    if (!NoCredEnhFees) {
      double fee = 0.0;
      switch (CredEnhRule) {
        case 2:
          fee = PeriodDebtSvc[p] * IssueHdr.NCredEnhRate;
          break;
        case 3:
          for (int r = 1; r <= series; ++r) {
            // Principal maturing in p leaves the balance before the fee is taken: 1,000
            // outstanding with 200 due in period 1 is charged on 800.
            if (MtyTable.SMtyPds[r] == p) outstanding -= MtyTable.NPrincipal[r];
          }
          fee = outstanding * IssueHdr.NCredEnhRate;
          break;
        case 4:
          fee = IssueHdr.NCredEnhRate;
          break;
        default:
          break;
      }
      // Must follow the fee calculation, since rule 2 is based on the period's payment without the
      // fee.
      PeriodDebtSvc[p] += fee;
      IssueHdr.NLumpSumCredEnhFees += fee;
    }
    IssueHdr.NTotDebtSvc += PeriodDebtSvc[p];
  }

  if (CallGroups.BCallGroupsSw) {
    // Group money is not in PeriodDebtSvc, so it has to be totalled separately, and the fees must
    // be worked out before they are added.
    CallGroupCredEnhFees(CredEnhRule, NoCredEnhFees);
    AddCallGroupsToTotal(NoCredEnhFees);
  }
  // Set after the summing, so the lump sum is not part of NTotDebtSvc or NTotInt.
  if (CredEnhRule == 1) PeriodDebtSvc[0] = IssueHdr.NLumpSumCredEnhFees;
  // Interest is the remainder after principal, so it also contains call premiums and any fees
  // added to the total.
  IssueHdr.NTotInt = IssueHdr.NTotDebtSvc - IssueHdr.NTotPrin;
}
