// What the three report pages (CombDsv.asp, Alloc.asp, CombIndebt.asp:
// runs "04", "61" and "07") share: the preparation of a run from the
// date-range page's fields, its start and generation, the cookies that
// carry a run from one page to the next (UID, StartFYear, EndFYear), the
// pages that answer a run gone or not made, the paging of a run's lines,
// and the opening, cells and paging form of a report page.
//
// Every request or database text placed in a page is HTML-escaped, except
// where a routine says its caller escapes it.
//
// Thread safety: functions of the calling page only; the records they read
// and fill are the calling thread's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/data_module.h"
#include "pages/page_cells.h"
#include "platform/asp/response.h"

namespace report_pages {

// The refresh tag of "Return to Start", the whole answer of such a call.
std::string ReturnToStartAnswer();

// `text` as RequestInt32 (page_frame.h) reads it, or 0 when it is missing or not such a
// number.
int32_t RequestInt32OrZero(std::string_view text);

// The first and last fiscal year of the run from the cookies StartFYear and
// EndFYear (the text after the first "="); ERequestValueError when one is
// missing or not a whole number.
void ReadFiscalYearCookies(const platform::asp::Request& request, int32_t& firstYear, int32_t& lastYear);

// The texts of a run that the page shows and carries in its paging form.
struct RunTexts {
  std::string monthText;  // FiscYr in decimal, two digits at least ("07")
  std::string orgText;    // AOrgName, cut to 60 characters
};

// The first call's preparation of a run with report number `rptNum`: resets
// IssueHdr, DebtSvcRow, RptGenState (fully) and the run totals, draws a new
// AUser, takes the date-range fields into RptGenState, parses the
// SlxnCriteria cookie, sets RptDtlRow.ARptNum, and the date option from
// DSVDate ("I" only when `ignoreCallsOffered`; IgnoreCallsSw is cleared in
// both cases). The begin and end dates must be calendar dates from 1921 to
// 2399 with a day of 1 or more, for every report alike. Conversion errors
// (ERequestValueError) leave it before the run is generated.
RunTexts PrepareReportRun(const platform::asp::Request& request, std::string_view rptNum, bool ignoreCallsOffered);

// Starts the run (StartReportRun: old runs removed, a free id claimed into
// RptGenState.AUser) and generates it (BuildDebtSvcReport). When the engine
// cannot compute it (ECalcError), writes the calculation error page titled
// `title` for the issue in hand and answers false; when the database stays
// busy (EDatabaseBusy), writes the "try again" page and answers false; when
// the run lost its claim while it was written (EReportRunLost), writes
// RunNotMadePage and answers false.
bool GenerateDebtSvcRun(platform::asp::Response& response, TWebDataModule1& module, std::string_view title,
                        std::string_view alias);

// The answer to a paging request whose run is no longer in the report
// tables (removed by the age limit, or never there): a page titled `title`
// saying so, with a link back to the selection of report `rptNum`
// ("./select1.asp?ReportType=" + rptNum) and the return form.
std::string RunGonePage(std::string_view title, std::string_view alias, std::string_view rptNum);

// The answer to a first call whose run was taken for a dead one and
// removed while it was written (EReportRunLost): a page titled `title`
// saying "The report was not made.", with a link back to the selection of
// report `rptNum` and the return form. Nothing of the run is shown.
std::string RunNotMadePage(std::string_view title, std::string_view alias, std::string_view rptNum);

// The run a paging request continues: true when the report tables still hold
// run `rptNum` of `user`, complete (ReportRunExists); otherwise writes
// RunGonePage(title, alias, rptNum) and answers false.
bool PagedRunThere(platform::asp::Response& response, TWebDataModule1& module, std::string_view user,
                   std::string_view rptNum, std::string_view title, std::string_view alias);

// Writes the cookies UID, StartFYear and EndFYear, in this order.
void WriteRunCookies(platform::asp::Response& response, std::string_view user, int32_t firstYear,
                     int32_t lastYear);

// The run's filter on RptDtl (SetReportFilter) narrowed to the lines whose
// sort key is at or after `key` (not empty): the bound takes the place of
// the filter's "key not empty" term, which it implies, so that the database
// seeks to it (SQLite ranges an index over one lower bound of a column and
// would otherwise read the run's lines from its first).
platform::ado::Filter LinesFromKey(const platform::ado::Filter& runFilter, const std::string& key);

// A report page of one fiscal year is written to the response in pieces of
// about this size as its lines are made, so that a year of many lines is
// never held whole (the host sends a long answer as it comes).
inline constexpr std::size_t kPagePieceBytes = 64 * 1024;

// The layout the pages of runs "04" and "61" share.
inline constexpr const char* kInfoLabelOpen = "<td><font face=\"Times New Roman\" size=\"2\" color=Navy>";
inline constexpr const char* kInfoValueOpen =
    "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\" color=Navy>";
using page_cells::kHeadCellClose;
using page_cells::kHeadCellOpen;
inline constexpr const char* kAmountCellOpen = "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">";
using page_cells::kCellClose;
inline constexpr const char* kTotalAmountOpen = "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\"><EM><B>";

// An amount as the report pages show it: thousands separated, two decimals.
std::string Amount(double x);

// One row of the information table above the lines: `label`, then `value`
// as given (the caller escapes what needs it).
std::string InfoRow(std::string_view label, std::string_view value);

// A heading or totals cell holding `text` as given (pages/page_cells.h).
using page_cells::HeadCell;

// A totals cell holding Amount(x).
std::string TotalCell(double x);

// A hidden field of the paging form; `value` is HTML-escaped.
std::string HiddenField(std::string_view name, std::string_view value);

// The opening of a report page: the document titled "<title> : <alias>",
// the report's `heading` and the organisation's name (alias and name
// HTML-escaped).
std::string ReportPageOpening(std::string_view title, std::string_view heading, std::string_view alias,
                              std::string_view orgText);

// The end of a report page's paging form and of the page: the button
// "Prior" when `prior`, "Next" when `next`, and always "Return to Start".
std::string PagingFormEnd(bool prior, bool next);

}  // namespace report_pages
