/*
 * Turns table and column descriptions into pieces of SQL text and holds the default bulk insert of
 * a session. The type and default helpers choose their text by engine, while quoting, list
 * building and letter-case folding are the same for both. The bulk insert takes names already
 * quoted, joins them into a column list and hands each finished statement to the virtual Run, so
 * values travel as bound parameters and errors surface from there. Nothing here keeps state
 * between calls.
 */
#include "platform/ado/sql_text.h"

#include <algorithm>

#include "platform/ado/database_error.h"
#include "platform/ado/session.h"

namespace platform::ado::internal {

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is written twice, so a"b becomes "a""b" and cannot end the
    // identifier early.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string PhysicalType(Engine engine, const ColumnDesc& col) {
  const bool pg = engine == Engine::kPostgreSQL;
  const std::string n = std::to_string(col.size);
  switch (col.type) {
    // Fixed text is carried as varying text on both engines: a blank-padded
    // type reads back padded on one engine and not on the other, and the
    // system trims those values where it compares them.
    case ColumnType::kText:
    case ColumnType::kFixedText:
    case ColumnType::kWideText:
      return pg ? "varchar(" + n + ") COLLATE \"C\"" : "VARCHAR(" + n + ")";
    case ColumnType::kInt16:
      return pg ? "smallint" : "SMALLINT";
    case ColumnType::kInt32:
      return pg ? "integer" : "INTEGER";
    case ColumnType::kFloat:
      return pg ? "double precision" : "REAL";
    case ColumnType::kDateTime:
      // SQLite keeps "YYYY-MM-DD" text, which orders as the dates do.
      return pg ? "timestamp(0)" : "TEXT";
    case ColumnType::kBool:
      return pg ? "boolean" : "BOOLEAN";
    case ColumnType::kDecimal:
      // Size is the precision here: size 10 with scale 2 gives numeric(10,2) on PostgreSQL.
      return (pg ? "numeric(" : "NUMERIC(") + n + "," + std::to_string(col.scale) + ")";
    case ColumnType::kBinary:
      return pg ? "bytea" : "BLOB";
  }
  return "TEXT";
}

std::string EmptyDefault(Engine engine, ColumnType type) {
  switch (type) {
    case ColumnType::kText:
    case ColumnType::kFixedText:
    case ColumnType::kWideText:
      return "''";
    case ColumnType::kDateTime:
      return "'1920-01-01'";
    case ColumnType::kBool:
      return engine == Engine::kPostgreSQL ? "false" : "0";
    case ColumnType::kBinary:
      return engine == Engine::kPostgreSQL ? "'\\x'::bytea" : "X''";
    // The types left are the numeric ones: both integers, float and decimal.
    default:
      return "0";
  }
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change; bytes of multi-byte characters pass through, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Folding ASCII letters never changes a length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace platform::ado::internal

namespace platform::ado {

// Looks at the first whole run of letters after leading blanks: " Create TABLE t" counts,
// "created" does not, and empty text gives false.
bool ChangesSchema(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n')) ++i;
  size_t j = i;
  while (j < sql.size() && ((sql[j] >= 'A' && sql[j] <= 'Z') || (sql[j] >= 'a' && sql[j] <= 'z'))) ++j;
  const std::string_view word(sql.data() + i, j - i);
  return internal::EqualNoCase(word, "create") || internal::EqualNoCase(word, "alter") ||
         internal::EqualNoCase(word, "drop");
}

void Session::AppendRows(const std::string& table, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows) {
  if (rows.empty() || columns.empty()) return;
  const std::string names = internal::NameList(columns);
  // A few hundred bound values a statement: large enough to spare round
  // trips, small enough for every engine's limit on parameters.
  const size_t per = std::max<size_t>(1, 900 / columns.size());
  std::vector<Value> params;
  // With 7 columns a batch is 128 rows (896 values), so 300 rows go as 128, 128 and 44. The
  // minimum of one row keeps this loop advancing beyond 900 columns.
  for (size_t from = 0; from < rows.size(); from += per) {
    const size_t to = std::min(rows.size(), from + per);
    params.clear();
    std::string sql = "INSERT INTO " + table + " (" + names + ") VALUES ";
    for (size_t r = from; r < to; ++r) {
      // Checked while the batch is being built, so a row of the wrong width stops its own batch
      // unsent, but earlier batches have already run.
      if (rows[r].size() != columns.size()) {
        throw DatabaseError("a row of " + std::to_string(rows[r].size()) + " values for " +
                            std::to_string(columns.size()) + " columns of " + table);
      }
      sql += r == from ? "(" : ", (";
      for (size_t k = 0; k < columns.size(); ++k) {
        params.push_back(rows[r][k]);
        // The number is the count after the push, so it runs on across rows: with two columns the
        // second row reads ($3, $4).
        sql += (k ? ", $" : "$") + std::to_string(params.size());
      }
      sql += ")";
    }
    Run(sql, params, nullptr);
  }
}

}  // namespace platform::ado
