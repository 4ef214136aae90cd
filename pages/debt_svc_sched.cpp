#include "pages/debt_svc_sched.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "core/bond_loader.h"
#include "core/dates.h"
#include "core/debt_service.h"
#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/period_payments.h"
#include "core/records.h"
#include "core/report_state.h"
#include "core/settings.h"
#include "core/site_users.h"
#include "pages/calc_error_page.h"
#include "pages/page_cells.h"
#include "pages/page_frame.h"
#include "platform/format/format.h"

namespace {

using page_cells::AppendCell;
using page_cells::kDashCell;

constexpr const char* kBoldCellOpen = "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM>";
constexpr const char* kBoldCellClose = "</B></EM></font></TD>";
constexpr const char* kInfoLabel =
    "<td><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>";
constexpr const char* kInfoValue =
    "</FONT></TD><TD><font face=\"Times New Roman\" size=\"2\"<font face=\"Times New Roman\" size=\"2\" color=Navy>";

// Elements of PeriodDebtSvc a stored row may address: 0 to 481.
constexpr int kLastPeriodElement = static_cast<int>(TPeriodAmounts().size()) - 1;

// A row's debt service at or below this gets no row of its own.
constexpr double kRowThreshold = 0.05;

std::string Money(double x) { return platform::Format("%12.2n", x); }
std::string Rate(double x) { return platform::Format("%2.5n", x); }

void AppendBoldCell(std::string& page, std::string_view value) { AppendCell(page, kBoldCellOpen, value, kBoldCellClose); }

// Principal under 2 (its whole part at most 1) shows as a dash, together
// with its coupon rate.
bool PrincipalShown(double principal) { return std::trunc(principal) > 1.0; }

// The fee slots in use, whatever SFeeCount holds.
int FeeSlotsInUse() { return std::clamp<int32_t>(DebtSvcRow.SFeeCount, 0, kFeeSlotCount); }

// The amount of fee slot k (1 to 5) of the stored row in DebtSvcRow: the
// slots show the row's five fee columns in this order, whatever their types.
double StoredFee(int k) {
  const TDebtSvcRow& r = DebtSvcRow;
  switch (k) {
    case 1: return r.NAdminFee;
    case 2: return r.NRemarkFee;
    case 3: return r.NPayAgtFee;
    case 4: return r.NTrusteeFee;
    default: return r.NRatingFee;
  }
}

double AllStoredFees() {
  double sum = 0.0;
  for (int k = 1; k <= kFeeSlotCount; ++k) sum += StoredFee(k);
  return sum;
}

// The rows of one schedule, with the values they carry from row to row.
class ScheduleRows {
 public:
  ScheduleRows(std::string& page, bool stored) : page_(page), stored_(stored) {}

  void StoredSchedule(TWebDataModule1& module);
  void ComputedSchedule();
  void CloseLastFiscalYear();
  void TotalsRow();

 private:
  void SetRowDate(const TDateRec& date);
  bool ClosesFiscalYear(int period) const;
  void AppendFiscalYearCell();
  void AppendYearlyCell(int period);
  void AppendRowStart();
  void AppendRow();
  void WriteScheduleRow();
  void WriteRedemptionRow(int entry, int period);

  std::string& page_;
  const bool stored_;
  std::string row_;
  int rowCount_ = 0;
  int16_t fiscalYear_ = 0;
  int16_t lastFiscalYear_ = -1;
  int16_t fiscalMonth_ = 0;
  std::string dateText_;
  double outstanding_ = IssueHdr.NTotPrin;
  int period_ = 0;
  double rowDebtSvc_ = 0.0;
  double credEnhTotal_ = 0.0;
  // Where the last row written holds a dash in its yearly cell: within
  // row_ while the row is built, then within page_; npos when it closed
  // its fiscal year.
  std::size_t yearlyDashInRow_ = std::string::npos;
  std::size_t yearlyDashInPage_ = std::string::npos;
  std::array<double, kFeeSlotCount + 1> feeTotals_{};
};

void ScheduleRows::SetRowDate(const TDateRec& date) {
  DateRecToShortText(date, dateText_);
  FiscalMonthYear(FirstMonthInFY, static_cast<int16_t>(date.Month), static_cast<int16_t>(date.Year), fiscalMonth_,
                  fiscalYear_);
}

// A row closes its fiscal year when the next payment falls into the next
// one, and the last period closes the last year.
bool ScheduleRows::ClosesFiscalYear(int period) const {
  return 12.0 / IssueHdr.SPdsPerYr + fiscalMonth_ > 12.0 || period == IssueHdr.SMaxNumberOfPds;
}

void ScheduleRows::AppendFiscalYearCell() {
  if (fiscalYear_ != lastFiscalYear_) {
    AppendCell(row_, std::to_string(fiscalYear_));
  } else {
    row_ += kDashCell;
  }
}

void ScheduleRows::AppendYearlyCell(int period) {
  if (ClosesFiscalYear(period)) {
    AppendCell(row_, Money(YearlyDebtSvc));
    YearlyDebtSvc = 0.0;
    yearlyDashInRow_ = std::string::npos;
  } else {
    yearlyDashInRow_ = row_.size();
    row_ += kDashCell;
  }
}

void ScheduleRows::AppendRowStart() {
  page_ += rowCount_ % 2 != 0 ? "<TR ALIGN=CENTER BGCOLOR=LightSkyBlue>" : "<TR ALIGN=CENTER>";
}

void ScheduleRows::AppendRow() {
  AppendRowStart();
  yearlyDashInPage_ = yearlyDashInRow_ == std::string::npos ? std::string::npos : page_.size() + yearlyDashInRow_;
  page_ += row_;
  page_ += "</TR>";
}

// The issue's last payment closes its last fiscal year even when it is not
// in the last period (a final call, or nothing paid after it): the row that
// showed a dash for the year shows the year's debt service instead.
void ScheduleRows::CloseLastFiscalYear() {
  if (yearlyDashInPage_ == std::string::npos) return;
  std::string cell;
  AppendCell(cell, Money(YearlyDebtSvc));
  page_.replace(yearlyDashInPage_, std::char_traits<char>::length(kDashCell), cell);
  yearlyDashInPage_ = std::string::npos;
  YearlyDebtSvc = 0.0;
}

void ScheduleRows::WriteScheduleRow() {
  const uint8_t mode = RptGenState.CallDateMode;
  ++rowCount_;
  row_.clear();
  AppendFiscalYearCell();
  AppendCell(row_, dateText_);
  if (PrincipalShown(PeriodPrin)) {
    AppendCell(row_, Money(mode == 0 ? PeriodRedemption : PeriodPrin));
    AppendCell(row_, Rate(PeriodCoupon));
  } else {
    row_ += kDashCell;
    row_ += kDashCell;
  }
  AppendCell(row_, Money(PeriodInt));
  if (stored_) AppendCell(row_, Money(DebtSvcRow.NCredEnhPmt));
  for (int k = 1; k <= FeeSlotsInUse(); ++k) AppendCell(row_, Money(stored_ ? StoredFee(k) : 0.0));
  AppendCell(row_, Money(rowDebtSvc_));
  AppendYearlyCell(period_);
  AppendCell(row_, Money(outstanding_));
  if (stored_) AppendCell(row_, DebtSvcRow.BNoPurgeSw ? "Y" : "N");
  AppendRow();
}

void ScheduleRows::WriteRedemptionRow(int entry, int period) {
  const TCallGroups& g = CallGroups;
  const double redemption = g.NRedemption[entry];
  const double callInt = g.NCallInt[entry];
  SetRowDate(g.DCallDt[entry]);
  ++rowCount_;
  outstanding_ -= redemption;  // not held at 0, unlike the period rows
  YearlyDebtSvc += callInt + redemption;
  // The principal and interest totals take in the calls between payment
  // dates, which the period figures leave out.
  IssueHdr.NTotPrin += redemption;
  IssueHdr.NTotInt += callInt;

  row_.clear();
  AppendFiscalYearCell();
  AppendCell(row_, dateText_);
  if (PrincipalShown(redemption)) {
    AppendCell(row_, Money(redemption));
    AppendCell(row_, Rate(g.NCallCpnRt[entry] * 100));
  } else {
    row_ += kDashCell;
    row_ += kDashCell;
  }
  AppendCell(row_, Money(callInt));
  // Keeps the later cells under their headings when the issue has fee types.
  for (int k = 1; k <= FeeSlotsInUse(); ++k) AppendCell(row_, Money(0.0));
  AppendCell(row_, Money(callInt + redemption));
  lastFiscalYear_ = fiscalYear_;
  AppendYearlyCell(period);
  AppendCell(row_, Money(outstanding_));
  AppendRow();
}

void ScheduleRows::StoredSchedule(TWebDataModule1& module) {
  TIssueHdr& h = IssueHdr;
  const TDebtSvcRow& r = DebtSvcRow;
  SetDebtSvcFilter(module);
  outstanding_ = h.NTotPrin;
  h.NTotDebtSvc = 0.0;
  h.NTotInt = 0.0;
  const int slots = FeeSlotsInUse();
  platform::ado::Table& rows = module.DebtSvc;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    LoadDebtSvcRow(module);
    // A row without a valid date leaves the amounts of the row before it in
    // DebtSvcRow; taking it would count those twice.
    if (!IsValidDate(r.DDt)) continue;
    period_ = r.SPdsToPmt;
    SetRowDate(r.DDt);
    PeriodPrin = r.NPrnPmt;
    PeriodInt = r.NIntPmt;
    PeriodCoupon = 0.0;
    PeriodRedemption = r.NPrnPmt;
    outstanding_ = std::max(outstanding_ - PeriodPrin, 0.0);
    rowDebtSvc_ = std::max(r.NPrnPmt + r.NIntPmt + r.NCredEnhPmt + AllStoredFees(), 0.0);
    if (period_ >= 0 && period_ <= kLastPeriodElement) PeriodDebtSvc[period_] = rowDebtSvc_;
    YearlyDebtSvc += rowDebtSvc_;
    if (rowDebtSvc_ > kRowThreshold) {
      WriteScheduleRow();
      lastFiscalYear_ = fiscalYear_;
    }
    credEnhTotal_ += r.NCredEnhPmt;
    for (int k = 1; k <= kFeeSlotCount; ++k) feeTotals_[k] += StoredFee(k);
    h.NTotDebtSvc += r.NTotDebtSvc;
    for (int k = 1; k <= slots; ++k) h.NTotDebtSvc += StoredFee(k);
    h.NTotInt += r.NIntPmt;
  }
}

void ScheduleRows::ComputedSchedule() {
  TIssueHdr& h = IssueHdr;
  const TRptGenState& s = RptGenState;
  h.NTotPrin = 0.0;
  h.NTotInt = 0.0;
  // NTotDebtSvc stays the engine's total, the figure the statistics page
  // shows: it holds the call groups' credit-enhancement fees, which no row
  // shows, and the interest before each period's is moved to whole cents.
  int16_t lastSeries = 0;
  for (int p = 1; p <= h.SMaxNumberOfPds; ++p) {
    PeriodPrin = PeriodRedemption = PeriodCoupon = PeriodInt = PeriodTotal = 0.0;
    PeriodZeroCpnText = "";
    if (CallGroups.BCallGroupsSw) {
      for (int e = 1; e <= kMaxCallGroups; ++e) {
        if (CallGroups.SCallPds[e] == p) WriteRedemptionRow(e, p);
      }
    }
    AccumulateSeriesPayments(s.CallDateMode, lastSeries, static_cast<int16_t>(p), s.IgnoreCallsSw);
    h.NTotPrin += s.CallDateMode == 0 ? PeriodRedemption : PeriodPrin;
    h.NTotInt += PeriodInt;
    PeriodCoupon = PeriodCoupon * 100;

    SetRowDate(PeriodPaymentDate(p));
    period_ = p;
    if (PeriodDebtSvc[p] < 0.0) PeriodDebtSvc[p] = 0.0;
    rowDebtSvc_ = PeriodDebtSvc[p];
    YearlyDebtSvc += rowDebtSvc_;
    outstanding_ = std::max(outstanding_ - PeriodPrin, 0.0);
    if (rowDebtSvc_ > kRowThreshold) {
      WriteScheduleRow();
      lastFiscalYear_ = fiscalYear_;
    }
  }
}

void ScheduleRows::TotalsRow() {
  const TIssueHdr& h = IssueHdr;
  page_ += "<TR ALIGN=CENTER BGCOLOR=LightYellow>";
  AppendBoldCell(page_, "TOTALS");
  page_ += kDashCell;
  AppendBoldCell(page_, Money(h.NTotPrin));
  page_ += kDashCell;
  page_ += " ";
  AppendBoldCell(page_, Money(h.NTotInt));
  if (stored_) AppendBoldCell(page_, Money(credEnhTotal_));
  for (int k = 1; k <= FeeSlotsInUse(); ++k) AppendBoldCell(page_, Money(feeTotals_[k]));
  AppendBoldCell(page_, Money(h.NTotDebtSvc));
  page_ += kDashCell;
  page_ += kDashCell;
  if (stored_) page_ += kDashCell;
  page_ += "</TR>";
}

void AppendInfoRow(std::string& page, std::string_view label, std::string_view value) {
  page += "<tr>";
  page += kInfoLabel;
  page += label;
  page += kInfoValue;
  page += value;
  page += "</font></td>";
  page += "</tr>";
}

void AppendPageHead(std::string& page, std::string_view alias) {
  const TIssueHdr& h = IssueHdr;
  page += "<HTML><HEAD><TITLE>Debt Service Schedule : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY>";
  page += "<H1 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"4\" color=maroon>";
  page += HtmlEscape(h.IssuerName.str());
  page += "</font></EM></font></H1>";
  page += "<H2 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"4\" color=maroon>";
  page += HtmlEscape(h.ABondDesc.str());
  page += "</font></EM></H2>";
  page += "<H3 ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>Debt Service Schedule</font></EM></H3>";
  page += "<P ALIGN=CENTER><EM><font face=\"Times New Roman\" size=\"3\" color=maroon>(";
  page += HtmlEscape(BondKeyText());
  page += ")</font></EM></P>";
  page += "<TABLE BORDER=0>";
  AppendInfoRow(page, "Dated:", DateRecToText(h.DDatedDt));
  AppendInfoRow(page, "Delivered:", DateRecToText(h.DDelivDt));
  AppendInfoRow(page, "FYr:  ", std::to_string(FirstMonthInFY));
  page += "</TABLE>";
  page += "<TABLE><TABLE BORDER=1>";
}

void AppendTableHeader(std::string& page, bool stored) {
  page += "<TR ALIGN=CENTER BGCOLOR=LightYellow>";
  page += "<TD><font face=\"Times New Roman\" size=\"2\"><B><EM> FiscYr</font></TD>";
  AppendBoldCell(page, "CpnDt");
  AppendBoldCell(page, "Principal");
  AppendBoldCell(page, " Coupon Rate");
  AppendBoldCell(page, "Interest");
  if (stored) AppendBoldCell(page, "LOC Fees");
  for (int k = 1; k <= FeeSlotsInUse(); ++k) AppendBoldCell(page, HtmlEscape(DebtSvcRow.AFeeDesc[k].str()));
  AppendBoldCell(page, "Debt Service");
  AppendBoldCell(page, "Yearly Dbt Svc");
  AppendBoldCell(page, "Outstanding Debt");
  if (stored) AppendBoldCell(page, "Keeper?");
  page += "</TR>";
}

}  // namespace

std::string DebtSvcQuestionHtml(std::string_view alias) {
  const TIssueHdr& h = IssueHdr;
  std::string page;
  page += "<HTML><HEAD><TITLE>Debt Service Schedule Date Query : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY>";
  page += "<TABLE BORDER=\"2\" BGCOLOR=\"D3D3D3\" WIDTH=\"400\"><TR><TD>";
  page += "There are called bonds in this issue. Would you like to calculate ";
  page += "debt service from the call date or defeasance date?</TD></TR>";
  page += "<TR><TD ALIGN=\"CENTER\"><TABLE BORDER=\"0\"><TR ALIGN=\"LEFT\">";
  page += "<TD WIDTH=\"55%\" VALIGN=\"BOTTOM\">";
  page += "<FORM ACTION=\"./DebtSvcSched.asp?";
  page += "AIssuerCd=";
  page += UrlEncode(h.AIssuerCd.str());
  page += "&SDatedYr=";
  page += std::to_string(h.SDatedYr);
  page += "&ABondId=";
  page += UrlEncode(h.ABondId.str());
  page += "\" METHOD=\"POST\">";
  page += "<INPUT TYPE=\"RADIO\" VALUE=\"C\" NAME=\"DSVDate\" CHECKED>";
  page += "Show debt service through call date";
  page += "<BR><INPUT TYPE=\"RADIO\" VALUE=\"I\" NAME=\"DSVDate\">";
  page += "Ignore called switch, show debt service to maturity date";
  page += "<BR><INPUT TYPE=\"RADIO\" VALUE=\"TH\" NAME=\"DSVDate\">";
  page += "Show debt service THROUGH defeasance date";
  page += "<BR><INPUT TYPE=\"RADIO\" VALUE=\"U\" NAME=\"DSVDate\">";
  page += "Show debt service UP TO defeasance date";
  page += "<BR><P><CENTER>";
  page += "<INPUT TYPE=\"SUBMIT\" VALUE=\"OK\" NAME=\"SubmitBtn\"></CENTER></FORM>";
  page += "</TD></TR></TABLE></TD></TR></TABLE></BODY></HTML>";
  return page;
}

std::string DebtSvcScheduleHtml(TWebDataModule1& module, std::string_view alias, std::string_view dsvDate) {
  TIssueHdr& h = IssueHdr;
  const bool stored = h.BVarRtSchdExistsSw;
  LoadFeeTypes(module);

  std::string page;
  page.reserve(8192 + 1024 * static_cast<std::size_t>(std::max<int>(h.SMaxNumberOfPds, 0)));
  AppendPageHead(page, alias);
  AppendTableHeader(page, stored);

  ScheduleRows rows(page, stored);
  YearlyDebtSvc = 0.0;
  if (!SetCallDateOption(dsvDate, /*IgnoreOffered=*/true)) {
    // Any other option is served as "I", so that the split of each period
    // follows the engine's schedule, which then ignores the calls.
    RptGenState.CallDateMode = 0;
    RptGenState.IgnoreCallsSw = true;
  }
  // The scenario of each option is its call-date mode.
  BuildDebtService(RptGenState.CallDateMode, RptGenState.IgnoreCallsSw, h.SCredEnhRule, false);

  if (stored) {
    rows.StoredSchedule(module);
  } else {
    rows.ComputedSchedule();
  }
  rows.CloseLastFiscalYear();
  rows.TotalsRow();
  page += "</TABLE>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</BODY></HTML>";
  return page;
}

void TDebtSvcSched::DebtSvc() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  ReadBondKeyFromQuery(request);
  std::string dsvDate = request.QueryString("DSVDate");
  const std::string alias = PageDbAlias(request);
  PageDataModule data(alias);
  if (!PassIssuePageGate(request, response, data.module(), IssueHdr.AIssuerCd.str())) return;

  int32_t firstMonth = 1;
  ReadFirstMonthInFY(firstMonth);
  FirstMonthInFY = static_cast<int16_t>(firstMonth);
  if (!LoadBond(data.module())) {
    // Whatever the records hold from earlier work belongs to another issue.
    response.Write(IssueNotFoundPage("Debt Service Schedule : " + alias, BondKeyText()));
    return;
  }
  if (dsvDate.empty()) dsvDate = request.Form("DSVDate");
  if (dsvDate == "N" && AnyMaturityCalled()) {
    response.Write(DebtSvcQuestionHtml(alias));
    return;
  }

  std::string page;
  try {
    page = DebtSvcScheduleHtml(data.module(), alias, dsvDate);
  } catch (const ECalcError& e) {
    // Stored values the engine cannot use: no figures rather than wrong ones.
    page = CalculationErrorPage("Debt Service Schedule : " + alias, BondKeyText(), e.what());
  }
  response.Write(page);
}
