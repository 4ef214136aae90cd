#include "core/working_state.h"

#include "core/records.h"
#include "core/site_users.h"
#include "core/bids_store.h"
#include "core/accretion.h"
#include "core/debt_service.h"
#include "core/period_payments.h"
#include "core/report_state.h"
#include "core/report_lines.h"

namespace {

// Sets `record` to its value-initialised state, copied from a clean record
// made once: one copy per record instead of a fresh one built and copied
// for each request.
template <typename T>
void Clean(T& record) {
  static const T kClean{};
  record = kClean;
}

}  // namespace

void ResetWorkingRecords() {
  // Issue records.
  Clean(IssueHdr);
  Clean(MtyTable);
  Clean(DebtSvcRow);
  Clean(Today);
  TodayKey = 0;
  // Site user and login.
  Clean(UserSettings);
  Clean(MailAddrLogin);
  // Bids store.
  BidRowSeriesNum = 0;
  BidRowBidderId.clear();
  // Calculation engines.
  Clean(PeriodDebtSvc);
  Clean(CallGroups);
  Clean(MtyAccretion);
  Clean(PeriodAccretion);
  PeriodPrin = PeriodRedemption = PeriodInt = PeriodTotal = PeriodCoupon = 0.0;
  Clean(PeriodZeroCpnText);
  YearlyDebtSvc = 0.0;
  FirstMonthInFY = 0;
  // Report generator.
  Clean(RptGenState);
  Clean(RptDtlRow);
}
