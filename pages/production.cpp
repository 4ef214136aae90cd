/*
 * Answers a request for one bond issue with an HTML page listing its maturities, one table row
 * each, above a totals line. The entry method reads the issue key, looks for an already kept page
 * both before the database module is made and after the access gate, and otherwise loads the
 * issue, builds the page, keeps it and writes it. The builder takes its headings from the shared
 * record IssueHdr, so the issue must be loaded first. The row helpers read whatever row the
 * Maturity table stands at; the builder's loops move it.
 */
#include "pages/production.h"

#include <cstdint>

#include "core/bond_loader.h"
#include "core/column_values.h"
#include "core/dates.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/kept_pages.h"
#include "pages/page_cells.h"
#include "pages/page_frame.h"
#include "platform/format/format.h"

namespace {

using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::Table;
using platform::ado::Value;

using page_cells::AppendCell;
using page_cells::kDashCell;
using page_cells::kHeadCellClose;
using page_cells::kHeadCellOpen;

// The order must match the cells AppendMaturityRow adds, since nothing else ties a title to its
// value. A new column also needs a cell there and one more dash in the totals row.
constexpr const char* kColumnTitles[] = {"Maturity #", "Principal", "Matur. Dt", "Cpn Rt",     "Term Dt", "Call Price",
                                         "Call Dt",    "Called?",   "Defease Dt", "Reof Price", "Zero?",   "Cusip"};

// A date column as the page shows it: the system's date text MM/DD/YYYY,
// then the time when one other than midnight is stored; "" for NULL.
std::string DateColumnText(Table& mty, const char* field) {
  if (mty.IsNull(field)) return std::string();
  std::string text = DateRecToText(column_values::DateOf(mty, field));
  const std::string stored = mty.AsString(field);
  if (stored.size() > 10) {
    // What follows the tenth character is the time: "2005-07-01 13:30:00" gets " 13:30:00"
    // appended, while "00:00:00" has nothing but zeros and colons and is left out.
    std::string_view time = std::string_view(stored).substr(10);
    while (!time.empty() && (time.front() == ' ' || time.front() == 'T')) time.remove_prefix(1);
    if (!time.empty() && time.find_first_not_of("0:.") != std::string_view::npos) {
      text += ' ';
      text += HtmlEscape(time);
    }
  }
  return text;
}

std::string SwitchText(Table& mty, const char* field) {
  if (mty.IsNull(field)) return std::string();
  return mty.AsBool(field) ? "Y" : "N";
}

// Restricts Maturity to rows 1..SNumOfSeries of the loaded issue, in series
// order. The issuer code and bond id match ignoring letter case, as the
// issue itself was found.
void FilterIssueMaturities(Table& mty) {
  // Filtering is off while the terms are exchanged. With SNumOfSeries at 0 the two series bounds
  // (at least 1, at most 0) exclude each other, so no row is shown.
  mty.SetFiltered(false);
  mty.SetFilter({
      FilterTerm{"AIssuerCd", FilterOp::kEq, Value(IssueHdr.AIssuerCd.str()), true},
      FilterTerm{"SDatedYr", FilterOp::kEq, Value(static_cast<int>(IssueHdr.SDatedYr)), false},
      FilterTerm{"ABondId", FilterOp::kEq, Value(IssueHdr.ABondId.str()), true},
      FilterTerm{"ISeriesNum", FilterOp::kGe, Value(1), false},
      FilterTerm{"ISeriesNum", FilterOp::kLe, Value(static_cast<int>(IssueHdr.SNumOfSeries)), false},
  });
  mty.SetFiltered(true);
  mty.SetIndexFieldNames("AIssuerCd;SDatedYr;ABondId;ISeriesNum");
}

void AppendMaturityRow(std::string& page, Table& mty) {
  const bool called = mty.AsBool("BCallSw");
  const int32_t series = mty.AsInteger("ISeriesNum");
  // The called colour wins over the striping: series 3 is blue and series 4 plain, but either is
  // yellow when called.
  if (called) {
    page += "<TR ALIGN=CENTER BgColor = LightYellow>";
  } else if (series % 2 != 0) {
    page += "<TR ALIGN=CENTER BgColor = LightSkyBlue>";
  } else {
    page += "<TR ALIGN=CENTER>";
  }
  AppendCell(page, std::to_string(series));
  AppendCell(page, platform::Format("%12.2n", mty.AsFloat("NPrincipal")));
  AppendCell(page, DateColumnText(mty, "DMtyDt"));
  // The rate is stored as a fraction: 0.0525 becomes 5.25 and is shown with five decimals.
  AppendCell(page, platform::Format("%2.5n", mty.AsFloat("NCpnRt") * 100));
  AppendCell(page, DateColumnText(mty, "DTermDt"));
  AppendCell(page, platform::Format("%3.5n", mty.AsFloat("NCallPrice")));
  AppendCell(page, DateColumnText(mty, "DCallDt"));
  AppendCell(page, SwitchText(mty, "BCallSw"));
  // The defease date is shown only for a called maturity; otherwise a dash stands there even when
  // the column holds a date.
  if (called) {
    AppendCell(page, DateColumnText(mty, "DDefeasDt"));
  } else {
    page += kDashCell;
  }
  AppendCell(page, platform::Format("%3.5n", mty.AsFloat("NReofPrice")));
  AppendCell(page, SwitchText(mty, "BZeroCpnSw"));
  const std::string cusip = mty.AsString("ACusipNum");
  if (cusip.find_first_not_of(' ') == std::string::npos) {
    page += kDashCell;
  } else {
    AppendCell(page, HtmlEscape(cusip));
  }
  page += "  </TR>";
}

void AppendDateRow(std::string& page, const char* label, const TDateRec& date) {
  page += "<tr>";
  page += "<td><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>";
  page += label;
  page += "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>";
  page += DateRecToText(date);
  page += "</font></td>";
  page += "</tr>";
}

}  // namespace

std::string BondProductionReportHtml(TWebDataModule1& module, std::string_view alias) {
  std::string page;
  // Reserving up front spares regrowth: 30 series give 4096 + 30 * 1024 = 34816 bytes. A negative
  // count is taken as 0, because cast to size_t it would ask for an enormous block.
  page.reserve(4096 + 1024 * static_cast<std::size_t>(IssueHdr.SNumOfSeries > 0 ? IssueHdr.SNumOfSeries : 0));
  page += "<HTML><HEAD><TITLE>Bond Production Report : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY>";
  page += "<H1 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"4\" color=maroon>";
  page += HtmlEscape(IssueHdr.IssuerName.str());
  page += "</font></EM></H1>";
  page += "<H2 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>";
  page += HtmlEscape(IssueHdr.ABondDesc.str());
  page += "</font></EM></H1>";
  page += "<H3 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>Bond Production Report</font></EM></H3>";
  page += "<P ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"2\" color=maroon>(";
  page += HtmlEscape(BondKeyText());
  page += ")</font></EM></P>";

  page += "<TABLE BORDER=0>";
  AppendDateRow(page, "Dated:", IssueHdr.DDatedDt);
  AppendDateRow(page, "Delivered:", IssueHdr.DDelivDt);
  page += "</TABLE>";

  page += "<TABLE BORDER=1>";
  page += "<TR ALIGN=CENTER BgColor = Linen>";
  for (const char* title : kColumnTitles) {
    page += kHeadCellOpen;
    page += title;
    page += kHeadCellClose;
  }
  page += "</TR>";

  Table& mty = module.Maturity;
  // The loader has just read these very rows (same terms, key order):
  // they are shown from there, not read once more.
  const bool held = module.IssueMaturitiesHeld;
  // Set on both paths, even when the rows come from memory, because callers are promised a table
  // left filtered to this issue.
  FilterIssueMaturities(mty);
  if (held) {
    for (platform::ado::Row& row : module.IssueMaturities) {
      mty.GoToRow(std::move(row));
      AppendMaturityRow(page, mty);
    }
    // The rows were moved out, so the list is emptied and the flag dropped; a second build on the
    // same module then reads the table instead of spent rows.
    module.IssueMaturities.clear();
    module.IssueMaturitiesHeld = false;
  } else {
    for (mty.First(); !mty.Eof(); mty.Next()) AppendMaturityRow(page, mty);
  }

  page += "<TR ALIGN=CENTER BgColor = Linen>";
  page += kHeadCellOpen;
  page += "TOTALS ";
  page += kHeadCellClose;
  page += kHeadCellOpen;
  page += platform::Format("%12.2n", IssueHdr.NTotPrin);
  page += kHeadCellClose;
  for (int i = 0; i < 10; ++i) {
    page += kHeadCellOpen;
    page += "-";
    page += kHeadCellClose;
  }
  page += "</TR>";
  page += "</TABLE>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</BODY></HTML>";
  return page;
}

void TProduction::BondProductionReport() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  // The key must be in IssueHdr before the gate below, which is given its issuer code ahead of
  // LoadBond.
  ReadBondKeyFromQuery(request);
  const std::string alias = PageDbAlias(request);
  KeptIssuePage kept("Production", request, alias);
  if (kept.ServeBeforeOpen(response)) return;
  PageDataModule data(alias);
  if (!PassIssuePageGate(request, response, data.module(), IssueHdr.AIssuerCd.str())) return;
  // This second look for a kept page comes only once the gate has let the request through, so a
  // refused one never reaches it.
  if (kept.ServeAfterGate(response, data.module())) return;
  if (!LoadBond(data.module())) {
    // Whatever the records hold from earlier work belongs to another issue.
    response.Write(IssueNotFoundPage("Bond Production Report : " + alias, BondKeyText()));
    return;
  }
  const std::string page = BondProductionReportHtml(data.module(), alias);
  // Reached only with a loaded issue, so the not-found page is never kept.
  kept.Keep(page);
  response.Write(page);
}
