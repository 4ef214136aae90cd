#include "core/report_state.h"

thread_local TRptGenState RptGenState;

void InitReportState(bool Full) {
  TRptGenState& s = RptGenState;
  for (int k = 1; k <= 4; ++k) {
    s.AAllocKeyPart[k] = "";
    s.SAllocKeyOrder[k] = static_cast<int16_t>(k);
  }
  s.BMonthlyAsOfSw = true;
  s.BSemiAnnualAsOfSw = false;
  s.DBeginDt = EmptyDate();
  s.DEndDt = EmptyDate();
  s.NBeginDtNum = 0.0;
  s.NEndDtNum = 0.0;
  s.AOrgName = "";
  s.SFirstMoInFY = 1;
  s.AUser = "";
  s.ARptNum = "";
  s.CallDateMode = 1;
  if (!Full) return;
  for (int k = 0; k < kCriteriaCount; ++k) {
    s.BCriteriaActive[k] = false;
    s.BCriteriaInclude[k] = true;
    s.ACriteriaValue[k] = "";
  }
  for (int k = 0; k < kCriteriaListSize; ++k) {
    s.AIssueTypList[k] = "";
    s.AIssuerList[k] = "";
  }
  s.SCriteriaCount = 0;
  s.SIssueTypCount = 0;
  s.SIssuerCount = 0;
}

bool SetCallDateOption(std::string_view DSVDate, bool IgnoreOffered) {
  TRptGenState& s = RptGenState;
  if (IgnoreOffered) s.IgnoreCallsSw = false;
  if (DSVDate == "U") {
    s.CallDateMode = 2;
  } else if (DSVDate == "C") {
    s.CallDateMode = 0;
  } else if (DSVDate == "TH") {
    s.CallDateMode = 1;
  } else if (IgnoreOffered && DSVDate == "I") {
    s.CallDateMode = 0;
    s.IgnoreCallsSw = true;
  } else {
    return false;
  }
  return true;
}
