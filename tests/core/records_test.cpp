/*
 * Checks how the working records are filled, cleared and kept apart by thread. The records are
 * globals, so the fixture resets them around each test and pins the clock that supplies today's
 * date. Two blank states must be told apart: ResetWorkingRecords leaves plain zeros, while
 * InitIssue and InitDebtSvcWork write defaults such as a price of 100 or the date 1920-01-01. Most
 * tests therefore put other values in first, call one function and then compare, so that a field
 * left untouched shows up.
 */
#include "core/records.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/working_state.h"
#include "platform/os/clock.h"

namespace {

// Expected values below are the documented defaults of the records; the
// empty date is 1920-01-01.
void ExpectEmptyDate(const TDateRec& d, const std::string& what) {
  EXPECT_EQ(d.Year, 1920) << what;
  EXPECT_EQ(d.Month, 1) << what;
  EXPECT_EQ(d.Day, 1) << what;
}

// The state after ResetWorkingRecords, 0-0-0, which is no calendar date and differs from the empty
// date that InitIssue writes.
void ExpectZeroDate(const TDateRec& d, const std::string& what) {
  EXPECT_EQ(d.Year, 0) << what;
  EXPECT_EQ(d.Month, 0) << what;
  EXPECT_EQ(d.Day, 0) << what;
}

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetWorkingRecords(); }
  // Resets once more at the end, so that nothing stays behind for other tests that run on this
  // thread.
  void TearDown() override { ResetWorkingRecords(); }
  // A member, so the time is already pinned when SetUp runs and stays pinned through TearDown.
  platform::ScopedFixedClock clock_{{2007, 3, 15, 10, 20, 30}};
};

TEST_F(RecordsTest, InitIssueWritesHeaderDefaults) {
  // Values unlike the defaults, so that the checks below prove that InitIssue overwrites them.
  IssueHdr.AIssuerCd = "OLD";
  IssueHdr.NTIC = 0.05;
  IssueHdr.SNumOfSeries = 12;
  InitIssue();

  const TIssueHdr& h = IssueHdr;
  EXPECT_TRUE(h.AIssuerCd.empty());
  EXPECT_DOUBLE_EQ(h.NTIC, 0.0);
  EXPECT_EQ(h.SNumOfSeries, 0);
  EXPECT_EQ(h.SDatedYr, 2007);  // year of the pinned clock
  EXPECT_EQ(h.SDebtSvcPmtFreq, 3);
  EXPECT_EQ(h.SDayCountRule, 0);
  EXPECT_EQ(h.SCompoundIntFreq, 3);
  EXPECT_DOUBLE_EQ(h.SPdsPerYr, 2.0);
  EXPECT_EQ(h.AMSRBorSIADayCntStd, 'M');
  EXPECT_EQ(h.SCredEnhRule, 1);
  EXPECT_EQ(h.ACredEnhTargetChar, 'N');
  EXPECT_EQ(h.ATICDtChar, 'S');
  EXPECT_EQ(h.IBondDenom, 5000);
  EXPECT_EQ(h.SDaysInFullDatedStubPd, 180);
  EXPECT_EQ(h.SNumOfStubPds, 1);
  EXPECT_DOUBLE_EQ(h.NTicTarget, 1.0);
  // The default is three blanks, not an empty text; only ResetWorkingRecords leaves this field
  // empty.
  EXPECT_EQ(h.AOldBondId.str(), "   ");
  EXPECT_EQ(h.IRvFirstCallDtNum, 22000101);
  EXPECT_EQ(h.IRvLastCalledMtyDtNum, 0);
  EXPECT_TRUE(h.LDumBool4);
  EXPECT_EQ(h.SDumInt5, 1);
  EXPECT_EQ(h.IDumLint6, 1);

  // Each date is paired with its name, so that a failure tells which field is wrong.
  const std::pair<const TDateRec*, const char*> dates[] = {
      {&h.DDatedDt, "DDatedDt"},   {&h.DDelivDt, "DDelivDt"},
      {&h.D1stCpnDt, "D1stCpnDt"}, {&h.D1stPrinDt, "D1stPrinDt"},
      {&h.DCapIntThruDt, "DCapIntThruDt"}, {&h.DLastCallDt, "DLastCallDt"},
      {&h.DDumDt1, "DDumDt1"},     {&h.DDumDt2, "DDumDt2"},
      {&h.DDumDt5, "DDumDt5"},     {&h.DDumDt6, "DDumDt6"},
  };
  for (const auto& [date, name] : dates) ExpectEmptyDate(*date, name);
}

TEST_F(RecordsTest, InitIssueResetsAll182MaturityRows) {
  // Dirty the bounds and a middle row, as a previous issue would.
  for (int i : {0, 90, kMtyTableRows - 1}) {
    MtyTable.NPrincipal[i] = 1000;
    MtyTable.ISeriesNum[i] = 7;
    MtyTable.NCallPrice[i] = 102;
    MtyTable.BCallSw[i] = true;
    MtyTable.ACusipNum[i] = "123456AB1";
    MtyTable.DMtyDt[i] = TDateRec{2010, 6, 1};
  }
  InitIssue();

  const TMaturityTable& m = MtyTable;
  for (int i = 0; i < kMtyTableRows; ++i) {
    const std::string row = "row " + std::to_string(i);
    // Each row gets its own index as series number, so the 7 written above turns into 0, 90 and
    // 181.
    EXPECT_EQ(m.ISeriesNum[i], i) << row;
    EXPECT_DOUBLE_EQ(m.NPrincipal[i], 0.0) << row;
    // Prices start at 100, which is par, and not at zero.
    EXPECT_DOUBLE_EQ(m.NCallPrice[i], 100.0) << row;
    EXPECT_DOUBLE_EQ(m.NReofPrice[i], 100.0) << row;
    EXPECT_DOUBLE_EQ(m.NAltCallPrice[i], 100.0) << row;
    EXPECT_DOUBLE_EQ(m.NSavedCallPrice[i], 100.0) << row;
    EXPECT_EQ(m.IDenom[i], 5000) << row;
    EXPECT_FALSE(m.BCallSw[i]) << row;
    EXPECT_TRUE(m.ACusipNum[i].empty()) << row;
    ExpectEmptyDate(m.DMtyDt[i], row + " DMtyDt");
    ExpectEmptyDate(m.DTermDt[i], row + " DTermDt");
    ExpectEmptyDate(m.DCallDt[i], row + " DCallDt");
    ExpectEmptyDate(m.DDefeasDt[i], row + " DDefeasDt");
    ExpectEmptyDate(m.DAltCallDt[i], row + " DAltCallDt");
    ExpectEmptyDate(m.DSavedCallDt[i], row + " DSavedCallDt");
  }
}

TEST_F(RecordsTest, DatedYearDefaultFollowsTodayOnceSet) {
  // The settings reader stamps Today; InitIssue takes its year, not the
  // clock's.
  Today = TDateRec{2001, 6, 30};
  // The key repeats the date as year * 10000 + month * 100 + day, so the two are set together.
  TodayKey = 20010630;
  InitIssue();
  EXPECT_EQ(IssueHdr.SDatedYr, 2001);
}

TEST_F(RecordsTest, CurrentTodayFillsFromClockOnlyWhenZero) {
  // A zero year means that today's date is not set yet, and that makes CurrentToday read the
  // clock.
  EXPECT_EQ(Today.Year, 0);
  const TDateRec& t = CurrentToday();
  EXPECT_EQ(t.Year, 2007);
  EXPECT_EQ(t.Month, 3);
  EXPECT_EQ(t.Day, 15);
  // Filling the date fills its key too: 2007 * 10000 + 3 * 100 + 15.
  EXPECT_EQ(TodayKey, 20070315);

  Today = TDateRec{1999, 12, 31};
  // A date already set wins over the clock, which still says 2007.
  EXPECT_EQ(CurrentToday().Year, 1999);
}

TEST_F(RecordsTest, GetTodayReadsLocalDateHourAndMinute) {
  TDateRec d{};
  // Start at -1 because 0 is a valid hour and minute and would hide a missing write.
  int32_t hour = -1, minute = -1;
  GetToday(d, hour, minute);
  EXPECT_EQ(d.Year, 2007);
  EXPECT_EQ(d.Month, 3);
  EXPECT_EQ(d.Day, 15);
  EXPECT_EQ(hour, 10);
  EXPECT_EQ(minute, 20);
}

// Fills the row with values that neither kind of clearing leaves behind. The fee period is 2 and
// the include switch false, for instance, because a full clearing sets them to 1 and true.
void FillDebtSvcRow() {
  TDebtSvcRow& r = DebtSvcRow;
  r.DDt = TDateRec{2008, 12, 1};
  // The same date in two number forms: month, day and year here, and year, month and day in
  // IRvDtNum below.
  r.NDtNum = 12012008;
  r.IRvDtNum = 20081201;
  r.SPdsToPmt = 4;
  r.SDaysInTail = 30;
  r.SFullDaysInTail = 180;
  r.NPrnPmt = 1000;
  r.NIntPmt = 250;
  r.NCredEnhPmt = 5;
  r.NVarIntRt = 0.04;
  r.NTotDebtSvc = 1255;
  r.BNoPurgeSw = true;
  r.IVarNum = 17;
  r.SSimpIntDays = 12;
  r.SSimpIntDaysInFullPd = 360;
  // The fee slots are used from 1, not from 0.
  for (int k = 1; k <= kFeeSlotCount; ++k) {
    r.SFeePd[k] = 2;
    r.AFeeDesc[k] = "Trustee fee";
    r.AFeeTypCd[k] = "TRUSTEE";
    r.NFeePct[k] = 0.01;
    r.AFeeCalcBasis[k] = "trustee";
    r.BFeeInclSw[k] = false;
    r.IFeeSeqNum[k] = k;
  }
  r.NAdminFee = r.NRemarkFee = r.NTrusteeFee = r.NPayAgtFee = r.NRatingFee = 3;
  r.SFeeCount = 5;
  r.BFeesCombinedSw = true;
  r.NDumNum3 = 9;
  r.ADumCd2 = "X";
}

// Holds for both kinds of clearing, as InitDebtSvcWork resets the payment part whatever its
// argument. It relies on the date and the variable-rate number that FillDebtSvcRow wrote.
void ExpectPaymentPartCleared(const TDebtSvcRow& r) {
  EXPECT_DOUBLE_EQ(r.NDtNum, 0.0);
  EXPECT_EQ(r.IRvDtNum, 0);
  EXPECT_EQ(r.SPdsToPmt, 0);
  EXPECT_EQ(r.SDaysInTail, 0);
  EXPECT_EQ(r.SFullDaysInTail, 0);
  EXPECT_DOUBLE_EQ(r.NPrnPmt, 0.0);
  EXPECT_DOUBLE_EQ(r.NIntPmt, 0.0);
  EXPECT_DOUBLE_EQ(r.NCredEnhPmt, 0.0);
  EXPECT_DOUBLE_EQ(r.NVarIntRt, 0.0);
  EXPECT_DOUBLE_EQ(r.NTotDebtSvc, 0.0);
  EXPECT_FALSE(r.BNoPurgeSw);
  EXPECT_EQ(r.SSimpIntDays, 0);
  EXPECT_EQ(r.SSimpIntDaysInFullPd, 0);
  // The row's date and variable-rate number always survive.
  EXPECT_EQ(r.DDt.Year, 2008);
  EXPECT_EQ(r.IVarNum, 17);
}

TEST_F(RecordsTest, InitDebtSvcWorkPartialKeepsFeeSlots) {
  FillDebtSvcRow();
  // False clears the payment part alone, so the fee setup, the fee totals and the spare fields
  // must come through unchanged.
  InitDebtSvcWork(false);
  const TDebtSvcRow& r = DebtSvcRow;
  ExpectPaymentPartCleared(r);
  for (int k = 1; k <= kFeeSlotCount; ++k) {
    EXPECT_EQ(r.SFeePd[k], 2) << k;
    EXPECT_EQ(r.AFeeDesc[k].str(), "Trustee fee") << k;
    EXPECT_FALSE(r.BFeeInclSw[k]) << k;
    EXPECT_EQ(r.IFeeSeqNum[k], k) << k;
  }
  EXPECT_DOUBLE_EQ(r.NTrusteeFee, 3.0);
  EXPECT_EQ(r.SFeeCount, 5);
  EXPECT_TRUE(r.BFeesCombinedSw);
  EXPECT_DOUBLE_EQ(r.NDumNum3, 9.0);
  EXPECT_EQ(r.ADumCd2.str(), "X");
}

TEST_F(RecordsTest, InitDebtSvcWorkFullClearsFeeSlots) {
  FillDebtSvcRow();
  InitDebtSvcWork(true);
  const TDebtSvcRow& r = DebtSvcRow;
  ExpectPaymentPartCleared(r);
  for (int k = 1; k <= kFeeSlotCount; ++k) {
    // A cleared slot is not all zeros: its period is 1 and its include switch is on.
    EXPECT_EQ(r.SFeePd[k], 1) << k;
    EXPECT_TRUE(r.AFeeDesc[k].empty()) << k;
    EXPECT_TRUE(r.AFeeTypCd[k].empty()) << k;
    EXPECT_DOUBLE_EQ(r.NFeePct[k], 0.0) << k;
    EXPECT_TRUE(r.AFeeCalcBasis[k].empty()) << k;
    EXPECT_TRUE(r.BFeeInclSw[k]) << k;
    EXPECT_EQ(r.IFeeSeqNum[k], 0) << k;
  }
  // The five fees were filled with 3 each, so one that was missed would make the sum differ from
  // zero.
  EXPECT_DOUBLE_EQ(r.NAdminFee + r.NRemarkFee + r.NTrusteeFee + r.NPayAgtFee + r.NRatingFee, 0.0);
  EXPECT_EQ(r.SFeeCount, 0);
  EXPECT_FALSE(r.BFeesCombinedSw);
  EXPECT_DOUBLE_EQ(r.NDumNum3, 0.0);
  EXPECT_TRUE(r.ADumCd2.empty());
}

TEST_F(RecordsTest, BondKeyTextJoinsKeyUntrimmed) {
  struct Case {
    const char* issuer;
    int16_t year;
    const char* bond;
    const char* expected;
  };
  // Expectations: the three key parts joined by hyphens, by hand.
  const Case cases[] = {
      {"ACME", 2005, "A", "ACME-2005-A"},
      {"ACME", 2005, "", "ACME-2005-"},        // empty bond id ends in a hyphen
      {"ACME", 0, "A", "ACME-0-A"},            // dated year 0 shows 0
      {"AC ", 1998, " B  ", "AC -1998- B  "},  // blanks are kept
      {"", 2005, "A", "-2005-A"},
      {"ABCDEFGHIJKLMNOP", 2399, "ABCDEFGH", "ABCDEFGHIJKLMNOP-2399-ABCDEFGH"},
  };
  for (const Case& c : cases) {
    // The parts pass through the record's fixed-width fields first. The last case fills both texts
    // to their limits, 16 and 8 characters, and nothing of the key is cut.
    IssueHdr.AIssuerCd = c.issuer;
    IssueHdr.SDatedYr = c.year;
    IssueHdr.ABondId = c.bond;
    EXPECT_EQ(BondKeyText(), c.expected) << c.issuer << "/" << c.year << "/" << c.bond;
  }
}

TEST_F(RecordsTest, TextFieldsCutAtTheirWidth) {
  IssueHdr.AIssuerCd = "ABCDEFGHIJKLMNOP";  // 16: kept whole
  EXPECT_EQ(IssueHdr.AIssuerCd.str(), "ABCDEFGHIJKLMNOP");
  IssueHdr.AIssuerCd = "ABCDEFGHIJKLMNOPQ";  // 17: cut to 16
  EXPECT_EQ(IssueHdr.AIssuerCd.str(), "ABCDEFGHIJKLMNOP");
  IssueHdr.ABondId = "123456789";
  EXPECT_EQ(IssueHdr.ABondId.str(), "12345678");
  // The field keeps 9 characters, so the tenth is dropped.
  MtyTable.ACusipNum[1] = "123456AB12";
  EXPECT_EQ(MtyTable.ACusipNum[1].str(), "123456AB1");
}

TEST_F(RecordsTest, ResetWorkingRecordsZeroesEverything) {
  // The defaults go in first, because many of them are not zero. The reset must take the
  // denomination from 5000 to 0 and the call price from 100 to 0, for example.
  InitIssue();
  InitDebtSvcWork(true);
  CurrentToday();
  IssueHdr.AIssuerCd = "ACME";
  // The last row, so that a reset stopping short of the table's end is noticed.
  MtyTable.NPrincipal[181] = 5000;

  ResetWorkingRecords();

  EXPECT_TRUE(IssueHdr.AIssuerCd.empty());
  EXPECT_EQ(IssueHdr.SDatedYr, 0);
  EXPECT_EQ(IssueHdr.IBondDenom, 0);
  EXPECT_EQ(IssueHdr.ACredEnhTargetChar, '\0');
  EXPECT_TRUE(IssueHdr.AOldBondId.empty());
  EXPECT_FALSE(IssueHdr.LDumBool4);
  ExpectZeroDate(IssueHdr.DDatedDt, "DDatedDt");
  for (int i = 0; i < kMtyTableRows; ++i) {
    EXPECT_EQ(MtyTable.ISeriesNum[i], 0) << i;
    EXPECT_DOUBLE_EQ(MtyTable.NPrincipal[i], 0.0) << i;
    EXPECT_DOUBLE_EQ(MtyTable.NCallPrice[i], 0.0) << i;
    ExpectZeroDate(MtyTable.DMtyDt[i], "DMtyDt");
  }
  // False here, although the full clearing had just set it to true.
  EXPECT_FALSE(DebtSvcRow.BFeeInclSw[1]);
  EXPECT_EQ(DebtSvcRow.SFeePd[1], 0);
  ExpectZeroDate(Today, "Today");
  EXPECT_EQ(TodayKey, 0);
}

TEST_F(RecordsTest, RecordsArePerThread) {
  IssueHdr.SDatedYr = 1999;
  IssueHdr.AIssuerCd = "MAIN";
  MtyTable.NPrincipal[1] = 1000;
  DebtSvcRow.SFeeCount = 3;
  Today = TDateRec{1999, 1, 2};

  // Start values that the other thread could not read from zeroed records, so a missing copy fails
  // the checks.
  int16_t seen_year = -1;
  std::string seen_issuer = "unset";
  double seen_principal = -1;
  int32_t seen_fee_count = -1;
  int32_t seen_today_year = -1;
  // The thread starts with records of its own and copies what it finds before it writes anything.
  std::thread other([&] {
    seen_year = IssueHdr.SDatedYr;
    seen_issuer = IssueHdr.AIssuerCd.str();
    seen_principal = MtyTable.NPrincipal[1];
    seen_fee_count = DebtSvcRow.SFeeCount;
    seen_today_year = Today.Year;
    // Writes here must not reach the main thread.
    InitIssue();
    IssueHdr.SDatedYr = 2020;
    MtyTable.NPrincipal[1] = 7;
  });
  // Must come before the checks, since the thread writes these locals through references.
  other.join();

  // A new thread finds plain zeros: neither this thread's values nor the defaults of InitIssue,
  // which each thread has to call for itself.
  EXPECT_EQ(seen_year, 0);
  EXPECT_EQ(seen_issuer, "");
  EXPECT_DOUBLE_EQ(seen_principal, 0.0);
  EXPECT_EQ(seen_fee_count, 0);
  EXPECT_EQ(seen_today_year, 0);
  // The other thread's 2020 and its principal of 7 stayed in its own copies.
  EXPECT_EQ(IssueHdr.SDatedYr, 1999);
  EXPECT_EQ(IssueHdr.AIssuerCd.str(), "MAIN");
  EXPECT_DOUBLE_EQ(MtyTable.NPrincipal[1], 1000.0);
  EXPECT_EQ(Today.Year, 1999);
}

}  // namespace
