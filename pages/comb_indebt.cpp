#include "pages/comb_indebt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/data_module.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/report_indebtedness.h"
#include "core/report_lines.h"
#include "core/report_run_claims.h"
#include "core/report_state.h"
#include "pages/calc_error_page.h"
#include "pages/page_frame.h"
#include "pages/report_frame.h"
#include "platform/ado/table.h"
#include "platform/format/format.h"

namespace {

constexpr std::string_view kRptNum = "07";
constexpr std::string_view kTitle = "Combined Indebtedness Report";
constexpr std::string_view kLineOrder = "AUser;ARptNum;AV2MedStr2;DCpnDt";

using report_pages::Amount;
using report_pages::HeadCell;
using report_pages::HiddenField;
using report_pages::InfoRow;
using report_pages::kAmountCellOpen;
using report_pages::TotalCell;

// The fiscal year of a date when the fiscal year starts in `firstMonth`, the
// rule the generator gives every line. The largest 32-bit year stays as it
// is, as on the combined debt service report, so that the year cookies
// written from it read back as 32-bit numbers.
int64_t FiscalYearOf(const TDateRec& d, int16_t firstMonth) {
  const bool next = firstMonth >= 2 && d.Month >= firstMonth && d.Year < INT32_MAX;
  return int64_t{d.Year} + (next ? 1 : 0);
}

// One call of Report: the working values its steps share.
class IndebtReportCall {
 public:
  IndebtReportCall(platform::asp::Request& request, platform::asp::Response& response)
      : request_(request), response_(response) {}

  void Run();

 private:
  bool FirstCall(TWebDataModule1& dm);
  void ReadPagingState(TWebDataModule1& dm);
  void ReadFiscalYearCookies();
  std::string FiscalYearKey() const { return std::to_string(pageYear_) + "0101"; }
  void WritePage(TWebDataModule1& dm);
  void AppendLineRow(std::string& page, int32_t shown) const;
  // The paging form and the end of the page.
  void AppendPagingForm(std::string& page) const;

  platform::asp::Request& request_;
  platform::asp::Response& response_;
  std::string alias_;
  int64_t pageYear_ = 0;
  int64_t firstYear_ = 0;
  int64_t lastYear_ = 0;
  std::string runUser_;
  std::string monthText_;
  std::string orgText_;
  std::string direction_;
};

void IndebtReportCall::Run() {
  alias_ = PageDbAlias(request_);
  PageDataModule pdm(alias_);
  TWebDataModule1& dm = pdm.module();
  if (!PassClosedPageGate(response_)) return;
  if (!dm.BondMast.Active()) dm.BondMast.Open();

  pageYear_ = report_pages::RequestInt32OrZero(request_.QueryString("FYEAR"));
  direction_ = request_.QueryString("SUBMITBTN");
  const std::string formButton = request_.Form("SUBMITBTN");

  if (direction_ == "Prior" || direction_ == "Next") {
    pageYear_ += direction_ == "Prior" ? -1 : 1;
    ReadPagingState(dm);
    if (!report_pages::PagedRunThere(response_, dm, runUser_, kRptNum, kTitle, alias_)) return;
  } else if (direction_ == "Return to Start" || formButton == "Return to Start") {
    response_.Write(report_pages::ReturnToStartAnswer());
    return;
  } else if (!FirstCall(dm)) {
    return;
  }

  // The page of the page year; a year without lines gives way to the next
  // one in the direction of travel, never leaving the run's years. Whether
  // a year has lines, and the next year that has, are each one seek on the
  // run's sort key, so the years passed cost nothing however many; the
  // page is then written as it is made (a year may hold a hundred thousand
  // lines), never held whole.
  for (;;) {
    if (pageYear_ == lastYear_ || pageYear_ < firstYear_ || pageYear_ > lastYear_ ||
        ReportLineYearWithin(runUser_, kRptNum, pageYear_, pageYear_, true, dm)) {
      break;
    }
    if (direction_ == "Prior") {
      if (pageYear_ == firstYear_) {
        direction_ = "Next";
        pageYear_ = firstYear_ + 1;
      } else {
        const std::optional<int32_t> year =
            ReportLineYearWithin(runUser_, kRptNum, firstYear_, pageYear_ - 1, false, dm);
        pageYear_ = year ? *year : firstYear_;
      }
    } else {
      const std::optional<int32_t> year = ReportLineYearWithin(runUser_, kRptNum, pageYear_ + 1, lastYear_, true, dm);
      pageYear_ = year ? *year : lastYear_;
    }
  }
  WritePage(dm);
}

// Prepares and generates the run. False when the answer is already written
// (an issue that cannot be computed).
bool IndebtReportCall::FirstCall(TWebDataModule1& dm) {
  // This report offers no "I": it takes "I" like any unknown value.
  const report_pages::RunTexts texts = report_pages::PrepareReportRun(request_, kRptNum, false);
  monthText_ = texts.monthText;
  orgText_ = texts.orgText;
  const TRptGenState& g = RptGenState;
  runUser_ = g.AUser.str();

  // The run takes seconds: the host places it, and the page's later runs,
  // with long work.
  response_.StartsLongWork();
  try {
    RptGenState.AUser = StartReportRun(kRptNum, dm);
    runUser_ = g.AUser.str();
    try {
      BuildIndebtReport(dm);
    } catch (...) {
      // The id claimed for a run that was not made is given back.
      AbandonReportRun(runUser_, kRptNum, dm);
      throw;
    }
  } catch (const ECalcError& e) {
    response_.Write(CalculationErrorPage(std::string(kTitle) + " : " + alias_, BondKeyText(), e.what()));
    return false;
  } catch (const EReportRunLost&) {
    response_.Write(report_pages::RunNotMadePage(kTitle, alias_, kRptNum));
    return false;
  } catch (const EDatabaseError&) {
    response_.Write(RefusedSavePage(alias_, kTitle, "The report was not made."));
    return false;
  }
  SetReportFilter(runUser_, kRptNum, dm);

  firstYear_ = FiscalYearOf(g.DBeginDt, g.SFirstMoInFY);
  lastYear_ = FiscalYearOf(g.DEndDt, g.SFirstMoInFY);
  pageYear_ = firstYear_;

  SetResponseCookie(CookieUID, runUser_, response_);
  SetResponseCookie(CookieStartFYear, std::to_string(firstYear_), response_);
  SetResponseCookie(CookieEndFYear, std::to_string(lastYear_), response_);
  return true;
}

void IndebtReportCall::ReadFiscalYearCookies() {
  firstYear_ = RequestInt32(CookieText(request_, CookieStartFYear), CookieStartFYear);
  lastYear_ = RequestInt32(CookieText(request_, CookieEndFYear), CookieEndFYear);
}

void IndebtReportCall::ReadPagingState(TWebDataModule1& dm) {
  ReadFiscalYearCookies();
  runUser_ = CookieText(request_, CookieUID);
  monthText_ = request_.QueryString("FMIFY");
  orgText_ = request_.QueryString("ORG");
  SetReportFilter(runUser_, kRptNum, dm);
}

// Writes the page of the page year to the response, a piece at a time.
void IndebtReportCall::WritePage(TWebDataModule1& dm) {
  std::string page = report_pages::ReportPageOpening(kTitle, kTitle, alias_, orgText_);

  page += "<TABLE BORDER=0>";
  page += InfoRow("Fiscal Year:", std::to_string(pageYear_));
  page += InfoRow("First Month in Fiscal Year:", HtmlEscape(monthText_));
  page += "</TABLE>";

  page += "<TABLE BORDER=1><TR ALIGN=CENTER BgColor = Yellow>";
  for (const char* label : {"Fiscal Year", "Calendar Date", "Bond ID", "Description", "Face Value of Debt",
                            "Accrued Days", "Zero Cpn Interest", "Current Interest", "Total"}) {
    page += HeadCell(label);
  }
  page += "</TR>";

  double faceValue = 0.0;
  double zeroInterest = 0.0;
  double currentInterest = 0.0;
  int32_t shown = 0;

  // The run's lines from the page year's key on, in the report order: the
  // year key sorts at or before every line of its year and after every line
  // of the years before. The bound term narrows the run's filter, so the
  // database seeks there instead of the page reading the years before.
  platform::ado::Table& lines = dm.RptDtl;
  if (!lines.Active()) lines.Open();
  platform::ado::Filter runFilter = lines.filter();
  lines.SetFilter(report_pages::LinesFromKey(runFilter, FiscalYearKey()));
  lines.SetFiltered(true);
  lines.SetIndexFieldNames(kLineOrder);
  for (bool more = NextReportLine(true, dm); more && RptDtlRow.SFYr == pageYear_;
       more = NextReportLine(false, dm)) {
    AppendLineRow(page, shown);
    faceValue += RptDtlRow.NMiscReal1;
    zeroInterest += RptDtlRow.NCpnRt;
    currentInterest += RptDtlRow.NMiscReal2;
    ++shown;
    if (page.size() >= report_pages::kPagePieceBytes) {
      response_.Write(page);
      page.clear();
      // An answer cut short (its client went away) takes no more lines.
      if (response_.ended()) break;
    }
  }
  lines.SetFilter(runFilter);

  const double total = faceValue + zeroInterest + currentInterest;
  page += "<TR ALIGN=CENTER BgColor = Yellow>";
  page += HeadCell("TOTALS ");
  for (int i = 0; i < 3; ++i) page += HeadCell("-");
  page += TotalCell(faceValue);
  page += HeadCell("-");
  page += TotalCell(zeroInterest);
  page += TotalCell(currentInterest);
  page += TotalCell(total);
  page += "</TR>";
  page += "</TABLE>";

  AppendPagingForm(page);
  response_.Write(page);
}

void IndebtReportCall::AppendLineRow(std::string& page, int32_t shown) const {
  const TRptDtlRow& r = RptDtlRow;
  page += shown % 2 == 0 ? "<TR ALIGN=CENTER>" : "<TR ALIGN=CENTER BgColor = Aqua>";
  auto cell = [&page](std::string_view text) { page_cells::AppendCell(page, text); };
  auto amount = [&page](double x, const char* close) {
    page += kAmountCellOpen;
    page += Amount(x);
    page += close;
  };
  cell(std::to_string(r.SFYr));
  cell(DateRecToText(r.DMiscDt1));
  cell(HtmlEscape(r.AMedStr.str()));
  cell(HtmlEscape(r.ALongStr.str()));
  amount(r.NMiscReal1, "</font></TD>");
  cell(std::to_string(r.IMiscInt1));
  amount(r.NCpnRt, "</font></TD>");
  amount(r.NMiscReal2, "</font></TD>");
  amount(r.NMiscReal3, "</font></TD></TR>");
}

void IndebtReportCall::AppendPagingForm(std::string& page) const {
  page += "<FORM METHOD=\"GET\" ACTION=\"./CombIndebt.asp\">";
  page += HiddenField("FYEAR", std::to_string(pageYear_));
  page += HiddenField("FMIFY", monthText_);
  page += HiddenField("ORG", orgText_);
  page += report_pages::PagingFormEnd(pageYear_ > firstYear_, pageYear_ < lastYear_);
}

}  // namespace

void TCombIndebt::Report() {
  IndebtReportCall call(Request(), Response());
  call.Run();
}
