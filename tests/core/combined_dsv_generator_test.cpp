// The generator of the combined debt service ("04") and allocations ("61")
// runs over the issues of report_seed.h, on SQLite and PostgreSQL: the
// lines written, their sort keys and fiscal years, the sums by fiscal year
// against the hand-worked debt service, the selection criteria, calls
// between payment dates, the thresholds, and the replacement of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/report_combined_dsv.h"
#include "core/report_state.h"
#include "core/report_tables.h"
#include "core/working_state.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/report_seed.h"
#include "tests/support/issue_fixture.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngineTest;

// One line as read back.
struct Line {
  std::string key;
  int32_t lineNum = 0;
  TDateRec date{};
  int32_t fMo = 0;
  int32_t fYr = 0;
  double prn = 0.0;
  double intr = 0.0;
  double dsv = 0.0;
  double cpnRt = 0.0;
  double lineTots = 0.0;
  double pct = 0.0;
  int32_t half = 0;
  std::string bondStr, medStr, longStr, short1, short2, short3, short4, dtStr1;
};

struct RunOptions {
  std::string rptNum = "04";
  int16_t firstMonth = 7;
  int32_t begin = 20050101;
  int32_t end = 20091231;
  std::string criteria;
  std::string dsvDate;
  std::size_t linesPerBatch = TReportRunOptions{}.linesPerBatch;
};

// Generates run "123" as a first call of a report page prepares it.
void Generate(const RunOptions& o, TWebDataModule1& dm) {
  ResetWorkingRecords();
  InitIssue();
  InitDebtSvcWork(true);
  InitReportState(true);
  TRptGenState& s = RptGenState;
  s.AUser = "123";
  s.ARptNum = o.rptNum;
  s.AOrgName = "County";
  s.SFirstMoInFY = o.firstMonth;
  s.IRvBeginDtNum = o.begin;
  s.IRvEndDtNum = o.end;
  ParseSelectionCriteria(o.criteria);
  SetCallDateOption(o.dsvDate, o.rptNum == "04");
  RptDtlRow.ARptNum = o.rptNum;
  BuildDebtSvcReport(dm, TReportRunOptions{o.linesPerBatch});
}

// The lines of run "123" in their reading order.
std::vector<Line> ReadLines(const std::string& rptNum, TWebDataModule1& dm) {
  SetReportFilter("123", rptNum, dm);
  dm.RptDtl.SetIndexFieldNames("AUser;ARptNum;AV2MedStr2;DCpnDt");
  std::vector<Line> lines;
  const TRptDtlRow& r = RptDtlRow;
  for (bool more = NextReportLine(true, dm); more; more = NextReportLine(false, dm)) {
    Line l;
    l.key = r.Av2MedStr2.str();
    l.lineNum = r.IRptLineNum;
    l.date = r.DCpnDt;
    l.fMo = r.SFMo;
    l.fYr = r.SFYr;
    l.prn = r.NPrnAmt;
    l.intr = r.NIntAmt;
    l.dsv = r.NDsv;
    l.cpnRt = r.NCpnRt;
    l.lineTots = r.NLineTots;
    l.pct = r.NIntFact1;
    l.half = r.SMiscShortInt1;
    l.bondStr = r.ABondStr.str();
    l.medStr = r.AMedStr.str();
    l.longStr = r.ALongStr.str();
    l.short1 = r.AShortStr1.str();
    l.short2 = r.AShortStr2.str();
    l.short3 = r.AShortStr3.str();
    l.short4 = r.AShortStr4.str();
    l.dtStr1 = r.ADtStr1.str();
    lines.push_back(l);
  }
  return lines;
}

std::vector<std::string> Keys(const std::vector<Line>& lines) {
  std::vector<std::string> keys;
  for (const Line& l : lines) keys.push_back(l.key);
  return keys;
}

class CombinedDsvGeneratorTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    report_test::SeedReportIssues(folder());
    OpenWebData(folder().alias(), dm_);
  }
  TWebDataModule1 dm_;
};

// The whole "04" run of the seed: every payment of the range, in fiscal
// order, with the sums by fiscal year of the hand-worked schedule.
TEST_P(CombinedDsvGeneratorTest, Run04MatchesTheIssuesDebtServiceByFiscalYear) {
  Generate({}, dm_);
  const std::vector<Line> lines = ReadLines("04", dm_);
  EXPECT_EQ(Keys(lines), (std::vector<std::string>{
                             "20060101 ACME-2005-A 07/01/2005", "20060101 TOWN-2005-B 07/01/2005",
                             "20060615 CITY-2005-C 12/15/2005", "20060701 ACME-2005-A 01/01/2006",
                             "20060701 TOWN-2005-B 01/01/2006", "20061215 CITY-2005-C 06/15/2006",
                             "20070101 ACME-2005-A 07/01/2006", "20070101 TOWN-2005-B 07/01/2006",
                             "20070701 ACME-2005-A 01/01/2007", "20090415 CITY-2005-C 10/15/2008"}));

  // Sums by fiscal year (seed header): principal and interest.
  std::map<int, std::pair<double, double>> byYear;
  for (const Line& l : lines) {
    byYear[l.fYr].first += l.prn;
    byYear[l.fYr].second += l.intr;
    EXPECT_DOUBLE_EQ(l.dsv, l.prn + l.intr) << l.key;
  }
  ASSERT_EQ(byYear.size(), 3u);
  EXPECT_NEAR(byYear[2006].first, 50000.0, 1e-9);
  EXPECT_NEAR(byYear[2006].second, 15000.0, 1e-9);
  EXPECT_NEAR(byYear[2007].first, 300000.0, 1e-9);
  EXPECT_NEAR(byYear[2007].second, 9000.0, 1e-9);
  EXPECT_NEAR(byYear[2009].second, 500.0, 1e-9);
  EXPECT_NEAR(RptGenState.NRunTotPrin, 350000.0, 1e-9);
  EXPECT_NEAR(RptGenState.NRunTotInt, 24500.0, 1e-9);

  // One line in full: ACME's last payment, in fiscal month 7 of 2007.
  const Line& acme = lines[8];
  EXPECT_EQ(acme.date, (TDateRec{2007, 1, 1}));
  EXPECT_EQ(acme.fMo, 7);
  EXPECT_EQ(acme.fYr, 2007);
  EXPECT_EQ(acme.half, 2);
  EXPECT_DOUBLE_EQ(acme.prn, 100000.0);
  EXPECT_DOUBLE_EQ(acme.intr, 2500.0);
  EXPECT_EQ(acme.bondStr, "ACME-2005-A");
  EXPECT_EQ(acme.medStr, "ACME-2005-A");
  EXPECT_EQ(acme.longStr, "Water <Revenue> & Sewer");
  EXPECT_EQ(acme.short1, "REV");
  EXPECT_EQ(acme.short2, "PA1");
  EXPECT_EQ(acme.short3, "ACME");
  EXPECT_EQ(lines[0].half, 1);  // fiscal month 1

  // Line numbers follow the order of writing: issues in table order, then
  // their payments.
  std::vector<int32_t> numbers;
  for (const Line& l : lines) numbers.push_back(l.lineNum);
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int32_t>(i + 1));
}

// Both ends of the range are included; a stored row exactly on them too.
TEST_P(CombinedDsvGeneratorTest, RangeEndsAreIncluded) {
  RunOptions o;
  o.firstMonth = 1;
  o.begin = 20051215;
  o.end = 20060615;
  Generate(o, dm_);
  EXPECT_EQ(Keys(ReadLines("04", dm_)),
            (std::vector<std::string>{"20051215 CITY-2005-C 12/15/2005", "20060101 ACME-2005-A 01/01/2006",
                                      "20060101 TOWN-2005-B 01/01/2006", "20060615 CITY-2005-C 06/15/2006"}));
}

// Fiscal months and years with the year starting in July: 15 January 2005
// is month 7 of 2005, 15 July 2004 month 1 of 2005.
TEST_P(CombinedDsvGeneratorTest, FiscalKeyOfJulyYear) {
  folder().Insert("VDebtSvc", {{"AIssuerCd", "CITY"}, {"SDatedYr", 2005}, {"ABondId", "C"},
                               {"DDt", platform::ado::Date{2005, 1, 15}}, {"NIntPmt", 7.0}});
  folder().Insert("VDebtSvc", {{"AIssuerCd", "CITY"}, {"SDatedYr", 2005}, {"ABondId", "C"},
                               {"DDt", platform::ado::Date{2004, 7, 15}}, {"NIntPmt", 8.0}});
  RunOptions o;
  o.begin = 20040101;
  o.end = 20050131;
  Generate(o, dm_);
  const std::vector<Line> lines = ReadLines("04", dm_);
  ASSERT_EQ(Keys(lines), (std::vector<std::string>{"20050115 CITY-2005-C 07/15/2004",
                                                   "20050715 CITY-2005-C 01/15/2005"}));
  EXPECT_EQ(lines[0].fMo, 1);
  EXPECT_EQ(lines[1].fMo, 7);
  EXPECT_EQ(lines[1].fYr, 2005);
}

// A stored row in range is a payment even with no amounts; a computed
// payment of a cent or less is not.
TEST_P(CombinedDsvGeneratorTest, ZeroStoredRowWrittenTinyComputedPaymentNot) {
  folder().Insert("VDebtSvc", {{"AIssuerCd", "CITY"}, {"SDatedYr", 2005}, {"ABondId", "C"},
                               {"DDt", platform::ado::Date{2009, 6, 1}}});
  fixture::Issue tiny;
  tiny.maturities = {fixture::Maturity({2009, 7, 1}, 0.01, 0.0)};
  pages_test::StoreIssue(folder(), tiny, {"TINY", 2005, "T"});
  RunOptions o;
  o.firstMonth = 1;
  o.begin = 20090101;
  o.end = 20091231;
  Generate(o, dm_);
  EXPECT_EQ(Keys(ReadLines("04", dm_)), (std::vector<std::string>{"20090601 CITY-2005-C 06/01/2009"}));
}

// A stored row whose date is no valid date (NULL reads as 1920-01-01) is
// passed over: it once repeated the amounts of the row before it.
TEST_P(CombinedDsvGeneratorTest, StoredRowWithoutValidDateIsPassedOver) {
  folder().Insert("VDebtSvc", {{"AIssuerCd", "CITY"}, {"SDatedYr", 2005}, {"ABondId", "C"}, {"NIntPmt", 99.0}});
  RunOptions o;
  o.begin = 19000101;
  Generate(o, dm_);
  for (const Line& l : ReadLines("04", dm_)) EXPECT_NE(l.date, (TDateRec{1920, 1, 1})) << l.key;
  EXPECT_NEAR(RptGenState.NRunTotInt, 24500.0, 1e-9);
}

// Selection criteria choose the issues; an empty criteria text keeps all.
TEST_P(CombinedDsvGeneratorTest, CriteriaSelectIssues) {
  struct Case {
    const char* criteria;
    std::vector<std::string> bonds;
  } cases[] = {
      {"SlxnPairs=0=ACME+0=TOWN", {"ACME-2005-A", "TOWN-2005-B"}},
      {"SlxnPairs=0=ACME+0=TOWN+2<>PA2", {"ACME-2005-A"}},
      {"SlxnPairs=1=VAR", {"CITY-2005-C"}},
      {"SlxnPairs=0=acme", {}},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.criteria = c.criteria;
    Generate(o, dm_);
    std::vector<std::string> bonds;
    for (const Line& l : ReadLines("04", dm_)) {
      if (std::find(bonds.begin(), bonds.end(), l.bondStr) == bonds.end()) bonds.push_back(l.bondStr);
    }
    std::sort(bonds.begin(), bonds.end());
    EXPECT_EQ(bonds, c.bonds) << c.criteria;
  }
}

// Regenerating the same id replaces the run: no line of the earlier run is
// left, and the head row is there once.
TEST_P(CombinedDsvGeneratorTest, RegenerationReplacesTheRun) {
  Generate({}, dm_);
  RunOptions o;
  o.criteria = "SlxnPairs=0=TOWN";
  Generate(o, dm_);
  EXPECT_EQ(ReadLines("04", dm_).size(), 3u);
  SetReportFilter("123", "04", dm_);
  EXPECT_EQ(dm_.RptHead.RecordCount(), 1);
  dm_.RptHead.First();
  EXPECT_EQ(dm_.RptHead.AsString("AUserName"), "County");
  EXPECT_EQ(dm_.RptHead.AsInteger("S1stMoFy"), 7);
}

// Written a few lines at a time, both runs hold the same lines as when
// written in one go.
TEST_P(CombinedDsvGeneratorTest, RunsWrittenInSmallBatchesHoldTheSameLines) {
  for (const char* rptNum : {"04", "61"}) {
    SCOPED_TRACE(rptNum);
    RunOptions o;
    o.rptNum = rptNum;
    Generate(o, dm_);
    const std::vector<Line> whole = ReadLines(rptNum, dm_);
    ASSERT_GT(whole.size(), 6u);
    o.linesPerBatch = 3;
    Generate(o, dm_);
    const std::vector<Line> batched = ReadLines(rptNum, dm_);
    ASSERT_EQ(batched.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(batched[i].key, whole[i].key) << i;
      EXPECT_EQ(batched[i].lineNum, whole[i].lineNum) << i;
      EXPECT_EQ(batched[i].date, whole[i].date) << i;
      EXPECT_EQ(batched[i].dsv, whole[i].dsv) << i;
      EXPECT_EQ(batched[i].lineTots, whole[i].lineTots) << i;
      EXPECT_EQ(batched[i].longStr, whole[i].longStr) << i;
    }
    EXPECT_TRUE(ReportRunExists("123", rptNum, dm_));
  }
}

// A report number other than "04" and "61" writes the head row only.
TEST_P(CombinedDsvGeneratorTest, OtherReportNumberWritesHeadOnly) {
  RunOptions o;
  o.rptNum = "99";
  Generate(o, dm_);
  EXPECT_TRUE(ReadLines("99", dm_).empty());
  SetReportFilter("123", "99", dm_);
  EXPECT_EQ(dm_.RptHead.RecordCount(), 1);
  EXPECT_EQ(RptGenState.NRunTotPrin, 0.0);
}

// "61": one line per payment and allocation row, the amounts split by the
// row's percentage; an issue without rows is one "ZZZZZZZZ" group at 100 %.
TEST_P(CombinedDsvGeneratorTest, Run61SplitsPaymentsOverAllocations) {
  RunOptions o;
  o.rptNum = "61";
  Generate(o, dm_);
  const std::vector<Line> lines = ReadLines("61", dm_);
  std::map<std::string, int> groups;
  for (const Line& l : lines) ++groups[l.key];
  EXPECT_EQ(groups, (std::map<std::string, int>{{"ACME-2005-A ENT-WATER-MAINS-P19", 4},
                                                {"ACME-2005-A GEN-CITY-PARKS-P18", 4},
                                                {"ACME-2005-A GEN-CITY-ROADS-P17", 4},
                                                {"CITY-2005-C ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ", 3},
                                                {"TOWN-2005-B ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ", 3}}));

  // ACME's last payment (102,500) in the 60 % group; it closes fiscal year
  // 2007 (month 7 + 12 / 2 > 12) and the issue, whose fiscal-year debt
  // service is 2,500 + 102,500.
  const Line* roads = nullptr;
  for (const Line& l : lines) {
    if (l.key == "ACME-2005-A GEN-CITY-ROADS-P17" && l.date == TDateRec{2007, 1, 1}) roads = &l;
  }
  ASSERT_NE(roads, nullptr);
  EXPECT_NEAR(roads->prn, 60000.0, 1e-9);
  EXPECT_NEAR(roads->intr, 1500.0, 1e-9);
  EXPECT_NEAR(roads->dsv, 61500.0, 1e-9);
  EXPECT_NEAR(roads->lineTots, 63000.0, 1e-9);
  EXPECT_NEAR(roads->cpnRt, 5.0, 1e-12);
  EXPECT_DOUBLE_EQ(roads->pct, 60.0);
  EXPECT_EQ(roads->medStr, "ROADS   60.0000000%");
  EXPECT_EQ(roads->longStr, "GEN-CITY-ROADS-P17   60.0000000%");
  EXPECT_EQ(roads->short2, "PA1");

  // Invariant: over ACME's three groups (100 %) each payment adds up to the
  // issue's payment.
  double acmePrn = 0.0, acmeInt = 0.0;
  for (const Line& l : lines) {
    if (l.bondStr == "ACME-2005-A") {
      acmePrn += l.prn;
      acmeInt += l.intr;
    }
  }
  EXPECT_NEAR(acmePrn, 100000.0, 1e-6);
  EXPECT_NEAR(acmeInt, 10000.0, 1e-6);

  // The groups without rows carry the issue's payment at 100 percent; the
  // computed one names the CUSIP of the maturity paid, the stored one none.
  for (const Line& l : lines) {
    if (l.bondStr == "TOWN-2005-B") {
      EXPECT_DOUBLE_EQ(l.pct, 100.0);
      EXPECT_EQ(l.medStr, "");  // TOWN's maturity has no CUSIP
      EXPECT_EQ(l.longStr, "ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ  100.0000000%");
    }
    if (l.bondStr == "CITY-2005-C") {
      EXPECT_EQ(l.cpnRt, 0.0);
      EXPECT_DOUBLE_EQ(l.dsv, l.prn + l.intr);
    }
  }
  EXPECT_NEAR(RptGenState.NRunTotPrin, 350000.0, 1e-9);
}

// "61": allocation criteria limit the groups; a criterion on the entity
// that asks for another value leaves out the issues without rows.
// Before, the last stored row of CITY-2005-C (interest 500 on 10/15/2008,
// fiscal month 4 of fiscal 2009, after the issue's last period) showed 0 as
// its year's total: only the fiscal-year rule or the last period closed a
// year.
TEST_P(CombinedDsvGeneratorTest, Run61LastStoredRowClosesItsYear) {
  RunOptions o;
  o.rptNum = "61";
  Generate(o, dm_);
  std::vector<Line> city;
  for (const Line& l : ReadLines("61", dm_)) {
    if (l.bondStr == "CITY-2005-C") city.push_back(l);
  }
  ASSERT_EQ(city.size(), 3u);
  EXPECT_EQ(city[0].lineTots, 0.0);                   // 12/15/2005, fiscal month 6
  EXPECT_NEAR(city[1].lineTots, 52000.0, 1e-9);       // 06/15/2006 ends fiscal 2006
  EXPECT_EQ(city[2].date, (TDateRec{2008, 10, 15}));
  EXPECT_NEAR(city[2].lineTots, 500.0, 1e-9);
}

TEST_P(CombinedDsvGeneratorTest, Run61AllocationCriteria) {
  struct Case {
    const char* criteria;
    std::vector<std::string> groups;
  } cases[] = {
      {"SlxnCriteria=20<>WATER+0=ACME", {"ACME-2005-A GEN-CITY-PARKS-P18", "ACME-2005-A GEN-CITY-ROADS-P17"}},
      {"SlxnCriteria=21=MAINS", {"ACME-2005-A ENT-WATER-MAINS-P19"}},
      {"SlxnCriteria=19=ZZZZZZZZ",
       {"CITY-2005-C ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ", "TOWN-2005-B ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ-ZZZZZZZZ"}},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.rptNum = "61";
    o.criteria = c.criteria;
    Generate(o, dm_);
    std::vector<std::string> groups;
    for (const Line& l : ReadLines("61", dm_)) {
      if (groups.empty() || groups.back() != l.key) groups.push_back(l.key);
    }
    EXPECT_EQ(groups, c.groups) << c.criteria;
  }
}

// "61": SFYr is 0 when it repeats the previous payment's fiscal year, in
// the order of writing (across issues).
TEST_P(CombinedDsvGeneratorTest, Run61FiscalYearShownOnChange) {
  RunOptions o;
  o.rptNum = "61";
  o.criteria = "SlxnCriteria=0=TOWN";
  Generate(o, dm_);
  const std::vector<Line> lines = ReadLines("61", dm_);
  ASSERT_EQ(lines.size(), 3u);
  // 07/01/2005 FY 2006, 01/01/2006 FY 2006 again, 07/01/2006 FY 2007.
  EXPECT_EQ(lines[0].fYr, 2006);
  EXPECT_EQ(lines[1].fYr, 0);
  EXPECT_EQ(lines[2].fYr, 2007);
}

INSTANTIATE_TEST_SUITE_P(Engines, CombinedDsvGeneratorTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

// A maturity called between payment dates: its call is a payment of its
// own on the call date, written before the payment of the period in which
// it falls; with calls ignored ("I") there is no such payment.
class CallBetweenPaymentsTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    // CALL-2005-A: 100,000 at 5 % to 01/01/2007, called 03/01/2006 at par
    // (60 of 180 days after 01/01/2006: interest 100,000 x 0.05 x 60/360 =
    // 833.33); 50,000 at 4 % to 01/01/2007, paying 1,000 a period.
    fixture::Issue issue;
    issue.maturities = {fixture::Maturity({2007, 1, 1}, 100000.0, 0.05),
                        fixture::Maturity({2007, 1, 1}, 50000.0, 0.04)};
    issue.maturities[0].call = TDateRec{2006, 3, 1};
    pages_test::StoreIssue(folder(), issue, {"CALL", 2005, "A"}, {}, {"CALL00001", "CALL00002"});
    OpenWebData(folder().alias(), dm_);
  }
  TWebDataModule1 dm_;
};

TEST_P(CallBetweenPaymentsTest, CallLineBeforeItsPeriod) {
  RunOptions o;
  o.firstMonth = 1;
  o.begin = 20060101;
  o.end = 20061231;
  o.dsvDate = "C";
  Generate(o, dm_);
  const std::vector<Line> lines = ReadLines("04", dm_);
  ASSERT_EQ(Keys(lines), (std::vector<std::string>{"20060101 CALL-2005-A 01/01/2006", "20060301 CALL-2005-A 03/01/2006",
                                                   "20060701 CALL-2005-A 07/01/2006"}));
  EXPECT_DOUBLE_EQ(lines[1].prn, 100000.0);
  EXPECT_NEAR(lines[1].intr, 833.33, 0.005);
  EXPECT_NEAR(lines[2].intr, 1000.0, 1e-9);
  EXPECT_LT(lines[1].lineNum, lines[2].lineNum);
}

TEST_P(CallBetweenPaymentsTest, IgnoredCallsWriteNoCallLine) {
  RunOptions o;
  o.firstMonth = 1;
  o.begin = 20060101;
  o.end = 20061231;
  o.dsvDate = "I";
  Generate(o, dm_);
  const std::vector<Line> lines = ReadLines("04", dm_);
  ASSERT_EQ(Keys(lines), (std::vector<std::string>{"20060101 CALL-2005-A 01/01/2006",
                                                   "20060701 CALL-2005-A 07/01/2006"}));
  EXPECT_NEAR(lines[1].intr, 3500.0, 1e-9);
}

// "61" with the call: the call line's coupon rate is the called maturity's;
// a period in which a maturity is paid names the CUSIP of the last one, a
// period of interest only has coupon 0 and no CUSIP.
TEST_P(CallBetweenPaymentsTest, Run61CallLine) {
  RunOptions o;
  o.rptNum = "61";
  o.firstMonth = 1;
  o.begin = 20060101;
  o.end = 20071231;
  o.dsvDate = "C";
  Generate(o, dm_);
  const std::vector<Line> lines = ReadLines("61", dm_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].date, (TDateRec{2006, 3, 1}));
  EXPECT_NEAR(lines[1].cpnRt, 5.0, 1e-12);
  EXPECT_EQ(lines[2].cpnRt, 0.0);
  EXPECT_EQ(lines[2].medStr, "");
  EXPECT_EQ(lines[3].date, (TDateRec{2007, 1, 1}));
  EXPECT_NEAR(lines[3].cpnRt, 4.0, 1e-12);
  EXPECT_EQ(lines[3].medStr, "CALL00002");
}

INSTANTIATE_TEST_SUITE_P(Engines, CallBetweenPaymentsTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

// Before, an issue whose last payment came before its last period (here a
// call between payment dates) lost its last fiscal year's total: the call
// line went unwritten because its period paid nothing else, and no line
// showed the year's debt service.
class FinalCallTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    pages_test::StoreIssue(folder(), fixture::FinalCallIssue(), {"LAST", 2005, "A"}, {}, {"LAST00001", "LAST00002"});
    OpenWebData(folder().alias(), dm_);
  }
  TWebDataModule1 dm_;
};

// Fiscal years are calendar years: 07/01/2005 closes 2005 with 3,500;
// fiscal 2006 is 01/01/2006 (53,500) and the call (100,833.33), which closes
// it: 154,333.33.
TEST_P(FinalCallTest, Run61ClosesTheLastYearOnTheCall) {
  RunOptions o;
  o.rptNum = "61";
  o.firstMonth = 1;
  o.begin = 20050101;
  o.end = 20091231;
  o.dsvDate = "C";
  Generate(o, dm_);
  const std::vector<Line> lines = ReadLines("61", dm_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].date, (TDateRec{2005, 7, 1}));
  EXPECT_NEAR(lines[0].lineTots, 3500.0, 1e-9);
  EXPECT_EQ(lines[1].lineTots, 0.0);
  EXPECT_EQ(lines[2].date, (TDateRec{2006, 3, 1}));
  EXPECT_NEAR(lines[2].prn, 100000.0, 1e-9);
  EXPECT_NEAR(lines[2].dsv, 100833.33, 0.005);
  EXPECT_NEAR(lines[2].lineTots, 154333.33, 0.005);
  // The yearly totals add up to the issue's debt service.
  EXPECT_NEAR(lines[0].lineTots + lines[1].lineTots + lines[2].lineTots, 157833.33, 0.005);
}

// The combined debt service report's fiscal 2006 holds both payments.
TEST_P(FinalCallTest, Run04HasTheCallInTheLastYear) {
  RunOptions o;
  o.firstMonth = 1;
  o.begin = 20050101;
  o.end = 20091231;
  o.dsvDate = "C";
  Generate(o, dm_);
  double year2006 = 0.0;
  for (const Line& l : ReadLines("04", dm_)) {
    if (l.fYr == 2006) year2006 += l.dsv;
  }
  EXPECT_NEAR(year2006, 154333.33, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Engines, FinalCallTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

}  // namespace
