#include "core/working_state.h"

#include "core/records.h"
#include "core/site_users.h"
#include "core/bids_store.h"
#include "core/accretion.h"
#include "core/debt_service.h"
#include "core/period_payments.h"
#include "core/report_state.h"
#include "core/report_tables.h"

void ResetWorkingRecords() {
  // Issue records.
  IssueHdr = TIssueHdr{};
  MtyTable = TMaturityTable{};
  DebtSvcRow = TDebtSvcRow{};
  Today = TDateRec{};
  TodayKey = 0;
  // Site user and login.
  UserSettings = TUserSettings{};
  MailAddrLogin = TMailAddrLogin{};
  // Bids store.
  BidRowSeriesNum = 0;
  BidRowBidderId.clear();
  // Calculation engines.
  PeriodDebtSvc = TPeriodAmounts{};
  CallGroups = TCallGroups{};
  MtyAccretion = TPeriodAmounts{};
  PeriodAccretion = TPeriodAmounts{};
  PeriodPrin = PeriodRedemption = PeriodInt = PeriodTotal = PeriodCoupon = 0.0;
  PeriodZeroCpnText = FixedText<1>{};
  YearlyDebtSvc = 0.0;
  FirstMonthInFY = 0;
  // Report generator.
  RptGenState = TRptGenState{};
  RptDtlRow = TRptDtlRow{};
}
