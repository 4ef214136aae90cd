// Period payments: one period of the debt service split into principal,
// interest and total, with the coupon of the maturity paid last, for the
// debt service schedule and the combined debt service reports.
//
// Callers run BuildDebtService first and then AccumulateSeriesPayments for
// each period from 1 to IssueHdr.SMaxNumberOfPds, in order, once per run:
// each call moves the period's coupon interest of every current-interest
// maturity to whole cents (ties to even) and books the difference in
// PeriodDebtSvc[Period], so that the figures of a period add up to the
// debt service shown for it.
//
// A maturity counts as called when BCallSw is set and IgnoreCalls is off;
// its call fields are those the scenario of BuildDebtService left. A call
// between payment dates pays nothing in its call period here (its call
// group carries it). Mode is the call-date option of the run and matches
// the scenario given to BuildDebtService: 0 and 1 pay a called maturity in
// its call period; 2 (up to the defeasance date) counts only its principal
// at par there, with no redemption, interest or coupon. A maturity called
// without a defeasance date is split as under 0 (MaturityScenario).
//
// Zero-coupon maturities are those of IsZeroCouponMaturity, as in the
// engine: V is their NAccretedValAtMty as the engine left it.
//
// Threading: the figures are thread_local.
//
// Errors: a Period outside 1..481, or a zero divisor (SPdsPerYr,
// SDaysInFullDatedStubPd) met in a formula, raises ECalcError and leaves the
// figures incomplete.
#pragma once

#include <cstdint>

#include "core/dates.h"
#include "core/fixed_text.h"

// Principal at par of the maturities paid in the period.
extern constinit thread_local double PeriodPrin;
// That principal as paid: par at maturity, principal * call price / 100 at
// a call; for zero coupons as accreted.
extern constinit thread_local double PeriodRedemption;
// Coupon interest (each maturity's rounded to cents), accreted interest of
// zero coupons paid, and coupons on the accreted value after accretion.
extern constinit thread_local double PeriodInt;
// PeriodInt + PeriodRedemption.
extern constinit thread_local double PeriodTotal;
// NCpnRt of the maturity paid last (the highest series number); 0 if none.
extern constinit thread_local double PeriodCoupon;
// " " when no maturity is paid; "N" when the one paid last is a
// current-interest maturity; "Y" when it is a zero coupon.
extern thread_local FixedText<1> PeriodZeroCpnText;

// The debt service schedule's running debt service of the current fiscal
// year: what has been paid since the last row that closed a fiscal year.
extern constinit thread_local double YearlyDebtSvc;
// The first month of the fiscal year of the schedule, as the setting
// FIRSTMOINFY gives it (not range-checked).
extern constinit thread_local int16_t FirstMonthInFY;

// Computes the figures of Period. LastSeries := the series number of the
// last maturity paid in the period, 0 when none (under Mode 2 a zero
// coupon called in the period sets it, a current-interest one does not).
void AccumulateSeriesPayments(uint8_t Mode, int16_t& LastSeries, int16_t Period, bool IgnoreCalls);

// The payment date that ends period p: IssueHdr.D1stCpnDt moved by
// p - SNumOfStubPds payment periods (AddPeriods with SDebtSvcPmtFreq and
// SDayCountRule as the end-of-month switch). Throws ECalcError naming
// SNumOfStubPds when that count does not fit the 16 bits the date routine
// takes (a stored stub far outside the schedule).
TDateRec PeriodPaymentDate(int p);
