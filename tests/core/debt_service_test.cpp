// The debt-service engine: scheduling of current-interest and zero-coupon
// maturities, calls on and between payment dates, scenarios, credit
// enhancement and totals.
#include "core/debt_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/accretion.h"
#include "core/errors.h"
#include "core/records.h"
#include "tests/support/issue_fixture.h"

namespace {

// Dated and delivered 2005-01-01, semiannual on Jan 1 / Jul 1, 30/360:
// period p ends p half-years after 2005-01-01 (period 10 ends 2010-01-01).
fixture::Issue Semi(std::vector<fixture::Maturity> maturities) {
  fixture::Issue issue;
  issue.maturities = std::move(maturities);
  return issue;
}

// 1,000,000 at 5 %: a full period's interest is 25,000 (hand computation).
fixture::Maturity Million(TDateRec maturity) { return {maturity, 1000000.0, 0.05}; }

double SumPeriods() {
  double sum = 0;
  for (int p = 1; p <= IssueHdr.SMaxNumberOfPds; ++p) sum += PeriodDebtSvc[p];
  return sum;
}

TEST(BuildDebtServiceTest, UncalledMaturityPaysInterestThenPrincipal) {
  fixture::Load(Semi({Million({2010, 1, 1})}));
  BuildDebtService(0, false, 1, false);
  for (int p = 1; p <= 9; ++p) EXPECT_DOUBLE_EQ(PeriodDebtSvc[p], 25000.0) << p;
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[10], 1025000.0);
  EXPECT_EQ(PeriodDebtSvc[11], 0.0);
  EXPECT_EQ(PeriodDebtSvc[0], 0.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotDebtSvc, 1250000.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotInt, 250000.0);
  EXPECT_FALSE(CallGroups.BCallGroupsSw);
}

TEST(BuildDebtServiceTest, CallOnPaymentDatePaysPremiumInItsPeriod) {
  auto m = Million({2015, 1, 1});
  m.call = TDateRec{2008, 1, 1};  // end of period 6
  m.callPrice = 102.0;
  fixture::Load(Semi({m}));
  BuildDebtService(0, false, 1, false);
  for (int p = 1; p <= 5; ++p) EXPECT_DOUBLE_EQ(PeriodDebtSvc[p], 25000.0) << p;
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[6], 25000.0 + 1020000.0);
  for (int p = 7; p <= 20; ++p) EXPECT_EQ(PeriodDebtSvc[p], 0.0) << p;
  EXPECT_FALSE(CallGroups.BCallGroupsSw);
  EXPECT_EQ(CallGroups.SNumOfCallGroups, 0);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotDebtSvc, 6 * 25000.0 + 1020000.0);
}

TEST(BuildDebtServiceTest, CallsBetweenPaymentDatesShareAGroup) {
  // Both called 2008-03-01: 60 of 180 days into period 7.
  auto a = Million({2015, 1, 1});
  a.call = TDateRec{2008, 3, 1};
  a.callPrice = 101.0;
  fixture::Maturity b{{2016, 1, 1}, 500000.0, 0.04};
  b.call = TDateRec{2008, 3, 1};
  b.callPrice = 101.0;
  fixture::Load(Semi({a, b}));
  BuildDebtService(0, false, 1, false);
  for (int p = 1; p <= 6; ++p) EXPECT_DOUBLE_EQ(PeriodDebtSvc[p], 25000.0 + 10000.0) << p;
  EXPECT_EQ(PeriodDebtSvc[7], 0.0);
  ASSERT_TRUE(CallGroups.BCallGroupsSw);
  ASSERT_EQ(CallGroups.SNumOfCallGroups, 1);
  EXPECT_EQ(CallGroups.ICallDtNum[1], 20080301);
  EXPECT_EQ(CallGroups.SCallPds[1], 7);
  EXPECT_EQ(CallGroups.SCallDaysInTail[1], 60);
  EXPECT_EQ(CallGroups.SCallFulldaysInTail[1], 180);
  EXPECT_NEAR(CallGroups.NCallInt[1], 35000.0 * 60.0 / 180.0, 1e-9);
  EXPECT_DOUBLE_EQ(CallGroups.NRedemption[1], 1500000.0 * 1.01);
  EXPECT_EQ(CallGroups.NCallCpnRt[1], 0.04);  // the maturity added last
  EXPECT_NEAR(IssueHdr.NTotDebtSvc, SumPeriods() + CallGroups.NCallInt[1] + CallGroups.NRedemption[1], 1e-6);
}

TEST(BuildDebtServiceTest, TwentyFirstCallDateMergesIntoEntryTwenty) {
  std::vector<fixture::Maturity> ms;
  TDateRec call{2006, 1, 15};
  for (int k = 0; k < 21; ++k) {
    fixture::Maturity m{{2020, 1, 1}, 100000.0, 0.05};
    m.call = call;
    ms.push_back(m);
    call.Month = call.Month == 12 ? 1 : call.Month + 1;
    if (call.Month == 1) ++call.Year;
  }
  fixture::Load(Semi(ms));
  BuildDebtService(0, false, 1, false);
  ASSERT_EQ(CallGroups.SNumOfCallGroups, 20);
  for (int g = 1; g <= 19; ++g) EXPECT_DOUBLE_EQ(CallGroups.NRedemption[g], 100000.0) << g;
  EXPECT_DOUBLE_EQ(CallGroups.NRedemption[20], 200000.0);
  EXPECT_EQ(CallGroups.ICallDtNum[20], 20070915);  // the last date added
  EXPECT_EQ(CallGroups.ICallDtNum[19], 20070715);
}

TEST(BuildDebtServiceTest, ScenariosUseTheDefeasanceAndRestoreTheCalls) {
  auto m = Million({2015, 1, 1});
  m.call = TDateRec{2012, 1, 1};  // period 14
  m.callPrice = 102.0;
  m.defeasance = TDateRec{2010, 1, 1};  // period 10, a payment date
  fixture::Load(Semi({m}));

  BuildDebtService(2, false, 1, false);  // up to the defeasance date
  for (int p = 1; p <= 9; ++p) EXPECT_DOUBLE_EQ(PeriodDebtSvc[p], 25000.0) << p;
  for (int p = 10; p <= 20; ++p) EXPECT_EQ(PeriodDebtSvc[p], 0.0) << p;
  EXPECT_EQ(MtyTable.SCallPds[1], 10);
  EXPECT_EQ(MtyTable.NCallPrice[1], 100.0);

  BuildDebtService(1, false, 1, false);  // through the defeasance date
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[10], 1025000.0);
  EXPECT_EQ(PeriodDebtSvc[11], 0.0);

  BuildDebtService(0, false, 1, false);  // the stored call again
  EXPECT_EQ(MtyTable.SCallPds[1], 14);
  EXPECT_EQ(MtyTable.NCallPrice[1], 102.0);
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[14], 25000.0 + 1020000.0);

  BuildDebtService(0, true, 1, false);  // calls ignored
  EXPECT_EQ(PeriodDebtSvc[14], 25000.0);
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[20], 1025000.0);
}

TEST(BuildDebtServiceTest, ScenarioTwoKeepsTheGroupWithoutAmounts) {
  auto m = Million({2015, 1, 1});
  m.call = TDateRec{2008, 3, 1};
  fixture::Load(Semi({m}));
  BuildDebtService(2, false, 1, false);
  ASSERT_EQ(CallGroups.SNumOfCallGroups, 1);
  EXPECT_EQ(CallGroups.NCallInt[1], 0.0);
  EXPECT_EQ(CallGroups.NRedemption[1], 0.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotDebtSvc, 6 * 25000.0);
}

TEST(BuildDebtServiceTest, StubOfThreePeriodsPaysItsInterestAtTheEnd) {
  // Dated 2005-03-01, first coupon 2006-07-01: three stub periods, the
  // first with 120 of 180 days.
  fixture::Issue issue = Semi({Million({2010, 7, 1})});
  issue.dated = issue.delivery = {2005, 3, 1};
  issue.firstCoupon = {2006, 7, 1};
  fixture::Load(issue);
  ASSERT_EQ(IssueHdr.SNumOfStubPds, 3);
  ASSERT_EQ(IssueHdr.SDatedDaysTilPseudoCpn, 120);
  ASSERT_EQ(IssueHdr.SDaysInFullDatedStubPd, 180);
  BuildDebtService(0, false, 1, false);
  EXPECT_EQ(PeriodDebtSvc[1], 0.0);
  EXPECT_EQ(PeriodDebtSvc[2], 0.0);
  EXPECT_NEAR(PeriodDebtSvc[3], 25000.0 * (120.0 / 180.0 + 2.0), 1e-9);
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[4], 25000.0);
}

// Before: a call between payment dates that fell inside a stub (before its
// last period) was never booked, so its principal vanished from the total.
TEST(BuildDebtServiceTest, OffCycleCallInsideStubIsStillGrouped) {
  auto m = Million({2010, 7, 1});
  m.call = TDateRec{2005, 5, 1};  // before the first coupon date
  fixture::Issue issue = Semi({m});
  issue.dated = issue.delivery = {2005, 3, 1};
  issue.firstCoupon = {2006, 7, 1};
  fixture::Load(issue);
  BuildDebtService(0, false, 1, false);
  ASSERT_EQ(CallGroups.SNumOfCallGroups, 1);
  EXPECT_EQ(CallGroups.SCallDaysInTail[1], 60);  // days from the dated date
  EXPECT_DOUBLE_EQ(CallGroups.NRedemption[1], 1000000.0);
  EXPECT_NEAR(CallGroups.NCallInt[1], 25000.0 * 60.0 / 180.0, 1e-9);
  EXPECT_NEAR(IssueHdr.NTotDebtSvc, 1000000.0 + 25000.0 / 3.0, 1e-6);
}

struct FeeCase {
  uint8_t rule;
  double rate;
  double lumpSum;
  bool noFees;
  double periodOne;   // PeriodDebtSvc[1]
  double periodTen;   // PeriodDebtSvc[10]
  double element0;
  double feesTotal;   // NLumpSumCredEnhFees afterwards
};

// One maturity of 1,000,000 at 5 % maturing in period 10: 25,000 interest
// a period (hand computation of each fee rule).
TEST(BuildDebtServiceTest, CreditEnhancementRules) {
  const FeeCase cases[] = {
      {1, 0.0, 7500.0, false, 25000.0, 1025000.0, 7500.0, 7500.0},
      {2, 0.001, 7500.0, false, 25025.0, 1025000.0 * 1.001, 0.0, 9 * 25.0 + 1025.0},
      // Rule 3: the fee of period p is on the principal left after period
      // p's maturities: 1,000 in periods 1 to 9, none in period 10.
      {3, 0.001, 7500.0, false, 26000.0, 1025000.0, 0.0, 9000.0},
      {4, 500.0, 7500.0, false, 25500.0, 1025500.0, 0.0, 5000.0},
      {2, 0.001, 7500.0, true, 25000.0, 1025000.0, 0.0, 0.0},
      {3, 0.001, 7500.0, true, 25000.0, 1025000.0, 0.0, 0.0},
      {9, 0.001, 7500.0, false, 25000.0, 1025000.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    fixture::Issue issue = Semi({Million({2010, 1, 1})});
    issue.credEnhRule = c.rule;
    issue.credEnhRate = c.rate;
    issue.lumpSumCredEnhFees = c.lumpSum;
    fixture::Load(issue);
    BuildDebtService(0, false, c.rule, c.noFees);
    SCOPED_TRACE(testing::Message() << "rule " << int(c.rule) << " noFees " << c.noFees);
    EXPECT_NEAR(PeriodDebtSvc[1], c.periodOne, 1e-9);
    EXPECT_NEAR(PeriodDebtSvc[10], c.periodTen, 1e-6);
    EXPECT_EQ(PeriodDebtSvc[0], c.element0);
    EXPECT_NEAR(IssueHdr.NLumpSumCredEnhFees, c.feesTotal, 1e-6);
    // The lump sum of rule 1 stays out of the total; periodic fees are in.
    const double periodicFees = c.rule == 1 ? 0.0 : c.feesTotal;
    EXPECT_NEAR(IssueHdr.NTotDebtSvc, 1250000.0 + periodicFees, 1e-6);
    EXPECT_NEAR(IssueHdr.NTotInt, IssueHdr.NTotDebtSvc - 1000000.0, 1e-9);
  }
}

TEST(BuildDebtServiceTest, RuleThreeChargesCallGroupsOnOutstandingPrincipal) {
  fixture::Maturity early{{2007, 1, 1}, 200000.0, 0.05};  // period 4
  auto called = Million({2015, 1, 1});
  called.call = TDateRec{2008, 3, 1};  // off cycle, period 7
  fixture::Maturity late{{2015, 1, 1}, 300000.0, 0.05};
  fixture::Issue issue = Semi({early, called, late});
  issue.credEnhRule = 3;
  issue.credEnhRate = 0.001;
  fixture::Load(issue);
  BuildDebtService(0, false, 3, false);
  ASSERT_EQ(CallGroups.SNumOfCallGroups, 1);
  // Gone by period 7: the maturity of period 4 and the group's own.
  EXPECT_NEAR(CallGroups.NCredEnhFee[1], 300000.0 * 0.001, 1e-9);
}

TEST(BuildDebtServiceTest, ZeroCouponNeedsARateOfAtLeastOnePercentRounded) {
  // 0.005 * 100 = 0.5 rounds to 0 (ties to even): current interest.
  fixture::Load(Semi({{{2010, 1, 1}, 100000.0, 0.005, true}}));
  BuildDebtService(0, false, 1, false);
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[1], 100000.0 * 0.005 / 2.0);
  fixture::Load(Semi({{{2010, 1, 1}, 100000.0, 0.006, true}}));
  BuildDebtService(0, false, 1, false);
  EXPECT_EQ(PeriodDebtSvc[1], 0.0);
  EXPECT_EQ(PeriodDebtSvc[10], MtyTable.NAccretedValAtMty[1]);
}

TEST(BuildDebtServiceTest, ZeroCouponWithLaterTermPaysCouponOnAccretedValue) {
  fixture::Maturity z{{2010, 1, 1}, 100000.0, 0.06, true};
  z.term = TDateRec{2012, 1, 1};  // four periods after maturity
  fixture::Load(Semi({z}));
  BuildDebtService(0, false, 1, false);
  const double v = MtyTable.NAccretedValAtMty[1];
  EXPECT_EQ(v, ZeroCpnMaturityValue(1));
  EXPECT_EQ(PeriodDebtSvc[10], 0.0);
  for (int p = 11; p <= 13; ++p) EXPECT_DOUBLE_EQ(PeriodDebtSvc[p], v * 0.06 / 2.0) << p;
  EXPECT_DOUBLE_EQ(PeriodDebtSvc[14], v * 0.06 / 2.0 + v);
  EXPECT_EQ(IssueHdr.SMaxNumberOfPds, 14);
}

TEST(BuildDebtServiceTest, ZeroCouponCalledWhileAccreting) {
  fixture::Maturity onCycle{{2015, 1, 1}, 100000.0, 0.06, true};
  onCycle.call = TDateRec{2009, 1, 1};  // period 8
  onCycle.callPrice = 102.0;
  fixture::Maturity offCycle{{2015, 1, 1}, 100000.0, 0.06, true};
  offCycle.call = TDateRec{2009, 3, 1};  // period 9, 60 days in
  offCycle.callPrice = 102.0;
  fixture::Load(Semi({onCycle, offCycle}));
  BuildDebtService(0, false, 1, false);
  EXPECT_EQ(PeriodDebtSvc[8], MtyTable.NAccretedValAtMty[1]);
  ASSERT_EQ(CallGroups.SNumOfCallGroups, 1);
  double price = 0;
  const double atCall = AccretedValueAtCall(2, price);
  // The group pays the accreted value at the call date, no premium.
  EXPECT_DOUBLE_EQ(CallGroups.NRedemption[1], 100000.0);
  EXPECT_NEAR(CallGroups.NCallInt[1], atCall - 100000.0, 1e-9);
  // Accretion arrays hold both maturities.
  double total = 0;
  for (int p = 1; p <= 481; ++p) total += PeriodAccretion[p];
  EXPECT_GT(total, 0.0);
}

// Before: a maturity flagged zero-coupon whose rate rounds to 0 % was
// scheduled with coupons but, when called between payment dates, booked as
// a zero coupon worth 0, so its redemption vanished.
TEST(BuildDebtServiceTest, FlaggedZeroWithoutRateIsCalledAsCurrentInterest) {
  fixture::Maturity z{{2015, 1, 1}, 100000.0, 0.004, true};
  z.call = TDateRec{2008, 3, 1};
  fixture::Load(Semi({z}));
  BuildDebtService(0, false, 1, false);
  ASSERT_EQ(CallGroups.SNumOfCallGroups, 1);
  EXPECT_DOUBLE_EQ(CallGroups.NRedemption[1], 100000.0);
  EXPECT_NEAR(CallGroups.NCallInt[1], 100000.0 * 0.004 / 2.0 / 3.0, 1e-9);
}

TEST(AnyMaturityCalledTest, LooksAtTheSavedCalls) {
  auto m = Million({2015, 1, 1});
  fixture::Load(Semi({m, m}));
  EXPECT_FALSE(AnyMaturityCalled());
  MtyTable.BCallSw[2] = true;  // a scenario's switch does not count
  EXPECT_FALSE(AnyMaturityCalled());
  MtyTable.BSavedCallSw[2] = true;
  EXPECT_TRUE(AnyMaturityCalled());
}

TEST(BuildDebtServiceErrorsTest, ValuesOutsideThePeriodTableAreCalcErrors) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"SMaxNumberOfPds 482", [] { IssueHdr.SMaxNumberOfPds = 482; }},
      {"SNumOfSeries 182", [] { IssueHdr.SNumOfSeries = 182; }},
      {"SNumOfSeries -1", [] { IssueHdr.SNumOfSeries = -1; }},
      {"SPdsPerYr 0", [] { IssueHdr.SPdsPerYr = 0; }},
      {"SMtyPds 500", [] { MtyTable.SMtyPds[1] = 500; }},
      {"zero coupon STermPds 0", [] { MtyTable.STermPds[2] = 0; }},
      {"zero coupon SMtyPds 0", [] { MtyTable.SMtyPds[2] = 0; }},
      {"called SCallPds 0", [] { MtyTable.SSavedCallPds[3] = 0; }},
      {"called SCallPds 482", [] { MtyTable.SSavedCallPds[3] = 482; }},
      {"SDaysInFullDatedStubPd 0", [] { IssueHdr.SDaysInFullDatedStubPd = 0; }},
      {"off-cycle SCallFulldaysInTail 0", [] { MtyTable.SSavedCallFulldaysInTail[4] = 0; }},
  };
  for (const auto& [name, spoil] : cases) {
    auto called = Million({2015, 1, 1});
    called.call = TDateRec{2010, 1, 1};
    auto offCycle = Million({2015, 1, 1});
    offCycle.call = TDateRec{2010, 3, 1};
    fixture::Load(Semi({Million({2010, 1, 1}), {{2012, 1, 1}, 10000.0, 0.06, true}, called, offCycle}));
    BuildDebtService(0, false, 1, false);  // sound before spoiling
    spoil();
    EXPECT_THROW(BuildDebtService(0, false, 1, false), ECalcError) << name;
  }
}

// Before, a called maturity whose call date was left empty (1920-01-01) on
// an issue dated in 2015 gave -34,164 days from the dated date, more than
// the 16-bit day count holds: undefined behaviour and a nonsense group.
TEST(BuildDebtServiceErrorsTest, CallDateTooFarFromTheDatedDateIsACalcErrorNamingTheField) {
  fixture::Issue issue;
  issue.dated = {2015, 1, 1};
  issue.delivery = {2015, 1, 1};
  issue.firstCoupon = {2015, 6, 15};  // June / December 15: 1920-01-01 is off the cycle
  issue.maturities = {Million({2020, 6, 15}), Million({2025, 6, 15})};
  issue.maturities[1].call = TDateRec{2020, 12, 15};
  fixture::Load(issue);
  BuildDebtService(0, false, 1, false);  // sound before the call date is emptied
  MtyTable.DSavedCallDt[2] = EmptyDate();
  MtyTable.IRvSavedCallDtNum[2] = DateRecToKey(EmptyDate());
  try {
    BuildDebtService(0, false, 1, false);
    ADD_FAILURE() << "no error";
  } catch (const ECalcError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("SCallDaysInTail of maturity 2"), std::string::npos) << message;
    EXPECT_NE(message.find("01/01/1920"), std::string::npos) << message;
  }
}

// A called maturity without a defeasance date keeps its call under the
// defeasance scenarios, and is paid in full there (not left out under 2):
// 1,000,000 at 5 % to 2015 called on the payment date 2008-01-01 (period
// 6) at 102 pays 5 x 25,000 and then 25,000 + 1,020,000, as under 0.
TEST(BuildDebtServiceTest, CalledMaturityWithoutDefeasanceIsPaidAtItsCallInEveryScenario) {
  auto m = Million({2015, 1, 1});
  m.call = TDateRec{2008, 1, 1};
  m.callPrice = 102.0;
  m.noDefeasanceStored = true;
  for (uint8_t scenario : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(scenario));
    fixture::Load(Semi({m}));
    EXPECT_FALSE(HasDefeasanceDate(1));
    BuildDebtService(scenario, false, 1, false);
    for (int p = 1; p <= 5; ++p) EXPECT_DOUBLE_EQ(PeriodDebtSvc[p], 25000.0) << p;
    EXPECT_DOUBLE_EQ(PeriodDebtSvc[6], 25000.0 + 1020000.0);
    EXPECT_DOUBLE_EQ(IssueHdr.NTotDebtSvc, 6 * 25000.0 + 1020000.0);
    EXPECT_EQ(MaturityScenario(1, scenario), 0);
  }
}

}  // namespace
