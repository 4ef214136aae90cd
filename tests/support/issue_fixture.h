// Builds a bond issue in the working records (IssueHdr, MtyTable) from
// dates, the way a stored issue holds it: the period numbers, stub and tail
// days, delivery period and saved call schedule are derived with the date
// routines rather than typed in, so a fixture is consistent the way a real
// issue is.
//
// Conventions used to derive the stored fields (payment cycle anchored at
// the first coupon date; PeriodEnd(p) := FirstCoupon moved by p - N
// periods, where N, the stub's periods, is the smallest k >= 1 with
// FirstCoupon moved back k periods on or before the dated date):
//  - the period of a date d is the smallest p >= 1 with PeriodEnd(p) on or
//    after d; its tail days run from PeriodEnd(p - 1) to d and its full days
//    from PeriodEnd(p - 1) to PeriodEnd(p), on the issue's day-count basis;
//  - the delivery period is the smallest p with PeriodEnd(p) after the
//    delivery date (a delivery on a payment date starts the next period);
//    the purchaser's days run from delivery to its end, the seller's from
//    the later of its start and the dated date to delivery;
//  - a maturity without a call has the call fields of its maturity; a
//    maturity without a defeasance date has those of its call; the saved
//    call schedule is a copy of the call fields.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/dates.h"

namespace fixture {

struct Maturity {
  Maturity() = default;
  Maturity(TDateRec maturityDate, double principalAmount, double couponRate, bool zero = false)
      : maturity(maturityDate), principal(principalAmount), coupon(couponRate), zeroCoupon(zero) {}

  TDateRec maturity{};
  double principal = 0.0;
  double coupon = 0.0;  // a fraction; for a zero coupon its accretion rate
  bool zeroCoupon = false;
  std::optional<TDateRec> term;  // zero coupons with a later term date
  std::optional<TDateRec> call;  // the maturity is called on this date
  double callPrice = 100.0;
  std::optional<TDateRec> defeasance;
  // Stored with the empty defeasance date (1920-01-01, period 0) instead of
  // the call's, as an issue entered without one holds it.
  bool noDefeasanceStored = false;
};

struct Issue {
  TDateRec dated{2005, 1, 1};
  TDateRec delivery{2005, 1, 1};
  TDateRec firstCoupon{2005, 7, 1};
  TPmtFreq freq = 3;
  TDayCountRule basis = 0;
  int32_t denomination = 5000;
  uint8_t roundingRule = 0;
  uint8_t credEnhRule = 1;
  double credEnhRate = 0.0;
  double lumpSumCredEnhFees = 0.0;
  double premiumDisc = 0.0;
  std::vector<Maturity> maturities;
};

// The end of period p of the issue's payment cycle.
TDateRec PeriodEnd(const Issue& issue, int p);

// Resets the working records and loads `issue` into IssueHdr and MtyTable.
void Load(const Issue& issue);

// A date moved by n payment periods of the issue.
TDateRec Shift(const Issue& issue, TDateRec d, int n);

// An issue whose last payment is a call between payment dates (LAST-2005-A
// in the report tests): 50,000 at 4 % to 01/01/2006 (1,000 a period);
// 100,000 at 5 % to 01/01/2008 (2,500 a period), called 03/01/2006 at par:
// 60 of 180 days' interest 833.33 and 100,000. Periods 3 to 6 pay nothing.
Issue FinalCallIssue();

}  // namespace fixture
