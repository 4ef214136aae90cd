#include "pages/alloc.h"

#include <cctype>
#include <cstddef>
#include <string>

#include "core/dates.h"
#include "core/fixed_text.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/report_lines.h"
#include "core/report_state.h"
#include "pages/page_frame.h"
#include "pages/report_frame.h"
#include "platform/ado/table.h"
#include "platform/format/format.h"

namespace {

using report_pages::Amount;
using report_pages::HeadCell;
using report_pages::HiddenField;
using report_pages::InfoRow;
using report_pages::kAmountCellOpen;
using report_pages::kCellClose;
using report_pages::TotalCell;

constexpr const char* kRptNum = "61";
constexpr const char* kTitle = "Multi-Year Allocations";

constexpr const char* kColumnTitles[] = {"Fiscal Yr",        "Coupon Date",        "Principal Payment",
                                         "Coupon Rate",      "Interest Payment",   "Cred. Enhancements",
                                         "Periodic Debt Service", "Total Debt Service"};

// The group key of the line in RptDtlRow.
std::string GroupKey() {
  const TRptDtlRow& l = RptDtlRow;
  return l.ABondStr.str() + " " + l.AShortStr1.str() + "-" + l.AShortStr3.str() + "-" + l.ADtStr1.str() + "-" +
         l.AShortStr4.str();
}

void AppendAmountCell(std::string& page, const std::string& value) {
  page += kAmountCellOpen;
  page += value;
  page += kCellClose;
}

// The values of one call of Report.
struct ReportCall {
  std::string alias;
  std::string user;
  std::string monthText;
  std::string orgText;
  std::string wantedKey;
};

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Puts the run's lines in their reading order and loads the first line of
// the group `wantedKey`, or, when no line has that key (a first call, a
// changed address, a replaced run), the run's first line. The search itself
// reports nothing and may leave the cursor anywhere when it fails, so the
// loaded line tells: only the line found carries the wanted key. Answers
// false when the run has no lines.
bool LoadGroupStart(const ReportCall& c, TWebDataModule1& module) {
  LocateReportLine(c.user, kRptNum, c.wantedKey, module);
  if (module.RptDtl.IsEmpty()) return false;
  if (c.wantedKey.empty() || !EqualIgnoringCase(RptDtlRow.Av2MedStr2.str(), c.wantedKey)) {
    NextReportLine(true, module);
  }
  return true;
}

std::string BuildGroupPage(const ReportCall& c, TWebDataModule1& module) {
  const TRptDtlRow& l = RptDtlRow;
  const bool anyLine = LoadGroupStart(c, module);

  std::string page = report_pages::ReportPageOpening(kTitle, "Allocations Report", c.alias, c.orgText);

  page += "<TABLE BORDER=0>";
  page += InfoRow("First Month in Fiscal Year:", HtmlEscape(c.monthText));
  page += "</TABLE>";

  page += "<TABLE BORDER=1>";
  page += "<TR ALIGN=LEFT BgColor = LightSkyBlue><TD COLSPAN=8>";
  if (anyLine) {
    page += HtmlEscape(l.ABondStr.str());
    page += "&nbsp&nbsp&nbsp";
    page += HtmlEscape(l.ALongStr.str());
  } else {
    page += "&nbsp&nbsp&nbsp";
  }
  page += "</TD></TR>";
  page += "<TR ALIGN=CENTER BgColor = LightYellow>";
  for (const char* title : kColumnTitles) page += HeadCell(title);
  page += "</TR>";

  double pagePrincipal = 0.0;
  double pageInterest = 0.0;
  double pageLineTotal = 0.0;
  bool moreLines = false;
  std::string pageKey;
  std::string keyBefore;
  std::string keyAfter;
  if (anyLine) {
    pageKey = GroupKey();
    // The line before the group: at the run's first line the step back does
    // not move, and the key before is the page's own.
    platform::ado::Table& lines = module.RptDtl;
    lines.Prior();
    LoadReportLine(module);
    keyBefore = GroupKey();
    if (keyBefore != pageKey) {
      lines.Next();
      LoadReportLine(module);
    }
    keyAfter = pageKey;
    for (;;) {
      page += "<TR>";
      AppendAmountCell(page, std::to_string(l.SFYr));
      AppendAmountCell(page, HtmlEscape(DateRecToText(l.DCpnDt)));
      AppendAmountCell(page, Amount(l.NPrnAmt));
      AppendAmountCell(page, platform::Format("%3.3n", l.NCpnRt));
      AppendAmountCell(page, Amount(l.NIntAmt));
      AppendAmountCell(page, Amount(l.NCrdEnh));
      AppendAmountCell(page, Amount(l.NDsv));
      AppendAmountCell(page, Amount(l.NLineTots));
      page += "</TR>";
      pagePrincipal += l.NPrnAmt;
      pageInterest += l.NIntAmt;
      pageLineTotal += l.NLineTots;
      moreLines = NextReportLine(false, module);
      if (!moreLines) break;
      keyAfter = GroupKey();
      if (keyAfter != pageKey) break;
    }
  }

  page += "<TR ALIGN=CENTER BgColor = LightYellow>";
  page += HeadCell("TOTALS ");
  page += HeadCell("-");
  page += TotalCell(pagePrincipal);
  page += HeadCell("-");
  page += TotalCell(pageInterest);
  page += HeadCell("-");
  page += TotalCell(pagePrincipal + pageInterest);
  page += TotalCell(pageLineTotal);
  page += "</TR></TABLE>";

  page += "<FORM METHOD=\"GET\" ACTION=\"./Alloc.asp\">";
  page += HiddenField("FMIFY", c.monthText);
  page += HiddenField("ORG", c.orgText);
  page += HiddenField("LASTBOND", keyBefore);
  page += HiddenField("NEXTBOND", keyAfter);
  page += report_pages::PagingFormEnd(keyBefore != pageKey, moreLines);
  return page;
}

}  // namespace

void TAlloc::Report() {
  const platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  ReportCall c;
  c.alias = PageDbAlias(request);
  PageDataModule data(c.alias);
  TWebDataModule1& module = data.module();
  if (!PassClosedPageGate(response)) return;
  if (!module.BondMast.Active()) module.BondMast.Open();

  const std::string queryButton = request.QueryString("SUBMITBTN");
  const std::string formButton = request.Form("SUBMITBTN");
  if (queryButton == "Prior" || queryButton == "Next") {
    c.wantedKey = request.QueryString(queryButton == "Prior" ? "LASTBOND" : "NEXTBOND");
    // The years are read as the other report pages read them, and so must
    // be whole numbers; this page does not use them.
    int32_t firstYear = 0;
    int32_t lastYear = 0;
    report_pages::ReadFiscalYearCookies(request, firstYear, lastYear);
    c.user = CookieText(request, CookieUID);
    c.monthText = CutText(request.QueryString("FMIFY"), 255);
    c.orgText = request.QueryString("ORG");
    if (!report_pages::PagedRunThere(response, module, c.user, kRptNum, kTitle, c.alias)) return;
    SetReportFilter(c.user, kRptNum, module);
    response.Write(BuildGroupPage(c, module));
    return;
  }
  if (queryButton == "Return to Start" || formButton == "Return to Start") {
    response.Write(report_pages::ReturnToStartAnswer());
    return;
  }

  const report_pages::RunTexts texts = report_pages::PrepareReportRun(request, kRptNum, false);
  c.monthText = texts.monthText;
  c.orgText = texts.orgText;
  if (!module.DsvAllocTbl.Active()) module.DsvAllocTbl.Open();
  if (!report_pages::GenerateDebtSvcRun(response, module, kTitle, c.alias)) return;
  c.user = RptGenState.AUser.str();
  NextReportLine(true, module);
  report_pages::WriteRunCookies(response, c.user, 0, 0);
  response.Write(BuildGroupPage(c, module));
}
