#include "pages/comb_dsv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "core/dates.h"
#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/report_lines.h"
#include "core/report_state.h"
#include "pages/page_frame.h"
#include "pages/report_frame.h"
#include "platform/ado/table.h"
#include "platform/format/format.h"

namespace {

using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::Table;
using platform::ado::Value;
using report_pages::Amount;
using report_pages::HeadCell;
using report_pages::HiddenField;
using report_pages::InfoRow;
using report_pages::kAmountCellOpen;
using report_pages::kCellClose;
using report_pages::RequestInt32OrZero;
using report_pages::TotalCell;

constexpr const char* kRptNum = "04";
constexpr const char* kTitle = "Combined Debt Service Report";

constexpr const char* kColumnTitles[] = {"Coupon Date",      "Issue Type",       "Bond ID",           "Description",
                                         "Principal Payment", "Interest Payment", "Total Debt Service"};

// A floating-point request value: the whole text must be a finite number.
double RequestFloat(const std::string& text, const char* name) {
  double value = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value)) {
    throw ERequestValueError(name, text, "'" + text + "' is not a valid floating point value for " + name);
  }
  return value;
}

// The fiscal year of a date by the rule of FiscalMonthYear, on 32 bits (the
// date-range fields are not checked further; the largest year stays as it
// is rather than overflow).
int32_t FiscalYearOf(const TDateRec& d, int16_t firstMonth) {
  const bool next = firstMonth >= 2 && d.Month >= firstMonth && d.Year < INT32_MAX;
  return next ? d.Year + 1 : d.Year;
}

void AppendTotalsRow(std::string& page, const char* label, double principal, double interest, double total) {
  page += "<TR ALIGN=CENTER BgColor = LightYellow>";
  page += HeadCell(label);
  for (int i = 0; i < 3; ++i) page += HeadCell("-");
  for (double amount : {principal, interest, total}) page += TotalCell(amount);
  page += "</TR>";
}

// The values of one call of Report.
struct ReportCall {
  std::string alias;
  int32_t pageYear = 0;
  int32_t firstYear = 0;
  int32_t lastYear = 0;
  std::string user;
  std::string monthText;
  std::string orgText;
  double runPrincipal = 0.0;
  double runInterest = 0.0;
  std::string direction;
};

// Writes the page of the page year to the response, a piece at a time.
void WriteYearPage(const ReportCall& c, TWebDataModule1& module, platform::asp::Response& response) {
  std::string page = report_pages::ReportPageOpening(kTitle, "Combined Debt Service Report", c.alias, c.orgText);

  page += "<TABLE BORDER=0>";
  page += InfoRow("Fiscal Year:", std::to_string(c.pageYear));
  page += InfoRow("First Month in Fiscal Year:", HtmlEscape(c.monthText));
  page += "</TABLE>";

  page += "<TABLE BORDER=1><TR ALIGN=CENTER BgColor = LightYellow>";
  for (const char* title : kColumnTitles) page += HeadCell(title);
  page += "</TR>";

  // The run's lines in their reading order, from the first one whose sort
  // key is at or after the year key: the key begins with the fiscal year's
  // four digits, so "<year>0101" sorts at or before every line of the year.
  Table& lines = module.RptDtl;
  const platform::ado::Filter runFilter = lines.filter();
  lines.SetFilter(report_pages::LinesFromKey(runFilter, std::to_string(c.pageYear) + "0101"));
  lines.SetFiltered(true);
  lines.SetIndexFieldNames("AUser;ARptNum;AV2MedStr2;DCpnDt");

  const TRptDtlRow& l = RptDtlRow;
  double pagePrincipal = 0.0;
  double pageInterest = 0.0;
  int32_t linesShown = 0;
  for (bool more = NextReportLine(true, module); more && l.SFYr == c.pageYear; more = NextReportLine(false, module)) {
    page += linesShown % 2 == 0 ? "<TR ALIGN=CENTER>" : "<TR ALIGN=CENTER BgColor = LightSkyBlue>";
    for (const std::string& text : {DateRecToText(l.DCpnDt), l.AShortStr1.str(), l.AMedStr.str(), l.ALongStr.str()}) {
      page_cells::AppendCell(page, HtmlEscape(text));
    }
    for (double amount : {l.NPrnAmt, l.NIntAmt, l.NDsv}) {
      page += kAmountCellOpen;
      page += Amount(amount);
      page += kCellClose;
    }
    page += "</TR>";
    pagePrincipal += l.NPrnAmt;
    pageInterest += l.NIntAmt;
    ++linesShown;
    if (page.size() >= report_pages::kPagePieceBytes) {
      response.Write(page);
      page.clear();
      // An answer cut short (its client went away) takes no more lines.
      if (response.ended()) break;
    }
  }
  lines.SetFilter(runFilter);

  AppendTotalsRow(page, "TOTALS ", pagePrincipal, pageInterest, pagePrincipal + pageInterest);
  if (c.pageYear == c.lastYear) {
    AppendTotalsRow(page, "GRAND TOTALS ", c.runPrincipal, c.runInterest, c.runPrincipal + c.runInterest);
  }
  page += "</TABLE>";

  page += "<FORM METHOD=\"GET\" ACTION=\"./CombDsv.asp\">";
  page += HiddenField("FYEAR", std::to_string(c.pageYear));
  page += HiddenField("FMIFY", c.monthText);
  page += HiddenField("ORG", c.orgText);
  page += HiddenField("PRINTOT", platform::Format("%3.2f", c.runPrincipal));
  page += HiddenField("INTTOT", platform::Format("%3.2f", c.runInterest));
  page += report_pages::PagingFormEnd(c.pageYear > c.firstYear, c.pageYear < c.lastYear);
  response.Write(page);
}


// Writes the page of the page year; while that year has no lines, moves
// on through the run's years in the direction of travel ("Prior" turns at
// the first year and goes forward again) until a year with lines, the last
// year, or a year outside the run. Whether a year has lines, and the next
// year that has, are each one seek on the run's sort key, so a range of
// many empty years costs a few queries; the page is written as it is made.
void WritePageWithLines(ReportCall& c, TWebDataModule1& module, platform::asp::Response& response) {
  for (;;) {
    if (c.pageYear == c.lastYear || c.pageYear < c.firstYear || c.pageYear > c.lastYear ||
        ReportLineYearWithin(c.user, kRptNum, c.pageYear, c.pageYear, true, module)) {
      break;
    }
    if (c.direction == "Prior") {
      if (c.pageYear == c.firstYear) {
        c.direction = "Next";
        c.pageYear = c.firstYear + 1;
      } else {
        const std::optional<int32_t> year =
            ReportLineYearWithin(c.user, kRptNum, c.firstYear, int64_t{c.pageYear} - 1, false, module);
        c.pageYear = year ? *year : c.firstYear;
      }
    } else {
      const std::optional<int32_t> year =
          ReportLineYearWithin(c.user, kRptNum, int64_t{c.pageYear} + 1, c.lastYear, true, module);
      c.pageYear = year ? *year : c.lastYear;
    }
  }
  WriteYearPage(c, module, response);
}

}  // namespace

void TCombDsv::Report() {
  const platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  ReportCall c;
  c.alias = PageDbAlias(request);
  PageDataModule data(c.alias);
  TWebDataModule1& module = data.module();
  if (!PassClosedPageGate(response)) return;
  if (!module.BondMast.Active()) module.BondMast.Open();

  c.pageYear = RequestInt32OrZero(request.QueryString("FYEAR"));
  c.direction = request.QueryString("SUBMITBTN");
  const std::string formButton = request.Form("SUBMITBTN");

  if (c.direction == "Prior" || c.direction == "Next") {
    // FYEAR comes from the page's own form; a changed address may push it
    // past the 32-bit range, where it simply names no year of the run.
    c.pageYear = c.direction == "Prior" ? (c.pageYear == INT32_MIN ? c.pageYear : c.pageYear - 1)
                                        : (c.pageYear == INT32_MAX ? c.pageYear : c.pageYear + 1);
    report_pages::ReadFiscalYearCookies(request, c.firstYear, c.lastYear);
    c.user = CookieText(request, CookieUID);
    c.monthText = request.QueryString("FMIFY");
    c.orgText = request.QueryString("ORG");
    c.runPrincipal = RequestFloat(request.QueryString("PRINTOT"), "PRINTOT");
    c.runInterest = RequestFloat(request.QueryString("INTTOT"), "INTTOT");
    if (!report_pages::PagedRunThere(response, module, c.user, kRptNum, kTitle, c.alias)) return;
    SetReportFilter(c.user, kRptNum, module);
    WritePageWithLines(c, module, response);
    return;
  }
  if (c.direction == "Return to Start" || formButton == "Return to Start") {
    response.Write(report_pages::ReturnToStartAnswer());
    return;
  }

  const report_pages::RunTexts texts = report_pages::PrepareReportRun(request, kRptNum, true);
  c.monthText = texts.monthText;
  c.orgText = texts.orgText;
  if (!report_pages::GenerateDebtSvcRun(response, module, kTitle, c.alias)) return;
  const TRptGenState& s = RptGenState;
  c.user = s.AUser.str();
  c.runPrincipal = s.NRunTotPrin;
  c.runInterest = s.NRunTotInt;
  c.firstYear = FiscalYearOf(s.DBeginDt, s.SFirstMoInFY);
  c.lastYear = FiscalYearOf(s.DEndDt, s.SFirstMoInFY);
  c.pageYear = c.firstYear;
  report_pages::WriteRunCookies(response, c.user, c.firstYear, c.lastYear);
  WritePageWithLines(c, module, response);
}
