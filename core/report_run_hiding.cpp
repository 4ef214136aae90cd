#include "core/report_run_hiding.h"

#include <string>
#include <utility>
#include <vector>

#include "core/data_module.h"
#include "core/report_run_claims.h"
#include "core/report_run_removal.h"
#include "core/write_turns.h"
#include "platform/ado/write_transaction.h"

using namespace report_runs;
using platform::ado::Value;

namespace report_runs {

bool HideRun(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
             const std::string* token, const std::string& onlyIf, const std::vector<Value>& onlyIfParams,
             bool skipLocked) {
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

bool DeleteRunRows(platform::ado::Connection& conn, const std::string& user, const std::string& rpt,
                   const std::string* token, const std::string& onlyIf,
                   const std::vector<Value>& onlyIfParams) {
  if (!HideRun(conn, user, rpt, token, onlyIf, onlyIfParams)) return false;
  return RemoveHiddenRun(conn, user, rpt);
}

}  // namespace report_runs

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
