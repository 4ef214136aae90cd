#include <libpq-fe.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "platform/ado/database_error.h"
#include "platform/ado/sql_text.h"
#include "platform/ado/table_descriptions.h"
#include "platform/ado/text_check.h"

namespace platform::ado::internal {
namespace {

// Type oids of the built-in types the schema uses (pg_type.h).
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23,
              kFloat4Oid = 700, kFloat8Oid = 701, kDateOid = 1082, kTimestampOid = 1114,
              kTimestampTzOid = 1184, kNumericOid = 1700;

// Statements prepared per connection. A statement is prepared the second
// time its text is run, so one-off shapes (batched inserts of every size)
// never take a slot; beyond this many, statements run unprepared.
constexpr size_t kMaxPreparedStatements = 256;

// SQLSTATEs after which a prepared statement is dropped and prepared anew:
// the plan no longer fits the table (feature_not_supported, as "cached plan
// must not change result type") or the server forgot the name.
bool StaleStatement(const char* sqlstate) {
  return sqlstate != nullptr && (std::strcmp(sqlstate, "0A000") == 0 || std::strcmp(sqlstate, "26000") == 0);
}

// True when running `sql` a second time, as the first statement on a
// connection with no transaction open, cannot change anything that the
// first run left: a query (SELECT, SHOW, VALUES), a setting of the
// session (SET), or the start of a transaction. Decided by its first word;
// the system's queries call no function that writes.
bool RepeatableStatement(std::string_view sql) {
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.substr(i, 2) == "--") {
      const size_t eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? sql.size() : eol + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  std::string word(sql.substr(i, j - i));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "SELECT" || word == "SHOW" || word == "VALUES" || word == "SET" || word == "BEGIN" ||
         word == "START";
}

// The connect timeout in force on `conn` (its "connect_timeout" keyword as
// libpq settled it): 0 for none; below 2 s counts as 2 s, as libpq counts it.
std::chrono::seconds ConnectTimeout(PGconn* conn) {
  long seconds = 0;
  if (PQconninfoOption* opts = PQconninfo(conn)) {
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr) seconds = std::atol(o->val);
    }
    PQconninfoFree(opts);
  }
  if (seconds <= 0) return std::chrono::seconds(0);
  return std::chrono::seconds(seconds < 2 ? 2 : seconds);
}

// Drives a connection that `poll_step` (PQconnectPoll or PQresetPoll)
// advances until it is made or fails; "" when made, else why not (libpq's
// message, or the timeout with the server it was waiting for). The connect
// timeout bounds the whole attempt: libpq's own blocking connect gives it
// to every try (each host, each address of a name, with SSL and then
// without), so a server that accepts and never answers held a caller for a
// multiple of it.
std::string AwaitConnection(PGconn* conn, PostgresPollingStatusType (*poll_step)(PGconn*)) {
  const std::chrono::seconds timeout = ConnectTimeout(conn);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  PostgresPollingStatusType st = PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    const int fd = PQsocket(conn);
    if (st == PGRES_POLLING_FAILED || fd < 0) {
      std::string why = PQerrorMessage(conn);
      return why.empty() ? std::string("the connection failed") : why;
    }
    int wait_ms = -1;
    if (timeout.count() > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{fd, static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      const char* host = PQhost(conn);
      const char* port = PQport(conn);
      return std::string("connection to server at \"") + (host ? host : "") + "\", port " + (port ? port : "") +
             " failed: no answer within the connect timeout of " + std::to_string(timeout.count()) + " s";
    }
    st = poll_step(conn);
  }
  return std::string();
}

class PgSession : public Session {
 public:
  explicit PgSession(PGconn* conn) : conn_(conn) {}
  ~PgSession() override { PQfinish(conn_); }

  Engine engine() const override { return Engine::kPostgreSQL; }

  uint64_t DescriptionEpoch() const override { return descriptions_.epoch(); }

  bool Healthy() override {
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    // A pooled session holds no transaction between users.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return false;
    // An idle connection that the server ended (a terminated backend, a
    // restart) has its closing message or end of file waiting on the socket;
    // reading what is there, without blocking, makes libpq see it.
    const int fd = PQsocket(conn_);
    if (fd < 0) return false;
    // The server's last message and its end of file may arrive apart; read
    // while there is something to read (a live idle connection has nothing).
    for (int i = 0; i < 4; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      if (p.revents & (POLLHUP | POLLERR)) return false;
      if (PQconsumeInput(conn_) == 0) return false;
    }
    return PQstatus(conn_) == CONNECTION_OK;
  }

  std::string ChangeStamp() override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return std::string();
    // The snapshot of the statement: any transaction that ends (on any
    // database of the server) changes it, and a later statement sees at
    // least what this one saw.
    std::vector<Row> rows;
    Run("SELECT pg_current_snapshot()::text", {}, &rows);
    if (rows.empty() || rows[0].empty() || rows[0][0].is_null()) return std::string();
    return "pg:" + rows[0][0].AsString();
  }

  int64_t Run(const std::string& sql, const std::vector<Value>& params,
              std::vector<Row>* rows) override {
    const bool broken = PQstatus(conn_) == CONNECTION_BAD;
    if (broken) {
      // The link broke under an earlier statement. The transaction that
      // stood on it went with it: its ROLLBACK has nothing left to do, and
      // until then its later statements fail as the first one did (run on
      // a new connection, they would no longer be inside it).
      if (sql == "ROLLBACK") {
        lost_ = Lost::kNone;
        return 0;
      }
      ThrowIfLost();
    }
    const bool outside_transaction = broken || PQtransactionStatus(conn_) == PQTRANS_IDLE;
    const bool idled = IdledPastLimit();
    asked_ = std::chrono::steady_clock::now();
    try {
      return RunOnce(sql, params, rows);
    } catch (const DatabaseError& e) {
      if (PQstatus(conn_) != CONNECTION_BAD) throw;
      if (!outside_transaction) lost_ = idled ? Lost::kTimedOut : Lost::kBroken;
      if (idled) ThrowTimedOut(e);
      // The link broke: the server ended the connection (a shutdown, a
      // restart, a terminated backend), while it waited in the pool or
      // while the statement ran. Outside a transaction, a statement that
      // cannot have changed anything (a read, or the BEGIN of a
      // transaction, which then starts anew) runs once more on a new
      // connection and gives the answer it would have given. A statement
      // that changes data may have been committed before the link dropped:
      // it is never run twice; nor is one inside a transaction, which went
      // with the link. Either way the server is one that cannot be reached
      // for now.
      if (!outside_transaction || !RepeatableStatement(sql)) {
        throw DatabaseUnreachableError(
            std::string(e.what()) +
            (outside_transaction ? " (the connection broke while a statement that changes data ran; it may have "
                                   "taken effect, and was not run again)"
             : sql == "COMMIT"   ? " (the connection broke while the transaction was committed; it may have "
                                   "taken effect)"
                                 : " (the connection broke inside a transaction, which was not committed)"));
      }
      // Made anew within the connect timeout, as a first connection is; a
      // server that turns it away or does not answer is one that cannot be
      // reached, as at a first connection. The session stays broken and is
      // not kept.
      std::string why =
          PQresetStart(conn_) == 0 ? std::string(PQerrorMessage(conn_)) : AwaitConnection(conn_, PQresetPoll);
      if (!why.empty() || PQstatus(conn_) != CONNECTION_OK) {
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        throw DatabaseUnreachableError("cannot connect to the PostgreSQL database again: " +
                                       (why.empty() ? std::string("the connection failed") : why));
      }
      prepared_.clear();
      prepared_count_ = 0;
      DropDescriptions();
      PQsetClientEncoding(conn_, "UTF8");
      Prepare();
      return RunOnce(sql, params, rows);
    }
  }

  // What every new connection is told and asked first: dates travel as ISO
  // text; the idle limit in force (the Data Link's, the server's own, or
  // none).
  void Prepare() {
    RunOnce("SET DateStyle = 'ISO, YMD'", {}, nullptr);
    std::vector<Row> rows;
    RunOnce("SELECT setting FROM pg_settings WHERE name = 'idle_in_transaction_session_timeout'", {}, &rows);
    idle_limit_ = std::chrono::milliseconds(rows.empty() || rows[0].empty() ? 0 : std::atoll(rows[0][0].AsString().c_str()));
  }

 private:
  int64_t RunOnce(const std::string& sql, const std::vector<Value>& params, std::vector<Row>* rows) {
    if (ChangesSchema(sql)) DropDescriptions();
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      switch (v.kind()) {
        case Value::Kind::kNull:
          values[i] = nullptr;
          continue;
        case Value::Kind::kFloat: {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", v.AsFloat());
          texts[i] = buf;
          break;
        }
        case Value::Kind::kBlob:
          texts[i] = v.raw_text();
          formats[i] = 1;  // binary: the bytes as they are
          break;
        case Value::Kind::kText:
          texts[i] = TextForStrictEngine(v.raw_text());
          break;
        default:
          texts[i] = v.AsString();
      }
      values[i] = texts[i].data();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    const int nparams = static_cast<int>(params.size());
    const std::string* name = PreparedName(sql, nparams);
    PGresult* res = name ? PQexecPrepared(conn_, name->c_str(), nparams, values.data(), lengths.data(),
                                          formats.data(), 0)
                         : PQexecParams(conn_, sql.c_str(), nparams, nullptr, values.data(), lengths.data(),
                                        formats.data(), 0);
    ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (name && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK &&
        StaleStatement(res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr) &&
        PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      // Outside a transaction nothing was done: prepare the text anew and
      // run it once more. (Inside one, the transaction is already aborted.)
      Forget(sql);
      PQclear(res);
      name = PreparedName(sql, nparams);
      res = name ? PQexecPrepared(conn_, name->c_str(), nparams, values.data(), lengths.data(), formats.data(), 0)
                 : PQexecParams(conn_, sql.c_str(), nparams, nullptr, values.data(), lengths.data(),
                                formats.data(), 0);
      st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    }
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      DropDescriptions();
      if (name && StaleStatement(res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr)) Forget(sql);
      clear.r = nullptr;
      Fail(res);
    }
    if (rows != nullptr && st == PGRES_TUPLES_OK) {
      const int nrow = PQntuples(res), ncol = PQnfields(res);
      for (int r = 0; r < nrow; ++r) {
        Row row;
        row.reserve(ncol);
        for (int c = 0; c < ncol; ++c) row.push_back(Cell(res, r, c));
        rows->push_back(std::move(row));
      }
    }
    const char* tuples = PQcmdTuples(res);
    return (tuples && *tuples && st == PGRES_COMMAND_OK) ? std::atoll(tuples) : 0;
  }


 public:
  void AppendRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<Row>& rows) override {
    if (rows.empty() || columns.empty()) return;
    if (PQstatus(conn_) == CONNECTION_BAD) ThrowIfLost();
    const bool idled = IdledPastLimit();
    asked_ = std::chrono::steady_clock::now();
    try {
      CopyRows(table, columns, rows);
    } catch (const DatabaseError& e) {
      if (PQstatus(conn_) != CONNECTION_BAD) throw;
      // Rows are copied inside a transaction, which went with the link.
      lost_ = idled ? Lost::kTimedOut : Lost::kBroken;
      if (idled) ThrowTimedOut(e);
      throw;
    }
  }

  std::vector<ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    return descriptions_.Find(table, actual_name, [this](const std::string& t) { return ReadDescription(t); });
  }

 private:
  // True when the session stands inside a transaction and its previous
  // statement was sent at least the idle limit ago: the server may have
  // ended it for standing idle since (it cannot have when this is false).
  // Counted from the sending, not the answer: a host stopped inside the
  // call, after the server had answered, stood idle all the while.
  bool IdledPastLimit() const {
    const PGTransactionStatusType tx = PQtransactionStatus(conn_);
    return idle_limit_.count() > 0 && (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) &&
           std::chrono::steady_clock::now() - asked_ >= idle_limit_;
  }

  // The link broke under the first statement after the session may have
  // stood idle inside its transaction past the limit: the server ended the
  // session for it and rolled the transaction back. (The server's message
  // reaches libpq with the connection's end, without its SQLSTATE, so the
  // session tells it by its own clock.)
  [[noreturn]] void ThrowTimedOut(const DatabaseError& e) const {
    throw DatabaseTransactionTimedOutError(
        std::string(e.what()) + " (the transaction stood without a statement for longer than "
        "idle_in_transaction_session_timeout, " + std::to_string(idle_limit_.count()) +
        " ms; the server ended the session and rolled it back)");
  }

  // Fails the statement of a transaction that went with the link (see Run).
  void ThrowIfLost() const {
    if (lost_ == Lost::kTimedOut) {
      ThrowTimedOut(DatabaseError("PostgreSQL statement failed: no connection to the server"));
    }
    if (lost_ == Lost::kBroken) {
      throw DatabaseUnreachableError(
          "PostgreSQL statement failed: no connection to the server (the connection broke inside a transaction, "
          "which was not committed)");
    }
  }

  void CopyRows(const std::string& table, const std::vector<std::string>& columns, const std::vector<Row>& rows) {
    // The rows in COPY's text form, all made before the copy starts: once
    // it has, the server waits for them inside the statement, holding the
    // transaction's locks, and no limit of the server's ends that wait
    // should the host stop in the middle (see kIdleInTransactionTimeout).
    std::string out;
    const char* refused = nullptr;
    for (const Row& row : rows) {
      if (row.size() != columns.size()) {
        refused = "a row does not have one value per column";
        break;
      }
      for (size_t k = 0; k < row.size(); ++k) {
        if (k) out += '\t';
        AppendCopyField(out, row[k]);
      }
      out += '\n';
    }
    const std::string sql = "COPY " + table + " (" + NameList(columns) + ") FROM STDIN";
    PGresult* res = PQexec(conn_, sql.c_str());
    if (res == nullptr || PQresultStatus(res) != PGRES_COPY_IN) {
      DropDescriptions();
      Fail(res);
    }
    PQclear(res);
    // Some tens of kilobytes at a time: libpq copies each piece into its
    // buffer.
    constexpr size_t kPiece = 1 << 16;
    if (refused == nullptr) {
      for (size_t at = 0; at < out.size(); at += kPiece) {
        const size_t n = std::min(kPiece, out.size() - at);
        if (PQputCopyData(conn_, out.data() + at, static_cast<int>(n)) != 1) break;
      }
    }
    // Ending the copy with an error message makes the server drop it.
    PQputCopyEnd(conn_, refused);
    PGresult* last = nullptr;
    while (PGresult* r = PQgetResult(conn_)) {
      if (last != nullptr) PQclear(last);
      last = r;
    }
    if (last == nullptr || PQresultStatus(last) != PGRES_COMMAND_OK) {
      DropDescriptions();
      if (refused != nullptr) {
        PQclear(last);
        throw DatabaseError(std::string("PostgreSQL copy into ") + table + " refused: " + refused);
      }
      Fail(last);
    }
    PQclear(last);
  }

  // One value in COPY's text form: \\N for NULL; backslash, tab, newline
  // and carriage return escaped; texts cleaned as bound texts are.
  static void AppendCopyField(std::string& out, const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        out += "\\N";
        return;
      case Value::Kind::kInt:
        out += std::to_string(v.AsInt());
        return;
      case Value::Kind::kFloat: {
        char buf[40];
        const int n = std::snprintf(buf, sizeof buf, "%.17g", v.AsFloat());
        out.append(buf, static_cast<size_t>(n));
        return;
      }
      case Value::Kind::kBlob: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\\\x";
        for (unsigned char c : v.raw_text()) {
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
        return;
      }
      case Value::Kind::kText:
        break;
    }
    const std::string& raw = v.raw_text();
    std::string cleaned;
    const std::string& text = IsCleanUtf8(raw) ? raw : (cleaned = TextForStrictEngine(raw));
    for (char c : text) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += c;
      }
    }
  }

  // Raises the error of `res` (which it frees): DatabaseUnreachableError
  // when the link to the server is gone (see Run), DatabaseBusyError for a
  // wait that ran out, else DatabaseError.
  [[noreturn]] void Fail(PGresult* res) {
    // The primary message only: the detail line may quote row values.
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string why = primary ? primary : PQerrorMessage(conn_);
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    PQclear(res);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    // Lock not available, cancelled by a timeout, deadlock, serialization:
    // the database was busy, not wrong.
    if (code == "55P03" || code == "57014" || code == "40P01" || code == "40001") {
      throw DatabaseBusyError("PostgreSQL statement failed: " + why);
    }
    // The server going down or ending this connection (admin, crash or
    // shutdown, class 57P0x), or the link itself failing (class 08).
    if (PQstatus(conn_) == CONNECTION_BAD || code.rfind("57P0", 0) == 0 || code.rfind("08", 0) == 0) {
      throw DatabaseUnreachableError("PostgreSQL statement failed: " + why);
    }
    throw DatabaseError("PostgreSQL statement failed: " + why);
  }

  struct Prepared {
    std::string name;  // "" until prepared
    int uses = 0;
  };

  // The name of the prepared statement for `sql`, preparing it on its second
  // use; nullptr to run the text unprepared. A failed prepare fails as
  // running the text would.
  const std::string* PreparedName(const std::string& sql, int nparams) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      if (prepared_.size() >= kMaxPreparedStatements * 4) return nullptr;
      it = prepared_.emplace(sql, Prepared{}).first;
    }
    Prepared& p = it->second;
    if (!p.name.empty()) return &p.name;
    if (++p.uses < 2 || prepared_count_ >= kMaxPreparedStatements) return nullptr;
    std::string name = "orvel_" + std::to_string(++name_serial_);
    PGresult* res = PQprepare(conn_, name.c_str(), sql.c_str(), nparams, nullptr);
    if (res == nullptr || PQresultStatus(res) != PGRES_COMMAND_OK) {
      // The text itself is at fault (or the transaction already aborted):
      // the same error that running it would give, and nothing kept.
      DropDescriptions();
      prepared_.erase(it);
      Fail(res);
    }
    PQclear(res);
    p.name = std::move(name);
    ++prepared_count_;
    return &p.name;
  }

  // Drops the statement of `sql` from the kept ones; the server's copy is
  // left under its old name, which is never used again.
  void Forget(const std::string& sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) return;
    if (!it->second.name.empty()) --prepared_count_;
    prepared_.erase(it);
  }

  TableDescription ReadDescription(const std::string& table) {
    TableDescription d;
    std::vector<Row> rows;
    Run("SELECT c.relname, a.attname, a.attnotnull FROM pg_attribute a "
        "JOIN pg_class c ON c.oid = a.attrelid "
        "WHERE c.oid = (SELECT c2.oid FROM pg_class c2 JOIN pg_namespace n ON n.oid = c2.relnamespace "
        "  WHERE n.nspname = current_schema() AND lower(c2.relname) = lower($1) "
        "  AND c2.relkind IN ('r', 'v', 'p', 'm') ORDER BY (c2.relname = $2) DESC LIMIT 1) "
        "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        {Value(table), Value(table)}, &rows);
    for (const Row& r : rows) {
      d.actual_name = r[0].AsString();
      d.columns.push_back(ColumnInfo{r[1].AsString(), r[2].AsBool()});
    }
    return d;
  }

  static Value Cell(PGresult* res, int r, int c) {
    if (PQgetisnull(res, r, c)) return Value();
    const char* p = PQgetvalue(res, r, c);
    const int n = PQgetlength(res, r, c);
    switch (PQftype(res, c)) {
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid:
        return Value(static_cast<int64_t>(std::atoll(p)));
      case kFloat4Oid:
      case kFloat8Oid:
      case kNumericOid:
        return Value(std::strtod(p, nullptr));
      case kBoolOid:
        return Value(p[0] == 't');
      case kDateOid:
      case kTimestampOid:
      case kTimestampTzOid:
        // The date part; the system keeps no time of day.
        return Value(std::string(p, n < 10 ? n : 10));
      case kByteaOid: {
        size_t len = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &len);
        std::string out(reinterpret_cast<char*>(bytes), len);
        PQfreemem(bytes);
        return Value::Blob(std::move(out));
      }
      default:
        return Value(std::string(p, n));
    }
  }

  PGconn* conn_;
  std::unordered_map<std::string, Prepared> prepared_;
  size_t prepared_count_ = 0;
  uint64_t name_serial_ = 0;
  TableDescriptions descriptions_;
  // The server's idle_in_transaction_session_timeout on this session (0:
  // none), and when the session last sent a statement.
  std::chrono::milliseconds idle_limit_{0};
  // A transaction that went with the link, until its ROLLBACK: how.
  enum class Lost { kNone, kBroken, kTimedOut } lost_ = Lost::kNone;
  std::chrono::steady_clock::time_point asked_ = std::chrono::steady_clock::now();

  void DropDescriptions() { descriptions_.Drop(); }
};

}  // namespace

std::unique_ptr<Session> OpenPostgreSQLSession(const std::vector<std::string>& keys,
                                               const std::vector<std::string>& values,
                                               bool expand_dbname) {
  std::vector<const char*> k, v;
  std::string password;
  for (size_t i = 0; i < keys.size(); ++i) {
    k.push_back(keys[i].c_str());
    v.push_back(values[i].c_str());
    if (keys[i] == "password") password = values[i];
    if (expand_dbname && keys[i] == "dbname") {
      // A connection string: find its password to keep it out of messages.
      if (PQconninfoOption* opts = PQconninfoParse(values[i].c_str(), nullptr)) {
        for (PQconninfoOption* o = opts; o->keyword; ++o) {
          if (std::string(o->keyword) == "password" && o->val) password = o->val;
        }
        PQconninfoFree(opts);
      }
    }
  }
  k.push_back(nullptr);
  v.push_back(nullptr);
  PGconn* conn = PQconnectStartParams(k.data(), v.data(), expand_dbname ? 1 : 0);
  std::string why = conn ? AwaitConnection(conn, PQconnectPoll) : std::string("out of memory");
  if (!why.empty()) {
    PQfinish(conn);
    // libpq does not echo the password, but a message quoting a malformed
    // value might; blank it wherever it appears.
    if (!password.empty()) {
      for (size_t pos; (pos = why.find(password)) != std::string::npos;) why.replace(pos, password.size(), "***");
    }
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw DatabaseUnreachableError("cannot connect to the PostgreSQL database: " + why);
  }
  PQsetClientEncoding(conn, "UTF8");
  // Notices (a cascade, a skipped step) are not errors; the library writes
  // nothing to the process's stderr.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  auto session = std::make_unique<PgSession>(conn);
  session->Prepare();
  return session;
}

}  // namespace platform::ado::internal
