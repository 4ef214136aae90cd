// The combined debt service and allocations pages, called as the host calls
// a component, over the issues of report_seed.h: the first call (run
// cookies, first page), paging through the stored run without generating,
// the search over fiscal years without lines, "Return to Start", Secure
// Mode, conversion errors, and the escaping of request and database text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/report_tables.h"
#include "core/schema.h"
#include "pages/alloc.h"
#include "pages/comb_dsv.h"
#include "tests/pages/page_harness.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/report_seed.h"
#include "tests/support/issue_fixture.h"
#include "platform/ado/table.h"
#include "platform/os/clock.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngineTest;
using pages_test::CallPage;
using platform::asp::Request;
using platform::asp::Response;
using report_test::RangeFields;

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string CookieValue(const Response& r, const std::string& name) {
  for (const auto& [n, c] : r.cookies()) {
    if (n == name) return c.value();
  }
  return "<none>";
}

std::vector<std::string> CookieNames(const Response& r) {
  std::vector<std::string> names;
  for (const auto& [n, c] : r.cookies()) names.push_back(n);
  return names;
}

// The value of the hidden field `name` in a page.
std::string Hidden(const std::string& page, const std::string& name) {
  const std::string open = "<INPUT TYPE=\"hidden\" NAME=\"" + name + "\" VALUE=\"";
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + open.size();
  return page.substr(from, page.find("\">", from) - from);
}

const std::string kPriorButton = "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Prior\">";
const std::string kNextButton = "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Next\">";
const std::string kStartButton = "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Return to Start\">";
const std::string kRefresh = "<META http-equiv=\"refresh\" CONTENT=\"0;URL=./OrvelWebSQL.asp\">";

class ReportPagesTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    report_test::SeedReportIssues(folder());
  }

  Request FirstCall(const RangeFields& f, const std::string& criteria = "") {
    Request r;
    r.AddCookie("DBAlias", folder().alias());
    if (!criteria.empty()) r.AddCookie("SlxnCriteria", criteria);
    r.AddForm("FiscYr", f.fiscYr);
    r.AddForm("BDateD", f.bDateD);
    r.AddForm("BDateM", f.bDateM);
    r.AddForm("BDateY", f.bDateY);
    r.AddForm("EDateD", f.eDateD);
    r.AddForm("EDateM", f.eDateM);
    r.AddForm("EDateY", f.eDateY);
    r.AddForm("OrgName", f.orgName);
    r.AddForm("DSVDate", f.dsvDate);
    return r;
  }

  // A paging call from `page` (the form's hidden fields) with the cookies
  // that `first` set.
  Request Paging(const Response& first, const std::string& page, const std::string& button,
                 const std::vector<std::string>& fields) {
    Request r;
    r.AddCookie("DBAlias", folder().alias());
    for (const char* name : {"UID", "StartFYear", "EndFYear"}) r.AddCookie(name, CookieValue(first, name));
    for (const std::string& name : fields) r.AddQuery(name, Hidden(page, name));
    r.AddQuery("SUBMITBTN", button);
    return r;
  }

  int64_t RowCount(const char* table) {
    platform::ado::Table t(folder().conn(), WebDataTable(table));
    t.Open();
    return t.RecordCount();
  }
  void DeleteAll(const char* table) {
    platform::ado::Table t(folder().conn(), WebDataTable(table));
    t.Open();
    t.DeleteAll();
  }

  std::string CombDsv(Request& request, Response& response) {
    CallPage<TCombDsv>(request, response, &TCombDsv::Report);
    return response.body();
  }
  std::string Alloc(Request& request, Response& response) {
    CallPage<TAlloc>(request, response, &TAlloc::Report);
    return response.body();
  }

  const std::vector<std::string> kCombFields = {"FYEAR", "FMIFY", "ORG", "PRINTOT", "INTTOT"};
  const std::vector<std::string> kAllocFields = {"FMIFY", "ORG", "LASTBOND", "NEXTBOND"};
};

// ---- Combined debt service ---------------------------------------------------

// The first call generates the run, writes UID, StartFYear and EndFYear in
// this order and, as fiscal year 2005 has no lines, shows 2006 with the
// year's lines in sort order and its totals (seed header).
TEST_P(ReportPagesTest, CombDsvFirstCallWritesRunCookiesAndShowsFirstYearWithLines) {
  Request request = FirstCall(RangeFields{});
  Response response;
  const std::string page = CombDsv(request, response);

  EXPECT_EQ(CookieNames(response), (std::vector<std::string>{"UID", "StartFYear", "EndFYear"}));
  const std::string uid = CookieValue(response, "UID");
  ASSERT_EQ(uid.size(), 3u);
  EXPECT_EQ(uid.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(CookieValue(response, "StartFYear"), "2005");
  EXPECT_EQ(CookieValue(response, "EndFYear"), "2010");

  EXPECT_EQ(page.rfind("<HTML><HEAD><TITLE>Combined Debt Service Report : TestDb</TITLE></HEAD><BODY>", 0), 0u);
  EXPECT_TRUE(Has(page, "Fiscal Year:</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\" color=Navy>2006"));
  EXPECT_TRUE(Has(page, "First Month in Fiscal Year:</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\" "
                        "color=Navy>07</font></td>"));
  EXPECT_EQ(Count(page, "<TR ALIGN=CENTER>"), 3);
  EXPECT_EQ(Count(page, "<TR ALIGN=CENTER BgColor = LightSkyBlue>"), 3);
  // The first row is plain and holds the line keyed at the year key itself.
  EXPECT_TRUE(Has(page, "</TR><TR ALIGN=CENTER><TD><font face=\"Times New Roman\" size=\"2\">07/01/2005</font></TD>"
                        "<TD><font face=\"Times New Roman\" size=\"2\">REV</font></TD>"));
  EXPECT_TRUE(Has(page, "Water &lt;Revenue&gt; &amp; Sewer"));
  EXPECT_FALSE(Has(page, "<Revenue>"));
  // Totals of the page: principal 50,000, interest 15,000, their sum.
  EXPECT_TRUE(Has(page, "<EM><B>TOTALS </EM></B></font></TD>"));
  EXPECT_TRUE(Has(page, "<EM><B>50,000.00</EM></B></font></TD><TD ALIGN=RIGHT><font face=\"Times New Roman\" "
                        "size=\"2\"><EM><B>15,000.00</EM></B></font></TD><TD ALIGN=RIGHT><font face=\"Times New "
                        "Roman\" size=\"2\"><EM><B>65,000.00</EM></B>"));
  EXPECT_FALSE(Has(page, "GRAND TOTALS"));
  EXPECT_EQ(Hidden(page, "FYEAR"), "2006");
  EXPECT_EQ(Hidden(page, "FMIFY"), "07");
  EXPECT_EQ(Hidden(page, "PRINTOT"), "350000.00");
  EXPECT_EQ(Hidden(page, "INTTOT"), "24500.00");
  EXPECT_TRUE(Has(page, kPriorButton));
  EXPECT_TRUE(Has(page, kNextButton));
  EXPECT_TRUE(Has(page, kStartButton));
  EXPECT_TRUE(page.ends_with("</FORM></BODY></HTML>"));
}

// Paging reads the stored run: with every issue deleted after the first
// call, "Next" still shows the run's lines, skips the empty fiscal year
// 2008, and the last year brings the grand totals; "Prior" goes back over
// the empty year, and from the second year turns at the empty first year.
TEST_P(ReportPagesTest, CombDsvPagesThroughTheStoredRunWithoutGenerating) {
  Request request = FirstCall(RangeFields{});
  Response first;
  const std::string page2006 = CombDsv(request, first);
  DeleteAll("bondmstr");

  Request nextRequest = Paging(first, page2006, "Next", kCombFields);
  Response next;
  const std::string page2007 = CombDsv(nextRequest, next);
  EXPECT_TRUE(next.cookies().empty());
  EXPECT_EQ(Hidden(page2007, "FYEAR"), "2007");
  EXPECT_EQ(Count(page2007, "07/01/2006"), 2);
  EXPECT_TRUE(Has(page2007, "<EM><B>300,000.00</EM></B>"));

  Request next2Request = Paging(first, page2007, "Next", kCombFields);
  Response next2;
  const std::string page2009 = CombDsv(next2Request, next2);
  EXPECT_EQ(Hidden(page2009, "FYEAR"), "2009");
  EXPECT_TRUE(Has(page2009, "10/15/2008"));
  EXPECT_FALSE(Has(page2009, "GRAND TOTALS"));

  Request lastRequest = Paging(first, page2009, "Next", kCombFields);
  Response last;
  const std::string page2010 = CombDsv(lastRequest, last);
  EXPECT_EQ(Hidden(page2010, "FYEAR"), "2010");
  EXPECT_EQ(Count(page2010, "<TR ALIGN=CENTER>"), 0);
  EXPECT_TRUE(Has(page2010, "<EM><B>GRAND TOTALS </EM></B></font></TD>"));
  EXPECT_TRUE(Has(page2010, "<EM><B>350,000.00</EM></B>"));
  EXPECT_TRUE(Has(page2010, "<EM><B>24,500.00</EM></B>"));
  EXPECT_TRUE(Has(page2010, "<EM><B>374,500.00</EM></B>"));
  EXPECT_TRUE(Has(page2010, kPriorButton));
  EXPECT_FALSE(Has(page2010, kNextButton));

  Request backRequest = Paging(first, page2009, "Prior", kCombFields);
  Response back;
  EXPECT_EQ(Hidden(CombDsv(backRequest, back), "FYEAR"), "2007");

  Request turnRequest = Paging(first, page2006, "Prior", kCombFields);
  Response turn;
  EXPECT_EQ(Hidden(CombDsv(turnRequest, turn), "FYEAR"), "2006");
}

// A range within one calendar year with FiscYr 1: one page, with neither
// "Prior" nor "Next", and the grand totals.
TEST_P(ReportPagesTest, CombDsvSingleYearRun) {
  RangeFields f;
  f.fiscYr = "1";
  f.bDateY = "2006";
  f.eDateY = "2006";
  Request request = FirstCall(f);
  Response response;
  const std::string page = CombDsv(request, response);
  EXPECT_EQ(CookieValue(response, "StartFYear"), "2006");
  EXPECT_EQ(CookieValue(response, "EndFYear"), "2006");
  EXPECT_EQ(Hidden(page, "FMIFY"), "01");
  EXPECT_FALSE(Has(page, kPriorButton));
  EXPECT_FALSE(Has(page, kNextButton));
  EXPECT_TRUE(Has(page, "GRAND TOTALS"));
  // 2006: interest ACME 2,500 x 2, TOWN 4,000 x 2, CITY 1,000; principal
  // TOWN 200,000, CITY 50,000.
  EXPECT_TRUE(Has(page, "<EM><B>250,000.00</EM></B>"));
  EXPECT_TRUE(Has(page, "<EM><B>14,000.00</EM></B>"));
}

// Nothing selected: the search ends at the last year, with an empty table,
// zero totals and "Prior"; the begin date after the end date shows the begin
// date's year without buttons or grand totals.
TEST_P(ReportPagesTest, CombDsvEmptyRuns) {
  Request request = FirstCall(RangeFields{}, "SlxnPairs=0=NOBODY");
  Response response;
  const std::string page = CombDsv(request, response);
  EXPECT_EQ(Hidden(page, "FYEAR"), "2010");
  EXPECT_EQ(Count(page, "<EM><B>0.00</EM></B>"), 6);
  EXPECT_TRUE(Has(page, kPriorButton));
  EXPECT_EQ(Hidden(page, "PRINTOT"), "0.00");

  RangeFields reversed;
  reversed.fiscYr = "1";
  reversed.bDateY = "2009";
  reversed.eDateY = "2006";
  Request reversedRequest = FirstCall(reversed);
  Response reversedResponse;
  const std::string reversedPage = CombDsv(reversedRequest, reversedResponse);
  EXPECT_EQ(Hidden(reversedPage, "FYEAR"), "2009");
  EXPECT_FALSE(Has(reversedPage, kPriorButton));
  EXPECT_FALSE(Has(reversedPage, kNextButton));
  EXPECT_FALSE(Has(reversedPage, "GRAND TOTALS"));
}

// A FYEAR outside the run's years (or missing) is shown as it is.
TEST_P(ReportPagesTest, CombDsvYearOutsideRunShownWithoutSearch) {
  Request request = FirstCall(RangeFields{});
  Response first;
  const std::string page = CombDsv(request, first);
  Request paging = Paging(first, page, "Next", kCombFields);
  Request noYear = paging;
  Response r1;
  Request changed;
  changed.AddCookie("DBAlias", folder().alias());
  for (const char* name : {"UID", "StartFYear", "EndFYear"}) changed.AddCookie(name, CookieValue(first, name));
  changed.AddQuery("FYEAR", "abc");
  changed.AddQuery("PRINTOT", "1");
  changed.AddQuery("INTTOT", "2");
  changed.AddQuery("SUBMITBTN", "Next");
  const std::string shown = CombDsv(changed, r1);
  EXPECT_EQ(Hidden(shown, "FYEAR"), "1");
  EXPECT_EQ(Count(shown, "<TR ALIGN=CENTER>"), 0);
}

// "Return to Start" in the query or the form: the refresh tag alone and no
// cookie; "next" in small letters is no paging call but a first call that
// lacks its fields.
TEST_P(ReportPagesTest, ReturnToStartAndUnknownButtons) {
  for (bool inForm : {false, true}) {
    Request request;
    request.AddCookie("DBAlias", folder().alias());
    if (inForm) {
      request.AddForm("SUBMITBTN", "Return to Start");
    } else {
      request.AddQuery("SUBMITBTN", "Return to Start");
    }
    Response comb;
    EXPECT_EQ(CombDsv(request, comb), kRefresh);
    EXPECT_TRUE(comb.cookies().empty());
    Response alloc;
    EXPECT_EQ(Alloc(request, alloc), kRefresh);
    EXPECT_TRUE(alloc.cookies().empty());
  }
  Request lower;
  lower.AddCookie("DBAlias", folder().alias());
  lower.AddQuery("SUBMITBTN", "next");
  Response r;
  EXPECT_THROW(CombDsv(lower, r), EConvertError);
  EXPECT_TRUE(r.body().empty());
}

// Conversion errors end a first call before anything is generated, set or
// written; a paging call needs whole-number year cookies and numeric totals.
TEST_P(ReportPagesTest, ConversionErrorsWriteNothing) {
  struct Case {
    const char* what;
    RangeFields fields;
    const char* criteria;
  };
  std::vector<Case> cases;
  RangeFields f;
  f.fiscYr = "x";
  cases.push_back({"FiscYr", f, ""});
  f = RangeFields{};
  f.bDateD = "";
  cases.push_back({"BDateD", f, ""});
  f = RangeFields{};
  f.eDateY = "99999999999";
  cases.push_back({"EDateY", f, ""});
  cases.push_back({"criteria", RangeFields{}, "SlxnPairs=X=1"});
  for (const Case& c : cases) {
    for (bool alloc : {false, true}) {
      Request request = FirstCall(c.fields, c.criteria);
      Response response;
      if (alloc) {
        EXPECT_THROW(Alloc(request, response), EConvertError) << c.what;
      } else {
        EXPECT_THROW(CombDsv(request, response), EConvertError) << c.what;
      }
      EXPECT_TRUE(response.cookies().empty()) << c.what;
      EXPECT_TRUE(response.body().empty()) << c.what;
    }
  }
  // Nothing was generated.
  EXPECT_EQ(RowCount("Rpthead"), 0);

  Request request = FirstCall(RangeFields{});
  Response first;
  const std::string page = CombDsv(request, first);
  Request noCookies;
  noCookies.AddCookie("DBAlias", folder().alias());
  noCookies.AddQuery("SUBMITBTN", "Next");
  noCookies.AddQuery("PRINTOT", "1");
  noCookies.AddQuery("INTTOT", "1");
  Response r1, r2, r3;
  EXPECT_THROW(CombDsv(noCookies, r1), EConvertError);
  EXPECT_THROW(Alloc(noCookies, r2), EConvertError);
  Request badTotal = Paging(first, page, "Next", kCombFields);
  Request bad;
  bad.AddCookie("DBAlias", folder().alias());
  for (const char* name : {"UID", "StartFYear", "EndFYear"}) bad.AddCookie(name, CookieValue(first, name));
  bad.AddQuery("FYEAR", "2006");
  bad.AddQuery("PRINTOT", "12abc");
  bad.AddQuery("INTTOT", "1");
  bad.AddQuery("SUBMITBTN", "Next");
  EXPECT_THROW(CombDsv(bad, r3), EConvertError);
  EXPECT_TRUE(r3.body().empty());
}

// Secure Mode closes both pages whatever the request holds: the Secure Mode
// page alone, no cookie, nothing generated.
TEST_P(ReportPagesTest, SecureModeClosesBothPages) {
  folder().WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  Request request = FirstCall(RangeFields{});
  Response comb, alloc;
  const std::string combPage = CombDsv(request, comb);
  const std::string allocPage = Alloc(request, alloc);
  EXPECT_TRUE(Has(combPage, "Page Unavailable in Secure Mode"));
  EXPECT_EQ(combPage, allocPage);
  EXPECT_TRUE(comb.cookies().empty());
  EXPECT_TRUE(alloc.cookies().empty());
  EXPECT_EQ(RowCount("Rpthead"), 0);
}

// An issue whose stored period count lies outside the engine's tables: the
// first call answers with the calculation error page naming the issue,
// writes no cookie, and the run is not kept half-written (the lines of the
// issues before it are rolled back with the head row).
TEST_P(ReportPagesTest, EngineErrorShowsCalculationErrorPageAndKeepsNothing) {
  folder().Insert("bondmstr", {{"AIssuerCd", "BAD"},
                               {"SDatedYr", 2005},
                               {"ABondId", "Z"},
                               {"SPdsPerYr", 2},
                               {"SDebtSvcPmtFreq", 3},
                               {"SMaxNumberOfPds", 600}});
  for (bool alloc : {false, true}) {
    Request request = FirstCall(RangeFields{});
    Response response;
    const std::string page = alloc ? Alloc(request, response) : CombDsv(request, response);
    EXPECT_TRUE(Has(page, "Cannot Compute This Page")) << page;
    EXPECT_TRUE(Has(page, "(BAD-2005-Z)")) << page;
    EXPECT_TRUE(Has(page, "SMaxNumberOfPds")) << page;
    EXPECT_TRUE(response.cookies().empty());
  }
  EXPECT_EQ(RowCount("Rptdtl"), 0);
  EXPECT_EQ(RowCount("Rpthead"), 0);
}

// Request text goes into the page escaped: the organisation name on the
// first call and ORG / FMIFY on paging calls, in the heading and the form.
TEST_P(ReportPagesTest, RequestTextIsEscaped) {
  RangeFields f;
  f.orgName = "<script>\"x\"</script>";
  Request request = FirstCall(f);
  Response first;
  const std::string page = CombDsv(request, first);
  EXPECT_FALSE(Has(page, "<script>"));
  EXPECT_TRUE(Has(page, "COLOR=MAROON>&lt;script&gt;&quot;x&quot;&lt;/script&gt;</FONT>"));
  EXPECT_EQ(Hidden(page, "ORG"), "&lt;script&gt;&quot;x&quot;&lt;/script&gt;");

  Request paging = Paging(first, page, "Next", {"FYEAR", "PRINTOT", "INTTOT"});
  paging.AddQuery("ORG", "\"><b>org");
  paging.AddQuery("FMIFY", "<i>");
  Response next;
  const std::string nextPage = CombDsv(paging, next);
  EXPECT_FALSE(Has(nextPage, "<b>org"));
  EXPECT_FALSE(Has(nextPage, "<i>"));
  EXPECT_EQ(Hidden(nextPage, "ORG"), "&quot;&gt;&lt;b&gt;org");

  Request allocPaging;
  allocPaging.AddCookie("DBAlias", folder().alias());
  for (const char* name : {"UID", "StartFYear", "EndFYear"}) allocPaging.AddCookie(name, CookieValue(first, name));
  allocPaging.AddQuery("SUBMITBTN", "Next");
  allocPaging.AddQuery("NEXTBOND", "x' OR '1'='1");
  allocPaging.AddQuery("ORG", "<b>");
  Response allocResponse;
  EXPECT_FALSE(Has(Alloc(allocPaging, allocResponse), "<b>"));
}

// ---- Allocations ---------------------------------------------------------------

// The first call writes UID, "0" and "0" and shows the first group in key
// order; "Next" pages group by group, "Prior" returns to a group's first
// line; the last group has "Prior" and no "Next".
TEST_P(ReportPagesTest, AllocPagesGroupByGroup) {
  Request request = FirstCall(RangeFields{});
  Response first;
  const std::string page1 = Alloc(request, first);
  EXPECT_EQ(CookieNames(first), (std::vector<std::string>{"UID", "StartFYear", "EndFYear"}));
  EXPECT_EQ(CookieValue(first, "UID").size(), 3u);
  EXPECT_EQ(CookieValue(first, "StartFYear"), "0");
  EXPECT_EQ(CookieValue(first, "EndFYear"), "0");
  EXPECT_EQ(page1.rfind("<HTML><HEAD><TITLE>Multi-Year Allocations : TestDb</TITLE>", 0), 0u);
  EXPECT_TRUE(Has(page1, "<TR ALIGN=LEFT BgColor = LightSkyBlue><TD COLSPAN=8>ACME-2005-A&nbsp&nbsp&nbspENT-WATER-"
                         "MAINS-P19   10.0000000%</TD></TR>"));
  EXPECT_EQ(Count(page1, "<TR><TD ALIGN=RIGHT>"), 4);
  EXPECT_EQ(Hidden(page1, "LASTBOND"), "ACME-2005-A ENT-WATER-MAINS-P19");
  EXPECT_EQ(Hidden(page1, "NEXTBOND"), "ACME-2005-A GEN-CITY-PARKS-P18");
  EXPECT_FALSE(Has(page1, kPriorButton));
  EXPECT_TRUE(Has(page1, kNextButton));
  // 10 % of ACME: principal 10,000, interest 1,000; the "Periodic Debt
  // Service" total is their sum; the line totals 10 % of 5,000 + 105,000.
  EXPECT_TRUE(Has(page1, "<EM><B>10,000.00</EM></B>"));
  EXPECT_TRUE(Has(page1, "<EM><B>1,000.00</EM></B>"));
  EXPECT_TRUE(Has(page1, "<EM><B>11,000.00</EM></B></font></TD><TD ALIGN=RIGHT><font face=\"Times New Roman\" "
                         "size=\"2\"><EM><B>11,000.00</EM></B>"));
  // The first row: fiscal year, date, principal, coupon rate (0: no
  // maturity is paid), interest, credit enhancement 0.00, periodic debt
  // service, fiscal-year total (0: the year goes on).
  EXPECT_TRUE(Has(page1, "<TR><TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">2006</font></TD>"
                         "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">07/01/2005</font></TD>"
                         "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">0.00</font></TD>"
                         "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">0.000</font></TD>"
                         "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">250.00</font></TD>"
                         "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">0.00</font></TD>"
                         "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">250.00</font></TD>"
                         "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">0.00</font></TD></TR>"));

  DeleteAll("bondmstr");
  Request nextRequest = Paging(first, page1, "Next", kAllocFields);
  Response next;
  const std::string page2 = Alloc(nextRequest, next);
  EXPECT_TRUE(next.cookies().empty());
  EXPECT_TRUE(Has(page2, "<TD COLSPAN=8>ACME-2005-A&nbsp&nbsp&nbspGEN-CITY-PARKS-P18   30.0000000%"));
  EXPECT_EQ(Hidden(page2, "LASTBOND"), "ACME-2005-A ENT-WATER-MAINS-P19");
  EXPECT_EQ(Hidden(page2, "NEXTBOND"), "ACME-2005-A GEN-CITY-ROADS-P17");
  EXPECT_TRUE(Has(page2, kPriorButton));
  EXPECT_TRUE(Has(page2, kNextButton));

  Request priorRequest = Paging(first, page2, "Prior", kAllocFields);
  Response prior;
  EXPECT_EQ(Alloc(priorRequest, prior), page1);

  // Walk to the end: ROADS, CITY (no rows: ZZZZZZZZ at 100 %), TOWN.
  std::string page = page2;
  std::vector<std::string> heads;
  for (int i = 0; i < 3; ++i) {
    Request r = Paging(first, page, "Next", kAllocFields);
    Response resp;
    page = Alloc(r, resp);
    heads.push_back(Hidden(page, "NEXTBOND"));
  }
  EXPECT_TRUE(Has(page, "<TD COLSPAN=8>TOWN-2005-B&nbsp&nbsp&nbspZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ  100.0000000%"));
  EXPECT_EQ(Hidden(page, "NEXTBOND"), "TOWN-2005-B ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ");
  EXPECT_EQ(Hidden(page, "LASTBOND"), "CITY-2005-C ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ");
  EXPECT_TRUE(Has(page, kPriorButton));
  EXPECT_FALSE(Has(page, kNextButton));
}

// A run of one group: "Return to Start" only, both keys the group's own. A
// key that names no group shows the run's first group.
TEST_P(ReportPagesTest, AllocSingleGroupAndUnknownKey) {
  Request request = FirstCall(RangeFields{}, "SlxnCriteria=0=TOWN");
  Response first;
  const std::string page = Alloc(request, first);
  const std::string key = "TOWN-2005-B ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ";
  EXPECT_EQ(Hidden(page, "LASTBOND"), key);
  EXPECT_EQ(Hidden(page, "NEXTBOND"), key);
  EXPECT_FALSE(Has(page, kPriorButton));
  EXPECT_FALSE(Has(page, kNextButton));
  EXPECT_TRUE(Has(page, kStartButton));

  Request unknown = Paging(first, page, "Next", kAllocFields);
  Request changed;
  changed.AddCookie("DBAlias", folder().alias());
  for (const char* name : {"UID", "StartFYear", "EndFYear"}) changed.AddCookie(name, CookieValue(first, name));
  changed.AddQuery("FMIFY", "07");
  changed.AddQuery("ORG", "County of Test");
  changed.AddQuery("NEXTBOND", "NO SUCH GROUP");
  changed.AddQuery("SUBMITBTN", "Next");
  Response r;
  EXPECT_EQ(Alloc(changed, r), page);
}

// A run without lines: an empty group, zero totals, "Return to Start" only.
TEST_P(ReportPagesTest, AllocEmptyRun) {
  Request request = FirstCall(RangeFields{}, "SlxnCriteria=0=NOBODY");
  Response first;
  const std::string page = Alloc(request, first);
  EXPECT_EQ(Count(page, "<TR><TD ALIGN=RIGHT>"), 0);
  EXPECT_EQ(Count(page, "<EM><B>0.00</EM></B>"), 4);
  EXPECT_FALSE(Has(page, kPriorButton));
  EXPECT_FALSE(Has(page, kNextButton));
  EXPECT_TRUE(Has(page, kStartButton));
}

// Before, a run cut short (its host killed while its lines went in) was
// served from the lines written so far as if it were the whole report. Now
// its pages answer the run-gone page, and the first start after the grace
// removes its rows. The cut is made by taking the completion mark off a
// whole run: lines written, no mark.
TEST_P(ReportPagesTest, PagesOfARunCutShortAnswerRunGone) {
  struct Case {
    bool alloc;
    const char* rptNum;
  };
  // The pinned clock times the runs on every engine.
  const ScopedHostRunClock hostClock;
  for (const Case& c : {Case{false, "04"}, Case{true, "61"}}) {
    SCOPED_TRACE(c.rptNum);
    DeleteAll("Rptdtl");
    DeleteAll("Rpthead");
    Response first;
    std::string page;
    {
      const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
      Request request = FirstCall(RangeFields{});
      page = c.alloc ? Alloc(request, first) : CombDsv(request, first);
    }
    const std::string uid = CookieValue(first, "UID");
    const std::vector<platform::ado::Value> key{platform::ado::Value(uid), platform::ado::Value(c.rptNum)};
    ASSERT_GT(RowCount("Rptdtl"), 0);
    folder().conn().Execute(
        "UPDATE \"Rpthead\" SET \"Nv2MiscReal8\" = 0 WHERE \"AUser\" = $1 AND \"ARptNum\" = $2", key);
    const int64_t lines = RowCount("Rptdtl");

    const std::vector<std::string>& fields = c.alloc ? kAllocFields : kCombFields;
    Request nextRequest = Paging(first, page, "Next", fields);
    Response next;
    const std::string gone = c.alloc ? Alloc(nextRequest, next) : CombDsv(nextRequest, next);
    EXPECT_TRUE(Has(gone, "This report is no longer available.")) << gone;
    EXPECT_TRUE(Has(gone, std::string("<A HREF=\"./select1.asp?ReportType=") + c.rptNum + "\">")) << gone;

    // A start inside the grace leaves the rows (the run might still be
    // being written); the first one after it removes them.
    {
      const platform::ScopedFixedClock clock({2006, 3, 14, 10, 1, 30});
      Request request = FirstCall(RangeFields{});
      Response response;
      c.alloc ? Alloc(request, response) : CombDsv(request, response);
    }
    EXPECT_EQ(RowCount("Rptdtl"), 2 * lines);
    {
      const platform::ScopedFixedClock clock({2006, 3, 14, 10, 2, 30});
      Request request = FirstCall(RangeFields{});
      Response response;
      c.alloc ? Alloc(request, response) : CombDsv(request, response);
    }
    WaitForReportRunRemovals();  // its lines go after the answer
    EXPECT_EQ(RowCount("Rptdtl"), 2 * lines);  // the run of 10:01:30 and the new one
    EXPECT_EQ(RowCount("Rpthead"), 2);
  }
}

// A session that runs `hook` once, after the transaction that claimed a
// run has committed.
class AfterClaimSession : public platform::ado::Session {
 public:
  AfterClaimSession(std::unique_ptr<platform::ado::Session> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  platform::ado::Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<platform::ado::Value>& params,
              std::vector<platform::ado::Row>* rows) override {
    const int64_t n = inner_->Run(sql, params, rows);
    if (sql.starts_with("INSERT INTO \"Rpthead\"") && n == 1) claimed_ = true;
    if (claimed_ && hook_ && sql == "COMMIT") {
      auto hook = std::move(hook_);
      hook_ = nullptr;
      hook();
    }
    return n;
  }
  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<platform::ado::Row>& rows) override {
    inner_->AppendRows(table, columns, rows);
  }
  std::vector<platform::ado::ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    return inner_->DescribeTable(table, actual_name);
  }

 private:
  std::unique_ptr<platform::ado::Session> inner_;
  std::function<void()> hook_;
  bool claimed_ = false;
};

// Before, a run whose claim another start took over while it was being
// generated failed with the database layer's own error, which the page
// threw on: HTTP 500. Now its visitor gets "The report was not made.", and
// the run that holds the id now is left as it is.
TEST_P(ReportPagesTest, ARunWhoseClaimWasTakenOverIsNotMade) {
  Request request = FirstCall(RangeFields{});
  report_pages::PrepareReportRun(request, "04", true);
  TWebDataModule1 dm;
  dm.ADOConnection.SetSessionDecorator([this](std::unique_ptr<platform::ado::Session> inner) {
    return std::unique_ptr<platform::ado::Session>(std::make_unique<AfterClaimSession>(std::move(inner), [this] {
      // Taken for a dead run, removed, and the id claimed by another start.
      folder().conn().Execute("UPDATE \"Rpthead\" SET \"" + std::string(kRunClaimColumn) + "\" = 'another'");
    }));
  });
  OpenWebData(folder().alias(), dm);
  Response response;
  EXPECT_FALSE(report_pages::GenerateDebtSvcRun(response, dm, "Combined Debt Service", folder().alias()));
  const std::string& page = response.body();
  EXPECT_TRUE(Has(page, "<H3>The report was not made.</H3>")) << page;
  EXPECT_TRUE(Has(page, "<A HREF=\"./select1.asp?ReportType=04\">")) << page;
  EXPECT_EQ(RowCount("Rptdtl"), 0);
  platform::ado::Table head(folder().conn(), WebDataTable("Rpthead"));
  head.Open();
  ASSERT_EQ(head.RecordCount(), 1);
  head.First();
  EXPECT_EQ(head.AsString(kRunClaimColumn), "another");
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportPagesTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

// Before, an issue whose last payment was a call before its last period
// lost its last fiscal year's total on the allocations page (0.00 on that
// payment, or no line at all). LAST-2005-A: 50,000 at 4 % to 01/01/2006;
// 100,000 at 5 % to 01/01/2008 called 03/01/2006 at par (60 of 180 days'
// interest 833.33). Fiscal years are calendar years: 2005 is 07/01/2005
// (3,500); 2006 is 01/01/2006 (53,500) and the call (100,833.33).
class FinalCallPagesTest : public ReportPagesTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    pages_test::StoreIssue(folder(), fixture::FinalCallIssue(), {"LAST", 2005, "A"});
  }
  RangeFields Range() const {
    RangeFields f;
    f.fiscYr = "1";
    f.dsvDate = "C";
    return f;
  }
};

TEST_P(FinalCallPagesTest, AllocationsShowTheLastYearOnTheCall) {
  Request request = FirstCall(Range());
  Response response;
  const std::string page = Alloc(request, response);
  // The call's line: principal, coupon, interest, 0.00, its debt service
  // and the year's total; the totals row's line total is both years'.
  EXPECT_TRUE(Has(page, "03/01/2006")) << page;
  EXPECT_TRUE(Has(page, "100,833.33</font></TD><TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">"
                        "154,333.33</font></TD></TR>"))
      << page;
  EXPECT_TRUE(Has(page, "157,833.33</EM></B></font></TD></TR>")) << page;
}

TEST_P(FinalCallPagesTest, CombinedDebtServiceHasTheCallInTheLastYear) {
  Request request = FirstCall(Range());
  Response first;
  const std::string page2005 = CombDsv(request, first);
  Request next = Paging(first, page2005, "Next", kCombFields);
  Response response;
  const std::string page2006 = CombDsv(next, response);
  EXPECT_EQ(Hidden(page2006, "FYEAR"), "2006");
  EXPECT_TRUE(Has(page2006, "03/01/2006")) << page2006;
  // Page totals: principal 150,000, interest 3,500 + 833.33, and their sum.
  EXPECT_TRUE(Has(page2006, "150,000.00</EM></B></font></TD>")) << page2006;
  EXPECT_TRUE(Has(page2006, "154,333.33</EM></B></font></TD>")) << page2006;
}

INSTANTIATE_TEST_SUITE_P(Engines, FinalCallPagesTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
