// Period payments: the split of each period into principal, interest and
// total, and the cent rounding booked into the debt service.
#include "core/period_payments.h"

#include <gtest/gtest.h>

#include "core/accretion.h"
#include "core/debt_service.h"
#include "core/errors.h"
#include "core/records.h"
#include "tests/support/issue_fixture.h"

namespace {

// Builds an issue from its maturities alone and leaves the dates to the fixture's defaults: dated
// 2005-01-01, first coupon 2005-07-01. Period 1 thus ends on 2005-07-01, period 2 on 2006-01-01
// and period 10 on 2010-01-01.
fixture::Issue Semi(std::vector<fixture::Maturity> maturities) {
  fixture::Issue issue;
  issue.maturities = std::move(maturities);
  return issue;
}

// A copy of the figures that AccumulateSeriesPayments leaves in globals, so that one period's
// results can still be compared after another call has overwritten them.
struct Figures {
  double prin, redemption, interest, total, coupon;
  std::string zeroText;
  int16_t lastSeries;
};

// Expects BuildDebtService to have run with the same mode and the same choice on calls, as the
// period figures come from its schedule.
Figures Accumulate(uint8_t mode, int period, bool ignoreCalls = false) {
  // Starts at -1, which is no series number, so a 0 in the result shows that the call itself wrote
  // it.
  int16_t last = -1;
  AccumulateSeriesPayments(mode, last, static_cast<int16_t>(period), ignoreCalls);
  return {PeriodPrin, PeriodRedemption, PeriodInt, PeriodTotal, PeriodCoupon, PeriodZeroCpnText.str(), last};
}

TEST(AccumulateSeriesPaymentsTest, PeriodWithoutMaturities) {
  fixture::Load(Semi({{{2010, 1, 1}, 1000000.0, 0.05}, {{2012, 1, 1}, 400000.0, 0.04}}));
  BuildDebtService(0, false, 1, false);
  const Figures f = Accumulate(0, 3);
  EXPECT_EQ(f.zeroText, " ");
  EXPECT_EQ(f.coupon, 0.0);
  EXPECT_EQ(f.prin, 0.0);
  EXPECT_EQ(f.redemption, 0.0);
  // Half a year's coupon of each maturity: 1,000,000 * 0.05 / 2 and 400,000 * 0.04 / 2.
  EXPECT_EQ(f.interest, 25000.0 + 8000.0);
  EXPECT_EQ(f.total, f.interest);
  EXPECT_EQ(f.lastSeries, 0);
}

TEST(AccumulateSeriesPaymentsTest, CouponOfTheHighestSeriesPaid) {
  fixture::Load(Semi({{{2010, 1, 1}, 100000.0, 0.05}, {{2010, 1, 1}, 100000.0, 0.04}}));
  BuildDebtService(0, false, 1, false);
  const Figures f = Accumulate(0, 10);
  // The highest series means the highest number, not the highest rate: series 2 pays 4% and wins
  // over series 1 with 5%.
  EXPECT_EQ(f.coupon, 0.04);
  EXPECT_EQ(f.lastSeries, 2);
  EXPECT_EQ(f.zeroText, "N");
  EXPECT_EQ(f.prin, 200000.0);
  EXPECT_EQ(f.redemption, 200000.0);
  EXPECT_EQ(f.total, 200000.0 + 2500.0 + 2000.0);
}

TEST(AccumulateSeriesPaymentsTest, InterestGoesToCentsTiesToEven) {
  // 19,746 * 0.125 / 2 = 1,234.125 and 19,750 * 0.125 / 2 = 1,234.375,
  // both exact in binary: the ties go to 1,234.12 and 1,234.38.
  struct Case {
    double principal, rounded, shift;
  } cases[] = {{19746.0, 1234.12, -0.005}, {19750.0, 1234.38, 0.005}};
  for (const auto& c : cases) {
    fixture::Load(Semi({{{2010, 1, 1}, c.principal, 0.125}}));
    BuildDebtService(0, false, 1, false);
    // Read after the build and before the accumulation, while the debt service still holds the
    // unrounded interest. The difference taken below is then just the cents that the call books.
    const double before = PeriodDebtSvc[2];
    const Figures f = Accumulate(0, 2);
    EXPECT_EQ(f.interest, c.rounded) << c.principal;
    EXPECT_NEAR(PeriodDebtSvc[2] - before, c.shift, 1e-9) << c.principal;
    // Exact equality holds because the rounding was booked into the debt service as well, not only
    // into the reported interest.
    EXPECT_EQ(PeriodDebtSvc[2], f.total) << c.principal;
  }
}

TEST(AccumulateSeriesPaymentsTest, CallBetweenPaymentDatesIsLeftToItsGroup) {
  fixture::Maturity m{{2015, 1, 1}, 1000000.0, 0.05};
  m.call = TDateRec{2008, 3, 1};  // period 7
  fixture::Load(Semi({m}));
  BuildDebtService(0, false, 1, false);
  // Period 6 ends on 2008-01-01, before the call, so it still pays the full half-year coupon.
  EXPECT_EQ(Accumulate(0, 6).interest, 25000.0);
  const Figures f = Accumulate(0, 7);
  EXPECT_EQ(f.total, 0.0);
  EXPECT_EQ(f.prin, 0.0);
  EXPECT_EQ(f.zeroText, " ");
  // The bonds are gone after the call, so the later periods carry nothing either.
  EXPECT_EQ(Accumulate(0, 8).total, 0.0);
}

TEST(AccumulateSeriesPaymentsTest, ModeTwoCountsOnlyParAtTheCall) {
  fixture::Maturity m{{2015, 1, 1}, 1000000.0, 0.05};
  m.call = TDateRec{2012, 1, 1};
  m.callPrice = 102.0;
  m.defeasance = TDateRec{2010, 1, 1};  // period 10, a payment date
  fixture::Load(Semi({m}));
  BuildDebtService(2, false, 1, false);
  const Figures f = Accumulate(2, 10);
  // Mode 2 takes the defeasance date, period 10, in place of the stored call date. The par shows
  // up in PeriodPrin, while the redemption and interest stay zero.
  EXPECT_EQ(f.prin, 1000000.0);
  EXPECT_EQ(f.redemption, 0.0);
  EXPECT_EQ(f.interest, 0.0);
  EXPECT_EQ(f.coupon, 0.0);
  EXPECT_EQ(f.zeroText, " ");
  // The principal counted here does not name its series: the result is 0, not 1.
  EXPECT_EQ(f.lastSeries, 0);

  BuildDebtService(0, false, 1, false);  // the stored call at 102
  // The stored call on 2012-01-01 falls in period 14. The redemption includes the premium,
  // 1,000,000 * 102 / 100, but the principal stays at par.
  const Figures g = Accumulate(0, 14);
  EXPECT_EQ(g.redemption, 1020000.0);
  EXPECT_EQ(g.prin, 1000000.0);
  EXPECT_EQ(g.interest, 25000.0);
}

// Under mode 2 a zero coupon called in the period names itself the last
// series paid, but keeps the coupon and the zero-coupon mark of the
// maturity paid before it.
TEST(AccumulateSeriesPaymentsTest, ModeTwoZeroCouponSetsOnlyTheLastSeries) {
  fixture::Maturity paid{{2009, 1, 1}, 50000.0, 0.04};  // period 8
  fixture::Maturity z{{2015, 1, 1}, 100000.0, 0.06, true};
  z.call = TDateRec{2012, 1, 1};
  z.defeasance = TDateRec{2009, 1, 1};  // period 8, a payment date
  fixture::Load(Semi({paid, z}));
  BuildDebtService(2, false, 1, false);
  const Figures f = Accumulate(2, 8);
  EXPECT_EQ(f.lastSeries, 2);
  EXPECT_EQ(f.coupon, 0.04);
  EXPECT_EQ(f.zeroText, "N");
  // Both pars count here, 50,000 matured and 100,000 called, but the redemption and the total
  // below leave out the called one.
  EXPECT_EQ(f.prin, 150000.0);
  EXPECT_EQ(f.redemption, 50000.0);
  EXPECT_EQ(f.interest, 1000.0);  // 50,000 * 0.04 / 2
  EXPECT_EQ(f.total, 51000.0);
  EXPECT_EQ(PeriodDebtSvc[8], f.total);
}

TEST(AccumulateSeriesPaymentsTest, ZeroCouponAtMaturity) {
  fixture::Load(Semi({{{2010, 1, 1}, 100000.0, 0.06, true}}));
  BuildDebtService(0, false, 1, false);
  // Taken from the table after the build, so that the test relies on no accretion formula of its
  // own. Row 1 is the first series.
  const double v = MtyTable.NAccretedValAtMty[1];
  const Figures f = Accumulate(0, 10);
  EXPECT_EQ(f.redemption, 100000.0);
  EXPECT_EQ(f.prin, 100000.0);
  // The growth over the principal is reported as interest, so redemption and interest add up to
  // the accreted value.
  EXPECT_EQ(f.interest, v - 100000.0);
  EXPECT_EQ(f.total, v);
  EXPECT_EQ(f.zeroText, "Y");
  EXPECT_EQ(f.coupon, 0.06);
  // A zero coupon pays nothing before it matures.
  EXPECT_EQ(Accumulate(0, 5).total, 0.0);
}

TEST(AccumulateSeriesPaymentsTest, IgnoredCallsPayAtMaturityOrTerm) {
  fixture::Maturity c{{2015, 1, 1}, 1000000.0, 0.05};
  c.call = TDateRec{2010, 1, 1};
  fixture::Maturity z{{2012, 1, 1}, 100000.0, 0.06, true};
  z.term = TDateRec{2014, 1, 1};
  z.call = TDateRec{2011, 1, 1};
  fixture::Load(Semi({c, z}));
  // Calls are ignored both here and in each Accumulate below, so that schedule and figures agree.
  BuildDebtService(0, true, 1, false);
  // Period 10 is the ignored call date of the first series. Its principal comes at maturity
  // instead, 2015-01-01, which is period 20.
  EXPECT_EQ(Accumulate(0, 10, true).prin, 0.0);
  EXPECT_EQ(Accumulate(0, 20, true).prin, 1000000.0);
  // The zero coupon pays at its term, 2014-01-01 or period 18, not at its maturity date in period
  // 14.
  const Figures term = Accumulate(0, 18, true);
  EXPECT_EQ(term.prin, 100000.0);
  EXPECT_EQ(term.lastSeries, 2);
  EXPECT_EQ(term.zeroText, "Y");
}

TEST(AccumulateSeriesPaymentsTest, NoCouponBeforeTheStubEnds) {
  fixture::Issue issue = Semi({{{2010, 7, 1}, 1000000.0, 0.05}});
  issue.dated = issue.delivery = {2005, 3, 1};
  issue.firstCoupon = {2006, 7, 1};
  fixture::Load(issue);
  BuildDebtService(0, false, 1, false);
  EXPECT_EQ(Accumulate(0, 1).interest, 0.0);
  EXPECT_EQ(Accumulate(0, 2).interest, 0.0);
  // The first coupon covers the 120 days from 2005-03-01 to 2005-07-01, counted in 30-day months,
  // and two full periods: 25,000 * 2.6667 gives 66,666.67 after rounding to cents.
  EXPECT_EQ(Accumulate(0, 3).interest, 66666.67);  // 25,000 * (120/180 + 2)
}

TEST(AccumulateSeriesPaymentsTest, PeriodOutsideTheTableIsACalcError) {
  fixture::Load(Semi({{{2010, 1, 1}, 1000000.0, 0.05}}));
  BuildDebtService(0, false, 1, false);
  int16_t last = 0;
  // Periods count from 1, so 0 is refused just like a number past the end of the table.
  EXPECT_THROW(AccumulateSeriesPayments(0, last, 0, false), ECalcError);
  EXPECT_THROW(AccumulateSeriesPayments(0, last, 482, false), ECalcError);
}

// Every period's figures add up to its debt service once the cents are
// booked, for each call-date mode, with stubs, calls on and between payment
// dates, zero coupons with and without terms, and odd coupons.
// Before, the schedule and the report generators cast p - SNumOfStubPds
// to 16 bits unguarded; a stored stub far outside the schedule wrapped.
TEST(PeriodPaymentDateTest, DatesOfThePeriodsAndAStubTooFarToCount) {
  fixture::Issue issue;  // dated 2005-01-01, first coupon 2005-07-01, semiannual
  issue.maturities = {fixture::Maturity({2007, 1, 1}, 100000.0, 0.05)};
  fixture::Load(issue);
  EXPECT_EQ(PeriodPaymentDate(1), (TDateRec{2005, 7, 1}));
  EXPECT_EQ(PeriodPaymentDate(4), (TDateRec{2007, 1, 1}));
  // Period 100 less -32,700 is 32,800, which is above 32,767 and does not fit into 16 bits.
  IssueHdr.SNumOfStubPds = -32700;
  try {
    PeriodPaymentDate(100);
    ADD_FAILURE() << "no error";
  } catch (const ECalcError& e) {
    // The message must name the field and its value, so that the bad stored record can be found.
    EXPECT_NE(std::string(e.what()).find("SNumOfStubPds is -32700"), std::string::npos) << e.what();
  }
}

TEST(AccumulateSeriesPaymentsTest, FiguresSumToTheDebtServiceOfEveryPeriod) {
  fixture::Issue issue;
  issue.dated = {2005, 3, 1};
  issue.delivery = {2005, 3, 20};
  issue.firstCoupon = {2006, 1, 1};
  const double coupons[] = {0.0437, 0.05125, 0.0333, 0.047, 0.0615};
  for (int k = 0; k < 30; ++k) {
    // Maturities run every half year from 2007-01-01 to 2021-07-01, with principals from 65,000 up
    // to 1,080,000.
    fixture::Maturity m{{2007 + k / 2, k % 2 ? 7 : 1, 1}, 5000.0 * (13 + 7 * k), coupons[k % 5]};
    if (k % 7 == 3) m.zeroCoupon = true;
    if (k % 7 == 3 && k > 10) m.term = TDateRec{2025, 1, 1};
    if (k >= 8 && k % 5 == 2) m.call = TDateRec{2009, 1, 1};
    // Between two payment dates, unlike the call above. The bound k >= 8 keeps both call dates
    // ahead of the maturities, which start at 2011-01-01 there.
    if (k >= 8 && k % 5 == 4) m.call = TDateRec{2010, 4, 15};
    if (k % 4 == 1) m.defeasance = TDateRec{2008, 7, 1};
    m.callPrice = 101.5;
    issue.maturities.push_back(m);
  }
  // Zero coupons called after their accretion ended, on and off the cycle.
  for (TDateRec call : {TDateRec{2012, 1, 1}, TDateRec{2012, 4, 15}}) {
    fixture::Maturity z{{2009, 1, 1}, 45000.0, 0.052, true};
    z.term = TDateRec{2020, 1, 1};
    z.call = call;
    z.callPrice = 102.0;
    issue.maturities.push_back(z);
  }
  for (uint8_t mode : {0, 1, 2}) {
    for (bool ignore : {false, true}) {
      // Ignoring the calls is tried with mode 0 only.
      if (ignore && mode != 0) continue;
      // Loaded anew for each combination, because the accumulation writes its cent roundings into
      // PeriodDebtSvc.
      fixture::Load(issue);
      BuildDebtService(mode, ignore, 1, false);
      for (int p = 1; p <= IssueHdr.SMaxNumberOfPds; ++p) {
        int16_t last = 0;
        AccumulateSeriesPayments(mode, last, static_cast<int16_t>(p), ignore);
        // The debt service must be read after the accumulation: before it, the cents are not
        // booked yet and the two could differ by more than the tolerance.
        EXPECT_NEAR(PeriodTotal, PeriodDebtSvc[p], 1e-6) << "mode " << int(mode) << " ignore " << ignore << " period " << p;
      }
    }
  }
}

}  // namespace
