/*
 * Walks the bond issues and turns each selected one into lines of debt outstanding at successive
 * as-of dates. BuildIndebtReport prepares the run, loads one issue at a time, lets the debt
 * service engine work on it and hands it to StoredPath or ComputedPath. Both reduce the issue to a
 * row of payments and pass each to AsOfLoop, which has WriteLine put out the as-of dates that the
 * payment covers. The as-of date is shared state in RptGenState: it is placed once per issue and
 * only moves forward, so a date used by one payment is not seen by the next. IssueWork carries the
 * balance from payment to payment.
 */
#include "core/report_indebtedness.h"

#include <cstdint>
#include <string>

#include "core/accretion.h"
#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/dates.h"
#include "core/debt_service.h"
#include "core/engine_support.h"
#include "core/errors.h"
#include "core/fixed_text.h"
#include "core/period_payments.h"
#include "core/records.h"
#include "core/report_run_writer.h"
#include "core/report_state.h"
#include "platform/format/rounding.h"

namespace {

// The work values of the issue in hand.
struct IssueWork {
  double outstanding = 0.0;
  double retired = 0.0;
  // The balance before the payment in hand. The outstanding of each as-of date is worked out from
  // this value, not from the previous outstanding, so several dates in one period do not add the
  // accretion again each time.
  double periodStart = 0.0;
  double currentInterest = 0.0;
  double zeroAccretion = 0.0;
  TDateRec paymentDate{};
};

// The date, its number and its key must change together: the loops compare the key while the lines
// print the date.
void SetAsOfDate(const TDateRec& d) {
  TRptGenState& g = RptGenState;
  g.DAsOfDt = d;
  g.NAsOfDtNum = DateRecToNumber(d);
  g.IRvAsOfDtNum = DateRecToKey(d);
}

// The as-of date one SAsOfFreq step on (AddPeriods with `endOfMonth`). A
// date that does not move on is no calendar date; it would never end the
// loops over the range.
void StepAsOfDate(uint8_t endOfMonth) {
  const TRptGenState& g = RptGenState;
  const int32_t before = g.IRvAsOfDtNum;
  TDateRec d = g.DAsOfDt;
  AddPeriods(d, 1, g.SAsOfFreq, endOfMonth);
  SetAsOfDate(d);
  if (g.IRvAsOfDtNum <= before) {
    throw ECalcError("The as-of date " + std::to_string(before) +
                     " does not move on; expected a calendar date for the report range");
  }
}

double RoundedDays(double days) { return platform::RoundToEven(days); }

// PeriodAccretion[p] for a period number that may come from a stored row.
double AccretionOf(int p) {
  if (p < 0 || p >= engine_support::kPeriodElements) {
    throw ECalcError("The payment period " + std::to_string(p) + " of issue " + BondKeyText() +
                     " lies outside the period table; expected 0 to 481");
  }
  return PeriodAccretion[static_cast<size_t>(p)];
}

// Writes the line of the as-of date in hand for period p (the line writer).
void WriteLine(const IssueWork& w, int p, double Z, double I, TWebDataModule1& dm) {
  const TIssueHdr& h = IssueHdr;
  const TRptGenState& g = RptGenState;
  TRptDtlRow& row = RptDtlRow;
  const TDateRec a = g.DAsOfDt;

  int16_t fiscalMonth = 0;
  int16_t fiscalYear = 0;
  FiscalMonthYear(g.SFirstMoInFY, static_cast<int16_t>(a.Month), static_cast<int16_t>(a.Year), fiscalMonth,
                  fiscalYear);

  TDateRec accrualStart{};
  double daysInPeriod = 0.0;
  if (p > 1) {
    accrualStart = w.paymentDate;
    // The start is stepped back from the payment date instead of being remembered from the payment
    // before, so a gap between stored rows does not lengthen the accrual period.
    AddPeriods(accrualStart, -1, h.SDebtSvcPmtFreq, h.SDayCountRule);
    daysInPeriod = RoundedDays(DaysBetween(w.paymentDate, accrualStart, h.SDayCountRule));
  } else {
    accrualStart = h.DDatedDt;
    daysInPeriod = h.SDatedStubPd;
  }
  const double divisor = daysInPeriod > 0.0 ? daysInPeriod : 360.0;

  double days = 0.0;
  double outstandingOnA = w.outstanding;
  double interestAccrued = 0.0;
  double accretionAccrued = 0.0;
  // StoredPath gives its lines before the first payment a payment date equal to their as-of date.
  // The second test sends those before the first coupon to the other branch, where days count from
  // the dated date while both amounts stay 0.
  if (g.IRvAsOfDtNum == g.IRvPmtDtNum && g.IRvAsOfDtNum >= h.IRv1stCpnDtNum) {
    row.DCpnDt = a;
    // Only the printed figure changes here, not w.outstanding, because ComputedPath adds the same
    // accretion when the next period starts. A balance of 1000 with accretion of 20 prints as 1020
    // today, and the next period then begins from 1000 + 20.
    outstandingOnA = w.outstanding + AccretionOf(p);
  } else {
    row.DCpnDt = accrualStart;
    const TDateRec& from = g.IRvAsOfDtNum < h.IRv1stCpnDtNum ? h.DDatedDt : accrualStart;
    days = RoundedDays(DaysBetween(a, from, h.SDayCountRule));
    if (days < 0.0) days = 0.0;
    // For example, 45 days into a 180-day period with interest of 30000 gives 45 * 30000 / 180 =
    // 7500.
    interestAccrued = days * I / divisor;
    accretionAccrued = days * Z / divisor;
  }

  const std::string keyText = BondKeyText();
  row.IRptLineNum += 1;
  row.SFMo = fiscalMonth;
  row.SFYr = fiscalYear;
  row.DMiscDt1 = a;
  row.IMiscInt1 = static_cast<int32_t>(days);
  row.NMiscReal1 = outstandingOnA;
  row.NMiscReal2 = interestAccrued;
  row.NCpnRt = accretionAccrued;
  row.NMiscReal3 = row.NMiscReal1 + row.NMiscReal2 + row.NCpnRt;
  row.AMedStr = FixedText<17>(keyText).str();
  row.AShortStr1 = FixedText<8>(h.AIssueTypCd.str()).str();
  row.ALongStr = FixedText<30>(h.ABondDesc.str()).str();
  const int64_t fiscalKey = int64_t{fiscalYear} * 10000 + int64_t{fiscalMonth} * 100 + a.Day;
  row.Av2MedStr2 = std::to_string(fiscalKey) + " " + keyText + " " + DateRecToText(a);
  AppendRptDtl(g.AUser.str(), g.ARptNum.str(), dm);
}

// The as-of loop of one payment: every as-of date not yet used, up to and
// including the payment date and the range's last date, gets a line of
// period p; `setOutstanding` sets the outstanding of the as-of date in hand.
template <typename Rule>
void AsOfLoop(IssueWork& w, int p, TWebDataModule1& dm, Rule setOutstanding) {
  const TRptGenState& g = RptGenState;
  // A payment before the range writes nothing and leaves the as-of date alone; the caller still
  // takes its principal off the balance.
  if (!(g.IRvPmtDtNum >= g.IRvBeginDtNum && g.IRvAsOfDtNum <= g.IRvEndDtNum && g.IRvAsOfDtNum <= g.IRvPmtDtNum)) {
    return;
  }
  // The outstanding depends on the as-of date, so it is set before the line is written, and the
  // date moves on last. With monthly dates from 15 January and a payment on 1 July, 15 January to
  // 15 June are written and 15 July is left for the next payment.
  do {
    setOutstanding();
    WriteLine(w, p, w.zeroAccretion, w.currentInterest, dm);
    NextIndebtAsOfDate();
  } while (g.IRvAsOfDtNum <= g.IRvPmtDtNum && g.IRvAsOfDtNum <= g.IRvEndDtNum);
}

void SetPaymentDate(IssueWork& w, const TDateRec& d) {
  w.paymentDate = d;
  RptGenState.IRvPmtDtNum = DateRecToKey(d);
}

void ComputedPath(TWebDataModule1& dm) {
  const TIssueHdr& h = IssueHdr;
  const TMaturityTable& t = MtyTable;
  IssueWork w;
  InitIndebtAsOfDate();
  w.outstanding = h.NTotPrin;

  const int lastPeriod = engine_support::LoopEnd(h.SMaxNumberOfPds, "SMaxNumberOfPds");
  const int series = h.SNumOfSeries < kMaxNumOfSeries ? h.SNumOfSeries : kMaxNumOfSeries;
  for (int p = 1; p <= lastPeriod; ++p) {
    w.currentInterest = 0.0;
    w.zeroAccretion = 0.0;
    w.retired = 0.0;
    const TDateRec pay = PeriodPaymentDate(p);
    SetPaymentDate(w, pay);
    // Taken before AsOfLoop moves the date on, so the interest tests below see the first as-of
    // date that no earlier period has used.
    const int32_t asOfKey = RptGenState.IRvAsOfDtNum;

    for (int i = 1; i <= series; ++i) {
      const double P = t.NPrincipal[i];
      const double c = t.NCpnRt[i];
      const double V = t.NAccretedValAtMty[i];
      const double m = h.SPdsPerYr;
      const int M = t.SMtyPds[i];
      const int T = t.STermPds[i];
      const int C = t.SCallPds[i];
      const bool called = t.BCallSw[i];
      if (!t.BZeroCpnSw[i]) {
        // A called maturity ends at its call period instead of its maturity period: with M = 20
        // and C = 10 it bears interest through period 10 and retires P there.
        if ((p == M && !called) || (p == C && called)) w.retired += P;
        if ((p <= M && !called) || (p <= C && called)) {
          if (h.SDelivPd < p) {
            w.currentInterest += P * c / engine_support::Divisor(m, "SPdsPerYr");
          } else if (h.SDelivPd == p) {
            // With P = 100000, c = 0.05 and m = 2 a full period pays 2500; a stub of 90 out of 180
            // days pays 1250.
            w.currentInterest += P * c / engine_support::Divisor(m, "SPdsPerYr") * h.SDatedStubPd /
                                 engine_support::Divisor(h.SDaysInFullDatedStubPd, "SDaysInFullDatedStubPd");
          }
        }
      } else if (T == M) {
        if ((p == M && !called) || (p == C && called)) {
          // The rate is rounded as a percentage: 0.004 becomes 0.4, rounds to 0 and retires P,
          // while 0.006 becomes 0.6, rounds to 1 and retires V.
          w.retired += platform::RoundToEven(c * 100.0) != 0.0 ? V : P;
        }
      } else if (!called) {
        // With M = 10 and T = 20 the accreted value bears interest in periods 11 to 20 and is
        // retired in period 20.
        if (p == T) w.retired += V;
        if (M < p && p <= T && asOfKey != t.IRvMtyDtNum[i]) {
          w.currentInterest += V * c / engine_support::Divisor(m, "SPdsPerYr");
        }
      } else {
        // With M = 10, a call in period 8 retires P and a call in period 12 retires V.
        if (p == C) w.retired += M > C ? P : V;
        if (M < p && p <= C && asOfKey != t.IRvCallDtNum[i]) {
          w.currentInterest += V * c / engine_support::Divisor(m, "SPdsPerYr");
        }
      }
    }

    w.zeroAccretion += PeriodAccretion[static_cast<size_t>(p)];
    w.periodStart = w.outstanding;
    const double carried = PeriodAccretion[static_cast<size_t>(p - 1)];
    AsOfLoop(w, p, dm, [&w, carried] {
      const TRptGenState& g = RptGenState;
      w.outstanding = w.periodStart + carried - (g.IRvAsOfDtNum == g.IRvPmtDtNum ? w.retired : 0.0);
    });
    // Set again after the loop, since a period may have no as-of date, or none on its payment
    // date, and its principal must still leave the balance.
    w.outstanding = w.periodStart + carried - w.retired;
  }
}

// Moves DebtSvc to its next row with a calendar date, from its current row
// on, and loads it; false at the end. A row without a valid date would leave
// the payments of the row before it in DebtSvcRow and count them twice.
bool LoadNextDatedRow(TWebDataModule1& dm) {
  auto& ds = dm.DebtSvc;
  // The table stays on the row that was loaded, so the caller has to call Next before asking
  // again, or it would get the same row.
  while (!ds.Eof()) {
    LoadDebtSvcRow(dm);
    if (IsValidDate(DebtSvcRow.DDt)) return true;
    ds.Next();
  }
  return false;
}

void StoredPath(TWebDataModule1& dm) {
  const TIssueHdr& h = IssueHdr;
  TRptGenState& g = RptGenState;
  const int32_t datedKey = IsValidDate(h.DDatedDt) ? DateNumberToKey(static_cast<int32_t>(h.IDatedDtNum)) : 0;
  SetDebtSvcFilter(dm);
  auto& ds = dm.DebtSvc;
  if (!ds.Active()) ds.Open();
  ds.First();
  if (!LoadNextDatedRow(dm)) return;
  // This first look only finds the date of the first payment; the rows are read again from the top
  // below.
  const int32_t firstKey = DateRecToKey(DebtSvcRow.DDt);

  IssueWork w;
  InitIndebtAsOfDate();
  if (g.IRvAsOfDtNum < firstKey) {
    if (g.IRvAsOfDtNum < datedKey) {
      while (g.IRvAsOfDtNum < firstKey) NextIndebtAsOfDate();
    } else {
      w.outstanding = h.NTotPrin;
      while (g.IRvAsOfDtNum < firstKey && g.IRvAsOfDtNum <= g.IRvEndDtNum) {
        SetPaymentDate(w, g.DAsOfDt);
        WriteLine(w, 0, 0.0, 0.0, dm);
        NextIndebtAsOfDate();
      }
    }
  }

  w.outstanding = h.NTotPrin;
  ds.First();
  while (LoadNextDatedRow(dm)) {
    const TDebtSvcRow& r = DebtSvcRow;
    w.retired = r.NPrnPmt;
    w.currentInterest = r.NIntPmt;
    w.zeroAccretion = 0.0;
    w.periodStart = w.outstanding;
    const int p = r.SPdsToPmt;
    SetPaymentDate(w, r.DDt);
    AsOfLoop(w, p, dm, [&w] {
      const TRptGenState& s = RptGenState;
      w.outstanding = w.periodStart - (s.IRvAsOfDtNum == s.IRvPmtDtNum ? w.retired : 0.0);
    });
    w.outstanding = w.periodStart - w.retired;
    ds.Next();
  }
}

}  // namespace

void NextIndebtAsOfDate() { StepAsOfDate(1); }

void InitIndebtAsOfDate() {
  TRptGenState& g = RptGenState;
  const TIssueHdr& h = IssueHdr;
  SetAsOfDate(g.DBeginDt);
  // StepAsOfDate reads this frequency, so it is set before any step below. Monthly wins when both
  // switches are on.
  g.SAsOfFreq = g.BMonthlyAsOfSw ? 1 : (g.BSemiAnnualAsOfSw ? 3 : 4);

  const int32_t datedKey = DateNumberToKey(static_cast<int32_t>(h.IDatedDtNum));
  if (g.IRvAsOfDtNum >= datedKey) return;
  // With monthly steps and a dated date of 15 March, a begin date of 15 January moves straight to
  // 15 March, while 1 January steps on to 1 April.
  if (IsOnPaymentCycle(g.DAsOfDt, h.DDatedDt, g.SAsOfFreq)) {
    SetAsOfDate(h.DDatedDt);
    return;
  }
  while (g.IRvAsOfDtNum <= datedKey) StepAsOfDate(0);
}

void BuildIndebtReport(TWebDataModule1& DataModule) { BuildIndebtReport(DataModule, TReportRunOptions{}); }

void BuildIndebtReport(TWebDataModule1& DataModule, const TReportRunOptions& options) {
  TRptGenState& g = RptGenState;
  TReportRunTransaction run(DataModule, options);
  // WriteLine fills only part of the record; the fields it does not set rely on this reset.
  ClearReportLine(g.ARptNum.str());
  if (!DataModule.RptHead.Active()) DataModule.RptHead.Open();
  if (!DataModule.RptDtl.Active()) DataModule.RptDtl.Open();
  SetReportFilter(g.AUser.str(), g.ARptNum.str(), DataModule);
  DeleteReport(g.AUser.str(), g.ARptNum.str(), DataModule);
  AppendRptHead(g.AUser.str(), g.ARptNum.str(), g.AOrgName.str(), g.SFirstMoInFY, DataModule);
  // Reset once per run and not per issue, so the numbers run on from one issue to the next.
  RptDtlRow.IRptLineNum = 0;

  auto& bm = DataModule.BondMast;
  if (!bm.Active()) bm.Open();
  // A filter left on the table would hide issues from the walk.
  bm.SetFiltered(false);
  bm.First();
  while (!bm.Eof()) {
    // A fresh record per issue: columns that are empty keep the defaults,
    // not the values of the issue before.
    InitIssue();
    LoadBondMastRow(DataModule);
    // The selection is tested first, so maturities are loaded only for accepted issues; an issue
    // for which LoadMaturities returns false gets no lines.
    if (IssueMatchesSelection() && LoadMaturities(DataModule)) {
      BuildDebtService(g.CallDateMode, false, IssueHdr.SCredEnhRule, false);
      if (IssueHdr.BVarRtSchdExistsSw) {
        StoredPath(DataModule);
      } else {
        ComputedPath(DataModule);
      }
    }
    // An issue may make no line at all: the run is touched all the same.
    TouchReportRun();
    bm.Next();
  }
  run.Commit();
}
