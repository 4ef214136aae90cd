// A host stopped in the middle of a report run's write transaction (a
// stopped process, a paused machine), with another host serving the same
// PostgreSQL database: the stopped host holds its locks no longer than the
// idle limit, the other host's runs go on meanwhile and after (its starts
// take the stopped host's run for a dead one as for any dead host), and the
// stopped host, when it goes on, fails its run as busy, writing nothing
// more.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/report_tables.h"
#include "core/working_state.h"
#include "platform/ado/session.h"
#include "platform/os/clock.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;
using platform::ado::Row;
using platform::ado::Session;
using platform::ado::Value;

// A session that stops its thread at its first copy of rows (inside the
// run's write transaction, after its head row was written) until it is let
// go: the host stopped between two statements of the transaction.
class StoppingSession : public Session {
 public:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    bool go = false;
    int64_t backend = 0;  // the server process of the stopped session

    void WaitStopped() {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopped; });
    }
    void LetGo() {
      std::lock_guard lock(mu);
      go = true;
      cv.notify_all();
    }
  };

  StoppingSession(std::unique_ptr<Session> inner, Gate& gate) : inner_(std::move(inner)), gate_(gate) {}

  platform::ado::Engine engine() const override { return inner_->engine(); }
  int64_t Run(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows) override {
    return inner_->Run(sql, params, rows);
  }
  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<Row>& rows) override {
    if (!used_) {
      used_ = true;
      std::vector<Row> pid;
      inner_->Run("SELECT pg_backend_pid()", {}, &pid);
      std::unique_lock lock(gate_.mu);
      gate_.backend = pid.at(0).at(0).AsInt();
      gate_.stopped = true;
      gate_.cv.notify_all();
      gate_.cv.wait(lock, [&] { return gate_.go; });
    }
    inner_->AppendRows(table, columns, rows);
  }
  std::vector<platform::ado::ColumnInfo> DescribeTable(const std::string& table, std::string* actual) override {
    return inner_->DescribeTable(table, actual);
  }
  bool Healthy() override { return inner_->Healthy(); }
  void Refresh() override { inner_->Refresh(); }

 private:
  std::unique_ptr<Session> inner_;
  Gate& gate_;
  bool used_ = false;
};

int64_t CountOf(platform::ado::Connection& conn, const std::string& sql, const std::vector<Value>& params = {}) {
  std::vector<Row> rows;
  conn.session().Run(sql, params, &rows);
  return rows.at(0).at(0).AsInt();
}

// Writes run `user`/`rpt` with `lines` lines the way a generator does.
void WriteLines(TWebDataModule1& dm, const std::string& user, const std::string& rpt, int lines,
                std::size_t linesPerBatch) {
  TReportRunTransaction run(dm, TReportRunOptions{linesPerBatch});
  ClearReportLine(rpt);
  SetReportFilter(user, rpt, dm);
  DeleteReport(user, rpt, dm);
  AppendRptHead(user, rpt, "Org", 7, dm);
  for (int n = 1; n <= lines; ++n) {
    RptDtlRow.Av2MedStr2 = "K" + std::to_string(n);
    RptDtlRow.IRptLineNum = n;
    AppendRptDtl(user, rpt, dm);
  }
  run.Commit();
}

// Host A stops inside the write of its run's first batch; host B starts
// and writes runs meanwhile. Once A's session has stood idle past the
// limit the server ends it. Then either B's next start comes after the
// grace and takes A's run for a dead one, or A goes on first; either way
// A's run fails as busy (its page answers "The report was not made."),
// and nothing of it is left: B's start or A's own clean-up (on a new
// connection) removes what it wrote.
TEST(FrozenHostTest, AHostStoppedInARunHoldsNoOtherHostsRuns) {
  if (!orvel_test::TestPgConnInfo()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  for (const bool takenOver : {true, false}) {
    SCOPED_TRACE(takenOver ? "taken over by another host's start" : "going on before the grace");
    TestDataFolder folder(DbEngine::kPostgreSQL);
    // A short idle limit (the default is a minute) so that the test is
    // quick.
    std::string udl = folder.udl_text();
    while (!udl.empty() && (udl.back() == '\n' || udl.back() == '\r')) udl.pop_back();
    folder.WriteFile(folder.alias() + ".UDL", udl + ";idle_in_transaction_session_timeout=1500\r\n");
    ResetWorkingRecords();
    InitIssue();
    const ScopedHostRunClock hostClock;
    std::optional<platform::ScopedFixedClock> clock(std::in_place, platform::LocalTime{2006, 3, 14, 10, 0, 0});

    StoppingSession::Gate gate;
    std::string stoppedError;
    bool stoppedBusy = false;
    std::jthread stoppedHost([&] {
      ResetWorkingRecords();
      InitIssue();
      TWebDataModule1 dm;
      dm.ADOConnection.SetSessionDecorator([&gate](std::unique_ptr<Session> inner) {
        return std::unique_ptr<Session>(std::make_unique<StoppingSession>(std::move(inner), gate));
      });
      try {
        OpenWebData(folder.alias(), dm);
        const std::string id = StartReportRun("04", dm, [] { return std::string("500"); });
        try {
          WriteLines(dm, id, "04", 30, 10);
          stoppedError = "the run was written";
        } catch (...) {
          // What the page does with a failed run: gives its claim back.
          AbandonReportRun(id, "04", dm);
          throw;
        }
      } catch (const EDatabaseBusy& e) {
        stoppedBusy = true;
        stoppedError = e.what();
      } catch (const std::exception& e) {
        stoppedError = e.what();
      }
      // Should the gate never have closed, the test does not wait for it.
      std::lock_guard lock(gate.mu);
      gate.stopped = true;
      gate.cv.notify_all();
    });
    // A failed assertion lets A go on before the thread is joined.
    struct LetGoAtEnd {
      StoppingSession::Gate& gate;
      ~LetGoAtEnd() { gate.LetGo(); }
    } letGo{gate};
    gate.WaitStopped();
    ASSERT_NE(gate.backend, 0) << stoppedError;

    // Host B meanwhile: its runs go on.
    TWebDataModule1 other;
    OpenWebData(folder.alias(), other);
    ASSERT_EQ(StartReportRun("04", other, [] { return std::string("501"); }), "501");
    WriteLines(other, "501", "04", 25, 10);
    EXPECT_TRUE(ReportRunExists("501", "04", other));

    // The server ends A's session once it has stood idle past the limit
    // (waited for a minute at most, as a failsafe only).
    platform::ado::Connection& admin = folder.conn();
    const std::string gone = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(gate.backend);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         CountOf(admin, gone) != 0 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(CountOf(admin, gone), 0) << "the stopped host's session is still there";

    if (takenOver) {
      // Past the grace, B's next start takes A's run for a dead one without
      // waiting on anything of A's, and B's runs go on.
      clock.reset();
      clock.emplace(platform::LocalTime{2006, 3, 14, 10, 5, 0});
      ASSERT_EQ(StartReportRun("04", other, [] { return std::string("502"); }), "502");
      WriteLines(other, "502", "04", 25, 10);
      EXPECT_FALSE(ReportRunExists("500", "04", other));
    }

    // A goes on: its run fails as busy, and nothing more of it is written.
    gate.LetGo();
    stoppedHost.join();
    EXPECT_TRUE(stoppedBusy) << stoppedError;
    EXPECT_NE(stoppedError.find("idle_in_transaction_session_timeout"), std::string::npos) << stoppedError;
    WaitForReportRunRemovals();
    const std::string rows = "SELECT (SELECT count(*) FROM \"Rpthead\" WHERE \"AUser\" = $1) + "
                             "(SELECT count(*) FROM \"Rptdtl\" WHERE \"AUser\" = $1)";
    EXPECT_EQ(CountOf(admin, rows, {Value("500")}), 0);
    EXPECT_EQ(CountOf(admin, rows, {Value("501")}), 26);
    EXPECT_EQ(CountOf(admin, rows, {Value("502")}), takenOver ? 26 : 0);
    EXPECT_FALSE(ReportRunExists("500", "04", other));
    EXPECT_TRUE(ReportRunExists("501", "04", other));
  }
}

// A host stopped while it sends the rows of a batch stays inside its
// statement, which no limit of the server's ends, holding its run's head
// row. A start that finds that run stale leaves it for a later start
// instead of waiting on it (before: 20 s, then "busy"); once the row is
// free, the next start hides it.
TEST(FrozenHostTest, AStartDoesNotWaitOnAStaleRunThatATransactionHolds) {
  if (!orvel_test::TestPgConnInfo()) GTEST_SKIP() << "ORVEL_TEST_PG is not set";
  TestDataFolder folder(DbEngine::kPostgreSQL);
  ResetWorkingRecords();
  InitIssue();
  const ScopedHostRunClock hostClock;
  const platform::ScopedFixedClock clock(platform::LocalTime{2006, 3, 14, 10, 5, 0});
  const double longAgo =
      std::chrono::duration<double>(platform::NowUtc().time_since_epoch()).count() - 3 * kIncompleteRunGraceSeconds;
  platform::ado::Connection& seed = folder.conn();
  seed.Execute("INSERT INTO \"Rpthead\" (\"AUser\", \"ARptNum\", \"" + std::string(kRunWrittenColumn) + "\", \"" +
                   kRunCompleteColumn + "\") VALUES ('600', '04', $1, 0)",
               {Value(longAgo)});
  seed.Execute("INSERT INTO \"Rptdtl\" (\"AUser\", \"ARptNum\", \"IRptLineNum\", \"Av2MedStr2\") "
               "VALUES ('600', '04', 1, 'K1')");
  platform::ado::Connection holder;
  holder.OpenPostgreSQL(*orvel_test::TestPgConnInfo());
  std::vector<Row> schema;
  seed.session().Run("SELECT current_schema()", {}, &schema);
  holder.Execute("SET search_path = \"" + schema.at(0).at(0).AsString() + "\"");
  holder.Begin();
  holder.Execute("SELECT 1 FROM \"Rpthead\" WHERE \"AUser\" = '600' FOR UPDATE");

  TWebDataModule1 dm;
  OpenWebData(folder.alias(), dm);
  EXPECT_EQ(StartReportRun("04", dm, [] { return std::string("601"); }), "601");
  const std::string written =
      "SELECT \"" + std::string(kRunWrittenColumn) + "\" FROM \"Rpthead\" WHERE \"AUser\" = '600'";
  std::vector<Row> rows;
  seed.session().Run(written, {}, &rows);
  EXPECT_EQ(rows.at(0).at(0).AsFloat(), longAgo);

  holder.Rollback();
  EXPECT_EQ(StartReportRun("04", dm, [] { return std::string("602"); }), "602");
  WaitForReportRunRemovals();
  EXPECT_EQ(CountOf(seed, "SELECT count(*) FROM \"Rptdtl\" WHERE \"AUser\" = '600'"), 0);
  EXPECT_EQ(CountOf(seed, "SELECT count(*) FROM \"Rpthead\" WHERE \"AUser\" = '600'"), 0);
}

}  // namespace
