/*
 * Builds the statistics page of one bond issue as a single string and sends it with one write.
 * Statistics first tries the kept page, then opens the database, passes the login gate and tries
 * the kept page again before it loads and computes anything. The issue travels through shared
 * state: the key, the load and the debt-service run all work on IssueHdr, and BondStatisticsHtml
 * reads its figures from there. Those steps must therefore stay in that order. The small helpers
 * above the renderer turn numbers into table cells.
 */
#include "pages/bond_stats.h"

#include "core/bond_loader.h"
#include "core/dates.h"
#include "core/debt_service.h"
#include "core/errors.h"
#include "core/fixed_text.h"
#include "core/interest_cost.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/calc_error_page.h"
#include "pages/kept_pages.h"
#include "pages/page_frame.h"
#include "platform/format/format.h"
#include "platform/format/rounding.h"

namespace {

constexpr const char* kValueCellOpen = "<TD ALIGN=\"Right\">";
// Ends the row as well as the cell, so the label cell has to be written before the value and
// nothing may follow it in that row.
constexpr const char* kValueCellClose = "</TD></TR>";
constexpr const char* kInnerTable = "<TABLE BORDER=\"0\" CELLSPACING=\"10\">";

std::string Money(double x) { return platform::Format("%12.2n", x); }
std::string Rate(double x) { return platform::Format("%12.7n", x); }

void AppendValueCell(std::string& page, double x) {
  page += kValueCellOpen;
  page += Money(x);
  page += kValueCellClose;
}

void AppendRateCell(std::string& page, double x) {
  page += kValueCellOpen;
  page += Rate(x);
  page += kValueCellClose;
}

// The average life of a total in bond-year dollars. Without principal (an
// issue not found, or one with no maturities) there is no average to show;
// the division would print INF or NAN.
std::string AverageText(double bondYears, double totPrin) {
  // An exact comparison is enough here, because only a true zero divisor has to be kept out.
  if (totPrin == 0.0) return "N/A";
  // For example, 10,500,000 bond-year dollars over a principal of 1,000,000 give an average of
  // 10.5 years.
  return Money(bondYears / totPrin);
}

// Exactly 30 characters: the page's layout counts on the padding.
std::string CreditEnhancementText() {
  // The fee is tested before the rule, so a lump sum that rounds to zero gives this text whatever
  // rule code is stored.
  if (platform::RoundToEven(IssueHdr.NLumpSumCredEnhFees) == 0.0) return " No credit enhancement fees   ";
  switch (IssueHdr.SCredEnhRule) {
    case 1:
      return "Lumpsum payment -% of debt svc";
    case 2:
      return "Periodic pmts - % of debt svc ";
    case 3:
      return "Periodic pmts - % of O/S Prin ";
    case 4:
      return "Periodic Fixed Amt Payments   ";
    default:
      return std::string();
  }
}

}  // namespace

// Needs a loaded issue on which BuildDebtService has already run. The bond-year routines are
// called before any text is built, and the page is returned rather than written, so an ECalcError
// from them leaves no partial output.
std::string BondStatisticsHtml(std::string_view alias) {
  const TIssueHdr& h = IssueHdr;
  const double grossProceeds = CostTargetAmount(2);
  bool datedOk = false;
  double bondYears = BondYearDollars(datedOk);
  // The total's cell goes by the flag and prints N/A. The zero keeps whatever a failed routine
  // returned out of the average.
  if (!datedOk) bondYears = 0.0;
  bool delivOk = false;
  double bondYearsDeliv = BondYearDollarsFromDelivery(delivOk);
  if (!delivOk) bondYearsDeliv = 0.0;

  std::string page;
  page.reserve(4096);
  page += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\"><HTML><HEAD><TITLE> Bond Statistics : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY>";

  // Dollar amounts and bond years.
  page += "<TABLE BORDER=\"2\" BGCOLOR=\"D3D3D3\"><TR><TD>";
  page += "<TABLE BORDER=\"1\"><TR>";
  page += "<TD ALIGN=\"Left\"><B>Dollar Amounts</B></TD>";
  page += "<TD ALIGN=\"Left\"><B>Bond Years</B></TD>";
  page += "</TR><TR><TD>";
  page += kInnerTable;
  page += "<TR><TD>Face Value:</TD>";
  AppendValueCell(page, h.NTotPrin);
  page += "<TR><TD>Gross Proceeds:</TD>";
  AppendValueCell(page, grossProceeds);
  page += "<TR><TD>Accrued Interest:</TD>";
  AppendValueCell(page, h.NTotAccrInt);
  page += "<TR><TD>Total Debt Service:</TD>";
  page += kValueCellOpen;
  page += Money(h.NTotDebtSvc);
  page += "</TD></TR></TABLE></TD>";
  page += "<TD>";
  page += kInnerTable;
  page += "<TR><TD>Total bond yrs (dated)</TD>";
  page += kValueCellOpen;
  page += datedOk ? Money(bondYears) : "N/A";
  page += kValueCellClose;
  page += "<TD>Avg bond yrs (dated)</TD>";
  page += kValueCellOpen;
  page += AverageText(bondYears, h.NTotPrin);
  page += kValueCellClose;
  page += "<TD>Total bond yrs (deliv)</TD>";
  page += kValueCellOpen;
  page += delivOk ? Money(bondYearsDeliv) : "N/A";
  page += kValueCellClose;
  page += "<TD>Avg bond yrs (deliv)</TD>";
  page += kValueCellOpen;
  page += AverageText(bondYearsDeliv, h.NTotPrin);
  page += "</TD></TR></TABLE>";

  // Discounts and credit enhancement, yields.
  page += "</TD></TR>";
  page += "<TR><TD ALIGN=\"Left\"><B>Discounts/Enhancements</B></TD>";
  page += "<TD ALIGN=\"Left\"><B>Yields</B></TD>";
  page += "</TR><TR><TD>";
  page += kInnerTable;
  page += "<TR><TD>Orig. issue prem./disc.:</TD>";
  AppendValueCell(page, h.NTotOrigIssDisc);
  page += "<TD>+Underwriter discount:</TD>";
  AppendValueCell(page, h.NUWDisc);
  page += "<TD></TD><TD><HR></TD></TR>";
  page += "<TD>=Total premium/discount:</TD>";
  AppendValueCell(page, h.NPremiumDisc);
  page += "<TD>Lumpsum credit enhance:</TD>";
  AppendValueCell(page, h.NLumpSumCredEnhFees);
  page += "<TD>";
  page += CreditEnhancementText();
  page += "</TD><TD></TD></TR>";
  page += "</TABLE></TD>";
  page += "<TD>";
  page += kInnerTable;
  page += "<TR><TD>True interest cost (TIC):</TD>";
  // The rates are held as fractions and shown as percentages: a stored 0.045 is passed on as 4.5.
  AppendRateCell(page, h.NTIC * 100);
  page += "<TD>All-inclusive TIC:</TD>";
  AppendRateCell(page, h.NDumNum1 * 100);
  page += "<TD>Dated date TIC:</TD>";
  page += kValueCellOpen;
  // The test uses the rounded percentage, so zero, a negative rate and a positive one that rounds
  // to zero all show as n/a.
  page += platform::RoundToEven(h.NDumNum3 * 100) > 0.0 ? Rate(h.NDumNum3 * 100) : "n/a";
  page += kValueCellClose;
  page += "<TD>Net interest cost:</TD>";
  AppendRateCell(page, h.NNIC * 100);
  page += "<TD>Arb. yield limit:</TD>";
  AppendRateCell(page, h.NArbYldLmt * 100);
  page += "<TD>Arbitrage NIC:</TD>";
  AppendRateCell(page, h.NArbNIC * 100);
  page += "<TD>";
  // The basis text is cut to at most 80 characters.
  page += CutText(CalcBasisText(h.SDebtSvcPmtFreq, h.SDayCountRule, h.AMSRBorSIADayCntStd, h.SRoundingRule,
                                h.SPdsPerYr),
                  80);
  page += "</TD><TD></TD></TR></TABLE>";
  page += "</TD></TR></TABLE>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</TD></TR></TABLE>";
  return page;
}

void TBondStats::Statistics() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  const std::string alias = PageDbAlias(request);
  KeptIssuePage kept("BondStats", request, alias);
  // A true result means the answer has been given, and the request ends without opening the
  // database.
  if (kept.ServeBeforeOpen(response)) return;
  PageDataModule data(alias);
  if (!PassQueryIssuePageGate(request, response, data.module())) return;
  // Tried only once the gate has passed, and before the cost of loading and computing the issue.
  if (kept.ServeAfterGate(response, data.module())) return;

  // LoadBond is given only the data module, so the key from the query must be in the shared state
  // before it runs.
  StartQueryIssue(request);
  // A key that names no issue gets a page that says so: the zeros of a
  // reset issue would read as the statistics of a real one.
  if (!LoadBond(data.module())) {
    response.Write(IssueNotFoundPage("Bond Statistics : " + alias, BondKeyText()));
    return;
  }

  std::string page;
  try {
    // Must come before the rendering, which reads the totals this run leaves in the shared issue.
    BuildDebtService(0, false, IssueHdr.SCredEnhRule, false);
    page = BondStatisticsHtml(alias);
    // Reached only when both the run and the rendering succeeded. An ECalcError skips it, so the
    // error page is never kept.
    kept.Keep(page);
  } catch (const ECalcError& e) {
    // Stored values the engine cannot use: no figures rather than wrong ones.
    page = CalculationErrorPage("Bond Statistics : " + alias, BondKeyText(), e.what());
  }
  // Sends either the statistics or the calculation error page. An exception of another type leaves
  // the method before this write.
  response.Write(page);
}
