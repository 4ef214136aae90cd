/*
 * Fills a test database with two bond issues and some login rows, and builds the exact HTML that
 * the production page of each issue has to equal. SeedIssues writes the input, while AcmePage and
 * TownPage spell out the output as literals, so a value changed on one side must be changed by
 * hand on the other. Both page functions pass their rows, made by Cells, to Page, which adds the
 * frame, headings and totals row.
 */
#include "tests/pages/issue_seed.h"

#include <vector>

namespace pages_test {
namespace {

using orvel_test::Fields;
using orvel_test::TestDataFolder;
using platform::ado::Date;

}  // namespace

void SeedIssues(TestDataFolder& f) {
  // These descriptions are the issuer headings of the expected pages: code ACME is shown as "City
  // of Acme".
  f.Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "ACME"}, {"ALookupDesc", "City of Acme"}});
  f.Insert("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", "TOWN"}, {"ALookupDesc", "Town of Elm"}});
  // The description holds an ampersand and angle brackets on purpose: AcmePage expects them as
  // HTML entities, so a page that writes the column raw fails the comparison.
  f.Insert("bondmstr", {{"AIssuerCd", "ACME"},
                        {"SDatedYr", 2005},
                        {"ABondId", "A"},
                        {"ABondDesc", "Water & Sewer <Revenue> Bonds"},
                        {"DDatedDt", Date{2005, 1, 15}},
                        {"DDelivDt", Date{2005, 2, 1}},
                        {"D1stCpnDt", Date{2005, 7, 15}},
                        {"SDebtSvcPmtFreq", 3},
                        {"SPdsPerYr", 2},
                        {"NTotPrin", 3500000.0},
                        {"SNumOfSeries", 3},
                        {"LDumBool4", true}});
  // Adds one MATURITY row of the ACME issue. A column that the caller leaves out of `extra` is
  // left out of the insert as well, which is how series 3 comes to have no "Zero?" value.
  auto mty = [&](int series, Fields extra) {
    // The two period counts follow the series number, not the dates: series 2 gets 4 although it
    // matures five years after the dated date. No expected page prints them.
    Fields row = {{"AIssuerCd", "ACME"}, {"SDatedYr", 2005}, {"ABondId", "A"}, {"ISeriesNum", series},
                  {"SMtyPds", 2 * series}, {"SCallPds", 2 * series}};
    // Appending does not overwrite, so `extra` must not name one of the key columns again.
    row.insert(row.end(), extra.begin(), extra.end());
    f.Insert("MATURITY", row);
  };
  // A defeasance date is stored although the row is not called, and AcmePage still expects a dash
  // there: the date shows only for a called row. The CUSIP of three spaces must come out as a dash
  // too.
  mty(1, {{"NPrincipal", 500000.0},
          {"DMtyDt", Date{2006, 1, 15}},
          {"NCpnRt", 0.0525},
          {"DTermDt", Date{2006, 1, 15}},
          {"NCallPrice", 100.0},
          {"DCallDt", Date{2006, 1, 15}},
          {"BCallSw", false},
          {"DDefeasDt", Date{2006, 1, 15}},
          {"NReofPrice", 99.5},
          {"BZeroCpnSw", false},
          {"ACusipNum", "   "}});
  // Maturity, call and defeasance dates all differ here, as do call and reoffering price, so a
  // page that mixes up two of these columns cannot match.
  mty(2, {{"NPrincipal", 1000000.0},
          {"DMtyDt", Date{2010, 1, 15}},
          {"NCpnRt", 0.05},
          {"DTermDt", Date{2010, 1, 15}},
          {"NCallPrice", 101.0},
          {"DCallDt", Date{2008, 1, 15}},
          {"BCallSw", true},
          {"DDefeasDt", Date{2007, 7, 15}},
          {"NReofPrice", 100.0},
          {"BZeroCpnSw", false},
          {"ACusipNum", "123456AB7"}});
  // Two omitted columns show differently: the defeasance cell is a dash, as the row is not called,
  // while the "Zero?" cell is empty.
  mty(3, {{"NPrincipal", 1500000.0},
          {"DMtyDt", Date{2015, 1, 15}},
          {"NCpnRt", 0.055},
          {"DTermDt", Date{2015, 1, 15}},
          {"NCallPrice", 100.0},
          {"DCallDt", Date{2015, 1, 15}},
          {"BCallSw", false},
          {"NReofPrice", 101.25},
          {"ACusipNum", "123456AC5"}});
  mty(4, {{"NPrincipal", 777.0}, {"DMtyDt", Date{2020, 1, 15}}});

  // The header total equals the single maturity, 250,000, so this issue cannot tell which of the
  // two the totals row prints; ACME does that.
  f.Insert("bondmstr", {{"AIssuerCd", "TOWN"},
                        {"SDatedYr", 2010},
                        {"ABondId", "B"},
                        {"ABondDesc", "School Bonds"},
                        {"DDatedDt", Date{2010, 6, 1}},
                        {"DDelivDt", Date{2010, 6, 15}},
                        {"D1stCpnDt", Date{2010, 12, 1}},
                        {"SDebtSvcPmtFreq", 3},
                        {"SPdsPerYr", 2},
                        {"NTotPrin", 250000.0},
                        {"SNumOfSeries", 1},
                        {"LDumBool4", true}});
  // The zero-coupon switch is on while the rate is 0.04, and TownPage expects both "Y" and
  // 4.00000: the flag comes from its own column, not from the rate.
  f.Insert("MATURITY", {{"AIssuerCd", "TOWN"}, {"SDatedYr", 2010}, {"ABondId", "B"}, {"ISeriesNum", 1},
                        {"NPrincipal", 250000.0}, {"DMtyDt", Date{2011, 6, 1}}, {"NCpnRt", 0.04},
                        {"DTermDt", Date{2011, 6, 1}}, {"NCallPrice", 100.0}, {"DCallDt", Date{2011, 6, 1}},
                        {"BCallSw", false}, {"NReofPrice", 100.0}, {"BZeroCpnSw", true}, {"ACusipNum", "99999ZZ1"},
                        {"SMtyPds", 2}, {"SCallPds", 2}});

  // Login rows: ACME's two addresses; a row whose addresses are blank; the
  // master account's row.
  f.Insert("MailAddr", {{"STyp", 0}, {"AId", "ACME"}, {"SResolver", 1}, {"AMiscDesc1", "ann@acme.gov"},
                        {"Av2MiscDesc2", "bob@acme.gov"}});
  f.Insert("MailAddr", {{"STyp", 0}, {"AId", "BLANK"}, {"SResolver", 1}, {"AMiscDesc1", ""}, {"Av2MiscDesc2", ""}});
  f.Insert("MailAddr", {{"STyp", 0}, {"AId", "MASTER"}, {"SResolver", 1}, {"AMiscDesc1", "boss@site.org"}});
}

namespace {

// ---- Expected pages, built by hand from the page's layout ------------------

const std::string kCell = "<TD><font face=\"Times New Roman\" size=\"2\">";
const std::string kEnd = "</font></TD>";
// Must stay below kCell and kEnd: strings at namespace scope are initialised in order of
// definition within a file.
const std::string kDash = kCell + "-" + kEnd;
const std::string kHead = "<TD><font face=\"Times New Roman\" size=\"2\"><EM><B>";
const std::string kHeadEnd = "</EM></B></font></TD>";

// The markup, down to the letter case of the closing tags, is compared byte for byte, so tidying
// it here breaks the match.
std::string DateRow(const std::string& label, const std::string& date) {
  return "<tr><td><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>" +
         label +
         "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" "
         "color=Navy>" +
         date + "</font></td></tr>";
}

// Gives one cell per value, in order. An empty string still yields a cell, which row 3 of ACME
// needs to keep its CUSIP in the twelfth column.
std::string Cells(const std::vector<std::string>& values) {
  std::string s;
  for (const auto& v : values) s += v == "-" ? kDash : kCell + v + kEnd;
  return s;
}

// Inserts its arguments as they are: `desc` must arrive escaped and `total` already padded.
std::string Page(const std::string& alias, const std::string& issuer, const std::string& desc,
                 const std::string& key, const std::string& dated, const std::string& delivered,
                 const std::string& rows, const std::string& total) {
  std::string p = "<HTML><HEAD><TITLE>Bond Production Report : " + alias + "</TITLE></HEAD><BODY>";
  p += "<H1 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"4\" color=maroon>" + issuer + "</font></EM></H1>";
  p += "<H2 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>" + desc + "</font></EM></H1>";
  p += "<H3 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>Bond Production "
       "Report</font></EM></H3>";
  p += "<P ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"2\" color=maroon>(" + key + ")</font></EM></P>";
  p += "<TABLE BORDER=0>" + DateRow("Dated:", dated) + DateRow("Delivered:", delivered) + "</TABLE>";
  p += "<TABLE BORDER=1><TR ALIGN=CENTER BgColor = Linen>";
  // The order of these twelve headings is the order of the values in each Cells call.
  for (const char* t : {"Maturity #", "Principal", "Matur. Dt", "Cpn Rt", "Term Dt", "Call Price", "Call Dt",
                        "Called?", "Defease Dt", "Reof Price", "Zero?", "Cusip"}) {
    p += kHead + t + kHeadEnd;
  }
  p += "</TR>" + rows;
  p += "<TR ALIGN=CENTER BgColor = Linen>" + kHead + "TOTALS " + kHeadEnd + kHead + total + kHeadEnd;
  // Label and total fill two cells, so ten dashes complete the twelve columns.
  for (int i = 0; i < 10; ++i) p += kHead + "-" + kHeadEnd;
  p += "</TR></TABLE>";
  p += "<FORM ACTION=\"./OrvelWebSQL.asp\" METHOD=GET><INPUT TYPE=SUBMIT VALUE=\"Return to Main Page\"></INPUT></FORM>";
  p += "</BODY></HTML>";
  return p;
}

}  // namespace

// Row 1 odd (LightSkyBlue), row 2 called (LightYellow, its defeasance date
// shown), row 3 odd; row 1's blank CUSIP and row 3's NULL "Zero?" column.
// Numbers: "%12.2n" right-aligns in 12 characters; a coupon of 0.0525 shows
// 5.25000; a call price of 100 shows 100.00000.
std::string AcmePage(const std::string& alias) {
  // "500,000.00" has 10 characters and so gets two leading spaces; "1,000,000.00" fills the 12
  // exactly.
  const std::string rows =
      "<TR ALIGN=CENTER BgColor = LightSkyBlue>" +
      Cells({"1", "  500,000.00", "01/15/2006", "5.25000", "01/15/2006", "100.00000", "01/15/2006", "N", "-",
             "99.50000", "N", "-"}) +
      "  </TR>" + "<TR ALIGN=CENTER BgColor = LightYellow>" +
      Cells({"2", "1,000,000.00", "01/15/2010", "5.00000", "01/15/2010", "101.00000", "01/15/2008", "Y",
             "07/15/2007", "100.00000", "N", "123456AB7"}) +
      "  </TR>" + "<TR ALIGN=CENTER BgColor = LightSkyBlue>" +
      Cells({"3", "1,500,000.00", "01/15/2015", "5.50000", "01/15/2015", "100.00000", "01/15/2015", "N", "-",
             "101.25000", "", "123456AC5"}) +
      "  </TR>";
  return Page(alias, "City of Acme", "Water &amp; Sewer &lt;Revenue&gt; Bonds", "ACME-2005-A", "01/15/2005",
              "02/01/2005", rows, "3,500,000.00");
}

std::string TownPage(const std::string& alias) {
  const std::string rows = "<TR ALIGN=CENTER BgColor = LightSkyBlue>" +
                           Cells({"1", "  250,000.00", "06/01/2011", "4.00000", "06/01/2011", "100.00000",
                                  "06/01/2011", "N", "-", "100.00000", "Y", "99999ZZ1"}) +
                           "  </TR>";
  return Page(alias, "Town of Elm", "School Bonds", "TOWN-2010-B", "06/01/2010", "06/15/2010", rows, "  250,000.00");
}

}  // namespace pages_test
