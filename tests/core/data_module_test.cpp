// The data module: the link fields of BondMast, the bond list's table and
// its cell formats, and the document range, on every test engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/records.h"
#include "core/working_state.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngineTest;
using orvel_test::Fields;
using platform::ado::Date;

// Counts occurrences that don't overlap. The search resumes after each match by the length of
// `what`, so `what` must not be empty or it would never advance.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The cells of data row `row` (1-based) of a producer's HTML.
std::string RowHtml(const std::string& html, int row) {
  // Row 0 is the title row, so data row N is the table's (N+1)th <TR>. Fewer rows than asked for
  // give an empty string, which then fails the comparison in the calling test.
  std::size_t at = 0;
  for (int i = 0; i <= row; ++i) {
    at = html.find("<TR>", at);
    if (at == std::string::npos) return "";
    // Step past the four characters of this <TR> so the next search finds the following one. On
    // the last pass `at` stays on the tag, so the result includes it.
    if (i < row) at += 4;
  }
  // The 5 is the length of "</TR>", which keeps the closing tag in the result.
  return html.substr(at, html.find("</TR>", at) + 5 - at);
}

class DataModuleTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    if (IsSkipped()) return;
    // The working records are globals that outlive a test. Clearing them keeps the IssueHdr key
    // set by one test from reaching the next.
    ResetWorkingRecords();
    InitIssue();
  }
  // Writes the three key fields first and appends `extra` after them. Tests add their bonds before
  // calling OpenWebData.
  void AddBond(const std::string& issuer, int year, const std::string& id, Fields extra = {}) {
    Fields f = {{"AIssuerCd", issuer}, {"SDatedYr", year}, {"ABondId", id}};
    f.insert(f.end(), extra.begin(), extra.end());
    folder().Insert("bondmstr", f);
  }
  // googletest builds a new fixture object for each test, so a changed setting such as MaxRows
  // does not carry over.
  TWebDataModule1 dm_;
};

TEST_P(DataModuleTest, LinkFieldsOfARow) {
  AddBond("ACME", 2005, "A");
  OpenWebData(folder().alias(), dm_);
  dm_.BondMast.First();
  EXPECT_EQ(dm_.BondMast.AsString("Links"),
            "<A HREF=\"Production.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A\">Bond Production Report</A>");
  // Unlike the other links, this one adds DSVDate=N after the key, and its text ends in a space
  // before the closing tag.
  EXPECT_EQ(dm_.BondMast.AsString("DsvLink"),
            "<A HREF=\"DebtSvcSched.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A&DSVDate=N\">Debt Service Schedule "
            "</A>");
  EXPECT_EQ(dm_.BondMast.AsString("Statistics"),
            "<A HREF=\"BondStats.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A\">Bond Statistics Report</A>");
  EXPECT_EQ(dm_.BondMast.AsString("IndivDsv"),
            "<A HREF=\"MtyRange.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A\">Debt Service for a maturity</A>");
  EXPECT_EQ(dm_.BondMast.AsString("DocsLink"),
            "<A HREF=\"BondDiscDoc.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A\">View disclosure documents</A>");
}

TEST_P(DataModuleTest, LinkFieldsEncodeTheKey) {
  // A stored code with characters that would end the attribute or add query
  // fields: percent-encoded, it can do neither.
  AddBond("A&B\"><x y", 2005, "%'_");
  OpenWebData(folder().alias(), dm_);
  dm_.BondMast.First();
  // Each reserved character becomes its hex code: & is %26, the quote %22, > %3E, < %3C, the space
  // %20, % itself %25 and the apostrophe %27. The underscore stays as it is.
  EXPECT_EQ(dm_.BondMast.AsString("Links"),
            "<A HREF=\"Production.asp?AIssuerCd=A%26B%22%3E%3Cx%20y&SDatedYr=2005&ABondId=%25%27_\">"
            "Bond Production Report</A>");
}

TEST_P(DataModuleTest, TableHtml) {
  AddBond("ACME", 2005, "A", {{"ABondDesc", "Water <b>& Sewer</b>"}, {"AIssueTypCd", "GO"},
                              {"NTotPrin", 1234567.0}});
  AddBond("ACME", 2006, "B", {{"NTotPrin", 1500.5}});  // empty description and type
  AddBond("BETA", 2007, "C", {{"ABondDesc", "Third"}, {"NTotPrin", 0.0}});
  OpenWebData(folder().alias(), dm_);
  dm_.BondMast.First();
  const std::string html = dm_.BondListTableProducer.Content();
  const std::string F = "<FONT FACE=ARIAL SIZE=1>", E = "</FONT>";

  // The caption is everything before the first line break, ahead of the table tag.
  EXPECT_EQ(html.substr(0, html.find('\n')), "List of Bond Issues");
  EXPECT_NE(html.find("<TABLE ALIGN=\"center\" BORDER=1>"), std::string::npos);
  EXPECT_EQ(RowHtml(html, 0),
            "<TR><TH BGCOLOR=\"LightYellow\">" + F + "Issuer Code" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Dated Year" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Suffix" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Bond Description" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Issue Type Code" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Face Value" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Click here to view a debt service schedule" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Click here to view a bond production report" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Click here to view statistics" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "Debt service for a maturity" + E + "</TH>"
            "<TH BGCOLOR=\"LightYellow\">" + F + "List of bond-related documents" + E + "</TH></TR>");
  const std::string q = "AIssuerCd=ACME&SDatedYr=2005&ABondId=A";
  // Text from the database is escaped, so the <b> in the description shows as literal text, while
  // the link columns keep their anchors as working markup. Only the first column carries a colour
  // of its own.
  EXPECT_EQ(RowHtml(html, 1),
            "<TR><TD BGCOLOR=\"White\">" + F + "ACME" + E + "</TD>"
            "<TD>" + F + "2005" + E + "</TD>"
            "<TD>" + F + "A" + E + "</TD>"
            "<TD>" + F + "Water &lt;b&gt;&amp; Sewer&lt;/b&gt;" + E + "</TD>"
            "<TD>" + F + "GO" + E + "</TD>"
            "<TD>" + F + "$1,234,567.00" + E + "</TD>"
            "<TD>" + F + "<A HREF=\"DebtSvcSched.asp?" + q + "&DSVDate=N\">Debt Service Schedule </A>" + E + "</TD>"
            "<TD>" + F + "<A HREF=\"Production.asp?" + q + "\">Bond Production Report</A>" + E + "</TD>"
            "<TD>" + F + "<A HREF=\"BondStats.asp?" + q + "\">Bond Statistics Report</A>" + E + "</TD>"
            "<TD>" + F + "<A HREF=\"MtyRange.asp?" + q + "\">Debt Service for a maturity</A>" + E + "</TD>"
            "<TD>" + F + "<A HREF=\"BondDiscDoc.asp?" + q + "\">View disclosure documents</A>" + E + "</TD></TR>");
  // Row 2 (even): every cell LightSkyBlue, the first column's White included;
  // empty text shows a non-breaking space.
  const std::string row2 = RowHtml(html, 2);
  // 11 is the number of columns, so this proves that no cell of the row was missed.
  EXPECT_EQ(Count(row2, "<TD BGCOLOR=\"LightSkyBlue\">"), 11);
  EXPECT_NE(row2.find("<TD BGCOLOR=\"LightSkyBlue\">" + F + "&nbsp;" + E + "</TD>"), std::string::npos);
  EXPECT_NE(row2.find(F + "$1,500.50" + E), std::string::npos);
  // Row 3 (odd) again: only the first column has a colour.
  const std::string row3 = RowHtml(html, 3);
  EXPECT_EQ(Count(row3, "BGCOLOR"), 1);
  EXPECT_NE(row3.find("<TD BGCOLOR=\"White\">" + F + "BETA" + E), std::string::npos);
  EXPECT_NE(row3.find(F + "$0.00" + E), std::string::npos);
  // "</TABLE>" and the line break make nine characters, so nothing may follow the table.
  EXPECT_EQ(html.substr(html.size() - 9), "</TABLE>\n");
}

TEST_P(DataModuleTest, RowLimitFromTheCurrentRow) {
  // One bond for each year from 1990 to 2014, so a year identifies its row.
  for (int i = 0; i < 25; ++i) AddBond("ISS", 1990 + i, "A");
  OpenWebData(folder().alias(), dm_);
  dm_.BondMast.First();
  std::string html = dm_.BondListTableProducer.Content();
  EXPECT_EQ(Count(html, "<TR>"), 21);  // titles + 20 rows
  // The angle brackets match only the year cell, as the links hold the year as SDatedYr=2009 with
  // no brackets around it. The 20 rows from 1990 end at 2009.
  EXPECT_NE(html.find(">2009<"), std::string::npos);
  EXPECT_EQ(html.find(">2010<"), std::string::npos);

  dm_.BondMast.First();
  // Content starts at the current row, so the cursor is placed before each call. Moving 20 on from
  // the first row lands on 2010, leaving 2010 to 2014: five rows plus the titles make 6.
  dm_.BondMast.MoveBy(20);
  html = dm_.BondListTableProducer.Content();
  EXPECT_EQ(Count(html, "<TR>"), 6);
  EXPECT_NE(html.find(">2010<"), std::string::npos);

  // With the limit above the row count, all 25 bonds and the title row appear.
  dm_.BondListTableProducer.MaxRows = 100;
  dm_.BondMast.First();
  EXPECT_EQ(Count(dm_.BondListTableProducer.Content(), "<TR>"), 26);
}

TEST_P(DataModuleTest, EmptyTableGivesTitlesOnly) {
  OpenWebData(folder().alias(), dm_);
  dm_.BondMast.First();
  EXPECT_EQ(Count(dm_.BondListTableProducer.Content(), "<TR>"), 1);
}

TEST_P(DataModuleTest, DocRangeOfAnIssuerWithAnApostrophe) {
  auto doc = [this](const std::string& key, const std::string& desc, int num) {
    folder().Insert("OrvelDocs", {{"ABondIdStr", key}, {"ADocDesc", desc}, {"AFullDocName", desc + ".pdf"},
                                  {"IDocNum", num}, {"DCreateDt", Date{2005, 2, 1}}});
  };
  // The rows differ from the wanted key in one part at a time: the suffix in O'HARE-2005-B, the
  // apostrophe in OHARE-2005-A. A range that is too wide or drops the quote would therefore bring
  // in an extra document.
  doc("O'HARE-2005-A", "Official Statement", 2);
  doc("O'HARE-2005-A", "Continuing Disclosure", 1);
  doc("O'HARE-2005-B", "Other issue", 3);
  doc("OHARE-2005-A", "No apostrophe", 4);
  OpenWebData(folder().alias(), dm_);
  IssueHdr.AIssuerCd = "O'HARE";
  IssueHdr.SDatedYr = 2005;
  IssueHdr.ABondId = "A";
  // SetDocRange takes no arguments and works from the key in IssueHdr, so the three fields must be
  // set before it.
  dm_.SetDocRange();
  std::vector<std::string> descs;
  for (dm_.OrvelDocs.First(); !dm_.OrvelDocs.Eof(); dm_.OrvelDocs.Next()) {
    descs.push_back(dm_.OrvelDocs.AsString("ADocDesc"));
  }
  // The reverse of the order of insertion, so the result can't simply follow how the rows were
  // added.
  EXPECT_EQ(descs, (std::vector<std::string>{"Continuing Disclosure", "Official Statement"}));
}

TEST(BondListMoneyText, Forms) {
  // Rounding to cents comes before the grouping and the sign: 999.999 gains a thousands comma as
  // $1,000.00, and -0.001 becomes a plain $0.00 without the parentheses that negative amounts get.
  struct Case {
    double amount;
    const char* text;
  } cases[] = {{1234567.0, "$1,234,567.00"}, {0.0, "$0.00"}, {999.999, "$1,000.00"},
               {-1234.5, "($1,234.50)"},   {-0.001, "$0.00"}, {12.3, "$12.30"}};
  for (const Case& c : cases) EXPECT_EQ(BondListMoneyText(c.amount), c.text) << c.amount;
}

TEST(BondListFormatCell, RulesInOrder) {
  // No database needed: the handler works on its arguments.
  TWebDataModule1 dm;
  // Row 0 gets the title colour, even rows replace whatever colour came in, and odd rows keep it,
  // even when it is empty. Empty data becomes &nbsp; before the font tag is wrapped around it.
  struct Case {
    int row;
    std::string bgIn, dataIn, bgOut, dataOut;
  } cases[] = {
      {0, "", "Title", "LightYellow", "<FONT FACE=ARIAL SIZE=1>Title</FONT>"},
      {1, "White", "", "White", "<FONT FACE=ARIAL SIZE=1>&nbsp;</FONT>"},
      {1, "", "x", "", "<FONT FACE=ARIAL SIZE=1>x</FONT>"},
      {2, "White", "x", "LightSkyBlue", "<FONT FACE=ARIAL SIZE=1>x</FONT>"},
      {3, "", "", "", "<FONT FACE=ARIAL SIZE=1>&nbsp;</FONT>"},
      {4, "", "y", "LightSkyBlue", "<FONT FACE=ARIAL SIZE=1>y</FONT>"},
  };
  for (const Case& c : cases) {
    // The handler changes its arguments in place, so each case starts from fresh copies. Alignment
    // and custom attributes must come back untouched.
    std::string bg = c.bgIn, align = "left", valign = "top", custom = "NOWRAP", data = c.dataIn;
    dm.BondListTableProducerFormatCell(c.row, 3, bg, align, valign, custom, data);
    EXPECT_EQ(bg, c.bgOut) << c.row;
    EXPECT_EQ(data, c.dataOut) << c.row;
    EXPECT_EQ(align, "left");
    EXPECT_EQ(valign, "top");
    EXPECT_EQ(custom, "NOWRAP");
  }
}

// Runs each TEST_P above once per engine. The plain TEST cases need no database and run once.
INSTANTIATE_TEST_SUITE_P(Engines, DataModuleTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
