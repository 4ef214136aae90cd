// The Debt Service Schedule page, called as the host calls a component, over
// issues stored in a test database: the call question, the four date
// options, a stored schedule with fee columns, fiscal years, totals and the
// rules for small amounts; and the page served by the real host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/period_payments.h"
#include "core/records.h"
#include "core/report_state.h"
#include "pages/bond_stats.h"
#include "pages/debt_svc_sched.h"
#include "tests/pages/called_issue.h"
#include "tests/pages/page_harness.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::Fields;
using orvel_test::TestDataFolder;
using pages_test::CalledIssue;
using pages_test::CallPage;
using pages_test::StoreIssue;
using platform::ado::Date;
using platform::asp::Request;
using platform::asp::Response;

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// ---- Issues -----------------------------------------------------------------

// CalledIssue: see called_issue.h for its maturities, calls and figures.

// The same maturities without calls.
fixture::Issue UncalledIssue() {
  fixture::Issue issue = CalledIssue();
  for (auto& m : issue.maturities) {
    m.call.reset();
    m.defeasance.reset();
    m.callPrice = 100.0;
  }
  return issue;
}

// ---- Reading the page --------------------------------------------------------

std::string StripTags(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') inTag = false;
  }
  const auto b = text.find_first_not_of(' ');
  const auto e = text.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// The rows of the schedule table (header first, totals last), each as its
// cell texts; the row's opening tag is kept as element 0.
Rows ScheduleRows(const std::string& page) {
  Rows rows;
  std::size_t at = page.find("<TABLE BORDER=1>");
  if (at == std::string::npos) return rows;
  const std::size_t end = page.find("</TABLE>", at);
  while ((at = page.find("<TR", at)) < end) {
    const std::size_t close = page.find("</TR>", at);
    const std::string tr = page.substr(at, close - at);
    Row row{tr.substr(0, tr.find('>') + 1)};
    for (std::size_t c = tr.find("<TD>"); c != std::string::npos; c = tr.find("<TD>", c + 1)) {
      const std::size_t ce = tr.find("</TD>", c);
      row.push_back(StripTags(tr.substr(c, ce - c)));
    }
    rows.push_back(row);
    at = close;
  }
  return rows;
}

double Amount(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ',') digits += c;
  }
  return std::strtod(digits.c_str(), nullptr);
}

constexpr const char* kSkyBlue = "<TR ALIGN=CENTER BGCOLOR=LightSkyBlue>";
constexpr const char* kPlain = "<TR ALIGN=CENTER>";
constexpr const char* kYellow = "<TR ALIGN=CENTER BGCOLOR=LightYellow>";

std::string Dump(const Rows& rows) {
  std::string s;
  for (const Row& r : rows) {
    for (const std::string& c : r) s += c + " | ";
    s += "\n";
  }
  return s;
}

// ---- Fixture -------------------------------------------------------------------

class DebtSvcSchedTest : public ::testing::Test {
 protected:
  DebtSvcSchedTest() : folder_(DbEngine::kSQLite) {
    folder_.Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "ACME"}, {"ALookupDesc", "City of Acme"}});
    StoreIssue(folder_, CalledIssue(), {"ACME", 2005, "C"}, {{"ABondDesc", "Called Bonds"}});
    StoreIssue(folder_, UncalledIssue(), {"ACME", 2005, "U"}, {{"ABondDesc", "Plain Bonds"}});
  }

  static Request IssueRequest(const std::string& id, const std::string& dsvDate, const std::string& issuer = "ACME") {
    Request r;
    r.AddQuery("AIssuerCd", issuer);
    r.AddQuery("SDatedYr", "2005");
    r.AddQuery("ABondId", id);
    if (!dsvDate.empty()) r.AddQuery("DSVDate", dsvDate);
    r.AddCookie("DBAlias", "TestDb");
    return r;
  }

  static std::string Page(Request request) {
    Response response;
    CallPage<TDebtSvcSched>(request, response, &TDebtSvcSched::DebtSvc);
    return response.body();
  }

  TestDataFolder folder_;
};

// ---- The call question -------------------------------------------------------

TEST_F(DebtSvcSchedTest, LinkForAnIssueWithACalledMaturityAsksFirst) {
  const std::string expected =
      "<HTML><HEAD><TITLE>Debt Service Schedule Date Query : TestDb</TITLE></HEAD><BODY>"
      "<TABLE BORDER=\"2\" BGCOLOR=\"D3D3D3\" WIDTH=\"400\"><TR><TD>"
      "There are called bonds in this issue. Would you like to calculate "
      "debt service from the call date or defeasance date?</TD></TR>"
      "<TR><TD ALIGN=\"CENTER\"><TABLE BORDER=\"0\"><TR ALIGN=\"LEFT\"><TD WIDTH=\"55%\" VALIGN=\"BOTTOM\">"
      "<FORM ACTION=\"./DebtSvcSched.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=C\" METHOD=\"POST\">"
      "<INPUT TYPE=\"RADIO\" VALUE=\"C\" NAME=\"DSVDate\" CHECKED>Show debt service through call date"
      "<BR><INPUT TYPE=\"RADIO\" VALUE=\"I\" NAME=\"DSVDate\">Ignore called switch, show debt service to maturity date"
      "<BR><INPUT TYPE=\"RADIO\" VALUE=\"TH\" NAME=\"DSVDate\">Show debt service THROUGH defeasance date"
      "<BR><INPUT TYPE=\"RADIO\" VALUE=\"U\" NAME=\"DSVDate\">Show debt service UP TO defeasance date"
      "<BR><P><CENTER><INPUT TYPE=\"SUBMIT\" VALUE=\"OK\" NAME=\"SubmitBtn\"></CENTER></FORM>"
      "</TD></TR></TABLE></TD></TR></TABLE></BODY></HTML>";
  EXPECT_EQ(Page(IssueRequest("C", "N")), expected);
  // The key of the form is the stored one, also when the link's differs in case.
  EXPECT_EQ(Page(IssueRequest("c", "N", "acme")), expected);
}

TEST_F(DebtSvcSchedTest, QuestionFormKeyIsUrlEncoded) {
  folder_.Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "A&B"}, {"ALookupDesc", "A and B"}});
  StoreIssue(folder_, CalledIssue(), {"A&B", 2005, "X Y"});
  const std::string page = Page(IssueRequest("X Y", "N", "A&B"));
  EXPECT_NE(page.find("ACTION=\"./DebtSvcSched.asp?AIssuerCd=A%26B&SDatedYr=2005&ABondId=X%20Y\""),
            std::string::npos)
      << page;
}

TEST_F(DebtSvcSchedTest, NoQuestionWithoutCalledMaturities) {
  const std::string page = Page(IssueRequest("U", "N"));
  EXPECT_EQ(page.find("Date Query"), std::string::npos);
  // Served as "I": every maturity at its maturity (periods 2, 4 and 6).
  const Rows rows = ScheduleRows(page);
  ASSERT_EQ(rows.size(), 8u) << Dump(rows);
  EXPECT_EQ(rows[2][3], "100,000.00");
  EXPECT_EQ(rows[4][3], "200,000.00");
  EXPECT_EQ(rows[6][3], "300,000.00");
}

// ---- The four date options ------------------------------------------------------

// Expected rows by hand from the issue above (cells: FiscYr, CpnDt, Principal,
// Coupon Rate, Interest, Debt Service, Yearly Dbt Svc, Outstanding Debt;
// element 0 the row's colour). The fiscal year starts in January, so July
// rows (month 7 + 6 > 12) close it. Call-date rows come before the period
// they fall in; their outstanding debt is reduced by the amount paid.
struct OptionCase {
  const char* option;
  Rows rows;  // without the header row
};

const OptionCase kOptionCases[] = {
    // "C": maturity 2 paid at 102 in period 2 with maturity 1 (coupon of the
    // higher series shown); maturity 3 at 101 on 04/01/2006 with 90 days'
    // interest 3,375. Periods 3 to 6 pay nothing and get no row, so the
    // call, the last payment, closes fiscal 2006: 317,250 + 306,375.
    {"C",
     {{kSkyBlue, "2005", "07/01/2005", "-", "-", "13,250.00", "13,250.00", "13,250.00", "600,000.00"},
      {kPlain, "2006", "01/01/2006", "304,000.00", "4.00000", "13,250.00", "317,250.00", "-", "300,000.00"},
      {kSkyBlue, "-", "04/01/2006", "303,000.00", "4.50000", "3,375.00", "306,375.00", "623,625.00", "-3,000.00"},
      {kYellow, "TOTALS", "-", "607,000.00", "-", "29,875.00", "636,875.00", "-", "-"}}},
    // "I": the calls ignored; each maturity at its maturity.
    {"I",
     {{kSkyBlue, "2005", "07/01/2005", "-", "-", "13,250.00", "13,250.00", "13,250.00", "600,000.00"},
      {kPlain, "2006", "01/01/2006", "100,000.00", "5.00000", "13,250.00", "113,250.00", "-", "500,000.00"},
      {kSkyBlue, "-", "07/01/2006", "-", "-", "10,750.00", "10,750.00", "124,000.00", "500,000.00"},
      {kPlain, "2007", "01/01/2007", "200,000.00", "4.00000", "10,750.00", "210,750.00", "-", "300,000.00"},
      {kSkyBlue, "-", "07/01/2007", "-", "-", "6,750.00", "6,750.00", "217,500.00", "300,000.00"},
      {kPlain, "2008", "01/01/2008", "300,000.00", "4.50000", "6,750.00", "306,750.00", "306,750.00", "0.00"},
      {kYellow, "TOTALS", "-", "600,000.00", "-", "61,500.00", "661,500.00", "-", "-"}}},
    // "TH": the defeasance dates at par: maturity 2 in period 1, maturity 3
    // on 10/01/2005 (90 days' interest); October + 6 months passes the
    // fiscal year, so that row closes 2005. The last payment, 01/01/2006,
    // closes 2006.
    {"TH",
     {{kSkyBlue, "2005", "07/01/2005", "200,000.00", "4.00000", "13,250.00", "213,250.00", "213,250.00",
       "400,000.00"},
      {kPlain, "-", "10/01/2005", "300,000.00", "4.50000", "3,375.00", "303,375.00", "303,375.00", "100,000.00"},
      {kSkyBlue, "2006", "01/01/2006", "100,000.00", "5.00000", "2,500.00", "102,500.00", "102,500.00", "0.00"},
      {kYellow, "TOTALS", "-", "600,000.00", "-", "19,125.00", "619,125.00", "-", "-"}}},
    // "U": up to the defeasance dates: maturity 2's par counted in period 1
    // with no interest and no coupon paid; the call-date row of maturity 3
    // carries no amounts, and its par is not paid off in the schedule.
    {"U",
     {{kSkyBlue, "2005", "07/01/2005", "200,000.00", "0.00000", "9,250.00", "9,250.00", "9,250.00", "400,000.00"},
      {kPlain, "-", "10/01/2005", "-", "-", "0.00", "0.00", "0.00", "400,000.00"},
      {kSkyBlue, "2006", "01/01/2006", "100,000.00", "5.00000", "2,500.00", "102,500.00", "102,500.00", "300,000.00"},
      {kYellow, "TOTALS", "-", "300,000.00", "-", "11,750.00", "111,750.00", "-", "-"}}},
};

TEST_F(DebtSvcSchedTest, EachDateOptionForAnIssueWithCalledMaturities) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.option);
    // Once from the query, once as the question's form posts it.
    Request posted = IssueRequest("C", "");
    posted.AddForm("DSVDate", c.option);
    posted.AddForm("SubmitBtn", "OK");
    for (const Request& request : {IssueRequest("C", c.option), posted}) {
      const Rows rows = ScheduleRows(Page(request));
      ASSERT_EQ(rows.size(), c.rows.size() + 1) << Dump(rows);
      for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(rows[i + 1], c.rows[i]) << Dump(rows);
    }
  }
}

TEST_F(DebtSvcSchedTest, DateOptionSetsTheReportStateSwitches) {
  struct Case {
    const char* option;
    uint8_t mode;
    bool ignore;
  };
  // Options are compared exactly; anything else is served as "I".
  const Case cases[] = {{"C", 0, false}, {"TH", 1, false}, {"U", 2, false}, {"I", 0, true},
                        {"c", 0, true},  {"", 0, true},    {"X", 0, true}};
  for (const Case& c : cases) {
    Request request = IssueRequest("C", c.option);
    Response response;
    ResetWorkingRecords();
    RptGenState.CallDateMode = 1;
    TDebtSvcSched page;
    auto* context = platform::asp::ScriptingContext::Create(request, response);
    page.OnStartPage(context);
    context->Release();
    page.DebtSvc();
    page.OnEndPage();
    EXPECT_EQ(RptGenState.CallDateMode, c.mode) << c.option;
    EXPECT_EQ(RptGenState.IgnoreCallsSw, c.ignore) << c.option;
  }
  // A lower-case "c" and an empty option give the "I" schedule.
  EXPECT_EQ(ScheduleRows(Page(IssueRequest("C", "c"))), ScheduleRows(Page(IssueRequest("C", "I"))));
  EXPECT_EQ(ScheduleRows(Page(IssueRequest("C", ""))), ScheduleRows(Page(IssueRequest("C", "I"))));
}

TEST_F(DebtSvcSchedTest, QueryOptionWinsOverThePostedOne) {
  Request request = IssueRequest("C", "I");
  request.AddForm("DSVDate", "C");
  EXPECT_EQ(ScheduleRows(Page(request)), ScheduleRows(Page(IssueRequest("C", "I"))));
}

// ---- Page head and totals -------------------------------------------------------

// Amounts are written right-aligned in twelve characters ("%12.2n").

TEST_F(DebtSvcSchedTest, PageHeadAndTableHeaderOfAComputedSchedule) {
  const std::string page = Page(IssueRequest("C", "I"));
  const std::string head =
      "<HTML><HEAD><TITLE>Debt Service Schedule : TestDb</TITLE></HEAD><BODY>"
      "<H1 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"4\" color=maroon>City of Acme</font></EM></font></H1>"
      "<H2 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"4\" color=maroon>Called Bonds</font></EM></H2>"
      "<H3 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>Debt Service Schedule</font></EM></H3>"
      "<P ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>(ACME-2005-C)</font></EM></P>"
      "<TABLE BORDER=0>"
      "<tr><td><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>Dated:"
      "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>"
      "01/01/2005</font></td></tr>"
      "<tr><td><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>Delivered:"
      "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>"
      "01/01/2005</font></td></tr>"
      "<tr><td><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>FYr:  "
      "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>"
      "1</font></td></tr>"
      "</TABLE><TABLE><TABLE BORDER=1>"
      "<TR ALIGN=CENTER BGCOLOR=LightYellow>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM> FiscYr</font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>CpnDt</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>Principal</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM> Coupon Rate</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>Interest</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>Debt Service</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>Yearly Dbt Svc</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>Outstanding Debt</B></EM></font></TD></TR>";
  EXPECT_EQ(page.substr(0, head.size()), head);
  const std::string tail =
      "<TR ALIGN=CENTER BGCOLOR=LightYellow>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>TOTALS</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\">-</font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>  600,000.00</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\">-</font></TD> "
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>   61,500.00</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>  661,500.00</B></EM></font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\">-</font></TD>"
      "<TD><font face=\"Times New Roman\" size=\"2\">-</font></TD></TR></TABLE>" +
      ReturnToMainPageForm(MainPageUrl) + "</BODY></HTML>";
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
}

// The invariant: every amount column of the totals row is the sum of the
// rows above it, call-date rows included, and the yearly subtotals add up
// to the debt service when the last period closes the last fiscal year.
TEST_F(DebtSvcSchedTest, TotalsRowIsTheSumOfTheRows) {
  for (const char* option : {"C", "I", "TH", "U"}) {
    SCOPED_TRACE(option);
    const Rows rows = ScheduleRows(Page(IssueRequest("C", option)));
    ASSERT_GE(rows.size(), 3u);
    double prin = 0, interest = 0, debtSvc = 0;
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
      prin += Amount(rows[i][3]);
      interest += Amount(rows[i][5]);
      debtSvc += Amount(rows[i][6]);
    }
    const Row& totals = rows.back();
    EXPECT_NEAR(Amount(totals[3]), prin, 0.005);
    EXPECT_NEAR(Amount(totals[5]), interest, 0.005);
    EXPECT_NEAR(Amount(totals[6]), debtSvc, 0.005);
  }
  const Rows rows = ScheduleRows(Page(IssueRequest("C", "I")));
  double subtotals = 0;
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) subtotals += Amount(rows[i][7]);
  EXPECT_NEAR(subtotals, Amount(rows.back()[6]), 0.005);
}

TEST_F(DebtSvcSchedTest, TotalsLeftInTheIssueHeader) {
  Request request = IssueRequest("C", "C");
  Response response;
  CallPage<TDebtSvcSched>(request, response, &TDebtSvcSched::DebtSvc);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotPrin, 607000.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotInt, 29875.0);
  EXPECT_DOUBLE_EQ(IssueHdr.NTotDebtSvc, 636875.0);
}

// ---- Fiscal years -----------------------------------------------------------------

TEST_F(DebtSvcSchedTest, FiscalYearStartingInJuly) {
  folder_.WriteFile("Tavrin.ini", "[FIRSTMOINFY]\nFIRSTMOINFY=7\n");
  const std::string page = Page(IssueRequest("C", "I"));
  EXPECT_NE(page.find("color=Navy>FYr:  </FONT></TD><TD><font face=\"Times New Roman\" size=\"2\"<font "
                      "face=\"Times New Roman\" size=\"2\" color=Navy>7</font></td>"),
            std::string::npos);
  // July is fiscal month 1 of the year ending next June: 1 + 6 does not pass
  // 12; January is month 7 and closes the year; the last period closes too.
  const Rows rows = ScheduleRows(page);
  ASSERT_EQ(rows.size(), 8u) << Dump(rows);
  const char* years[] = {"2006", "-", "2007", "-", "2008", "-"};
  const char* yearly[] = {"-", "126,500.00", "-", "221,500.00", "-", "313,500.00"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[i + 1][1], years[i]) << i;
    EXPECT_EQ(rows[i + 1][7], yearly[i]) << i;
  }
}

// ---- Stored schedule -----------------------------------------------------------

class StoredScheduleTest : public DebtSvcSchedTest {
 protected:
  StoredScheduleTest() {
    StoreIssue(folder_, CalledIssue(), {"ACME", 2005, "V"},
               {{"ABondDesc", "Variable Rate Bonds"}, {"BVarRtSchdExistsSw", true}});
    const char* fees[] = {"Admin <Fee>", "Remarketing", "Paying Agent"};
    for (int k = 0; k < 3; ++k) {
      folder_.Insert("MiscData", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondID", "V"}, {"SFieldTyp", 4},
                                  {"ISeqNum", k + 1}, {"ADesc", fees[k]}, {"NPct", 1.0}, {"ADumCd1", "X"}});
    }
  }
  void StoredRow(Date d, double interest, double prin, double credEnh, double fee, bool keep = false) {
    folder_.Insert("VDebtSvc", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondId", "V"}, {"DDt", d},
                                {"NIntPmt", interest}, {"NPrnPmt", prin}, {"NCredEnhPmt", credEnh},
                                {"NAdminFee", fee}, {"NRemarkFee", 2 * fee}, {"NPayAgtFee", 3 * fee},
                                {"NTrusteeFee", 4 * fee}, {"NRatingFee", 5 * fee}, {"BNoPurgeSw", keep}});
  }
};

TEST_F(StoredScheduleTest, ThreeFeeTypesAndTheSmallAmountRules) {
  // Inserted out of date order: the rows come by date.
  StoredRow(Date{2006, 1, 1}, 9000, 100000, 100, 10, true);
  StoredRow(Date{2005, 7, 1}, 10000, 0, 100, 10);
  StoredRow(Date{2006, 4, 1}, 0.03, 0, 0, 0);      // 0.03 of debt service: no row
  StoredRow(Date{2006, 7, 1}, 5000, 1.99, 100, 10);  // principal under 2: dashes
  StoredRow(Date{2007, 1, 1}, 4000, 2.00, 0, 0);

  const std::string page = Page(IssueRequest("V", "C"));
  const Rows rows = ScheduleRows(page);
  // By hand: a row's debt service is principal + interest + LOC + all five
  // fees (10 + 20 + 30 + 40 + 50 = 150); the totals' debt service takes in
  // the three fee columns shown only (60 a row). Outstanding from 600,000.
  const Rows expected = {
      {kYellow, "FiscYr", "CpnDt", "Principal", "Coupon Rate", "Interest", "LOC Fees", "Admin &lt;Fee&gt;", "Remarketing",
       "Paying Agent", "Debt Service", "Yearly Dbt Svc", "Outstanding Debt", "Keeper?"},
      {kSkyBlue, "2005", "07/01/2005", "-", "-", "10,000.00", "100.00", "10.00", "20.00", "30.00", "10,250.00",
       "10,250.00", "600,000.00", "N"},
      {kPlain, "2006", "01/01/2006", "100,000.00", "0.00000", "9,000.00", "100.00", "10.00", "20.00", "30.00",
       "109,250.00", "-", "500,000.00", "Y"},
      {kSkyBlue, "-", "07/01/2006", "-", "-", "5,000.00", "100.00", "10.00", "20.00", "30.00", "5,251.99",
       "114,502.02", "499,998.01", "N"},
      // The last stored row closes fiscal 2007 although its period is not
      // the issue's last.
      {kPlain, "2007", "01/01/2007", "2.00", "0.00000", "4,000.00", "0.00", "0.00", "0.00", "0.00", "4,002.00",
       "4,002.00", "499,996.01", "N"},
      // NTotPrin is the issue's; interest 28,000.03; LOC 300; fees 30, 60,
      // 90; debt service 10,160 + 109,160 + 0.03 + 5,161.99 + 4,002.
      {kYellow, "TOTALS", "-", "600,000.00", "-", "28,000.03", "300.00", "30.00", "60.00", "90.00", "128,484.02", "-",
       "-", "-"},
  };
  EXPECT_EQ(rows, expected) << Dump(rows);
  // Headings come from the database, escaped.
  EXPECT_NE(page.find("<B><EM>Admin &lt;Fee&gt;</B></EM>"), std::string::npos);
  EXPECT_EQ(page.find("Admin <Fee>"), std::string::npos);
}

TEST_F(StoredScheduleTest, RowOutsideThePeriodTableIsShownAndCounted) {
  // 01/01/2300 is payment period 590 of the issue, past the period table.
  StoredRow(Date{2005, 7, 1}, 1000, 0, 0, 0);
  StoredRow(Date{2300, 1, 1}, 500, 1000, 0, 0);
  const Rows rows = ScheduleRows(Page(IssueRequest("V", "C")));
  ASSERT_EQ(rows.size(), 4u) << Dump(rows);
  EXPECT_EQ(rows[2][2], "01/01/2300");
  EXPECT_EQ(rows[2][10], "1,500.00");
  EXPECT_EQ(rows[3][10], "2,500.00");
}

TEST_F(StoredScheduleTest, RowWithoutAValidDateIsLeftOut) {
  // Before: a stored row dated past 2399 (no valid date) showed and counted
  // the amounts of the row before it a second time.
  StoredRow(Date{2005, 7, 1}, 1000, 0, 0, 0);
  StoredRow(Date{2500, 1, 1}, 999, 0, 0, 0);
  const Rows rows = ScheduleRows(Page(IssueRequest("V", "C")));
  ASSERT_EQ(rows.size(), 3u) << Dump(rows);
  EXPECT_EQ(rows[2][5], "1,000.00");
  EXPECT_EQ(rows[2][10], "1,000.00");
}

TEST_F(DebtSvcSchedTest, IssueWithoutPeriodsShowsHeaderAndTotalsOnly) {
  fixture::Issue empty = UncalledIssue();
  empty.maturities.clear();
  StoreIssue(folder_, empty, {"ACME", 2005, "E"});
  const Rows rows = ScheduleRows(Page(IssueRequest("E", "I")));
  ASSERT_EQ(rows.size(), 2u) << Dump(rows);
  EXPECT_EQ(rows[1], (Row{kYellow, "TOTALS", "-", "0.00", "-", "0.00", "0.00", "-", "-"}));
}

TEST_F(DebtSvcSchedTest, ComputedScheduleShowsZeroInTheFeeColumns) {
  folder_.Insert("MiscData", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondID", "C"}, {"SFieldTyp", 4},
                              {"ISeqNum", 1}, {"ADesc", "Trustee"}, {"NPct", 1.0}, {"ADumCd1", "TRUSTEE"}});
  const Rows rows = ScheduleRows(Page(IssueRequest("C", "C")));
  ASSERT_EQ(rows.size(), 5u) << Dump(rows);
  EXPECT_EQ(rows[0][6], "Trustee");
  // Period row, call-date row and totals keep their columns in place.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 10u) << i;
    EXPECT_EQ(rows[i][6], "0.00") << i;
  }
  EXPECT_EQ(rows[3][7], "306,375.00");
  EXPECT_EQ(rows[4][7], "636,875.00");
}

// ---- Totals agree with the statistics page ----------------------------------------

// The statistics page's "Total Debt Service" amount, as text.
std::string StatisticsTotalDebtService(const std::string& issuer, const std::string& id) {
  Request request;
  request.AddQuery("AIssuerCd", issuer);
  request.AddQuery("SDatedYr", "2005");
  request.AddQuery("ABondId", id);
  request.AddCookie("DBAlias", "TestDb");
  Response response;
  CallPage<TBondStats>(request, response, &TBondStats::Statistics);
  const std::string& page = response.body();
  const std::size_t label = page.find("Total Debt Service:</TD>");
  if (label == std::string::npos) return "(no total: " + page + ")";
  const std::size_t open = page.find('>', page.find("<TD", label + 24)) + 1;
  return StripTags(page.substr(open, page.find("</TD>", open) - open));
}

// Before, the totals row added up the rows: it left out the call groups'
// credit-enhancement fees and took the interest after it was moved to
// whole cents, so it disagreed with the statistics page.
TEST_F(DebtSvcSchedTest, TotalsRowShowsTheEnginesTotalDebtService) {
  // FEE: rule 2 at 0.01; 100,000 at 5 % to 01/01/2006 (2,500 a period);
  // 200,000 at 4 % to 01/01/2007 called off the cycle on 04/01/2006 at 101.
  // Periods: 1: 6,500 + 65 fee; 2: 106,500 + 1,065; the call group: 90 of
  // 180 days' interest 2,000 and 202,000, its fee 2,040. Engine total
  // 6,565 + 107,565 + 204,000 + 2,040 = 320,170; the rows add up to 318,130.
  fixture::Issue fee;
  fee.credEnhRule = 2;
  fee.credEnhRate = 0.01;
  fee.maturities = {fixture::Maturity({2006, 1, 1}, 100000.0, 0.05), fixture::Maturity({2007, 1, 1}, 200000.0, 0.04)};
  fee.maturities[1].call = TDateRec{2006, 4, 1};
  fee.maturities[1].callPrice = 101.0;
  StoreIssue(folder_, fee, {"ACME", 2005, "FEE"});
  // CT: 39,492 at 6.25 % to 01/01/2007: 1,234.125 a period, shown as
  // 1,234.12 (ties to even); engine 4 x 1,234.125 + 39,492 = 44,428.50, the
  // rows 44,428.48.
  fixture::Issue cents;
  cents.maturities = {fixture::Maturity({2007, 1, 1}, 39492.0, 0.0625)};
  StoreIssue(folder_, cents, {"ACME", 2005, "CT"});

  struct Case {
    const char* id;
    const char* option;
    const char* total;
  };
  for (const Case& c : {Case{"FEE", "C", "320,170.00"}, Case{"CT", "I", "44,428.50"}}) {
    SCOPED_TRACE(c.id);
    const Rows rows = ScheduleRows(Page(IssueRequest(c.id, c.option)));
    ASSERT_GE(rows.size(), 3u) << Dump(rows);
    EXPECT_EQ(rows.back()[1], "TOTALS");
    EXPECT_EQ(rows.back()[6], c.total) << Dump(rows);
    EXPECT_EQ(StatisticsTotalDebtService("ACME", c.id), c.total);
  }
  const Rows cents4 = ScheduleRows(Page(IssueRequest("CT", "I")));
  EXPECT_EQ(cents4[1][5], "1,234.12");
}

// Before, a called maturity without a stored defeasance date gave its
// defeasance period 0 to the call fields under "TH" and "U", and the page
// answered "Cannot Compute This Page". It is now paid at its call, as
// under "C": maturity 3 of CalledIssue loses its defeasance date, so its
// call on 04/01/2006 at 101 (3,375 of interest, 303,000) is paid under both.
// Maturity 2 keeps its defeasance on 07/01/2005: "TH" pays it there at
// par; "U" counts its par there and pays nothing in that period. The call,
// the last payment, closes fiscal 2006 (109,250 + 306,375).
TEST_F(DebtSvcSchedTest, CalledMaturityWithoutDefeasanceIsPaidAtItsCall) {
  fixture::Issue issue = CalledIssue();
  issue.maturities[2].defeasance.reset();
  issue.maturities[2].noDefeasanceStored = true;
  StoreIssue(folder_, issue, {"ACME", 2005, "ND"}, {{"ABondDesc", "No Defeasance"}});
  const OptionCase cases[] = {
      {"TH",
       {{kSkyBlue, "2005", "07/01/2005", "200,000.00", "4.00000", "13,250.00", "213,250.00", "213,250.00",
         "400,000.00"},
        {kPlain, "2006", "01/01/2006", "100,000.00", "5.00000", "9,250.00", "109,250.00", "-", "300,000.00"},
        {kSkyBlue, "-", "04/01/2006", "303,000.00", "4.50000", "3,375.00", "306,375.00", "415,625.00", "-3,000.00"},
        {kYellow, "TOTALS", "-", "603,000.00", "-", "25,875.00", "628,875.00", "-", "-"}}},
      {"U",
       {{kSkyBlue, "2005", "07/01/2005", "200,000.00", "0.00000", "9,250.00", "9,250.00", "9,250.00", "400,000.00"},
        {kPlain, "2006", "01/01/2006", "100,000.00", "5.00000", "9,250.00", "109,250.00", "-", "300,000.00"},
        {kSkyBlue, "-", "04/01/2006", "303,000.00", "4.50000", "3,375.00", "306,375.00", "415,625.00", "-3,000.00"},
        {kYellow, "TOTALS", "-", "603,000.00", "-", "21,875.00", "424,875.00", "-", "-"}}},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.option);
    const Rows rows = ScheduleRows(Page(IssueRequest("ND", c.option)));
    ASSERT_EQ(rows.size(), c.rows.size() + 1) << Dump(rows);
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(rows[i + 1], c.rows[i]) << Dump(rows);
  }
}

// ---- Failures -------------------------------------------------------------------

TEST_F(DebtSvcSchedTest, UnknownKeyAnswersNotFound) {
  const std::string page = Page(IssueRequest("Z<", "I"));
  EXPECT_EQ(page,
            "<HTML><HEAD><TITLE>Debt Service Schedule : TestDb</TITLE></HEAD><BODY>"
            "<H1 ALIGN=CENTER>Bond Issue Not Found</H1><P ALIGN=CENTER>(ACME-2005-Z&lt;)</P>" +
                ReturnToMainPageForm(MainPageUrl) + "</BODY></HTML>");
}

TEST_F(DebtSvcSchedTest, DatedYearThatIsNoNumberFailsBeforeWriting) {
  Request request;
  request.AddQuery("AIssuerCd", "ACME");
  request.AddQuery("SDatedYr", "20x5");
  request.AddQuery("ABondId", "C");
  request.AddCookie("DBAlias", "TestDb");
  Response response;
  EXPECT_THROW(CallPage<TDebtSvcSched>(request, response, &TDebtSvcSched::DebtSvc), EConvertError);
  EXPECT_TRUE(response.body().empty());
}

TEST_F(DebtSvcSchedTest, IssueBeyondThePeriodTableGetsTheCalculationErrorPage) {
  folder_.Insert("bondmstr", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondId", "BIG"},
                              {"DDatedDt", Date{2005, 1, 1}}, {"D1stCpnDt", Date{2005, 7, 1}},
                              {"SDebtSvcPmtFreq", 3}, {"SPdsPerYr", 2}, {"SNumOfSeries", 1}, {"LDumBool4", true}});
  folder_.Insert("MATURITY", {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondId", "BIG"}, {"ISeriesNum", 1},
                              {"NPrincipal", 1000.0}, {"NCpnRt", 0.05}, {"DMtyDt", Date{2300, 1, 1}},
                              {"SMtyPds", 791}, {"SCallPds", 0}});
  const std::string page = Page(IssueRequest("BIG", "I"));
  EXPECT_NE(page.find("Cannot Compute This Page"), std::string::npos) << page;
  EXPECT_EQ(page.find("TOTALS"), std::string::npos);
}

TEST_F(DebtSvcSchedTest, SecureModeWithoutLoginGetsTheSecurityErrorPageOnly) {
  folder_.WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  EXPECT_EQ(Page(IssueRequest("C", "N")), InvalidLoginPage(MainPageUrl));
}

TEST_F(DebtSvcSchedTest, TextFromTheDatabaseAndTheAliasIsEscaped) {
  folder_.Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "ESC"}, {"ALookupDesc", "<script>x</script>"}});
  StoreIssue(folder_, UncalledIssue(), {"ESC", 2005, "E"}, {{"ABondDesc", "Bonds & \"Notes\""}});
  folder_.WriteFile("A&B.UDL", folder_.udl_text());
  Request request;
  request.AddQuery("AIssuerCd", "ESC");
  request.AddQuery("SDatedYr", "2005");
  request.AddQuery("ABondId", "E");
  request.AddCookie("DBAlias", "A&B");
  const std::string page = Page(request);
  EXPECT_NE(page.find("<TITLE>Debt Service Schedule : A&amp;B</TITLE>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("Bonds &amp; &quot;Notes&quot;"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

TEST(ReportStateTest, InitReportStateKeepsWhatItShould) {
  ResetWorkingRecords();
  RptGenState.IgnoreCallsSw = true;
  RptGenState.NRunTotPrin = 5;
  RptGenState.BCriteriaActive[5] = true;
  RptGenState.ACriteriaValue[5] = "ABC";
  RptGenState.SCriteriaCount = 1;
  InitReportState(false);
  EXPECT_EQ(RptGenState.CallDateMode, 1);
  EXPECT_EQ(RptGenState.SFirstMoInFY, 1);
  EXPECT_TRUE(RptGenState.BMonthlyAsOfSw);
  EXPECT_EQ(RptGenState.SAllocKeyOrder[4], 4);
  EXPECT_EQ(RptGenState.DBeginDt.Year, 1920);
  EXPECT_TRUE(RptGenState.IgnoreCallsSw);
  EXPECT_EQ(RptGenState.NRunTotPrin, 5);
  EXPECT_TRUE(RptGenState.BCriteriaActive[5]);
  EXPECT_EQ(RptGenState.SCriteriaCount, 1);
  InitReportState(true);
  EXPECT_FALSE(RptGenState.BCriteriaActive[5]);
  EXPECT_TRUE(RptGenState.BCriteriaInclude[5]);
  EXPECT_EQ(RptGenState.ACriteriaValue[5].str(), "");
  EXPECT_EQ(RptGenState.SCriteriaCount, 0);
  EXPECT_TRUE(RptGenState.IgnoreCallsSw);

  // "I" only where it is offered; elsewhere it leaves the switches alone.
  RptGenState.CallDateMode = 2;
  EXPECT_FALSE(SetCallDateOption("I", false));
  EXPECT_EQ(RptGenState.CallDateMode, 2);
  EXPECT_TRUE(RptGenState.IgnoreCallsSw);
  EXPECT_TRUE(SetCallDateOption("TH", true));
  EXPECT_EQ(RptGenState.CallDateMode, 1);
  EXPECT_FALSE(RptGenState.IgnoreCallsSw);
}

}  // namespace
