// Report work tables: a combined report is computed once into the tables
// Rpthead (one head row per run, dataset RptHead) and Rptdtl (the lines,
// dataset RptDtl) and read back page by page.
//
// A report run is named by AUser (three decimal digits "000" to "999",
// kept by the pages in the cookie UID) and ARptNum ("04" combined debt
// service, "61" allocations, "07" combined indebtedness). The unique keys of
// Rpthead (AUser, ARptNum) and Rptdtl (AUser, ARptNum, IRptLineNum) hold one
// head row per run and one line per line number.
//
// Lifetime: a page starts a run with StartReportRun, which hides the runs
// older than the settings' age limit ([REPORTRUNS] MAXAGEHOURS, 24 hours by
// default) and the runs that were never completed (their lines go later, on
// a thread of this library, see StartReportRun), and claims an id that no
// live run of the report holds. The head row's Nv2MiscReal7 holds the time
// the run was last written (seconds since 1970, UTC, by the run clock,
// ReportRunClock). So the tables hold the runs of the last day, and two
// visitors never share a run's rows.
//
// Ownership: a claim carries a token of its own (the head row's
// AV2MiscStr2, kRunClaimColumn), kept on the thread that claimed. The
// writer of the run takes it over: its first write finds the claim, and
// each later write, touch and the completion mark acts only while the head
// row still holds the token; a failed writer's clean-up removes only a run
// that holds it. A writer that finds its claim gone (taken for a dead run
// and removed, and perhaps the id claimed again by another visitor) fails
// with EReportRunLost, which the pages answer "The report was not made.".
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
// Writing a run (the generators):
//   TReportRunTransaction run(DataModule);     // lines written in batches
//   ClearReportLine(RptNum);
//   SetReportFilter(User, RptNum, DataModule);
//   DeleteReport(User, RptNum, DataModule);
//   AppendRptHead(User, RptNum, OrgName, FirstMonth, DataModule);
//   ... fill RptDtlRow; AppendRptDtl(User, RptNum, DataModule); ...
//   ... TouchReportRun() for every issue read ...
//   run.Commit();
// Reading it back (the report pages): SetReportFilter, then NextReportLine,
// LoadReportLine and LocateReportLine; ReportLineYearWithin finds the years
// that have lines.
//
// Every routine works on the data module that the calling page opened.
// Database errors (a missing table or column, a failed post) pass up as
// EDatabaseError.
//
// Threading: RptDtlRow is thread_local, like the other working records.
// Writes of report rows take their turns at an SQLite database's writer
// after bid saves (core/write_turns.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dates.h"
#include "core/errors.h"
#include "core/fixed_text.h"
#include "platform/ado/connection.h"

class TWebDataModule1;

// The head-row values carried by RptDtlRow; each field fills the Rpthead
// column of the same name. ClearReportLine resets them and nothing sets them
// afterwards, so the head row receives the reset values.
struct TRptDtlHead {
  TDateRec DMiscDt1{};
  TDateRec DMiscDt2{};
  bool LDtlsBool{};
  bool LDTotsBool{};
  bool LMTotsBool{};
  bool LSTotsBool{};
  bool LYtotsBool{};
  double NMiscReal1{};
  double NMiscReal2{};
  double NMiscReal3{};
  FixedText<63> AMiscStr1;
  int32_t SMiscInt1{};
  FixedText<8> AShortStr1;
  FixedText<10> ADtStr1;
};

// The image of one Rptdtl row plus the head-row values. ClearReportLine
// resets every number and switch to 0/off, every text to empty and every
// date to 1920-01-01. A line builder sets the fields of its report; the
// others keep their values from the previous line.
struct TRptDtlRow {
  FixedText<3> ARptNum;
  FixedText<17> ABondStr;
  TRptDtlHead Head;
  FixedText<80> Av2MedStr2;  // the sort key
  int32_t IRptLineNum{};
  TDateRec DCpnDt{};
  int32_t SFMo{};
  int32_t SFYr{};
  double NCpnRt{};
  double NIntAmt{};
  double NPrnAmt{};
  double NCrdEnh{};
  double NDsv{};
  int32_t NPds{};
  double NIntFact1{};
  double NLineTots{};
  double NMiscPct1{};
  TDateRec DMiscDt1{};
  TDateRec DMiscDt2{};
  TDateRec DMiscDt3{};
  int32_t IMiscInt1{};
  int32_t IMiscInt2{};
  int32_t IMiscInt3{};
  int32_t IMiscInt4{};
  int32_t SMiscShortInt1{};
  bool LMiscSw1{};
  bool LMiscSw2{};
  bool LMiscSw3{};
  bool LMiscSw4{};
  double NMiscReal1{};
  double NMiscReal2{};
  double NMiscReal3{};
  double NMiscRt1{};
  FixedText<8> AShortStr1;
  FixedText<8> AShortStr2;
  FixedText<8> AShortStr3;
  FixedText<12> ADtStr1;
  FixedText<60> AMedStr;
  FixedText<80> ALongStr;
  FixedText<60> AMedStr2;
  double NMiscReal4{};
  double NMiscReal5{};
  double NMiscReal6{};
  double NMiscReal7{};
  double NMiscReal8{};
  FixedText<8> AShortStr4;
  FixedText<8> AShortStr5;
  FixedText<8> AShortStr6;
  int32_t IMiscInt5{};
  int32_t IMiscInt6{};
  int32_t IMiscInt7{};
  TDateRec DMiscDt4{};
  TDateRec DMiscDt5{};
  TDateRec DMiscDt6{};
  bool LMiscSw5{};
  bool LMiscSw6{};
  bool LMiscSw7{};
  bool LMiscSw8{};
};

extern thread_local TRptDtlRow RptDtlRow;

// Resets RptDtlRow (see TRptDtlRow) and sets its ARptNum to RptNum (cut to
// 3 characters).
void ClearReportLine(std::string_view RptNum);

// Opens RptHead, appends a row, fills it with WriteRptHeadFields and posts
// it.
void AppendRptHead(std::string_view User, std::string_view RptNum, std::string_view OrgName,
                   int16_t FirstMonth, TWebDataModule1& DataModule);

// Sets the columns of the RptHead row in edit: AUser (User), ARptNum
// (RptDtlRow.ARptNum), ABondStr (BondKeyText() cut to 17, also stored in
// RptDtlRow.ABondStr), AIssuerName and ABondDesc (of IssueHdr, trimmed),
// AUserName (OrgName, trimmed), DDatedDt and DDelivDt (of IssueHdr), DRunDt
// (today), AVsn "10.00", ARunTimeStamp (the local hour ":" minute, without
// leading zeros: 9:05 gives "9:5"), DMiscDt1, DMiscDt2 and the other Head
// values, S1stMoFy (FirstMonth), ARptAlias ":ORVELDB", and NTic, NNic,
// NANic, NAyl (IssueHdr NTIC, NNIC, NArbNIC, NArbYldLmt, each times 100).
// The RptNum argument is not used: the row takes RptDtlRow.ARptNum.
// Precondition: RptHead is in Insert/Append or Edit state.
void WriteRptHeadFields(std::string_view User, std::string_view RptNum, std::string_view OrgName,
                        int16_t FirstMonth, TWebDataModule1& DataModule);

// Opens RptDtl, appends a row, fills it with WriteRptDtlFields and posts
// it.
void AppendRptDtl(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Sets the columns of the RptDtl row in edit: AUser and ARptNum from the
// arguments, every other written column from the RptDtlRow field of the
// same name (the later "v2" spare columns are left empty). A date field
// that is no calendar date (month 1..12, day 1..month length, year 1..9999)
// raises EConvertError naming the field and the date.
void WriteRptDtlFields(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Restricts RptHead to AUser = User AND ARptNum = RptNum, and RptDtl to the
// same run with 0 <= IRptLineNum <= 99999999 and Av2MedStr2 > "" (a line with
// an empty sort key is never read back). User is cut to 4 characters,
// RptNum to 3. The values are bound, never spliced into the filter text.
// Opens neither dataset.
void SetReportFilter(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Deletes every row that the current filters of RptHead and RptDtl let
// through (opening them when closed); the caller sets them with
// SetReportFilter for the same run first.
void DeleteReport(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Id := a new run id, a whole number 0 to 999 drawn from a generator
// seeded anew on every call, written as three digits ("007", "042").
void NewRandomUserId(std::string& Id);
std::string NewRandomUserId();

// The three-digit text of n (0 to 999): 0 gives "000", 57 gives "057".
std::string ReportUserIdText(int n);

// With First moves RptDtl (opened when closed) to its first row, else to
// the next; when a row is there loads it with LoadReportLine and answers
// true; at the end answers false and leaves RptDtlRow as it was.
bool NextReportLine(bool First, TWebDataModule1& DataModule);

// Copies the current RptDtl row into RptDtlRow (every written column but
// AUser and ARptNum; texts cut to their field sizes). RptDtlRow.ARptNum and
// Head are left as they are.
void LoadReportLine(TWebDataModule1& DataModule);

// Opens RptDtl when closed, orders it by AUser;ARptNum;AV2MedStr2;DCpnDt,
// looks for the first line whose AUser, ARptNum and AV2MedStr2 equal User,
// RptNum and Key (letter case ignored, whole values), then loads the
// current row: the found line, or, when none matched, whatever row the
// cursor stands on (callers must not rely on which).
void LocateReportLine(std::string_view User, std::string_view RptNum, std::string_view Key,
                      TWebDataModule1& DataModule);

// The fiscal year (SFYr) of the lines of run User/RptNum nearest to the
// range from..to: the smallest year of a line in it when `smallest`, else
// the largest; none when no line of the run lies in it. Only lines that
// SetReportFilter lets through count. One seek on the run's sort key,
// which begins with the line's fiscal year in four digits (the years of
// lines are those of dates from 1921 to 2399, plus one), so it costs the
// same whatever the size of the run and however many years lie between:
// years outside 1000 to 9999 hold no lines. User is cut to 4 characters,
// RptNum to 3; the values are bound.
std::optional<int32_t> ReportLineYearWithin(std::string_view User, std::string_view RptNum, int64_t from,
                                            int64_t to, bool smallest, TWebDataModule1& DataModule);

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

// Deletes every complete run last written before `expiredBefore`, every run
// not complete last written before `abandonedBefore` (seconds since 1970,
// UTC, by the run clock), every run with no time kept, and every run hidden
// already; answers how many runs it deleted. All of them go, here and now,
// a few runs at a time and each run's lines in short write transactions (on
// SQLite each takes its turn after waiting bid saves), so a backlog of any
// size never holds up a bid for more than one batch. Two removals at once
// share the work: a run that the other has deleted is simply not found
// again. (A start only hides them: StartReportRun.)
int DeleteStaleReportRuns(double expiredBefore, double abandonedBefore, TWebDataModule1& DataModule);

// Hides every run that DeleteStaleReportRuns would delete (its completion
// mark off and its time kRunRemovedMark, one short write transaction per
// run; a run touched by its writer since it was found stale stays as it
// is) and answers how many it hid. Hidden runs are never served. On
// PostgreSQL a run whose head row another transaction holds (its writer
// at work, or a host stopped in the middle of a write) is left for a later
// start instead of being waited for.
int HideStaleReportRuns(double expiredBefore, double abandonedBefore, TWebDataModule1& DataModule);

// Has the hidden runs of DataModule's database removed on the removal
// thread of this process: their lines a few thousand per write transaction,
// each taking its turn after bid saves and after waiting run writes (and
// one a second while runs are being written in this process), then their
// head rows. Started when it is not running; when the thread cannot
// be made, the failure is reported once on stderr and the runs stay hidden
// until a later start schedules them again. A failed removal is given up
// quietly the same way.
void ScheduleReportRunRemoval(TWebDataModule1& DataModule);

// Waits until the removal thread has nothing left to do (tools and tests).
void WaitForReportRunRemovals();

// True when the run has its head row and is complete: a run that the age
// limit removed, that never was, or that is not (yet, or ever) complete has
// none.
bool ReportRunExists(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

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

  struct Capture;  // the run being written (report_tables.cpp)

 private:
  TWebDataModule1& module_;
  std::unique_ptr<Capture> capture_;
};
