#include <libpq-fe.h>

#include <cstdio>

#include "platform/ado/database_error.h"
#include "platform/ado/sql_text.h"

namespace platform::ado::internal {
namespace {

// Type oids of the built-in types the schema uses (pg_type.h).
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23,
              kFloat4Oid = 700, kFloat8Oid = 701, kDateOid = 1082, kTimestampOid = 1114,
              kTimestampTzOid = 1184, kNumericOid = 1700;

class PgSession : public Session {
 public:
  explicit PgSession(PGconn* conn) : conn_(conn) {}
  ~PgSession() override { PQfinish(conn_); }

  Engine engine() const override { return Engine::kPostgreSQL; }

  int64_t Run(const std::string& sql, const std::vector<Value>& params,
              std::vector<Row>* rows) override {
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
        default:
          texts[i] = v.AsString();
      }
      values[i] = texts[i].data();
      lengths[i] = static_cast<int>(texts[i].size());
    }
    PGresult* res = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 0);
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      // The primary message only: the detail line may quote row values.
      const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
      std::string why = primary ? primary : PQerrorMessage(conn_);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      throw DatabaseError("PostgreSQL statement failed: " + why);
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

  std::vector<ColumnInfo> DescribeTable(const std::string& table, std::string* actual_name) override {
    std::vector<Row> rows;
    Run("SELECT c.relname, a.attname, a.attnotnull FROM pg_attribute a "
        "JOIN pg_class c ON c.oid = a.attrelid "
        "WHERE c.oid = (SELECT c2.oid FROM pg_class c2 JOIN pg_namespace n ON n.oid = c2.relnamespace "
        "  WHERE n.nspname = current_schema() AND lower(c2.relname) = lower($1) "
        "  AND c2.relkind IN ('r', 'v', 'p', 'm') ORDER BY (c2.relname = $2) DESC LIMIT 1) "
        "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        {Value(table), Value(table)}, &rows);
    std::vector<ColumnInfo> cols;
    for (const Row& r : rows) {
      if (actual_name) *actual_name = r[0].AsString();
      cols.push_back(ColumnInfo{r[1].AsString(), r[2].AsBool()});
    }
    return cols;
  }

 private:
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
  PGconn* conn = PQconnectdbParams(k.data(), v.data(), expand_dbname ? 1 : 0);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    std::string why = conn ? PQerrorMessage(conn) : "out of memory";
    PQfinish(conn);
    // libpq does not echo the password, but a message quoting a malformed
    // value might; blank it wherever it appears.
    if (!password.empty()) {
      for (size_t pos; (pos = why.find(password)) != std::string::npos;) why.replace(pos, password.size(), "***");
    }
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw DatabaseError("cannot connect to the PostgreSQL database: " + why);
  }
  PQsetClientEncoding(conn, "UTF8");
  // Notices (a cascade, a skipped step) are not errors; the library writes
  // nothing to the process's stderr.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  auto session = std::make_unique<PgSession>(conn);
  // Dates travel as ISO text.
  session->Run("SET DateStyle = 'ISO, YMD'", {}, nullptr);
  return session;
}

}  // namespace platform::ado::internal
