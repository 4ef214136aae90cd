// Report runs written to, filtered in and read back from Rpthead and Rptdtl,
// on every database engine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/report_run_claims.h"
#include "core/report_tables.h"
#include "core/working_state.h"
#include "core/write_turns.h"
#include "platform/ado/fault_session.h"
#include "platform/ado/write_transaction.h"
#include "platform/os/clock.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::AllDbEngines;
using orvel_test::DbEngineName;
using orvel_test::DbEngineTest;
using platform::ado::Table;
using platform::ado::Value;

// The pinned clock's time as the report tables keep it.
double SecondsNow() { return std::chrono::duration<double>(platform::NowUtc().time_since_epoch()).count(); }

TEST(ReportUserId, ThreeDigitsForEveryNumber) {
  struct Case {
    int n;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, "000"}, {5, "005"}, {7, "007"}, {42, "042"}, {57, "057"}, {999, "999"}}) {
    EXPECT_EQ(ReportUserIdText(c.n), c.text);
  }
}

TEST(ReportUserId, DrawsAreThreeDigitsAndVary) {
  // Reseeding from a coarse clock tick on every call gives runs started in
  // the same tick the same id; draws in a tight loop must still differ.
  const std::regex three_digits("[0-9]{3}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id;
    NewRandomUserId(id);
    ASSERT_TRUE(std::regex_match(id, three_digits)) << id;
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 100u);  // 200 draws of 1000 values: about 181 distinct
}

class ReportTablesTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    ResetWorkingRecords();
    InitIssue();
    hostClock_.emplace();
  }
  void TearDown() override {
    WaitForReportRunRemovals();
    // A start's claim is kept on its thread for the run's writer, and the
    // tests all run on this one: a claim a test left unwritten would be
    // taken up by a later test's writer of the same run, in another
    // database (whose head row holds no such claim).
    for (const char* rpt : {"04", "07", "61"}) report_runs::KeepClaim("", rpt, "", false);
    hostClock_.reset();
    DbEngineTest::TearDown();
  }

  // The runs are timed by the host's clock, which the tests pin, on every
  // engine (a test of the database's clock ends it).
  std::optional<ScopedHostRunClock> hostClock_;

  std::unique_ptr<TWebDataModule1> Open() {
    auto dm = std::make_unique<TWebDataModule1>();
    OpenWebData(folder().alias(), *dm);
    return dm;
  }

  // A data module whose session can be told to fail (`faults`, set once
  // it is open); `sticky`: once failed, every later statement fails too.
  std::unique_ptr<TWebDataModule1> OpenWithFaults(platform::ado::FaultSession*& faults, bool sticky = false) {
    auto dm = std::make_unique<TWebDataModule1>();
    dm->ADOConnection.SetSessionDecorator([&faults, sticky](std::unique_ptr<platform::ado::Session> inner) {
      auto s = std::make_unique<platform::ado::FaultSession>(std::move(inner), 0, sticky);
      faults = s.get();
      return std::unique_ptr<platform::ado::Session>(std::move(s));
    });
    OpenWebData(folder().alias(), *dm);
    return dm;
  }

  // Begins a run inside its open TReportRunTransaction the way a generator
  // does: its earlier rows replaced, its head row appended.
  static void BeginRun(TWebDataModule1& dm, const std::string& user, const std::string& rpt,
                       const std::string& org = "Org") {
    ClearReportLine(rpt);
    SetReportFilter(user, rpt, dm);
    DeleteReport(user, rpt, dm);
    AppendRptHead(user, rpt, org, 7, dm);
  }

  // Lines appended to a run being written, numbered on from 1: line n has
  // the sort key "K" followed by keyBase + n.
  struct NumberedLines {
    TWebDataModule1& dm;
    std::string user;
    std::string rpt;
    int keyBase = 0;
    int n = 0;  // the lines appended so far

    void Append(int lines) {
      for (int i = 0; i < lines; ++i) {
        RptDtlRow.Av2MedStr2 = "K" + std::to_string(keyBase + ++n);
        RptDtlRow.IRptLineNum = n;
        AppendRptDtl(user, rpt, dm);
      }
    }
  };

  // Writes a run of the given lines (sort key, principal) the way a
  // generator does, all or nothing.
  static void WriteRun(TWebDataModule1& dm, const std::string& user, const std::string& rpt,
                       const std::vector<std::pair<std::string, double>>& lines) {
    TReportRunTransaction run(dm);
    BeginRun(dm, user, rpt, "  Org  ");
    int n = 0;
    for (const auto& [key, prin] : lines) {
      RptDtlRow.Av2MedStr2 = key;
      RptDtlRow.IRptLineNum = ++n;
      RptDtlRow.NPrnAmt = prin;
      AppendRptDtl(user, rpt, dm);
    }
    run.Commit();
  }

  // The lines of a run as read back: (sort key, principal) in reading order.
  std::vector<std::pair<std::string, double>> ReadRun(const std::string& user, const std::string& rpt) {
    auto dm = Open();
    SetReportFilter(user, rpt, *dm);
    std::vector<std::pair<std::string, double>> out;
    for (bool more = NextReportLine(true, *dm); more; more = NextReportLine(false, *dm)) {
      out.emplace_back(RptDtlRow.Av2MedStr2.str(), RptDtlRow.NPrnAmt);
    }
    return out;
  }

  // A run as the tables hold it, written straight into them: its head row
  // last written at `written` with the completion mark `complete` (none: a
  // head row from before runs were marked), and `lines` lines.
  void SeedRun(const std::string& user, const std::string& rpt, double written, std::optional<double> complete,
               int lines) {
    platform::ado::Connection& conn = folder().conn();
    platform::ado::Transaction tx(conn);
    conn.Execute("INSERT INTO \"Rpthead\" (\"AUser\", \"ARptNum\", \"AVsn\", \"" + std::string(kRunWrittenColumn) +
                     "\", \"" + kRunCompleteColumn + "\") VALUES ($1, $2, '10.00', $3, $4)",
                 {Value(user), Value(rpt), Value(written), complete ? Value(*complete) : Value()});
    for (int n = 1; n <= lines; ++n) {
      conn.Execute("INSERT INTO \"Rptdtl\" (\"AUser\", \"ARptNum\", \"IRptLineNum\", \"Av2MedStr2\") "
                   "VALUES ($1, $2, $3, $4)",
                   {Value(user), Value(rpt), Value(n), Value("K" + std::to_string(n))});
    }
    tx.Commit();
  }

  int64_t CountOf(const std::string& sql, const std::vector<Value>& params = {}) {
    std::vector<platform::ado::Row> rows;
    folder().conn().session().Run(sql, params, &rows);
    return rows.at(0)[0].AsInt();
  }
  // Head rows and lines of one run.
  int64_t RunRows(const std::string& user, const std::string& rpt) {
    const std::vector<Value> key{Value(user), Value(rpt)};
    return CountOf("SELECT COUNT(*) FROM \"Rpthead\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2", key) +
           CountOf("SELECT COUNT(*) FROM \"Rptdtl\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2", key);
  }

  int64_t HeadRows(const std::string& user, const std::string& rpt) {
    auto dm = Open();
    SetReportFilter(user, rpt, *dm);
    dm->RptHead.Open();
    return dm->RptHead.RecordCount();
  }
};

TEST_P(ReportTablesTest, LineRoundTripsEveryWrittenField) {
  auto dm = Open();
  ClearReportLine("61");
  TRptDtlRow& r = RptDtlRow;
  r.ABondStr = "ACME-2005-A";
  r.Av2MedStr2 = "00000001ACME-2005-A";
  r.IRptLineNum = 12;
  r.DCpnDt = {2006, 2, 28};
  r.SFMo = 8;
  r.SFYr = 2006;
  r.NCpnRt = 0.05125;
  r.NIntAmt = 1234.5;
  r.NPrnAmt = 100000;
  r.NCrdEnh = 10.25;
  r.NDsv = 101234.5;
  r.NPds = 3;
  r.NIntFact1 = 0.5;
  r.NLineTots = 7;
  r.NMiscPct1 = 0.25;
  r.DMiscDt1 = {2004, 2, 29};
  r.DMiscDt2 = {2005, 12, 31};
  r.DMiscDt3 = {1999, 1, 1};
  r.DMiscDt4 = {2010, 6, 15};
  r.DMiscDt5 = {2011, 7, 1};
  r.DMiscDt6 = {2012, 8, 2};
  r.IMiscInt1 = 1;
  r.IMiscInt2 = -2;
  r.IMiscInt3 = 3;
  r.IMiscInt4 = 4;
  r.IMiscInt5 = 5;
  r.IMiscInt6 = 6;
  r.IMiscInt7 = 2000000000;
  r.SMiscShortInt1 = 11;
  r.LMiscSw1 = r.LMiscSw3 = r.LMiscSw6 = r.LMiscSw8 = true;
  r.NMiscReal1 = 1.5;
  r.NMiscReal2 = 2.5;
  r.NMiscReal3 = 3.5;
  r.NMiscReal4 = 4.5;
  r.NMiscReal5 = 5.5;
  r.NMiscReal6 = 6.5;
  r.NMiscReal7 = 7.5;
  r.NMiscReal8 = -8.5;
  r.NMiscRt1 = 0.0425;
  r.AShortStr1 = "S1";
  r.AShortStr2 = "S2";
  r.AShortStr3 = "S3";
  r.AShortStr4 = "S4";
  r.AShortStr5 = "S5";
  r.AShortStr6 = "12345678";
  r.ADtStr1 = "02/28/2006";
  r.AMedStr = "Fund 'A' \"quoted\"";
  r.ALongStr = std::string(80, 'L');
  r.AMedStr2 = "Entity";
  const TRptDtlRow written = r;
  SetReportFilter("123", "61", *dm);
  AppendRptDtl("123", "61", *dm);

  ClearReportLine("61");
  SetReportFilter("123", "61", *dm);
  ASSERT_TRUE(NextReportLine(true, *dm));
  const TRptDtlRow& back = RptDtlRow;
  EXPECT_EQ(back.ABondStr, written.ABondStr);
  EXPECT_EQ(back.Av2MedStr2, written.Av2MedStr2);
  EXPECT_EQ(back.IRptLineNum, 12);
  EXPECT_EQ(back.DCpnDt, written.DCpnDt);
  EXPECT_EQ(back.SFMo, 8);
  EXPECT_EQ(back.SFYr, 2006);
  EXPECT_EQ(back.NCpnRt, written.NCpnRt);
  EXPECT_EQ(back.NIntAmt, written.NIntAmt);
  EXPECT_EQ(back.NPrnAmt, written.NPrnAmt);
  EXPECT_EQ(back.NCrdEnh, written.NCrdEnh);
  EXPECT_EQ(back.NDsv, written.NDsv);
  EXPECT_EQ(back.NPds, 3);
  EXPECT_EQ(back.NIntFact1, written.NIntFact1);
  EXPECT_EQ(back.NLineTots, written.NLineTots);
  EXPECT_EQ(back.NMiscPct1, written.NMiscPct1);
  EXPECT_EQ(back.DMiscDt1, written.DMiscDt1);
  EXPECT_EQ(back.DMiscDt2, written.DMiscDt2);
  EXPECT_EQ(back.DMiscDt3, written.DMiscDt3);
  EXPECT_EQ(back.DMiscDt4, written.DMiscDt4);
  EXPECT_EQ(back.DMiscDt5, written.DMiscDt5);
  EXPECT_EQ(back.DMiscDt6, written.DMiscDt6);
  EXPECT_EQ(back.IMiscInt1, 1);
  EXPECT_EQ(back.IMiscInt2, -2);
  EXPECT_EQ(back.IMiscInt3, 3);
  EXPECT_EQ(back.IMiscInt4, 4);
  EXPECT_EQ(back.IMiscInt5, 5);
  EXPECT_EQ(back.IMiscInt6, 6);
  EXPECT_EQ(back.IMiscInt7, 2000000000);
  EXPECT_EQ(back.SMiscShortInt1, 11);
  EXPECT_TRUE(back.LMiscSw1);
  EXPECT_FALSE(back.LMiscSw2);
  EXPECT_TRUE(back.LMiscSw3);
  EXPECT_FALSE(back.LMiscSw4);
  EXPECT_FALSE(back.LMiscSw5);
  EXPECT_TRUE(back.LMiscSw6);
  EXPECT_FALSE(back.LMiscSw7);
  EXPECT_TRUE(back.LMiscSw8);
  EXPECT_EQ(back.NMiscReal1, 1.5);
  EXPECT_EQ(back.NMiscReal2, 2.5);
  EXPECT_EQ(back.NMiscReal3, 3.5);
  EXPECT_EQ(back.NMiscReal4, 4.5);
  EXPECT_EQ(back.NMiscReal5, 5.5);
  EXPECT_EQ(back.NMiscReal6, 6.5);
  EXPECT_EQ(back.NMiscReal7, 7.5);
  EXPECT_EQ(back.NMiscReal8, -8.5);
  EXPECT_EQ(back.NMiscRt1, written.NMiscRt1);
  EXPECT_EQ(back.AShortStr1, written.AShortStr1);
  EXPECT_EQ(back.AShortStr2, written.AShortStr2);
  EXPECT_EQ(back.AShortStr3, written.AShortStr3);
  EXPECT_EQ(back.AShortStr4, written.AShortStr4);
  EXPECT_EQ(back.AShortStr5, written.AShortStr5);
  EXPECT_EQ(back.AShortStr6, written.AShortStr6);
  EXPECT_EQ(back.ADtStr1, written.ADtStr1);
  EXPECT_EQ(back.AMedStr, written.AMedStr);
  EXPECT_EQ(back.ALongStr, written.ALongStr);
  EXPECT_EQ(back.AMedStr2, written.AMedStr2);
  // The run's number and the head values are not read from the line.
  EXPECT_EQ(back.ARptNum.str(), "61");
  EXPECT_FALSE(NextReportLine(false, *dm));
  EXPECT_EQ(RptDtlRow.IRptLineNum, 12);  // left as it was at the end
}

TEST_P(ReportTablesTest, HeadRowOfARun) {
  platform::ScopedFixedClock clock({2024, 3, 7, 9, 5, 0});
  ResetWorkingRecords();
  InitIssue();
  IssueHdr.AIssuerCd = "ACMECOUNTYWATER";
  IssueHdr.SDatedYr = 2005;
  IssueHdr.ABondId = "A";
  IssueHdr.IssuerName = "  Acme  ";
  IssueHdr.ABondDesc = " Bonds ";
  IssueHdr.DDatedDt = {2005, 1, 1};
  IssueHdr.NTIC = 0.0425;
  IssueHdr.NNIC = 0.04;
  IssueHdr.NArbNIC = 0.03;
  IssueHdr.NArbYldLmt = 0.05;
  auto dm = Open();
  WriteRun(*dm, "042", "04", {{"k", 1}});

  auto check = Open();
  SetReportFilter("042", "04", *check);
  Table& h = check->RptHead;
  h.Open();
  h.First();
  ASSERT_FALSE(h.Eof());
  EXPECT_EQ(h.AsString("AUser"), "042");
  EXPECT_EQ(h.AsString("ARptNum"), "04");
  EXPECT_EQ(h.AsString("ABondStr"), "ACMECOUNTYWATER-2");  // the key text cut to 17
  EXPECT_EQ(RptDtlRow.ABondStr.str(), "ACMECOUNTYWATER-2");
  EXPECT_EQ(h.AsString("AIssuerName"), "Acme");
  EXPECT_EQ(h.AsString("ABondDesc"), "Bonds");
  EXPECT_EQ(h.AsString("AUserName"), "Org");
  EXPECT_EQ(h.AsString("AVsn"), "10.00");
  EXPECT_EQ(h.AsString("ARptAlias"), ":ORVELDB");
  EXPECT_EQ(h.AsString("ARunTimeStamp"), "9:5");
  EXPECT_EQ(h.AsDate("DRunDt"), (platform::ado::Date{2024, 3, 7}));
  EXPECT_EQ(h.AsDate("DDatedDt"), (platform::ado::Date{2005, 1, 1}));
  EXPECT_EQ(h.AsDate("DMiscDt1"), (platform::ado::Date{1920, 1, 1}));
  EXPECT_EQ(h.AsInteger("S1stMoFy"), 7);
  EXPECT_DOUBLE_EQ(h.AsFloat("NTic"), 4.25);
  EXPECT_DOUBLE_EQ(h.AsFloat("NNic"), 4.0);
  EXPECT_DOUBLE_EQ(h.AsFloat("NANic"), 3.0);
  EXPECT_DOUBLE_EQ(h.AsFloat("NAyl"), 5.0);
  h.Next();
  EXPECT_TRUE(h.Eof());
}

TEST_P(ReportTablesTest, ARegeneratedRunReplacesOnlyItsOwnRows) {
  auto dm = Open();
  WriteRun(*dm, "100", "04", {{"A", 1}, {"B", 2}, {"C", 3}});
  WriteRun(*dm, "100", "07", {{"X", 70}});
  WriteRun(*dm, "200", "04", {{"Y", 40}});
  WriteRun(*dm, "100", "04", {{"D", 4}});

  using Lines = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(ReadRun("100", "04"), (Lines{{"D", 4}}));
  EXPECT_EQ(ReadRun("100", "07"), (Lines{{"X", 70}}));
  EXPECT_EQ(ReadRun("200", "04"), (Lines{{"Y", 40}}));
  EXPECT_EQ(HeadRows("100", "04"), 1);
  EXPECT_EQ(HeadRows("100", "07"), 1);
}

// Before, a run took any of 1,000 ids by chance, and two visitors who drew
// the same one shared (and overwrote) one set of rows.
TEST_P(ReportTablesTest, StartedRunTakesAnIdNoLiveRunHolds) {
  auto dm = Open();
  WriteRun(*dm, "111", "04", {{"A", 1}});
  WriteRun(*dm, "222", "04", {{"B", 2}});
  WriteRun(*dm, "333", "07", {{"C", 3}});
  // The draws: two held ids of report 04, then a free one. The id 333 is
  // held by report 07 only, so it is free for 04 too; it is not drawn here.
  const std::vector<std::string> draws{"111", "222", "444"};
  std::size_t next = 0;
  const std::string id = StartReportRun("04", *dm, [&] { return draws.at(next++); });
  EXPECT_EQ(id, "444");
  EXPECT_EQ(next, 3u);
  // The claim is a head row, so a second start cannot take the id either.
  EXPECT_EQ(HeadRows("444", "04"), 1);
  const std::vector<std::string> again{"444", "555"};
  next = 0;
  EXPECT_EQ(StartReportRun("04", *dm, [&] { return again.at(next++); }), "555");
  // The held runs are untouched.
  using Lines = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(ReadRun("111", "04"), (Lines{{"A", 1}}));
  EXPECT_EQ(ReadRun("222", "04"), (Lines{{"B", 2}}));

  // Every draw held: the run written first gives its id up.
  next = 0;
  const std::string taken = StartReportRun("04", *dm, [&] { return std::string("222"); });
  EXPECT_EQ(taken, "111");
  EXPECT_TRUE(ReadRun("111", "04").empty());
  EXPECT_EQ(ReadRun("222", "04"), (Lines{{"B", 2}}));
}

// Before, nothing but the regeneration of the same id removed a run: the
// tables grew with every anonymous report call.
TEST_P(ReportTablesTest, RunsOlderThanTheAgeLimitGoWhenARunStarts) {
  folder().WriteFile("Tavrin.ini", "[REPORTRUNS]\nMAXAGEHOURS=0.5\n");
  auto dm = Open();
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
    WriteRun(*dm, "100", "04", {{"A", 1}, {"B", 2}});
    WriteRun(*dm, "100", "07", {{"C", 3}});
  }
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 20, 0});
    WriteRun(*dm, "200", "61", {{"D", 4}});
    // 20 minutes on: every run is inside the half hour.
    StartReportRun("04", *dm);
    EXPECT_EQ(HeadRows("100", "04"), 1);
    EXPECT_EQ(HeadRows("100", "07"), 1);
  }
  const platform::ScopedFixedClock clock({2006, 3, 14, 10, 31, 0});
  const std::string id = StartReportRun("04", *dm);
  // Hidden at once, never served; their rows go after the start.
  EXPECT_FALSE(ReportRunExists("100", "04", *dm));
  WaitForReportRunRemovals();
  // 31 minutes after 10:00 both runs of 10:00 have gone, lines and heads;
  // the run of 10:20 and the two claims stay.
  EXPECT_EQ(HeadRows("100", "04"), 0);
  EXPECT_EQ(HeadRows("100", "07"), 0);
  EXPECT_TRUE(ReadRun("100", "04").empty());
  EXPECT_TRUE(ReadRun("100", "07").empty());
  EXPECT_EQ(ReadRun("200", "61").size(), 1u);
  EXPECT_EQ(HeadRows(id, "04"), 1);
  EXPECT_TRUE(ReportRunExists("200", "61", *dm));
  EXPECT_FALSE(ReportRunExists("100", "04", *dm));

  // A run written before the time was kept counts as expired.
  folder().Insert("Rpthead", {{"AUser", "900"}, {"ARptNum", "04"}});
  folder().Insert("Rptdtl", {{"AUser", "900"}, {"ARptNum", "04"}, {"IRptLineNum", 1}, {"Av2MedStr2", "K"}});
  StartReportRun("07", *dm);
  WaitForReportRunRemovals();
  EXPECT_EQ(HeadRows("900", "04"), 0);
  EXPECT_TRUE(ReadRun("900", "04").empty());
}

// Before, a run cut short (its host killed while the lines went in, or a
// failed write whose cleanup failed too) was served as a whole report from
// the lines it had, and stayed until it expired. Now a run is served only
// with its completion mark, and a start removes a run without one once it
// has not been written to for the grace.
TEST_P(ReportTablesTest, RunCutShortIsNeverServedAndGoesAfterTheGrace) {
  double t0 = 0;
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
    t0 = SecondsNow();
  }
  SeedRun("101", "07", t0, 0.0, 900);  // lines written, no completion mark
  SeedRun("102", "04", t0, t0, 3);     // complete
  SeedRun("103", "61", t0, std::nullopt, 2);  // written before runs were marked
  // A claim of those days: the time alone, no head values.
  folder().Insert("Rpthead", {{"AUser", "104"}, {"ARptNum", "07"}, {kRunWrittenColumn, t0}});
  auto dm = Open();
  EXPECT_FALSE(ReportRunExists("101", "07", *dm));
  EXPECT_TRUE(ReportRunExists("102", "04", *dm));
  EXPECT_TRUE(ReportRunExists("103", "61", *dm));
  EXPECT_FALSE(ReportRunExists("104", "07", *dm));

  // Inside the grace the run may still be being written: it stays.
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 1, 0});
    StartReportRun("04", *dm);
  }
  EXPECT_EQ(RunRows("101", "07"), 901);
  EXPECT_EQ(RunRows("104", "07"), 1);
  // Past it, the next start removes every row of it, and nothing else.
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 2, 1});
    StartReportRun("04", *dm);
    WaitForReportRunRemovals();
  }
  EXPECT_EQ(RunRows("101", "07"), 0);
  EXPECT_EQ(RunRows("104", "07"), 0);
  EXPECT_EQ(RunRows("102", "04"), 4);
  EXPECT_EQ(RunRows("103", "61"), 3);
  EXPECT_TRUE(ReportRunExists("103", "61", *dm));

  // A claim is not complete either: a paging call to it finds no run.
  const platform::ScopedFixedClock clock({2006, 3, 14, 10, 3, 0});
  const std::string id = StartReportRun("07", *dm);
  EXPECT_EQ(HeadRows(id, "07"), 1);
  EXPECT_FALSE(ReportRunExists(id, "07", *dm));
  WriteRun(*dm, id, "07", {{"A", 1}});
  EXPECT_TRUE(ReportRunExists(id, "07", *dm));
}

// A run whose write fails part-way leaves nothing: on SQLite its lines go
// in several transactions, and a failure in a later one deletes the rows the
// earlier ones wrote. When the database fails every statement from then on
// (a full disk), the rows written stay, but without the completion mark, so
// the run is never served, and the first start after the grace removes it.
TEST_P(ReportTablesTest, FailedRunLeavesNothingBehind) {
  std::vector<std::pair<std::string, double>> lines;
  for (int i = 0; i < 1000; ++i) lines.emplace_back("K" + std::to_string(10000 + i), i);
  // The statements of the whole write, counted on a run that succeeds.
  int statements = 0;
  {
    platform::ado::FaultSession* faults = nullptr;
    auto dm = OpenWithFaults(faults);
    const int before = faults->statements_run();
    WriteRun(*dm, "800", "04", lines);
    statements = faults->statements_run() - before;
    AbandonReportRun("800", "04", *dm);
  }
  ASSERT_GT(statements, 3);
  ASSERT_EQ(RunRows("800", "04"), 0);

  const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
  for (bool sticky : {false, true}) {
    // Every statement but the first few (the run's first transaction may
    // fail at once; that case writes nothing at all) and the last ones.
    for (int n = 2; n <= statements; n += std::max(1, statements / 12)) {
      const std::string user = sticky ? "901" : "902";
      platform::ado::FaultSession* faults = nullptr;
      auto dm = OpenWithFaults(faults, sticky);
      faults->FailAt(n);
      bool failed = false;
      try {
        WriteRun(*dm, user, "04", lines);
      } catch (const EDatabaseError&) {
        failed = true;
        AbandonReportRun(user, "04", *dm);  // what a page does; best effort
      }
      dm.reset();
      auto check = Open();
      if (!failed) {
        // The fault fell on a statement after the commit of the last batch.
        EXPECT_TRUE(ReportRunExists(user, "04", *check));
        DeleteStaleReportRuns(SecondsNow() + 1, SecondsNow() + 1, *check);
        continue;
      }
      EXPECT_FALSE(ReportRunExists(user, "04", *check)) << "statement " << n << (sticky ? " on" : "");
      if (!sticky) {
        EXPECT_EQ(RunRows(user, "04"), 0) << "statement " << n;
      } else {
        // Whatever stayed goes with the first start after the grace.
        DeleteStaleReportRuns(SecondsNow() - 24 * 3600, SecondsNow() + kIncompleteRunGraceSeconds + 1, *check);
        EXPECT_EQ(RunRows(user, "04"), 0) << "statement " << n << " on";
      }
    }
  }
}

// Before, a start removed at most 50 expired runs, so a backlog outlived
// the age limit (and starts at the same moment all picked the same 50). Now
// every run past the limit goes, however many, and however many lines each
// (a run of more lines than one delete takes).
TEST_P(ReportTablesTest, EveryExpiredRunGoesAtTheNextStart) {
  folder().WriteFile("Tavrin.ini", "[REPORTRUNS]\nMAXAGEHOURS=0.5\n");
  double t0 = 0, t1 = 0;
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
    t0 = SecondsNow();
  }
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 30, 30});
    t1 = SecondsNow();
  }
  for (int i = 0; i < 120; ++i) {
    const double at = t0 + i;  // all more than half an hour before 10:35
    SeedRun(ReportUserIdText(i), i % 3 == 0 ? "04" : (i % 3 == 1 ? "07" : "61"), at,
            i % 2 == 0 ? std::optional<double>(at) : std::nullopt, 2);
  }
  SeedRun("500", "07", t0, t0, 4500);
  SeedRun("600", "04", t1, t1, 2);   // inside the limit
  SeedRun("601", "04", t1 + 210, 0.0, 2);  // being written, touched 30 s before 10:35
  const platform::ScopedFixedClock clock({2006, 3, 14, 10, 35, 0});
  auto dm = Open();
  const std::string id = StartReportRun("04", *dm);
  WaitForReportRunRemovals();
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM \"Rpthead\""), 3);  // 600, 601 and the claim
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM \"Rptdtl\""), 4);
  EXPECT_EQ(RunRows("600", "04"), 3);
  EXPECT_EQ(RunRows("601", "04"), 3);
  EXPECT_EQ(HeadRows(id, "04"), 1);
}

// Starts at the same moment share the removal and leave no expired run.
TEST_P(ReportTablesTest, ConcurrentStartsLeaveNoExpiredRun) {
  folder().WriteFile("Tavrin.ini", "[REPORTRUNS]\nMAXAGEHOURS=0.5\n");
  double t0 = 0;
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
    t0 = SecondsNow();
  }
  for (int i = 0; i < 200; ++i) SeedRun(ReportUserIdText(i), "04", t0 + i, t0 + i, 20);
  const platform::ScopedFixedClock clock({2006, 3, 14, 11, 0, 0});
  constexpr int kStarts = 4;
  std::vector<std::string> ids(kStarts);
  std::vector<std::string> errors(kStarts);
  {
    std::vector<std::jthread> starts;
    for (int k = 0; k < kStarts; ++k) {
      starts.emplace_back([&, k] {
        try {
          ResetWorkingRecords();
          TWebDataModule1 dm;
          OpenWebData(folder().alias(), dm);
          ids[k] = StartReportRun("07", dm);
        } catch (const std::exception& e) {
          errors[k] = e.what();
        }
      });
    }
  }
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  WaitForReportRunRemovals();
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM \"Rptdtl\""), 0);
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM \"Rpthead\""), kStarts);  // the claims alone
  EXPECT_EQ(CountOf("SELECT COUNT(*) FROM \"Rpthead\" WHERE \"ARptNum\" = '07'"), kStarts);
}

TEST_P(ReportTablesTest, UniqueKeysRefuseASecondRowOfOneKey) {
  auto dm = Open();
  WriteRun(*dm, "100", "04", {{"A", 1}});
  EXPECT_THROW(folder().Insert("Rpthead", {{"AUser", "100"}, {"ARptNum", "04"}}), EDatabaseError);
  EXPECT_THROW(folder().Insert("Rptdtl", {{"AUser", "100"}, {"ARptNum", "04"}, {"IRptLineNum", 1}}),
               EDatabaseError);
  EXPECT_NO_THROW(folder().Insert("Rptdtl", {{"AUser", "100"}, {"ARptNum", "04"}, {"IRptLineNum", 2}}));
}

TEST_P(ReportTablesTest, LineWithEmptySortKeyIsNeverReadBack) {
  auto dm = Open();
  WriteRun(*dm, "300", "04", {{"", 1}, {"K", 2}});
  using Lines = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(ReadRun("300", "04"), (Lines{{"K", 2}}));
}

TEST_P(ReportTablesTest, FilterValuesAreComparedNotSpliced) {
  auto dm = Open();
  WriteRun(*dm, "300", "04", {{"K", 2}});
  WriteRun(*dm, "O'B", "04", {{"Q", 9}});
  using Lines = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(ReadRun("' OR '1'='1", "04"), Lines{});
  EXPECT_EQ(ReadRun("O'B", "04"), (Lines{{"Q", 9}}));
  // The user is cut to four characters, as the run id was when written.
  EXPECT_EQ(ReadRun("30012345", "04"), Lines{});
}

TEST_P(ReportTablesTest, AFailedWriteLeavesThePreviousRunIntact) {
  {
    auto dm = Open();
    WriteRun(*dm, "500", "04", {{"A", 1}, {"B", 2}, {"C", 3}});
  }
  using Lines = std::vector<std::pair<std::string, double>>;
  const Lines before{{"A", 1}, {"B", 2}, {"C", 3}};

  // Fail each statement of a replacement run in turn, from the transaction's
  // start to its commit, until the replacement goes through.
  bool replaced = false;
  int failures = 0;
  for (int n = 1; n < 200 && !replaced; ++n) {
    platform::ado::FaultSession* faults = nullptr;
    auto dm = OpenWithFaults(faults);
    ASSERT_NE(faults, nullptr);
    faults->FailAt(n);
    try {
      WriteRun(*dm, "500", "04", {{"D", 4}, {"E", 5}});
      replaced = true;
    } catch (const EDatabaseError&) {
      ++failures;
    }
    dm.reset();
    if (!replaced) {
      ASSERT_EQ(ReadRun("500", "04"), before) << "statement " << n << " failed";
      ASSERT_EQ(HeadRows("500", "04"), 1) << "statement " << n << " failed";
    }
  }
  EXPECT_TRUE(replaced);
  EXPECT_GE(failures, 5);  // begin, two deletes, head, two lines, commit at least
  EXPECT_EQ(ReadRun("500", "04"), (Lines{{"D", 4}, {"E", 5}}));
  EXPECT_EQ(HeadRows("500", "04"), 1);
}

TEST_P(ReportTablesTest, InvalidDateIsRefusedAndNothingIsPosted) {
  auto dm = Open();
  WriteRun(*dm, "600", "04", {{"A", 1}});
  SetReportFilter("600", "04", *dm);
  ClearReportLine("04");
  RptDtlRow.Av2MedStr2 = "B";
  RptDtlRow.DMiscDt5 = {2005, 2, 29};
  EXPECT_THROW(AppendRptDtl("600", "04", *dm), EConvertError);
  RptDtlRow.DMiscDt5 = {2005, 0, 1};
  EXPECT_THROW(AppendRptDtl("600", "04", *dm), EConvertError);
  RptDtlRow.DMiscDt5 = {};
  EXPECT_THROW(AppendRptDtl("600", "04", *dm), EConvertError);
  dm->RptDtl.First();  // a move would post a buffered row
  using Lines = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(ReadRun("600", "04"), (Lines{{"A", 1}}));
}

TEST_P(ReportTablesTest, LocateReportLineBySortKey) {
  auto dm = Open();
  // "04"-style keys: eight digits, then a bond key and a date.
  WriteRun(*dm, "700", "04",
           {{"00000002ACME-2005-A 20060101", 2}, {"00000001ACME-2005-A 20050701", 1},
            {"00000001ACME-2005-B 20050701", 3}});
  auto reader = Open();
  SetReportFilter("700", "04", *reader);
  LocateReportLine("700", "04", "00000001acme-2005-b 20050701", *reader);
  EXPECT_EQ(RptDtlRow.NPrnAmt, 3);
  // The index order is the reading order from now on.
  std::vector<double> order;
  for (bool more = NextReportLine(true, *reader); more; more = NextReportLine(false, *reader)) {
    order.push_back(RptDtlRow.NPrnAmt);
  }
  EXPECT_EQ(order, (std::vector<double>{1, 3, 2}));
  // Eight digits alone are no whole key: no line has it, and whatever row
  // is current is loaded (here the first, where the cursor was put).
  reader->RptDtl.First();
  LocateReportLine("700", "04", "00000001", *reader);
  EXPECT_EQ(RptDtlRow.NPrnAmt, 1);
}

// A page finds the next (or prior) fiscal year with lines by one seek on
// the run's sort key, which begins with the line's fiscal year: before, the
// lines were sorted by year, reading the whole run. Only the run's own
// lines that are read back count, and years beyond what a key can start
// with hold none.
TEST_P(ReportTablesTest, TheNearestYearWithLinesIsFoundWithinTheRange) {
  auto dm = Open();
  auto writeRun = [&](const std::string& user, const std::string& rpt,
                      const std::vector<std::pair<std::string, int>>& lines) {
    TReportRunTransaction run(*dm);
    BeginRun(*dm, user, rpt);
    int n = 0;
    for (const auto& [key, year] : lines) {
      RptDtlRow.Av2MedStr2 = key;
      RptDtlRow.SFYr = year;
      RptDtlRow.IRptLineNum = ++n;
      AppendRptDtl(user, rpt, *dm);
    }
    run.Commit();
  };
  writeRun("800", "07",
           {{"19960701 ACME 07/01/1996", 1996}, {"19961231 ACME 12/31/1996", 1996},
            {"20000115 ACME 01/15/2000", 2000}, {"20301201 ACME 12/01/2030", 2030}, {"", 1990}});
  writeRun("801", "07", {{"19980101 ACME 01/01/1998", 1998}});
  writeRun("800", "04", {{"19990101 ACME 01/01/1999", 1999}});
  struct Case {
    int64_t from;
    int64_t to;
    bool smallest;
    std::optional<int32_t> year;
  } cases[] = {
      {1921, 2399, true, 1996},        {1921, 2399, false, 2030},  {1997, 2399, true, 2000},
      {1921, 1999, false, 1996},       {2001, 2029, true, {}},     {2001, 2029, false, {}},
      {2000, 2000, true, 2000},        {1996, 1996, false, 1996},  {1990, 1990, true, {}},
      {1998, 1999, true, {}},          {-100000, 100000, true, 1996}, {-100000, 100000, false, 2030},
      {5, 999, true, {}},              {2031, 9999, false, {}},    {10000, 20000, true, {}},
      {2030, 1996, true, {}},          {INT32_MIN, INT32_MAX, false, 2030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + (c.smallest ? " smallest" : " largest"));
    EXPECT_EQ(ReportLineYearWithin("800", "07", c.from, c.to, c.smallest, *dm), c.year);
  }
  // Run ids are cut as SetReportFilter cuts them.
  EXPECT_EQ(ReportLineYearWithin("80012345", "07", 1921, 2399, true, *dm), std::nullopt);
}

// Before, a run kept every line in memory until its end, so one visitor's
// run took memory in proportion to its lines (gigabytes for the largest).
// Now it holds one batch at a time; the lines written so far wait in the
// tables, never served, until the last batch marks the run complete.
TEST_P(ReportTablesTest, ARunHoldsOneBatchOfLinesAtATime) {
  constexpr int kLines = 1000;
  constexpr std::size_t kBatch = 64;
  auto dm = Open();
  auto reader = Open();
  std::size_t mostHeld = 0;
  {
    TReportRunTransaction run(*dm, TReportRunOptions{kBatch});
    BeginRun(*dm, "400", "07");
    for (int n = 1; n <= kLines; ++n) {
      RptDtlRow.Av2MedStr2 = "K" + std::to_string(100000 + n);
      RptDtlRow.IRptLineNum = n;
      RptDtlRow.NPrnAmt = n;
      AppendRptDtl("400", "07", *dm);
      if (n == kLines / 2) {
        EXPECT_GE(RunRows("400", "07"), 1 + kLines / 2 - static_cast<int64_t>(kBatch));
        EXPECT_FALSE(ReportRunExists("400", "07", *reader));
      }
    }
    EXPECT_FALSE(ReportRunExists("400", "07", *reader));
    run.Commit();
    mostHeld = run.MostLinesHeld();
  }
  EXPECT_EQ(mostHeld, kBatch);
  EXPECT_TRUE(ReportRunExists("400", "07", *reader));
  const auto lines = ReadRun("400", "07");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int n = 1; n <= kLines; ++n) {
    EXPECT_EQ(lines[n - 1], std::make_pair("K" + std::to_string(100000 + n), static_cast<double>(n)));
  }
  EXPECT_EQ(HeadRows("400", "07"), 1);
}

// Between two batches a run holds no write transaction: a bid save on
// another connection, on another thread, goes through while the run is
// half written (on SQLite, whose writer is one for the whole database, it
// would otherwise wait for the whole run).
TEST_P(ReportTablesTest, ABidSaveGoesBetweenTwoBatches) {
  constexpr std::size_t kBatch = 50;
  auto dm = Open();
  TReportRunTransaction run(*dm, TReportRunOptions{kBatch});
  BeginRun(*dm, "420", "04");
  NumberedLines lines{*dm, "420", "04"};
  lines.Append(3 * kBatch + 10);
  std::string error;
  std::jthread bid([&] {
    try {
      ResetWorkingRecords();
      TWebDataModule1 other;
      OpenWebData(folder().alias(), other);
      const TWriteTurn turn(TWriteTurn::Kind::kBid, folder().engine() == orvel_test::DbEngine::kSQLite);
      platform::ado::RunWriteTransaction(other.ADOConnection, std::chrono::milliseconds(2000), [&] {
        other.ADOConnection.Execute("INSERT INTO \"Rpthead\" (\"AUser\", \"ARptNum\") VALUES ('421', '04')");
      });
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  bid.join();
  EXPECT_EQ(error, "");
  lines.Append(kBatch);
  run.Commit();
  EXPECT_EQ(RunRows("420", "04"), 1 + lines.n);
  EXPECT_EQ(HeadRows("421", "04"), 1);
}

// A run cut short between two batches: a write fails once some batches are
// in. When the database still takes the clean-up, nothing of the run stays;
// when it fails every statement from then on (as for a host gone), the
// lines written stay without the completion mark: never served, and the
// first start after the grace removes them.
TEST_P(ReportTablesTest, RunCutShortBetweenBatchesIsNeverServed) {
  constexpr std::size_t kBatch = 50;
  const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
  for (bool sticky : {false, true}) {
    SCOPED_TRACE(sticky ? "every statement fails" : "one statement fails");
    const std::string user = sticky ? "411" : "412";
    platform::ado::FaultSession* faults = nullptr;
    auto dm = OpenWithFaults(faults, sticky);
    int appended = 0;
    try {
      TReportRunTransaction run(*dm, TReportRunOptions{kBatch});
      BeginRun(*dm, user, "04");
      for (int n = 1; n <= 500; ++n) {
        // The next write, of the fifth batch, fails at its first statement.
        if (n == 4 * static_cast<int>(kBatch) + 1) faults->FailAt(1);
        RptDtlRow.Av2MedStr2 = "K" + std::to_string(n);
        RptDtlRow.IRptLineNum = n;
        AppendRptDtl(user, "04", *dm);
        appended = n;
      }
      run.Commit();
      ADD_FAILURE() << "the run was not cut short";
    } catch (const EDatabaseError&) {
    }
    EXPECT_EQ(appended, 5 * static_cast<int>(kBatch) - 1);
    dm.reset();
    auto check = Open();
    EXPECT_FALSE(ReportRunExists(user, "04", *check));
    if (!sticky) {
      EXPECT_EQ(RunRows(user, "04"), 0);
      continue;
    }
    EXPECT_EQ(RunRows(user, "04"), 1 + 4 * static_cast<int64_t>(kBatch));
    DeleteStaleReportRuns(SecondsNow() - 24 * 3600, SecondsNow() - 1, *check);
    EXPECT_EQ(RunRows(user, "04"), 1 + 4 * static_cast<int64_t>(kBatch));  // inside the grace
    DeleteStaleReportRuns(SecondsNow() - 24 * 3600, SecondsNow() + kIncompleteRunGraceSeconds + 1, *check);
    EXPECT_EQ(RunRows(user, "04"), 0);
  }
}

// Before, a run's writer could mark complete a run that a start was
// removing as stale: the removal goes in several transactions, and the
// writer's last batch found the head row still there and marked it, so the
// run was served with the lines the removal had already deleted missing.
// A run judged stale here (its time set back, as on a database too slow to
// take its touches) is cut short in the middle of its removal; its writer
// then fails, and the run is never served.
TEST_P(ReportTablesTest, ARunBeingRemovedIsNeverMarkedComplete) {
  constexpr std::size_t kBatch = 1500;
  constexpr int kWritten = 2 * static_cast<int>(kBatch);
  auto dm = Open();
  auto reader = Open();
  bool committed = false;
  {
    TReportRunTransaction run(*dm, TReportRunOptions{kBatch});
    BeginRun(*dm, "440", "07");
    NumberedLines lines{*dm, "440", "07", 100000};
    lines.Append(kWritten);
    ASSERT_EQ(RunRows("440", "07"), 1 + kWritten);
    folder().conn().Execute("UPDATE \"Rpthead\" SET \"" + std::string(kRunWrittenColumn) + "\" = 1000");
    // The removal's host dies at its k-th statement: the first k at which
    // some of the run is gone leaves it removed in part.
    for (int k = 1; k < 50 && RunRows("440", "07") == 1 + kWritten; ++k) {
      platform::ado::FaultSession* faults = nullptr;
      auto remover = OpenWithFaults(faults, true);
      faults->FailAt(k);
      try {
        DeleteStaleReportRuns(0, 2000, *remover);
      } catch (const std::exception&) {
      }
    }
    ASSERT_EQ(HeadRows("440", "07"), 1);
    ASSERT_LT(RunRows("440", "07"), 1 + kWritten);
    lines.Append(1);
    try {
      run.Commit();
      committed = true;
    } catch (const EDatabaseError&) {
    }
  }
  EXPECT_FALSE(committed);
  EXPECT_FALSE(ReportRunExists("440", "07", *reader));
  if (ReportRunExists("440", "07", *reader)) {
    EXPECT_EQ(ReadRun("440", "07").size(), kWritten + 1u);
  }
  DeleteStaleReportRuns(0, 2000, *reader);
  EXPECT_EQ(RunRows("440", "07"), 0);
}

// A session that runs `hook` once, right after the first look-up of stale
// runs that goes through it.
class AfterStaleLookupSession : public platform::ado::Session {
 public:
  // `watch`, when set, sees every statement before it runs.
  AfterStaleLookupSession(std::unique_ptr<platform::ado::Session> inner, std::function<void()> hook,
                          std::function<void(const std::string&)> watch = nullptr)
      : inner_(std::move(inner)), hook_(std::move(hook)), watch_(std::move(watch)) {}
  platform::ado::Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<Value>& params,
              std::vector<platform::ado::Row>* rows) override {
    if (watch_) watch_(sql);
    const int64_t n = inner_->Run(sql, params, rows);
    if (hook_ && sql.starts_with("SELECT \"AUser\", \"ARptNum\" FROM \"Rpthead\" WHERE")) {
      auto hook = std::move(hook_);
      hook_ = nullptr;
      hook();
    }
    return n;
  }
  std::vector<platform::ado::ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    return inner_->DescribeTable(table, actual_name);
  }

 private:
  std::unique_ptr<platform::ado::Session> inner_;
  std::function<void()> hook_;
  std::function<void(const std::string&)> watch_;
};

// Before, a start removed a run it had found stale even when the run's
// writer touched its time in the meantime: a live run was deleted under
// its writer, whose next write then failed. A run found stale, touched
// before the start removes it, is left to its writer.
TEST_P(ReportTablesTest, ARunTouchedAfterItWasFoundStaleIsNotRemoved) {
  constexpr std::size_t kBatch = 10;
  auto dm = Open();
  auto reader = Open();
  auto remover = std::make_unique<TWebDataModule1>();
  remover->ADOConnection.SetSessionDecorator([this](std::unique_ptr<platform::ado::Session> inner) {
    return std::unique_ptr<platform::ado::Session>(std::make_unique<AfterStaleLookupSession>(
        std::move(inner), [this] {
          folder().conn().Execute("UPDATE \"Rpthead\" SET \"" + std::string(kRunWrittenColumn) + "\" = $1",
                                  {Value(SecondsNow())});
        }));
  });
  OpenWebData(folder().alias(), *remover);
  TReportRunTransaction run(*dm, TReportRunOptions{kBatch});
  BeginRun(*dm, "450", "07");
  NumberedLines lines{*dm, "450", "07", 100000};
  lines.Append(2 * kBatch + 5);
  folder().conn().Execute("UPDATE \"Rpthead\" SET \"" + std::string(kRunWrittenColumn) + "\" = 1000");
  const double later = SecondsNow() + kIncompleteRunGraceSeconds;
  DeleteStaleReportRuns(later - 24 * 3600, later - kIncompleteRunGraceSeconds - 1, *remover);
  lines.Append(kBatch);
  EXPECT_NO_THROW(run.Commit());
  EXPECT_TRUE(ReportRunExists("450", "07", *reader));
  EXPECT_EQ(ReadRun("450", "07").size(), static_cast<size_t>(lines.n));
}

// A session that counts the transactions it commits and runs `onCommit`
// before each COMMIT (inside the transaction, which the others cannot see).
class CommitWatchSession : public platform::ado::Session {
 public:
  CommitWatchSession(std::unique_ptr<platform::ado::Session> inner, std::function<void()> onCommit)
      : inner_(std::move(inner)), onCommit_(std::move(onCommit)) {}
  platform::ado::Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<Value>& params,
              std::vector<platform::ado::Row>* rows) override {
    if (sql == "COMMIT") {
      ++commits;
      if (onCommit_) onCommit_();
    }
    return inner_->Run(sql, params, rows);
  }
  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<platform::ado::Row>& rows) override {
    inner_->AppendRows(table, columns, rows);
  }
  std::vector<platform::ado::ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    return inner_->DescribeTable(table, actual_name);
  }
  int commits = 0;

 private:
  std::unique_ptr<platform::ado::Session> inner_;
  std::function<void()> onCommit_;
};

// A time that runs on by `step` at every reading.
struct SteppingClock {
  std::chrono::steady_clock::duration step;
  std::chrono::steady_clock::time_point at{};
  std::chrono::steady_clock::time_point operator()() { return at += step; }
};

// Before, a run's writer and its failure clean-up checked only that some
// head row stood under the run's key: a run taken for a dead one (its
// writer paused past the grace) whose id another visitor then claimed was
// written into, marked complete with the other's lines missing, or removed
// by the first writer's clean-up. Now every write acts only under the
// writer's own claim; the first writer fails with EReportRunLost and the
// other visitor's run stays whole.
TEST_P(ReportTablesTest, AWriterWhoseClaimWasTakenOverWritesNothingMore) {
  constexpr std::size_t kBatch = 20;
  struct Case {
    const char* name;
    int batchesBefore;  // batches written before the pause
    bool commitNext;    // after the pause: the completion mark, or another batch
  };
  const Case cases[] = {{"nothing written yet", 0, true},
                        {"then its mark", 2, true},
                        {"then another batch", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder().conn().Execute("DELETE FROM \"Rptdtl\"");
    folder().conn().Execute("DELETE FROM \"Rpthead\"");
    const platform::LocalTime start{2006, 3, 14, 10, 0, 0};
    const platform::LocalTime afterGrace{2006, 3, 14, 10, 5, 0};
    auto dm = Open();
    std::optional<platform::ScopedFixedClock> clock(std::in_place, start);
    ASSERT_EQ(StartReportRun("07", *dm, [] { return std::string("440"); }), "440");
    bool lost = false;
    std::string otherError;
    try {
      TReportRunTransaction run(*dm, TReportRunOptions{kBatch});
      BeginRun(*dm, "440", "07");
      NumberedLines lines{*dm, "440", "07", 100000};
      lines.Append(c.batchesBefore * static_cast<int>(kBatch) + 5);
      // The writer pauses past the grace; another visitor's start takes the
      // run for a dead one, and a later one draws its id again and writes
      // its own run there (on their own threads, as pages are served).
      clock.reset();
      clock.emplace(afterGrace);
      std::jthread([&] {
        try {
          ResetWorkingRecords();
          InitIssue();
          auto other = Open();
          EXPECT_EQ(StartReportRun("07", *other, [] { return std::string("441"); }), "441");
          WaitForReportRunRemovals();
          EXPECT_EQ(StartReportRun("07", *other, [] { return std::string("440"); }), "440");
          WriteRun(*other, "440", "07", {{"O1", 1}, {"O2", 2}, {"O3", 3}});
        } catch (const std::exception& e) {
          otherError = e.what();
        }
      }).join();
      if (c.commitNext) {
        run.Commit();
      } else {
        lines.Append(kBatch);
      }
      ADD_FAILURE() << "the writer went on";
    } catch (const EReportRunLost&) {
      lost = true;
    }
    ASSERT_EQ(otherError, "");
    EXPECT_TRUE(lost);
    // What a page does with a failed run: gives its claim back.
    AbandonReportRun("440", "07", *dm);
    using Lines = std::vector<std::pair<std::string, double>>;
    EXPECT_TRUE(ReportRunExists("440", "07", *dm));
    EXPECT_EQ(ReadRun("440", "07"), (Lines{{"O1", 1}, {"O2", 2}, {"O3", 3}}));
    EXPECT_EQ(RunRows("440", "07"), 4);
  }
}

// Before, a start judged a run by the host's own clock: a host whose clock
// ran ahead of the others' (or stepped) took a live run for a dead one and
// removed it under its writer. On PostgreSQL the database's clock times
// every run, whatever the host's clock says; on SQLite, which one host
// owns, that host's clock is the one clock.
TEST_P(ReportTablesTest, AHostClockAheadRemovesNoLiveRunOnPostgreSQL) {
  if (folder().engine() != orvel_test::DbEngine::kPostgreSQL) GTEST_SKIP() << "SQLite runs on the host's clock";
  hostClock_.reset();
  constexpr std::size_t kBatch = 10;
  auto dm = Open();
  const std::string id = StartReportRun("07", *dm);
  TReportRunTransaction run(*dm, TReportRunOptions{kBatch});
  BeginRun(*dm, id, "07");
  NumberedLines lines{*dm, id, "07", 100000};
  lines.Append(2 * kBatch + 3);
  // The time kept is the database's, not the host's.
  const double written = CountOf("SELECT CAST(" + std::string("\"") + kRunWrittenColumn +
                                 "\" AS BIGINT) FROM \"Rpthead\" WHERE \"AUser\" = $1", {Value(id)});
  EXPECT_NEAR(written, ReportRunClock(*dm), 60.0);
  {
    // Another host whose clock is a day ahead (or behind) starts a run.
    for (const platform::LocalTime skewed : {platform::LocalTime{2099, 1, 1, 0, 0, 0},
                                             platform::LocalTime{2001, 1, 1, 0, 0, 0}}) {
      const platform::ScopedFixedClock clock(skewed);
      auto other = Open();
      StartReportRun("04", *other);
      WaitForReportRunRemovals();
    }
  }
  lines.Append(kBatch);
  EXPECT_NO_THROW(run.Commit());
  EXPECT_TRUE(ReportRunExists(id, "07", *dm));
  EXPECT_EQ(ReadRun(id, "07").size(), static_cast<size_t>(lines.n));
}

// Before, the start that found stale runs deleted all their lines before
// its own run: behind a backlog of millions of lines its visitor waited
// minutes. Now the start only hides them (never served from then on) and
// deletes no line itself; the lines go on the removal thread. Runs hidden
// by a host that stopped before their lines went are finished by the next
// start.
TEST_P(ReportTablesTest, AStartHidesStaleRunsAndLeavesTheirLinesToTheRemoval) {
  folder().WriteFile("Tavrin.ini", "[REPORTRUNS]\nMAXAGEHOURS=0.5\n");
  double t0 = 0;
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
    t0 = SecondsNow();
  }
  SeedRun("100", "04", t0, t0, 3000);  // expired
  SeedRun("101", "07", t0, 0.0, 10);   // abandoned
  SeedRun("102", "61", t0 + 1800, t0 + 1800, 5);  // live
  const platform::ScopedFixedClock clock({2006, 3, 14, 10, 31, 0});
  for (bool hostStopped : {false, true}) {
    SCOPED_TRACE(hostStopped ? "left hidden by a host that stopped" : "found stale");
    if (hostStopped) {
      SeedRun("200", "04", t0, t0, 2500);
      auto dm = Open();
      ASSERT_EQ(HideStaleReportRuns(SecondsNow() - 1800, SecondsNow() - kIncompleteRunGraceSeconds, *dm), 1);
    }
    int lineDeletes = 0;
    auto visitor = std::make_unique<TWebDataModule1>();
    visitor->ADOConnection.SetSessionDecorator([&](std::unique_ptr<platform::ado::Session> inner) {
      return std::unique_ptr<platform::ado::Session>(std::make_unique<AfterStaleLookupSession>(
          std::move(inner), nullptr, [&](const std::string& sql) {
            if (sql.starts_with("DELETE FROM \"Rptdtl\"")) ++lineDeletes;
          }));
    });
    OpenWebData(folder().alias(), *visitor);
    const std::string id = StartReportRun("07", *visitor);
    EXPECT_EQ(lineDeletes, 0);
    for (const char* gone : {"100", "101", "200"}) {
      EXPECT_FALSE(ReportRunExists(gone, gone == std::string("101") ? "07" : "04", *visitor)) << gone;
    }
    WaitForReportRunRemovals();
    EXPECT_EQ(RunRows("100", "04") + RunRows("101", "07") + RunRows("200", "04"), 0);
    EXPECT_EQ(RunRows("102", "61"), 6);
    EXPECT_TRUE(ReportRunExists("102", "61", *visitor));
    EXPECT_EQ(HeadRows(id, "07"), 1);
  }
}

// Before, a batch was bounded by its lines alone, and as the line table's
// indexes grew a batch of 4,000 lines held SQLite's writer, and the bid
// saves waiting for it, for seconds. Now a write transaction ends once it
// has written lines for writeSeconds, by the run's clock (injected here),
// and the rest of the batch goes in the next; the run is still marked
// complete with its last line alone.
TEST_P(ReportTablesTest, AWriteTransactionEndsOnceItsTimeIsUp) {
  constexpr int kLines = 3000;  // one batch, written at Commit, 500 lines per append
  struct Case {
    std::chrono::milliseconds step;  // the clock's advance at each reading
    int transactions;
  };
  for (const Case& c : {Case{std::chrono::milliseconds(0), 1}, Case{std::chrono::milliseconds(60), 3},
                        Case{std::chrono::milliseconds(150), 6}}) {
    SCOPED_TRACE(c.step.count());
    const std::string user = std::to_string(500 + c.step.count());
    auto reader = Open();
    bool servedEarly = false;
    CommitWatchSession* watch = nullptr;
    auto dm = std::make_unique<TWebDataModule1>();
    dm->ADOConnection.SetSessionDecorator([&](std::unique_ptr<platform::ado::Session> inner) {
      auto s = std::make_unique<CommitWatchSession>(std::move(inner), [&] {
        servedEarly = servedEarly || ReportRunExists(user, "04", *reader);
      });
      watch = s.get();
      return std::unique_ptr<platform::ado::Session>(std::move(s));
    });
    OpenWebData(folder().alias(), *dm);
    TReportRunOptions options;
    options.linesPerBatch = kLines + 1;
    options.writeSeconds = 0.1;
    options.clock = SteppingClock{c.step};
    {
      TReportRunTransaction run(*dm, options);
      BeginRun(*dm, user, "04");
      NumberedLines lines{*dm, user, "04", 100000};
      lines.Append(kLines);
      const int before = watch->commits;
      run.Commit();
      EXPECT_EQ(watch->commits - before, c.transactions);
    }
    EXPECT_FALSE(servedEarly);
    EXPECT_TRUE(ReportRunExists(user, "04", *reader));
    EXPECT_EQ(RunRows(user, "04"), 1 + kLines);
  }
}

// Before, the removal thread was joined at exit without regard to the
// host's stop: a step waiting for a lock that another connection held
// waited out its whole write deadline (20 s) first. Now a stop ends such a
// step at once: the stop returns while the lock is still held, the step is
// rolled back, and the run stays hidden, never served, for a later start.
TEST_P(ReportTablesTest, AStopEndsARemovalThatWaitsForALock) {
  double t0 = 0;
  {
    const platform::ScopedFixedClock clock({2006, 3, 14, 10, 0, 0});
    t0 = SecondsNow();
  }
  SeedRun("300", "04", t0, t0, 2500);
  auto dm = Open();
  ASSERT_EQ(HideStaleReportRuns(t0 + 1, t0 + 1, *dm), 1);
  ASSERT_FALSE(ReportRunExists("300", "04", *dm));
  {
    // SQLite: the write lock; PostgreSQL: the run's head row.
    platform::ado::Connection& holder = folder().conn();
    platform::ado::Transaction held(holder);
    holder.Execute("UPDATE \"Rpthead\" SET \"AVsn\" = \"AVsn\" WHERE \"AUser\" = '300'");
    const int waitsBefore = ReportRunRemovalWaits();
    ScheduleReportRunRemoval(*dm);
    // The removal's step is waiting for the lock (a failsafe bound only).
    const auto failsafe = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReportRunRemovalWaits() == waitsBefore && std::chrono::steady_clock::now() < failsafe) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(ReportRunRemovalWaits(), waitsBefore);
    EXPECT_TRUE(StopReportRunRemovals(std::chrono::seconds(60)));
    // Still held here: the stop did not wait for the lock.
    EXPECT_EQ(holder.Execute("UPDATE \"Rpthead\" SET \"AVsn\" = \"AVsn\" WHERE \"AUser\" = '300'"), 1);
    held.Commit();
  }
  // Nothing of the step was written, and the run stays hidden.
  EXPECT_EQ(RunRows("300", "04"), 1 + 2500);
  EXPECT_FALSE(ReportRunExists("300", "04", *dm));
  // A later start schedules it again, and then it goes.
  ScheduleReportRunRemoval(*dm);
  WaitForReportRunRemovals();
  EXPECT_EQ(RunRows("300", "04"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReportTablesTest, AllDbEngines(), DbEngineName);

}  // namespace
