#include "platform/ado/write_transaction.h"

#include <cstdint>
#include <string>

#include "platform/ado/database_error.h"

namespace platform::ado {
namespace {

// FNV-1a: stable across processes and builds, so two hosts over one
// database lock the same key alike.
int64_t KeyHash(std::string_view key) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<int64_t>(h);
}

int64_t CurrentBusyTimeout(Connection& conn) {
  std::vector<Row> rows;
  conn.session().Run("PRAGMA busy_timeout", {}, &rows);
  return rows.empty() || rows[0].empty() ? 0 : rows[0][0].AsInt();
}

void SetBusyTimeout(Connection& conn, int64_t ms) {
  conn.session().Run("PRAGMA busy_timeout = " + std::to_string(ms), {}, nullptr);
}

}  // namespace

void RunWriteTransaction(Connection& conn, std::chrono::milliseconds deadline, const std::function<void()>& body) {
  const int64_t ms = deadline.count() < 1 ? 1 : deadline.count();
  if (conn.engine() == Engine::kSQLite) {
    const int64_t before = CurrentBusyTimeout(conn);
    SetBusyTimeout(conn, ms);
    struct Restore {
      Connection& c;
      int64_t v;
      ~Restore() {
        try {
          SetBusyTimeout(c, v);
        } catch (const platform::Error&) {
          // The connection is failing anyway; its next use says so.
        }
      }
    } restore{conn, before};
    Transaction tx(conn);
    body();
    tx.Commit();
    return;
  }
  Transaction tx(conn);
  // Literal numbers only: SET takes no parameters.
  conn.Execute("SET LOCAL lock_timeout = " + std::to_string(ms));
  conn.Execute("SET LOCAL statement_timeout = " + std::to_string(ms * 2));
  body();
  tx.Commit();
}

void LockTransactionKey(Connection& conn, std::string_view key) {
  if (conn.engine() != Engine::kPostgreSQL) return;
  if (!conn.InTransaction()) throw DatabaseError("a key lock needs an open transaction");
  std::vector<Row> rows;
  conn.session().Run("SELECT pg_advisory_xact_lock($1::bigint)", {Value(KeyHash(key))}, &rows);
}

}  // namespace platform::ado
