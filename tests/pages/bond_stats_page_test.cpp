// The Bond Statistics page, called as the host calls a component, over
// issues stored in a test database.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/page_helpers.h"
#include "pages/bond_stats.h"
#include "tests/pages/page_harness.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::Fields;
using orvel_test::TestDataFolder;
using pages_test::CallPage;
using pages_test::StoreIssue;
using platform::asp::Request;
using platform::asp::Response;

// Dated 01/01/2005, delivered 01/15/2005, semiannual 30/360 from 07/01/2005
// (one stub period of 180 days; 166 days from delivery to its end).
//  1: 1,000,000 at 5.00 % maturing 01/01/2006 (period 2);
//  2: 2,000,000 at 5.50 % maturing 01/01/2008 (period 6), called on the
//     payment date 01/01/2007 (period 4) at 101.
fixture::Issue StatsIssue(uint8_t credEnhRule, double credEnhRate, double lumpSum) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 15};
  issue.firstCoupon = {2005, 7, 1};
  issue.credEnhRule = credEnhRule;
  issue.credEnhRate = credEnhRate;
  issue.lumpSumCredEnhFees = lumpSum;
  issue.premiumDisc = 30000.0;
  issue.maturities = {fixture::Maturity({2006, 1, 1}, 1000000.0, 0.05),
                      fixture::Maturity({2008, 1, 1}, 2000000.0, 0.055)};
  issue.maturities[1].call = TDateRec{2007, 1, 1};
  issue.maturities[1].callPrice = 101.0;
  return issue;
}

// The figures stored with the issue, shown as loaded.
Fields StoredResults(double datedTic) {
  return {{"NTotOrigIssDisc", 40000.0}, {"NUWDisc", -10000.0}, {"NTotAccrInt", 6222.22},
          {"NTIC", 0.0512345},         {"NDumNum1", 0.0534},   {"NDumNum3", datedTic},
          {"NNIC", 0.05},              {"NArbYldLmt", 0.048},  {"NArbNIC", 0.049}};
}

struct Figures {
  std::string faceValue, grossProceeds, accruedInterest, totalDebtService;
  std::string bondYears, avgBondYears, bondYearsDeliv, avgBondYearsDeliv;
  std::string origIssueDisc, uwDisc, premiumDisc, lumpSum, credEnhText;
  std::string tic, allInTic, datedTic, nic, arbYield, arbNic, basis;
};

// The page's fixed layout around the figures.
std::string StatsPage(const std::string& alias, const Figures& f) {
  const std::string v = "<TD ALIGN=\"Right\">";
  const std::string e = "</TD></TR>";
  const std::string inner = "<TABLE BORDER=\"0\" CELLSPACING=\"10\">";
  std::string p = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\"><HTML><HEAD><TITLE> Bond Statistics : " +
                  alias + "</TITLE></HEAD><BODY>";
  p += "<TABLE BORDER=\"2\" BGCOLOR=\"D3D3D3\"><TR><TD><TABLE BORDER=\"1\"><TR>"
       "<TD ALIGN=\"Left\"><B>Dollar Amounts</B></TD><TD ALIGN=\"Left\"><B>Bond Years</B></TD></TR><TR><TD>" +
       inner;
  p += "<TR><TD>Face Value:</TD>" + v + f.faceValue + e;
  p += "<TR><TD>Gross Proceeds:</TD>" + v + f.grossProceeds + e;
  p += "<TR><TD>Accrued Interest:</TD>" + v + f.accruedInterest + e;
  p += "<TR><TD>Total Debt Service:</TD>" + v + f.totalDebtService + "</TD></TR></TABLE></TD>";
  p += "<TD>" + inner;
  p += "<TR><TD>Total bond yrs (dated)</TD>" + v + f.bondYears + e;
  p += "<TD>Avg bond yrs (dated)</TD>" + v + f.avgBondYears + e;
  p += "<TD>Total bond yrs (deliv)</TD>" + v + f.bondYearsDeliv + e;
  p += "<TD>Avg bond yrs (deliv)</TD>" + v + f.avgBondYearsDeliv + "</TD></TR></TABLE>";
  p += "</TD></TR><TR><TD ALIGN=\"Left\"><B>Discounts/Enhancements</B></TD><TD ALIGN=\"Left\"><B>Yields</B></TD>"
       "</TR><TR><TD>" +
       inner;
  p += "<TR><TD>Orig. issue prem./disc.:</TD>" + v + f.origIssueDisc + e;
  p += "<TD>+Underwriter discount:</TD>" + v + f.uwDisc + e;
  p += "<TD></TD><TD><HR></TD></TR>";
  p += "<TD>=Total premium/discount:</TD>" + v + f.premiumDisc + e;
  p += "<TD>Lumpsum credit enhance:</TD>" + v + f.lumpSum + e;
  p += "<TD>" + f.credEnhText + "</TD><TD></TD></TR>";
  p += "</TABLE></TD><TD>" + inner;
  p += "<TR><TD>True interest cost (TIC):</TD>" + v + f.tic + e;
  p += "<TD>All-inclusive TIC:</TD>" + v + f.allInTic + e;
  p += "<TD>Dated date TIC:</TD>" + v + f.datedTic + e;
  p += "<TD>Net interest cost:</TD>" + v + f.nic + e;
  p += "<TD>Arb. yield limit:</TD>" + v + f.arbYield + e;
  p += "<TD>Arbitrage NIC:</TD>" + v + f.arbNic + e;
  p += "<TD>" + f.basis + "</TD><TD></TD></TR></TABLE>";
  p += "</TD></TR></TABLE>";
  p += "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT></FORM>";
  p += "</TD></TR></TABLE>";
  return p;
}

// Hand computation for StatsIssue under rule 1 with a lump sum of 25,000:
//  debt service: maturity 1 pays 25,000 in periods 1-2 and 1,000,000;
//    maturity 2 pays 55,000 in periods 1-4 and 2,000,000 x 1.01 at its
//    call: 1,050,000 + 2,240,000 = 3,290,000 (the lump sum stays out);
//  gross proceeds: 3,000,000 + 40,000 + 6,222.22 - 25,000 = 3,021,222.22;
//  bond years (dated, d/f = 1): 1,000,000 x 2 / 2 + 2,020,000 x 4 / 2 =
//    5,040,000, average 1.68;
//  bond years (delivery, 166/180 of period 1 left): 1,000,000 x (166/180 +
//    1) / 2 + 2,020,000 x (166/180 + 3) / 2 = 961,111.11 + 3,961,444.44 =
//    4,922,555.56, average 1.64.
Figures LumpSumFigures() {
  Figures f;
  f.faceValue = "3,000,000.00";
  f.grossProceeds = "3,021,222.22";
  f.accruedInterest = "    6,222.22";
  f.totalDebtService = "3,290,000.00";
  f.bondYears = "5,040,000.00";
  f.avgBondYears = "        1.68";
  f.bondYearsDeliv = "4,922,555.56";
  f.avgBondYearsDeliv = "        1.64";
  f.origIssueDisc = "   40,000.00";
  f.uwDisc = "  -10,000.00";
  f.premiumDisc = "   30,000.00";
  f.lumpSum = "   25,000.00";
  f.credEnhText = "Lumpsum payment -% of debt svc";
  f.tic = "   5.1234500";
  f.allInTic = "   5.3400000";
  f.datedTic = "   5.2500000";
  f.nic = "   5.0000000";
  f.arbYield = "   4.8000000";
  f.arbNic = "   4.9000000";
  f.basis = "MSRB  30/360 SEMI 4/3";
  return f;
}

Request StatsRequest(const std::string& issuer, const std::string& year, const std::string& id) {
  Request r;
  r.AddQuery("AIssuerCd", issuer);
  r.AddQuery("SDatedYr", year);
  r.AddQuery("ABondId", id);
  r.AddCookie("DBAlias", "TestDb");
  return r;
}

std::string Statistics(Request request) {
  Response response;
  CallPage<TBondStats>(request, response, &TBondStats::Statistics);
  return response.body();
}

class BondStatsPageTest : public ::testing::Test {
 protected:
  BondStatsPageTest() : folder_(DbEngine::kSQLite) {}
  TestDataFolder folder_;
};

TEST_F(BondStatsPageTest, GoldenPageWithPremiumLumpSumAndCalledMaturity) {
  StoreIssue(folder_, StatsIssue(1, 0.0, 25000.0), {"ACME", 2005, "A"}, StoredResults(0.0525));
  EXPECT_EQ(Statistics(StatsRequest("ACME", "2005", "A")), StatsPage("TestDb", LumpSumFigures()));
}

TEST_F(BondStatsPageTest, CreditEnhancementTextAndDatedTicCell) {
  struct Case {
    const char* name;
    uint8_t rule;
    double rate;
    double lumpSum;
    double datedTic;
    // Expected cells.
    const char* lumpSumCell;
    const char* text;
    const char* totalDebtService;
    const char* grossProceeds;
    const char* datedTicCell;
  };
  // Rule 2 at 0.001 of each period's debt service (hand computation):
  // periods pay 80,000, 1,080,000, 55,000 and 2,075,000, so the fees are
  // 80 + 1,080 + 55 + 2,075 = 3,290 and the total 3,293,290; no lump sum
  // comes off the gross proceeds. Rule 4 charges 100 in each of the six
  // periods of the issue: 600. A lump sum of 0.40 rounds to 0. Under a rule
  // the engine does not know it charges nothing and clears the stored sum.
  // The dated-date TIC shows when its percentage rounds (ties to even) above
  // 0: 0.5 % rounds to 0 and shows "n/a", 1.5 % rounds to 2 and shows.
  const Case cases[] = {
      {"lump sum below one dollar", 1, 0.0, 0.40, 0.0, "        0.40", " No credit enhancement fees   ",
       "3,290,000.00", "3,046,221.82", "n/a"},
      {"periodic share of debt service", 2, 0.001, 0.0, 0.0525, "    3,290.00", "Periodic pmts - % of debt svc ",
       "3,293,290.00", "3,046,222.22", "   5.2500000"},
      {"fixed amount per period", 4, 100.0, 0.0, 0.005, "      600.00", "Periodic Fixed Amt Payments   ",
       "3,290,600.00", "3,046,222.22", "n/a"},
      {"unknown rule with a lump sum stored", 7, 0.0, 500.0, 0.015, "        0.00",
       " No credit enhancement fees   ", "3,290,000.00", "3,046,222.22", "   1.5000000"},
  };
  int year = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++year;
    StoreIssue(folder_, StatsIssue(c.rule, c.rate, c.lumpSum), {"ACME", year, "A"}, StoredResults(c.datedTic));
    Figures f = LumpSumFigures();
    f.lumpSum = c.lumpSumCell;
    f.credEnhText = c.text;
    f.totalDebtService = c.totalDebtService;
    f.grossProceeds = c.grossProceeds;
    f.datedTic = c.datedTicCell;
    EXPECT_EQ(Statistics(StatsRequest("ACME", std::to_string(year), "A")), StatsPage("TestDb", f));
  }
}

TEST_F(BondStatsPageTest, KeyOfNoIssueSaysTheIssueWasNotFound) {
  // This used to show a page of zeros, which reads as the figures of a real
  // issue.
  StoreIssue(folder_, StatsIssue(1, 0.0, 25000.0), {"ACME", 2005, "A"}, StoredResults(0.0525));
  // Load ACME first on this thread: nothing of it may show afterwards.
  Statistics(StatsRequest("ACME", "2005", "A"));
  const std::string body = Statistics(StatsRequest("NOSUCH", "2005", "A"));
  EXPECT_NE(body.find("Bond Issue Not Found"), std::string::npos) << body;
  EXPECT_NE(body.find("NOSUCH-2005-A"), std::string::npos) << body;
  EXPECT_EQ(body.find("ACME"), std::string::npos) << body;
  EXPECT_EQ(body.find("Face Value"), std::string::npos) << body;
}

TEST_F(BondStatsPageTest, ZeroCouponWithoutRateShowsNoBondYears) {
  fixture::Issue issue = StatsIssue(1, 0.0, 0.0);
  issue.maturities[0].zeroCoupon = true;
  issue.maturities[0].coupon = 0.0;
  StoreIssue(folder_, issue, {"ZERO", 2005, "A"}, StoredResults(0.0));
  const std::string body = Statistics(StatsRequest("ZERO", "2005", "A"));
  EXPECT_NE(body.find("<TR><TD>Total bond yrs (dated)</TD><TD ALIGN=\"Right\">N/A</TD></TR>"
                      "<TD>Avg bond yrs (dated)</TD><TD ALIGN=\"Right\">        0.00</TD></TR>"
                      "<TD>Total bond yrs (deliv)</TD><TD ALIGN=\"Right\">N/A</TD></TR>"
                      "<TD>Avg bond yrs (deliv)</TD><TD ALIGN=\"Right\">        0.00</TD></TR></TABLE>"),
            std::string::npos)
      << body;
}

TEST_F(BondStatsPageTest, StoredValuesTheEngineCannotUseGiveAnErrorPage) {
  StoreIssue(folder_, StatsIssue(1, 0.0, 0.0), {"BAD", 2005, "A"}, StoredResults(0.0));
  // A maturity period beyond the period table.
  folder_.conn().Execute("UPDATE MATURITY SET SMtyPds = 900 WHERE AIssuerCd = 'BAD' AND ISeriesNum = 1");
  const std::string body = Statistics(StatsRequest("BAD", "2005", "A"));
  EXPECT_NE(body.find("<H1 ALIGN=CENTER>Cannot Compute This Page</H1><P ALIGN=CENTER>(BAD-2005-A)</P>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("900"), std::string::npos) << body;
  EXPECT_EQ(body.find("Total Debt Service"), std::string::npos) << body;
}

TEST_F(BondStatsPageTest, AliasIsEscapedAndDatedYearMustBeANumber) {
  StoreIssue(folder_, StatsIssue(1, 0.0, 25000.0), {"ACME", 2005, "A"}, StoredResults(0.0525));
  folder_.WriteFile("A&B.UDL", folder_.udl_text());
  Request request = StatsRequest("ACME", "2005", "A");
  Request escaped;
  escaped.AddQuery("AIssuerCd", "ACME");
  escaped.AddQuery("SDatedYr", "2005");
  escaped.AddQuery("ABondId", "A");
  escaped.AddCookie("DBAlias", "A&B");
  EXPECT_EQ(Statistics(escaped), StatsPage("A&amp;B", LumpSumFigures()));

  for (const char* year : {"", "2005x", "99999"}) {
    Response response;
    Request bad = StatsRequest("ACME", year, "A");
    EXPECT_THROW(CallPage<TBondStats>(bad, response, &TBondStats::Statistics), EConvertError) << year;
    EXPECT_TRUE(response.body().empty());
  }
}

TEST_F(BondStatsPageTest, SecureModeWithoutLoginAnswersTheSecurityErrorPageOnly) {
  StoreIssue(folder_, StatsIssue(1, 0.0, 25000.0), {"ACME", 2005, "A"}, StoredResults(0.0525));
  folder_.WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  // Even a dated year that does not convert is not looked at.
  EXPECT_EQ(Statistics(StatsRequest("ACME", "x", "A")), InvalidLoginPage(MainPageUrl));
}

}  // namespace
