// The demo data read back through the loaders: what the generator stores
// must be what the loaders derive (principal sums, call totals, periods and
// tails of the stored debt-service rows), on every test engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "core/bond_loader.h"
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

INSTANTIATE_TEST_SUITE_P(Engines, DemoDataTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
