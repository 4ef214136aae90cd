// Zero-coupon accretion: maturity values, accreted values and prices, and
// the accretion schedule of one maturity.
#include "core/accretion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/engine_support.h"
#include "core/errors.h"
#include "core/records.h"
#include "tests/support/issue_fixture.h"

namespace {

// Dated and delivered 2005-01-01, semiannual on Jan 1 / Jul 1, 30/360, so
// period p ends p half-years after 2005-01-01 and the delivery period is 1
// with a full 180 days left: a maturity in period p accretes p periods.
fixture::Issue ZeroIssue(double principal, double rate, TDateRec maturity) {
  fixture::Issue issue;
  issue.maturities.push_back({maturity, principal, rate, true});
  return issue;
}

struct MaturityValueCase {
  double unrounded;  // with a rate of 0 the value does not grow: V = P
  double expected;
  const char* why;
};

// Source: the rounding rule's worked values (denomination 5000).
TEST(ZeroCpnMaturityValueTest, RoundsToDenominationsWithShortfallRule) {
  const MaturityValueCase cases[] = {
      {15080, 15000, "nearest multiple below, shortfall none"},
      {17400, 20000, "shortfall 2400 > 100 and < 2500 takes the next multiple"},
      {17600, 20000, "nearest multiple above"},
      {12500, 10000, "2.5 goes to 2 (ties to even); a shortfall of exactly half stays"},
      {17500, 20000, "3.5 goes to 4 (ties to even)"},
      {15100, 15000, "a shortfall of exactly 100 stays"},
      {15101, 20000, "a shortfall just above 100 goes up"},
      {15000, 15000, "an exact multiple"},
  };
  for (const auto& c : cases) {
    fixture::Load(ZeroIssue(c.unrounded, 0.0, {2015, 1, 1}));
    EXPECT_EQ(ZeroCpnMaturityValue(1), c.expected) << c.why << " (unrounded " << c.unrounded << ")";
  }
}

TEST(ZeroCpnMaturityValueTest, TwentyPeriodsAtSixPercent) {
  // 10,000 * 1.03^20 = 18,061.11 (hand computation), nearest multiple
  // 20,000.
  fixture::Load(ZeroIssue(10000, 0.06, {2015, 1, 1}));
  ASSERT_EQ(MtyTable.SMtyPds[1], 20);
  EXPECT_EQ(ZeroCpnMaturityValue(1), 20000.0);
  IssueHdr.IBondDenom = 1000;  // 18,061.11 -> 18,000, shortfall 61 stays
  EXPECT_EQ(ZeroCpnMaturityValue(1), 18000.0);
}

TEST(AccretedValueAtTest, PriceIsParAtAndAfterMaturity) {
  fixture::Load(ZeroIssue(10000, 0.06, {2015, 1, 1}));
  for (double at : {20.0, 20.5, 25.0}) {
    double price = -1;
    EXPECT_EQ(AccretedValueAt(1, price, at, 20000.0), 20000.0) << at;
    EXPECT_EQ(price, 100.0) << at;
  }
}

TEST(AccretedValueAtTest, RoundingRuleCutsPriceToThreeDecimals) {
  fixture::Load(ZeroIssue(10000, 0.06, {2015, 1, 1}));
  // Independent price: 100 / 1.03^12 at the end of period 8 of 20.
  const double raw = 100.0 / std::pow(1.03, 12);
  double price = 0;
  IssueHdr.SRoundingRule = 0;
  const double value = AccretedValueAt(1, price, 8.0, 20000.0);
  EXPECT_EQ(price, std::floor(raw * 1000.0) / 1000.0);
  EXPECT_LE(price, raw);
  EXPECT_GT(price, raw - 0.001);
  EXPECT_DOUBLE_EQ(value, 20000.0 * price / 100.0);

  IssueHdr.SRoundingRule = 1;
  AccretedValueAt(1, price, 8.0, 20000.0);
  EXPECT_NEAR(price, raw, 1e-12);
}

TEST(AccretedValueAtTest, RateRoundingToZeroGivesZeroAndKeepsPrice) {
  fixture::Load(ZeroIssue(10000, 0.004, {2015, 1, 1}));
  double price = 42.0;
  EXPECT_EQ(AccretedValueAt(1, price, 3.0, 20000.0), 0.0);
  EXPECT_EQ(price, 42.0);
}

TEST(AccretedValueAtCallTest, UsesTheCallPositionInsideItsPeriod) {
  // Called 2009-03-01: 60 of 180 days into period 9, position 8 + 1/3.
  auto issue = ZeroIssue(10000, 0.06, {2015, 1, 1});
  issue.maturities[0].call = TDateRec{2009, 3, 1};
  fixture::Load(issue);
  ASSERT_EQ(MtyTable.SCallPds[1], 9);
  double price = 0, expectedPrice = 0;
  const double got = AccretedValueAtCall(1, price);
  const double expected = AccretedValueAt(1, expectedPrice, 8.0 + 60.0 / 180.0, 20000.0);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(price, expectedPrice);
}

TEST(ZeroCpnAccretionScheduleTest, UncalledAccretionSumsToValueLessPrincipal) {
  // Delivered 2006-03-01, inside period 3: no accretion before it.
  auto issue = ZeroIssue(10000, 0.06, {2015, 1, 1});
  issue.delivery = {2006, 3, 1};
  fixture::Load(issue);
  ASSERT_EQ(IssueHdr.SDelivPd, 3);
  ZeroCpnAccretionSchedule(1, false, false);
  const double value = MtyTable.NAccretedValAtMty[1];
  EXPECT_EQ(value, ZeroCpnMaturityValue(1));
  double sum = 0;
  for (int p = 0; p <= 481; ++p) {
    sum += MtyAccretion[p];
    EXPECT_EQ(PeriodAccretion[p], MtyAccretion[p]) << p;
    if (p < 3 || p > 20) EXPECT_EQ(MtyAccretion[p], 0.0) << p;
    else EXPECT_GT(MtyAccretion[p], 0.0) << p;
  }
  EXPECT_NEAR(sum, value - 10000.0, 1e-6);
}

TEST(ZeroCpnAccretionScheduleTest, CalledOnPaymentDateEndsAtCallWithPremiumOnPrincipal) {
  auto issue = ZeroIssue(10000, 0.06, {2015, 1, 1});
  issue.maturities[0].call = TDateRec{2009, 1, 1};  // end of period 8
  issue.maturities[0].callPrice = 102.0;
  fixture::Load(issue);
  ASSERT_EQ(MtyTable.SCallPds[1], 8);
  ZeroCpnAccretionSchedule(1, false, false);
  for (int p = 1; p <= 20; ++p) {
    if (p <= 8) EXPECT_GT(MtyAccretion[p], 0.0) << p;
    else EXPECT_EQ(MtyAccretion[p], 0.0) << p;
  }
  double price = 0;
  const double atCall = AccretedValueAt(1, price, 8.0, 20000.0);
  // Hand rule: accreted value at the call plus P * (102 - 100) / 100.
  EXPECT_NEAR(MtyTable.NAccretedValAtMty[1], atCall + 200.0, 1e-9);

  IssueHdr.LDumBool3 = true;  // premium on the accreted value instead
  ZeroCpnAccretionSchedule(1, false, false);
  EXPECT_NEAR(MtyTable.NAccretedValAtMty[1], atCall * 1.02, 1e-9);

  // With calls ignored it runs to maturity.
  ZeroCpnAccretionSchedule(1, false, true);
  EXPECT_EQ(MtyTable.NAccretedValAtMty[1], 20000.0);
  EXPECT_GT(MtyAccretion[20], 0.0);
}

TEST(ZeroCpnAccretionScheduleTest, CallAfterMaturityKeepsMaturityValue) {
  auto issue = ZeroIssue(10000, 0.06, {2015, 1, 1});
  issue.maturities[0].call = TDateRec{2016, 1, 1};
  issue.maturities[0].callPrice = 103.0;
  fixture::Load(issue);
  ZeroCpnAccretionSchedule(1, false, false);
  EXPECT_EQ(MtyTable.NAccretedValAtMty[1], 20000.0);
  EXPECT_GT(MtyAccretion[20], 0.0);
  EXPECT_EQ(MtyAccretion[21], 0.0);
}

TEST(ZeroCpnAccretionScheduleTest, AccumulateAddsMaturitiesTogether) {
  auto issue = ZeroIssue(10000, 0.06, {2015, 1, 1});
  issue.maturities.push_back({{2010, 1, 1}, 20000, 0.05, true});
  fixture::Load(issue);
  ZeroCpnAccretionSchedule(1, false, false);
  const TPeriodAmounts first = MtyAccretion;
  ZeroCpnAccretionSchedule(2, true, false);
  for (int p = 1; p <= 20; ++p) {
    const double second = p <= 10 ? MtyAccretion[p] : 0.0;
    EXPECT_NEAR(PeriodAccretion[p], first[p] + second, 1e-9) << p;
  }
  // Outside the second maturity's periods MtyAccretion keeps the first's.
  EXPECT_EQ(MtyAccretion[15], first[15]);
}

TEST(AccretionErrorsTest, ZeroDivisorsAreCalcErrors) {
  fixture::Load(ZeroIssue(10000, 0.06, {2015, 1, 1}));
  IssueHdr.IBondDenom = 0;
  EXPECT_THROW(ZeroCpnMaturityValue(1), ECalcError);
  fixture::Load(ZeroIssue(10000, 0.06, {2015, 1, 1}));
  IssueHdr.SDaysInFullDelivStubPd = 0;
  EXPECT_THROW(ZeroCpnMaturityValue(1), ECalcError);
  fixture::Load(ZeroIssue(10000, 0.06, {2015, 1, 1}));
  IssueHdr.SPdsPerYr = 0;
  EXPECT_THROW(ZeroCpnAccretionSchedule(1, false, false), ECalcError);
  fixture::Load(ZeroIssue(10000, 0.06, {2015, 1, 1}));
  MtyTable.SMtyPds[1] = 482;
  EXPECT_THROW(ZeroCpnAccretionSchedule(1, false, false), ECalcError);
  EXPECT_THROW(ZeroCpnMaturityValue(0), ECalcError);
}

// The divisor check the engines and the maturity debt service page share:
// zero and values that are not finite are refused, and the message names
// the field and, when given, the maturity.
TEST(DivisorCheckTest, RefusesZeroAndNonFiniteValuesNamingTheField) {
  EXPECT_EQ(engine_support::Divisor(2.0, "SPdsPerYr"), 2.0);
  EXPECT_EQ(engine_support::Divisor(-0.5, "SPdsPerYr", 3), -0.5);
  for (double bad : {0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    try {
      engine_support::Divisor(bad, "SPdsPerYr", 3);
      ADD_FAILURE() << "no error";
    } catch (const ECalcError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("SPdsPerYr of maturity 3 is ", 0), 0u) << e.what();
    }
    EXPECT_THROW(engine_support::Divisor(bad, "IBondDenom"), ECalcError);
  }
}

}  // namespace
