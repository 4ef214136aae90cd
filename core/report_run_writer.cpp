#include "core/report_run_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/report_run_hiding.h"
#include "core/text_trim.h"
#include "core/write_turns.h"
#include "platform/ado/write_transaction.h"

using namespace report_runs;
using platform::ado::Table;
using platform::ado::Value;

struct TReportRunTransaction::Capture {
  TWebDataModule1* module = nullptr;
  TReportRunOptions options;
  std::chrono::steady_clock::time_point lastBeat;
  bool haveRun = false;
  std::string user;
  std::string rptNum;
  // The run's claim token, and whether StartReportRun claimed the run on
  // this thread (its first write then finds the claim; else it takes the
  // id over, whatever rows it held).
  std::string token;
  bool claimed = false;
  bool haveHead = false;
  std::string headUser;
  std::string orgName;
  int16_t firstMonth = 0;
  TIssueHdr issue{};
  TRptDtlRow headRow{};
  // The lines made since the last write (their dates checked).
  std::vector<TRptDtlRow> batch;
  std::size_t mostHeld = 0;
  // Whether a write transaction of the run has committed: its old rows are
  // gone and its head row is there, not complete.
  bool written = false;
  bool committed = false;
  // SQLite: the connection's page cache while the run writes, raised from
  // the value kept here.
  bool cacheRaised = false;
  int64_t cacheBefore = 0;
  // The line table and its columns as SQL (LineTableSql), looked up with
  // the first batch of lines and kept for the run's later ones.
  std::string lineTable;
  std::vector<std::string> lineColumns;

  std::chrono::steady_clock::time_point Now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }

  // The run's names, and its claim (HeldClaim).
  void TakeRun(std::string_view u, std::string_view r);
  void Name(std::string_view u, std::string_view r) {
    if (!haveRun) {
      TakeRun(u, r);
    } else if (user != u || rptNum != r) {
      throw EDatabaseError("a report run transaction writes one run; it was given run " + std::string(u) + "/" +
                           std::string(r) + " after " + user + "/" + rptNum);
    }
  }

  void Write(bool last);
  void Abandon() noexcept;
  void RestoreCache() noexcept;
};

namespace {

// The page cache of an SQLite connection while it writes a run, in KiB.
// The lines of a batch land all over the two indexes by sort key, whose
// pages the default cache (2 MB) cannot hold from one batch to the next;
// re-reading and re-writing them took more than half of a run's time.
constexpr int64_t kRunWriteCacheKiB = 16384;

// How long a touch of a run's time waits for the database; it is retried at
// the next beat when it could not be made.
constexpr std::chrono::milliseconds kRunBeatDeadline{2000};

// Lines handed to the database at a time while a batch is written: the
// values of a line take about three times the memory of the line itself,
// so they are made for a few hundred lines at a time, not for the batch.
constexpr std::size_t kLinesPerAppend = 500;

// The runs being written in this process (TReportRunTransaction objects).
std::atomic<int> gRunsWriting{0};

// The transaction being built on this thread, or nullptr.
thread_local TReportRunTransaction::Capture* tCapture = nullptr;

// While the generator builds a run in memory, its claim's time is touched
// every kRunWriteBeatSeconds, so that no start takes a live run for one
// whose host died. Best effort: a touch the database refuses is made at the
// next beat.
void BeatRun(TReportRunTransaction::Capture& cap) {
  const auto now = cap.Now();
  if (!cap.haveRun || cap.module == nullptr ||
      now - cap.lastBeat < std::chrono::duration<double>(cap.options.beatSeconds)) {
    return;
  }
  cap.lastBeat = now;
  TWebDataModule1& dm = *cap.module;
  platform::ado::Connection& conn = dm.ADOConnection;
  try {
    const TWriteTurn turn(TWriteTurn::Kind::kReport, OnSQLite(dm));
    platform::ado::RunWriteTransaction(conn, kRunBeatDeadline, [&] {
      // SQLite numbers the parameters in the order they appear.
      // A run whose removal has begun keeps its mark: it is not revived;
      // nor is a claim that is no longer this run's.
      conn.Execute("UPDATE \"Rpthead\" SET " + kWrittenSql + " = $1 WHERE \"AUser\" = $2 AND \"ARptNum\" = $3 AND " +
                       kCompleteSql + " = 0 AND " + kWrittenSql + " <> $4 AND " + kClaimSql + " = $5",
                   {Value(RunClock(conn)), Value(CutText(cap.user, 8)), Value(CutText(cap.rptNum, 3)),
                    Value(kRunRemovedMark), Value(cap.token)});
    });
  } catch (const OrvelError&) {
  }
}

}  // namespace

namespace report_runs {

int RunsBeingWritten() { return gRunsWriting.load(); }

}  // namespace report_runs

void TouchReportRun() {
  if (TReportRunTransaction::Capture* cap = tCapture) BeatRun(*cap);
}

void AppendRptHead(std::string_view User, std::string_view RptNum, std::string_view OrgName,
                   int16_t FirstMonth, TWebDataModule1& DataModule) {
  if (TReportRunTransaction::Capture* cap = tCapture) {
    // Kept with the records it is built from, and written with the first
    // batch of lines (or at Commit).
    cap->Name(User, RptDtlRow.ARptNum.str());
    cap->haveHead = true;
    cap->headUser = std::string(User);
    cap->orgName = std::string(OrgName);
    cap->firstMonth = FirstMonth;
    cap->issue = IssueHdr;
    RptDtlRow.ABondStr = BondKeyText();
    cap->headRow = RptDtlRow;
    (void)RptNum;
    BeatRun(*cap);
    return;
  }
  Table& t = DataModule.RptHead;
  t.Open();
  t.Append();
  try {
    WriteRptHeadFields(User, RptNum, OrgName, FirstMonth, DataModule);
    t.Post();
  } catch (...) {
    // A refused row is dropped, never left in the buffer for the next move
    // of the cursor to post.
    t.Cancel();
    throw;
  }
}

void AppendRptDtl(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  if (TReportRunTransaction::Capture* cap = tCapture) {
    cap->Name(User, RptNum);
    report_lines::CheckLineDates(RptDtlRow);
    cap->batch.push_back(RptDtlRow);
    cap->mostHeld = std::max(cap->mostHeld, cap->batch.size());
    if (cap->batch.size() >= cap->options.linesPerBatch) {
      cap->Write(false);
    } else {
      BeatRun(*cap);
    }
    return;
  }
  Table& t = DataModule.RptDtl;
  t.Open();
  t.Append();
  try {
    WriteRptDtlFields(User, RptNum, DataModule);
    t.Post();
  } catch (...) {
    // A refused row is dropped, never left in the buffer for the next move
    // of the cursor to post.
    t.Cancel();
    throw;
  }
}

void DeleteReport(std::string_view /*User*/, std::string_view /*RptNum*/, TWebDataModule1& DataModule) {
  // Inside a run transaction the run's old rows go with its first write.
  if (tCapture != nullptr) return;
  // One statement per table over the current filter: the same rows as a
  // row-by-row delete from the first row to the end.
  DataModule.RptHead.Open();
  DataModule.RptHead.DeleteAll();
  DataModule.RptDtl.Open();
  DataModule.RptDtl.DeleteAll();
}

TReportRunTransaction::TReportRunTransaction(TWebDataModule1& DataModule, const TReportRunOptions& options)
    : module_(DataModule), capture_(std::make_unique<Capture>()) {
  if (tCapture != nullptr) throw EDatabaseError("a report run transaction is already open on this thread");
  capture_->module = &DataModule;
  capture_->options = options;
  capture_->options.linesPerBatch = std::max<std::size_t>(1, options.linesPerBatch);
  capture_->lastBeat = capture_->Now();
  tCapture = capture_.get();
  ++gRunsWriting;
}

TReportRunTransaction::~TReportRunTransaction() {
  if (tCapture == capture_.get()) tCapture = nullptr;
  if (!capture_->committed) capture_->Abandon();
  capture_->RestoreCache();
  --gRunsWriting;
}

std::size_t TReportRunTransaction::MostLinesHeld() const { return capture_->mostHeld; }

void TReportRunTransaction::Capture::TakeRun(std::string_view u, std::string_view r) {
  haveRun = true;
  user = std::string(u);
  rptNum = std::string(r);
  HeldClaim* held = FindClaim(user, rptNum);
  claimed = held != nullptr && held->pending;
  token = claimed ? held->token : NewClaimToken();
  // From here on the run is this writer's, under its token, for
  // AbandonReportRun too.
  KeepClaim(user, rptNum, token, false);
}

void TReportRunTransaction::Capture::Write(bool last) {
  TWebDataModule1& dm = *module;
  platform::ado::Connection& conn = dm.ADOConnection;
  const bool sqlite = OnSQLite(dm);
  const std::string lineUser = CutText(user, 8);
  const std::string lineRpt = CutText(rptNum, 3);
  const std::vector<Value> key{Value(lineUser), Value(lineRpt)};
  if (sqlite && !cacheRaised) {
    std::vector<platform::ado::Row> rows;
    conn.session().Run("PRAGMA cache_size", {}, &rows);
    cacheBefore = rows.empty() || rows[0].empty() ? -2000 : rows[0][0].AsInt();
    conn.Execute("PRAGMA cache_size = " + std::to_string(-kRunWriteCacheKiB));
    cacheRaised = true;
  }
  const auto budget = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(0.0, options.writeSeconds)));
  // The batch goes in one write transaction, or in several when writing it
  // takes longer than the budget; the last of them marks a last batch
  // complete.
  std::size_t from = 0;
  do {
    std::size_t upTo = from;
    const TWriteTurn turn(TWriteTurn::Kind::kReport, sqlite);
    platform::ado::RunWriteTransaction(conn, kReportWriteDeadline, [&] {
      upTo = from;  // a body run again starts over
      const double now = RunClock(conn);
      // The head row holds this run's claim, and its removal has not begun.
      auto holdsClaim = [&] {
        return conn.Execute("UPDATE \"Rpthead\" SET " + kWrittenSql + " = $1, " + kCompleteSql + " = 0 WHERE \"AUser\" "
                            "= $2 AND \"ARptNum\" = $3 AND " + kWrittenSql + " <> $4 AND " + kClaimSql + " = $5",
                            {Value(now), key[0], key[1], Value(kRunRemovedMark), Value(token)}) > 0;
      };
      if (!written) {
        if (claimed && haveHead && !holdsClaim()) {
          // Taken for a dead run and removed by another start: the id may
          // be another visitor's now.
          throw EReportRunLost("report run " + user + "/" + rptNum + " lost its claim before it was written");
        }
        // Every old row of the run, the lines without a sort key too: the
        // new lines reuse their numbers.
        conn.Execute("DELETE FROM \"Rptdtl\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2", key);
        conn.Execute("DELETE FROM \"Rpthead\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2", key);
        if (haveHead) {
          const TIssueHdr held = IssueHdr;
          const TRptDtlRow line = RptDtlRow;
          IssueHdr = issue;
          RptDtlRow = headRow;
          Table& head = dm.RptHead;
          try {
            head.Open();
            head.Append();
            WriteRptHeadFields(headUser, rptNum, orgName, firstMonth, dm);
            head.SetFloat(kRunWrittenColumn, now);
            head.SetFloat(kRunCompleteColumn, 0.0);
            head.SetString(kRunClaimColumn, token);
            head.Post();
          } catch (...) {
            head.Cancel();
            IssueHdr = held;
            RptDtlRow = line;
            throw;
          }
          IssueHdr = held;
          RptDtlRow = line;
        }
      } else if (haveHead && !holdsClaim()) {
        // Taken for a dead run and removed, or being removed, by another
        // start: the lines would belong to no run, or to another's.
        throw EReportRunLost("report run " + user + "/" + rptNum + " was removed while it was written");
      }
      if (upTo < batch.size() && lineColumns.empty()) report_lines::LineTableSql(conn.session(), lineTable, lineColumns);
      const auto began = Now();
      std::vector<platform::ado::Row> rows;
      while (upTo < batch.size()) {
        const std::size_t to = std::min(batch.size(), upTo + kLinesPerAppend);
        rows.clear();
        for (std::size_t i = upTo; i < to; ++i) rows.push_back(report_lines::LineRow(lineUser, lineRpt, batch[i]));
        conn.session().AppendRows(lineTable, lineColumns, rows);
        upTo = to;
        if (Now() - began >= budget) break;
      }
      if (last && upTo == batch.size() && haveHead) {
        // The run is complete with the transaction that writes its last
        // line; every earlier one leaves it marked as being written.
        conn.Execute("UPDATE \"Rpthead\" SET " + kCompleteSql + " = $1 WHERE \"AUser\" = $2 AND \"ARptNum\" = $3 "
                     "AND " + kClaimSql + " = $4",
                     {Value(now), key[0], key[1], Value(token)});
      }
    });
    written = true;
    from = upTo;
  } while (from < batch.size());
  batch.clear();
  lastBeat = Now();
}

void TReportRunTransaction::Capture::RestoreCache() noexcept {
  if (!cacheRaised || module == nullptr) return;
  cacheRaised = false;
  // The connection goes back to its pool as it came; a cache that stays
  // large costs memory only.
  try {
    module->ADOConnection.Execute("PRAGMA cache_size = " + std::to_string(cacheBefore));
  } catch (...) {
  }
}

void TReportRunTransaction::Capture::Abandon() noexcept {
  batch.clear();
  batch.shrink_to_fit();
  if (!written || module == nullptr) return;
  // Rows of the run are written and it will never be complete: they go
  // again. When that fails too (a full disk, a connection gone), the run is
  // left without its completion mark: never served, and removed by a later
  // start once the grace has passed.
  written = false;
  try {
    DeleteRunRows(module->ADOConnection, CutText(user, 8), CutText(rptNum, 3), &token);
  } catch (...) {
  }
}

void TReportRunTransaction::Commit() {
  if (tCapture != capture_.get()) throw EDatabaseError("the report run transaction was committed already");
  tCapture = nullptr;
  Capture& cap = *capture_;
  if (!cap.haveRun) {
    cap.committed = true;
    return;
  }
  cap.Write(true);
  cap.committed = true;
  cap.RestoreCache();
  cap.batch.shrink_to_fit();
  // The lines went past the dataset: it reads them afresh, from its first
  // row, on its next move.
  Table& lines = module_.RptDtl;
  lines.SetFilter(platform::ado::Filter(lines.filter()));
}
