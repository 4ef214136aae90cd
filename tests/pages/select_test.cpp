// The two selection pages ("Select2.asp", "aselect2.asp"): the pieces of the
// page as functions (labels, the criteria text, the text area, the value
// list), and the pages served by the real HTTP host with the real component
// library: the buttons and their precedence, the SlxnCriteria cookie over
// several round trips, "Clear All", Secure Mode, the code lists from
// StdCodes, and values that would break the cookie or the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/page_helpers.h"
#include "core/report_state.h"
#include "pages/selection_criteria_page.h"
#include "platform/asp/http_text.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::CookiePair;
using orvel_test::ExpiresInSeconds;
using orvel_test::HttpAnswer;
using orvel_test::MethodAnswer;
using orvel_test::ServedSite;
using orvel_test::SetCookie;
using orvel_test::TestDataFolder;

constexpr SelectionPageKind kReport = SelectionPageKind::kReport;
constexpr SelectionPageKind kAlloc = SelectionPageKind::kAllocation;

std::string Nbsp(int n) { return NbspPadding(n); }

// Visible width of page text: each "&nbsp" counts as one character.
int VisibleWidth(const std::string& text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 5, "&nbsp") == 0) {
      i += 5;
    } else {
      ++i;
    }
    ++width;
  }
  return width;
}

// ---- Labels ------------------------------------------------------------------

TEST(CriterionLabelTest, KnownCodesFillTheirWidth) {
  struct Case {
    const char* code;
    const char* text;  // the label before its filling
  };
  // Source: the label table of the selection pages.
  const Case report[] = {
      {"0", "ISSUER&nbspCODE"},          {"1", "ISSUE&nbspTYPE&nbspCODE"},   {"2", "PAYING&nbspAGENT&nbspCODE"},
      {"3", "HOLDING&nbspINSTITUTION"},  {"5", "UNDERWRITER"},               {"6", "MINOR.&nbspUNDERWRITER"},
      {"7", "BOND&nbspCOUNSEL"},         {"8", "MINOR.&nbspBOND&nbspCOUNSEL"}, {"9", "OTHER&nbsp#1"},
      {"10", "OTHER&nbsp#2"},            {"11", "TRUSTEE"},                  {"12", "BOND&nbspINSURER"},
      {"13", "FINANCIAL&nbspADVISOR"},   {"14", "ACCOUNTANT"},               {"15", "RATING&nbspAGENCY&nbsp#1"},
      {"16", "RATING&nbspAGENCY&nbsp#2"}, {"23", "DATED&nbspYEAR"},           {"24", "BOND&nbspSUFFIX"},
      {"25", "LOAN&nbspPOOL"},           {"26", "RATING&nbspAGENCY&nbsp#3"},
  };
  for (const Case& c : report) {
    for (const SelectionPageKind kind : {kReport, kAlloc}) {
      const std::string label = CriterionLabel(c.code, kind);
      EXPECT_EQ(label.rfind(c.text, 0), 0u) << c.code << ": " << label;
      EXPECT_EQ(label.substr(std::string(c.text).size()).find_first_not_of("&nbsp"), std::string::npos) << label;
      EXPECT_EQ(VisibleWidth(label), 20) << c.code << ": " << label;
    }
  }
  const Case allocation[] = {
      {"19", "FUND&nbspID"},
      {"20", "ALLOC.&nbspENTITY&nbspCODE"},
      {"21", "ALLOC.&nbspSUBENT.&nbspCODE"},
      {"22", "PROJECT&nbspID"},
  };
  for (const Case& c : allocation) {
    const std::string label = CriterionLabel(c.code, kAlloc);
    EXPECT_EQ(label.rfind(c.text, 0), 0u) << c.code << ": " << label;
    EXPECT_EQ(VisibleWidth(label), 21) << c.code << ": " << label;
    // The report selection page does not know the allocation criteria.
    EXPECT_EQ(CriterionLabel(c.code, kReport), "!!!ERROR!!!") << c.code;
  }
  // Two rows spelled out (the table's "&nbsp" counts 9 and 14).
  EXPECT_EQ(CriterionLabel("0", kReport), "ISSUER&nbspCODE" + Nbsp(9));
  EXPECT_EQ(CriterionLabel("19", kAlloc), "FUND&nbspID" + Nbsp(14));
}

TEST(CriterionLabelTest, OtherCodesAreErrors) {
  for (const char* code : {"4", "17", "18", "27", "32", "33", "40", "", "x", "-1", "+5", " 5", "5 ", "1.0", "99999"}) {
    EXPECT_EQ(CriterionLabel(code, kReport), "!!!ERROR!!!") << "'" << code << "'";
    EXPECT_EQ(CriterionLabel(code, kAlloc), "!!!ERROR!!!") << "'" << code << "'";
  }
}

// ---- The criteria text -----------------------------------------------------------

TEST(AddCriterionTest, PrefixSeparatorAndOperator) {
  struct Case {
    const char* before;
    const char* prefix;
    const char* code;
    const char* op;
    const char* value;
    const char* after;
  };
  // Source: the page's rules for adding a criterion; operator "=" for an
  // empty field or exactly "Equal", "<>" for any other text.
  const Case cases[] = {
      {"", "SlxnPairs", "2", "Equal", "ABC ", "SlxnPairs=2=ABC "},
      {"", "SlxnCriteria", "2", "Equal", "ABC ", "SlxnCriteria=2=ABC "},
      {"", "SlxnPairs", "0", "", "CITY ", "SlxnPairs=0=CITY "},
      {"SlxnPairs=0=CITY ", "SlxnPairs", "0", "", "TOWN ", "SlxnPairs=0=CITY +0=TOWN "},
      {"SlxnPairs=0=CITY ", "SlxnCriteria", "19", "Equal", "GEN ", "SlxnPairs=0=CITY +19=GEN "},
      {"SlxnPairs=5=U1 ", "SlxnPairs", "5", "Equal", "U1 ", "SlxnPairs=5=U1 +5=U1 "},
      {"", "SlxnPairs", "12", "NEqual", "XYZ ", "SlxnPairs=12<>XYZ "},
      {"", "SlxnPairs", "12", "equal", "XYZ ", "SlxnPairs=12<>XYZ "},
      {"", "SlxnPairs", "12", "anything", "XYZ ", "SlxnPairs=12<>XYZ "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddCriterion(c.before, c.prefix, c.code, c.op, c.value), c.after) << c.value;
  }
}

TEST(AddCriterionTest, ValuesThatWouldBreakTheTextAreEscaped) {
  // Before: a value with "+" split into two items, one with "=" or "<>"
  // changed its code, and ";" or "," were taken as cookie separators.
  struct Case {
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"A+B ", "A%2BB "},   {"A=B ", "A%3DB "},   {"A<>B ", "A%3C%3EB "}, {"A;B ", "A%3BB "},
      {"A,B ", "A%2CB "},   {"50% ", "50%25 "},   {"%41 ", "%2541 "},     {"\"Q'S\" ", "\"Q'S\" "},
      {"A\r\nB", "A%0D%0AB"}, {"Ünï ", "Ünï "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddCriterion("", "SlxnPairs", "5", "NEqual", c.value), std::string("SlxnPairs=5<>") + c.written)
        << c.value;
  }
  // A code posted with separators cannot add items either.
  EXPECT_EQ(AddCriterion("", "SlxnPairs", "5+7", "", "A"), "SlxnPairs=5%2B7=A");
}

// ---- The text area ----------------------------------------------------------------

std::string Area(const std::string& body, int cols = 35) {
  return "<TEXTAREA NAME=\"OldCriteria\" ROWS=6 COLS=" + std::to_string(cols) + " READONLY>" + body +
         "</TEXTAREA><BR>";
}

const std::string kIssuer = "ISSUER&nbspCODE" + Nbsp(9);
const std::string kIssueType = "ISSUE&nbspTYPE&nbspCODE" + Nbsp(5);
const std::string kPayAgent = "PAYING&nbspAGENT&nbspCODE" + Nbsp(3);
const std::string kTrustee = "TRUSTEE" + Nbsp(13);
const std::string kEq = "&nbsp=&nbsp";
const std::string kNe = "<>&nbsp";

TEST(FormatPreviousCriteriaTest, EntriesPrefixesAndOrder) {
  struct Case {
    const char* name;
    const char* criteria;
    SelectionPageKind kind;
    std::string expected;
  };
  // Built by hand from the text area's rules: label, operator, value filled
  // to 8; entries sorted ignoring case ("ISSUE&" sorts before "ISSUER",
  // "&" < "R"), repeats dropped; four "&nbsp" first, then "and&nbsp", and on
  // the report page "or&nbsp&nbsp" for later issuer / issue-type entries.
  const Case cases[] = {
      {"empty", "", kReport, Area("")},
      {"prefix only", "SlxnPairs=", kReport, Area("")},
      {"one", "SlxnPairs=2=ABC ", kReport, Area(Nbsp(4) + kPayAgent + kEq + "ABC " + Nbsp(4))},
      {"one on the allocation page", "SlxnCriteria=2=ABC ", kAlloc,
       Area(Nbsp(4) + kPayAgent + kEq + "ABC " + Nbsp(4), 36)},
      {"two issuers", "SlxnPairs=0=CITY +0=TOWN ", kReport,
       Area(Nbsp(4) + kIssuer + kEq + "CITY " + Nbsp(3) + "or&nbsp&nbsp" + kIssuer + kEq + "TOWN " + Nbsp(3))},
      {"two issuers, allocation page", "SlxnPairs=0=CITY +0=TOWN ", kAlloc,
       Area(Nbsp(4) + kIssuer + kEq + "CITY " + Nbsp(3) + "and&nbsp" + kIssuer + kEq + "TOWN " + Nbsp(3), 36)},
      {"sorted, types before issuers", "SlxnPairs=11<>T1+0=B+1=GO+0=A+1=RV", kReport,
       Area(Nbsp(4) + kIssueType + kEq + "GO" + Nbsp(6) + "or&nbsp&nbsp" + kIssueType + kEq + "RV" + Nbsp(6) +
            "and&nbsp" + kIssuer + kEq + "A" + Nbsp(7) + "or&nbsp&nbsp" + kIssuer + kEq + "B" + Nbsp(7) +
            "and&nbsp" + kTrustee + kNe + "T1" + Nbsp(6))},
      {"repeat shown once, case ignored", "SlxnPairs=2=abc+2=ABC+2=abc", kReport,
       Area(Nbsp(4) + kPayAgent + kEq + "abc" + Nbsp(5))},
      {"eight or more characters unfilled", "SlxnPairs=2=ABCDEFGH+11=ABCDEFGHIJ", kReport,
       Area(Nbsp(4) + kPayAgent + kEq + "ABCDEFGH" + "and&nbsp" + kTrustee + kEq + "ABCDEFGHIJ")},
      {"unknown codes", "SlxnPairs=4=X+22<>P", kReport,
       Area(Nbsp(4) + "!!!ERROR!!!" + kEq + "X" + Nbsp(7) + "and&nbsp" + "!!!ERROR!!!" + kNe + "P" + Nbsp(7))},
      {"allocation codes", "SlxnPairs=22<>P+19=GEN", kAlloc,
       Area(Nbsp(4) + "FUND&nbspID" + Nbsp(14) + kEq + "GEN" + Nbsp(5) + "and&nbsp" + "PROJECT&nbspID" + Nbsp(11) +
                kNe + "P" + Nbsp(7),
            36)},
      {"item with neither operator", "SlxnPairs=2XYZ", kReport,
       Area(Nbsp(4) + "!!!ERROR!!!" + kNe + "XYZ" + Nbsp(5))},
      {"no prefix word: first item loses its code", "2=ABC", kReport,
       Area(Nbsp(4) + "!!!ERROR!!!" + kNe + "BC" + Nbsp(6))},
      {"trailing separator", "SlxnPairs=2=A+", kReport, Area(Nbsp(4) + kPayAgent + kEq + "A" + Nbsp(7))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatPreviousCriteria(c.criteria, c.kind), c.expected) << c.name;
  }
}

TEST(FormatPreviousCriteriaTest, EscapedValuesShownDecodedAndHtmlSafe) {
  const std::string written = AddCriterion("", "SlxnPairs", "2", "", "<b>&\"+=;% ");
  EXPECT_EQ(FormatPreviousCriteria(written, kReport),
            Area(Nbsp(4) + kPayAgent + kEq + "&lt;b&gt;&amp;&quot;+=;% "))
      << written;
  // A value that closes the text area stays inside it.
  const std::string closing = AddCriterion("", "SlxnPairs", "2", "", "</TEXTAREA><script>");
  EXPECT_EQ(FormatPreviousCriteria(closing, kReport),
            Area(Nbsp(4) + kPayAgent + kEq + "&lt;/TEXTAREA&gt;&lt;script&gt;"));
}

// ---- The value list -----------------------------------------------------------------

TEST(BuildCodeValueSelectTest, OptionsFromLines) {
  const std::string open = "<SELECT NAME=\"CodeVal\" STYLE=\"font-family: Courier; font-size: 8pt\" SIZE=\"10\">";
  EXPECT_EQ(BuildCodeValueSelect({}), open + "</SELECT><BR>");
  // Source: value = the line up to and with its first blank, filled with
  // "&nbsp" to 9, then "&nbsp->&nbsp" and the rest from the blank on.
  EXPECT_EQ(BuildCodeValueSelect({"ABC First Bank", "ABCDEFGHIJ Long code", "Q\"&< Odd <b>"}),
            open + "<OPTION VALUE=\"ABC \">ABC " + Nbsp(5) + "&nbsp->&nbsp First Bank" +
                "<OPTION VALUE=\"ABCDEFGHIJ \">ABCDEFGHIJ &nbsp->&nbsp Long code" +
                "<OPTION VALUE=\"Q&quot;&amp;&lt; \">Q&quot;&amp;&lt; " + Nbsp(4) + "&nbsp->&nbsp Odd &lt;b&gt;" +
                "</SELECT><BR>");
}

// ---- HTTP ------------------------------------------------------------------------

constexpr long long kDay = 24 * 3600;

std::string Refresh(const std::string& url) { return "<META http-equiv=\"refresh\" CONTENT=\"0;URL=" + url + "\">"; }

void AddCodes(TestDataFolder& f, int type, const std::vector<std::pair<std::string, std::string>>& codes) {
  for (const auto& [code, desc] : codes) {
    f.Insert("StdCodes", {{"SLookupTyp", type}, {"ALookupCd", code}, {"ALookupDesc", desc}});
  }
}

void SeedCodes(TestDataFolder& f) {
  AddCodes(f, 0, {{"CITY", "City of Alder"}, {"TOWN", "Town of Birch"}});
  AddCodes(f, 2, {{"ABC", "First Bank"}, {"XY", "Second & Co"}});
  AddCodes(f, 4, {{"NOPE", "Not offered"}});
  AddCodes(f, 19, {{"GEN", "General Fund"}});
  AddCodes(f, 20, {{"ENT", "Entity"}});
}

const std::string kButtons =
    "<INPUT TYPE=SUBMIT NAME=\"cancel\" VALUE=\"Clear All\"><INPUT TYPE=SUBMIT NAME=\"select2submit\" "
    "VALUE=\"Select\"><INPUT TYPE=SUBMIT NAME=\"back\" VALUE=\"Back\"><INPUT TYPE=SUBMIT NAME=\"Finish\" "
    "VALUE=\"Done\">";
const std::string kOperators =
    "<INPUT TYPE=\"RADIO\" NAME=\"Operator\" VALUE=\"Equal\" CHECKED>= (EQL)<BR><INPUT TYPE=\"RADIO\" "
    "NAME=\"Operator\" VALUE=\"NEqual\"><> (NEQ)<BR>";
const std::string kSelectOpen =
    "<SELECT NAME=\"CodeVal\" STYLE=\"font-family: Courier; font-size: 8pt\" SIZE=\"10\">";

TEST(SelectionPagesHttpTest, ReportPageWholeAndCookieRoundTrips) {
  ServedSite site(SeedCodes);

  // First arrival from the first page: no value picked yet, no cookie.
  const HttpAnswer first = site.Post("/Select2.asp?ReportType=04", "Code=2&select2submit=Select");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(SetCookie(first, "SlxnCriteria"), "") << first.head;
  const std::string list = kSelectOpen + "<OPTION VALUE=\"ABC \">ABC " + Nbsp(5) + "&nbsp->&nbsp First Bank" +
                           "<OPTION VALUE=\"XY \">XY " + Nbsp(6) + "&nbsp->&nbsp Second &amp; Co</SELECT><BR>";
  auto page = [&](const std::string& area) {
    return "<HTML><HEAD><TITLE>Report Selection Criteria (Page 2) : TestDb</TITLE></HEAD><BODY><TABLE BORDER=\"2\" "
           "BGCOLOR=\"D3D3D3\"><TR><TD BGCOLOR=\"NAVY\"><FONT COLOR=\"WHITE\"><B>Report Selection Criteria (Page "
           "2)</B></FONT></TD></TR><TR><TD><FORM ACTION=\"./Select2.asp?ReportType=04\" METHOD=POST>Your Previous "
           "Selection Criteria<BR>" +
           area + "Choose the desired code value<BR>" + list + kOperators +
           "<INPUT TYPE=HIDDEN NAME=\"Code\" VALUE=\"2\"><P>" + kButtons + "</FORM></TD></TR></TABLE></BODY></HTML>";
  };
  EXPECT_EQ(MethodAnswer(first), page(Area("")));

  // "ABC " picked with "Equal": the cookie starts with "SlxnPairs".
  const HttpAnswer second =
      site.Post("/Select2.asp?ReportType=04", "Code=2&CodeVal=ABC+&Operator=Equal&select2submit=Select");
  ASSERT_EQ(second.status, 200) << second.body;
  const std::string cookie = SetCookie(second, "SlxnCriteria");
  EXPECT_EQ(CookiePair(cookie), "SlxnCriteria=SlxnPairs%3D2%3DABC%20");
  EXPECT_NEAR(ExpiresInSeconds(cookie), kDay, 120) << cookie;
  EXPECT_EQ(MethodAnswer(second), page(Area(Nbsp(4) + kPayAgent + kEq + "ABC " + Nbsp(4))));

  // The browser sends it back; "XY " with "NEqual" is appended.
  const HttpAnswer third = site.Post("/Select2.asp?ReportType=04",
                                     "Code=2&CodeVal=XY+&Operator=NEqual&select2submit=Select",
                                     "DBAlias=TestDb; " + CookiePair(cookie));
  ASSERT_EQ(third.status, 200) << third.body;
  const std::string cookie3 = CookiePair(SetCookie(third, "SlxnCriteria"));
  // The host trims the blank at the end of the cookie it receives.
  EXPECT_EQ(cookie3, "SlxnCriteria=SlxnPairs%3D2%3DABC%2B2%3C%3EXY%20");
  EXPECT_NE(third.body.find(Area(Nbsp(4) + kPayAgent + kEq + "ABC" + Nbsp(5) + "and&nbsp" + kPayAgent + kNe + "XY " +
                                 Nbsp(5))),
            std::string::npos)
      << third.body;

  // "Select" without a picked value: the cookie is not written, the page
  // shows the criteria as they came.
  const HttpAnswer fourth =
      site.Post("/Select2.asp?ReportType=04", "Code=2&select2submit=Select", "DBAlias=TestDb; " + cookie3);
  ASSERT_EQ(fourth.status, 200) << fourth.body;
  EXPECT_EQ(SetCookie(fourth, "SlxnCriteria"), "");
  EXPECT_NE(fourth.body.find(kPayAgent + kNe + "XY" + Nbsp(6) + "</TEXTAREA>"), std::string::npos) << fourth.body;
}

// The criteria text a later page reads from a "name=value" cookie pair: the
// value percent-decoded once, as the host hands request cookies over.
std::string ReceivedCriteria(const std::string& pair) {
  return platform::asp::UrlDecodeText(pair.substr(pair.find('=') + 1), false);
}

TEST(SelectionPagesHttpTest, CookieReadsBackThroughTheCriteriaParser) {
  ServedSite site(SeedCodes);
  std::string cookies = "DBAlias=TestDb";
  struct Pick {
    const char* page;
    const char* form;
  };
  const Pick picks[] = {
      {"/Select2.asp?ReportType=61", "Code=0&CodeVal=CITY+&select2submit=Select"},
      {"/Select2.asp?ReportType=61", "Code=0&CodeVal=TOWN+&select2submit=Select"},
      {"/Select2.asp?ReportType=61", "Code=2&CodeVal=XY+&Operator=NEqual&select2submit=Select"},
      {"/aselect2.asp?ReportType=61", "Code=19&CodeVal=GEN+&Operator=Equal&select2submit=Select"},
  };
  std::string pair;
  for (const Pick& p : picks) {
    const HttpAnswer a = site.Post(p.page, p.form, cookies);
    ASSERT_EQ(a.status, 200) << a.body;
    pair = CookiePair(SetCookie(a, "SlxnCriteria"));
    cookies = "DBAlias=TestDb; " + pair;
  }
  InitReportState(true);
  ParseSelectionCriteria(ReceivedCriteria(pair));
  const TRptGenState& s = RptGenState;
  EXPECT_EQ(s.SIssuerCount, 2);
  EXPECT_EQ(s.AIssuerList[0].str(), "CITY");
  EXPECT_EQ(s.AIssuerList[1].str(), "TOWN");
  EXPECT_TRUE(s.BCriteriaActive[2]);
  EXPECT_FALSE(s.BCriteriaInclude[2]);
  EXPECT_EQ(s.ACriteriaValue[2].str(), "XY");
  EXPECT_TRUE(s.BCriteriaActive[19]);
  EXPECT_TRUE(s.BCriteriaInclude[19]);
  EXPECT_EQ(s.ACriteriaValue[19].str(), "GEN");
  EXPECT_EQ(s.SCriteriaCount, 4);
}

// Before, a value picked a second time showed twice on the page that took
// it: the cookie's last item came back without its trailing blank, the
// item just added still had it.
TEST(SelectionPagesHttpTest, AValuePickedTwiceShowsOnce) {
  ServedSite site(SeedCodes);
  std::string cookies = "DBAlias=TestDb";
  HttpAnswer a;
  for (int pick = 0; pick < 2; ++pick) {
    a = site.Post("/Select2.asp?ReportType=04", "Code=2&CodeVal=ABC+&Operator=Equal&select2submit=Select", cookies);
    ASSERT_EQ(a.status, 200) << a.body;
    cookies = "DBAlias=TestDb; " + CookiePair(SetCookie(a, "SlxnCriteria"));
  }
  const std::size_t area = a.body.find("</TEXTAREA>");
  ASSERT_NE(area, std::string::npos) << a.body;
  const std::string shown = a.body.substr(0, area);
  const std::size_t first = shown.find(kPayAgent + kEq + "ABC");
  ASSERT_NE(first, std::string::npos) << a.body;
  EXPECT_EQ(shown.find(kPayAgent + kEq + "ABC", first + 1), std::string::npos) << a.body;
  EXPECT_EQ(shown.find("and&nbsp"), std::string::npos) << a.body;
}

TEST(SelectionPagesHttpTest, IssuerValuesAndOperatorButtons) {
  ServedSite site(SeedCodes);
  std::string cookies = "DBAlias=TestDb";
  for (const char* value : {"CITY+", "TOWN+", "CITY+"}) {
    // No operator field is posted for codes 0 and 1: the criterion is "=".
    const HttpAnswer a =
        site.Post("/Select2.asp?ReportType=07", std::string("Code=0&select2submit=Select&CodeVal=") + value, cookies);
    ASSERT_EQ(a.status, 200) << a.body;
    cookies = "DBAlias=TestDb; " + CookiePair(SetCookie(a, "SlxnCriteria"));
    EXPECT_EQ(a.body.find("NAME=\"Operator\""), std::string::npos) << "no operator buttons for code 0";
    EXPECT_NE(a.body.find("<OPTION VALUE=\"CITY \">CITY " + Nbsp(4) + "&nbsp->&nbsp City of Alder<OPTION VALUE=\"TOWN "
                          "\">TOWN " +
                          Nbsp(4) + "&nbsp->&nbsp Town of Birch</SELECT>"),
              std::string::npos)
        << a.body;
  }
  // The same issuer twice is kept twice in the cookie, shown once.
  // (The host drops the blank at the end of each cookie it receives.)
  EXPECT_EQ(cookies, "DBAlias=TestDb; SlxnCriteria=SlxnPairs%3D0%3DCITY%2B0%3DTOWN%2B0%3DCITY%20");
  const HttpAnswer last = site.Post("/Select2.asp?ReportType=07", "Code=0&select2submit=Select", cookies);
  EXPECT_NE(last.body.find(Area(Nbsp(4) + kIssuer + kEq + "CITY" + Nbsp(4) + "or&nbsp&nbsp" + kIssuer + kEq + "TOWN" +
                                Nbsp(4))),
            std::string::npos)
      << last.body;

  // Code 1 has no buttons on the report page; every code has them on the
  // allocation page.
  EXPECT_EQ(site.Post("/Select2.asp", "Code=1&select2submit=Select").body.find(kOperators), std::string::npos);
  EXPECT_NE(site.Post("/Select2.asp", "Code=23&select2submit=Select").body.find(kOperators), std::string::npos);
  for (const char* code : {"0", "1", "19"}) {
    EXPECT_NE(site.Post("/aselect2.asp", std::string("Code=") + code + "&select2submit=Select").body.find(kOperators),
              std::string::npos)
        << code;
  }
}

TEST(SelectionPagesHttpTest, CodeListsFromStdCodes) {
  ServedSite site(SeedCodes);
  const std::string empty = kSelectOpen + "</SELECT><BR>";
  struct Case {
    const char* page;
    const char* code;
    std::string list;
  };
  // Source: the report page lists codes 0-3, 5-16, 23-26, the allocation
  // page 19-22; any other code (also one with rows in StdCodes) lists none.
  const Case cases[] = {
      {"/Select2.asp", "19", empty},
      {"/Select2.asp", "4", empty},
      {"/Select2.asp", "x", empty},
      {"/Select2.asp", "3", empty},
      {"/aselect2.asp", "2", empty},
      {"/aselect2.asp", "0", empty},
      {"/aselect2.asp", "19",
       kSelectOpen + "<OPTION VALUE=\"GEN \">GEN " + Nbsp(5) + "&nbsp->&nbsp General Fund</SELECT><BR>"},
      {"/aselect2.asp", "20", kSelectOpen + "<OPTION VALUE=\"ENT \">ENT " + Nbsp(5) + "&nbsp->&nbsp Entity</SELECT><BR>"},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = site.Post(std::string(c.page) + "?ReportType=61", std::string("Code=") + c.code +
                                                                            "&select2submit=Select");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body.find("Choose the desired code value<BR>" + c.list), std::string::npos)
        << c.page << " code " << c.code << ": " << a.body;
  }
}

TEST(SelectionPagesHttpTest, AllocationPageWholeAppendsToReportCriteria) {
  ServedSite site(SeedCodes);
  const HttpAnswer a = site.Post("/aselect2.asp?ReportType=61",
                                 "Code=19&CodeVal=GEN+&Operator=NEqual&select2submit=Select",
                                 "DBAlias=TestDb; SlxnCriteria=SlxnPairs%3D0%3DCITY%20");
  ASSERT_EQ(a.status, 200) << a.body;
  // The report page began the text, so its word stays.
  EXPECT_EQ(CookiePair(SetCookie(a, "SlxnCriteria")), "SlxnCriteria=SlxnPairs%3D0%3DCITY%2B19%3C%3EGEN%20");
  EXPECT_EQ(MethodAnswer(a),
            "<HTML><HEAD><TITLE>Allocation Printing Selection Criteria (Page 2) : TestDb</TITLE></HEAD><BODY><TABLE "
            "BORDER=\"2\" BGCOLOR=\"D3D3D3\"><TR><TD BGCOLOR=\"NAVY\"><FONT COLOR=\"WHITE\"><B>Allocation Printing "
            "Selection Criteria (Page 2)</B></FONT></TD></TR><TR><TD><FORM ACTION=\"./aselect2.asp?ReportType=61\" "
            "METHOD=POST>Your Previous Selection Criteria<BR>" +
                Area(Nbsp(4) + "FUND&nbspID" + Nbsp(14) + kNe + "GEN " + Nbsp(4) + "and&nbsp" + kIssuer + kEq + "CITY" +
                         Nbsp(4),
                     36) +
                "Choose the desired code value<BR>" + kSelectOpen + "<OPTION VALUE=\"GEN \">GEN " + Nbsp(5) +
                "&nbsp->&nbsp General Fund</SELECT><BR>" + kOperators +
                "<INPUT TYPE=HIDDEN NAME=\"Code\" VALUE=\"19\"><P>" + kButtons +
                "</FORM></TD></TR></TABLE></BODY></HTML>");

  // Started on the allocation page, the text begins with "SlxnCriteria".
  const HttpAnswer b = site.Post("/aselect2.asp?ReportType=61", "Code=20&CodeVal=ENT+&select2submit=Select");
  EXPECT_EQ(CookiePair(SetCookie(b, "SlxnCriteria")), "SlxnCriteria=SlxnCriteria%3D20%3DENT%20");
}

TEST(SelectionPagesHttpTest, ButtonsAndTheirPrecedence) {
  // A database alias that names no database: no button but "Select" opens one.
  ServedSite site([](TestDataFolder&) {});
  const std::string cookies = "DBAlias=NoSuchDb; SlxnCriteria=SlxnPairs%3D2%3DABC";
  struct Case {
    const char* page;
    std::string query;
    const char* form;
    std::string answer;  // the whole answer; "" for the redirect
    bool expires;        // the cookie SlxnCriteria is expired
  };
  const std::string toMain = Refresh("./OrvelWebSQL.asp");
  // Source: cancel over Finish over back over select2submit; none of them
  // redirects to "errorpage".
  const Case cases[] = {
      {"/Select2.asp", "?ReportType=04", "cancel=Clear+All", toMain, true},
      {"/Select2.asp", "?ReportType=04", "cancel=x&Finish=Done&back=Back&select2submit=Select", toMain, true},
      {"/aselect2.asp", "?ReportType=61", "cancel=Clear+All&Finish=Done", toMain, true},
      {"/Select2.asp", "?ReportType=04", "Finish=Done&back=Back&select2submit=Select",
       Refresh("./daterange.asp?ReportType=04"), false},
      {"/Select2.asp", "?ReportType=07", "Finish=Done", Refresh("./daterange.asp?ReportType=07"), false},
      {"/Select2.asp", "", "Finish=Done", Refresh("./daterange.asp?ReportType="), false},
      {"/Select2.asp", "?ReportType=61", "Finish=Done", Refresh("./aselect1.html?ReportType=61"), false},
      {"/Select2.asp", "?ReportType=061", "Finish=Done", Refresh("./daterange.asp?ReportType=061"), false},
      {"/aselect2.asp", "?ReportType=61", "Finish=Done&back=Back", Refresh("./daterange.asp?ReportType=61"), false},
      {"/Select2.asp", "?ReportType=04", "back=Back&select2submit=Select", Refresh("./select1.asp?ReportType=04"),
       false},
      {"/aselect2.asp", "?ReportType=61", "back=Back", Refresh("./aselect1.html?ReportType=61"), false},
      {"/Select2.asp", "?ReportType=04", "Code=2", "", false},
      {"/aselect2.asp", "?ReportType=61", "cancel=&Finish=&back=", "", false},
      // The report number is held in 255 characters.
      {"/Select2.asp", "?ReportType=" + std::string(300, '7'), "back=Back",
       Refresh("./select1.asp?ReportType=" + std::string(255, '7')), false},
      // A ReportType that would break out of the tag is URL-encoded.
      {"/Select2.asp", "?ReportType=%22%3E%3Cscript%3E%26x%3D1", "back=Back",
       Refresh("./select1.asp?ReportType=%22%3E%3Cscript%3E%26x%3D1"), false},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = site.Post(std::string(c.page) + c.query, c.form, cookies);
    const std::string what = std::string(c.page) + c.query + " " + c.form;
    const std::string cookie = SetCookie(a, "SlxnCriteria");
    if (c.answer.empty()) {
      EXPECT_EQ(a.status, 302) << what;
      EXPECT_NE(a.head.find("\r\nLocation: errorpage"), std::string::npos) << what << "\n" << a.head;
    } else {
      EXPECT_EQ(a.status, 200) << what << "\n" << a.body;
      EXPECT_EQ(MethodAnswer(a), c.answer) << what;
    }
    if (c.expires) {
      EXPECT_LT(ExpiresInSeconds(cookie), -kDay + 120) << what << ": " << cookie;
    } else {
      EXPECT_EQ(cookie, "") << what;
    }
  }
}

TEST(SelectionPagesHttpTest, SecureModeClosesBothPages) {
  // Secure Mode answers before any database is opened: the alias names none.
  ServedSite site([](TestDataFolder&) {}, "[USERNAME]\nUSERNAME=Test County\n[CUSTOMVSN]\nCUSTOMVSN= ZQV \n");
  for (const char* page : {"/Select2.asp?ReportType=04", "/aselect2.asp?ReportType=61"}) {
    for (const char* form : {"Code=2&CodeVal=ABC+&select2submit=Select", "cancel=Clear+All", "Finish=Done",
                             "back=Back", ""}) {
      const HttpAnswer a = site.Post(page, form, "DBAlias=NoSuchDb; SlxnCriteria=SlxnPairs%3D2%3DABC");
      EXPECT_EQ(a.status, 200) << page << " " << form << "\n" << a.body;
      EXPECT_EQ(MethodAnswer(a), SecureModePage(MainPageUrl)) << page << " " << form;
      EXPECT_EQ(a.head.find("Set-Cookie"), std::string::npos) << page << " " << form << "\n" << a.head;
    }
  }
}

TEST(SelectionPagesHttpTest, AliasInTitleAndDefaultDatabase) {
  {
    ServedSite site(SeedCodes, "[USERNAME]\nUSERNAME=Test County\n", "CalderixMainDb");
    // No DBAlias cookie: the default database.
    const HttpAnswer a = site.Post("/Select2.asp?ReportType=04", "Code=2&select2submit=Select", "");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body.find("<TITLE>Report Selection Criteria (Page 2) : CalderixMainDb</TITLE>"), std::string::npos);
    EXPECT_NE(a.body.find("First Bank"), std::string::npos);
  }
  ServedSite site(SeedCodes);
  // A cookie text with "=" reads as what follows it.
  const HttpAnswer b = site.Post("/aselect2.asp", "Code=19&select2submit=Select", "DBAlias=DBAlias%3DTestDb");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(b.body.find("Criteria (Page 2) : TestDb</TITLE>"), std::string::npos) << b.body;
  // An alias naming no database is refused (bad input, HTTP 400) before the
  // cookie is written.
  const HttpAnswer c = site.Post("/Select2.asp", "Code=2&CodeVal=ABC+&select2submit=Select", "DBAlias=NoSuchDb");
  EXPECT_EQ(c.status, 400);
  EXPECT_EQ(SetCookie(c, "SlxnCriteria"), "");
}

TEST(SelectionPagesHttpTest, HostileCodeValuesKeepCookieAndPageIntact) {
  // Before: a value holding "+" split into a second item, "=" moved the
  // code, ";" cut the cookie on its way back, and quotes or "<" in a code or
  // description could break the page.
  ServedSite site([](TestDataFolder& f) {
    AddCodes(f, 5, {{"A+B=C;D", "Plus \"quoted\" <b>desc</b>"}, {"P%Q,'R'", "Percent & comma"}});
  });
  const HttpAnswer list = site.Post("/Select2.asp?ReportType=04", "Code=5&select2submit=Select");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_NE(list.body.find("<OPTION VALUE=\"A+B=C;D \">A+B=C;D " + Nbsp(1) +
                           "&nbsp->&nbsp Plus &quot;quoted&quot; &lt;b&gt;desc&lt;/b&gt;"),
            std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find("<OPTION VALUE=\"P%Q,&#39;R&#39; \">"), std::string::npos) << list.body;

  // The browser posts the option values back URL-encoded.
  std::string cookies = "DBAlias=TestDb";
  for (const char* posted : {"A%2BB%3DC%3BD+", "P%25Q%2C%27R%27+"}) {
    const HttpAnswer a = site.Post("/Select2.asp?ReportType=04",
                                   std::string("Code=5&Operator=NEqual&select2submit=Select&CodeVal=") + posted, cookies);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string pair = CookiePair(SetCookie(a, "SlxnCriteria"));
    // Only cookie-safe characters travel in the header.
    EXPECT_EQ(pair.find_first_of(";, \"'+"), std::string::npos) << pair;
    cookies = "DBAlias=TestDb; " + pair;
  }
  const HttpAnswer shown = site.Post("/Select2.asp?ReportType=04", "Code=5&select2submit=Select", cookies);
  ASSERT_EQ(shown.status, 200) << shown.body;
  const std::string uw = "UNDERWRITER" + Nbsp(9);
  // Two entries, each value whole and HTML-escaped, sorted "A" before "P".
  EXPECT_NE(shown.body.find(Area(Nbsp(4) + uw + kNe + "A+B=C;D" + Nbsp(1) + "and&nbsp" + uw + kNe + "P%Q,&#39;R&#39;" + Nbsp(1))),
            std::string::npos)
      << shown.body;
}

}  // namespace
