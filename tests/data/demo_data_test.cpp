// The demo data read back through the loaders: what the generator stores
// must be what the loaders derive (principal sums, call totals, periods and
// tails of the stored debt-service rows), on every test engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "core/bond_loader.h"
#include "core/debt_service.h"
#include "core/interest_cost.h"
#include "core/records.h"
#include "core/site_users.h"
#include "core/working_state.h"
#include "tests/support/test_database.h"
#include "tools/orvel_db/demo_data.h"

namespace {

class DemoDataTest : public orvel_test::DbEngineTest {};

TEST_P(DemoDataTest, StoredFieldsAgreeWithTheLoaders) {
  orvel_db::DemoOptions options;
  options.issues = 40;
  const orvel_db::DemoSummary summary = orvel_db::FillDemoData(folder().conn(), options);
  EXPECT_EQ(summary.issues, 40);
  EXPECT_GT(summary.debtServiceRows, 0);

  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  std::vector<std::tuple<std::string, int, std::string, double, int, double>> issues;
  for (dm.BondMast.First(); !dm.BondMast.Eof(); dm.BondMast.Next()) {
    issues.emplace_back(dm.BondMast.AsString("AIssuerCd"), dm.BondMast.AsInteger("SDatedYr"),
                        dm.BondMast.AsString("ABondId"), dm.BondMast.AsFloat("NTotPrin"),
                        dm.BondMast.AsInteger("SMaxNumberOfPds"), dm.BondMast.AsFloat("NAmtCalledAtPar"));
  }
  ASSERT_EQ(issues.size(), 40u);
  int biggest = 0, withStoredRows = 0;
  for (const auto& [issuer, year, id, totPrin, maxPds, calledPar] : issues) {
    SCOPED_TRACE(issuer + "-" + std::to_string(year) + "-" + id);
    ResetWorkingRecords();
    InitIssue();
    IssueHdr.AIssuerCd = issuer;
    IssueHdr.SDatedYr = static_cast<int16_t>(year);
    IssueHdr.ABondId = id;
    ASSERT_TRUE(LoadBond(dm));
    double sum = 0;
    for (int i = 1; i <= IssueHdr.SNumOfSeries; ++i) sum += MtyTable.NPrincipal[i];
    EXPECT_NEAR(sum, totPrin, 0.005);            // principal sums to par
    EXPECT_EQ(IssueHdr.SMaxNumberOfPds, maxPds);  // stored as the largest maturity or term period
    EXPECT_NEAR(IssueHdr.NAmtCalledAtPar, calledPar, 0.005);
    biggest = std::max<int>(biggest, IssueHdr.SNumOfSeries);

    SetDebtSvcFilter(dm);
    for (dm.DebtSvc.First(); !dm.DebtSvc.Eof(); dm.DebtSvc.Next()) {
      const int pds = dm.DebtSvc.AsInteger("SPdsToPmt"), tail = dm.DebtSvc.AsInteger("SDaysInTail"),
                full = dm.DebtSvc.AsInteger("SFullDaysInTail");
      LoadDebtSvcRow(dm);
      EXPECT_EQ(DebtSvcRow.SPdsToPmt, pds) << DebtSvcRow.IRvDtNum;
      EXPECT_EQ(DebtSvcRow.SDaysInTail, tail) << DebtSvcRow.IRvDtNum;
      EXPECT_EQ(DebtSvcRow.SFullDaysInTail, full) << DebtSvcRow.IRvDtNum;
    }
    if (IssueHdr.BVarRtSchdExistsSw) {
      ++withStoredRows;
      LoadFeeTypes(dm);
      EXPECT_GE(DebtSvcRow.SFeeCount, 3);
    }
  }
  EXPECT_EQ(biggest, 181);
  EXPECT_GT(withStoredRows, 0);

  // Every issuer has a Secure Mode login.
  EXPECT_TRUE(CheckUserLogin("treasurer@calderix.example.gov", "CALDERIX", dm));
  EXPECT_TRUE(CheckUserLogin("finance@oneill.example.gov", "O'NEILL", dm));
  UserSettings.UserStrId = "B01";
  EXPECT_TRUE(LoadUserSettings(dm));
}

// Before, every demo issue stored a true and a net interest cost of 0, so
// the statistics page of each showed no cost at all.
TEST_P(DemoDataTest, StoredCostFiguresAreThoseOfTheEngines) {
  orvel_db::DemoOptions options;
  options.issues = 40;
  const orvel_db::DemoSummary summary = orvel_db::FillDemoData(folder().conn(), options);
  EXPECT_EQ(summary.costNotFound, 0);

  struct Stored {
    std::string issuer;
    int year;
    std::string id;
    double tic, nic, totDebtSvc, totAccrInt, premium, origIssPremium, uwDisc;
  };
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  std::vector<Stored> issues;
  for (dm.BondMast.First(); !dm.BondMast.Eof(); dm.BondMast.Next()) {
    const auto f = [&](const char* name) { return dm.BondMast.AsFloat(name); };
    issues.push_back({dm.BondMast.AsString("AIssuerCd"), dm.BondMast.AsInteger("SDatedYr"),
                      dm.BondMast.AsString("ABondId"), f("NTIC"), f("NNIC"), f("NTotDebtSvc"), f("NTotAccrInt"),
                      f("NPremiumDisc"), f("NTotOrigIssDisc"), f("NUWDisc")});
  }
  ASSERT_EQ(issues.size(), 40u);

  int priced = 0, withPremium = 0, withDiscount = 0, ticDiffersFromNic = 0, recomputed = 0;
  for (const Stored& s : issues) {
    SCOPED_TRACE(s.issuer + "-" + std::to_string(s.year) + "-" + s.id);
    if (s.issuer == summary.saleIssuer && s.year == summary.saleYear && s.id == summary.saleBondId) {
      // No coupons before the bids: no cost and no premium to show.
      EXPECT_EQ(s.tic, 0.0);
      EXPECT_EQ(s.nic, 0.0);
      EXPECT_EQ(s.premium, 0.0);
      continue;
    }
    ++priced;
    // Plausible costs for fixed-rate municipal issues.
    EXPECT_GE(s.tic, 0.005);
    EXPECT_LE(s.tic, 0.15);
    EXPECT_GE(s.nic, 0.005);
    EXPECT_LE(s.nic, 0.15);
    // The statistics page shows the total premium as the original-issue
    // premium plus the (negative) underwriter's discount.
    EXPECT_LT(s.uwDisc, 0.0);
    EXPECT_NEAR(s.premium, s.origIssPremium + s.uwDisc, 0.005);
    withPremium += s.premium > 0;
    withDiscount += s.premium < 0;
    ticDiffersFromNic += std::fabs(s.tic - s.nic) > 0.0001;

    ResetWorkingRecords();
    InitIssue();
    IssueHdr.AIssuerCd = s.issuer;
    IssueHdr.SDatedYr = static_cast<int16_t>(s.year);
    IssueHdr.ABondId = s.id;
    ASSERT_TRUE(LoadBond(dm));
    BuildDebtService(0, false, IssueHdr.SCredEnhRule, false);
    EXPECT_NEAR(IssueHdr.NTotDebtSvc, s.totDebtSvc, 1e-6);
    EXPECT_NEAR(TotalAccruedInterest(), s.totAccrInt, 1e-6);
    // The TIC's defining property: the debt service discounted at it meets
    // the target amount within the search's precision of 0.05.
    IssueHdr.NTotAccrInt = TotalAccruedInterest();
    EXPECT_NEAR(TicPresentValue(s.tic / IssueHdr.SPdsPerYr), CostTargetAmount(0), 0.05);
    // The NIC by its formula: interest and costs net of the premium over
    // the bond years (the rule-1 lump sum counted, as for every visitor).
    bool ok = false;
    const double bondYears = BondYearDollars(ok);
    ASSERT_TRUE(ok);
    const double lumpSum = IssueHdr.SCredEnhRule == 1 ? IssueHdr.NLumpSumCredEnhFees : 0.0;
    EXPECT_NEAR(s.nic, (IssueHdr.NTotDebtSvc - IssueHdr.NTotPrin - s.premium + lumpSum) / bondYears, 1e-12);

    if (priced % 4 == 1) {
      // The engine run again gives the stored figures.
      ++recomputed;
      IssueHdr.NTIC = IssueHdr.NNIC = 0.0;
      CalcTIC();
      EXPECT_NEAR(IssueHdr.NTIC, s.tic, 1e-12);
      EXPECT_NEAR(IssueHdr.NNIC, s.nic, 1e-12);
    }
  }
  EXPECT_EQ(priced, 39);
  EXPECT_GT(recomputed, 0);
  EXPECT_GT(withPremium, 0);
  EXPECT_GT(ticDiffersFromNic, 0);
  EXPECT_GT(withDiscount, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoDataTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
