// The demo data read back through the loaders: what the generator stores
// must be what the loaders derive (principal sums, call totals, periods and
// tails of the stored debt-service rows), on every test engine.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/bond_loader.h"
#include "core/debt_service.h"
#include "core/interest_cost.h"
#include "core/page_helpers.h"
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
  // The master account that the demo settings name can log in.
  EXPECT_TRUE(CheckUserLogin("master@calderix.example.gov", "MASTER", dm));
  EXPECT_NE(orvel_db::DemoSettingsText(summary).find(
                "[MASTERACCOUNT]\r\nMASTERUSERID=master@calderix.example.gov\r\nMASTERCODE=MASTER\r\n"),
            std::string::npos);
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

// A PDF file as a reader needs it: the header, every object where the
// cross-reference table says, the table where startxref says, the end mark.
::testing::AssertionResult IsWellFormedPdf(const std::string& pdf) {
  if (pdf.rfind("%PDF-1.4\n", 0) != 0) return ::testing::AssertionFailure() << "no PDF header";
  if (pdf.size() < 6 || pdf.substr(pdf.size() - 6) != "%%EOF\n") return ::testing::AssertionFailure() << "no %%EOF";
  const std::size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) return ::testing::AssertionFailure() << "no startxref";
  const std::size_t xref = std::stoul(pdf.substr(sx + 10));
  if (pdf.compare(xref, 5, "xref\n") != 0) return ::testing::AssertionFailure() << "startxref misses the table";
  std::size_t at = pdf.find("0000000000 65535 f \n", xref);
  if (at == std::string::npos) return ::testing::AssertionFailure() << "no free entry";
  at += 20;
  for (int object = 1; pdf.compare(at, 7, "trailer") != 0; ++object, at += 20) {
    const std::size_t offset = std::stoul(pdf.substr(at, 10));
    const std::string head = std::to_string(object) + " 0 obj\n";
    if (pdf.compare(offset, head.size(), head) != 0) {
      return ::testing::AssertionFailure() << "object " << object << " is not at " << offset;
    }
  }
  const std::size_t length = pdf.find("/Length ");
  const std::size_t stream = pdf.find("stream\n", length) + 7;
  const std::size_t end = pdf.find("endstream", stream);
  if (std::stoul(pdf.substr(length + 8)) != end - stream) {
    return ::testing::AssertionFailure() << "the content stream's /Length is wrong";
  }
  return ::testing::AssertionSuccess();
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Before, no document link of the demo opened (nothing was behind them),
// the issue on sale listed one report three times, documents were dated
// years after the sale they described, 1,654 CUSIPs were shared by two
// issues, and the stored rows of variable-rate issues paid far less
// interest than their maturities' coupons.
TEST_P(DemoDataTest, DocumentsCusipsAndStoredRowsHoldTogether) {
  orvel_db::DemoOptions options;
  options.issues = 60;
  const orvel_db::DemoSummary summary = orvel_db::FillDemoData(folder().conn(), options);
  orvel_db::WriteDemoDocumentFiles(summary, folder().path());

  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  std::map<std::string, TDateRec> datedOf;
  std::map<std::string, bool> storedRowsOf;
  for (dm.BondMast.First(); !dm.BondMast.Eof(); dm.BondMast.Next()) {
    const std::string key = dm.BondMast.AsString("AIssuerCd") + "-" + std::to_string(dm.BondMast.AsInteger("SDatedYr")) +
                            "-" + dm.BondMast.AsString("ABondId");
    const platform::ado::Date d = dm.BondMast.AsDate("DDatedDt");
    datedOf[key] = TDateRec{d.y, d.m, d.d};
    storedRowsOf[key] = dm.BondMast.AsBool("BVarRtSchdExistsSw");
  }

  // Every document link: once, behind it a well-formed PDF file of the
  // data folder, dated on or before what it describes.
  std::set<std::string> links;
  std::set<std::string> titles;
  int documents = 0;
  for (dm.OrvelDocs.First(); !dm.OrvelDocs.Eof(); dm.OrvelDocs.Next()) {
    ++documents;
    const std::string key = dm.OrvelDocs.AsString("ABondIdStr");
    const std::string link = dm.OrvelDocs.AsString("AWebName");
    const std::string desc = dm.OrvelDocs.AsString("ADocDesc");
    SCOPED_TRACE(link);
    EXPECT_TRUE(links.insert(link).second) << "listed twice";
    EXPECT_TRUE(titles.insert(key + " " + desc).second) << "listed twice";
    EXPECT_EQ(link, "/" + dm.OrvelDocs.AsString("AFullDocName"));
    EXPECT_EQ(link.rfind("/docs/" + UrlEncode(key) + "/", 0), 0u);
    EXPECT_TRUE(IsWellFormedPdf(ReadWholeFile(folder().path() + UrlDecode(link))));
    const platform::ado::Date c = dm.OrvelDocs.AsDate("DCreateDt");
    const int32_t created = DateRecToKey(TDateRec{c.y, c.m, c.d});
    ASSERT_TRUE(datedOf.count(key));
    if (desc.rfind("Continuing Disclosure FY", 0) == 0) {
      const int fy = std::stoi(desc.substr(24));
      EXPECT_GT(created, fy * 10000 + 630);  // after the fiscal year it reports
      EXPECT_LE(created, 20251231);
      EXPECT_GT(fy, datedOf[key].Year);
    } else {
      EXPECT_LT(created, DateRecToKey(datedOf[key])) << desc;  // the sale comes before the dated date
    }
  }
  EXPECT_EQ(documents, summary.documents);
  EXPECT_EQ(static_cast<int>(summary.documentFiles.size()), documents);

  // CUSIPs: one issue each; within an issue only a term bond's installments
  // share one.
  std::map<std::string, std::set<std::string>> issuesOf;
  for (dm.Maturity.First(); !dm.Maturity.Eof(); dm.Maturity.Next()) {
    issuesOf[dm.Maturity.AsString("ACusipNum")].insert(dm.Maturity.AsString("AIssuerCd") + "-" +
                                                       std::to_string(dm.Maturity.AsInteger("SDatedYr")) + "-" +
                                                       dm.Maturity.AsString("ABondId"));
  }
  for (const auto& [cusip, issues] : issuesOf) {
    EXPECT_EQ(cusip.size(), 9u) << cusip;
    EXPECT_EQ(issues.size(), 1u) << cusip;
  }

  // Variable-rate issues: the stored rows pay the maturities' principal,
  // and their interest lies near what the maturities' coupon (the mean
  // rate) gives.
  int variable = 0;
  for (const auto& [key, stored] : storedRowsOf) {
    if (!stored) continue;
    ++variable;
    SCOPED_TRACE(key);
    ResetWorkingRecords();
    InitIssue();
    const std::size_t a = key.find('-'), b = key.find('-', a + 1);
    IssueHdr.AIssuerCd = key.substr(0, a);
    IssueHdr.SDatedYr = static_cast<int16_t>(std::stoi(key.substr(a + 1, b - a - 1)));
    IssueHdr.ABondId = key.substr(b + 1);
    ASSERT_TRUE(LoadBond(dm));
    BuildDebtService(0, false, IssueHdr.SCredEnhRule, true);
    double principal = 0, interest = 0;
    SetDebtSvcFilter(dm);
    for (dm.DebtSvc.First(); !dm.DebtSvc.Eof(); dm.DebtSvc.Next()) {
      LoadDebtSvcRow(dm);
      principal += DebtSvcRow.NPrnPmt;
      interest += DebtSvcRow.NIntPmt;
    }
    EXPECT_NEAR(principal, IssueHdr.NTotPrin, 0.005);
    const double engineInterest = IssueHdr.NTotDebtSvc - IssueHdr.NTotPrin;
    EXPECT_NEAR(interest, engineInterest, 0.15 * engineInterest);
  }
  EXPECT_GT(variable, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoDataTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
