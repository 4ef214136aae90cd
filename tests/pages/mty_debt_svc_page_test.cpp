// The maturity debt service page, called as the host calls a component,
// over issues stored in a test database: current-interest maturities with a
// long first coupon, a call between payment dates with an escrow split,
// zero coupons that accrete and pay at maturity, accrete then pay interest,
// or are called after their accretion ends; the paging form and the range
// checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "pages/mty_debt_svc.h"
#include "tests/pages/page_harness.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;
using pages_test::CallPage;
using pages_test::StoreIssue;
using platform::asp::Request;
using platform::asp::Response;

// CITY-2005-A: dated 01/15/2005, delivered 02/01/2005, semiannual 30/360,
// first coupon 01/01/2006: a stub of two periods (SNumOfStubPds 2), the
// first of 180 days of which 166 lie after the dated date.
//  1: 2,000,000 at 5 % maturing 01/01/2008 (period 6); a defeasance date
//     that must not matter, as the maturity is not called;
//  2: 1,000,000 at 6 % maturing 01/01/2012, called 04/01/2009 (period 9,
//     90 of 180 days) at 102, defeased 07/01/2008;
//  3: 0.50 at 1 % maturing 07/01/2006 (period 3): amounts below a cent.
fixture::Issue CityIssue() {
  fixture::Issue issue;
  issue.dated = {2005, 1, 15};
  issue.delivery = {2005, 2, 1};
  issue.firstCoupon = {2006, 1, 1};
  issue.maturities = {fixture::Maturity({2008, 1, 1}, 2000000.0, 0.05),
                      fixture::Maturity({2012, 1, 1}, 1000000.0, 0.06),
                      fixture::Maturity({2006, 7, 1}, 0.50, 0.01)};
  issue.maturities[0].defeasance = TDateRec{2006, 1, 1};
  issue.maturities[1].call = TDateRec{2009, 4, 1};
  issue.maturities[1].callPrice = 102.0;
  issue.maturities[1].defeasance = TDateRec{2008, 7, 1};
  return issue;
}

// ZERO-2005-A: dated and delivered 01/01/2005, semiannual from 07/01/2005,
// denomination 1 and rounding rule 1 (prices kept whole), so the maturity
// value of 500,000 at 4 % over two periods is 500,000 x 1.02^2 = 520,200
// exactly, its accreted value after period 1 520,200 / 1.02 = 510,000 at a
// price of 100 / 1.02 = 98.04.
//  1: zero coupon maturing 01/01/2006 (period 2);
//  2: the same accreting to 01/01/2006, then paying 520,200 x 0.04 / 2 =
//     10,404 a period up to its term 01/01/2008 (period 6);
//  3: as 2, called on the payment date 01/01/2007 (period 4) at 102.
fixture::Issue ZeroIssue() {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 1, 1};
  issue.firstCoupon = {2005, 7, 1};
  issue.denomination = 1;
  issue.roundingRule = 1;
  fixture::Maturity zero({2006, 1, 1}, 500000.0, 0.04, true);
  fixture::Maturity termed = zero;
  termed.term = TDateRec{2008, 1, 1};
  fixture::Maturity called = termed;
  called.call = TDateRec{2007, 1, 1};
  called.callPrice = 102.0;
  issue.maturities = {zero, termed, called};
  return issue;
}

// ---- Expected pieces -------------------------------------------------------

// "%12.2n" pads to twelve characters.
std::string M(const std::string& digits) {
  return digits.size() >= 12 ? digits : std::string(12 - digits.size(), ' ') + digits;
}

const std::string D = "-";

// One period row: the period, its date and the ten amount texts.
std::string Row(int p, const std::string& date, const std::vector<std::string>& amounts) {
  std::string r = p % 2 != 0 ? "<TR ALIGN=CENTER BGCOLOR=LightSkyBlue>" : "<TR ALIGN=CENTER>";
  auto cell = [&r](const std::string& t) { r += "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\">" + t + "</FONT></TD>"; };
  cell(std::to_string(p));
  cell(date);
  EXPECT_EQ(amounts.size(), 10u);
  for (const auto& a : amounts) cell(a);
  return r + "</TR>";
}

// The totals row: the summed accretion and the six split totals.
std::string Totals(const std::string& accretion, const std::vector<std::string>& totals) {
  std::string r = "<TR ALIGN=CENTER BGCOLOR=LightYELLOW>";
  auto cell = [&r](const std::string& t) {
    r += "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B>" + t + "</B></EM></FONT></TD>";
  };
  cell("Totals");
  cell("-");
  cell(accretion);
  cell("-");
  cell("-");
  cell("-");
  EXPECT_EQ(totals.size(), 6u);
  for (const auto& t : totals) cell(t);
  return r + "</TR>";
}

const std::string kHeadEnd = "Total Debt Service</B></EM></FONT></TD></TR>";

// The period rows and totals row of the page's table.
std::string TableRows(const std::string& body) {
  const std::size_t start = body.rfind(kHeadEnd);
  if (start == std::string::npos) return "(no table in: " + body + ")";
  const std::size_t from = start + kHeadEnd.size();
  return body.substr(from, body.find("</TABLE>", from) - from);
}

std::string PagingForm(const std::string& action, int current, int first, int last, bool prior, bool next) {
  std::string f = "<FORM METHOD=\"POST\" ACTION=\"MtyDebtSvc.asp?" + action + "\">";
  f += "<INPUT TYPE=\"hidden\" NAME=\"CMty\" VALUE=\"" + std::to_string(current) + "\">";
  f += "<INPUT TYPE=\"hidden\" NAME=\"BMty\" VALUE=\"" + std::to_string(first) + "\">";
  f += "<INPUT TYPE=\"hidden\" NAME=\"EMty\" VALUE=\"" + std::to_string(last) + "\">";
  if (prior) f += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Prior\">";
  if (next) f += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Next\">";
  return f + "</FORM>";
}

const std::string kReturnForm =
    "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT></FORM>";

// ---- Harness ---------------------------------------------------------------

struct Visit {
  std::string issuer = "CITY", year = "2005", id = "A";
  std::string queryFirst, queryLast;           // BMty, EMty of the link
  std::string formFirst, formLast, formShown;  // BMty, EMty, CMty posted
  std::string button;                          // SUBMITBTN posted
  std::string alias = "TestDb";
};

Request MakeRequest(const Visit& v) {
  Request r;
  r.AddQuery("AIssuerCd", v.issuer);
  r.AddQuery("SDatedYr", v.year);
  r.AddQuery("ABondId", v.id);
  if (!v.queryFirst.empty()) r.AddQuery("BMty", v.queryFirst);
  if (!v.queryLast.empty()) r.AddQuery("EMty", v.queryLast);
  if (!v.formFirst.empty()) r.AddForm("BMty", v.formFirst);
  if (!v.formLast.empty()) r.AddForm("EMty", v.formLast);
  if (!v.formShown.empty()) r.AddForm("CMty", v.formShown);
  if (!v.button.empty()) r.AddForm("SUBMITBTN", v.button);
  r.AddCookie("DBAlias", v.alias);
  return r;
}

std::string Page(const Visit& v) {
  Request request = MakeRequest(v);
  Response response;
  CallPage<TMtyDebtSvc>(request, response, &TMtyDebtSvc::IndDebtSvc);
  return response.body();
}

Visit Link(const std::string& issuer, int first, int last) {
  Visit v;
  v.issuer = issuer;
  v.queryFirst = std::to_string(first);
  v.queryLast = std::to_string(last);
  return v;
}

class MtyDebtSvcPageTest : public ::testing::Test {
 protected:
  MtyDebtSvcPageTest() : folder_(DbEngine::kSQLite) {
    StoreIssue(folder_, CityIssue(), {"CITY", 2005, "A"}, {}, {"111111AA1", "12345ABC9", ""});
    StoreIssue(folder_, ZeroIssue(), {"ZERO", 2005, "A"});
  }
  TestDataFolder folder_;
};

// ---- Whole page ------------------------------------------------------------

// Maturity 2 of CITY, reached from the CUSIP lookup (range 2 to 2). Interest
// of a full period 1,000,000 x 0.06 / 2 = 30,000; period 1 lies before the
// stub's end and pays nothing; period 2 pays the stub, 30,000 x (166 / 180
// + 1) = 57,666.67; the call on 04/01/2009 lies 90 days into period 9:
// interest 30,000 x 90 / 180 = 15,000, principal 1,000,000 x 1.02. Rows
// dated on or after the defeasance date 07/01/2008 are escrowed.
TEST_F(MtyDebtSvcPageTest, GoldenPageOfACallBetweenPaymentDatesWithEscrow) {
  std::string expected =
      "<HTML><HEAD><TITLE>Detailed Servicing Reqs Sorted By Series : TestDb</TITLE></HEAD><BODY>"
      "<H3 ALIGN=CENTER><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=MAROON>"
      "Detailed Servicing Reqs Sorted By Series</FONT></EM></H1>";
  const std::string para = "<P ALIGN=CENTER><EM><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=MAROON>";
  expected += para + "CITY-2005-A</FONT></EM></P>";
  expected += para + " Cusip: 12345ABC9 Maturity #: 2  $1,000,000.00 @   6.000%</FONT></EM></P>";
  expected += para + " Zero: N Called? Y Call date: 04/01/2009 @ 102.000</FONT></EM></P>";
  expected +=
      "<TABLE BORDER=0><TR><TD><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=NAVY>Dated:</FONT></TD>"
      "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=NAVY>01/15/2005</FONT></TD></TR>"
      "<TR><TD><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=NAVY>Delivered:</FONT></TD>"
      "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=NAVY>02/01/2005</FONT></TD></TR></TABLE>";
  expected +=
      "<TABLE BORDER=1><TR ALIGN=CENTER BGCOLOR=LightYELLOW><TD COLSPAN=\"6\"></TD>"
      "<TD COLSPAN=\"3\"><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B><U>Issuer-Obligated Debt Service</U></B>"
      "</EM></FONT></TD>"
      "<TD COLSPAN=\"3\"><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B><U>Escrowed Debt Service</U></B></EM>"
      "</FONT></TD></TR><TR ALIGN=CENTER BGCOLOR=LightYELLOW>";
  for (const char* t : {"Prd", "Coupon Date", "Accreted Interest", "Tot. Accreted Interest", "Accreted Value",
                        "Accreted Price", "Interest", "Prin. Payment", "Total Debt Service", "Interest",
                        "Prin. Payment", "Total Debt Service"}) {
    expected += std::string("<TD><FONT FACE=\"Times New Roman\" SIZE=\"1\"><EM>") + t + "</B></EM></FONT></TD>";
  }
  expected += "</TR>";
  const std::string full = M("30,000.00");
  auto issuerRow = [&](int p, const std::string& date, const std::string& i) {
    return Row(p, date, {D, D, D, D, i, D, i, D, D, D});
  };
  auto escrowRow = [&](int p, const std::string& date, const std::string& i, const std::string& pr,
                       const std::string& t) { return Row(p, date, {D, D, D, D, D, D, D, i, pr, t}); };
  expected += Row(1, "07/01/2005", {D, D, D, D, D, D, D, D, D, D});
  expected += issuerRow(2, "01/01/2006", M("57,666.67"));
  expected += issuerRow(3, "07/01/2006", full);
  expected += issuerRow(4, "01/01/2007", full);
  expected += issuerRow(5, "07/01/2007", full);
  expected += issuerRow(6, "01/01/2008", full);
  expected += escrowRow(7, "07/01/2008", full, D, full);
  expected += escrowRow(8, "01/01/2009", full, D, full);
  expected += escrowRow(9, "04/01/2009", M("15,000.00"), "1,020,000.00", "1,035,000.00");
  expected += Totals(M("0.00"), {M("177,666.67"), M("0.00"), M("177,666.67"), M("75,000.00"), "1,020,000.00",
                                 "1,095,000.00"});
  expected += "</TABLE>";
  expected += PagingForm("AIssuerCd=CITY&SDatedYr=2005&ABondId=A", 2, 2, 2, false, false);
  expected += kReturnForm + "</BODY></HTML>";
  EXPECT_EQ(Page(Link("CITY", 2, 2)), expected);
}

// ---- Period amounts by kind of maturity ------------------------------------

TEST_F(MtyDebtSvcPageTest, PeriodRowsByKindOfMaturity) {
  struct Case {
    const char* name;
    std::string issuer;
    int series;
    std::string rows;
  };
  const std::string i50 = M("50,000.00");
  const std::string i10k = M("10,404.00");
  const std::string av = M("520,200.00");
  const std::string hundred = M("100.00");
  const std::vector<Case> cases = {
      // 2,000,000 at 5 %: 50,000 a period; the stub period 2 pays 50,000 x
      // 346 / 180 = 96,111.11; principal in period 6. Not called, so the
      // defeasance date leaves every row issuer-obligated.
      {"current interest with a two-period stub", "CITY", 1,
       Row(1, "07/01/2005", {D, D, D, D, D, D, D, D, D, D}) +
           Row(2, "01/01/2006", {D, D, D, D, M("96,111.11"), D, M("96,111.11"), D, D, D}) +
           Row(3, "07/01/2006", {D, D, D, D, i50, D, i50, D, D, D}) +
           Row(4, "01/01/2007", {D, D, D, D, i50, D, i50, D, D, D}) +
           Row(5, "07/01/2007", {D, D, D, D, i50, D, i50, D, D, D}) +
           Row(6, "01/01/2008", {D, D, D, D, i50, "2,000,000.00", "2,050,000.00", D, D, D}) +
           Totals(M("0.00"), {M("296,111.11"), "2,000,000.00", "2,296,111.11", M("0.00"), M("0.00"), M("0.00")})},
      // 0.50 at 1 %: 0.0025 a period and 0.0048 in the stub show "-"; the
      // totals (0.0073, 0.50, 0.5073) show with two decimals.
      {"amounts below a cent", "CITY", 3,
       Row(1, "07/01/2005", {D, D, D, D, D, D, D, D, D, D}) + Row(2, "01/01/2006", {D, D, D, D, D, D, D, D, D, D}) +
           Row(3, "07/01/2006", {D, D, D, D, D, M("0.50"), M("0.50"), D, D, D}) +
           Totals(M("0.00"), {M("0.01"), M("0.50"), M("0.51"), M("0.00"), M("0.00"), M("0.00")})},
      // Accretion 10,000 then 10,200; the last row pays the accreted
      // interest 20,200 and the principal, 520,200 in all.
      {"zero coupon", "ZERO", 1,
       Row(1, "07/01/2005", {M("10,000.00"), M("10,000.00"), M("510,000.00"), M("98.04"), D, D, D, D, D, D}) +
           Row(2, "01/01/2006",
               {M("10,200.00"), M("20,200.00"), av, hundred, M("20,200.00"), M("500,000.00"), av, D, D, D}) +
           Totals(M("20,200.00"), {M("20,200.00"), M("500,000.00"), av, M("0.00"), M("0.00"), M("0.00")})},
      // After period 2 the value stays at 520,200 and pays 10,404 a
      // period; the term period adds the value as principal.
      {"zero coupon that accretes, then pays interest", "ZERO", 2,
       Row(1, "07/01/2005", {M("10,000.00"), M("10,000.00"), M("510,000.00"), M("98.04"), D, D, D, D, D, D}) +
           Row(2, "01/01/2006", {M("10,200.00"), M("20,200.00"), av, hundred, D, D, D, D, D, D}) +
           Row(3, "07/01/2006", {D, M("20,200.00"), av, hundred, i10k, D, i10k, D, D, D}) +
           Row(4, "01/01/2007", {D, M("20,200.00"), av, hundred, i10k, D, i10k, D, D, D}) +
           Row(5, "07/01/2007", {D, M("20,200.00"), av, hundred, i10k, D, i10k, D, D, D}) +
           Row(6, "01/01/2008", {D, M("20,200.00"), av, hundred, i10k, av, M("530,604.00"), D, D, D}) +
           Totals(M("20,200.00"), {M("41,616.00"), av, M("561,816.00"), M("0.00"), M("0.00"), M("0.00")})},
      // Called on the payment date 01/01/2007 at 102, after the accretion
      // ended: interest 10,404 and principal 520,200 x 1.02 = 530,604. The
      // call date is also its defeasance date, so the call row is escrowed.
      {"zero coupon called after its accretion", "ZERO", 3,
       Row(1, "07/01/2005", {M("10,000.00"), M("10,000.00"), M("510,000.00"), M("98.04"), D, D, D, D, D, D}) +
           Row(2, "01/01/2006", {M("10,200.00"), M("20,200.00"), av, hundred, D, D, D, D, D, D}) +
           Row(3, "07/01/2006", {D, M("20,200.00"), av, hundred, i10k, D, i10k, D, D, D}) +
           Row(4, "01/01/2007", {D, M("20,200.00"), av, hundred, D, D, D, i10k, M("530,604.00"), M("541,008.00")}) +
           Totals(M("20,200.00"), {i10k, M("0.00"), i10k, i10k, M("530,604.00"), M("541,008.00")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TableRows(Page(Link(c.issuer, c.series, c.series))), c.rows);
  }
}

// ---- Paging ----------------------------------------------------------------

TEST_F(MtyDebtSvcPageTest, PagingThroughARange) {
  const std::string action = "AIssuerCd=CITY&SDatedYr=2005&ABondId=A";
  struct Step {
    const char* name;
    Visit visit;
    int shown;
    bool prior, next;
  };
  auto post = [](const std::string& shown, const std::string& button) {
    Visit v;
    v.formFirst = "1";
    v.formLast = "3";
    v.formShown = shown;
    v.button = button;
    return v;
  };
  Visit formOverQuery = post("", "");
  formOverQuery.queryFirst = "2";
  formOverQuery.queryLast = "2";
  Visit badFormValues = post("", "");
  badFormValues.formFirst = "x";
  badFormValues.formLast = "3.0";
  badFormValues.queryFirst = "3";
  badFormValues.queryLast = "3";
  const Step steps[] = {
      {"first visit from the link", Link("CITY", 1, 3), 1, false, true},
      {"Next from the first", post("1", "Next"), 2, true, true},
      {"Next to the last", post("2", "Next"), 3, true, false},
      {"Prior from the last", post("3", "Prior"), 2, true, true},
      {"no button keeps the maturity", post("2", ""), 2, true, true},
      {"a button spelt otherwise keeps it", post("2", "next"), 2, true, true},
      {"CMty not a number starts the range", post("two", "Next"), 1, false, true},
      {"CMty of 0 or less starts the range", post("-4", "Prior"), 1, false, true},
      {"form range before the query's", formOverQuery, 1, false, true},
      {"query range when the form's is no number", badFormValues, 3, false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string body = Page(s.visit);
    const int first = s.name == std::string("query range when the form's is no number") ? 3 : 1;
    EXPECT_NE(body.find("Maturity #: " + std::to_string(s.shown) + "  $"), std::string::npos) << body;
    EXPECT_NE(body.find(PagingForm(action, s.shown, first, 3, s.prior, s.next) + kReturnForm + "</BODY></HTML>"),
              std::string::npos)
        << body;
  }
}

// ---- Bad requests and stored values the page cannot use --------------------

TEST_F(MtyDebtSvcPageTest, SeriesOutsideTheIssueGetsAnErrorPage) {
  struct Case {
    const char* name;
    Visit visit;
  };
  Visit pastTheEnd;
  pastTheEnd.formFirst = "1";
  pastTheEnd.formLast = "3";
  pastTheEnd.formShown = "3";
  pastTheEnd.button = "Next";
  Visit hugeShown = pastTheEnd;
  hugeShown.formShown = "99999999999999999999999";
  hugeShown.button = "";
  Visit wraps16 = pastTheEnd;
  wraps16.formShown = "65537";  // 1 in sixteen bits
  wraps16.button = "";
  const Case cases[] = {
      {"range from 0", Link("CITY", 0, 2)},
      {"range past the last series", Link("CITY", 1, 4)},
      {"range end beyond 64 bits", [] {
         Visit v = Link("CITY", 1, 1);
         v.queryLast = "-99999999999999999999999";
         return v;
       }()},
      {"Next past the range's end", pastTheEnd},
      {"current maturity beyond 64 bits", hugeShown},
      {"current maturity that wraps in sixteen bits", wraps16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Page(c.visit);
    EXPECT_NE(body.find("<H1 ALIGN=CENTER>Cannot Compute This Page</H1><P ALIGN=CENTER>(CITY-2005-A)</P>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("expected 1 to 3"), std::string::npos) << body;
    EXPECT_EQ(body.find("<TABLE"), std::string::npos) << body;
  }
}

TEST_F(MtyDebtSvcPageTest, StoredPeriodsBeyondTheTableGetAnErrorPage) {
  folder_.conn().Execute("UPDATE MATURITY SET SMtyPds = 600 WHERE AIssuerCd = 'CITY' AND ISeriesNum = 1");
  folder_.conn().Execute("UPDATE bondmstr SET SPdsPerYr = 0 WHERE AIssuerCd = 'ZERO'");
  const std::string periods = Page(Link("CITY", 1, 1));
  EXPECT_NE(periods.find("The last period of maturity 1 is 600; expected at most 481 periods"), std::string::npos)
      << periods;
  const std::string divisor = Page(Link("ZERO", 2, 2));
  EXPECT_NE(divisor.find("Cannot Compute This Page"), std::string::npos) << divisor;
  EXPECT_NE(divisor.find("SPdsPerYr"), std::string::npos) << divisor;
  EXPECT_EQ(divisor.find("NAN"), std::string::npos);
  EXPECT_EQ(divisor.find("INF"), std::string::npos);
}

TEST_F(MtyDebtSvcPageTest, FailuresBeforeTheIssueWriteNothing) {
  // An issue that is not there used to leave the response empty; it now gets
  // a page that says so.
  const std::string missing = Page(Link("NOSUCH", 1, 1));
  EXPECT_NE(missing.find("Bond Issue Not Found"), std::string::npos) << missing;
  EXPECT_NE(missing.find("NOSUCH-2005-"), std::string::npos) << missing;

  struct Case {
    const char* name;
    Visit visit;
  };
  Visit noRange;
  Visit badYear = Link("CITY", 1, 1);
  badYear.year = "2005x";
  Visit badLast = Link("CITY", 1, 1);
  badLast.queryLast = "1e3";
  const Case cases[] = {{"no range at all", noRange}, {"dated year", badYear}, {"EMty", badLast}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = MakeRequest(c.visit);
    Response response;
    EXPECT_THROW(CallPage<TMtyDebtSvc>(request, response, &TMtyDebtSvc::IndDebtSvc), EConvertError);
    EXPECT_TRUE(response.body().empty());
  }
}

TEST_F(MtyDebtSvcPageTest, RequestAndDatabaseTextsAreEscaped) {
  StoreIssue(folder_, CityIssue(), {"O'B&C", 2005, "<i>"}, {}, {"<b>1\"2", "", ""});
  folder_.WriteFile("A&B.UDL", folder_.udl_text());
  Visit v = Link("O'B&C", 1, 1);
  v.id = "<i>";
  v.alias = "A&B";
  const std::string body = Page(v);
  EXPECT_NE(body.find("Sorted By Series : A&amp;B</TITLE>"), std::string::npos) << body;
  EXPECT_NE(body.find(">O&#39;B&amp;C-2005-&lt;i&gt;<"), std::string::npos) << body;
  EXPECT_NE(body.find(" Cusip: &lt;b&gt;1&quot;2 Maturity #: 1"), std::string::npos) << body;
  EXPECT_NE(body.find("ACTION=\"MtyDebtSvc.asp?AIssuerCd=O%27B%26C&SDatedYr=2005&ABondId=%3Ci%3E\""),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("<i>"), std::string::npos);
  EXPECT_EQ(body.find("O'B"), std::string::npos);
}

TEST_F(MtyDebtSvcPageTest, SecureModeWithoutLoginAnswersTheSecurityErrorPageOnly) {
  folder_.WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  Visit v = Link("CITY", 1, 1);
  v.year = "not read";
  const std::string body = Page(v);
  EXPECT_NE(body.find("Invalid User ID/Password"), std::string::npos) << body;
  EXPECT_EQ(body.find("Detailed Servicing"), std::string::npos);
}

}  // namespace
