// Report runs: writing a run's rows. The generators write a run so:
//   TReportRunTransaction run(DataModule);     // lines written in batches
//   ClearReportLine(RptNum);
//   SetReportFilter(User, RptNum, DataModule);
//   DeleteReport(User, RptNum, DataModule);
//   AppendRptHead(User, RptNum, OrgName, FirstMonth, DataModule);
//   ... fill RptDtlRow; AppendRptDtl(User, RptNum, DataModule); ...
//   ... TouchReportRun() for every issue read ...
//   run.Commit();
// The run's id was claimed by StartReportRun (core/report_run_claims.h),
// whose claim the writer takes over; the line and head-row images and their
// columns are core/report_lines.h.
//
// Every routine works on the data module that the calling page opened.
// Database errors (a missing table or column, a failed post) pass up as
// EDatabaseError.
//
// Threading: the run being written is kept on the thread that writes it.
// Writes of report rows take their turns at an SQLite database's writer
// after bid saves (core/write_turns.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/report_lines.h"
#include "core/report_run_claims.h"

class TWebDataModule1;

// Opens RptHead, appends a row, fills it with WriteRptHeadFields and posts
// it. Inside a TReportRunTransaction: keeps the head row for the run's
// first write instead.
void AppendRptHead(std::string_view User, std::string_view RptNum, std::string_view OrgName,
                   int16_t FirstMonth, TWebDataModule1& DataModule);

// Opens RptDtl, appends a row, fills it with WriteRptDtlFields and posts
// it. Inside a TReportRunTransaction: checks the line's dates and keeps it
// for the run's next batch instead.
void AppendRptDtl(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Deletes every row that the current filters of RptHead and RptDtl let
// through (opening them when closed); the caller sets them with
// SetReportFilter for the same run first. Inside a TReportRunTransaction:
// nothing (the run's old rows go with its first write).
void DeleteReport(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// How a run is written (TReportRunTransaction).
struct TReportRunOptions {
  // Lines kept in memory before they are written, in one write transaction
  // (at least 1). A batch of the default size holds about 5 MB and takes
  // about a tenth of a second to write on SQLite, which is as long as a bid
  // save waiting for SQLite's single writer is held up; fewer, larger
  // batches would rewrite fewer index pages per line.
  std::size_t linesPerBatch = 4000;
  // How often the run's time is touched between its writes
  // (kRunWriteBeatSeconds; tests shorten it).
  double beatSeconds = kRunWriteBeatSeconds;
  // How long one write transaction goes on writing lines: once it has
  // written lines for this long, the rest of the batch goes in the next
  // one, which takes its turn after waiting bid saves again. A batch thus
  // holds up a bid for about this long whatever the size of the line
  // table's indexes (a batch of the default size took seconds on SQLite
  // once they held millions of lines).
  double writeSeconds = 0.1;
  // The clock of the beat and of writeSeconds (tests inject one).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Touches the time of the run being written on this thread (inside a
// TReportRunTransaction) when its beat is due, as making a line does; else
// does nothing. A generator calls it for every issue it reads, so that a
// long stretch of issues that make no line (none in the report's years)
// does not leave its run to be taken for a dead one. Best effort: a touch
// the database refuses is made at the next beat.
void TouchReportRun();

// The write of a run, in short write transactions so that it never holds
// up a bid, and in memory bounded by one batch of lines whatever the size
// of the run. While it is open, AppendRptHead, AppendRptDtl and
// DeleteReport write nothing themselves: the head row is kept, each line is
// checked (its dates) and kept, and whenever linesPerBatch lines are kept
// they are written in one write transaction (on SQLite taking its turn
// after waiting bid saves, core/write_turns.h). The first transaction
// deletes the run's old rows (all its lines, whatever the filters) and
// writes the head row, not complete; each later one touches the run's time
// and finds its head row still there (a run removed meanwhile, or whose
// removal has begun, fails).
// Commit writes the lines left in the last transaction and marks the run
// complete there (kRunCompleteColumn), so a run is either complete or not
// served. A run of no more than one batch is thus written in one
// transaction at Commit, as a whole, unless writing it takes longer than
// writeSeconds (then in several, still marked complete with the last).
// Every write acts only while the run's head row holds the run's claim
// (see Ownership above); a claim found gone raises EReportRunLost. Between the writes, while the
// generator builds lines, the run's time is touched every
// kRunWriteBeatSeconds (best effort).
//
// Failure: a write that fails raises its error (EDatabaseBusy when the
// database stays busy beyond the wait allowed) from the call that made it
// (AppendRptDtl or Commit). Destroyed without a successful Commit (an
// exception left the generator): when nothing had been written, nothing is
// and the run's previous rows stay as they were; else the rows written are
// deleted again (best effort; if that fails too the run stays incomplete,
// never served, and a later start removes it after the grace). Afterwards
// RptDtl reads afresh from its first row. Precondition: the connection is
// open and no transaction is open on it; one run per object.
class TReportRunTransaction {
 public:
  explicit TReportRunTransaction(TWebDataModule1& DataModule, const TReportRunOptions& options = {});
  ~TReportRunTransaction();
  TReportRunTransaction(const TReportRunTransaction&) = delete;
  TReportRunTransaction& operator=(const TReportRunTransaction&) = delete;
  void Commit();

  // The most lines kept in memory at once so far (at most linesPerBatch).
  std::size_t MostLinesHeld() const;

  struct Capture;  // the run being written (report_run_writer.cpp)

 private:
  TWebDataModule1& module_;
  std::unique_ptr<Capture> capture_;
};

// For the removal thread (core/report_run_removal.cpp).
namespace report_runs {

// How many runs are being written in this process (TReportRunTransaction
// objects alive).
int RunsBeingWritten();

}  // namespace report_runs
