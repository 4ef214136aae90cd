#include "core/report_tables.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/column_values.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/settings.h"
#include "core/text_trim.h"
#include "core/write_turns.h"
#include "platform/ado/write_transaction.h"
#include "platform/os/clock.h"

thread_local TRptDtlRow RptDtlRow;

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

using column_values::DateOf;
using platform::ado::Filter;
using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::LocateOptions;
using platform::ado::Table;
using platform::ado::Value;

// The date columns take a calendar date; anything else would be stored as a
// text the readers turn into the empty date, so it is refused instead, the
// way the date encoding of the class library refuses it.
platform::ado::Date ColumnDate(const TDateRec& d, const char* field) {
  bool valid = d.Year >= 1 && d.Year <= 9999 && d.Month >= 1 && d.Month <= 12 && d.Day >= 1;
  if (valid) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = kDays[d.Month - 1];
    if (d.Month == 2 && IsLeapYear(d.Year)) last = 29;
    valid = d.Day <= last;
  }
  if (!valid) {
    throw EConvertError("the report line field " + std::string(field) + " holds " + std::to_string(d.Year) +
                        "-" + std::to_string(d.Month) + "-" + std::to_string(d.Day) +
                        ", which is not a valid date");
  }
  return platform::ado::Date{d.Year, d.Month, d.Day};
}

// The page cache of an SQLite connection while it writes a run, in KiB.
// The lines of a batch land all over the two indexes by sort key, whose
// pages the default cache (2 MB) cannot hold from one batch to the next;
// re-reading and re-writing them took more than half of a run's time.
constexpr int64_t kRunWriteCacheKiB = 16384;

// How long a writer of report rows waits for the database.
constexpr std::chrono::milliseconds kReportWriteDeadline{20000};
// Lines per delete statement (and write transaction), for the same reason:
// at most kRowsPerDelete, fewer once a delete of that many takes longer
// than kDeleteSeconds (as the line table's indexes grow), down to
// kFewestRowsPerDelete.
constexpr int64_t kRowsPerDelete = 2000;
constexpr int64_t kFewestRowsPerDelete = 500;
constexpr double kDeleteSeconds = 0.1;
// Stale runs looked up at a time by a start; the start goes on until none
// is left.
constexpr int kStaleRunsPerPass = 50;
// How long a touch of a run's time waits for the database; it is retried at
// the next beat when it could not be made.
constexpr std::chrono::milliseconds kRunBeatDeadline{2000};

// A head row of a complete run: marked so, or written before runs were
// marked by a generator (a claim of those days holds no AVsn).
const std::string kCompleteRun = std::string("(\"") + kRunCompleteColumn + "\" <> 0 OR (\"" + kRunCompleteColumn +
                                 "\" IS NULL AND \"AVsn\" IS NOT NULL))";
const std::string kIncompleteRun = std::string("(\"") + kRunCompleteColumn + "\" = 0 OR (\"" + kRunCompleteColumn +
                                   "\" IS NULL AND \"AVsn\" IS NULL))";

bool OnSQLite(TWebDataModule1& dm) {
  return dm.ADOConnection.engine() == platform::ado::Engine::kSQLite;
}

double SecondsNow() {
  return std::chrono::duration<double>(platform::NowUtc().time_since_epoch()).count();
}

// Lines handed to the database at a time while a batch is written: the
// values of a line take about three times the memory of the line itself,
// so they are made for a few hundred lines at a time, not for the batch.
constexpr std::size_t kLinesPerAppend = 500;

// The line columns a run writes, in the order of LineRow; the later "v2"
// spare columns are left to their defaults.
constexpr const char* kLineColumns[] = {
    "AUser",      "ARptNum",    "ABondStr",   "Av2MedStr2", "IRptLineNum", "DCpnDt",     "SFMo",
    "SFYr",       "NCpnRt",     "NIntAmt",    "NPrnAmt",    "NCrdEnh",     "NDsv",       "NPds",
    "NIntFact1",  "NLineTots",  "NMiscPct1",  "DMiscDt1",   "DMiscDt2",    "DMiscDt3",   "IMiscInt1",
    "IMiscInt2",  "IMiscInt3",  "IMiscInt4",  "SMiscShortInt1", "LMiscSw1", "LMiscSw2",   "LMiscSw3",
    "LMiscSw4",   "NMiscReal1", "NMiscReal2", "NMiscReal3", "NMiscRt1",    "AShortStr1", "AShortStr2",
    "AShortStr3", "AMedStr",    "ALongStr",   "ADtStr1",    "AMedStr2",    "AShortStr4", "AShortStr5",
    "AShortStr6", "NMiscReal4", "NMiscReal5", "NMiscReal6", "NMiscReal7",  "NMiscReal8", "LMiscSw5",
    "LMiscSw6",   "LMiscSw7",   "LMiscSw8",   "IMiscInt7",  "IMiscInt5",   "IMiscInt6",  "DMiscDt4",
    "DMiscDt5",   "DMiscDt6"};
constexpr std::size_t kLineColumnCount = std::size(kLineColumns);

// One line as the line table takes it, in the order of kLineColumns: the
// values the dataset would bind for WriteRptDtlFields (texts already within
// their columns' sizes, which exceed the fields'; dates as their text;
// switches as 0 or 1). A date that is no calendar date raises EConvertError
// before anything is kept.
platform::ado::Row LineRow(const std::string& user, const std::string& rpt, const TRptDtlRow& r) {
  // Dates first: a refused line leaves nothing built.
  const platform::ado::Date cpn = ColumnDate(r.DCpnDt, "DCpnDt");
  const platform::ado::Date d1 = ColumnDate(r.DMiscDt1, "DMiscDt1");
  const platform::ado::Date d2 = ColumnDate(r.DMiscDt2, "DMiscDt2");
  const platform::ado::Date d3 = ColumnDate(r.DMiscDt3, "DMiscDt3");
  const platform::ado::Date d4 = ColumnDate(r.DMiscDt4, "DMiscDt4");
  const platform::ado::Date d5 = ColumnDate(r.DMiscDt5, "DMiscDt5");
  const platform::ado::Date d6 = ColumnDate(r.DMiscDt6, "DMiscDt6");
  // Built value by value: a braced list would copy every text once more.
  platform::ado::Row row;
  row.reserve(kLineColumnCount);
  auto text = [&](const std::string& v) { row.emplace_back(v); };
  auto whole = [&](int64_t v) { row.emplace_back(v); };
  auto real = [&](double v) { row.emplace_back(v); };
  auto date = [&](const platform::ado::Date& v) { row.emplace_back(v); };
  auto sw = [&](bool v) { row.emplace_back(static_cast<int64_t>(v ? 1 : 0)); };
  text(user);
  text(rpt);
  text(r.ABondStr.str());
  text(r.Av2MedStr2.str());
  whole(r.IRptLineNum);
  date(cpn);
  whole(r.SFMo);
  whole(r.SFYr);
  real(r.NCpnRt);
  real(r.NIntAmt);
  real(r.NPrnAmt);
  real(r.NCrdEnh);
  real(r.NDsv);
  whole(r.NPds);
  real(r.NIntFact1);
  real(r.NLineTots);
  real(r.NMiscPct1);
  date(d1);
  date(d2);
  date(d3);
  whole(r.IMiscInt1);
  whole(r.IMiscInt2);
  whole(r.IMiscInt3);
  whole(r.IMiscInt4);
  whole(r.SMiscShortInt1);
  sw(r.LMiscSw1);
  sw(r.LMiscSw2);
  sw(r.LMiscSw3);
  sw(r.LMiscSw4);
  real(r.NMiscReal1);
  real(r.NMiscReal2);
  real(r.NMiscReal3);
  real(r.NMiscRt1);
  text(r.AShortStr1.str());
  text(r.AShortStr2.str());
  text(r.AShortStr3.str());
  text(r.AMedStr.str());
  text(r.ALongStr.str());
  text(r.ADtStr1.str());
  text(r.AMedStr2.str());
  text(r.AShortStr4.str());
  text(r.AShortStr5.str());
  text(r.AShortStr6.str());
  real(r.NMiscReal4);
  real(r.NMiscReal5);
  real(r.NMiscReal6);
  real(r.NMiscReal7);
  real(r.NMiscReal8);
  sw(r.LMiscSw5);
  sw(r.LMiscSw6);
  sw(r.LMiscSw7);
  sw(r.LMiscSw8);
  whole(r.IMiscInt7);
  whole(r.IMiscInt5);
  whole(r.IMiscInt6);
  date(d4);
  date(d5);
  date(d6);
  return row;
}

// The line table's name and the columns of kLineColumns as SQL, spelled as
// the database spells them (a database made by an older tool may differ in
// letter case).
void LineTableSql(platform::ado::Session& session, std::string& table, std::vector<std::string>& columns) {
  auto quoted = [](std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  };
  auto sameName = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  std::string actual;
  const std::vector<platform::ado::ColumnInfo> found = session.DescribeTable("Rptdtl", &actual);
  if (found.empty()) throw EDatabaseError("the table Rptdtl does not exist");
  // Both are set only once every column is found.
  std::vector<std::string> spelled;
  spelled.reserve(kLineColumnCount);
  for (const char* name : kLineColumns) {
    auto it = std::find_if(found.begin(), found.end(), [&](const platform::ado::ColumnInfo& c) {
      return sameName(c.name, name);
    });
    if (it == found.end()) throw EDatabaseError(std::string("the table Rptdtl has no column ") + name);
    spelled.push_back(quoted(it->name));
  }
  table = quoted(actual);
  columns = std::move(spelled);
}

// A line refused by the date columns raises EConvertError (LineRow).
void CheckLineDates(const TRptDtlRow& r) {
  ColumnDate(r.DCpnDt, "DCpnDt");
  ColumnDate(r.DMiscDt1, "DMiscDt1");
  ColumnDate(r.DMiscDt2, "DMiscDt2");
  ColumnDate(r.DMiscDt3, "DMiscDt3");
  ColumnDate(r.DMiscDt4, "DMiscDt4");
  ColumnDate(r.DMiscDt5, "DMiscDt5");
  ColumnDate(r.DMiscDt6, "DMiscDt6");
}

const std::string kWrittenSql = std::string("\"") + kRunWrittenColumn + "\"";
const std::string kCompleteSql = std::string("\"") + kRunCompleteColumn + "\"";
const std::string kClaimSql = std::string("\"") + kRunClaimColumn + "\"";

std::atomic<int> gHostRunClocks{0};

// The runs being written in this process (TReportRunTransaction objects).
std::atomic<int> gRunsWriting{0};

// The run clock (ReportRunClock) of a connection.
double RunClock(platform::ado::Connection& conn) {
  if (conn.engine() == platform::ado::Engine::kSQLite || gHostRunClocks.load() > 0) return SecondsNow();
  std::vector<platform::ado::Row> rows;
  conn.session().Run("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS DOUBLE PRECISION)", {}, &rows);
  if (rows.empty() || rows[0].empty()) throw EDatabaseError("the database server did not tell its time");
  return rows[0][0].AsFloat();
}

// A new claim token: 16 hex digits from the system's entropy source.
std::string NewClaimToken() {
  std::random_device entropy;
  const uint64_t value = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token(16, '0');
  for (int i = 0; i < 16; ++i) token[i] = kHex[(value >> (4 * (15 - i))) & 15];
  return token;
}

// The runs this thread claimed or wrote, one per report number: the token
// its writer and AbandonReportRun act under. `pending`: claimed by
// StartReportRun and not yet taken over by a writer.
struct HeldClaim {
  std::string user;
  std::string rpt;
  std::string token;
  bool pending = false;
};
thread_local std::vector<HeldClaim> tClaims;

HeldClaim* FindClaim(std::string_view user, std::string_view rpt) {
  const std::string u = CutText(user, 4);
  const std::string r = CutText(rpt, 3);
  for (HeldClaim& c : tClaims) {
    if (c.user == u && c.rpt == r) return &c;
  }
  return nullptr;
}

void KeepClaim(std::string_view user, std::string_view rpt, const std::string& token, bool pending) {
  const std::string r = CutText(rpt, 3);
  std::erase_if(tClaims, [&](const HeldClaim& c) { return c.rpt == r; });
  tClaims.push_back(HeldClaim{CutText(user, 4), r, token, pending});
}

// Hides one run in one write transaction: its completion mark goes, so
// that it is no longer served, and its time becomes kRunRemovedMark, so
// that its writer fails at its next write instead of marking complete a
// run whose lines are going. With `token`, only while the head row holds
// that claim; with `onlyIf` (a condition on the head row, its parameters
// $4 and on in `onlyIfParams`), only while the head row still meets it: a
// run found stale may have been touched by its writer since. Answers
// whether the head row is hidden now (hidden already counts when neither
// condition is given). `skipLocked` (PostgreSQL): a head row that another
// transaction holds is left as it is, not waited for.
bool HideRun(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
             const std::string* token, const std::string& onlyIf = {}, const std::vector<Value>& onlyIfParams = {},
             bool skipLocked = false) {
  bool hidden = false;
  const TWriteTurn turn(TWriteTurn::Kind::kReport, conn.engine() == platform::ado::Engine::kSQLite);
  platform::ado::RunWriteTransaction(conn, kReportWriteDeadline, [&] {
    if (skipLocked && conn.engine() == platform::ado::Engine::kPostgreSQL) {
      std::vector<platform::ado::Row> free;
      conn.session().Run("SELECT 1 FROM \"Rpthead\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 FOR UPDATE SKIP LOCKED",
                         {Value(user), Value(rpt)}, &free);
      if (free.empty()) return;
    }
    // SQLite numbers the parameters in the order they appear.
    std::vector<Value> params{Value(kRunRemovedMark), Value(user), Value(rpt)};
    params.insert(params.end(), onlyIfParams.begin(), onlyIfParams.end());
    std::string where = " WHERE \"AUser\" = $2 AND \"ARptNum\" = $3";
    if (!onlyIf.empty()) where += " AND (" + onlyIf + ")";
    if (token != nullptr) {
      params.emplace_back(*token);
      where += " AND " + kClaimSql + " = $" + std::to_string(params.size());
    }
    hidden = conn.Execute("UPDATE \"Rpthead\" SET " + kCompleteSql + " = 0, " + kWrittenSql + " = $1" + where,
                          params) > 0;
  });
  return hidden;
}

// Removes the rows of a hidden run: its lines a few thousand per write
// transaction (each taking its turn on SQLite as `turn` says), and its head
// row with the last of them. Every step acts only while the head row is
// still hidden: its id cannot be claimed again until the head row is gone,
// so the lines under it are the hidden run's alone. `stop` (when set) is
// asked between the steps. Answers whether this call deleted the head row
// (false when another removal deleted the run meanwhile, it was not there,
// or not hidden, or `stop` said so).
bool RemoveHiddenRun(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
                     TWriteTurn::Kind turnKind = TWriteTurn::Kind::kReport,
                     const std::function<bool()>& stop = {}) {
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
    const TWriteTurn turn(turnKind, sqlite);
    platform::ado::RunWriteTransaction(conn, kReportWriteDeadline, [&] {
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
  }
  return headGone;
}

// Deletes one run: hidden first (HideRun, with `token` and `onlyIf`), then
// its rows (RemoveHiddenRun). Answers whether this call deleted the head
// row.
bool DeleteRunRows(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
                   const std::string* token, const std::string& onlyIf = {},
                   const std::vector<Value>& onlyIfParams = {}) {
  if (!HideRun(conn, user, rpt, token, onlyIf, onlyIfParams)) return false;
  return RemoveHiddenRun(conn, user, rpt);
}

// Removes every hidden run of the database, a few at a time; answers how
// many head rows it deleted.
int RemoveHiddenRuns(platform::ado::Connection& conn, TWriteTurn::Kind turnKind,
                     const std::function<bool()>& stop = {}) {
  const std::string hidden = "SELECT \"AUser\", \"ARptNum\" FROM \"Rpthead\" WHERE " + kWrittenSql +
                             " = $1 LIMIT " + std::to_string(kStaleRunsPerPass);
  int deleted = 0;
  std::vector<std::pair<std::string, std::string>> previous;
  for (;;) {
    if (stop && stop()) break;
    std::vector<platform::ado::Row> rows;
    conn.session().Run(hidden, {Value(kRunRemovedMark)}, &rows);
    std::vector<std::pair<std::string, std::string>> runs;
    for (const platform::ado::Row& row : rows) runs.emplace_back(row[0].AsString(), row[1].AsString());
    // The same runs twice over: their rows cannot be deleted by their key,
    // and another pass would find them again.
    if (runs.empty() || runs == previous) break;
    for (const auto& [user, rpt] : runs) {
      if (RemoveHiddenRun(conn, user, rpt, turnKind, stop)) ++deleted;
    }
    previous = std::move(runs);
  }
  return deleted;
}

// The removal thread of this process (ScheduleReportRunRemoval): works
// through the Data Link files given to it, removing the hidden runs of
// each, and ends when none is left; the next schedule starts it again.
class RunRemover {
 public:
  ~RunRemover() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    // A removal step ends within its write deadline.
    if (thread_.joinable()) thread_.join();
  }

  void Schedule(const std::string& dataLink) {
    std::lock_guard<std::mutex> lock(mutex_);
    links_.insert(dataLink);
    if (running_ || stopping_) return;
    // Not running: a thread that was has returned, or is returning.
    if (thread_.joinable()) thread_.join();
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
        RemoveHiddenRuns(conn, TWriteTurn::Kind::kCleanup, [this] { return PaceStep(); });
      } catch (const std::exception&) {
        // Given up for now: the runs stay hidden, never served, and the
        // next start that finds them schedules them again.
      }
    }
  }

  // Before each step of a removal: while runs are being written, their
  // visitors wait for them, so the removal (which takes the same disk and
  // grows the same write-ahead log their reads go through) makes one step
  // a second only; otherwise it goes on at once. Answers whether to stop.
  bool PaceStep() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto due = lastStep_ + std::chrono::seconds(1);
    while (!stopping_ && gRunsWriting.load() > 0 && std::chrono::steady_clock::now() < due) {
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
  bool spawnReported_ = false;
};

RunRemover& Remover() {
  static RunRemover remover;
  return remover;
}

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

void TouchReportRun() {
  if (TReportRunTransaction::Capture* cap = tCapture) BeatRun(*cap);
}

void ClearReportLine(std::string_view RptNum) {
  RptDtlRow = TRptDtlRow{};
  TRptDtlRow& r = RptDtlRow;
  r.ARptNum = RptNum;
  r.Head.DMiscDt1 = r.Head.DMiscDt2 = EmptyDate();
  r.DCpnDt = EmptyDate();
  r.DMiscDt1 = r.DMiscDt2 = r.DMiscDt3 = EmptyDate();
  r.DMiscDt4 = r.DMiscDt5 = r.DMiscDt6 = EmptyDate();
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

void WriteRptHeadFields(std::string_view User, std::string_view /*RptNum*/, std::string_view OrgName,
                        int16_t FirstMonth, TWebDataModule1& DataModule) {
  Table& t = DataModule.RptHead;
  const TRptDtlHead& head = RptDtlRow.Head;
  t.SetString("AUser", User);
  t.SetString("ARptNum", RptDtlRow.ARptNum.str());
  RptDtlRow.ABondStr = BondKeyText();
  t.SetString("ABondStr", RptDtlRow.ABondStr.str());
  t.SetString("AIssuerName", TrimmedBlanks(IssueHdr.IssuerName.str()));
  t.SetString("ABondDesc", TrimmedBlanks(IssueHdr.ABondDesc.str()));
  t.SetString("AUserName", TrimmedBlanks(OrgName));
  t.SetDate("DDatedDt", ColumnDate(IssueHdr.DDatedDt, "DDatedDt"));
  t.SetDate("DDelivDt", ColumnDate(IssueHdr.DDelivDt, "DDelivDt"));
  TDateRec today{};
  int32_t hour = 0, minute = 0;
  GetToday(today, hour, minute);
  t.SetDate("DRunDt", ColumnDate(today, "DRunDt"));
  t.SetString("AVsn", "10.00");
  t.SetString("ARunTimeStamp", std::to_string(hour) + ":" + std::to_string(minute));
  t.SetDate("DMiscDt1", ColumnDate(head.DMiscDt1, "Head.DMiscDt1"));
  t.SetDate("DMiscDt2", ColumnDate(head.DMiscDt2, "Head.DMiscDt2"));
  t.SetInteger("S1stMoFy", FirstMonth);
  t.SetBool("LDtlsBool", head.LDtlsBool);
  t.SetBool("LDTotsBool", head.LDTotsBool);
  t.SetBool("LMTotsBool", head.LMTotsBool);
  t.SetBool("LSTotsBool", head.LSTotsBool);
  t.SetBool("LYtotsBool", head.LYtotsBool);
  t.SetFloat("NMiscReal1", head.NMiscReal1);
  t.SetFloat("NMiscReal2", head.NMiscReal2);
  t.SetFloat("NMiscReal3", head.NMiscReal3);
  t.SetString("AMiscStr1", head.AMiscStr1.str());
  t.SetString("ARptAlias", ":ORVELDB");
  t.SetInteger("SMiscInt1", head.SMiscInt1);
  t.SetString("ADtStr1", head.ADtStr1.str());
  t.SetString("AShortStr1", head.AShortStr1.str());
  t.SetFloat("NTic", IssueHdr.NTIC * 100.0);
  t.SetFloat("NNic", IssueHdr.NNIC * 100.0);
  t.SetFloat("NANic", IssueHdr.NArbNIC * 100.0);
  t.SetFloat("NAyl", IssueHdr.NArbYldLmt * 100.0);
  t.SetFloat(kRunWrittenColumn, RunClock(DataModule.ADOConnection));
}

void AppendRptDtl(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  if (TReportRunTransaction::Capture* cap = tCapture) {
    cap->Name(User, RptNum);
    CheckLineDates(RptDtlRow);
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

void WriteRptDtlFields(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  Table& t = DataModule.RptDtl;
  const TRptDtlRow& r = RptDtlRow;
  // Dates are checked before any column is set, so a refused line leaves the
  // edit buffer untouched.
  const auto cpn = ColumnDate(r.DCpnDt, "DCpnDt");
  const auto d1 = ColumnDate(r.DMiscDt1, "DMiscDt1");
  const auto d2 = ColumnDate(r.DMiscDt2, "DMiscDt2");
  const auto d3 = ColumnDate(r.DMiscDt3, "DMiscDt3");
  const auto d4 = ColumnDate(r.DMiscDt4, "DMiscDt4");
  const auto d5 = ColumnDate(r.DMiscDt5, "DMiscDt5");
  const auto d6 = ColumnDate(r.DMiscDt6, "DMiscDt6");
  t.SetString("AUser", User);
  t.SetString("ARptNum", RptNum);
  t.SetString("ABondStr", r.ABondStr.str());
  t.SetString("Av2MedStr2", r.Av2MedStr2.str());
  t.SetInteger("IRptLineNum", r.IRptLineNum);
  t.SetDate("DCpnDt", cpn);
  t.SetInteger("SFMo", r.SFMo);
  t.SetInteger("SFYr", r.SFYr);
  t.SetFloat("NCpnRt", r.NCpnRt);
  t.SetFloat("NIntAmt", r.NIntAmt);
  t.SetFloat("NPrnAmt", r.NPrnAmt);
  t.SetFloat("NCrdEnh", r.NCrdEnh);
  t.SetFloat("NDsv", r.NDsv);
  t.SetInteger("NPds", r.NPds);
  t.SetFloat("NIntFact1", r.NIntFact1);
  t.SetFloat("NLineTots", r.NLineTots);
  t.SetFloat("NMiscPct1", r.NMiscPct1);
  t.SetDate("DMiscDt1", d1);
  t.SetDate("DMiscDt2", d2);
  t.SetDate("DMiscDt3", d3);
  t.SetInteger("IMiscInt1", r.IMiscInt1);
  t.SetInteger("IMiscInt2", r.IMiscInt2);
  t.SetInteger("IMiscInt3", r.IMiscInt3);
  t.SetInteger("IMiscInt4", r.IMiscInt4);
  t.SetInteger("SMiscShortInt1", r.SMiscShortInt1);
  t.SetBool("LMiscSw1", r.LMiscSw1);
  t.SetBool("LMiscSw2", r.LMiscSw2);
  t.SetBool("LMiscSw3", r.LMiscSw3);
  t.SetBool("LMiscSw4", r.LMiscSw4);
  t.SetFloat("NMiscReal1", r.NMiscReal1);
  t.SetFloat("NMiscReal2", r.NMiscReal2);
  t.SetFloat("NMiscReal3", r.NMiscReal3);
  t.SetFloat("NMiscRt1", r.NMiscRt1);
  t.SetString("AShortStr1", r.AShortStr1.str());
  t.SetString("AShortStr2", r.AShortStr2.str());
  t.SetString("AShortStr3", r.AShortStr3.str());
  t.SetString("AMedStr", r.AMedStr.str());
  t.SetString("ALongStr", r.ALongStr.str());
  t.SetString("ADtStr1", r.ADtStr1.str());
  t.SetString("AMedStr2", r.AMedStr2.str());
  t.SetString("AShortStr4", r.AShortStr4.str());
  t.SetString("AShortStr5", r.AShortStr5.str());
  t.SetString("AShortStr6", r.AShortStr6.str());
  t.SetFloat("NMiscReal4", r.NMiscReal4);
  t.SetFloat("NMiscReal5", r.NMiscReal5);
  t.SetFloat("NMiscReal6", r.NMiscReal6);
  t.SetFloat("NMiscReal7", r.NMiscReal7);
  t.SetFloat("NMiscReal8", r.NMiscReal8);
  t.SetBool("LMiscSw5", r.LMiscSw5);
  t.SetBool("LMiscSw6", r.LMiscSw6);
  t.SetBool("LMiscSw7", r.LMiscSw7);
  t.SetBool("LMiscSw8", r.LMiscSw8);
  t.SetInteger("IMiscInt7", r.IMiscInt7);
  t.SetInteger("IMiscInt5", r.IMiscInt5);
  t.SetInteger("IMiscInt6", r.IMiscInt6);
  t.SetDate("DMiscDt4", d4);
  t.SetDate("DMiscDt5", d5);
  t.SetDate("DMiscDt6", d6);
}

void SetReportFilter(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  // Bound values, so a user id or report number taken from a cookie can
  // change only what is compared, never the filter itself.
  const std::string user = CutText(User, 4);
  const std::string rpt = CutText(RptNum, 3);
  Filter head{FilterTerm{"AUser", FilterOp::kEq, Value(user)}, FilterTerm{"ARptNum", FilterOp::kEq, Value(rpt)}};
  Filter lines = head;
  lines.push_back(FilterTerm{"IRptLineNum", FilterOp::kGe, Value(0)});
  lines.push_back(FilterTerm{"IRptLineNum", FilterOp::kLe, Value(99999999)});
  lines.push_back(FilterTerm{"Av2MedStr2", FilterOp::kGt, Value("")});
  DataModule.RptHead.SetFiltered(false);
  DataModule.RptHead.SetFilter(std::move(head));
  DataModule.RptHead.SetFiltered(true);
  DataModule.RptDtl.SetFiltered(false);
  DataModule.RptDtl.SetFilter(std::move(lines));
  DataModule.RptDtl.SetFiltered(true);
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

std::string ReportUserIdText(int n) {
  std::string s = std::to_string(n);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

void NewRandomUserId(std::string& Id) {
  // A fresh seed from the system's entropy source on every draw, so two
  // visitors starting a run in the same clock tick do not draw the same id.
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> draw(0, 999);
  Id = ReportUserIdText(draw(generator));
}

std::string NewRandomUserId() {
  std::string id;
  NewRandomUserId(id);
  return id;
}

bool NextReportLine(bool First, TWebDataModule1& DataModule) {
  Table& t = DataModule.RptDtl;
  t.Open();
  if (First) {
    t.First();
  } else {
    t.Next();
  }
  if (t.Eof()) return false;
  LoadReportLine(DataModule);
  return true;
}

void LoadReportLine(TWebDataModule1& DataModule) {
  Table& t = DataModule.RptDtl;
  TRptDtlRow& r = RptDtlRow;
  r.ABondStr = t.AsString("ABondStr");
  r.Av2MedStr2 = t.AsString("Av2MedStr2");
  r.IRptLineNum = t.AsInteger("IRptLineNum");
  r.DCpnDt = DateOf(t, "DCpnDt");
  r.SFMo = t.AsInteger("SFMo");
  r.SFYr = t.AsInteger("SFYr");
  r.NCpnRt = t.AsFloat("NCpnRt");
  r.NIntAmt = t.AsFloat("NIntAmt");
  r.NPrnAmt = t.AsFloat("NPrnAmt");
  r.NCrdEnh = t.AsFloat("NCrdEnh");
  r.NDsv = t.AsFloat("NDsv");
  r.NPds = t.AsInteger("NPds");
  r.NIntFact1 = t.AsFloat("NIntFact1");
  r.NLineTots = t.AsFloat("NLineTots");
  r.NMiscPct1 = t.AsFloat("NMiscPct1");
  r.DMiscDt1 = DateOf(t, "DMiscDt1");
  r.DMiscDt2 = DateOf(t, "DMiscDt2");
  r.DMiscDt3 = DateOf(t, "DMiscDt3");
  r.DMiscDt4 = DateOf(t, "DMiscDt4");
  r.DMiscDt5 = DateOf(t, "DMiscDt5");
  r.DMiscDt6 = DateOf(t, "DMiscDt6");
  r.IMiscInt1 = t.AsInteger("IMiscInt1");
  r.IMiscInt2 = t.AsInteger("IMiscInt2");
  r.IMiscInt3 = t.AsInteger("IMiscInt3");
  r.IMiscInt4 = t.AsInteger("IMiscInt4");
  r.IMiscInt5 = t.AsInteger("IMiscInt5");
  r.IMiscInt6 = t.AsInteger("IMiscInt6");
  r.IMiscInt7 = t.AsInteger("IMiscInt7");
  r.SMiscShortInt1 = t.AsInteger("SMiscShortInt1");
  r.LMiscSw1 = t.AsBool("LMiscSw1");
  r.LMiscSw2 = t.AsBool("LMiscSw2");
  r.LMiscSw3 = t.AsBool("LMiscSw3");
  r.LMiscSw4 = t.AsBool("LMiscSw4");
  r.LMiscSw5 = t.AsBool("LMiscSw5");
  r.LMiscSw6 = t.AsBool("LMiscSw6");
  r.LMiscSw7 = t.AsBool("LMiscSw7");
  r.LMiscSw8 = t.AsBool("LMiscSw8");
  r.NMiscReal1 = t.AsFloat("NMiscReal1");
  r.NMiscReal2 = t.AsFloat("NMiscReal2");
  r.NMiscReal3 = t.AsFloat("NMiscReal3");
  r.NMiscReal4 = t.AsFloat("NMiscReal4");
  r.NMiscReal5 = t.AsFloat("NMiscReal5");
  r.NMiscReal6 = t.AsFloat("NMiscReal6");
  r.NMiscReal7 = t.AsFloat("NMiscReal7");
  r.NMiscReal8 = t.AsFloat("NMiscReal8");
  r.NMiscRt1 = t.AsFloat("NMiscRt1");
  r.AShortStr1 = t.AsString("AShortStr1");
  r.AShortStr2 = t.AsString("AShortStr2");
  r.AShortStr3 = t.AsString("AShortStr3");
  r.AShortStr4 = t.AsString("AShortStr4");
  r.AShortStr5 = t.AsString("AShortStr5");
  r.AShortStr6 = t.AsString("AShortStr6");
  r.ADtStr1 = t.AsString("ADtStr1");
  r.AMedStr = t.AsString("AMedStr");
  r.ALongStr = t.AsString("ALongStr");
  r.AMedStr2 = t.AsString("AMedStr2");
}

void LocateReportLine(std::string_view User, std::string_view RptNum, std::string_view Key,
                      TWebDataModule1& DataModule) {
  Table& t = DataModule.RptDtl;
  t.Open();
  t.SetIndexFieldNames("AUser;ARptNum;AV2MedStr2;DCpnDt");
  LocateOptions options;
  options.ignore_case = true;
  t.Locate("AUser;ARptNum;AV2MedStr2", {Value(User), Value(RptNum), Value(Key)}, options);
  LoadReportLine(DataModule);
}

std::optional<int32_t> ReportLineYearWithin(std::string_view User, std::string_view RptNum, int64_t from,
                                            int64_t to, bool smallest, TWebDataModule1& DataModule) {
  from = std::max<int64_t>(from, 1000);
  to = std::min<int64_t>(to, 9999);
  if (from > to) return std::nullopt;
  // A key of year y sorts at or after the text of y's four digits and
  // before that of y + 1 (":" follows every digit).
  const std::string fromKey = std::to_string(from);
  const std::string pastKey = to < 9999 ? std::to_string(to + 1) : std::string(":");
  // The same lines as SetReportFilter lets through; the year terms keep the
  // answer in the range whatever a key holds.
  const std::string sql =
      "SELECT \"SFYr\" FROM \"Rptdtl\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 AND \"Av2MedStr2\" >= $3 AND "
      "\"Av2MedStr2\" < $4 AND \"IRptLineNum\" >= 0 AND \"IRptLineNum\" <= 99999999 AND \"SFYr\" >= $5 AND "
      "\"SFYr\" <= $6 ORDER BY \"Av2MedStr2\"" +
      std::string(smallest ? "" : " DESC") + " LIMIT 1";
  std::vector<platform::ado::Row> rows;
  DataModule.ADOConnection.session().Run(sql,
                                         {Value(CutText(User, 4)), Value(CutText(RptNum, 3)), Value(fromKey),
                                          Value(pastKey), Value(from), Value(to)},
                                         &rows);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return static_cast<int32_t>(rows[0][0].AsInt());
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
      if (upTo < batch.size() && lineColumns.empty()) LineTableSql(conn.session(), lineTable, lineColumns);
      const auto began = Now();
      std::vector<platform::ado::Row> rows;
      while (upTo < batch.size()) {
        const std::size_t to = std::min(batch.size(), upTo + kLinesPerAppend);
        rows.clear();
        for (std::size_t i = upTo; i < to; ++i) rows.push_back(LineRow(lineUser, lineRpt, batch[i]));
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

int HideStaleReportRuns(double expiredBefore, double abandonedBefore, TWebDataModule1& DataModule) {
  platform::ado::Connection& conn = DataModule.ADOConnection;
  // The same condition with the parameters as the hiding of a run numbers
  // them ($4 and $5), checked again as each one is hidden.
  auto staleWhere = [&](const char* expired, const char* abandoned) {
    return kWrittenSql + " IS NULL OR (" + kWrittenSql + " < " + expired + " AND " + kCompleteRun + ") OR (" +
           kWrittenSql + " < " + abandoned + " AND " + kIncompleteRun + ")";
  };
  // Runs hidden already are the removal's.
  const std::string stale = "SELECT \"AUser\", \"ARptNum\" FROM \"Rpthead\" WHERE (" + staleWhere("$1", "$2") +
                            ") AND (" + kWrittenSql + " IS NULL OR " + kWrittenSql + " <> $3) ORDER BY " +
                            kWrittenSql + " LIMIT " + std::to_string(kStaleRunsPerPass);
  const std::string stillStale = staleWhere("$4", "$5");
  const std::vector<Value> staleParams{Value(expiredBefore), Value(abandonedBefore)};
  int hidden = 0;
  std::vector<std::pair<std::string, std::string>> previous;
  for (;;) {
    std::vector<platform::ado::Row> rows;
    conn.session().Run(stale, {staleParams[0], staleParams[1], Value(kRunRemovedMark)}, &rows);
    std::vector<std::pair<std::string, std::string>> runs;
    for (const platform::ado::Row& row : rows) runs.emplace_back(row[0].AsString(), row[1].AsString());
    // The same runs twice over: their head rows cannot be told apart by
    // their key, and another pass would find them again.
    if (runs.empty() || runs == previous) break;
    for (const auto& [user, rpt] : runs) {
      // A stale run whose head row a transaction holds is being written
      // after all, or its host stopped in the middle of sending rows (which
      // no limit of the server's ends): this start does not wait for it,
      // and a later one judges it again.
      if (HideRun(conn, user, rpt, nullptr, stillStale, staleParams, /*skipLocked=*/true)) ++hidden;
    }
    previous = std::move(runs);
  }
  return hidden;
}

int DeleteStaleReportRuns(double expiredBefore, double abandonedBefore, TWebDataModule1& DataModule) {
  HideStaleReportRuns(expiredBefore, abandonedBefore, DataModule);
  return RemoveHiddenRuns(DataModule.ADOConnection, TWriteTurn::Kind::kReport);
}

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

double ReportRunClock(TWebDataModule1& DataModule) { return RunClock(DataModule.ADOConnection); }

ScopedHostRunClock::ScopedHostRunClock() { ++gHostRunClocks; }
ScopedHostRunClock::~ScopedHostRunClock() { --gHostRunClocks; }

bool AbandonReportRun(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  try {
    const HeldClaim* held = FindClaim(User, RptNum);
    // A run this thread did not claim nor write (a tool's) goes whoever
    // holds it.
    DeleteRunRows(DataModule.ADOConnection, CutText(User, 4), CutText(RptNum, 3),
                  held != nullptr ? &held->token : nullptr);
    return true;
  } catch (const OrvelError&) {
    return false;
  }
}

bool ReportRunExists(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  std::vector<platform::ado::Row> rows;
  DataModule.ADOConnection.session().Run(
      "SELECT 1 FROM \"Rpthead\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 AND " + kCompleteRun + " LIMIT 1",
      {Value(CutText(User, 4)), Value(CutText(RptNum, 3))}, &rows);
  return !rows.empty();
}

std::string StartReportRun(std::string_view RptNum, TWebDataModule1& DataModule) {
  return StartReportRun(RptNum, DataModule, [] { return NewRandomUserId(); });
}

std::string StartReportRun(std::string_view RptNum, TWebDataModule1& DataModule,
                           const std::function<std::string()>& drawId) {
  platform::ado::Connection& conn = DataModule.ADOConnection;
  const double now = RunClock(conn);
  // What has gone stale is hidden at once; its rows go off this visitor's
  // path, after the runs hidden by earlier starts that a host left behind.
  HideStaleReportRuns(now - ReadReportRunMaxAgeHours() * 3600.0, now - kIncompleteRunGraceSeconds, DataModule);
  {
    std::vector<platform::ado::Row> hidden;
    conn.session().Run("SELECT 1 FROM \"Rpthead\" WHERE " + kWrittenSql + " = $1 LIMIT 1", {Value(kRunRemovedMark)},
                       &hidden);
    if (!hidden.empty()) ScheduleReportRunRemoval(DataModule);
  }

  const bool sqlite = OnSQLite(DataModule);
  const std::string rpt = CutText(RptNum, 3);
  // A claim is the head row with the time alone, not complete. The key lock
  // makes "is it free?" and the insert one step on PostgreSQL; the unique
  // key (ON CONFLICT DO NOTHING) catches what the lock cannot, e.g. a
  // database whose key lock another kind of writer does not take.
  const std::string token = NewClaimToken();
  auto claim = [&](const std::string& id) {
    bool claimed = false;
    const TWriteTurn turn(TWriteTurn::Kind::kReport, sqlite);
    platform::ado::RunWriteTransaction(conn, kReportWriteDeadline, [&] {
      platform::ado::LockTransactionKey(conn, "Rpthead|" + id + "|" + rpt);
      std::vector<platform::ado::Row> held;
      conn.session().Run("SELECT 1 FROM \"Rpthead\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 LIMIT 1",
                         {Value(id), Value(rpt)}, &held);
      if (!held.empty()) return;
      claimed = conn.Execute("INSERT INTO \"Rpthead\" (\"AUser\", \"ARptNum\", " + kWrittenSql + ", " + kCompleteSql +
                                 ", " + kClaimSql + ") VALUES ($1, $2, $3, 0, $4) ON CONFLICT DO NOTHING",
                             {Value(id), Value(rpt), Value(now), Value(token)}) == 1;
    });
    if (claimed) KeepClaim(id, rpt, token, true);
    return claimed;
  };
  for (int draw = 0; draw < kMaxRunIdDraws; ++draw) {
    const std::string id = CutText(drawId(), 3);
    if (claim(id)) return id;
  }
  // Every id drawn is held: the complete run written first gives its id up
  // (a run still being written is never taken from its visitor).
  std::vector<platform::ado::Row> oldest;
  conn.session().Run("SELECT \"AUser\" FROM \"Rpthead\" WHERE \"ARptNum\" = $1 AND " + kCompleteRun +
                         " ORDER BY \"" + kRunWrittenColumn + "\" LIMIT 1",
                     {Value(rpt)}, &oldest);
  const std::string id = oldest.empty() ? CutText(drawId(), 3) : oldest[0][0].AsString();
  // Only while it is complete: a run written meanwhile stays its visitor's.
  DeleteRunRows(conn, id, rpt, nullptr, oldest.empty() ? std::string() : kCompleteRun);
  if (!claim(id)) throw EDatabaseBusy("no report run id could be claimed for report " + rpt + "; try again");
  return id;
}
