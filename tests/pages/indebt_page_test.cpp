// The combined indebtedness page, called as the host calls a component,
// over issues stored in a test database: the first call that generates a
// run and sets its cookies, paging through the stored run without
// generating, the search for a year with lines, "Return to Start", Secure
// Mode, bad input, escaping and bound values.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/bond_loader.h"
#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/report_state.h"
#include "pages/comb_indebt.h"
#include "tests/pages/page_harness.h"
#include "tests/support/indebt_fixture.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::AllDbEngines;
using orvel_test::DbEngineName;
using orvel_test::DbEngineTest;
using pages_test::CallPage;
using platform::asp::Request;
using platform::asp::Response;

using Pairs = std::vector<std::pair<std::string, std::string>>;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string TotalsRow(const std::string& face, const std::string& zero, const std::string& current,
                      const std::string& total) {
  const std::string h = "<TD><font face=\"Times New Roman\" size=\"2\"><EM><B>";
  const std::string e = "</EM></B></font></TD>";
  const std::string a = "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\"><EM><B>";
  return "<TR ALIGN=CENTER BgColor = Yellow>" + h + "TOTALS " + e + h + "-" + e + h + "-" + e + h + "-" + e + a +
         face + e + h + "-" + e + a + zero + e + a + current + e + a + total + e + "</TR>";
}

std::string Hidden(const std::string& name, const std::string& value) {
  return "<INPUT TYPE=\"hidden\" NAME=\"" + name + "\" VALUE=\"" + value + "\">";
}

const std::string kPriorButton = "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Prior\">";
const std::string kNextButton = "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Next\">";

class IndebtPageTest : public DbEngineTest {
 protected:
  struct Answer {
    std::string body;
    std::vector<std::pair<std::string, std::string>> cookies;  // name, value, in the order set
  };

  Answer Call(const Pairs& form, const Pairs& query, const Pairs& cookies) {
    Request request;
    Response response;
    for (const auto& [k, v] : form) request.AddForm(k, v);
    for (const auto& [k, v] : query) request.AddQuery(k, v);
    request.AddCookie("DBAlias", folder().alias());
    for (const auto& [k, v] : cookies) request.AddCookie(k, v);
    try {
      CallPage<TCombIndebt>(request, response, &TCombIndebt::Report);
    } catch (...) {
      last_ = Answer{response.body(), {}};
      for (const auto& [name, c] : response.cookies()) last_.cookies.emplace_back(name, c.value());
      throw;
    }
    Answer a{response.body(), {}};
    for (const auto& [name, c] : response.cookies()) {
      EXPECT_TRUE(c.expires().has_value()) << name;
      a.cookies.emplace_back(name, c.value());
    }
    return a;
  }

  static Pairs RangeForm(const std::string& fiscYr, TDateRec begin, TDateRec end, const std::string& org = "Test County",
                         const std::string& dsvDate = "") {
    return {{"FiscYr", fiscYr},
            {"BDateD", std::to_string(begin.Day)}, {"BDateM", std::to_string(begin.Month)},
            {"BDateY", std::to_string(begin.Year)}, {"EDateD", std::to_string(end.Day)},
            {"EDateM", std::to_string(end.Month)}, {"EDateY", std::to_string(end.Year)},
            {"OrgName", org}, {"DSVDate", dsvDate}};
  }

  // The run's cookies as the browser sends them back.
  static Pairs RunCookies(const Answer& first) {
    Pairs p;
    for (const auto& c : first.cookies) p.push_back(c);
    return p;
  }

  // Rows of the report work table `table` ("Rpthead" or "Rptdtl"), all runs.
  int64_t CountRows(const std::string& table) {
    TWebDataModule1 dm;
    OpenWebData(folder().alias(), dm);
    platform::ado::Table& t = table == "Rpthead" ? dm.RptHead : dm.RptDtl;
    t.SetFiltered(false);
    return t.RecordCount();
  }

  Answer last_;
};

// FiscYr 7 and 08/01/2005 to 03/01/2007: the first year is 2006 (July 2005
// to June 2006), the last 2007. Hand computation for the first page (the
// current-interest issue, lines 08/01/2005 to 06/01/2006): face values
// 5 x 3,000,000 + 6 x 2,000,000 = 27,000,000; current interest (30 + 60 +
// 90 + 120 + 150) days x 80,000 / 180 + the same days x 50,000 / 180 =
// 200,000 + 125,000 = 325,000.
TEST_P(IndebtPageTest, FirstCallGeneratesAndShowsFirstFiscalYear) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const Answer a = Call(RangeForm("7", {2005, 8, 1}, {2007, 3, 1}, "Test County", "I"), {}, {});

  ASSERT_EQ(a.cookies.size(), 3u);
  EXPECT_EQ(a.cookies[0].first, "UID");
  EXPECT_EQ(a.cookies[0].second.size(), 3u);
  EXPECT_EQ(a.cookies[1], (std::pair<std::string, std::string>{"StartFYear", "2006"}));
  EXPECT_EQ(a.cookies[2], (std::pair<std::string, std::string>{"EndFYear", "2007"}));
  EXPECT_EQ(RptGenState.CallDateMode, 1);  // "I" is not offered here
  EXPECT_FALSE(RptGenState.IgnoreCallsSw);

  const std::string& b = a.body;
  EXPECT_EQ(b.rfind("<HTML><HEAD><TITLE>Combined Indebtedness Report : TestDb</TITLE></HEAD><BODY>", 0), 0u);
  EXPECT_NE(b.find("color=Navy>Fiscal Year:</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\" "
                   "color=Navy>2006</font></td>"),
            std::string::npos);
  EXPECT_NE(b.find("First Month in Fiscal Year:</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\" "
                   "color=Navy>07</font></td>"),
            std::string::npos);
  // 11 lines alternating plain and Aqua, the first plain.
  EXPECT_EQ(Count(b, "<TR ALIGN=CENTER>"), 6);
  EXPECT_EQ(Count(b, "<TR ALIGN=CENTER BgColor = Aqua>"), 5);
  const std::string c = "<TD><font face=\"Times New Roman\" size=\"2\">";
  const std::string r = "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">";
  const std::string e = "</font></TD>";
  EXPECT_NE(b.find("<TR ALIGN=CENTER>" + c + "2006" + e + c + "08/01/2005" + e + c + "ACME-2005-A" + e + c +
                   "General Obligation Refunding B" + e + r + "3,000,000.00" + e + c + "30" + e + r + "0.00" + e +
                   r + "13,333.33" + e + r + "3,013,333.33</font></TD></TR>"),
            std::string::npos);
  EXPECT_NE(b.find(TotalsRow("27,000,000.00", "0.00", "325,000.00", "27,325,000.00")), std::string::npos);
  EXPECT_EQ(b.find("GRAND TOTALS"), std::string::npos);
  EXPECT_NE(b.find("<FORM METHOD=\"GET\" ACTION=\"./CombIndebt.asp\">" + Hidden("FYEAR", "2006") +
                   Hidden("FMIFY", "07") + Hidden("ORG", "Test County") + kNextButton +
                   "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Return to Start\"></FORM></BODY></HTML>"),
            std::string::npos);
  EXPECT_EQ(b.find(kPriorButton), std::string::npos);
}

// Paging reads the stored run: it still shows the lines after the issue is
// gone from the database, writes no cookie and no new head row.
TEST_P(IndebtPageTest, PagingShowsStoredRunWithoutGenerating) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const Answer first = Call(RangeForm("7", {2005, 8, 1}, {2007, 3, 1}), {}, {});
  folder().conn().Execute("DELETE FROM bondmstr");
  folder().conn().Execute("DELETE FROM \"MATURITY\"");

  const Pairs paging = {{"FYEAR", "2006"}, {"FMIFY", "07"}, {"ORG", "Test County"}, {"SUBMITBTN", "Next"}};
  const Answer next = Call({}, paging, RunCookies(first));
  EXPECT_TRUE(next.cookies.empty());
  EXPECT_NE(next.body.find(Hidden("FYEAR", "2007")), std::string::npos);
  // 07/01/2006 to 01/01/2007: seven lines, the last one on the final
  // payment date with nothing outstanding.
  EXPECT_EQ(Count(next.body, "<TR ALIGN=CENTER>") + Count(next.body, "<TR ALIGN=CENTER BgColor = Aqua>"), 7);
  EXPECT_NE(next.body.find(kPriorButton), std::string::npos);
  EXPECT_EQ(next.body.find(kNextButton), std::string::npos);
  EXPECT_EQ(next.body.find("GRAND TOTALS"), std::string::npos);  // not even on the last year

  const Pairs back = {{"FYEAR", "2007"}, {"FMIFY", "07"}, {"ORG", "Test County"}, {"SUBMITBTN", "Prior"}};
  const Answer prior = Call({}, back, RunCookies(first));
  EXPECT_NE(prior.body.find(TotalsRow("27,000,000.00", "0.00", "325,000.00", "27,325,000.00")), std::string::npos);
  EXPECT_EQ(CountRows("Rpthead"), 1);
}

// Before, a run cut short (its host killed while the lines went in) was
// paged through as a whole report from the lines written so far. Now its
// pages answer the run-gone page. The cut: a whole run without its
// completion mark, as its lines stand when the last write never came.
TEST_P(IndebtPageTest, RunCutShortAnswersRunGone) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const Answer first = Call(RangeForm("7", {2005, 8, 1}, {2007, 3, 1}), {}, {});
  ASSERT_GT(CountRows("Rptdtl"), 0);
  folder().conn().Execute("UPDATE \"Rpthead\" SET \"Nv2MiscReal8\" = 0");

  const Pairs paging = {{"FYEAR", "2006"}, {"FMIFY", "07"}, {"ORG", "Test County"}, {"SUBMITBTN", "Next"}};
  const Answer next = Call({}, paging, RunCookies(first));
  EXPECT_NE(next.body.find("This report is no longer available."), std::string::npos) << next.body;
  EXPECT_NE(next.body.find("<A HREF=\"./select1.asp?ReportType=07\">"), std::string::npos);
  EXPECT_EQ(next.body.find("TOTALS"), std::string::npos);
}

// Years without lines are skipped: "Next" from 2007 goes on to 2010 (the
// late issue), "Prior" from 2010 back to 2007; a first call whose first year
// is empty shows the next year with lines; "Prior" onto an empty first year
// turns there and shows the second year again.
TEST_P(IndebtPageTest, SearchSkipsYearsWithoutLines) {
  indebt_test::StoreCurrentInterestIssue(folder());
  indebt_test::StoreLateIssue(folder());
  const Answer first = Call(RangeForm("1", {2004, 1, 1}, {2010, 6, 1}), {}, {});
  EXPECT_NE(first.body.find(Hidden("FYEAR", "2005")), std::string::npos);
  EXPECT_NE(first.body.find(kPriorButton), std::string::npos);  // 2005 is after the first year 2004

  auto page = [&](const std::string& year, const std::string& button) {
    return Call({}, {{"FYEAR", year}, {"FMIFY", "01"}, {"ORG", "X"}, {"SUBMITBTN", button}}, RunCookies(first)).body;
  };
  EXPECT_NE(page("2007", "Next").find(Hidden("FYEAR", "2010")), std::string::npos);
  EXPECT_NE(page("2010", "Prior").find(Hidden("FYEAR", "2007")), std::string::npos);
  EXPECT_NE(page("2005", "Prior").find(Hidden("FYEAR", "2005")), std::string::npos);
  // FYEAR missing: "Next" gives year 1, outside the run: shown without search.
  const std::string outside = page("", "Next");
  EXPECT_NE(outside.find(Hidden("FYEAR", "1")), std::string::npos);
  EXPECT_NE(outside.find(TotalsRow("0.00", "0.00", "0.00", "0.00")), std::string::npos);
}

TEST_P(IndebtPageTest, HugeRangeWithoutLinesEndsAtOnce) {
  // The search for a year with lines used to build the page of every empty
  // year, so a range of two billion years kept the page busy for hours.
  // Such a year is now refused on entry (dates run from 1921 to 2399); the
  // longest range that is taken still ends at once.
  EXPECT_THROW(Call(RangeForm("1", {2004, 1, 1}, {2000000000, 6, 1}), {}, {}), ERequestValueError);
  const Answer first = Call(RangeForm("1", {1921, 1, 1}, {2399, 6, 1}), {}, {});
  EXPECT_NE(first.body.find(Hidden("FYEAR", "2399")), std::string::npos);
  const Answer prior =
      Call({}, {{"FYEAR", "2399"}, {"FMIFY", "01"}, {"ORG", "X"}, {"SUBMITBTN", "Prior"}}, RunCookies(first));
  // Back at the first year, which has no lines either: the search turns and
  // ends on the last year.
  EXPECT_NE(prior.body.find(Hidden("FYEAR", "2399")), std::string::npos);
}

TEST_P(IndebtPageTest, ReturnToStartIsRefreshTagAlone) {
  const std::string tag = "<META http-equiv=\"refresh\" CONTENT=\"0;URL=./OrvelWebSQL.asp\">";
  const Answer byQuery = Call({}, {{"SUBMITBTN", "Return to Start"}}, {});
  EXPECT_EQ(byQuery.body, tag);
  EXPECT_TRUE(byQuery.cookies.empty());
  EXPECT_EQ(Call({{"SUBMITBTN", "Return to Start"}}, {}, {}).body, tag);
}

TEST_P(IndebtPageTest, SecureModeClosesThePage) {
  indebt_test::StoreCurrentInterestIssue(folder());
  folder().WriteFile("Tavrin.ini", "[CUSTOMVSN]\nCUSTOMVSN=ZQV\n");
  const Answer a = Call(RangeForm("7", {2005, 8, 1}, {2007, 3, 1}), {}, {});
  EXPECT_EQ(a.body, SecureModePage(MainPageUrl));
  EXPECT_TRUE(a.cookies.empty());
  EXPECT_EQ(CountRows("Rpthead"), 0);
}

// A first call with a field that is not a whole number, or a paging call
// without its year cookies, fails before anything is generated or written.
TEST_P(IndebtPageTest, BadNumbersFailBeforeAnythingIsWritten) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const std::pair<std::string, std::string> bad[] = {
      {"FiscYr", "7x"}, {"FiscYr", ""}, {"BDateY", "2005.0"}, {"EDateM", " 3"}, {"BDateD", "99999999999"},
      {"SUBMITBTN", "next"},  // another spelling is no paging call
  };
  for (const auto& [field, value] : bad) {
    Pairs form = RangeForm("7", {2005, 8, 1}, {2007, 3, 1});
    for (auto& f : form) {
      if (f.first == field) f.second = value;
    }
    if (field == "SUBMITBTN") form = {{"SUBMITBTN", value}};
    EXPECT_THROW(Call(form, {}, {}), EConvertError) << field << "='" << value << "'";
    EXPECT_TRUE(last_.body.empty());
    EXPECT_TRUE(last_.cookies.empty());
  }
  EXPECT_EQ(CountRows("Rpthead"), 0);

  const Pairs next = {{"FYEAR", "2006"}, {"SUBMITBTN", "Next"}};
  EXPECT_THROW(Call({}, next, {{"UID", "123"}, {"EndFYear", "2007"}}), EConvertError);
  EXPECT_THROW(Call({}, next, {{"UID", "123"}, {"StartFYear", "2006"}, {"EndFYear", "x"}}), EConvertError);
}

// Before, 02/30/2000 went into this report's range and the database
// refused it with a page error (the other two reports took it as it came).
// Every report now checks its dates on entry: a bad request naming the
// three fields and the date, before anything is generated or written.
TEST_P(IndebtPageTest, ImpossibleDatesAreBadRequests) {
  indebt_test::StoreCurrentInterestIssue(folder());
  struct Case {
    TDateRec begin;
    TDateRec end;
    const char* field;
    const char* value;
  };
  const Case cases[] = {
      {{2000, 2, 30}, {2007, 3, 1}, "BDateM/BDateD/BDateY", "2/30/2000"},
      {{2005, 8, 1}, {2007, 13, 1}, "EDateM/EDateD/EDateY", "13/1/2007"},
      {{2005, 8, 0}, {2007, 3, 1}, "BDateM/BDateD/BDateY", "8/0/2005"},
      {{1920, 12, 31}, {2007, 3, 1}, "BDateM/BDateD/BDateY", "12/31/1920"},
      {{2005, 8, 1}, {2400, 1, 1}, "EDateM/EDateD/EDateY", "1/1/2400"},
  };
  for (const Case& c : cases) {
    try {
      Call(RangeForm("7", c.begin, c.end), {}, {});
      ADD_FAILURE() << c.value << " was taken";
    } catch (const ERequestValueError& e) {
      EXPECT_EQ(e.field(), c.field);
      EXPECT_EQ(e.value(), c.value);
    }
    EXPECT_TRUE(last_.body.empty());
    EXPECT_TRUE(last_.cookies.empty());
  }
  EXPECT_EQ(CountRows("Rpthead"), 0);
  // The last day of February of a leap year is a date.
  EXPECT_NO_THROW(Call(RangeForm("7", {2004, 2, 29}, {2007, 3, 1}), {}, {}));
}

// Request text is escaped in the page; cookie and query values reach the
// database only as bound values.
TEST_P(IndebtPageTest, RequestTextEscapedAndBound) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const Answer first = Call(RangeForm("7", {2005, 8, 1}, {2007, 3, 1}, "A&B <County> \"x\""), {}, {});
  EXPECT_NE(first.body.find("COLOR=MAROON>A&amp;B &lt;County&gt; &quot;x&quot;</FONT></EM></H3>"),
            std::string::npos);
  EXPECT_NE(first.body.find(Hidden("ORG", "A&amp;B &lt;County&gt; &quot;x&quot;")), std::string::npos);

  const Pairs paging = {{"FYEAR", "2006"}, {"FMIFY", "\"><script>"}, {"ORG", "<b>"}, {"SUBMITBTN", "Next"}};
  const Answer a = Call({}, paging, {{"UID", "1' OR '1'='1"}, {"StartFYear", "2006"}, {"EndFYear", "2007"}});
  EXPECT_EQ(a.body.find("<script>"), std::string::npos);
  EXPECT_EQ(a.body.find("<b>"), std::string::npos);
  // The quoted user id names no run: the page that says the run has gone.
  EXPECT_NE(a.body.find("This report is no longer available."), std::string::npos);
  EXPECT_NE(a.body.find("<A HREF=\"./select1.asp?ReportType=07\">"), std::string::npos);
  // The run itself is untouched.
  EXPECT_GT(CountRows("Rptdtl"), 0);
}

// An issue that the engines cannot schedule is named on the Calculation
// Error page; the run is not kept and no cookie is written. An impossible
// begin date reaches the first line it would date and fails there, with
// nothing kept either.
TEST_P(IndebtPageTest, FailedGenerationKeepsNothing) {
  indebt_test::StoreCurrentInterestIssue(folder());
  folder().Insert("bondmstr", {{"AIssuerCd", "BAD"}, {"SDatedYr", 2005}, {"ABondId", "B"},
                               {"SNumOfSeries", 0}, {"SMaxNumberOfPds", 600}, {"SDebtSvcPmtFreq", 3},
                               {"SPdsPerYr", 2}});
  const Answer a = Call(RangeForm("7", {2005, 8, 1}, {2007, 3, 1}), {}, {});
  EXPECT_NE(a.body.find("Cannot Compute This Page"), std::string::npos);
  EXPECT_NE(a.body.find("BAD-2005-B"), std::string::npos);
  EXPECT_TRUE(a.cookies.empty());
  EXPECT_EQ(CountRows("Rpthead"), 0);
  EXPECT_EQ(CountRows("Rptdtl"), 0);

  folder().conn().Execute("DELETE FROM bondmstr WHERE \"AIssuerCd\" = 'BAD'");
  EXPECT_THROW(Call(RangeForm("7", {2005, 13, 1}, {2007, 3, 1}), {}, {}), EConvertError);
  EXPECT_TRUE(last_.body.empty());
  EXPECT_EQ(CountRows("Rptdtl"), 0);
}

TEST_P(IndebtPageTest, DebtServiceDateOption) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const std::pair<std::string, int> cases[] = {{"U", 2}, {"C", 0}, {"TH", 1}, {"I", 1}, {"", 1}, {"u", 1}};
  for (const auto& [option, mode] : cases) {
    Call(RangeForm("1", {2005, 1, 1}, {2005, 2, 1}, "Test County", option), {}, {});
    EXPECT_EQ(RptGenState.CallDateMode, mode) << "'" << option << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, IndebtPageTest, AllDbEngines(), DbEngineName);

}  // namespace
