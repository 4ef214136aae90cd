// Bond years, accrued interest and interest cost of the issue in IssueHdr
// and MtyTable. The call fields are read as the last BuildDebtService left
// them. Nothing here touches the database; the one user option read,
// UserSettings.BRptOpt2Sw (core/site_users.h), keeps the lump-sum
// credit-enhancement fee out of the cost figures when set.
//
// Notation per maturity: P principal, c coupon (a fraction), price the call
// price per 100, m = SPdsPerYr, d/f = SDatedDaysTilPseudoCpn /
// SDaysInFullDatedStubPd (the share of the first period after the dated
// date).
//
// Bond-year dollars from the dated date: the sum over maturities of
//   not called:               P * (d/f + SMtyPds - 1) / m
//   called on a payment date: P * price / 100 * (d/f + SCallPds - 1) / m
//   called between dates:     P * price / 100 * (d/f + SCallPds - 2 +
//                             SCallDaysInTail / SCallFulldaysInTail) / m
// From the delivery date the same with SDelivDaysTilPseudoCpn /
// SDaysInFullDatedStubPd in place of d/f and the periods counted from
// SDelivPd (SMtyPds - SDelivPd, SCallPds - SDelivPd, SCallPds - SDelivPd -
// 1 + tail / full). A zero-coupon maturity with a rate below 0.0001 makes
// both fail: Ok false and 0.
//
// Threading: works on the calling thread's records only.
//
// Errors: a zero divisor met in a formula (SPdsPerYr, a full-days count)
// or, in CalcTIC, a delivery period outside 1..481 raises ECalcError. A TIC
// that the search does not find is an ECalcError too (see CalcTIC).
#pragma once

#include <cstdint>

double BondYearDollars(bool& Ok);
double BondYearDollarsFromDelivery(bool& Ok);

// Interest accrued to the delivery date: per current-interest maturity, for
// k = 1 .. SNumOfAccruedIntPds, the last period adds i * SSellerDaysInDelivPd
// / SDaysInFullDelivStubPd, else the first adds i * d/f, any other i.
double TotalAccruedInterest();

// Mode 0, the amount the TIC's present value must reach: NTotPrin +
// NPremiumDisc + NTotAccrInt, less NLumpSumCredEnhFees under rule 1 unless
// BRptOpt2Sw. Mode 2, the statistics page's figure: NTotPrin +
// NTotOrigIssDisc + NTotAccrInt + NTransfProceedsPen - NDumNum4, less
// NLumpSumCredEnhFees under rule 1. Any other mode raises ECalcError.
double CostTargetAmount(uint8_t Mode);

// The true interest cost. Runs BuildDebtService(0, false, SCredEnhRule,
// false), sets NTotAccrInt := TotalAccruedInterest(), ATICDtChar := 'S',
// NTicTarget := CostTargetAmount(0), then bisects the annual rate between
// 0 and 0.16: each round takes the rate per period r = (Low + High) / (2m)
// (kept in NTicRatePerPd), discounts the debt service from the delivery
// period on to the delivery date at r (periods whose amount rounds to 0
// left out; call groups at their call dates) and stops when the present
// value lies within 0.05 of the target; otherwise a present value above the
// target raises Low, below it lowers High. At most 121 rounds. Found:
// NTIC := r * m, then CalcNIC.
// Not found within 121 rounds (the cost lies outside 0 to 16 percent, or
// the present value cannot meet the target): NTIC := 0, CalcNIC still
// runs, and ECalcError is raised; the last rate tried stays in
// NTicRatePerPd.
void CalcTIC();

// The present value, discounted to the delivery date at RatePerPd per
// period, of the debt service that BuildDebtService left: PeriodDebtSvc[p]
// for p from SDelivPd to SMaxNumberOfPds (skipping amounts that round to
// 0) over (1 + r) ^ (SPurchDaysTilPseudoCpn / SDaysInFullDelivStubPd + p -
// SDelivPd), and each call group at its call date. CalcTIC's inner step.
double TicPresentValue(double RatePerPd);

// NNIC := (NTotDebtSvc - NTotPrin - NPremiumDisc + the rule-1 lump sum
// unless BRptOpt2Sw) / BondYearDollars; 0 when the bond years fail or are 0.
void CalcNIC();
