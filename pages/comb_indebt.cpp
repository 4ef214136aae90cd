#include "pages/comb_indebt.h"

#include <optional>

#include "pages/comb_dsv.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/data_module.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/report_indebtedness.h"
#include "core/report_state.h"
#include "core/report_tables.h"
#include "pages/calc_error_page.h"
#include "pages/page_frame.h"
#include "platform/ado/table.h"
#include "platform/format/format.h"

namespace {

constexpr std::string_view kRptNum = "07";
constexpr std::string_view kTitle = "Combined Indebtedness Report";
constexpr std::string_view kLineOrder = "AUser;ARptNum;AV2MedStr2;DCpnDt";

constexpr const char* kHeaderCellOpen = "<TD><font face=\"Times New Roman\" size=\"2\"><EM><B>";
constexpr const char* kHeaderCellClose = "</EM></B></font></TD>";
constexpr const char* kCellOpen = "<TD><font face=\"Times New Roman\" size=\"2\">";
constexpr const char* kAmountCellOpen = "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\">";
constexpr const char* kTotalAmountOpen = "<TD ALIGN=RIGHT><font face=\"Times New Roman\" size=\"2\"><EM><B>";
constexpr const char* kInfoMiddle = "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\" color=Navy>";

// Whole decimal number: one optional sign, digits, nothing else, within
// 32 bits.
bool ParseWhole(std::string_view text, int32_t& value) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (text.front() == '+' && digits.front() == '-')) return false;
  const char* last = digits.data() + digits.size();
  const auto [end, ec] = std::from_chars(digits.data(), last, value);
  return ec == std::errc() && end == last;
}

int32_t RequiredWhole(std::string_view text, std::string_view name) {
  int32_t value = 0;
  if (!ParseWhole(text, value)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value for " + std::string(name) +
                        " (expected a whole number from -2147483648 to 2147483647)");
  }
  return value;
}

// The fiscal year of a date when the fiscal year starts in `firstMonth`, the
// rule the generator gives every line (64 bits: a posted year may be the
// largest 32-bit number).
int64_t FiscalYearOf(const TDateRec& d, int16_t firstMonth) {
  return int64_t{d.Year} + (firstMonth >= 2 && d.Month >= firstMonth ? 1 : 0);
}

std::string Amount(double x) { return platform::Format("%3.2n", x); }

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
  int32_t BuildPage(TWebDataModule1& dm, std::string& page);
  void AppendLineRow(std::string& page, int32_t shown) const;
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

  int32_t fyear = 0;
  if (!ParseWhole(request_.QueryString("FYEAR"), fyear)) fyear = 0;
  pageYear_ = fyear;
  direction_ = request_.QueryString("SUBMITBTN");
  const std::string formButton = request_.Form("SUBMITBTN");

  if (direction_ == "Prior") {
    pageYear_ -= 1;
    ReadPagingState(dm);
  } else if (direction_ == "Next") {
    pageYear_ += 1;
    ReadPagingState(dm);
  } else if (direction_ == "Return to Start" || formButton == "Return to Start") {
    response_.Write("<META http-equiv=\"refresh\" CONTENT=\"0;URL=" + UrlDirectory(MainPageUrl) + "\">");
    return;
  } else if (!FirstCall(dm)) {
    return;
  }

  // Build the page of the page year; a year without lines gives way to the
  // next one in the direction of travel, never leaving the run's years. The
  // next year with lines is found by one query, not by building the page of
  // every empty year between (a posted range of millions of years would
  // otherwise keep the page busy for hours); the page shown is the same.
  std::string page;
  for (;;) {
    const int32_t shown = BuildPage(dm, page);
    if (shown > 0 || pageYear_ == lastYear_ || pageYear_ < firstYear_ || pageYear_ > lastYear_) break;
    const platform::ado::Filter runFilter = dm.RptDtl.filter();
    if (direction_ == "Prior") {
      if (pageYear_ == firstYear_) {
        direction_ = "Next";
        pageYear_ = firstYear_ + 1;
      } else {
        const std::optional<int32_t> year =
            report_pages::LineYearWithin(dm, runFilter, firstYear_, pageYear_ - 1, false);
        pageYear_ = year ? *year : firstYear_;
      }
    } else {
      const std::optional<int32_t> year = report_pages::LineYearWithin(dm, runFilter, pageYear_ + 1, lastYear_, true);
      pageYear_ = year ? *year : lastYear_;
    }
  }
  response_.Write(page);
}

// Prepares and generates the run. False when the answer is already written
// (an issue that cannot be computed).
bool IndebtReportCall::FirstCall(TWebDataModule1& dm) {
  InitIssue();
  InitDebtSvcWork(true);
  InitReportState(true);
  TRptGenState& g = RptGenState;
  g.NRunTotPrin = 0.0;
  g.NRunTotInt = 0.0;

  const std::string criteria = request_.Cookies(CookieSlxnCriteria);
  g.AUser = NewRandomUserId();
  runUser_ = g.AUser.str();

  g.SFirstMoInFY = RequestInt16(request_.Form("FiscYr"), "FiscYr");
  monthText_ = std::to_string(g.SFirstMoInFY);
  if (monthText_.size() == 1) monthText_ = "0" + monthText_;

  g.DBeginDt.Day = RequiredWhole(request_.Form("BDateD"), "BDateD");
  g.DBeginDt.Month = RequiredWhole(request_.Form("BDateM"), "BDateM");
  g.DBeginDt.Year = RequiredWhole(request_.Form("BDateY"), "BDateY");
  g.NBeginDtNum = DateRecToNumber(g.DBeginDt);
  g.IRvBeginDtNum = DateRecToKey(g.DBeginDt);

  g.AOrgName = request_.Form("OrgName");
  orgText_ = g.AOrgName.str();

  g.DEndDt.Day = RequiredWhole(request_.Form("EDateD"), "EDateD");
  g.DEndDt.Month = RequiredWhole(request_.Form("EDateM"), "EDateM");
  g.DEndDt.Year = RequiredWhole(request_.Form("EDateY"), "EDateY");
  g.NEndDtNum = DateRecToNumber(g.DEndDt);
  g.IRvEndDtNum = DateRecToKey(g.DEndDt);

  g.ARptNum = kRptNum;
  g.SCriteriaCount = 0;
  g.SIssuerCount = 0;
  g.SIssueTypCount = 0;
  ParseSelectionCriteria(criteria);
  RptDtlRow.ARptNum = g.ARptNum;

  // This report offers no "I": it leaves IgnoreCallsSw alone and takes "I"
  // like any unknown value.
  SetCallDateOption(request_.Form("DSVDate"), false);

  try {
    BuildIndebtReport(dm);
  } catch (const ECalcError& e) {
    response_.Write(CalculationErrorPage(std::string(kTitle) + " : " + alias_, BondKeyText(), e.what()));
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
  firstYear_ = RequiredWhole(CookieText(request_, CookieStartFYear), CookieStartFYear);
  lastYear_ = RequiredWhole(CookieText(request_, CookieEndFYear), CookieEndFYear);
}

void IndebtReportCall::ReadPagingState(TWebDataModule1& dm) {
  ReadFiscalYearCookies();
  runUser_ = CookieText(request_, CookieUID);
  monthText_ = request_.QueryString("FMIFY");
  orgText_ = request_.QueryString("ORG");
  SetReportFilter(runUser_, kRptNum, dm);
}

// Builds the whole page of the page year into `page`; answers the number of
// lines shown.
int32_t IndebtReportCall::BuildPage(TWebDataModule1& dm, std::string& page) {
  page.clear();
  page += "<HTML><HEAD><TITLE>Combined Indebtedness Report : ";
  page += HtmlEscape(alias_);
  page += "</TITLE></HEAD><BODY>";
  page += "<H3 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>Combined Indebtedness "
          "Report</font></EM></H3>";
  page += "<H3 ALIGN=CENTER><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=MAROON>";
  page += HtmlEscape(orgText_);
  page += "</FONT></EM></H3>";

  page += "<TABLE BORDER=0><tr><td><font face=\"Times New Roman\" size=\"2\" color=Navy>Fiscal Year:";
  page += kInfoMiddle;
  page += std::to_string(pageYear_);
  page += "</font></td></tr><tr><td><font face=\"Times New Roman\" size=\"2\" color=Navy>First Month in Fiscal "
          "Year:";
  page += kInfoMiddle;
  page += HtmlEscape(monthText_);
  page += "</font></td></tr></TABLE>";

  page += "<TABLE BORDER=1><TR ALIGN=CENTER BgColor = Yellow>";
  for (const char* label : {"Fiscal Year", "Calendar Date", "Bond ID", "Description", "Face Value of Debt",
                            "Accrued Days", "Zero Cpn Interest", "Current Interest", "Total"}) {
    page += kHeaderCellOpen;
    page += label;
    page += kHeaderCellClose;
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
  platform::ado::Filter fromYear = runFilter;
  fromYear.push_back(platform::ado::FilterTerm{"Av2MedStr2", platform::ado::FilterOp::kGe,
                                               platform::ado::Value(FiscalYearKey()), false});
  lines.SetFilter(fromYear);
  lines.SetFiltered(true);
  lines.SetIndexFieldNames(kLineOrder);
  for (bool more = NextReportLine(true, dm); more && RptDtlRow.SFYr == pageYear_;
       more = NextReportLine(false, dm)) {
    AppendLineRow(page, shown);
    faceValue += RptDtlRow.NMiscReal1;
    zeroInterest += RptDtlRow.NCpnRt;
    currentInterest += RptDtlRow.NMiscReal2;
    ++shown;
  }
  lines.SetFilter(runFilter);

  const double total = faceValue + zeroInterest + currentInterest;
  page += "<TR ALIGN=CENTER BgColor = Yellow>";
  page += kHeaderCellOpen;
  page += "TOTALS ";
  page += kHeaderCellClose;
  for (int i = 0; i < 3; ++i) {
    page += kHeaderCellOpen;
    page += "-";
    page += kHeaderCellClose;
  }
  auto totalCell = [&page](double x) {
    page += kTotalAmountOpen;
    page += Amount(x);
    page += kHeaderCellClose;
  };
  totalCell(faceValue);
  page += kHeaderCellOpen;
  page += "-";
  page += kHeaderCellClose;
  totalCell(zeroInterest);
  totalCell(currentInterest);
  totalCell(total);
  page += "</TR>";
  page += "</TABLE>";

  AppendPagingForm(page);
  page += "</BODY></HTML>";
  return shown;
}

void IndebtReportCall::AppendLineRow(std::string& page, int32_t shown) const {
  const TRptDtlRow& r = RptDtlRow;
  page += shown % 2 == 0 ? "<TR ALIGN=CENTER>" : "<TR ALIGN=CENTER BgColor = Aqua>";
  auto cell = [&page](const std::string& text) {
    page += kCellOpen;
    page += text;
    page += "</font></TD>";
  };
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
  page += "<INPUT TYPE=\"hidden\" NAME=\"FYEAR\" VALUE=\"" + std::to_string(pageYear_) + "\">";
  page += "<INPUT TYPE=\"hidden\" NAME=\"FMIFY\" VALUE=\"" + HtmlEscape(monthText_) + "\">";
  page += "<INPUT TYPE=\"hidden\" NAME=\"ORG\" VALUE=\"" + HtmlEscape(orgText_) + "\">";
  if (pageYear_ > firstYear_) page += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Prior\">";
  if (pageYear_ < lastYear_) page += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Next\">";
  page += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Return to Start\">";
  page += "</FORM>";
}

}  // namespace

void TCombIndebt::Report() {
  IndebtReportCall call(Request(), Response());
  call.Run();
}
