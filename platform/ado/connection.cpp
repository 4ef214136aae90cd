#include "platform/ado/connection.h"

#include <optional>
#include <string_view>

#include "platform/ado/connection_pool.h"
#include "platform/ado/data_link.h"
#include "platform/ado/database_error.h"
#include "platform/ado/sql_text.h"

namespace platform::ado {
namespace {

using internal::EqualNoCase;
using internal::LowerAscii;

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The database file of an SQLite Data Link: a relative path inside the data
// folder. A Data Link is a file anyone with access to the data folder can
// drop in; it must not reach files elsewhere.
std::string SQLiteFile(const DataLink& link, const std::string& data_folder) {
  std::string source = link.Get("Data Source").value_or("");
  if (source.empty()) throw DatabaseError("the SQLite Data Link names no \"Data Source\" file");
  std::string rel;
  for (char c : source) rel += (c == '\\') ? '/' : c;
  if (rel[0] == '/' || rel.find(':') != std::string::npos) {
    throw DatabaseError("the SQLite \"Data Source\" \"" + source +
                         "\" must be a file name relative to the data folder");
  }
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part == "..") {
      throw DatabaseError("the SQLite \"Data Source\" \"" + source +
                           "\" must not leave the data folder (\"..\")");
    }
    start = end + 1;
  }
  if (rel.back() == '/') {
    throw DatabaseError("the SQLite \"Data Source\" \"" + source + "\" names a folder, not a file");
  }
  return data_folder + "/" + rel;
}

}  // namespace

namespace internal {

namespace {

// A whole number (no sign, no unit) from the Data Link value of `key`;
// `fallback` when the key is absent.
int64_t LinkNumber(const DataLink& link, std::string_view key, int64_t fallback, const char* unit) {
  const std::optional<std::string> text = link.Get(key);
  if (!text) return fallback;
  int64_t n = 0;
  bool ok = !text->empty() && text->size() <= 12;
  for (char c : *text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) n = n * 10 + (c - '0');
  }
  if (!ok) {
    throw DatabaseError("the Data Link value of \"" + std::string(key) + "\" must be a whole number of " + unit);
  }
  return n;
}

}  // namespace

void AddLinkDefaults(std::vector<std::string>& keys, std::vector<std::string>& values) {
  // A server that does not answer, or a link that died without a word (a
  // machine gone, a firewall that forgot the connection), is noticed within
  // seconds instead of holding a page for the system's TCP timeouts: at
  // most 5 s to connect; an idle link probed after 30 s, every 10 s, and
  // given up after 3 probes unanswered.
  static const char* const kKeys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                      "keepalives_count"};
  static const char* const kValues[] = {"5", "1", "30", "10", "3"};
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    keys.emplace_back(kKeys[i]);
    values.emplace_back(kValues[i]);
  }
}

LinkSettings ReadLinkSettings(const DataLink& link) {
  LinkSettings s;
  s.pool_idle_timeout = std::chrono::seconds(LinkNumber(link, "pool_idle_timeout", s.pool_idle_timeout.count(), "seconds"));
  s.statement_timeout = std::chrono::milliseconds(
      LinkNumber(link, "statement_timeout", s.statement_timeout.count(), "milliseconds"));
  s.idle_in_transaction_timeout = std::chrono::milliseconds(LinkNumber(
      link, "idle_in_transaction_session_timeout", s.idle_in_transaction_timeout.count(), "milliseconds"));
  return s;
}

std::unique_ptr<Session> OpenLinkSession(const DataLink& link, const std::string& data_folder,
                                         bool create_if_missing, bool serving) {
  std::string provider = link.Get("Provider").value_or("");
  if (EqualNoCase(provider, "SQLite")) {
    return OpenSQLiteSession(SQLiteFile(link, data_folder), create_if_missing);
  }
  if (EqualNoCase(provider, "PostgreSQL")) {
    const LinkSettings settings = ReadLinkSettings(link);
    std::vector<std::string> keys, values;
    AddLinkDefaults(keys, values);
    std::string options;
    for (const auto& [k, v] : link.properties) {
      std::string key = LowerAscii(k);
      if (key == "provider" || key == "persist security info") continue;
      // Ours, not libpq's (see ReadLinkSettings).
      if (key == "pool_idle_timeout" || key == "statement_timeout" || key == "idle_in_transaction_session_timeout") {
        continue;
      }
      if (key == "data source") key = "host";
      else if (key == "initial catalog") key = "dbname";
      else if (key == "user id") key = "user";
      else if (key == "connect timeout") key = "connect_timeout";
      if (key == "options") {
        options = v;
        continue;
      }
      keys.push_back(key);
      values.push_back(v);
    }
    // The pages' connections: no read keeps a visitor waiting longer than
    // the statement timeout. Given as a server option ahead of the Data
    // Link's own options, which may still set another; it holds again on
    // a connection made anew.
    std::string mine;
    if (serving && settings.statement_timeout.count() > 0) {
      mine = "-c statement_timeout=" + std::to_string(settings.statement_timeout.count());
    }
    // Every session, the tools' too: no transaction outlives its host's
    // attention for long (see kIdleInTransactionTimeout).
    if (settings.idle_in_transaction_timeout.count() > 0) {
      if (!mine.empty()) mine += ' ';
      mine += "-c idle_in_transaction_session_timeout=" + std::to_string(settings.idle_in_transaction_timeout.count());
    }
    if (!mine.empty()) options = options.empty() ? mine : mine + " " + options;
    if (!options.empty()) {
      keys.push_back("options");
      values.push_back(options);
    }
#ifdef ORVEL_WITH_POSTGRES
    return OpenPostgreSQLSession(keys, values, /*expand_dbname=*/false);
#else
    throw DatabaseError("this build has no PostgreSQL provider");
#endif
  }
  throw DatabaseError("unknown Data Link provider \"" + provider +
                      "\"; expected \"SQLite\" or \"PostgreSQL\"");
}

}  // namespace internal

Connection::Connection() = default;

Connection::~Connection() { Close(); }

void Connection::OpenDataLink(const std::string& udl_path, const OpenOptions& options) {
  DataLink link = ReadDataLinkFile(udl_path);
  OpenDataLink(link, FolderOf(udl_path), options);
}

void Connection::OpenDataLink(const DataLink& link, const std::string& data_folder,
                              const OpenOptions& options) {
  Close();
  Attach(internal::OpenLinkSession(link, data_folder, options.create_if_missing, /*serving=*/false));
}

void Connection::OpenPooled(const std::string& udl_path, const OpenOptions& options, ConnectionPool* pool) {
  Close();
  if (decorator_) {
    OpenDataLink(udl_path, options);
    return;
  }
  ConnectionPool& from = pool ? *pool : ConnectionPool::Shared();
  ConnectionPool::Lease lease = from.Take(udl_path, options);
  session_ = std::move(lease.session);
  in_transaction_ = false;
  pool_ = &from;
  pool_key_ = std::move(lease.key);
  pool_generation_ = lease.generation;
}

void Connection::OpenSQLite(const std::string& path, const OpenOptions& options) {
  Close();
  Attach(internal::OpenSQLiteSession(path, options.create_if_missing));
}

void Connection::OpenPostgreSQL(const std::string& conninfo) {
  Close();
#ifdef ORVEL_WITH_POSTGRES
  // libpq splits the string itself (dbname expansion), so no value is
  // re-quoted by hand.
  // The same connect timeout, keepalives and idle limit as a Data Link's,
  // ahead of the string, whose own keys win (its "options" replace ours).
  std::vector<std::string> keys, values;
  internal::AddLinkDefaults(keys, values);
  keys.push_back("options");
  values.push_back("-c idle_in_transaction_session_timeout=" +
                   std::to_string(internal::kIdleInTransactionTimeout.count()));
  keys.push_back("dbname");
  values.push_back(conninfo);
  Attach(internal::OpenPostgreSQLSession(keys, values, /*expand_dbname=*/true));
#else
  throw DatabaseError("this build has no PostgreSQL provider");
#endif
}

void Connection::Attach(std::unique_ptr<Session> session) {
  if (decorator_) session = decorator_(std::move(session));
  session_ = std::move(session);
  in_transaction_ = false;
}

void Connection::Close() {
  bool reusable = true;
  if (session_ && in_transaction_) {
    try {
      session_->Run("ROLLBACK", {}, nullptr);
    } catch (const DatabaseError&) {
      // Closing anyway; the engine drops the transaction with the handle.
      reusable = false;
    }
  }
  in_transaction_ = false;
  if (pool_ != nullptr) {
    ConnectionPool* pool = pool_;
    pool_ = nullptr;
    if (reusable && session_) {
      pool->Give(ConnectionPool::Lease{std::move(session_), std::move(pool_key_), pool_generation_});
      return;
    }
  }
  session_.reset();
}

Engine Connection::engine() const {
  if (!session_) throw DatabaseError("the database connection is not open");
  return session_->engine();
}

std::string Connection::ChangeStamp() {
  if (pool_ == nullptr || in_transaction_) return std::string();
  std::string stamp = session().ChangeStamp();
  if (stamp.empty()) return stamp;
  return std::to_string(pool_generation_) + "/" + stamp;
}

void Connection::SetSessionDecorator(SessionDecorator decorator) { decorator_ = std::move(decorator); }

Session& Connection::session() {
  if (!session_) throw DatabaseError("the database connection is not open");
  return *session_;
}

int64_t Connection::Execute(const std::string& sql, const std::vector<Value>& params) {
  return session().Run(sql, params, nullptr);
}

void Connection::Begin() {
  if (in_transaction_) throw DatabaseError("a transaction is already open on this connection");
  // IMMEDIATE takes SQLite's write lock at once, so two writers queue on
  // the busy timeout instead of deadlocking on a lock upgrade.
  session().Run(session().engine() == Engine::kSQLite ? "BEGIN IMMEDIATE" : "BEGIN", {}, nullptr);
  in_transaction_ = true;
}

void Connection::Commit() {
  if (!in_transaction_) throw DatabaseError("no transaction is open on this connection");
  session().Run("COMMIT", {}, nullptr);
  in_transaction_ = false;
}

void Connection::Rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  session().Run("ROLLBACK", {}, nullptr);
}

Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.Begin(); }

Transaction::~Transaction() {
  if (done_) return;
  try {
    conn_.Rollback();
  } catch (const DatabaseError&) {
    // A destructor must not throw; the failed rollback leaves the
    // transaction to die with the connection.
  }
}

void Transaction::Commit() {
  conn_.Commit();
  done_ = true;
}

}  // namespace platform::ado
