#include "core/report_run_removal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/data_module.h"
#include "core/errors.h"
#include "core/report_run_claims.h"
#include "core/report_run_writer.h"
#include "platform/ado/write_transaction.h"

using namespace report_runs;
using platform::ado::Value;

namespace {

// Lines per delete statement (and write transaction), so that a step holds
// up a bid only briefly: at most kRowsPerDelete, fewer once a delete of that
// many takes longer than kDeleteSeconds (as the line table's indexes grow),
// down to kFewestRowsPerDelete.
constexpr int64_t kRowsPerDelete = 2000;
constexpr int64_t kFewestRowsPerDelete = 500;
constexpr double kDeleteSeconds = 0.1;

// A wait for the database within a step of the removal thread goes in
// slices this long, its stop asked between them, so that a stop never
// waits out a step's whole write deadline.
constexpr std::chrono::milliseconds kRemovalWaitSlice{100};

// How long the process's exit waits for the removal thread to end.
constexpr std::chrono::milliseconds kRemovalExitWait{500};

// How many times a step of the removal thread found the database busy and
// waited again (ReportRunRemovalWaits).
std::atomic<int> gRemovalWaits{0};

// The removal thread of this process (ScheduleReportRunRemoval): works
// through the Data Link files given to it, removing the hidden runs of
// each, and ends when none is left, or when it is stopped; the next
// schedule starts it again.
class RunRemover {
 public:
  void Schedule(const std::string& dataLink) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abandoned_) return;
    links_.insert(dataLink);
    if (running_) return;
    // Not running: a thread that was has returned, or is returning.
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
    try {
      thread_ = std::thread([this] { Work(); });
      running_ = true;
    } catch (const std::system_error& e) {
      links_.clear();
      if (!spawnReported_) {
        spawnReported_ = true;
        std::fprintf(stderr,
                     "report runs: the removal thread could not be started (%s); runs past their time stay "
                     "hidden until a later start removes them\n",
                     e.what());
      }
    }
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
  }

  bool Stop(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    links_.clear();
    if (abandoned_) return false;
    if (!running_) {
      if (thread_.joinable()) thread_.join();
      return true;
    }
    stopping_ = true;
    paced_.notify_all();
    if (!idle_.wait_for(lock, wait, [this] { return !running_; })) {
      // A statement that outlasts the wait: the thread is left to end on
      // its own (at exit, with the process); its state here is never
      // destroyed, and no other thread is started after it.
      thread_.detach();
      abandoned_ = true;
      std::fprintf(stderr,
                   "report runs: the removal thread did not stop within %lld ms and was left; the runs it had "
                   "not removed stay hidden until a later start removes them\n",
                   static_cast<long long>(wait.count()));
      return false;
    }
    thread_.join();
    return true;
  }

 private:
  void Work() {
    for (;;) {
      std::string link;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (links_.empty() || stopping_) {
          links_.clear();
          running_ = false;
          idle_.notify_all();
          return;
        }
        link = *links_.begin();
        links_.erase(links_.begin());
      }
      try {
        platform::ado::Connection conn;
        conn.OpenPooled(link);
        RemoveHiddenRuns(conn, TWriteTurn::Kind::kCleanup, [this] { return PaceStep(); },
                         [this] { return Stopping(); });
      } catch (const std::exception&) {
        // Given up for now: the runs stay hidden, never served, and the
        // next start that finds them schedules them again.
      }
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

  // Before each step of a removal: while runs are being written, their
  // visitors wait for them, so the removal (which takes the same disk and
  // grows the same write-ahead log their reads go through) makes one step
  // a second only; otherwise it goes on at once. Answers whether to stop.
  bool PaceStep() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto due = lastStep_ + std::chrono::seconds(1);
    while (!stopping_ && RunsBeingWritten() > 0 && std::chrono::steady_clock::now() < due) {
      paced_.wait_for(lock, std::chrono::milliseconds(20));
    }
    lastStep_ = std::chrono::steady_clock::now();
    return stopping_;
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::condition_variable paced_;
  std::chrono::steady_clock::time_point lastStep_{};
  std::set<std::string> links_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
  bool abandoned_ = false;
  bool spawnReported_ = false;
};

RunRemover& Remover() {
  // Never destroyed: a thread left running at exit (RunRemover::Stop)
  // still finds it.
  static RunRemover* remover = new RunRemover;
  // When the process ends by exit, the removal stops first: a step that
  // waits for the database gives up at its next slice and is rolled back,
  // and the rest stays hidden for a later start.
  static const struct StopAtExit {
    ~StopAtExit() { remover->Stop(kRemovalExitWait); }
  } stopAtExit;
  return *remover;
}

// One step of a removal in its own write transaction, taking its turn as
// `turnKind` says. Without `stopNow`, as any writer of report rows: a lock
// is waited for up to kReportWriteDeadline. With it, the wait goes in
// slices of kRemovalWaitSlice, the step tried again after each until
// kReportWriteDeadline has passed (then EDatabaseBusy, as without), and
// given up as soon as `stopNow` says so: answers false then, nothing of the
// step written.
bool RunRemovalStep(platform::ado::Connection& conn, TWriteTurn::Kind turnKind, const std::function<bool()>& stopNow,
                    const std::function<void()>& body) {
  const bool sqlite = conn.engine() == platform::ado::Engine::kSQLite;
  if (!stopNow) {
    const TWriteTurn turn(turnKind, sqlite);
    platform::ado::RunWriteTransaction(conn, kReportWriteDeadline, body);
    return true;
  }
  const auto giveUp = std::chrono::steady_clock::now() + kReportWriteDeadline;
  for (;;) {
    if (stopNow()) return false;
    try {
      const TWriteTurn turn(turnKind, sqlite);
      if (sqlite) {
        // The only wait is for the write lock, taken as the transaction
        // begins.
        platform::ado::RunWriteTransaction(conn, kRemovalWaitSlice, body);
      } else {
        // Each wait for a lock is cut at the slice; the statements keep
        // the whole deadline.
        platform::ado::RunWriteTransaction(conn, kReportWriteDeadline, [&] {
          conn.Execute("SET LOCAL lock_timeout = " + std::to_string(kRemovalWaitSlice.count()));
          body();
        });
      }
      return true;
    } catch (const EDatabaseBusy&) {
      if (std::chrono::steady_clock::now() >= giveUp) throw;
      ++gRemovalWaits;
    }
  }
}

}  // namespace

namespace report_runs {

bool RemoveHiddenRun(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
                     TWriteTurn::Kind turnKind, const std::function<bool()>& stop,
                     const std::function<bool()>& stopNow) {
  const bool sqlite = conn.engine() == platform::ado::Engine::kSQLite;
  const std::vector<Value> key{Value(user), Value(rpt)};
  // SQLite numbers the parameters in the order they appear.
  const std::vector<Value> hiddenKey{Value(user), Value(rpt), Value(kRunRemovedMark)};
  auto chunk = [](int64_t rows) {
    return "DELETE FROM \"Rptdtl\" WHERE \"orvel_row\" IN (SELECT \"orvel_row\" FROM \"Rptdtl\" "
           "WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 LIMIT " +
           std::to_string(rows) + ")";
  };
  int64_t rowsPerDelete = kRowsPerDelete;
  // Finds the head row hidden, and on PostgreSQL holds it against a removal
  // at the same moment deleting it (after which the id could be claimed).
  const std::string stillHidden = "UPDATE \"Rpthead\" SET " + kWrittenSql + " = " + kWrittenSql +
                                  " WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 AND " + kWrittenSql + " = $3";
  bool headGone = false;
  for (bool done = false; !done;) {
    if (stop && stop()) return false;
    const bool stepped = RunRemovalStep(conn, turnKind, stopNow, [&] {
      done = true;
      if (conn.Execute(stillHidden, hiddenKey) == 0) return;
      const auto began = std::chrono::steady_clock::now();
      const int64_t rows = rowsPerDelete;
      const int64_t deleted = conn.Execute(chunk(rows), key);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      if (took > kDeleteSeconds) {
        rowsPerDelete = std::max(kFewestRowsPerDelete, static_cast<int64_t>(rows * kDeleteSeconds / took));
      } else if (took < kDeleteSeconds / 2) {
        rowsPerDelete = std::min(kRowsPerDelete, rows * 2);
      }
      if (deleted == rows) {
        done = false;
        return;
      }
      // Fewer than a chunk: the lines are gone, unless another removal is
      // deleting them at the same moment (PostgreSQL; on SQLite each write
      // is the only one), whose rows the next chunk waits for.
      if (!sqlite) {
        std::vector<platform::ado::Row> left;
        conn.session().Run("SELECT 1 FROM \"Rptdtl\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 LIMIT 1", key,
                           &left);
        if (!left.empty()) {
          done = false;
          return;
        }
      }
      headGone = conn.Execute("DELETE FROM \"Rpthead\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 AND " +
                                  kWrittenSql + " = $3",
                              hiddenKey) > 0;
    });
    if (!stepped) return false;
  }
  return headGone;
}

int RemoveHiddenRuns(platform::ado::Connection& conn, TWriteTurn::Kind turnKind,
                     const std::function<bool()>& stop, const std::function<bool()>& stopNow) {
  const std::string hidden = "SELECT \"AUser\", \"ARptNum\" FROM \"Rpthead\" WHERE " + kWrittenSql +
                             " = $1 LIMIT " + std::to_string(kStaleRunsPerPass);
  int deleted = 0;
  std::vector<std::pair<std::string, std::string>> previous;
  for (;;) {
    if ((stop && stop()) || (stopNow && stopNow())) break;
    std::vector<platform::ado::Row> rows;
    conn.session().Run(hidden, {Value(kRunRemovedMark)}, &rows);
    std::vector<std::pair<std::string, std::string>> runs;
    for (const platform::ado::Row& row : rows) runs.emplace_back(row[0].AsString(), row[1].AsString());
    // The same runs twice over: their rows cannot be deleted by their key,
    // and another pass would find them again.
    if (runs.empty() || runs == previous) break;
    for (const auto& [user, rpt] : runs) {
      if (RemoveHiddenRun(conn, user, rpt, turnKind, stop, stopNow)) ++deleted;
    }
    previous = std::move(runs);
  }
  return deleted;
}

}  // namespace report_runs

void ScheduleReportRunRemoval(TWebDataModule1& DataModule) {
  static constexpr std::string_view kFileName = "FILE NAME=";
  const std::string& link = DataModule.ConnectionString;
  if (!link.starts_with(kFileName)) {
    // A module not opened from a Data Link file: removed here and now.
    RemoveHiddenRuns(DataModule.ADOConnection, TWriteTurn::Kind::kReport);
    return;
  }
  Remover().Schedule(link.substr(kFileName.size()));
}

void WaitForReportRunRemovals() { Remover().WaitIdle(); }

bool StopReportRunRemovals(std::chrono::milliseconds wait) { return Remover().Stop(wait); }

int ReportRunRemovalWaits() { return gRemovalWaits.load(); }
