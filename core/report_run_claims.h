// Report runs: the run clock, a run's state in its head row, and the claim
// that makes a run one visitor's.
//
// Lifetime: a page starts a run with StartReportRun, which hides the runs
// older than the settings' age limit ([REPORTRUNS] MAXAGEHOURS, 24 hours by
// default) and the runs that were never completed (core/report_run_hiding.h;
// their lines go later, on the removal thread, core/report_run_removal.h),
// and claims an id that no live run of the report holds. The head row's
// Nv2MiscReal7 holds the time the run was last written (seconds since 1970,
// UTC, by the run clock, ReportRunClock). So the tables hold the runs of the
// last day, and two visitors never share a run's rows.
//
// Ownership: a claim carries a token of its own (the head row's
// AV2MiscStr2, kRunClaimColumn), kept on the thread that claimed. The
// writer of the run (core/report_run_writer.h) takes it over: its first
// write finds the claim, and each later write, touch and the completion
// mark acts only while the head row still holds the token; a failed
// writer's clean-up removes only a run that holds it. A writer that finds
// its claim gone (taken for a dead run and removed, and perhaps the id
// claimed again by another visitor) fails with EReportRunLost, which the
// pages answer "The report was not made.".
//
// Completion: a run is served only when it is complete. The head row's
// Nv2MiscReal8 holds the time the run's last line was committed, written in
// the run's last write transaction; 0 while the run is claimed or being
// written (a large run goes in several transactions). A head row
// written before runs were marked holds no value there and counts as
// complete when a generator wrote it (its AVsn is set), not when it is a
// claim of those days. A run that is not complete answers "no such run" to
// the pages (ReportRunExists); one whose last write lies more than
// kIncompleteRunGraceSeconds back (its host died, or its failure cleanup
// failed too) is removed by the next start. A run being written touches its
// time every kRunWriteBeatSeconds while its lines are built (and while its
// generator reads issues that make none, TouchReportRun) and with each of
// its write transactions, so a live run is never taken for a dead one.
//
// Every routine works on the data module that the calling page opened.
// Database errors pass up as EDatabaseError.
//
// Threading: the claims a thread holds are kept on that thread; the rest
// holds no state but the tests' clock switch (ScopedHostRunClock).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "platform/ado/connection.h"

class TWebDataModule1;

// The Rpthead column that holds the time a run was last written, in seconds
// since 1970 (UTC).
inline constexpr const char* kRunWrittenColumn = "Nv2MiscReal7";

// The Rpthead column that marks a run complete: the time its last line was
// committed (seconds since 1970, UTC); 0 while the run is being written;
// NULL on head rows written before runs were marked (counted complete when
// AVsn is set).
inline constexpr const char* kRunCompleteColumn = "Nv2MiscReal8";

// The Rpthead column that holds the claim's token (16 hex digits; empty on
// head rows written before runs carried one).
inline constexpr const char* kRunClaimColumn = "AV2MiscStr2";

// A run's writer found that the head row no longer holds its claim: the run
// was taken for a dead one and removed (or its removal has begun), and its
// id may be another visitor's run by now. Nothing more of the run is
// written; the pages answer "The report was not made.".
class EReportRunLost : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The time, in seconds since 1970 (UTC), by the one clock that times runs:
// every time written into a run's head row and every cut-off that judges a
// run stale come from it. PostgreSQL: the database server's clock
// (clock_timestamp()), so hosts whose clocks differ, or a host whose clock
// steps, judge a run alike. SQLite: the host's clock (platform::NowUtc()):
// an SQLite database is owned by one host (the README), so that host's
// clock is the only one that writes or judges its runs.
double ReportRunClock(TWebDataModule1& DataModule);

// For tests: while one lives, runs are timed by the host's clock
// (platform::NowUtc(), which tests pin) on PostgreSQL too. Made before any
// work starts and ended after it, like platform::ScopedFixedClock.
class ScopedHostRunClock {
 public:
  ScopedHostRunClock();
  ~ScopedHostRunClock();
  ScopedHostRunClock(const ScopedHostRunClock&) = delete;
  ScopedHostRunClock& operator=(const ScopedHostRunClock&) = delete;
};

// The time a run's head row takes when its removal begins (a removal goes
// in several write transactions): the run counts as long dead, so a later
// start finishes the removal, and its writer fails at its next write
// instead of writing into, or marking complete, a run being removed.
inline constexpr double kRunRemovedMark = -1.0;

// How long after its last write a run that is not complete counts as being
// written still; after that, the next start removes it.
inline constexpr double kIncompleteRunGraceSeconds = 120.0;

// How often a run being generated or written touches its time (the grace is
// several times this, with room for a write that waits for its turn).
inline constexpr double kRunWriteBeatSeconds = 15.0;

// How many ids StartReportRun draws before it takes the oldest run's.
inline constexpr int kMaxRunIdDraws = 64;

// Starts a new run of report RptNum and answers its id. First hides
// (HideStaleReportRuns): every complete run (of any report number) written
// more than ReadReportRunMaxAgeHours() ago, every run not complete whose
// last write lies more than kIncompleteRunGraceSeconds back, and every run
// with no time kept (written before the time was kept), by the run clock.
// Hidden runs are never served, and their lines go in short steps on a
// thread of this library (ScheduleReportRunRemoval), off the visitor's
// path; a host that stops part-way leaves the rest hidden, and the next
// start schedules it again. Then draws ids with `drawId` (NewRandomUserId
// by default) until one is held by no run of RptNum, and claims it by
// writing the run's head row with the time and a new claim token only, not
// complete (the generator's head replaces it, keeping the token); the token
// is kept on this thread for the run's writer (TReportRunTransaction) and
// AbandonReportRun. An id held by a live run, or claimed by another
// visitor at the same moment (the unique key of Rpthead decides), is drawn
// again; after kMaxRunIdDraws draws the complete run of RptNum written
// first is deleted and its id taken. Each step is its own short write
// transaction; EDatabaseBusy when the database stays busy.
std::string StartReportRun(std::string_view RptNum, TWebDataModule1& DataModule);
std::string StartReportRun(std::string_view RptNum, TWebDataModule1& DataModule,
                           const std::function<std::string()>& drawId);

// Deletes the rows of one run (its completion mark first, its time set to
// kRunRemovedMark with it, then its lines, then its head row), in short
// write transactions: a run that StartReportRun claimed and whose
// generation failed. When this thread claimed or wrote the run, only while
// its head row still holds that claim: a run that was taken for a dead one
// and whose id another visitor holds now is left alone. Best effort: a
// failure to delete is swallowed (the caller reports the failure that made
// it abandon the run) and answered false; the run, never marked complete,
// is then never served and the next start removes it after the grace.
bool AbandonReportRun(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// True when the run has its head row and is complete: a run that the age
// limit removed, that never was, or that is not (yet, or ever) complete has
// none.
bool ReportRunExists(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// For the other report run files: the head row's state as SQL, the write
// deadline, and the claims this thread holds.
namespace report_runs {

// How long a writer of report rows waits for the database.
inline constexpr std::chrono::milliseconds kReportWriteDeadline{20000};

// Stale or hidden runs looked up at a time; the work goes on until none is
// left.
inline constexpr int kStaleRunsPerPass = 50;

// The state columns as SQL names.
inline const std::string kWrittenSql = std::string("\"") + kRunWrittenColumn + "\"";
inline const std::string kCompleteSql = std::string("\"") + kRunCompleteColumn + "\"";
inline const std::string kClaimSql = std::string("\"") + kRunClaimColumn + "\"";

// A head row of a complete run: marked so, or written before runs were
// marked by a generator (a claim of those days holds no AVsn); and of one
// that is not.
inline const std::string kCompleteRun = std::string("(\"") + kRunCompleteColumn + "\" <> 0 OR (\"" +
                                        kRunCompleteColumn + "\" IS NULL AND \"AVsn\" IS NOT NULL))";
inline const std::string kIncompleteRun = std::string("(\"") + kRunCompleteColumn + "\" = 0 OR (\"" +
                                          kRunCompleteColumn + "\" IS NULL AND \"AVsn\" IS NULL))";

// Whether the module's connection is to SQLite (whose writers take turns,
// core/write_turns.h).
bool OnSQLite(TWebDataModule1& dm);

// The run clock (ReportRunClock) of a connection.
double RunClock(platform::ado::Connection& conn);

// A new claim token: 16 hex digits from the system's entropy source.
std::string NewClaimToken();

// A run this thread claimed or wrote, one per report number: the token its
// writer and AbandonReportRun act under. `pending`: claimed by
// StartReportRun and not yet taken over by a writer.
struct HeldClaim {
  std::string user;
  std::string rpt;
  std::string token;
  bool pending = false;
};

// The claim this thread holds on run user/rpt (cut to 4 and 3 characters),
// or nullptr.
HeldClaim* FindClaim(std::string_view user, std::string_view rpt);

// Keeps `token` as this thread's claim on run user/rpt, in place of any
// claim it held on a run of the same report number.
void KeepClaim(std::string_view user, std::string_view rpt, const std::string& token, bool pending);

}  // namespace report_runs
