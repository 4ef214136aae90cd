/*
 * Turns a short description of a bond issue into the full set of derived fields in the global
 * working records. Load works out the stub, then the delivery period, then one table row per
 * maturity, placing every date on the payment cycle with PlaceOf. All of that rests on PeriodEnd,
 * which counts from the first coupon date. Each Load resets the records, so only the last issue
 * loaded is present.
 */
#include "tests/support/issue_fixture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/records.h"
#include "core/working_state.h"

namespace fixture {
namespace {

int32_t Key(const TDateRec& d) { return DateRecToKey(d); }

// Only basis 1 turns on the end-of-month flag that AddPeriods receives.
uint8_t EndOfMonth(const Issue& issue) { return issue.basis == 1 ? 1 : 0; }

int StubPeriods(const Issue& issue) {
  for (int k = 1; k < 1000; ++k) {
    // With semiannual payments and a first coupon on 07/01/2005, a dated date of 01/01/2005 gives
    // 1. One of 12/01/2004 gives 2, because one step back reaches only 01/01/2005.
    if (Key(Shift(issue, issue.firstCoupon, -k)) <= Key(issue.dated)) return k;
  }
  throw std::logic_error("fixture: first coupon too far from the dated date");
}

int16_t Days(const Issue& issue, const TDateRec& later, const TDateRec& earlier) {
  return static_cast<int16_t>(std::lround(DaysBetween(later, earlier, issue.basis)));
}

struct PeriodPlace {
  int16_t period;
  int16_t tail;
  int16_t full;
};

// For the default issue, 03/01/2006 falls in period 3, which runs from 01/01/2006 to 07/01/2006:
// tail 60, full 180. A date on a payment date ends its period, so its tail equals its full days.
PeriodPlace PlaceOf(const Issue& issue, const TDateRec& d) {
  for (int p = 1; p <= 481; ++p) {
    const TDateRec end = PeriodEnd(issue, p);
    if (Key(end) >= Key(d)) {
      const TDateRec start = PeriodEnd(issue, p - 1);
      return {static_cast<int16_t>(p), Days(issue, d, start), Days(issue, end, start)};
    }
  }
  throw std::logic_error("fixture: date beyond period 481");
}

}  // namespace

TDateRec Shift(const Issue& issue, TDateRec d, int n) {
  // `d` is the function's own copy, which AddPeriods changes in place; a negative n moves it back.
  AddPeriods(d, static_cast<int16_t>(n), issue.freq, EndOfMonth(issue));
  return d;
}

TDateRec PeriodEnd(const Issue& issue, int p) {
  return Shift(issue, issue.firstCoupon, p - StubPeriods(issue));
}

void Load(const Issue& issue) {
  ResetWorkingRecords();
  InitIssue();
  TIssueHdr& h = IssueHdr;
  const int n = StubPeriods(issue);

  h.DDatedDt = issue.dated;
  h.DDelivDt = issue.delivery;
  h.D1stCpnDt = issue.firstCoupon;
  h.IRvDatedDtNum = Key(issue.dated);
  h.IRvDelivDtNum = Key(issue.delivery);
  h.IRv1stCpnDtNum = Key(issue.firstCoupon);
  h.SDebtSvcPmtFreq = issue.freq;
  h.SCompoundIntFreq = issue.freq;
  h.SPdsPerYr = PeriodsPerYear[PmtFreqIndex(issue.freq)];
  h.SDayCountRule = issue.basis;
  h.IBondDenom = issue.denomination;
  h.SRoundingRule = issue.roundingRule;
  h.SCredEnhRule = issue.credEnhRule;
  h.NCredEnhRate = issue.credEnhRate;
  h.NLumpSumCredEnhFees = issue.lumpSumCredEnhFees;
  h.NPremiumDisc = issue.premiumDisc;

  h.SNumOfStubPds = static_cast<int16_t>(n);
  h.SDaysInFullDatedStubPd = Days(issue, PeriodEnd(issue, 1), PeriodEnd(issue, 0));
  // Counts from the dated date, while the line above counts the whole period. Dated 03/01/2005 on
  // a 30/360 basis, that is 120 days against 180.
  h.SDatedDaysTilPseudoCpn = Days(issue, PeriodEnd(issue, 1), issue.dated);

  int deliv = 1;
  while (Key(PeriodEnd(issue, deliv)) <= Key(issue.delivery)) ++deliv;
  const TDateRec delivStart = PeriodEnd(issue, deliv - 1);
  const TDateRec delivEnd = PeriodEnd(issue, deliv);
  h.SDelivPd = static_cast<int16_t>(deliv);
  h.SPurchDaysTilPseudoCpn = Days(issue, delivEnd, issue.delivery);
  h.SDelivDaysTilPseudoCpn = h.SPurchDaysTilPseudoCpn;
  h.SDaysInFullDelivStubPd = Days(issue, delivEnd, delivStart);
  // In the first period the cycle may start before the dated date, when no interest accrues yet.
  // Dated 03/01/2005 and delivered 04/01/2005, the seller has 30 days, not 90.
  const TDateRec accrualStart = Key(delivStart) > Key(issue.dated) ? delivStart : issue.dated;
  h.SSellerDaysInDelivPd = Days(issue, issue.delivery, accrualStart);
  h.SNumOfAccruedIntPds = static_cast<int16_t>(deliv);

  // Checked before the loop writes any row of the maturity table.
  if (issue.maturities.size() > 181) throw std::logic_error("fixture: more than 181 maturities");
  h.SNumOfSeries = static_cast<int16_t>(issue.maturities.size());
  h.NTotPrin = 0.0;
  int maxPds = 0;
  TMaturityTable& t = MtyTable;
  for (std::size_t k = 0; k < issue.maturities.size(); ++k) {
    const Maturity& m = issue.maturities[k];
    // Table rows count from 1, the vector from 0.
    const int r = static_cast<int>(k) + 1;
    t.NPrincipal[r] = m.principal;
    t.NCpnRt[r] = m.coupon;
    t.BZeroCpnSw[r] = m.zeroCoupon;
    t.IDenom[r] = issue.denomination;
    h.NTotPrin += m.principal;

    const PeriodPlace mty = PlaceOf(issue, m.maturity);
    t.DMtyDt[r] = m.maturity;
    t.IRvMtyDtNum[r] = Key(m.maturity);
    t.SMtyPds[r] = mty.period;
    t.SMtyDaysInTail[r] = mty.tail;
    t.SMtyFullDaysInTail[r] = mty.full;

    const TDateRec termDate = m.term.value_or(m.maturity);
    const PeriodPlace term = PlaceOf(issue, termDate);
    t.DTermDt[r] = termDate;
    t.IRvTermDtNum[r] = Key(termDate);
    t.STermPds[r] = term.period;
    t.STermDaysInTail[r] = term.tail;
    t.STermFullDaysInTail[r] = term.full;

    const TDateRec callDate = m.call.value_or(m.maturity);
    const PeriodPlace call = PlaceOf(issue, callDate);
    t.DCallDt[r] = callDate;
    t.IRvCallDtNum[r] = Key(callDate);
    t.SCallPds[r] = call.period;
    t.SCallDaysInTail[r] = call.tail;
    t.SCallFulldaysInTail[r] = call.full;
    t.BCallSw[r] = m.call.has_value();
    t.NCallPrice[r] = m.callPrice;

    // The fallback has two steps: the call date, which is itself the maturity date when there is
    // no call.
    const TDateRec defDate = m.defeasance.value_or(callDate);
    const PeriodPlace def = PlaceOf(issue, defDate);
    t.DDefeasDt[r] = defDate;
    t.IRvDefeasDtNum[r] = Key(defDate);
    t.SDefeasPds[r] = def.period;
    t.SDefeasDaysInTail[r] = def.tail;
    t.SDefeasFullDaysInTail[r] = def.full;
    // Set by hand because PlaceOf puts any date before the first period's end in period 1, never
    // 0.
    if (m.noDefeasanceStored) {
      t.DDefeasDt[r] = EmptyDate();
      t.IRvDefeasDtNum[r] = Key(EmptyDate());
      t.SDefeasPds[r] = 0;
      t.SDefeasDaysInTail[r] = 0;
      t.SDefeasFullDaysInTail[r] = 0;
    }

    // Must follow the call fields above, as it copies their final values.
    t.DSavedCallDt[r] = t.DCallDt[r];
    t.IRvSavedCallDtNum[r] = t.IRvCallDtNum[r];
    t.SSavedCallPds[r] = t.SCallPds[r];
    t.SSavedCallDaysInTail[r] = t.SCallDaysInTail[r];
    t.SSavedCallFulldaysInTail[r] = t.SCallFulldaysInTail[r];
    t.BSavedCallSw[r] = t.BCallSw[r];
    t.NSavedCallPrice[r] = t.NCallPrice[r];

    // Calls and defeasance dates do not count: a maturity in period 6 called in period 3 still
    // gives 6.
    maxPds = std::max({maxPds, static_cast<int>(mty.period), static_cast<int>(term.period)});
  }
  h.SMaxNumberOfPds = static_cast<int16_t>(maxPds);
}

Issue FinalCallIssue() {
  Issue issue;
  issue.maturities = {Maturity({2006, 1, 1}, 50000.0, 0.04), Maturity({2008, 1, 1}, 100000.0, 0.05)};
  // Index 1 is the 2008 maturity, which Load puts in table row 2. Its call lies between two
  // payment dates, so it gets a tail shorter than its period.
  issue.maturities[1].call = TDateRec{2006, 3, 1};
  return issue;
}

}  // namespace fixture
