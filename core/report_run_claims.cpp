#include "core/report_run_claims.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/data_module.h"
#include "core/errors.h"
#include "core/report_lines.h"
#include "core/report_run_hiding.h"
#include "core/report_run_removal.h"
#include "core/settings.h"
#include "core/text_trim.h"
#include "core/write_turns.h"
#include "platform/ado/write_transaction.h"
#include "platform/os/clock.h"

using namespace report_runs;
using platform::ado::Value;

namespace {

std::atomic<int> gHostRunClocks{0};

double SecondsNow() {
  return std::chrono::duration<double>(platform::NowUtc().time_since_epoch()).count();
}

thread_local std::vector<HeldClaim> tClaims;

}  // namespace

namespace report_runs {

bool OnSQLite(TWebDataModule1& dm) {
  return dm.ADOConnection.engine() == platform::ado::Engine::kSQLite;
}

double RunClock(platform::ado::Connection& conn) {
  if (conn.engine() == platform::ado::Engine::kSQLite || gHostRunClocks.load() > 0) return SecondsNow();
  std::vector<platform::ado::Row> rows;
  conn.session().Run("SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS DOUBLE PRECISION)", {}, &rows);
  if (rows.empty() || rows[0].empty()) throw EDatabaseError("the database server did not tell its time");
  return rows[0][0].AsFloat();
}

std::string NewClaimToken() {
  std::random_device entropy;
  const uint64_t value = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token(16, '0');
  for (int i = 0; i < 16; ++i) token[i] = kHex[(value >> (4 * (15 - i))) & 15];
  return token;
}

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

}  // namespace report_runs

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
