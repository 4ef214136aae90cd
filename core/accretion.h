// Zero-coupon accretion: how a zero-coupon maturity of MtyTable grows from
// its principal at delivery, compounding at its rate (NCpnRt, a yearly
// fraction) once per payment period (IssueHdr.SPdsPerYr periods a year).
//
// Positions are doubles counted in payment periods from the start of period
// 1: the end of period p is position p, and a date d days into period p of
// f days is position p - 1 + d / f.
//
// Maturity value. e := SPurchDaysTilPseudoCpn / SDaysInFullDelivStubPd +
// (SMtyPds - SDelivPd) periods from delivery to the end of the maturity
// period; V := P * (1 + c / m) ^ e. The value is a whole number of
// denominations (IBondDenom): the nearest multiple (ties to even), except
// that a shortfall of more than 100 and less than half a denomination takes
// the next multiple up.
//
// Accreted value and price at a position t: Price := 100 / (1 + c / m) ^ n
// with n := SMtyPds - t (0 after maturity); under rounding rule 0 (" 4/3")
// the price is cut (not rounded) to three decimals, under any other rule it
// is kept; the value is MaturityValue * Price / 100. A rate that rounds to
// 0 percent gives a value of 0 and leaves Price as it was.
//
// Threading: MtyAccretion and PeriodAccretion are thread_local, like the
// issue records they are computed from.
//
// Errors: a zero divisor (SPdsPerYr, SDaysInFullDelivStubPd,
// SCallFulldaysInTail, IBondDenom), a growth factor that is not positive,
// or a period outside 1..481 used to address the arrays raises ECalcError;
// the arrays may then hold part of the schedule.
#pragma once

#include <array>
#include <cstdint>

// Elements 0 to 481. MtyAccretion[p]: the accretion in period p of the
// maturity last passed to ZeroCpnAccretionSchedule. PeriodAccretion[p]: the
// sum over all maturities scheduled since the arrays were last cleared
// (after BuildDebtService, the total accretion by period).
using TPeriodAmounts = std::array<double, 482>;
extern constinit thread_local TPeriodAmounts MtyAccretion;
extern constinit thread_local TPeriodAmounts PeriodAccretion;

// True when row `Row` is scheduled as a zero-coupon maturity: BZeroCpnSw
// set and NCpnRt * 100, rounded (ties to even), at least 1. A flagged
// maturity whose rate rounds to 0 is a current-interest maturity for every
// engine.
bool IsZeroCouponMaturity(int16_t Row);

// The maturity value of the row: a multiple of IssueHdr.IBondDenom.
double ZeroCpnMaturityValue(int16_t Row);

// The accreted value at position AtPeriod of the row, worth MaturityValue
// at the end of its SMtyPds; Price := its price per 100 (left unchanged
// when the rate rounds to 0, which gives 0).
double AccretedValueAt(int16_t Row, double& Price, double AtPeriod, double MaturityValue);

// The accreted value at the row's call date, position SCallDaysInTail /
// SCallFulldaysInTail + (SCallPds - 1), of its ZeroCpnMaturityValue; Price
// := its price per 100.
double AccretedValueAtCall(int16_t Row, double& Price);

// Schedules the accretion of the row. With Accumulate false both arrays are
// cleared first; with Accumulate true the row's accretion is added to
// PeriodAccretion and written over MtyAccretion in its accreting periods
// only. Accretion runs from the delivery period (SDelivPd; earlier periods
// get none, and the delivery period's accretion is measured from P) to the
// end period: SMtyPds, or, when the row is called (BCallSw set, IgnoreCalls
// off) in or before SMtyPds, its call period, whose last step ends at the
// call date (the period end when the call date is a payment date).
// Sets NAccretedValAtMty to the maturity value; for a row called before its
// accretion ends, to the amount paid at the call instead: the accreted
// value at the call times NCallPrice / 100 when IssueHdr.LDumBool3 is set,
// else the accreted value plus P * NCallPrice / 100 - P.
void ZeroCpnAccretionSchedule(int16_t Row, bool Accumulate, bool IgnoreCalls);
