/*
 * Builds the page that shows one maturity of a bond issue period by period, with what the issuer
 * pays kept apart from what is paid after defeasance, and lets the visitor step through a range of
 * maturities. The request handler passes the gate, reads the range and the maturity last shown,
 * loads the issue into the shared IssueHdr and MtyTable, and asks for the table. A builder object
 * made for that one maturity then works upwards from period 1: amounts, date, row, and running
 * sums for the totals row. Problems with the stored values or the range surface as ECalcError and
 * replace the whole page, so the answer is written only once it is complete.
 */
#include "pages/mty_debt_svc.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/accretion.h"
#include "core/bond_loader.h"
#include "core/dates.h"
#include "core/engine_support.h"
#include "core/errors.h"
#include "core/fixed_text.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/calc_error_page.h"
#include "pages/page_cells.h"
#include "pages/page_frame.h"
#include "platform/format/format.h"

namespace {

using engine_support::Divisor;

constexpr const char* kPageTitle = "Detailed Servicing Reqs Sorted By Series";
constexpr int kLastPeriod = 481;  // MtyAccretion holds periods 0..481

// Any number beyond this is as far outside the maturity table as any other;
// holding parsed values inside it keeps CMty + 1 from overflowing.
constexpr int64_t kFarOutside = 1000000000;

// A request value as a whole number: one optional sign, decimal digits and
// nothing else. Numbers too large for 64 bits are still numbers; they come
// back held at +/- kFarOutside, as do all values beyond it.
std::optional<int64_t> WholeNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign is refused here too, because nothing is left once it is removed.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // On overflow from_chars leaves value at 0, so the error code has to be tested as well; a
  // 30-digit number would otherwise come back as 0.
  if (ec == std::errc::result_out_of_range || value > static_cast<uint64_t>(kFarOutside)) {
    return negative ? -kFarOutside : kFarOutside;
  }
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// BMty and EMty: the posted form's value, else the query's.
int64_t RangeEnd(const platform::asp::Request& request, const char* name) {
  // A form value that is not a whole number does not end the search: a posted "x" with 2 in the
  // query gives 2. Only when both fail is the request refused, and the message then quotes the
  // form's text unless that is empty.
  const std::string formText = request.Form(name);
  if (auto v = WholeNumber(formText)) return *v;
  const std::string queryText = request.QueryString(name);
  if (auto v = WholeNumber(queryText)) return *v;
  const std::string& shown = formText.empty() ? queryText : formText;
  throw ERequestValueError(name, shown,
                           "'" + CutText(shown, 40) + "' is not a valid integer value for " + name +
                               " (expected a whole number in the form or the query)");
}

// A period amount: below one cent (negative amounts included) a dash.
std::string AmountText(double x) {
  // The test is on the unrounded amount, so 0.004 shows as a dash although it still counts in the
  // running sums.
  if (x < 0.01) return "-";
  return CutText(platform::Format("%12.2n", x), 15);
}

// Unlike AmountText this prints zero and negative sums as numbers, so a total is not replaced by a
// dash.
std::string TotalText(double x) { return CutText(platform::Format("%12.2n", x), 15); }

constexpr const char* kParaOpen = "<P ALIGN=CENTER><EM><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=MAROON>";
constexpr const char* kParaClose = "</FONT></EM></P>";
constexpr const char* kNavyCell = "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=NAVY>";
constexpr const char* kRowCellOpen = "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\">";
constexpr const char* kRowCellClose = "</FONT></TD>";
constexpr const char* kTotalCellOpen = "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B>";
constexpr const char* kTotalCellClose = "</B></EM></FONT></TD>";
constexpr const char* kColumnTitles[] = {"Prd",
                                         "Coupon Date",
                                         "Accreted Interest",
                                         "Tot. Accreted Interest",
                                         "Accreted Value",
                                         "Accreted Price",
                                         "Interest",
                                         "Prin. Payment",
                                         "Total Debt Service",
                                         "Interest",
                                         "Prin. Payment",
                                         "Total Debt Service"};

// The table of one maturity, built period by period. The fields are the
// values of the maturity that the rows share; all start at 0.
class MaturityDetail {
 public:
  // The page is held by reference and appended to, so the caller's string must outlive the object.
  // The running sums are never reset, so each maturity needs an object of its own.
  MaturityDetail(int series, std::string& page) : i_(series), page_(page) {}

  void Write(std::string_view alias);

 private:
  void WriteHead(std::string_view alias);
  void PeriodAmounts(int p);
  TDateRec PeriodDate(int p) const;
  void WriteDetailRow(int p, const TDateRec& date);
  void WriteTotalsRow();
  double AccretedValue(double position);
  double Prorated(double amount) const;

  const int i_;
  std::string& page_;

  // The current period.
  double interest_ = 0.0, principal_ = 0.0, total_ = 0.0;
  // PeriodAmounts sets the accreted value for zero coupons only; for a current-interest maturity
  // it stays 0 and its column shows dashes.
  double accretedValue_ = 0.0, accretedPrice_ = 0.0, accretion_ = 0.0;
  // Running sums.
  double accretionSum_ = 0.0;
  // Each row adds its amounts to one of these two groups and zeros to the other, so together they
  // hold everything the rows pay.
  double issuerInt_ = 0.0, issuerPrin_ = 0.0, issuerTotal_ = 0.0;
  double escrowInt_ = 0.0, escrowPrin_ = 0.0, escrowTotal_ = 0.0;
  // The maturity.
  double maturityValue_ = 0.0;
  // Whether the call date falls on a payment date. Write sets it before the first period, because
  // both the amounts and the date of the call period depend on it.
  bool onCycle_ = false;
};

double MaturityDetail::AccretedValue(double position) {
  return AccretedValueAt(static_cast<int16_t>(i_), accretedPrice_, position, maturityValue_);
}

double MaturityDetail::Prorated(double amount) const {
  const TMaturityTable& m = MtyTable;
  // Takes the share of a full period that has run up to the call: an amount of 250 with 90 of 180
  // days gives 125.
  return amount * m.SCallDaysInTail[i_] / Divisor(m.SCallFulldaysInTail[i_], "SCallFulldaysInTail", i_);
}

void MaturityDetail::WriteHead(std::string_view alias) {
  const TMaturityTable& m = MtyTable;
  const TIssueHdr& h = IssueHdr;
  std::string& s = page_;
  s += "<HTML><HEAD><TITLE>";
  s += kPageTitle;
  s += " : ";
  s += HtmlEscape(alias);
  s += "</TITLE></HEAD><BODY>";
  s += "<H3 ALIGN=CENTER><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=MAROON>";
  s += kPageTitle;
  s += "</FONT></EM></H1>";

  s += kParaOpen;
  s += HtmlEscape(BondKeyText());
  s += kParaClose;
  s += kParaOpen;
  s += HtmlEscape(CutText(" Cusip: " + m.ACusipNum[i_].str(), 17));
  s += " Maturity #: ";
  s += std::to_string(i_);
  s += "  $";
  s += platform::Format("%12.2n", m.NPrincipal[i_]);
  s += " @ ";
  // The coupon rate is stored as a fraction, so 0.05 is shown as 5.000%.
  s += platform::Format("%7.3n", m.NCpnRt[i_] * 100);
  s += "%";
  s += kParaClose;
  s += kParaOpen;
  s += " Zero: ";
  s += m.BZeroCpnSw[i_] ? "Y" : "N";
  s += " Called? ";
  s += m.BCallSw[i_] ? "Y" : "N";
  s += " Call date: ";
  s += DateRecToText(m.DCallDt[i_]);
  s += " @ ";
  s += platform::Format("%7.3n", m.NCallPrice[i_]);
  s += kParaClose;

  s += "<TABLE BORDER=0><TR><TD><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=NAVY>Dated:</FONT></TD>";
  s += kNavyCell;
  s += DateRecToText(h.DDatedDt);
  s += "</FONT></TD></TR>";
  s += "<TR><TD><FONT FACE=\"Times New Roman\" SIZE=\"2\" COLOR=NAVY>Delivered:</FONT></TD>";
  s += kNavyCell;
  s += DateRecToText(h.DDelivDt);
  s += "</FONT></TD></TR></TABLE>";

  s += "<TABLE BORDER=1>";
  // The spans of 6, 3 and 3 add up to the twelve entries of kColumnTitles, which WriteDetailRow
  // and WriteTotalsRow must match cell for cell.
  s += "<TR ALIGN=CENTER BGCOLOR=LightYELLOW><TD COLSPAN=\"6\"></TD>";
  s += "<TD COLSPAN=\"3\"><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B><U>"
       "Issuer-Obligated Debt Service</U></B></EM></FONT></TD>";
  s += "<TD COLSPAN=\"3\"><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B><U>"
       "Escrowed Debt Service</U></B></EM></FONT></TD></TR>";
  s += "<TR ALIGN=CENTER BGCOLOR=LightYELLOW>";
  for (const char* title : kColumnTitles) {
    s += "<TD><FONT FACE=\"Times New Roman\" SIZE=\"1\"><EM>";
    s += title;
    s += "</B></EM></FONT></TD>";
  }
  s += "</TR>";
}

// The amounts of period p. A current-interest maturity pays its coupon from
// the end of the stub on (the stub's share in period SNumOfStubPds) and its
// principal at maturity or, called, the call price at the call, the call
// period's coupon prorated when the call falls between payment dates. A zero
// coupon pays its accreted interest and principal when its accretion ends;
// one whose term lies after its maturity period then pays interest on its
// accreted value each period until its term or call.
void MaturityDetail::PeriodAmounts(int p) {
  const TMaturityTable& m = MtyTable;
  const TIssueHdr& h = IssueHdr;
  const double P = m.NPrincipal[i_];
  const double c = m.NCpnRt[i_];
  const double price = m.NCallPrice[i_];
  const int N = h.SNumOfStubPds;
  const int mtyPds = m.SMtyPds[i_];
  const int termPds = m.STermPds[i_];
  const int callPds = m.SCallPds[i_];
  const bool called = m.BCallSw[i_];

  // The branches below set only what the period pays, so without this reset a period without a
  // payment would repeat the amounts of the one before.
  interest_ = 0.0;
  principal_ = 0.0;
  total_ = 0.0;
  accretion_ = MtyAccretion[p];

  if (!m.BZeroCpnSw[i_]) {
    // Periods before the end of the stub pay nothing; what they earned is gathered into period N.
    // The factor is the first stub period's share plus the N - 1 full periods after it: with N = 2
    // and 180 of 180 days it is 1 + 2 - 1 = 2, so a period coupon of 3000 becomes 6000.
    if (p >= N) {
      interest_ = P * c / Divisor(h.SPdsPerYr, "SPdsPerYr", i_);
      if (p == N) {
        interest_ *= h.SDatedDaysTilPseudoCpn / Divisor(h.SDaysInFullDatedStubPd, "SDaysInFullDatedStubPd", i_) +
                     N - 1;
      }
    }
    if (!called) {
      if (p == mtyPds) principal_ = P;
    } else if (p == callPds) {
      // Starts again from the coupon of a full period and cuts it down to the days before the
      // call.
      if (!onCycle_) interest_ = Prorated(P * c / Divisor(h.SPdsPerYr, "SPdsPerYr", i_));
      // The call price is per 100 of principal, so 100000 called at 102 pays 102000, and the
      // premium is counted as principal.
      principal_ = P * price / 100;
    }
    total_ = principal_ + interest_;
    return;
  }

  const double V = m.NAccretedValAtMty[i_];
  // The accreted value of a called zero coupon: at the call date itself when
  // the call falls between payment dates.
  auto calledValue = [&]() {
    if (p == callPds && !onCycle_) return AccretedValueAtCall(static_cast<int16_t>(i_), accretedPrice_);
    return AccretedValue(p);
  };
  // After its accretion ends, the value stays at the value of SMtyPds.
  auto accretingValue = [&]() { return AccretedValue(p <= mtyPds ? p : mtyPds); };

  if (termPds == mtyPds) {
    accretedValue_ = called ? calledValue() : AccretedValue(p);
    if (p == (called ? callPds : mtyPds)) {
      // The payment is split into the original principal and its growth: an accreted value of
      // 10000 on a principal of 4000 gives 6000 interest and 4000 principal.
      interest_ = accretedValue_ - P;
      principal_ = P;
      total_ = V;
    }
    return;
  }

  // Accretes to SMtyPds, then pays interest on its accreted value.
  if (called && callPds <= mtyPds) {
    accretedValue_ = calledValue();
    if (p == callPds) {
      interest_ = accretedValue_ - P;
      // The premium is reckoned on the original principal, not on the accreted value: a principal
      // of 4000 at 102, accreted to 7000, pays 3000 interest and 4080 principal.
      principal_ = P * price / 100;
      total_ = interest_ + principal_;
    }
    return;
  }
  accretedValue_ = accretingValue();
  const int endPds = called ? callPds : termPds;
  // Period SMtyPds itself matches neither branch unless it is the end period: the value is then
  // fully accreted but nothing is paid, and interest starts one period later.
  if (p > mtyPds && p < endPds) {
    interest_ = accretedValue_ * c / Divisor(h.SPdsPerYr, "SPdsPerYr", i_);
    total_ = interest_;
    // Accretion is over by now, so the row and accretionSum_ must not take in whatever
    // MtyAccretion holds for this period.
    accretion_ = 0.0;
  } else if (p == endPds) {
    if (called) {
      interest_ = V * c / Divisor(h.SPdsPerYr, "SPdsPerYr", i_);
      if (!onCycle_) interest_ = Prorated(interest_);
      // After accretion the call price applies to the value at maturity: 10000 at 102 pays 10200.
      principal_ = V * price / 100;
    } else {
      interest_ = accretedValue_ * c / Divisor(h.SPdsPerYr, "SPdsPerYr", i_);
      // The whole accreted value is paid as principal here, growth included, since the interest of
      // this phase is paid separately each period.
      principal_ = accretedValue_;
    }
    total_ = interest_ + principal_;
    accretion_ = 0.0;
  }
}

TDateRec MaturityDetail::PeriodDate(int p) const {
  const TMaturityTable& m = MtyTable;
  const TIssueHdr& h = IssueHdr;
  if (m.BCallSw[i_] && p == m.SCallPds[i_] && !onCycle_) return m.DCallDt[i_];
  // Period SNumOfStubPds falls on the first coupon date. With a stub of 2, period 1 has shift -1,
  // one payment period before that date, and period 5 has shift 3.
  const int shift = p - h.SNumOfStubPds;
  // Checked before the cast to 16 bits below, which would otherwise wrap to a wrong date without
  // notice.
  if (shift < INT16_MIN || shift > INT16_MAX) {
    throw ECalcError("SNumOfStubPds is " + std::to_string(h.SNumOfStubPds) +
                     "; expected a stub that the payment dates can be counted from");
  }
  // AddPeriods moves the date it is given, so it works on a copy and the issue's first coupon date
  // stays as loaded.
  TDateRec date = h.D1stCpnDt;
  AddPeriods(date, static_cast<int16_t>(shift), h.SDebtSvcPmtFreq, h.SDayCountRule);
  return date;
}

void MaturityDetail::WriteDetailRow(int p, const TDateRec& date) {
  // A payment dated on the defeasance date itself already counts as escrowed. A maturity that is
  // not called stays with the issuer in every row.
  const bool escrowed = MtyTable.BCallSw[i_] && DateRecToKey(date) >= MtyTable.IRvDefeasDtNum[i_];
  const double ioInt = escrowed ? 0.0 : interest_;
  const double ioPrin = escrowed ? 0.0 : principal_;
  const double ioTotal = escrowed ? 0.0 : total_;
  const double esInt = escrowed ? interest_ : 0.0;
  const double esPrin = escrowed ? principal_ : 0.0;
  const double esTotal = escrowed ? total_ : 0.0;
  issuerInt_ += ioInt;
  issuerPrin_ += ioPrin;
  issuerTotal_ += ioTotal;
  escrowInt_ += esInt;
  escrowPrin_ += esPrin;
  escrowTotal_ += esTotal;
  // Added before the cells are written, because the row's running accretion column includes its
  // own period.
  accretionSum_ += accretion_;

  page_ += p % 2 != 0 ? "<TR ALIGN=CENTER BGCOLOR=LightSkyBlue>" : "<TR ALIGN=CENTER>";
  auto cell = [this](std::string_view text) { page_cells::AppendCell(page_, kRowCellOpen, text, kRowCellClose); };
  cell(std::to_string(p));
  cell(DateRecToText(date));
  for (double x : {accretion_, accretionSum_, accretedValue_, accretedPrice_, ioInt, ioPrin, ioTotal, esInt,
                   esPrin, esTotal}) {
    cell(AmountText(x));
  }
  page_ += "</TR>";
}

void MaturityDetail::WriteTotalsRow() {
  page_ += "<TR ALIGN=CENTER BGCOLOR=LightYELLOW>";
  auto cell = [this](std::string_view text) { page_cells::AppendCell(page_, kTotalCellOpen, text, kTotalCellClose); };
  cell("Totals");
  cell("-");
  // Accretion has a single sum for the issuer and escrow parts together; the dashes keep the
  // places of columns that have no meaningful sum.
  cell(TotalText(accretionSum_));
  cell("-");
  cell("-");
  cell("-");
  for (double x : {issuerInt_, issuerPrin_, issuerTotal_, escrowInt_, escrowPrin_, escrowTotal_}) cell(TotalText(x));
  page_ += "</TR>";
}

void MaturityDetail::Write(std::string_view alias) {
  const TMaturityTable& m = MtyTable;
  WriteHead(alias);

  // The schedule ends at the call when there is one, else at the term of a zero coupon that pays
  // on after accreting, else at SMtyPds. A zero coupon with SMtyPds 20 and STermPds 40 runs to 40,
  // or to 30 when it is called in period 30.
  int last = m.SMtyPds[i_];
  if (m.BCallSw[i_]) {
    last = m.SCallPds[i_];
  } else if (m.BZeroCpnSw[i_] && m.STermPds[i_] != m.SMtyPds[i_]) {
    last = m.STermPds[i_];
  }
  // Keeps the loop inside MtyAccretion, which PeriodAmounts indexes by period. The heading is
  // already in the page at this point, but the exception makes the caller drop that text.
  if (last > kLastPeriod) {
    throw ECalcError("The last period of maturity " + std::to_string(i_) + " is " + std::to_string(last) +
                     "; expected at most 481 periods");
  }
  onCycle_ = IsOnPaymentCycle(m.DCallDt[i_], IssueHdr.D1stCpnDt, IssueHdr.SDebtSvcPmtFreq);

  const auto row = static_cast<int16_t>(i_);
  if (m.BZeroCpnSw[i_]) {
    maturityValue_ = ZeroCpnMaturityValue(row);
    ZeroCpnAccretionSchedule(row, false, false);
  } else {
    // MtyAccretion is shared between maturities and PeriodAmounts reads it for either kind, so
    // values left by an earlier zero coupon would otherwise appear in these rows.
    MtyAccretion.fill(0.0);
  }
  // Periods must be taken in rising order, and amounts set before the row is written, since the
  // row adds the current amounts to the sums. A last period below 1 gives no detail rows, only the
  // totals.
  for (int p = 1; p <= last; ++p) {
    PeriodAmounts(p);
    WriteDetailRow(p, PeriodDate(p));
  }
  WriteTotalsRow();
  page_ += "</TABLE>";
}

void AppendHidden(std::string& page, const char* name, int64_t value) {
  page += "<INPUT TYPE=\"hidden\" NAME=\"";
  page += name;
  page += "\" VALUE=\"";
  page += std::to_string(value);
  page += "\">";
}

// Series numbers start at 1, so an issue with no series accepts none.
bool InSeries(int64_t series) { return series >= 1 && series <= IssueHdr.SNumOfSeries; }

// A series number for a message; held values stand for numbers that were
// too large to keep.
std::string SeriesText(int64_t series) {
  // Parsed values are held at the limit, so the exact number is no longer known; 5000000000 is
  // reported as a number above 999999999.
  if (series >= kFarOutside) return "a number above " + std::to_string(kFarOutside - 1);
  if (series <= -kFarOutside) return "a number below " + std::to_string(1 - kFarOutside);
  return std::to_string(series);
}

std::string ExpectedSeries() { return "expected 1 to " + std::to_string(IssueHdr.SNumOfSeries); }

}  // namespace

// Needs the issue already loaded into IssueHdr and MtyTable. The series is checked before it is
// used as an index into the table. The returned text leaves BODY and HTML open so that the caller
// can add its form and close them.
std::string MaturityDetailHtml(int64_t series, std::string_view alias) {
  if (!InSeries(series)) {
    throw ECalcError("Maturity " + SeriesText(series) + " is not a maturity of this issue; " + ExpectedSeries());
  }
  std::string page;
  page.reserve(8192);
  MaturityDetail(static_cast<int>(series), page).Write(alias);
  return page;
}

void TMtyDebtSvc::IndDebtSvc() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  const std::string alias = PageDbAlias(request);
  PageDataModule data(alias);
  if (!PassQueryIssuePageGate(request, response, data.module())) return;

  // The key is kept as the request spelled it, for the form's URL further down.
  const std::string issuerText = request.QueryString("AIssuerCd");
  const std::string yearText = request.QueryString("SDatedYr");
  const std::string bondIdText = request.QueryString("ABondId");
  ReadBondKeyFromQuery(request);
  // Both ends are read before the issue is loaded and before this method writes anything, so a
  // malformed one raises its error without a half-written page.
  const int64_t firstMty = RangeEnd(request, "BMty");
  const int64_t lastMty = RangeEnd(request, "EMty");
  // A missing or unreadable CMty counts as 0, which means that no maturity has been shown yet.
  const int64_t shownMty = WholeNumber(request.Form("CMty")).value_or(0);
  const std::string button = request.Form("SUBMITBTN");
  int64_t current = firstMty;
  // With a range of 3 to 5 the first request shows 3; the form then posts CMty 3, and "Next" moves
  // to 4. A post with neither button shows the same maturity again.
  if (shownMty > 0) {
    current = shownMty;
    if (button == "Prior") {
      current = shownMty - 1;
    } else if (button == "Next") {
      current = shownMty + 1;
    }
  }

  // An empty answer would look like a page that failed to load.
  if (!LoadBond(data.module())) {
    response.Write(IssueNotFoundPage(std::string(kPageTitle) + " : " + alias, BondKeyText()));
    return;
  }

  const std::string title = std::string(kPageTitle) + " : " + alias;
  std::string page;
  try {
    // The ends are checked as well as the current maturity, because they are carried on into the
    // form and decide which buttons it offers.
    if (!InSeries(firstMty) || !InSeries(lastMty)) {
      throw ECalcError("The maturity range " + SeriesText(firstMty) + " to " + SeriesText(lastMty) +
                       " is not within the maturities of this issue; " + ExpectedSeries());
    }
    page = MaturityDetailHtml(current, alias);
  } catch (const ECalcError& e) {
    response.Write(CalculationErrorPage(title, BondKeyText(), e.what()));
    return;
  }

  // The key travels in the query, where the next request reads it again, while the range and
  // position go as hidden fields. Each part is URL-encoded first and then HTML-escaped, because it
  // is a URL value inside an attribute.
  page += "<FORM METHOD=\"POST\" ACTION=\"MtyDebtSvc.asp?AIssuerCd=";
  page += HtmlEscape(UrlEncode(issuerText));
  page += "&SDatedYr=";
  page += HtmlEscape(UrlEncode(yearText));
  page += "&ABondId=";
  page += HtmlEscape(UrlEncode(bondIdText));
  page += "\">";
  // This is the maturity now on the page, from which the next request counts one back or forward.
  AppendHidden(page, "CMty", current);
  AppendHidden(page, "BMty", firstMty);
  AppendHidden(page, "EMty", lastMty);
  // The buttons stop at the ends of the range: in 3 to 5, maturity 3 offers only "Next" and
  // maturity 5 only "Prior".
  if (current > firstMty) page += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Prior\">";
  if (current < lastMty) page += "<INPUT TYPE=\"submit\" NAME=\"SUBMITBTN\" VALUE=\"Next\">";
  page += "</FORM>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</BODY></HTML>";
  response.Write(page);
}
