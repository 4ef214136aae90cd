#include "core/report_combined_dsv.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bond_loader.h"
#include "core/dates.h"
#include "core/debt_service.h"
#include "core/engine_support.h"
#include "core/errors.h"
#include "core/period_payments.h"
#include "core/records.h"
#include "core/report_run_writer.h"
#include "core/report_state.h"
#include "platform/ado/table.h"
#include "platform/format/format.h"

namespace {

using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::Table;
using platform::ado::Value;

// The allocation parts of an issue without rows in DsvAlloc2.
constexpr const char* kNoAllocationPart = "ZZZZZZZZ";

// A computed payment must exceed this to be written.
constexpr double kPaymentThreshold = 0.01;
// A "61" line needs a period debt service at least this far from zero.
constexpr double kAllocDebtSvcThreshold = 0.001;

// One DsvAlloc2 row of the issue in hand, as the "61" builder reads it.
struct AllocRow {
  std::string fund;
  std::string entity;
  std::string subEntity;
  std::string project;
  double pct = 0.0;
};

// The steps of one run, with the values they carry from payment to payment.
class DebtSvcReportRun {
 public:
  explicit DebtSvcReportRun(TWebDataModule1& module) : module_(module) {}

  void Generate(const TReportRunOptions& options);

 private:
  void CheckAllocKeyOrder();
  void ReadIssue();
  void ReadStoredPayments();
  void ReadComputedPayments();
  void ReadCallGroup(int entry, int16_t period);
  void FindLastComputedPayment();
  void SetPaymentDate(const TDateRec& date);
  bool DateInRange(const TDateRec& date) const;
  bool EndsFiscalYear() const;
  bool ClosesYear(int period) const;
  void DispatchPayment(int16_t period);
  void BuildLine04();
  void BuildLine61(int16_t period);
  void LoadAllocRows();
  void SetAllocFields(const std::array<std::string, 5>& parts, double pct, int16_t period);
  void AppendIfSelected(const std::array<std::string, 5>& parts);

  TWebDataModule1& module_;
  bool alloc_ = false;
  std::string bondKey_;
  std::vector<AllocRow> allocRows_;

  // The payment in hand.
  TDateRec date_{};
  int16_t fiscalMonth_ = 0;
  int16_t fiscalYear_ = 0;
  int16_t lastSeries_ = 0;
  double periodDebtSvc_ = 0.0;  // the period's debt service for the "61" test and NDsv

  double fiscalYearDebtSvc_ = 0.0;
  int16_t previousFiscalYear_ = 0;

  // The issue's last computed payment: the period whose own payment comes
  // last (0 when none), else the call group (entry, in its period) that
  // does. It closes the last fiscal year wherever it falls.
  int lastPaidPeriod_ = 0;
  int lastCallEntry_ = 0;
  // Whether the payment in hand is that last payment.
  bool lastPayment_ = false;
};

void DebtSvcReportRun::Generate(const TReportRunOptions& options) {
  TRptGenState& s = RptGenState;
  const std::string user = s.AUser.str();
  const std::string rptNum = s.ARptNum.str();
  alloc_ = rptNum == "61";

  previousFiscalYear_ = 0;
  fiscalYearDebtSvc_ = 0.0;
  s.NRunTotPrin = 0.0;
  s.NRunTotInt = 0.0;

  TReportRunTransaction transaction(module_, options);
  ClearReportLine(rptNum);
  if (!module_.RptHead.Active()) module_.RptHead.Open();
  SetReportFilter(user, rptNum, module_);
  DeleteReport(user, rptNum, module_);
  AppendRptHead(user, rptNum, s.AOrgName.str(), s.SFirstMoInFY, module_);
  RptDtlRow.IRptLineNum = 0;

  if (rptNum == "04" || alloc_) {
    if (alloc_) {
      CheckAllocKeyOrder();
      if (!module_.DsvAllocTbl.Active()) module_.DsvAllocTbl.Open();
    }
    Table& bonds = module_.BondMast;
    if (!bonds.Active()) bonds.Open();
    // The report covers every issue of the database, whatever a page left
    // in the filter.
    bonds.SetFiltered(false);
    for (bonds.First(); !bonds.Eof(); bonds.Next()) {
      // A fresh record per issue: the loader keeps a maturity row it does not
      // find, which would otherwise be the previous issue's.
      InitIssue();
      LoadBondMastRow(module_);
      if (IssueMatchesSelection() && LoadMaturities(module_)) ReadIssue();
      // An issue may make no line at all: the run is touched all the same.
      TouchReportRun();
    }
  }
  transaction.Commit();
}

// The key order places the parts in AAllocKeyPart[1..4]; a state that was
// never reset (all zero) would place them nowhere.
void DebtSvcReportRun::CheckAllocKeyOrder() {
  for (int k = 1; k <= 4; ++k) {
    const int16_t at = RptGenState.SAllocKeyOrder[k];
    if (at < 1 || at > 4) {
      throw ECalcError("SAllocKeyOrder[" + std::to_string(k) + "] is " + std::to_string(at) + "; expected 1 to 4");
    }
  }
}

void DebtSvcReportRun::ReadIssue() {
  bondKey_ = BondKeyText();
  if (alloc_) LoadAllocRows();
  if (IssueHdr.BVarRtSchdExistsSw) {
    ReadStoredPayments();
  } else {
    ReadComputedPayments();
  }
}

void DebtSvcReportRun::SetPaymentDate(const TDateRec& date) {
  date_ = date;
  FiscalMonthYear(RptGenState.SFirstMoInFY, static_cast<int16_t>(date.Month), static_cast<int16_t>(date.Year),
                  fiscalMonth_, fiscalYear_);
}

bool DebtSvcReportRun::DateInRange(const TDateRec& date) const {
  const int32_t key = DateRecToKey(date);
  return key >= RptGenState.IRvBeginDtNum && key <= RptGenState.IRvEndDtNum;
}

// The payment in hand is the last of its fiscal year when the next payment
// date falls into the next fiscal year.
bool DebtSvcReportRun::EndsFiscalYear() const {
  return fiscalMonth_ + 12.0 / engine_support::Divisor(IssueHdr.SPdsPerYr, "SPdsPerYr") > 12.0;
}

// A "61" line shows its fiscal year's debt service when its payment ends
// the fiscal year, falls in the issue's last period, or is the issue's last
// computed payment.
bool DebtSvcReportRun::ClosesYear(int period) const {
  return EndsFiscalYear() || period == IssueHdr.SMaxNumberOfPds || lastPayment_;
}

void DebtSvcReportRun::ReadStoredPayments() {
  const TDebtSvcRow& r = DebtSvcRow;
  fiscalYearDebtSvc_ = 0.0;
  // Stored rows carry no coupon and no maturity paid.
  PeriodCoupon = 0.0;
  lastSeries_ = 0;
  SetDebtSvcFilter(module_);
  // Read whole first, so that the last row is known: it closes the last
  // fiscal year wherever it falls.
  struct StoredPayment {
    TDateRec date;
    double interest;
    double principal;
    int16_t period;
  };
  std::vector<StoredPayment> payments;
  Table& rows = module_.DebtSvc;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    LoadDebtSvcRow(module_);
    // The loader leaves the amounts of the row before in place for a row
    // without a valid date; taking it would pay them twice.
    if (!IsValidDate(r.DDt)) continue;
    payments.push_back({r.DDt, r.NIntPmt, r.NPrnPmt, r.SPdsToPmt});
  }
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const StoredPayment& pay = payments[i];
    PeriodInt = pay.interest;
    PeriodRedemption = pay.principal;
    PeriodTotal = PeriodInt + PeriodRedemption;
    periodDebtSvc_ = PeriodTotal;
    SetPaymentDate(pay.date);
    fiscalYearDebtSvc_ += periodDebtSvc_;
    lastPayment_ = i + 1 == payments.size();
    if (DateInRange(date_)) DispatchPayment(pay.period);
    if (EndsFiscalYear()) fiscalYearDebtSvc_ = 0.0;
  }
  lastPayment_ = false;
}

void DebtSvcReportRun::ReadComputedPayments() {
  const TRptGenState& s = RptGenState;
  const TIssueHdr& h = IssueHdr;
  BuildDebtService(s.CallDateMode, s.IgnoreCallsSw, h.SCredEnhRule, true);
  fiscalYearDebtSvc_ = 0.0;
  FindLastComputedPayment();
  const int last = engine_support::LoopEnd(h.SMaxNumberOfPds, "SMaxNumberOfPds");
  for (int p = 1; p <= last; ++p) {
    const int16_t period = static_cast<int16_t>(p);
    PeriodRedemption = 0.0;
    PeriodInt = 0.0;
    PeriodTotal = 0.0;
    if (CallGroups.BCallGroupsSw) {
      for (int g = 1; g <= kMaxCallGroups; ++g) {
        if (CallGroups.SCallPds[g] == period) ReadCallGroup(g, period);
      }
    }
    AccumulateSeriesPayments(s.CallDateMode, lastSeries_, period, s.IgnoreCallsSw);
    fiscalYearDebtSvc_ += PeriodDebtSvc[p];
    SetPaymentDate(PeriodPaymentDate(p));
    periodDebtSvc_ = PeriodDebtSvc[p];
    lastPayment_ = p == lastPaidPeriod_;
    if (DateInRange(date_) && PeriodTotal > kPaymentThreshold) DispatchPayment(period);
    if (EndsFiscalYear()) fiscalYearDebtSvc_ = 0.0;
  }
  lastPayment_ = false;
}

// Runs the split of the periods from the last one back until one pays,
// on a copy of the engine's periods (the split books its rounding into
// them, which the run itself must do once), and compares with the calls.
void DebtSvcReportRun::FindLastComputedPayment() {
  const TIssueHdr& h = IssueHdr;
  const TRptGenState& s = RptGenState;
  lastPaidPeriod_ = 0;
  lastCallEntry_ = 0;
  const TPeriodAmounts engine = PeriodDebtSvc;
  int16_t unusedSeries = 0;
  for (int p = engine_support::LoopEnd(h.SMaxNumberOfPds, "SMaxNumberOfPds"); p >= 1; --p) {
    PeriodRedemption = PeriodInt = PeriodTotal = 0.0;
    AccumulateSeriesPayments(s.CallDateMode, unusedSeries, static_cast<int16_t>(p), s.IgnoreCallsSw);
    if (PeriodTotal > kPaymentThreshold) {
      lastPaidPeriod_ = p;
      break;
    }
  }
  PeriodDebtSvc = engine;
  if (!CallGroups.BCallGroupsSw) return;
  int callPeriod = 0;
  for (int g = 1; g <= kMaxCallGroups; ++g) {
    const int p = CallGroups.SCallPds[g];
    if (p < 1 || p > h.SMaxNumberOfPds) continue;  // never read by the period loop
    if (CallGroups.NCallInt[g] + CallGroups.NRedemption[g] > kPaymentThreshold && p >= callPeriod) {
      callPeriod = p;
      lastCallEntry_ = g;
    }
  }
  // A period's own payment follows the calls that fall in it.
  if (lastPaidPeriod_ >= callPeriod) {
    lastCallEntry_ = 0;
  } else {
    lastPaidPeriod_ = 0;
  }
}

void DebtSvcReportRun::ReadCallGroup(int entry, int16_t period) {
  const TCallGroups& g = CallGroups;
  PeriodZeroCpnText = " ";
  PeriodCoupon = 0.0;
  PeriodRedemption = 0.0;
  PeriodInt = 0.0;
  PeriodTotal = 0.0;
  SetPaymentDate(g.DCallDt[entry]);
  PeriodCoupon = g.NCallCpnRt[entry];
  PeriodInt = g.NCallInt[entry];
  PeriodRedemption = g.NRedemption[entry];
  PeriodTotal = PeriodInt + PeriodRedemption;
  // The call is a payment of its own: its debt service is what it pays,
  // and it counts into its fiscal year like a period's (the schedule page
  // does the same with its call-date rows). Taking the period's debt
  // service here would drop a call paid in a period without other payments
  // and lose the year's earlier payments from the year's total.
  periodDebtSvc_ = PeriodTotal;
  fiscalYearDebtSvc_ += PeriodTotal;
  lastPayment_ = entry == lastCallEntry_;
  if (DateInRange(date_) && PeriodTotal > kPaymentThreshold) DispatchPayment(period);
  if (ClosesYear(period)) fiscalYearDebtSvc_ = 0.0;
  lastPayment_ = false;
}

void DebtSvcReportRun::DispatchPayment(int16_t period) {
  RptGenState.NRunTotPrin += PeriodRedemption;
  RptGenState.NRunTotInt += PeriodInt;
  if (alloc_) {
    BuildLine61(period);
  } else {
    BuildLine04();
  }
}

void DebtSvcReportRun::BuildLine04() {
  TRptDtlRow& l = RptDtlRow;
  const TIssueHdr& h = IssueHdr;
  const TRptGenState& s = RptGenState;
  l.IRptLineNum += 1;
  l.ARptNum = s.ARptNum;
  l.SFMo = fiscalMonth_;
  l.SFYr = fiscalYear_;
  l.SMiscShortInt1 = fiscalMonth_ > 6 ? 2 : 1;
  l.DCpnDt = date_;
  l.DMiscDt1 = date_;
  l.DMiscDt2 = date_;
  l.NPrnAmt = PeriodRedemption;
  l.NIntAmt = PeriodInt;
  l.NCrdEnh = 0.0;
  l.NDsv = PeriodRedemption + PeriodInt;
  l.ABondStr = bondKey_;
  l.AMedStr = bondKey_;
  l.ALongStr = h.ABondDesc.str();
  l.AShortStr1 = h.AIssueTypCd.str();
  l.AShortStr2 = h.APayAgtCd.str();
  l.AShortStr3 = h.AIssuerCd.str();
  l.NMiscReal1 = 1.0;
  l.NMiscReal2 = 1.0;
  const int32_t fiscalKey = fiscalYear_ * 10000 + fiscalMonth_ * 100 + date_.Day;
  l.Av2MedStr2 = std::to_string(fiscalKey) + " " + bondKey_ + " " + DateRecToText(date_);
  AppendRptDtl(s.AUser.str(), s.ARptNum.str(), module_);
}

void DebtSvcReportRun::LoadAllocRows() {
  const TIssueHdr& h = IssueHdr;
  Table& t = module_.DsvAllocTbl;
  t.SetFiltered(false);
  t.SetFilter({FilterTerm{"AIssuerCd", FilterOp::kEq, Value(h.AIssuerCd.str()), true},
               FilterTerm{"SDatedYr", FilterOp::kEq, Value(static_cast<int>(h.SDatedYr)), false},
               FilterTerm{"ABondId", FilterOp::kEq, Value(h.ABondId.str()), true}});
  t.SetFiltered(true);
  // The rows do not change during the run; read once per issue, used for
  // every payment.
  allocRows_.clear();
  for (t.First(); !t.Eof(); t.Next()) {
    AllocRow row;
    row.fund = CutText(t.AsString("AFund"), 10);
    row.entity = CutText(t.AsString("AAllocEntity"), 10);
    row.subEntity = CutText(t.AsString("AAllocSubEntity"), 10);
    row.project = CutText(t.AsString("APrjId"), 10);
    row.pct = t.AsFloat("NPct");
    allocRows_.push_back(std::move(row));
  }
}

void DebtSvcReportRun::BuildLine61(int16_t period) {
  TRptDtlRow& l = RptDtlRow;
  TRptGenState& s = RptGenState;
  l.IRptLineNum += 1;
  l.ABondStr = bondKey_;
  l.DCpnDt = date_;
  l.SFMo = fiscalMonth_;
  l.SFYr = fiscalYear_ == previousFiscalYear_ ? 0 : fiscalYear_;
  l.NCpnRt = PeriodCoupon * 100;
  std::string cusip;
  if (engine_support::RoundWhole(l.NCpnRt) != 0.0) {
    if (lastSeries_ < 0 || lastSeries_ > kMaxNumOfSeries) {
      throw ECalcError("The last series paid is " + std::to_string(lastSeries_) + "; expected 0 to 181");
    }
    cusip = MtyTable.ACusipNum[lastSeries_].str();
  }
  l.AMedStr = cusip;

  std::array<std::string, 5> parts;  // parts 1 to 4; element 0 unused
  if (!allocRows_.empty()) {
    for (const AllocRow& row : allocRows_) {
      l.IRptLineNum += 1;
      const std::string* values[5] = {nullptr, &row.fund, &row.entity, &row.subEntity, &row.project};
      for (int k = 1; k <= 4; ++k) {
        s.AAllocKeyPart[s.SAllocKeyOrder[k]] = *values[k];
      }
      for (int k = 1; k <= 4; ++k) parts[k] = s.AAllocKeyPart[k].str();
      SetAllocFields(parts, row.pct, period);
      l.AMedStr = parts[3] + " " + platform::Format("%12.7n", row.pct) + "%";
      AppendIfSelected(parts);
    }
  } else {
    l.IRptLineNum += 1;
    for (int k = 1; k <= 4; ++k) {
      s.AAllocKeyPart[k] = kNoAllocationPart;
      parts[k] = kNoAllocationPart;
    }
    SetAllocFields(parts, 100.0, period);
    AppendIfSelected(parts);
  }
  previousFiscalYear_ = fiscalYear_;
}

void DebtSvcReportRun::SetAllocFields(const std::array<std::string, 5>& parts, double pct, int16_t period) {
  TRptDtlRow& l = RptDtlRow;
  const TIssueHdr& h = IssueHdr;
  l.AShortStr1 = parts[1];
  l.AShortStr3 = parts[2];
  l.ADtStr1 = parts[3];
  l.AShortStr4 = parts[4];
  l.AShortStr2 = h.APayAgtCd.str();
  l.ALongStr = parts[1] + "-" + parts[2] + "-" + parts[3] + "-" + parts[4] + " " +
               platform::Format("%12.7n", pct) + "%";
  l.NIntFact1 = pct;
  l.NPrnAmt = PeriodRedemption * pct / 100;
  l.NIntAmt = PeriodInt * pct / 100;
  l.NDsv = periodDebtSvc_ * pct / 100;
  l.NCrdEnh = 0.0;
  l.NLineTots = ClosesYear(period) ? fiscalYearDebtSvc_ * pct / 100 : 0.0;
}

void DebtSvcReportRun::AppendIfSelected(const std::array<std::string, 5>& parts) {
  TRptDtlRow& l = RptDtlRow;
  const TRptGenState& s = RptGenState;
  // The allocation criteria test the fund, entity, sub-entity and project,
  // wherever the key order placed them.
  const std::string& fund = parts[s.SAllocKeyOrder[1]];
  const std::string& entity = parts[s.SAllocKeyOrder[2]];
  const std::string& subEntity = parts[s.SAllocKeyOrder[3]];
  const std::string& project = parts[s.SAllocKeyOrder[4]];
  if (!AllocMatchesSelection(fund, entity, subEntity, project)) return;
  if (!(std::fabs(periodDebtSvc_) > kAllocDebtSvcThreshold)) return;
  l.Av2MedStr2 = l.ABondStr.str() + " " + l.AShortStr1.str() + "-" + l.AShortStr3.str() + "-" + l.ADtStr1.str() +
                 "-" + l.AShortStr4.str();
  AppendRptDtl(s.AUser.str(), s.ARptNum.str(), module_);
}

}  // namespace

void BuildDebtSvcReport(TWebDataModule1& DataModule) { BuildDebtSvcReport(DataModule, TReportRunOptions{}); }

void BuildDebtSvcReport(TWebDataModule1& DataModule, const TReportRunOptions& options) {
  DebtSvcReportRun run(DataModule);
  run.Generate(options);
}
