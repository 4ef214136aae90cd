/*
 * Defines the thread's working records and puts them back to their defaults. InitIssue replaces
 * the header and the maturity table whole and then writes the non-zero defaults, taking the dated
 * year from CurrentToday, which reads the clock if no date is set yet. InitDebtSvcWork instead
 * clears field by field, because some fields must survive it.
 */
#include "core/records.h"

#include "platform/os/clock.h"

thread_local TIssueHdr IssueHdr;
thread_local TMaturityTable MtyTable;
thread_local TDebtSvcRow DebtSvcRow;
thread_local TDateRec Today;
thread_local int32_t TodayKey;

namespace {

constexpr TPmtFreq kSemiannual = 3;

constexpr int32_t kFirstCallKeyDefault = 22000101;
constexpr int32_t kDefaultDenomination = 5000;
constexpr double kPar = 100.0;

void ResetFeeSlots(TDebtSvcRow& row) {
  // The bound is inclusive: the arrays have kFeeSlotCount + 1 elements, and the unused element 0
  // gets the defaults too.
  for (int k = 0; k <= kFeeSlotCount; ++k) {
    row.SFeePd[k] = 1;
    row.AFeeDesc[k] = "";
    row.AFeeTypCd[k] = "";
    row.NFeePct[k] = 0;
    row.AFeeCalcBasis[k] = "";
    row.BFeeInclSw[k] = true;
    row.IFeeSeqNum[k] = 0;
  }
}

}  // namespace

// Returns a reference to the thread's Today, so a later change to that record shows through it.
const TDateRec& CurrentToday() {
  // Until the settings reader stamps it, "today" is the clock's date: a
  // zero year would put InitIssue's dated year at 0.
  if (Today.Year == 0) {
    int32_t hour = 0, minute = 0;
    GetToday(Today, hour, minute);
    TodayKey = DateRecToKey(Today);
  }
  return Today;
}

void InitIssue() {
  const TDateRec empty = EmptyDate();

  TIssueHdr& h = IssueHdr;
  // Must come first: it zeroes every field not named below and would wipe defaults written
  // earlier.
  h = TIssueHdr{};
  h.SDatedYr = static_cast<int16_t>(CurrentToday().Year);
  h.SCredEnhRule = 1;
  h.ACredEnhTargetChar = 'N';
  h.ATICDtChar = 'S';
  h.DDatedDt = h.DDelivDt = h.D1stCpnDt = h.D1stPrinDt = empty;
  h.SDebtSvcPmtFreq = kSemiannual;
  h.SDayCountRule = 0;
  h.SCompoundIntFreq = kSemiannual;
  // Looked up with the same code as SDebtSvcPmtFreq so the two agree; changing the frequency later
  // does not update this divisor.
  h.SPdsPerYr = PeriodsPerYear[kSemiannual];
  h.AMSRBorSIADayCntStd = 'M';
  h.SDaysInFullDatedStubPd = DaysPerPeriod[kSemiannual];
  h.SNumOfStubPds = 1;
  h.IBondDenom = kDefaultDenomination;
  h.DCapIntThruDt = empty;
  h.AOldBondId = "   ";
  h.DLastCallDt = empty;
  h.IRvFirstCallDtNum = kFirstCallKeyDefault;
  h.NTicTarget = 1.0;
  h.DDumDt1 = h.DDumDt5 = h.DDumDt6 = h.DDumDt2 = empty;
  h.LDumBool4 = true;
  h.SDumInt5 = 1;
  h.IDumLint6 = 1;

  TMaturityTable& m = MtyTable;
  m = TMaturityTable{};
  for (int i = 0; i < kMtyTableRows; ++i) {
    m.ISeriesNum[i] = static_cast<int16_t>(i);
    // Value-initialised dates have year 0, so the empty date has to be written into each row.
    m.DMtyDt[i] = m.DTermDt[i] = m.DCallDt[i] = m.DDefeasDt[i] = empty;
    m.DAltCallDt[i] = m.DSavedCallDt[i] = empty;
    m.NCallPrice[i] = m.NReofPrice[i] = m.NAltCallPrice[i] = m.NSavedCallPrice[i] = kPar;
    m.IDenom[i] = kDefaultDenomination;
  }
}

void InitDebtSvcWork(bool Full) {
  TDebtSvcRow& r = DebtSvcRow;
  r.NDtNum = 0;
  r.IRvDtNum = 0;
  r.SPdsToPmt = 0;
  r.SDaysInTail = 0;
  r.SFullDaysInTail = 0;
  r.NPrnPmt = 0;
  r.NIntPmt = 0;
  r.NCredEnhPmt = 0;
  r.NVarIntRt = 0;
  r.NTotDebtSvc = 0;
  r.BNoPurgeSw = false;
  r.SSimpIntDays = 0;
  r.SSimpIntDaysInFullPd = 0;
  // A partial reset ends here and keeps the fee slots and fee totals.
  if (!Full) return;

  ResetFeeSlots(r);
  r.NAdminFee = 0;
  r.NRemarkFee = 0;
  r.NTrusteeFee = 0;
  r.NPayAgtFee = 0;
  r.NRatingFee = 0;
  r.SFeeCount = 0;
  r.BFeesCombinedSw = false;
  r.NDumNum3 = 0;
  r.ADumCd2 = "";
}

std::string BondKeyText() {
  std::string text = IssueHdr.AIssuerCd.str();
  text += '-';
  text += std::to_string(IssueHdr.SDatedYr);
  text += '-';
  text += IssueHdr.ABondId.str();
  // The parts reach at most 32 characters (16 + 1 + 6 + 1 + 8), well within the limit.
  return CutText(text, 255);
}

void GetToday(TDateRec& D, int32_t& Hour, int32_t& Minute) {
  // Read once, so date and time belong to the same moment even around midnight.
  const platform::LocalTime now = platform::Now();
  D.Year = now.year;
  D.Month = now.month;
  D.Day = now.day;
  Hour = now.hour;
  Minute = now.minute;
}
