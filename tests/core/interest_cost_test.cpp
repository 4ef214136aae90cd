// Bond years, accrued interest, cost target, TIC and NIC.
#include "core/interest_cost.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/debt_service.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/site_users.h"
#include "tests/support/issue_fixture.h"

namespace {

// Dated and delivered 2005-01-01, semiannual Jan 1 / Jul 1, 30/360.
fixture::Issue Semi(std::vector<fixture::Maturity> maturities) {
  fixture::Issue issue;
  issue.maturities = std::move(maturities);
  return issue;
}

// Ten yearly serial maturities of 100,000 from 2006 to 2015, all at one
// coupon: a par issue with regular periods.
fixture::Issue SerialIssue(double coupon) {
  fixture::Issue issue;
  for (int y = 2006; y <= 2015; ++y) issue.maturities.push_back({{y, 1, 1}, 100000.0, coupon});
  return issue;
}

// The present value at an annual rate, computed directly from the engine's
// results with a plain loop (the definition of the TIC's target equation).
double PlainPresentValue(double annualRate) {
  const double r = annualRate / IssueHdr.SPdsPerYr;
  const double first = double(IssueHdr.SPurchDaysTilPseudoCpn) / IssueHdr.SDaysInFullDelivStubPd;
  double pv = 0;
  for (int p = IssueHdr.SDelivPd; p <= IssueHdr.SMaxNumberOfPds; ++p) {
    if (std::fabs(PeriodDebtSvc[p]) < 0.5) continue;
    pv += PeriodDebtSvc[p] / std::pow(1 + r, first + (p - IssueHdr.SDelivPd));
  }
  for (int g = 1; g <= CallGroups.SNumOfCallGroups; ++g) {
    const double t = first + CallGroups.SCallPds[g] - IssueHdr.SDelivPd - 1 +
                     double(CallGroups.SCallDaysInTail[g]) / CallGroups.SCallFulldaysInTail[g];
    pv += (CallGroups.NCallInt[g] + CallGroups.NRedemption[g] + CallGroups.NCredEnhFee[g]) / std::pow(1 + r, t);
  }
  return pv;
}

TEST(BondYearDollarsTest, FromTheDatedDate) {
  // 1,000,000 for 20 half-years: 10,000,000 (hand computation).
  fixture::Load(Semi({{{2015, 1, 1}, 1000000.0, 0.05}}));
  bool ok = false;
  EXPECT_DOUBLE_EQ(BondYearDollars(ok), 10000000.0);
  EXPECT_TRUE(ok);

  // Called on a payment date in period 10 at 102: 1,020,000 * 10 / 2.
  fixture::Maturity called{{2015, 1, 1}, 1000000.0, 0.05};
  called.call = TDateRec{2010, 1, 1};
  called.callPrice = 102.0;
  fixture::Load(Semi({called}));
  BuildDebtService(0, false, 1, false);
  EXPECT_DOUBLE_EQ(BondYearDollars(ok), 5100000.0);

  // Called 2010-03-01, 60 days into period 11: 10 1/3 half-years.
  called.call = TDateRec{2010, 3, 1};
  fixture::Load(Semi({called}));
  BuildDebtService(0, false, 1, false);
  EXPECT_NEAR(BondYearDollars(ok), 1020000.0 * (10.0 + 60.0 / 180.0) / 2.0, 1e-6);
}

TEST(BondYearDollarsTest, FromTheDeliveryDate) {
  // Delivered 2006-03-01; 30/360 years to 2015-01-01: 3180 / 360.
  fixture::Issue issue = Semi({{{2015, 1, 1}, 1000000.0, 0.05}});
  issue.delivery = {2006, 3, 1};
  fixture::Load(issue);
  bool ok = false;
  EXPECT_NEAR(BondYearDollarsFromDelivery(ok), 1000000.0 * 3180.0 / 360.0, 1e-6);
  EXPECT_TRUE(ok);
}

TEST(BondYearDollarsTest, ZeroCouponWithoutRateFails) {
  fixture::Load(Semi({{{2015, 1, 1}, 1000000.0, 0.05}, {{2012, 1, 1}, 50000.0, 0.00005, true}}));
  bool ok = true;
  EXPECT_EQ(BondYearDollars(ok), 0.0);
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(BondYearDollarsFromDelivery(ok), 0.0);
  EXPECT_FALSE(ok);
  CalcNIC();
  EXPECT_EQ(IssueHdr.NNIC, 0.0);
}

TEST(TotalAccruedInterestTest, SellersDaysOfTheFirstPeriod) {
  // 1,000,000 at 6 %: 30,000 a period; 30 of 180 days gives 5,000.
  fixture::Issue issue = Semi({{{2015, 1, 1}, 1000000.0, 0.06}});
  issue.delivery = {2005, 1, 31};
  fixture::Load(issue);
  ASSERT_EQ(IssueHdr.SNumOfAccruedIntPds, 1);
  ASSERT_EQ(IssueHdr.SSellerDaysInDelivPd, 30);
  EXPECT_NEAR(TotalAccruedInterest(), 5000.0, 1e-9);
}

TEST(TotalAccruedInterestTest, EqualsParTimesCouponTimesThirtyThreeSixtyYears) {
  // Delivered 2006-03-15: 434 days on 30/360 after the dated date.
  fixture::Issue issue = SerialIssue(0.05);
  issue.maturities.push_back({{2020, 1, 1}, 250000.0, 0.0425});
  issue.maturities.push_back({{2014, 1, 1}, 80000.0, 0.06, true});  // no accrual
  issue.delivery = {2006, 3, 15};
  fixture::Load(issue);
  const double days = DaysBetween(issue.delivery, issue.dated, 0);
  ASSERT_EQ(days, 434.0);
  const double expected = (1000000.0 * 0.05 + 250000.0 * 0.0425) * days / 360.0;
  EXPECT_NEAR(TotalAccruedInterest(), expected, 1e-6);
}

TEST(CostTargetAmountTest, ModesAndTheLumpSumOption) {
  fixture::Issue issue = SerialIssue(0.05);
  issue.premiumDisc = 12000.0;
  issue.lumpSumCredEnhFees = 10000.0;
  fixture::Load(issue);
  IssueHdr.NTotAccrInt = 3000.0;
  IssueHdr.NTotOrigIssDisc = -4000.0;
  IssueHdr.NTransfProceedsPen = 500.0;
  IssueHdr.NDumNum4 = 200.0;

  UserSettings.BRptOpt2Sw = false;
  EXPECT_DOUBLE_EQ(CostTargetAmount(0), 1000000.0 + 12000.0 + 3000.0 - 10000.0);
  UserSettings.BRptOpt2Sw = true;
  EXPECT_DOUBLE_EQ(CostTargetAmount(0), 1000000.0 + 12000.0 + 3000.0);
  // Mode 2 takes the lump sum off whatever the option says.
  EXPECT_DOUBLE_EQ(CostTargetAmount(2), 1000000.0 - 4000.0 + 3000.0 + 500.0 - 200.0 - 10000.0);
  IssueHdr.SCredEnhRule = 2;
  EXPECT_DOUBLE_EQ(CostTargetAmount(2), 1000000.0 - 4000.0 + 3000.0 + 500.0 - 200.0);
  EXPECT_THROW(CostTargetAmount(1), ECalcError);
}

TEST(CalcTICTest, ParIssueAtSixPercentStopsAtTheThirdRate) {
  // Tries 0.08, 0.04, 0.06: the rate of the third round is the coupon.
  fixture::Load(SerialIssue(0.06));
  CalcTIC();
  EXPECT_DOUBLE_EQ(IssueHdr.NTIC, 0.06);
  EXPECT_DOUBLE_EQ(IssueHdr.NTicRatePerPd, 0.03);
  EXPECT_EQ(IssueHdr.ATICDtChar, 'S');
  EXPECT_DOUBLE_EQ(IssueHdr.NTicTarget, 1000000.0);
  EXPECT_EQ(IssueHdr.NTotAccrInt, 0.0);
  EXPECT_NEAR(IssueHdr.NNIC, 0.06, 1e-12);
}

TEST(CalcTICTest, FirstRoundWithinPrecisionNeedsNoBisection) {
  fixture::Load(SerialIssue(0.08));
  CalcTIC();
  EXPECT_DOUBLE_EQ(IssueHdr.NTIC, 0.08);
}

TEST(CalcTICTest, ParIssueHasTicAndNicEqualToTheCoupon) {
  for (double coupon : {0.0137, 0.047, 0.0525, 0.1133}) {
    fixture::Load(SerialIssue(coupon));
    CalcTIC();
    EXPECT_NEAR(IssueHdr.NTIC, coupon, 1e-6) << coupon;
    EXPECT_NEAR(IssueHdr.NNIC, coupon, 1e-12) << coupon;
  }
}

TEST(CalcTICTest, PresentValueAtTheTicMeetsTheTarget) {
  // Mid-period delivery, accrued interest, premium, an off-cycle call, a
  // zero coupon and rule-4 fees: the found rate must solve the equation.
  fixture::Issue issue = SerialIssue(0.045);
  issue.delivery = {2005, 2, 17};
  issue.premiumDisc = 8500.0;
  issue.credEnhRule = 4;
  issue.credEnhRate = 150.0;
  issue.maturities[7].call = TDateRec{2010, 5, 1};
  issue.maturities[7].callPrice = 101.0;
  issue.maturities.push_back({{2013, 7, 1}, 60000.0, 0.05, true});
  fixture::Load(issue);
  CalcTIC();
  EXPECT_NEAR(PlainPresentValue(IssueHdr.NTIC), IssueHdr.NTicTarget, 0.05);
  EXPECT_NEAR(IssueHdr.NTicTarget, IssueHdr.NTotPrin + 8500.0 + IssueHdr.NTotAccrInt, 1e-9);
  EXPECT_GT(IssueHdr.NTotAccrInt, 0.0);
}

TEST(CalcTICTest, RaisingThePremiumLowersTheTic) {
  double previous = 1.0;
  for (double premium : {-20000.0, 0.0, 5000.0, 25000.0, 60000.0}) {
    fixture::Issue issue = SerialIssue(0.05);
    issue.premiumDisc = premium;
    fixture::Load(issue);
    CalcTIC();
    EXPECT_LT(IssueHdr.NTIC, previous) << premium;
    previous = IssueHdr.NTIC;
  }
}

// Before: a search that could not meet its target ended silently at the
// bound it drifted to, and that bound was shown as the TIC.
TEST(CalcTICTest, CostOutsideTheSearchRangeIsNotFound) {
  for (double premium : {400000.0, -600000.0}) {  // below 0 %, above 16 %
    fixture::Issue issue = SerialIssue(0.05);
    issue.premiumDisc = premium;
    fixture::Load(issue);
    EXPECT_THROW(CalcTIC(), ECalcError) << premium;
    EXPECT_EQ(IssueHdr.NTIC, 0.0) << premium;
    EXPECT_NE(IssueHdr.NNIC, 0.0) << premium;  // the NIC is still figured
  }
}

TEST(CalcTICTest, DeliveryPeriodOutsideTheTableIsACalcError) {
  fixture::Load(SerialIssue(0.05));
  IssueHdr.SDelivPd = 0;
  EXPECT_THROW(CalcTIC(), ECalcError);
}

TEST(TicPresentValueTest, AmountsRoundingToZeroAreLeftOut) {
  fixture::Load(SerialIssue(0.05));
  BuildDebtService(0, false, 1, false);
  PeriodDebtSvc.fill(0.0);
  PeriodDebtSvc[5] = 0.4;
  EXPECT_EQ(TicPresentValue(0.03), 0.0);
  PeriodDebtSvc[5] = 0.6;
  EXPECT_NEAR(TicPresentValue(0.03), 0.6 / std::pow(1.03, 5), 1e-15);
}

// Before: the periodic fees of rules 2 to 4 were counted twice in the NIC
// (once inside the debt service, once more as the "lump sum").
TEST(CalcNICTest, PeriodicFeesAreCountedOnce) {
  fixture::Issue issue = SerialIssue(0.05);
  issue.credEnhRule = 2;
  issue.credEnhRate = 0.002;
  fixture::Load(issue);
  BuildDebtService(0, false, 2, false);
  ASSERT_GT(IssueHdr.NLumpSumCredEnhFees, 0.0);
  CalcNIC();
  bool ok = false;
  const double by = BondYearDollars(ok);
  EXPECT_NEAR(IssueHdr.NNIC, (IssueHdr.NTotDebtSvc - IssueHdr.NTotPrin) / by, 1e-15);

  // Under rule 1 the lump sum lies outside the debt service and is added,
  // unless the user option keeps it out.
  issue.credEnhRule = 1;
  issue.lumpSumCredEnhFees = 10000.0;
  fixture::Load(issue);
  BuildDebtService(0, false, 1, false);
  UserSettings.BRptOpt2Sw = false;
  CalcNIC();
  EXPECT_NEAR(IssueHdr.NNIC, (IssueHdr.NTotDebtSvc - IssueHdr.NTotPrin + 10000.0) / by, 1e-15);
  UserSettings.BRptOpt2Sw = true;
  CalcNIC();
  EXPECT_NEAR(IssueHdr.NNIC, 0.05, 1e-12);
}

}  // namespace
