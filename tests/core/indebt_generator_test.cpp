// The combined indebtedness report generator over a test database (SQLite,
// and PostgreSQL when ORVEL_TEST_PG is set): the lines of current-interest,
// zero-coupon and stored debt-service issues, the as-of dates, selection,
// sorting and the replacement of a run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/report_indebtedness.h"
#include "core/report_state.h"
#include "core/report_tables.h"
#include "core/working_state.h"
#include "tests/support/indebt_fixture.h"
#include "tests/support/test_database.h"

namespace {

using indebt_test::LinesOf;
using indebt_test::PrepareRun;
using indebt_test::ReadRun;
using orvel_test::AllDbEngines;
using orvel_test::DbEngineName;
using orvel_test::DbEngineTest;

struct Expected {
  TDateRec asOf;
  TDateRec accrualStart;
  int days;
  double face;
  double current;
};

void ExpectLines(const std::vector<TRptDtlRow>& lines, const std::vector<Expected>& expected) {
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TRptDtlRow& r = lines[i];
    const Expected& e = expected[i];
    SCOPED_TRACE("line " + std::to_string(i) + " as of " + DateRecToText(e.asOf));
    EXPECT_EQ(r.DMiscDt1, e.asOf);
    EXPECT_EQ(r.DCpnDt, e.accrualStart);
    EXPECT_EQ(r.IMiscInt1, e.days);
    EXPECT_NEAR(r.NMiscReal1, e.face, 1e-6);
    EXPECT_NEAR(r.NMiscReal2, e.current, 1e-6);
    EXPECT_NEAR(r.NMiscReal3, r.NMiscReal1 + r.NMiscReal2 + r.NCpnRt, 1e-9);
  }
}

const TRptDtlRow& LineAt(const std::vector<TRptDtlRow>& lines, TDateRec asOf) {
  for (const TRptDtlRow& r : lines) {
    if (r.DMiscDt1 == asOf) return r;
  }
  ADD_FAILURE() << "no line as of " << DateRecToText(asOf);
  static const TRptDtlRow none{};
  return none;
}

class IndebtGeneratorTest : public DbEngineTest {
 protected:
  std::vector<TRptDtlRow> Generate(const std::string& user, TDateRec begin, TDateRec end, int16_t firstMonth,
                                   const std::string& criteria = "", const TReportRunOptions& options = {}) {
    ResetWorkingRecords();
    PrepareRun(user, begin, end, firstMonth, criteria);
    TWebDataModule1 dm;
    OpenWebData(folder().alias(), dm);
    BuildIndebtReport(dm, options);
    return ReadRun(user, dm);
  }
  std::vector<TRptDtlRow> Read(const std::string& user) {
    TWebDataModule1 dm;
    OpenWebData(folder().alias(), dm);
    return ReadRun(user, dm);
  }
};

// Hand computation for the current-interest issue (1,000,000 at 6 % to
// 01/01/2006 and 2,000,000 at 5 % to 01/01/2007, semiannual 30/360): each
// period's current interest is 30,000 + 50,000 = 80,000 while both are
// outstanding, 50,000 after; it accrues by 30/360 days of a 180-day period.
// The line on a payment date shows 0 days and the principal paid that day
// already retired.
TEST_P(IndebtGeneratorTest, CurrentInterestIssueByHand) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const auto lines = Generate("101", {2005, 1, 1}, {2006, 2, 15}, 1);
  const double q = 80000.0 / 180.0;
  ExpectLines(lines, {
                         {{2005, 1, 1}, {2005, 1, 1}, 0, 3000000.0, 0.0},
                         {{2005, 2, 1}, {2005, 1, 1}, 30, 3000000.0, 30 * q},
                         {{2005, 3, 1}, {2005, 1, 1}, 60, 3000000.0, 60 * q},
                         {{2005, 4, 1}, {2005, 1, 1}, 90, 3000000.0, 40000.0},
                         {{2005, 5, 1}, {2005, 1, 1}, 120, 3000000.0, 120 * q},
                         {{2005, 6, 1}, {2005, 1, 1}, 150, 3000000.0, 150 * q},
                         {{2005, 7, 1}, {2005, 7, 1}, 0, 3000000.0, 0.0},
                         {{2005, 8, 1}, {2005, 7, 1}, 30, 3000000.0, 30 * q},
                         {{2005, 9, 1}, {2005, 7, 1}, 60, 3000000.0, 60 * q},
                         {{2005, 10, 1}, {2005, 7, 1}, 90, 3000000.0, 40000.0},
                         {{2005, 11, 1}, {2005, 7, 1}, 120, 3000000.0, 120 * q},
                         {{2005, 12, 1}, {2005, 7, 1}, 150, 3000000.0, 150 * q},
                         {{2006, 1, 1}, {2006, 1, 1}, 0, 2000000.0, 0.0},
                         {{2006, 2, 1}, {2006, 1, 1}, 30, 2000000.0, 30 * 50000.0 / 180.0},
                     });
  for (const TRptDtlRow& r : lines) {
    EXPECT_EQ(r.NCpnRt, 0.0);
    EXPECT_EQ(r.AMedStr.str(), "ACME-2005-A");
    EXPECT_EQ(r.AShortStr1.str(), "GENERALO");
    EXPECT_EQ(r.ALongStr.str(), "General Obligation Refunding B");  // cut to 30
    EXPECT_EQ(r.SFYr, r.DMiscDt1.Year);  // fiscal year = calendar year with FiscYr 1
    EXPECT_EQ(r.SFMo, r.DMiscDt1.Month);
  }
  EXPECT_EQ(lines[3].Av2MedStr2.str(), "20050401 ACME-2005-A 04/01/2005");
  // Line numbers count from 1 in the order written, here the report order.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].IRptLineNum, static_cast<int32_t>(i + 1));
}

// With the fiscal year starting in July, 06/01/2005 is month 12 of 2005 and
// 07/01/2005 month 1 of 2006; the sort key carries the fiscal date.
TEST_P(IndebtGeneratorTest, FiscalYearStartingInJuly) {
  indebt_test::StoreCurrentInterestIssue(folder());
  const auto lines = Generate("102", {2005, 6, 1}, {2005, 7, 1}, 7);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].SFYr, 2005);
  EXPECT_EQ(lines[0].SFMo, 12);
  EXPECT_EQ(lines[0].Av2MedStr2.str(), "20051201 ACME-2005-A 06/01/2005");
  EXPECT_EQ(lines[1].SFYr, 2006);
  EXPECT_EQ(lines[1].SFMo, 1);
  EXPECT_EQ(lines[1].Av2MedStr2.str(), "20060101 ACME-2005-A 07/01/2005");
}

// Invariants of a zero coupon accreting from 1,000,000 to its maturity value
// V over periods 1 and 2: the face value grows by the period's accretion on
// its payment date, half of it has accrued halfway through the period, no
// current interest is paid, and after V is retired nothing is outstanding.
TEST_P(IndebtGeneratorTest, ZeroCouponAccretion) {
  indebt_test::StoreZeroCouponIssue(folder());
  const auto lines = Generate("103", {2005, 1, 1}, {2006, 2, 1}, 1);
  // 01/01/2005 to 01/01/2006: the issue has no payment after its maturity,
  // so 02/01/2006 gets no line.
  ASSERT_EQ(lines.size(), 13u);
  for (const TRptDtlRow& r : lines) EXPECT_EQ(r.NMiscReal2, 0.0) << DateRecToText(r.DMiscDt1);

  const double accretion1 = LineAt(lines, {2005, 7, 1}).NMiscReal1 - 1000000.0;
  EXPECT_GT(accretion1, 0.0);
  EXPECT_EQ(LineAt(lines, {2005, 6, 1}).NMiscReal1, 1000000.0);
  EXPECT_NEAR(LineAt(lines, {2005, 4, 1}).NCpnRt, accretion1 / 2, 1e-6);
  EXPECT_EQ(LineAt(lines, {2005, 7, 1}).NCpnRt, 0.0);
  // Period 2 starts from the value reached at the end of period 1.
  EXPECT_NEAR(LineAt(lines, {2005, 10, 1}).NMiscReal1, 1000000.0 + accretion1, 1e-6);
  EXPECT_GT(LineAt(lines, {2005, 10, 1}).NCpnRt, 0.0);
  EXPECT_NEAR(LineAt(lines, {2006, 1, 1}).NMiscReal1, 0.0, 0.005);
}

// Hand computation for the stored schedule: as-of dates before the first
// stored payment show the whole principal and nothing accrued; afterwards
// the stored interest accrues by 30/360 days of 180, and no accretion.
TEST_P(IndebtGeneratorTest, StoredDebtServiceByHand) {
  indebt_test::StoreStoredDebtServiceIssue(folder());
  const auto lines = Generate("104", {2005, 1, 1}, {2006, 2, 1}, 1);
  const double q = 25000.0 / 180.0;
  const std::vector<Expected> expected = {
      {{2005, 1, 1}, {2005, 1, 1}, 0, 1000000.0, 0.0},     {{2005, 2, 1}, {2005, 1, 1}, 30, 1000000.0, 0.0},
      {{2005, 3, 1}, {2005, 1, 1}, 60, 1000000.0, 0.0},    {{2005, 4, 1}, {2005, 1, 1}, 90, 1000000.0, 0.0},
      {{2005, 5, 1}, {2005, 1, 1}, 120, 1000000.0, 0.0},   {{2005, 6, 1}, {2005, 1, 1}, 150, 1000000.0, 0.0},
      {{2005, 7, 1}, {2005, 7, 1}, 0, 1000000.0, 0.0},     {{2005, 8, 1}, {2005, 7, 1}, 30, 1000000.0, 30 * q},
      {{2005, 9, 1}, {2005, 7, 1}, 60, 1000000.0, 60 * q}, {{2005, 10, 1}, {2005, 7, 1}, 90, 1000000.0, 12500.0},
      {{2005, 11, 1}, {2005, 7, 1}, 120, 1000000.0, 120 * q},
      {{2005, 12, 1}, {2005, 7, 1}, 150, 1000000.0, 150 * q},
      {{2006, 1, 1}, {2006, 1, 1}, 0, 500000.0, 0.0},
      {{2006, 2, 1}, {2006, 1, 1}, 30, 500000.0, 30 * 12500.0 / 180.0},
  };
  ExpectLines(lines, expected);
  for (const TRptDtlRow& r : lines) EXPECT_EQ(r.NCpnRt, 0.0);
}

// Before: a stored row whose date is no calendar date was taken as the
// issue's first payment (and its payments were those left over from the row
// before), so the as-of dates before the real first payment got no lines.
TEST_P(IndebtGeneratorTest, StoredRowWithoutCalendarDateIsPassedOver) {
  indebt_test::StoreStoredDebtServiceIssue(folder());
  folder().Insert("VDebtSvc", {{"AIssuerCd", "STOR"}, {"SDatedYr", 2005}, {"ABondId", "S"},
                               {"DDt", platform::ado::Date{1900, 1, 1}}, {"NPrnPmt", 999.0}});
  const auto lines = Generate("105", {2005, 1, 1}, {2006, 2, 1}, 1);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0].DMiscDt1, (TDateRec{2005, 1, 1}));
  EXPECT_EQ(LineAt(lines, {2006, 2, 1}).NMiscReal1, 500000.0);
}

// Several issues: lines of one as-of date follow each other by the issue's
// key text; an issue dated after the range writes none; the criteria select.
TEST_P(IndebtGeneratorTest, IssuesSortedSelectedAndOutOfRange) {
  indebt_test::StoreCurrentInterestIssue(folder(), "BETA");
  indebt_test::StoreCurrentInterestIssue(folder(), "ACME");
  indebt_test::StoreLateIssue(folder());
  const auto all = Generate("201", {2005, 1, 1}, {2005, 3, 1}, 1);
  ASSERT_EQ(all.size(), 6u);
  const char* keys[] = {"ACME-2005-A", "BETA-2005-A"};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].AMedStr.str(), keys[i % 2]) << i;
    EXPECT_EQ(all[i].DMiscDt1.Month, static_cast<int32_t>(i / 2 + 1)) << i;
  }
  EXPECT_TRUE(LinesOf(all, "LATE-2010-L").empty());

  const auto beta = Generate("202", {2005, 1, 1}, {2005, 3, 1}, 1, "SlxnPairs=0=BETA ");
  ASSERT_EQ(beta.size(), 3u);
  for (const TRptDtlRow& r : beta) EXPECT_EQ(r.AMedStr.str(), "BETA-2005-A");
}

// Regenerating a run replaces its lines and head row and nothing of another
// run; a run that fails leaves the previous lines of its id as they were.
TEST_P(IndebtGeneratorTest, RegenerationReplacesOnlyItsRun) {
  indebt_test::StoreCurrentInterestIssue(folder());
  EXPECT_EQ(Generate("303", {2005, 1, 1}, {2005, 3, 1}, 1).size(), 3u);
  EXPECT_EQ(Generate("304", {2005, 1, 1}, {2005, 2, 1}, 1).size(), 2u);
  EXPECT_EQ(Generate("303", {2005, 1, 1}, {2005, 1, 1}, 1).size(), 1u);
  EXPECT_EQ(Read("304").size(), 2u);
  {
    TWebDataModule1 dm;
    OpenWebData(folder().alias(), dm);
    SetReportFilter("303", "07", dm);
    EXPECT_EQ(dm.RptHead.RecordCount(), 1);
  }

  // An issue whose period count lies outside the period table.
  folder().Insert("bondmstr", {{"AIssuerCd", "BAD"}, {"SDatedYr", 2005}, {"ABondId", "B"},
                               {"SNumOfSeries", 0}, {"SMaxNumberOfPds", 600}, {"SDebtSvcPmtFreq", 3},
                               {"SPdsPerYr", 2}});
  EXPECT_THROW(Generate("304", {2005, 1, 1}, {2005, 6, 1}, 1), ECalcError);
  EXPECT_EQ(Read("304").size(), 2u);
}

// Written a few lines at a time, the run holds the same lines as when
// written in one go; a run that fails after some batches were written
// leaves nothing of itself behind, and is never served.
TEST_P(IndebtGeneratorTest, RunWrittenInSmallBatches) {
  indebt_test::StoreCurrentInterestIssue(folder(), "BETA");
  indebt_test::StoreCurrentInterestIssue(folder(), "ACME");
  indebt_test::StoreZeroCouponIssue(folder());
  const auto whole = Generate("401", {2005, 1, 1}, {2006, 12, 1}, 1);
  ASSERT_GT(whole.size(), 40u);
  const auto batched = Generate("402", {2005, 1, 1}, {2006, 12, 1}, 1, "", TReportRunOptions{4});
  ASSERT_EQ(batched.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(batched[i].Av2MedStr2.str(), whole[i].Av2MedStr2.str()) << i;
    EXPECT_EQ(batched[i].IRptLineNum, whole[i].IRptLineNum) << i;
    EXPECT_EQ(batched[i].DCpnDt, whole[i].DCpnDt) << i;
    EXPECT_EQ(batched[i].NMiscReal3, whole[i].NMiscReal3) << i;
    EXPECT_EQ(batched[i].NCpnRt, whole[i].NCpnRt) << i;
  }

  // An issue the engine refuses, read after the others: the run fails once
  // several batches are written.
  folder().Insert("bondmstr", {{"AIssuerCd", "ZZZ"}, {"SDatedYr", 2005}, {"ABondId", "B"},
                               {"SNumOfSeries", 0}, {"SMaxNumberOfPds", 600}, {"SDebtSvcPmtFreq", 3},
                               {"SPdsPerYr", 2}});
  EXPECT_THROW(Generate("403", {2005, 1, 1}, {2006, 12, 1}, 1, "", TReportRunOptions{4}), ECalcError);
  TWebDataModule1 dm;
  OpenWebData(folder().alias(), dm);
  EXPECT_FALSE(ReportRunExists("403", "07", dm));
  EXPECT_TRUE(Read("403").empty());
  SetReportFilter("403", "07", dm);
  EXPECT_EQ(dm.RptHead.RecordCount(), 0);
}

// A session that shows each statement to `watch` before running it.
class WatchedSession : public platform::ado::Session {
 public:
  using Watch = std::function<void(const std::string&, const std::vector<platform::ado::Value>&)>;
  WatchedSession(std::unique_ptr<platform::ado::Session> inner, Watch watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}
  platform::ado::Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<platform::ado::Value>& params,
              std::vector<platform::ado::Row>* rows) override {
    watch_(sql, params);
    return inner_->Run(sql, params, rows);
  }
  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<platform::ado::Row>& rows) override {
    inner_->AppendRows(table, columns, rows);
  }
  std::vector<platform::ado::ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    return inner_->DescribeTable(table, actual_name);
  }

 private:
  std::unique_ptr<platform::ado::Session> inner_;
  Watch watch_;
};

// Before, a run was touched only as it made lines: a long stretch of
// issues with no line in the report's years (a large database, a narrow
// range) left its time as it was, and after the grace a start took the
// live run for a dead one and removed it under its writer. Here the run's
// time is set back as the issue without lines is read; by the last write
// the issue has touched it again.
TEST_P(IndebtGeneratorTest, IssuesWithoutLinesTouchTheRun) {
  indebt_test::StoreCurrentInterestIssue(folder(), "ACME");
  indebt_test::StoreLateIssue(folder());
  ResetWorkingRecords();
  PrepareRun("501", {2005, 1, 1}, {2005, 3, 1}, 1);
  const std::string time = std::string("\"") + kRunWrittenColumn + "\"";
  bool setBack = false;
  std::vector<double> atLastWrite;
  auto watch = [&](const std::string& sql, const std::vector<platform::ado::Value>& params) {
    if (!setBack && !params.empty() && params.back().AsString() == "LATE") {
      setBack = true;
      folder().conn().Execute("UPDATE \"Rpthead\" SET " + time + " = 1000 WHERE \"AUser\" = '501'");
    }
    if (setBack && sql.starts_with("UPDATE \"Rpthead\" SET " + time + " = $1, ")) {
      std::vector<platform::ado::Row> rows;
      folder().conn().session().Run("SELECT " + time + " FROM \"Rpthead\" WHERE \"AUser\" = '501'", {}, &rows);
      atLastWrite.push_back(rows.at(0).at(0).AsFloat());
    }
  };
  TWebDataModule1 dm;
  dm.ADOConnection.SetSessionDecorator([&](std::unique_ptr<platform::ado::Session> inner) {
    return std::unique_ptr<platform::ado::Session>(std::make_unique<WatchedSession>(std::move(inner), watch));
  });
  OpenWebData(folder().alias(), dm);
  TReportRunOptions options;
  options.linesPerBatch = 2;  // the run is written in part before the issue without lines
  options.beatSeconds = 0;
  BuildIndebtReport(dm, options);
  ASSERT_TRUE(setBack);
  ASSERT_EQ(atLastWrite.size(), 1u);
  EXPECT_GT(atLastWrite[0], 1000.0);
  EXPECT_TRUE(ReportRunExists("501", "07", dm));
}

INSTANTIATE_TEST_SUITE_P(Engines, IndebtGeneratorTest, AllDbEngines(), DbEngineName);

// ---- As-of dates (no database) ---------------------------------------------

TEST(IndebtAsOfDateTest, FirstAsOfDateAgainstDatedDate) {
  struct Case {
    TDateRec begin;
    TDateRec expected;
  };
  // Dated 01/01/2005, monthly steps. Source: a begin date on the monthly
  // cycle of the dated date moves to it; another one steps a month at a time
  // until it is after the dated date; one on or after it stays.
  const Case cases[] = {
      {{2004, 11, 1}, {2005, 1, 1}},   {{2004, 11, 15}, {2005, 1, 15}}, {{2004, 12, 31}, {2005, 1, 31}},
      {{2004, 12, 1}, {2005, 1, 1}},   {{2005, 1, 1}, {2005, 1, 1}},    {{2005, 3, 10}, {2005, 3, 10}},
  };
  for (const Case& c : cases) {
    ResetWorkingRecords();
    InitIssue();
    InitReportState(true);
    IssueHdr.DDatedDt = {2005, 1, 1};
    IssueHdr.IDatedDtNum = 1012005;
    RptGenState.DBeginDt = c.begin;
    InitIndebtAsOfDate();
    EXPECT_EQ(RptGenState.DAsOfDt, c.expected) << DateRecToText(c.begin);
    EXPECT_EQ(RptGenState.IRvAsOfDtNum, DateRecToKey(c.expected));
    EXPECT_EQ(RptGenState.SAsOfFreq, 1);
  }
}

TEST(IndebtAsOfDateTest, MonthlyStepKeepsMonthEnds) {
  struct Case {
    TDateRec from;
    TDateRec expected;
  };
  const Case cases[] = {
      {{2005, 1, 31}, {2005, 2, 28}}, {{2005, 2, 28}, {2005, 3, 31}}, {{2005, 4, 30}, {2005, 5, 31}},
      {{2005, 1, 15}, {2005, 2, 15}}, {{2005, 12, 15}, {2006, 1, 15}},
  };
  for (const Case& c : cases) {
    ResetWorkingRecords();
    RptGenState.SAsOfFreq = 1;
    RptGenState.DAsOfDt = c.from;
    RptGenState.IRvAsOfDtNum = DateRecToKey(c.from);
    NextIndebtAsOfDate();
    EXPECT_EQ(RptGenState.DAsOfDt, c.expected) << DateRecToText(c.from);
    EXPECT_EQ(RptGenState.IRvAsOfDtNum, DateRecToKey(c.expected));
  }
}

}  // namespace
