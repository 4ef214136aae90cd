/*
 * Holds the steps and HTML pieces that the report pages have in common. A first call turns form
 * fields and the criteria cookie into RptGenState, then generates the run from that record;
 * generation also replaces the user id there with the one it claimed. Later paging requests take
 * the years from cookies and check that the run still exists before showing its lines. Functions
 * that answer false have already written a complete page, while the text builders only return
 * strings and leave the writing to their caller.
 */
#include "pages/report_frame.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/dates.h"
#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/report_combined_dsv.h"
#include "core/report_lines.h"
#include "core/report_run_claims.h"
#include "core/report_state.h"
#include "pages/calc_error_page.h"
#include "pages/page_frame.h"
#include "platform/ado/table.h"
#include "platform/format/format.h"

namespace report_pages {

std::string ReturnToStartAnswer() {
  return "<META http-equiv=\"refresh\" CONTENT=\"0;URL=" + UrlDirectory(MainPageUrl) + "\">";
}

// A real 0 and an unreadable text give the same answer, so a caller that must tell them apart
// needs RequestInt32 itself.
int32_t RequestInt32OrZero(std::string_view text) {
  try {
    return RequestInt32(text, "");
  } catch (const EConvertError&) {
    return 0;
  }
}

// If EndFYear is refused, firstYear has already been assigned, so a caller that catches the error
// must not go by either value.
void ReadFiscalYearCookies(const platform::asp::Request& request, int32_t& firstYear, int32_t& lastYear) {
  firstYear = RequestInt32(CookieText(request, CookieStartFYear), CookieStartFYear);
  lastYear = RequestInt32(CookieText(request, CookieEndFYear), CookieEndFYear);
}

namespace {

// A date of the range: three whole numbers that must make a date of the
// calendar (day 1 to the month's length, years 1921 to 2399). Checked here
// for every report alike: a date such as 02/30/2000 would otherwise be
// taken into one report's range and refused by the database in another's.
TDateRec RequestDate(const platform::asp::Request& request, const char* day, const char* month, const char* year) {
  TDateRec d;
  d.Day = RequestInt32(request.Form(day), day);
  d.Month = RequestInt32(request.Form(month), month);
  d.Year = RequestInt32(request.Form(year), year);
  if (d.Day < 1 || !IsValidDate(d)) {
    // The message lists month, day, year although the parameters come day first: 02, 30 and 2000
    // in the begin fields read '02/30/2000' for BDateM/BDateD/BDateY.
    const std::string fields = std::string(month) + "/" + day + "/" + year;
    const std::string text = request.Form(month) + "/" + request.Form(day) + "/" + request.Form(year);
    throw ERequestValueError(fields, text,
                             "'" + text + "' is not a valid date for " + fields +
                                 " (expected month, day and year of a calendar date from 1921 to 2399)");
  }
  return d;
}

}  // namespace

RunTexts PrepareReportRun(const platform::asp::Request& request, std::string_view rptNum, bool ignoreCallsOffered) {
  InitIssue();
  InitDebtSvcWork(true);
  InitReportState(true);
  TRptGenState& s = RptGenState;
  s.NRunTotPrin = 0.0;
  s.NRunTotInt = 0.0;
  // The whole cookie text: the parser drops the prefix word itself.
  const std::string criteria = request.Cookies(CookieSlxnCriteria);
  // Only a provisional id: GenerateDebtSvcRun puts the claimed one in its place.
  s.AUser = NewRandomUserId();

  RunTexts texts;
  s.SFirstMoInFY = RequestInt16(request.Form("FiscYr"), "FiscYr");
  texts.monthText = std::to_string(s.SFirstMoInFY);
  if (texts.monthText.size() == 1) texts.monthText = "0" + texts.monthText;

  s.DBeginDt = RequestDate(request, "BDateD", "BDateM", "BDateY");
  s.NBeginDtNum = DateRecToNumber(s.DBeginDt);
  s.IRvBeginDtNum = DateRecToKey(s.DBeginDt);
  s.AOrgName = request.Form("OrgName");
  // Read back from the record, not from the form, so that the page shows the name as the run holds
  // it, cut to length.
  texts.orgText = s.AOrgName.str();
  s.DEndDt = RequestDate(request, "EDateD", "EDateM", "EDateY");
  s.NEndDtNum = DateRecToNumber(s.DEndDt);
  s.IRvEndDtNum = DateRecToKey(s.DEndDt);

  s.ARptNum = rptNum;
  // Zeroed ahead of the parse; done after it, this would wipe any counts the parse had set.
  s.SCriteriaCount = 0;
  s.SIssuerCount = 0;
  s.SIssueTypCount = 0;
  ParseSelectionCriteria(criteria);
  RptDtlRow.ARptNum = s.ARptNum;

  // Only the combined debt service offers "I"; the other pages leave the
  // switch off rather than inherit whatever an earlier page set.
  s.IgnoreCallsSw = false;
  SetCallDateOption(request.Form("DSVDate"), ignoreCallsOffered);
  return texts;
}

// The user passed must be the id RptGenState.AUser holds after generation, not the one drawn
// during preparation, since paging requests look the run up by it.
void WriteRunCookies(platform::asp::Response& response, std::string_view user, int32_t firstYear,
                     int32_t lastYear) {
  SetResponseCookie(CookieUID, user, response);
  SetResponseCookie(CookieStartFYear, std::to_string(firstYear), response);
  SetResponseCookie(CookieEndFYear, std::to_string(lastYear), response);
}

// On false the response already holds a whole page, so the caller must add nothing.
bool PagedRunThere(platform::asp::Response& response, TWebDataModule1& module, std::string_view user,
                   std::string_view rptNum, std::string_view title, std::string_view alias) {
  if (ReportRunExists(user, rptNum, module)) return true;
  response.Write(RunGonePage(title, alias, rptNum));
  return false;
}

bool GenerateDebtSvcRun(platform::asp::Response& response, TWebDataModule1& module, std::string_view title,
                        std::string_view alias) {
  // The run takes seconds: the host places it, and the page's later runs,
  // with long work.
  response.StartsLongWork();
  try {
    // The claim stands outside the inner try, so a failed claim has nothing to give back. A failed
    // build gives its id back and is rethrown to the outer handlers, which choose the page;
    // exceptions of other types leave the function after the same cleanup.
    RptGenState.AUser = StartReportRun(RptGenState.ARptNum.str(), module);
    try {
      BuildDebtSvcReport(module);
    } catch (...) {
      // The id claimed for a run that was not made is given back.
      AbandonReportRun(RptGenState.AUser.str(), RptGenState.ARptNum.str(), module);
      throw;
    }
  } catch (const ECalcError& e) {
    response.Write(CalculationErrorPage(title, BondKeyText(), e.what()));
    return false;
  } catch (const EReportRunLost&) {
    response.Write(RunNotMadePage(title, alias, RptGenState.ARptNum.str()));
    return false;
  } catch (const EDatabaseError&) {
    response.Write(RefusedSavePage(alias, title, "The report was not made."));
    return false;
  }
  return true;
}

std::string RunGonePage(std::string_view title, std::string_view alias, std::string_view rptNum) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += HtmlEscape(title);
  page += " : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY><CENTER><H3>This report is no longer available.</H3>";
  page += "Reports are kept for a limited time. Please choose the report's selection again.<BR><BR>";
  page += "<A HREF=\"./select1.asp?ReportType=" + UrlEncode(rptNum) + "\">Back to the report selection</A><BR><BR>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</CENTER></BODY></HTML>";
  return page;
}

std::string RunNotMadePage(std::string_view title, std::string_view alias, std::string_view rptNum) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += HtmlEscape(title);
  page += " : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY><CENTER><H3>The report was not made.</H3>";
  page += "Please choose the report's selection again.<BR><BR>";
  page += "<A HREF=\"./select1.asp?ReportType=" + UrlEncode(rptNum) + "\">Back to the report selection</A><BR><BR>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</CENTER></BODY></HTML>";
  return page;
}

std::string Amount(double x) { return platform::Format("%3.2n", x); }

// kInfoValueOpen closes the label's cell before it opens the value's, so only the value's tags are
// left to close here.
std::string InfoRow(std::string_view label, std::string_view value) {
  std::string row = "<tr>";
  row += kInfoLabelOpen;
  row += label;
  row += kInfoValueOpen;
  row += value;
  row += "</font></td></tr>";
  return row;
}

std::string TotalCell(double x) {
  std::string cell = kTotalAmountOpen;
  cell += Amount(x);
  cell += kHeadCellClose;
  return cell;
}

// Only the value is escaped; the name goes in as given and must be a plain field name.
std::string HiddenField(std::string_view name, std::string_view value) {
  std::string field = "<INPUT TYPE=\"hidden\" NAME=\"";
  field += name;
  field += "\" VALUE=\"";
  field += HtmlEscape(value);
  field += "\">";
  return field;
}

// The title and heading go in as given, unlike in RunGonePage, which escapes its title; pass fixed
// texts or escape them first.
std::string ReportPageOpening(std::string_view title, std::string_view heading, std::string_view alias,
                              std::string_view orgText) {
  std::string page = "<HTML><HEAD><TITLE>";
  page += title;
  page += " : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY>";
  page += "<H3 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>";
  page += heading;
  page += "</font></EM></H3>";
  page += "<H3 ALIGN=CENTER><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=MAROON>";
  page += HtmlEscape(orgText);
  page += "</FONT></EM></H3>";
  return page;
}

// The buttons share one name and a browser sends only the pressed one, so its value tells the next
// request what was asked. The form must already be open, as it is closed here.
std::string PagingFormEnd(bool prior, bool next) {
  std::string end;
  if (prior) end += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Prior\">";
  if (next) end += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Next\">";
  end += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Return to Start\">";
  end += "</FORM></BODY></HTML>";
  return end;
}

platform::ado::Filter LinesFromKey(const platform::ado::Filter& runFilter, const std::string& key) {
  constexpr std::string_view kKey = "Av2MedStr2";
  platform::ado::Filter filter;
  for (const platform::ado::FilterTerm& term : runFilter) {
    // Picks out the case-sensitive "greater than empty text" term on the key column, whose name
    // may be in either letter case. The kind is tested before the text is read, and the unsigned
    // char casts keep tolower's argument in its allowed range.
    const bool notEmpty = term.op == platform::ado::FilterOp::kGt && !term.ignore_case &&
                          term.value.kind() == platform::ado::Value::Kind::kText && term.value.AsString().empty() &&
                          std::equal(term.field.begin(), term.field.end(), kKey.begin(), kKey.end(),
                                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                                 std::tolower(static_cast<unsigned char>(b)); });
    if (!notEmpty) filter.push_back(term);
  }
  // With key "B2" the dropped term gives way to Av2MedStr2 >= "B2". An empty key would let in the
  // empty-keyed lines that term kept out, so it must not be passed. The bound is added even when
  // no term was dropped.
  filter.push_back(platform::ado::FilterTerm{"Av2MedStr2", platform::ado::FilterOp::kGe, platform::ado::Value(key), false});
  return filter;
}

}  // namespace report_pages
