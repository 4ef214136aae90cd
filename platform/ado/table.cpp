#include "platform/ado/table.h"

#include <algorithm>
#include <climits>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/ado/database_error.h"
#include "platform/ado/connection.h"
#include "platform/ado/sql_text.h"

namespace platform::ado {

using internal::LowerAscii;
using internal::QuoteIdent;

namespace {

// Rows read per seek. The bond list shows twenty rows a page and steps past
// the twentieth to learn whether it is at the end: a window of twenty-one
// serves a page with one statement.
constexpr int kWindow = 21;

// Walking on past the window reads the next one eight times as large, up to
// this many rows: a reader that goes through a whole set (a report over the
// maturities of an issue) costs a few statements, not one per twenty rows,
// and an engine that must sort the set for each statement sorts it a few
// times only.
constexpr int kMaxStepWindow = 1344;

// A skip from the first row at least this long counts the rows first (see
// MoveBy); shorter ones cost less than the count.
constexpr int64_t kLongSkip = 1000;

// Bound values per statement of deferred appends. PostgreSQL gains from
// few round trips (its limit is 65535 values); SQLite has no round trip to
// save and looks its "$n" parameters up by name while it prepares a
// statement, so large statements cost it more than they save.
size_t AppendParamBudget(Engine engine) { return engine == Engine::kPostgreSQL ? 8000 : 1000; }

// Cuts a UTF-8 text to at most n code points.
std::string CutToChars(std::string_view s, int n) {
  size_t i = 0;
  int count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++count;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::vector<std::string> SplitFieldList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view part = list.substr(start, end - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

// A LIKE pattern that matches texts beginning with `prefix`, its own % and _
// (and the escape character) matching themselves.
std::string LikePrefixPattern(std::string_view prefix) {
  std::string out;
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// The least text greater than every text beginning with `prefix` in byte
// order, or "" when there is none (a prefix of 0xFF bytes only).
std::string PrefixUpperBound(std::string prefix) {
  while (!prefix.empty()) {
    unsigned char last = static_cast<unsigned char>(prefix.back());
    if (last < 0xFF) {
      prefix.back() = static_cast<char>(last + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return "";
}

const char* OpSql(FilterOp op) {
  switch (op) {
    case FilterOp::kEq: return " = ";
    case FilterOp::kNe: return " <> ";
    case FilterOp::kLt: return " < ";
    case FilterOp::kLe: return " <= ";
    case FilterOp::kGt: return " > ";
    case FilterOp::kGe: return " >= ";
    case FilterOp::kPrefix: return " LIKE ";
  }
  return " = ";
}

}  // namespace

namespace {

struct Col {
  std::string name;  // as described
  std::string sql;   // quoted, as the database spells it
  ColumnType type;
  int size;
  bool not_null = false;
};

// What a dataset derives from its table's description: the columns, their
// names as the database spells them and the SQL pieces made of them. It is
// the same for every dataset over one description (before Open) or over
// one description and one session (after), and immutable once made, so it
// is made once and shared: per description for the process, per
// description and session while the session keeps its table descriptions.
struct Shape {
  Engine engine = Engine::kSQLite;
  std::string table_sql;
  std::vector<Col> cols;
  std::string rowid_sql;
  std::string select_list;  // every column, then the insertion id
  // Lower-cased column name -> index 0..n-1.
  std::unordered_map<std::string, int> by_name;

  // True when made from a description with these very columns (a kept
  // shape is looked up by the description's address, which a description
  // made later may reuse).
  bool Fits(const TableDesc& desc) const {
    if (cols.size() != desc.columns.size()) return false;
    for (size_t i = 0; i < cols.size(); ++i) {
      const ColumnDesc& c = desc.columns[i];
      if (cols[i].type != c.type || cols[i].size != c.size || cols[i].name != c.name) return false;
    }
    return true;
  }
};

// The shape of `desc` before any database is asked, made once per
// description.
std::shared_ptr<const Shape> DescribedShape(const TableDesc& desc) {
  static std::mutex mu;
  static std::unordered_map<const TableDesc*, std::shared_ptr<const Shape>> made;
  std::lock_guard<std::mutex> lock(mu);
  std::shared_ptr<const Shape>& kept = made[&desc];
  if (kept && kept->Fits(desc)) return kept;
  auto shape = std::make_shared<Shape>();
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const ColumnDesc& c = desc.columns[i];
    shape->cols.push_back(Col{c.name, QuoteIdent(c.name), c.type, c.size});
    shape->by_name.emplace(LowerAscii(c.name), static_cast<int>(i));
  }
  kept = shape;
  return kept;
}

}  // namespace

struct Table::Impl {
  using Col = platform::ado::Col;

  std::shared_ptr<const Shape> shape;
  // Calculated field k by lower-cased name, as -(k + 1).
  std::unordered_map<std::string, int> calc_by_name;

  std::vector<int> order;  // column indexes; the insertion id follows
  bool order_not_null = true;

  // The cursor: a window of consecutive rows in the dataset's order.
  std::vector<Row> win;
  size_t pos = 0;
  bool win_start = false;  // nothing precedes win.front()
  bool win_end = false;    // nothing follows win.back()
  bool pending_first = true;
  bool bof = true, eof = true;
  int step_window = kWindow;  // rows the next read past the window's edge asks for
  // The row count taken while positioning the cursor, reused by
  // RecordCount; -1 when none is held (dropped by every change made through
  // the dataset and by a change of filter or order).
  int64_t known_count = -1;
  uint64_t move_serial = 0;

  Row buf;
  std::vector<bool> dirty;

  // Deferred appends posted but not yet written (column values only), and
  // the columns they set, the same for all.
  std::vector<Row> kept;
  std::vector<bool> kept_dirty;

  // Field names as callers pass them, resolved once: a caller names a
  // field by the same text (a literal, as a rule) read after read, so a slot
  // keyed by where that text lies finds its column without lower-casing or
  // hashing; the name is compared again, so a text that merely lies where
  // another one lay is looked up afresh.
  struct NameSlot {
    const char* text = nullptr;
    size_t size = 0;
    int idx = 0;
  };
  static constexpr int kNameSlotBits = 9;
  static constexpr size_t kNameSlots = size_t{1} << kNameSlotBits;
  // Made on the first field read: most datasets of a data module are
  // never read in a request, and clearing the slots is not free.
  std::unique_ptr<std::array<NameSlot, kNameSlots>> name_slots;

  std::vector<std::string> calc_names, calc_values;
  std::function<void(Table&)> on_calc;
  uint64_t calc_serial = UINT64_MAX;
  bool in_calc = false;

  size_t RowIdIndex() const { return shape->cols.size(); }

  // ---- SQL pieces ----

  static std::string Param(std::vector<Value>& params, Value v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }

  // The value as the column's type holds it; what is bound and what the edit
  // buffer keeps.
  Value Coerce(const Col& c, const Value& v) const {
    if (v.is_null()) return v;
    switch (c.type) {
      case ColumnType::kText:
      case ColumnType::kFixedText:
      case ColumnType::kWideText:
        return Value(v.AsString());
      case ColumnType::kInt16:
      case ColumnType::kInt32:
        return Value(v.AsInt());
      case ColumnType::kFloat:
      case ColumnType::kDecimal:
        return Value(v.AsFloat());
      case ColumnType::kBool:
        return Value(static_cast<int64_t>(v.AsBool() ? 1 : 0));
      case ColumnType::kDateTime: {
        if (v.kind() != Value::Kind::kText) return Value(kEmptyDate);
        Date d = v.AsDate();
        return (d == kEmptyDate && v.raw_text().rfind("1920-01-01", 0) != 0) ? v : Value(d);
      }
      case ColumnType::kBinary:
        return v.kind() == Value::Kind::kBlob ? v : Value::Blob(v.AsString());
    }
    return v;
  }

  Value KeyPart(const Row& row, size_t i) const {
    // i indexes order; order.size() is the insertion id.
    if (i == order.size()) return row[RowIdIndex()];
    return Coerce(shape->cols[order[i]], row[order[i]]);
  }

  std::string OrderColSql(size_t i) const { return i == order.size() ? shape->rowid_sql : shape->cols[order[i]].sql; }
  bool OrderColNotNull(size_t i) const { return i == order.size() || shape->cols[order[i]].not_null; }

  std::string OrderBy(bool desc) const {
    std::string sql = " ORDER BY ";
    for (size_t i = 0; i <= order.size(); ++i) {
      if (i) sql += ", ";
      sql += OrderColSql(i);
      if (desc) sql += " DESC";
      // SQLite puts NULLs first ascending; PostgreSQL must be told.
      if (shape->engine == Engine::kPostgreSQL && !OrderColNotNull(i)) sql += desc ? " NULLS LAST" : " NULLS FIRST";
    }
    return sql;
  }

  std::string OrderSelect() const {
    std::string sql;
    for (size_t i = 0; i <= order.size(); ++i) sql += (i ? ", " : "") + OrderColSql(i);
    return sql;
  }

  // Rows strictly after (or before) the row whose order key `key` gives,
  // or at it too when `inclusive`. `key` holds the order values and the
  // insertion id.
  std::string Seek(const std::vector<Value>& key, bool after, bool inclusive,
                   std::vector<Value>& params) const {
    const size_t n = order.size() + 1;
    if (order_not_null) {
      // A row-value comparison: both engines turn it into one index range.
      std::string lhs, rhs;
      for (size_t i = 0; i < n; ++i) {
        lhs += (i ? ", " : "") + OrderColSql(i);
        rhs += (i ? ", " : "") + Param(params, key[i]);
      }
      std::string op = after ? (inclusive ? " >= " : " > ") : (inclusive ? " <= " : " < ");
      return n == 1 ? lhs + op + rhs : "(" + lhs + ")" + op + "(" + rhs + ")";
    }
    // Some order column may hold NULL, which sorts first: spell the
    // lexicographic comparison out with NULL-aware terms.
    std::vector<std::string> ors;
    for (size_t i = 0; i < n; ++i) {
      std::string t;
      for (size_t j = 0; j < i; ++j) {
        t += (key[j].is_null() ? OrderColSql(j) + " IS NULL" : OrderColSql(j) + " = " + Param(params, key[j])) +
             " AND ";
      }
      const std::string c = OrderColSql(i);
      if (after) {
        t += key[i].is_null() ? c + " IS NOT NULL" : c + " > " + Param(params, key[i]);
      } else {
        if (key[i].is_null()) continue;  // nothing sorts before NULL
        t += "(" + c + " < " + Param(params, key[i]) + " OR " + c + " IS NULL)";
      }
      ors.push_back("(" + t + ")");
    }
    if (inclusive) ors.push_back("(" + shape->rowid_sql + " = " + Param(params, key[n - 1]) + ")");
    if (ors.empty()) return "1 = 0";
    std::string out;
    for (size_t i = 0; i < ors.size(); ++i) out += (i ? " OR " : "") + ors[i];
    return "(" + out + ")";
  }

  std::string Term(const Col& c, FilterOp op, const Value& raw, bool ignore_case,
                   std::vector<Value>& params) const {
    const bool text = IsTextType(c.type);
    if (raw.is_null()) {
      if (op == FilterOp::kEq) return c.sql + " IS NULL";
      if (op == FilterOp::kNe) return c.sql + " IS NOT NULL";
      return "1 = 0";
    }
    if (op == FilterOp::kPrefix) {
      const std::string s = raw.AsString();
      if (ignore_case) {
        return "lower(" + c.sql + ") LIKE lower(" + Param(params, Value(LikePrefixPattern(s))) + ") ESCAPE '\\'";
      }
      if (shape->engine == Engine::kPostgreSQL) {
        // Columns are of the "C" collation, for which LIKE with a fixed
        // prefix is an index range; the bound must stay valid UTF-8.
        return c.sql + " LIKE " + Param(params, Value(LikePrefixPattern(s))) + " ESCAPE '\\'";
      }
      // SQLite's LIKE ignores case; a byte range is exact and uses the index.
      std::string upper = PrefixUpperBound(s);
      std::string t = c.sql + " >= " + Param(params, Value(s));
      if (!upper.empty()) t += " AND " + c.sql + " < " + Param(params, Value(upper));
      return t;
    }
    const Value v = Coerce(c, raw);
    if (ignore_case && text) return "lower(" + c.sql + ")" + OpSql(op) + "lower(" + Param(params, v) + ")";
    return c.sql + OpSql(op) + Param(params, v);
  }

  // ---- cursor ----

  void ChangedRow() { ++move_serial; }

  void SetWindow(std::vector<Row> rows, size_t p, bool start, bool end) {
    step_window = kWindow;
    win = std::move(rows);
    pos = p;
    win_start = start;
    win_end = end;
    pending_first = false;
    ChangedRow();
  }

  std::vector<Value> KeyOf(const Row& row) const {
    std::vector<Value> key;
    for (size_t i = 0; i <= order.size(); ++i) key.push_back(KeyPart(row, i));
    return key;
  }

  std::vector<Value> KeyFromOrderRow(const Row& r) const {
    std::vector<Value> key;
    for (size_t i = 0; i <= order.size(); ++i) {
      key.push_back(i == order.size() ? r[i] : Coerce(shape->cols[order[i]], r[i]));
    }
    return key;
  }
};

// The field index of `field` (a column: 0..n-1, calculated field k:
// -(k + 1)), or kNoField.
constexpr int kNoField = INT_MIN;

static int FindField(Table::Impl& m, std::string_view field) {
  const uint64_t at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(field.data())) + field.size();
  if (!m.name_slots) m.name_slots = std::make_unique<std::array<Table::Impl::NameSlot, Table::Impl::kNameSlots>>();
  Table::Impl::NameSlot& slot = (*m.name_slots)[(at * 0x9E3779B97F4A7C15ull) >> (64 - Table::Impl::kNameSlotBits)];
  if (slot.text == field.data() && slot.size == field.size()) {
    const std::string& name = slot.idx >= 0 ? m.shape->cols[static_cast<size_t>(slot.idx)].name
                                            : m.calc_names[static_cast<size_t>(-slot.idx - 1)];
    // Callers spell a name as the description does, as a rule: the exact
    // bytes are compared first.
    if (name.size() == field.size() &&
        (std::memcmp(name.data(), field.data(), field.size()) == 0 || internal::EqualNoCase(name, field))) {
      return slot.idx;
    }
  }
  const std::string lower = LowerAscii(field);
  auto it = m.shape->by_name.find(lower);
  if (it == m.shape->by_name.end()) {
    it = m.calc_by_name.find(lower);
    if (it == m.calc_by_name.end()) return kNoField;
  }
  slot = Table::Impl::NameSlot{field.data(), field.size(), it->second};
  return it->second;
}

static int FieldIndex(const Table& t, Table::Impl& m, std::string_view field) {
  const int idx = FindField(m, field);
  if (idx == kNoField) throw DatabaseError("table " + t.name() + " has no field " + std::string(field));
  return idx;
}

Table::Table(Connection& conn, const TableDesc& desc) : conn_(conn), desc_(desc), impl_(std::make_unique<Impl>()) {
  impl_->shape = DescribedShape(desc_);
  for (const std::string& k : desc_.key) {
    auto it = impl_->shape->by_name.find(LowerAscii(k));
    if (it != impl_->shape->by_name.end()) impl_->order.push_back(it->second);
  }
}

Table::~Table() {
  state_ = State::kInactive;
}

namespace {
[[noreturn]] void NotOpen(const std::string& table) {
  throw DatabaseError("table " + table + " is not open");
}
}  // namespace

// The shape of `desc_` over the session: the columns as the database spells
// them, read from its description of the table.
static std::shared_ptr<const Shape> OpenedShape(const TableDesc& desc_, Session& s) {
  std::string actual;
  std::vector<ColumnInfo> info = s.DescribeTable(desc_.name, &actual);
  if (info.empty()) throw DatabaseError("table " + desc_.name + " does not exist in the database");
  auto made = std::make_shared<Shape>(*DescribedShape(desc_));
  Shape& m = *made;
  // The database lists the columns in the order the schema made them, which
  // is the description's order as a rule: compared place by place, the
  // names need no map; one built only when a column stands elsewhere.
  std::unordered_map<std::string, const ColumnInfo*> by_lower;
  auto find = [&](std::string_view name) -> const ColumnInfo* {
    if (by_lower.empty()) {
      for (const ColumnInfo& ci : info) by_lower.emplace(LowerAscii(ci.name), &ci);
    }
    auto it = by_lower.find(LowerAscii(name));
    return it == by_lower.end() ? nullptr : it->second;
  };
  for (size_t i = 0; i < m.cols.size(); ++i) {
    Col& c = m.cols[i];
    const ColumnInfo* ci = i < info.size() && internal::EqualNoCase(info[i].name, c.name) ? &info[i] : find(c.name);
    if (ci == nullptr) throw DatabaseError("table " + desc_.name + " has no column " + c.name);
    c.sql = QuoteIdent(ci->name);
    c.not_null = ci->not_null;
  }
  m.engine = s.engine();
  m.table_sql = QuoteIdent(actual);
  const ColumnInfo* rid = nullptr;
  for (const ColumnInfo& ci : info) {
    if (internal::EqualNoCase(ci.name, kRowIdColumn)) {
      rid = &ci;
      break;
    }
  }
  if (rid != nullptr) {
    m.rowid_sql = QuoteIdent(rid->name);
  } else if (m.engine == Engine::kSQLite) {
    m.rowid_sql = "rowid";  // a table made elsewhere: SQLite's own row id
  } else {
    throw DatabaseError("table " + desc_.name + " has no column " + std::string(kRowIdColumn) +
                         " (the insertion id that orders its rows)");
  }
  m.select_list.clear();
  for (const Col& c : m.cols) m.select_list += c.sql + ", ";
  m.select_list += m.rowid_sql;
  return made;
}

void Table::Open() {
  impl_->known_count = -1;
  if (Active()) return;
  Impl& m = *impl_;
  Session& s = conn_.session();
  // The shape this session made of the description last time, as long as it
  // still holds the table description it was made from.
  std::shared_ptr<const Shape> shape = std::static_pointer_cast<const Shape>(s.KeptDerivation(&desc_));
  if (!shape || !shape->Fits(desc_)) {
    shape = OpenedShape(desc_, s);
    s.KeepDerivation(&desc_, shape);
  }
  m.shape = std::move(shape);
  m.order_not_null = true;
  for (int i : m.order) m.order_not_null = m.order_not_null && m.shape->cols[i].not_null;
  m.win.clear();
  m.pending_first = true;
  m.bof = m.eof = true;
  state_ = State::kBrowse;
}

void Table::Close() {
  impl_->known_count = -1;
  if (!Active()) return;
  FlushAppends();
  impl_->win.clear();
  impl_->buf.clear();
  impl_->pending_first = true;
  state_ = State::kInactive;
}

// ---- helpers shared by the operations ----

namespace {

struct Sql {
  std::string where;
  std::vector<Value> params;
  void And(const std::string& clause) { where += (where.empty() ? " WHERE " : " AND ") + clause; }
};

}  // namespace

// Everything below runs with the dataset open; the private helpers live in
// this file as lambdas over Impl to keep the header small.

static void RequireActive(const Table& t) {
  if (!t.Active()) NotOpen(t.name());
}

static Sql FilterSql(const Table& t, const Table::Impl& m, const Filter& filter, bool filtered) {
  Sql q;
  if (!filtered) return q;
  for (const FilterTerm& term : filter) {
    auto it = m.shape->by_name.find(LowerAscii(term.field));
    if (it == m.shape->by_name.end()) {
      throw DatabaseError("filter of table " + t.name() + ": no field " + term.field);
    }
    q.And(m.Term(m.shape->cols[it->second], term.op, term.value, term.ignore_case, q.params));
  }
  return q;
}

namespace {

std::vector<Row> RunRows(Connection& conn, const std::string& sql, const std::vector<Value>& params) {
  std::vector<Row> rows;
  conn.session().Run(sql, params, &rows);
  return rows;
}

}  // namespace

// Fetches up to `limit` full rows of the filtered set, after/before `key`
// (when given), in ascending or descending order.
static std::vector<Row> FetchRows(Table& t, Connection& conn, Table::Impl& m, const Filter& f, bool filtered,
                                  const std::vector<Value>* key, bool after, bool inclusive, bool desc,
                                  int limit) {
  Sql q = FilterSql(t, m, f, filtered);
  if (key) q.And(m.Seek(*key, after, inclusive, q.params));
  std::string sql = "SELECT " + m.shape->select_list + " FROM " + m.shape->table_sql + q.where + m.OrderBy(desc) +
                    " LIMIT " + std::to_string(limit);
  return RunRows(conn, sql, q.params);
}

// The order key of the row `offset` rows past the start (or past `key`),
// read from the order's index alone; nullopt past the end.
static std::optional<std::vector<Value>> SkipRows(Table& t, Connection& conn, Table::Impl& m, const Filter& f,
                                                  bool filtered, const std::vector<Value>* key, bool desc,
                                                  int64_t offset) {
  Sql q = FilterSql(t, m, f, filtered);
  if (key) q.And(m.Seek(*key, !desc, false, q.params));
  std::string sql = "SELECT " + m.OrderSelect() + " FROM " + m.shape->table_sql + q.where + m.OrderBy(desc) +
                    " LIMIT 1 OFFSET " + std::to_string(offset);
  std::vector<Row> rows = RunRows(conn, sql, q.params);
  if (rows.empty()) return std::nullopt;
  return m.KeyFromOrderRow(rows[0]);
}

// The rows of the filtered set (one COUNT query); kept in m.known_count.
static int64_t CountRows(Table& t, Connection& conn, Table::Impl& m, const Filter& f, bool filtered) {
  Sql q = FilterSql(t, m, f, filtered);
  std::vector<Row> rows = RunRows(conn, "SELECT count(*) FROM " + m.shape->table_sql + q.where, q.params);
  m.known_count = rows.empty() ? 0 : rows[0][0].AsInt();
  return m.known_count;
}

// ---- navigation ----

// Posts a pending edit (or drops an untouched insert).
static void PostOrCancel(Table& t, Table::Impl& m) {
  if (t.state() == Table::State::kEdit || t.state() == Table::State::kInsert) {
    bool any = std::find(m.dirty.begin(), m.dirty.end(), true) != m.dirty.end();
    if (any || t.state() == Table::State::kEdit) {
      t.Post();
    } else {
      t.Cancel();
    }
  }
}

// Before the cursor moves: the pending edit posted, deferred appends written.
static void SettleEdit(Table& t, Table::Impl& m) {
  PostOrCancel(t, m);
  t.FlushAppends();
}

// The rows of one deferred-append statement.
static size_t AppendBatchRows(const Table::Impl& m) {
  const size_t n = static_cast<size_t>(std::count(m.kept_dirty.begin(), m.kept_dirty.end(), true));
  return std::max<size_t>(1, AppendParamBudget(m.shape->engine) / std::max<size_t>(1, n));
}

// Writes the kept appends, in order, with multi-row INSERTs; the cursor then
// stands on the last row written, as after a Post. The rows are taken out
// first, so a failure drops them.
static void WriteKept(Table& t, Connection& conn, Table::Impl& m) {
  m.known_count = -1;
  std::vector<Row> rows = std::move(m.kept);
  std::vector<bool> dirty = std::move(m.kept_dirty);
  m.kept.clear();
  m.kept_dirty.clear();
  std::string names;
  std::vector<size_t> set;
  for (size_t i = 0; i < m.shape->cols.size(); ++i) {
    if (!dirty[i]) continue;
    names += (names.empty() ? "" : ", ") + m.shape->cols[i].sql;
    set.push_back(i);
  }
  const size_t per = std::max<size_t>(1, AppendParamBudget(m.shape->engine) / set.size());
  Row last;
  int64_t last_id = 0;
  for (size_t from = 0; from < rows.size(); from += per) {
    const size_t to = std::min(rows.size(), from + per);
    std::vector<Value> params;
    std::string values;
    for (size_t r = from; r < to; ++r) {
      values += r == from ? "(" : ", (";
      for (size_t k = 0; k < set.size(); ++k) values += (k ? ", " : "") + Table::Impl::Param(params, rows[r][set[k]]);
      values += ")";
    }
    std::vector<Row> written = RunRows(conn, "INSERT INTO " + m.shape->table_sql + " (" + names + ") VALUES " + values +
                                                 " RETURNING " + m.shape->select_list,
                                       params);
    if (written.size() != to - from) {
      throw DatabaseError("insert into table " + t.name() + " returned " + std::to_string(written.size()) +
                           " rows for " + std::to_string(to - from));
    }
    // Insertion ids grow in the order rows are written; the order in which
    // RETURNING lists them is not promised.
    for (Row& w : written) {
      const int64_t id = w[m.RowIdIndex()].AsInt();
      if (last.empty() || id > last_id) {
        last_id = id;
        last = std::move(w);
      }
    }
  }
  std::vector<Row> window;
  window.push_back(std::move(last));
  m.SetWindow(std::move(window), 0, false, false);
  m.bof = m.eof = false;
}

void Table::First() {
  impl_->known_count = -1;
  RequireActive(*this);
  SettleEdit(*this, *impl_);
  // Lazy: a MoveBy that follows skips from the start without reading the
  // first window.
  impl_->pending_first = true;
}

static void DoFirst(Table& t, Connection& conn, Table::Impl& m, const Filter& f, bool filtered) {
  std::vector<Row> rows = FetchRows(t, conn, m, f, filtered, nullptr, true, false, false, kWindow);
  bool end = rows.size() < static_cast<size_t>(kWindow);
  bool empty = rows.empty();
  m.SetWindow(std::move(rows), 0, true, end);
  m.bof = true;
  m.eof = empty;
}

static void DoLast(Table& t, Connection& conn, Table::Impl& m, const Filter& f, bool filtered) {
  std::vector<Row> rows = FetchRows(t, conn, m, f, filtered, nullptr, true, false, true, kWindow);
  std::reverse(rows.begin(), rows.end());
  bool start = rows.size() < static_cast<size_t>(kWindow);
  size_t last = rows.empty() ? 0 : rows.size() - 1;
  bool empty = rows.empty();
  m.SetWindow(std::move(rows), last, start, true);
  m.eof = true;
  m.bof = empty;
}

// Window that starts at the row with order key `key`.
static void WindowAt(Table& t, Connection& conn, Table::Impl& m, const Filter& f, bool filtered,
                     const std::vector<Value>& key) {
  std::vector<Row> rows = FetchRows(t, conn, m, f, filtered, &key, true, true, false, kWindow);
  if (rows.empty()) {  // gone since it was found
    DoLast(t, conn, m, f, filtered);
    return;
  }
  bool end = rows.size() < static_cast<size_t>(kWindow);
  m.SetWindow(std::move(rows), 0, false, end);
  m.bof = m.eof = false;
}

#define ORVEL_RESOLVE()                                                            \
  do {                                                                             \
    FlushAppends();                                                                \
    if (impl_->pending_first) DoFirst(*this, conn_, *impl_, filter_, filtered_); \
  } while (0)

void Table::Last() {
  impl_->known_count = -1;
  RequireActive(*this);
  SettleEdit(*this, *impl_);
  DoLast(*this, conn_, *impl_, filter_, filtered_);
}

// One row forward (`forward`) or back: inside the window when it can, else
// the window past its edge row is read and the edge row is kept beside it, so
// a step back from there needs no query.
static void StepOne(Table& t, Connection& conn, Table::Impl& m, const Filter& f, bool filtered, bool forward) {
  if (m.win.empty()) {
    m.bof = m.eof = true;
    return;
  }
  if (forward ? m.pos + 1 < m.win.size() : m.pos > 0) {
    forward ? ++m.pos : --m.pos;
    m.ChangedRow();
    m.bof = m.eof = false;
    return;
  }
  bool& edge_read = forward ? m.win_end : m.win_start;
  bool& past_edge = forward ? m.eof : m.bof;
  if (edge_read) {
    past_edge = true;
    return;
  }
  std::vector<Value> key = m.KeyOf(m.win[m.pos]);
  const int limit = m.step_window;
  std::vector<Row> rows = FetchRows(t, conn, m, f, filtered, &key, forward, false, !forward, limit);
  if (rows.empty()) {
    edge_read = true;
    past_edge = true;
    return;
  }
  const bool last_window = rows.size() < static_cast<size_t>(limit);
  Row current = std::move(m.win[m.pos]);
  if (forward) {
    rows.insert(rows.begin(), std::move(current));
    m.SetWindow(std::move(rows), 1, false, last_window);
  } else {
    std::reverse(rows.begin(), rows.end());
    const size_t p = rows.size() - 1;
    rows.push_back(std::move(current));
    m.SetWindow(std::move(rows), p, last_window, false);
  }
  m.step_window = std::min(limit * 8, kMaxStepWindow);
  m.bof = m.eof = false;
}

void Table::Next() {
  RequireActive(*this);
  SettleEdit(*this, *impl_);
  ORVEL_RESOLVE();
  StepOne(*this, conn_, *impl_, filter_, filtered_, true);
}

void Table::Prior() {
  RequireActive(*this);
  SettleEdit(*this, *impl_);
  ORVEL_RESOLVE();
  StepOne(*this, conn_, *impl_, filter_, filtered_, false);
}

void Table::MoveBy(int64_t n) {
  impl_->known_count = -1;
  RequireActive(*this);
  SettleEdit(*this, *impl_);
  Impl& m = *impl_;
  if (n == 0) return;
  if (m.pending_first) {
    if (n < 0) {
      DoFirst(*this, conn_, m, filter_, filtered_);
      return;
    }
    // Skip n rows over the order's index, then read the window there. The
    // engines step over skipped index entries one by one; for a long skip
    // the count (which they take by pages) tells whether the row is nearer
    // the end, and the skip is then made from there.
    std::optional<std::vector<Value>> key;
    if (n >= kLongSkip) {
      const int64_t count = CountRows(*this, conn_, m, filter_, filtered_);
      if (n >= count) {
        DoLast(*this, conn_, m, filter_, filtered_);
        return;
      }
      if (count - 1 - n < n) {
        key = SkipRows(*this, conn_, m, filter_, filtered_, nullptr, true, count - 1 - n);
      } else {
        key = SkipRows(*this, conn_, m, filter_, filtered_, nullptr, false, n);
      }
    } else {
      key = SkipRows(*this, conn_, m, filter_, filtered_, nullptr, false, n);
    }
    if (!key) {
      DoLast(*this, conn_, m, filter_, filtered_);
      return;
    }
    WindowAt(*this, conn_, m, filter_, filtered_, *key);
    return;
  }
  if (m.win.empty()) {
    m.bof = m.eof = true;
    return;
  }
  if (n > 0) {
    const int64_t avail = static_cast<int64_t>(m.win.size() - 1 - m.pos);
    if (n <= avail) {
      m.pos += static_cast<size_t>(n);
      m.ChangedRow();
      m.bof = m.eof = false;
      return;
    }
    if (m.win_end) {
      m.pos = m.win.size() - 1;
      m.ChangedRow();
      m.bof = false;
      m.eof = true;
      return;
    }
    std::vector<Value> from = m.KeyOf(m.win.back());
    auto key = SkipRows(*this, conn_, m, filter_, filtered_, &from, false, n - avail - 1);
    if (!key) {
      DoLast(*this, conn_, m, filter_, filtered_);
      return;
    }
    WindowAt(*this, conn_, m, filter_, filtered_, *key);
    return;
  }
  const int64_t back = -n;
  const int64_t avail = static_cast<int64_t>(m.pos);
  if (back <= avail) {
    m.pos -= static_cast<size_t>(back);
    m.ChangedRow();
    m.bof = m.eof = false;
    return;
  }
  if (m.win_start) {
    m.pos = 0;
    m.ChangedRow();
    m.bof = true;
    m.eof = false;
    return;
  }
  std::vector<Value> from = m.KeyOf(m.win.front());
  auto key = SkipRows(*this, conn_, m, filter_, filtered_, &from, true, back - avail - 1);
  if (!key) {
    DoFirst(*this, conn_, m, filter_, filtered_);
    return;
  }
  WindowAt(*this, conn_, m, filter_, filtered_, *key);
}

bool Table::Eof() {
  RequireActive(*this);
  ORVEL_RESOLVE();
  return impl_->eof;
}

bool Table::Bof() {
  RequireActive(*this);
  ORVEL_RESOLVE();
  return impl_->bof;
}

bool Table::IsEmpty() {
  RequireActive(*this);
  ORVEL_RESOLVE();
  return impl_->win.empty();
}

bool Table::Locate(std::string_view key_fields, const std::vector<Value>& values, const LocateOptions& options) {
  impl_->known_count = -1;
  RequireActive(*this);
  SettleEdit(*this, *impl_);
  Impl& m = *impl_;
  std::vector<std::string> fields = SplitFieldList(key_fields);
  if (fields.size() != values.size()) {
    throw DatabaseError("locate on table " + name() + ": " + std::to_string(fields.size()) + " key fields but " +
                         std::to_string(values.size()) + " values");
  }
  Sql q = FilterSql(*this, m, filter_, filtered_);
  for (size_t i = 0; i < fields.size(); ++i) {
    auto it = m.shape->by_name.find(LowerAscii(fields[i]));
    if (it == m.shape->by_name.end()) {
      throw DatabaseError("locate on table " + name() + ": no field " + fields[i]);
    }
    const Impl::Col& c = m.shape->cols[it->second];
    const bool text = IsTextType(c.type);
    FilterOp op = (options.partial_key && text) ? FilterOp::kPrefix : FilterOp::kEq;
    q.And(m.Term(c, op, values[i], options.ignore_case && text, q.params));
  }
  std::string sql = "SELECT " + m.shape->select_list + " FROM " + m.shape->table_sql + q.where + m.OrderBy(false) + " LIMIT 1";
  std::vector<Row> rows = RunRows(conn_, sql, q.params);
  if (rows.empty()) return false;
  m.SetWindow(std::move(rows), 0, false, false);
  m.bof = m.eof = false;
  return true;
}

// Refuses a term over an unknown or calculated field, or a prefix term over
// a field that is not text; `what` names the use in the message.
static void CheckTerms(const Table& t, const Table::Impl& m, const Filter& terms, const char* what) {
  for (const FilterTerm& term : terms) {
    auto it = m.shape->by_name.find(LowerAscii(term.field));
    if (it == m.shape->by_name.end()) {
      throw DatabaseError(std::string(what) + " of table " + t.name() + ": no field " + term.field);
    }
    if (term.op == FilterOp::kPrefix && !IsTextType(m.shape->cols[it->second].type)) {
      throw DatabaseError(std::string(what) + " of table " + t.name() +
                           ": a prefix condition needs a text field, not " + term.field);
    }
  }
}

std::vector<Row> Table::Select(const Filter& where) {
  RequireActive(*this);
  CheckTerms(*this, *impl_, where, "selection");
  SettleEdit(*this, *impl_);
  Impl& m = *impl_;
  Sql q = FilterSql(*this, m, filter_, filtered_);
  for (const FilterTerm& term : where) {
    const Impl::Col& c = m.shape->cols[m.shape->by_name.at(LowerAscii(term.field))];
    q.And(m.Term(c, term.op, term.value, term.ignore_case, q.params));
  }
  return RunRows(conn_, "SELECT " + m.shape->select_list + " FROM " + m.shape->table_sql + q.where + m.OrderBy(false), q.params);
}

Value Table::RowValue(const Row& row, std::string_view field) const {
  const int found = FindField(*impl_, field);
  if (found < 0) throw DatabaseError("table " + name() + " has no stored field " + std::string(field));
  const size_t idx = static_cast<size_t>(found);
  return idx < row.size() ? row[idx] : Value();
}

void Table::GoToRow(Row row) {
  impl_->known_count = -1;
  RequireActive(*this);
  Impl& m = *impl_;
  if (row.size() != m.shape->cols.size() + 1) {
    throw DatabaseError("table " + name() + ": a row of " + std::to_string(row.size()) +
                         " values cannot be current; expected " + std::to_string(m.shape->cols.size() + 1));
  }
  SettleEdit(*this, m);
  std::vector<Row> rows;
  rows.push_back(std::move(row));
  m.SetWindow(std::move(rows), 0, false, false);
  m.bof = m.eof = false;
}

void Table::SetFilter(Filter filter) {
  CheckTerms(*this, *impl_, filter, "filter");
  if (Active()) SettleEdit(*this, *impl_);
  filter_ = std::move(filter);
  impl_->pending_first = true;
  impl_->known_count = -1;
}

void Table::SetFiltered(bool on) {
  if (Active()) SettleEdit(*this, *impl_);
  filtered_ = on;
  impl_->pending_first = true;
  impl_->known_count = -1;
}

void Table::SetIndexFieldNames(std::string_view fields) {
  impl_->known_count = -1;
  std::vector<int> order;
  std::vector<std::string> names = SplitFieldList(fields);
  if (names.empty()) names = desc_.key;
  for (const std::string& f : names) {
    auto it = impl_->shape->by_name.find(LowerAscii(f));
    if (it == impl_->shape->by_name.end()) {
      throw DatabaseError("index field names of table " + name() + ": no field " + f);
    }
    order.push_back(it->second);
  }
  if (Active()) SettleEdit(*this, *impl_);
  index_field_names_ = std::string(fields);
  Impl& m = *impl_;
  m.order = std::move(order);
  m.order_not_null = true;
  for (int i : m.order) m.order_not_null = m.order_not_null && m.shape->cols[i].not_null;
  m.pending_first = true;
}

int64_t Table::RecordCount() {
  RequireActive(*this);
  FlushAppends();
  if (impl_->known_count >= 0) return impl_->known_count;
  return CountRows(*this, conn_, *impl_, filter_, filtered_);
}

// ---- editing ----

void Table::Edit() {
  RequireActive(*this);
  if (state_ == State::kEdit || state_ == State::kInsert) return;
  ORVEL_RESOLVE();
  Impl& m = *impl_;
  if (m.win.empty()) throw DatabaseError("cannot edit table " + name() + ": it has no current row");
  m.buf = m.win[m.pos];
  m.dirty.assign(m.shape->cols.size(), false);
  state_ = State::kEdit;
}

void Table::Insert() {
  RequireActive(*this);
  PostOrCancel(*this, *impl_);  // deferred appends stay kept
  Impl& m = *impl_;
  m.buf.assign(m.shape->cols.size() + 1, Value());
  m.dirty.assign(m.shape->cols.size(), false);
  state_ = State::kInsert;
}

void Table::Append() { Insert(); }

void Table::Cancel() {
  if (state_ == State::kEdit || state_ == State::kInsert) {
    impl_->buf.clear();
    impl_->dirty.clear();
    state_ = State::kBrowse;
  }
}

void Table::Post() {
  impl_->known_count = -1;
  RequireActive(*this);
  Impl& m = *impl_;
  if (state_ != State::kEdit && state_ != State::kInsert) return;
  if (state_ == State::kInsert && deferred_appends_ &&
      std::find(m.dirty.begin(), m.dirty.end(), true) != m.dirty.end()) {
    if (!m.kept.empty() && m.kept_dirty != m.dirty) FlushAppends();
    m.kept.emplace_back(m.buf.begin(), m.buf.begin() + static_cast<std::ptrdiff_t>(m.shape->cols.size()));
    m.kept_dirty = m.dirty;
    state_ = State::kBrowse;
    m.buf.clear();
    m.dirty.clear();
    if (m.kept.size() >= AppendBatchRows(m)) FlushAppends();
    return;
  }
  FlushAppends();  // rows posted earlier are written earlier
  std::vector<Value> params;
  Value id;
  // The statement returns the written row as stored, so standing on it
  // costs no second statement.
  std::vector<Row> written;
  bool read_back = false;
  if (state_ == State::kEdit) {
    std::string sets;
    for (size_t i = 0; i < m.shape->cols.size(); ++i) {
      if (!m.dirty[i]) continue;
      sets += (sets.empty() ? "" : ", ") + m.shape->cols[i].sql + " = " + Impl::Param(params, m.buf[i]);
    }
    id = m.buf[m.RowIdIndex()];
    if (!sets.empty()) {
      std::string sql = "UPDATE " + m.shape->table_sql + " SET " + sets + " WHERE " + m.shape->rowid_sql + " = " +
                        Impl::Param(params, id) + " RETURNING " + m.shape->select_list;
      written = RunRows(conn_, sql, params);
    } else {
      read_back = true;
    }
  } else {
    std::string names, marks;
    for (size_t i = 0; i < m.shape->cols.size(); ++i) {
      if (!m.dirty[i]) continue;
      names += (names.empty() ? "" : ", ") + m.shape->cols[i].sql;
      marks += (marks.empty() ? "" : ", ") + Impl::Param(params, m.buf[i]);
    }
    std::string sql = "INSERT INTO " + m.shape->table_sql +
                      (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + marks + ")") +
                      " RETURNING " + m.shape->select_list;
    written = RunRows(conn_, sql, params);
    if (written.empty()) throw DatabaseError("insert into table " + name() + " returned no row id");
  }
  state_ = State::kBrowse;
  m.buf.clear();
  m.dirty.clear();
  // Stand on the written row, wherever the order now puts it.
  if (read_back) {
    written = RunRows(
        conn_, "SELECT " + m.shape->select_list + " FROM " + m.shape->table_sql + " WHERE " + m.shape->rowid_sql + " = $1", {id});
  }
  if (written.empty()) {
    m.pending_first = true;
    return;
  }
  written.resize(1);
  m.SetWindow(std::move(written), 0, false, false);
  m.bof = m.eof = false;
}

void Table::Delete() {
  impl_->known_count = -1;
  RequireActive(*this);
  if (state_ == State::kInsert) {
    Cancel();
    return;
  }
  Cancel();
  ORVEL_RESOLVE();
  Impl& m = *impl_;
  if (m.win.empty()) throw DatabaseError("cannot delete from table " + name() + ": it has no current row");
  const Row& cur = m.win[m.pos];
  std::vector<Value> key = m.KeyOf(cur);
  conn_.session().Run("DELETE FROM " + m.shape->table_sql + " WHERE " + m.shape->rowid_sql + " = $1",
                      {cur[m.RowIdIndex()]}, nullptr);
  std::vector<Row> rows = FetchRows(*this, conn_, m, filter_, filtered_, &key, true, false, false, kWindow);
  if (!rows.empty()) {
    bool end = rows.size() < static_cast<size_t>(kWindow);
    m.SetWindow(std::move(rows), 0, false, end);
    m.bof = m.eof = false;
    return;
  }
  rows = FetchRows(*this, conn_, m, filter_, filtered_, &key, false, false, true, kWindow);
  std::reverse(rows.begin(), rows.end());
  bool start = rows.size() < static_cast<size_t>(kWindow);
  bool empty = rows.empty();
  size_t last = empty ? 0 : rows.size() - 1;
  m.SetWindow(std::move(rows), last, start, true);
  m.eof = true;
  m.bof = empty;
}

int64_t Table::DeleteAll() {
  impl_->known_count = -1;
  RequireActive(*this);
  Cancel();
  FlushAppends();
  Sql q = FilterSql(*this, *impl_, filter_, filtered_);
  int64_t n = conn_.session().Run("DELETE FROM " + impl_->shape->table_sql + q.where, q.params, nullptr);
  impl_->pending_first = true;
  return n;
}

// ---- deferred appends ----

void Table::SetDeferredAppends(bool on) {
  if (!on) FlushAppends();
  deferred_appends_ = on;
}

void Table::FlushAppends() {
  if (!impl_->kept.empty()) WriteKept(*this, conn_, *impl_);
}

void Table::DiscardAppends() noexcept {
  impl_->kept.clear();
  impl_->kept_dirty.clear();
  deferred_appends_ = false;
}

// ---- fields ----

bool Table::HasField(std::string_view field) const {
  const std::string lower = LowerAscii(field);
  return impl_->shape->by_name.count(lower) != 0 || impl_->calc_by_name.count(lower) != 0;
}

Value Table::GetValue(std::string_view field) { return ValueAt(FieldIndex(*this, *impl_, field)); }

const Value& Table::ValueRefAt(int idx, Value& scratch) {
  if (idx < 0 || state_ == State::kEdit || state_ == State::kInsert) {
    scratch = ValueAt(idx);
    return scratch;
  }
  Impl& m = *impl_;
  RequireActive(*this);
  ORVEL_RESOLVE();
  if (m.win.empty()) return scratch;  // NULL
  return m.win[m.pos][idx];
}

Value Table::ValueAt(int idx) {
  Impl& m = *impl_;
  RequireActive(*this);
  if (idx < 0) {
    const size_t k = static_cast<size_t>(-idx - 1);
    ORVEL_RESOLVE();
    if (m.win.empty()) return Value(std::string());
    if (!m.in_calc && m.calc_serial != m.move_serial) {
      m.calc_values.assign(m.calc_names.size(), std::string());
      m.calc_serial = m.move_serial;
      if (m.on_calc) {
        m.in_calc = true;
        try {
          m.on_calc(*this);
        } catch (...) {
          m.in_calc = false;
          m.calc_serial = UINT64_MAX;
          throw;
        }
        m.in_calc = false;
      }
    }
    return Value(m.calc_values[k]);
  }
  if (state_ == State::kEdit || state_ == State::kInsert) return m.buf[idx];
  ORVEL_RESOLVE();
  if (m.win.empty()) return Value();
  return m.win[m.pos][idx];
}

std::string Table::AsString(std::string_view field) {
  const int idx = FieldIndex(*this, *impl_, field);
  Value scratch;
  const Value& v = ValueRefAt(idx, scratch);
  if (idx >= 0 && impl_->shape->cols[idx].type == ColumnType::kBool && !v.is_null()) {
    return v.AsBool() ? "True" : "False";
  }
  return v.AsString();
}

// The readers below look at the stored value in place: a copy of a text
// value costs an allocation per read.
int32_t Table::AsInteger(std::string_view field) {
  Value scratch;
  return static_cast<int32_t>(ValueRefAt(FieldIndex(*this, *impl_, field), scratch).AsInt());
}
double Table::AsFloat(std::string_view field) {
  Value scratch;
  return ValueRefAt(FieldIndex(*this, *impl_, field), scratch).AsFloat();
}
Date Table::AsDate(std::string_view field) {
  Value scratch;
  return ValueRefAt(FieldIndex(*this, *impl_, field), scratch).AsDate();
}
bool Table::AsBool(std::string_view field) {
  Value scratch;
  return ValueRefAt(FieldIndex(*this, *impl_, field), scratch).AsBool();
}
bool Table::IsNull(std::string_view field) {
  Value scratch;
  return ValueRefAt(FieldIndex(*this, *impl_, field), scratch).is_null();
}

void Table::SetValue(std::string_view field, const Value& v) {
  Impl& m = *impl_;
  const int idx = FieldIndex(*this, m, field);
  if (idx < 0) {
    SetCalcField(field, v.AsString());
    return;
  }
  if (state_ != State::kEdit && state_ != State::kInsert) {
    throw DatabaseError("table " + name() + " is not in edit or insert mode (setting " + std::string(field) + ")");
  }
  const Impl::Col& c = m.shape->cols[idx];
  Value stored = m.Coerce(c, v);
  if (IsTextType(c.type) && !stored.is_null() && c.size > 0) stored = Value(CutToChars(stored.raw_text(), c.size));
  m.buf[idx] = std::move(stored);
  m.dirty[idx] = true;
}

void Table::SetString(std::string_view field, std::string_view v) { SetValue(field, Value(v)); }
void Table::SetInteger(std::string_view field, int64_t v) { SetValue(field, Value(v)); }
void Table::SetFloat(std::string_view field, double v) { SetValue(field, Value(v)); }
void Table::SetDate(std::string_view field, const Date& v) { SetValue(field, Value(v)); }
void Table::SetBool(std::string_view field, bool v) { SetValue(field, Value(v)); }
void Table::SetNull(std::string_view field) { SetValue(field, Value()); }

void Table::DefineCalcFields(std::vector<std::string> names, std::function<void(Table&)> on_calc) {
  Impl& m = *impl_;
  m.calc_by_name.clear();
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string lower = LowerAscii(names[k]);
    const bool fresh = m.shape->by_name.count(lower) == 0 &&
                       m.calc_by_name.emplace(lower, -static_cast<int>(k) - 1).second;
    if (!fresh) throw DatabaseError("calculated field " + names[k] + " of table " + name() + " repeats a field name");
  }
  m.calc_names = std::move(names);
  m.name_slots.reset();
  m.calc_values.assign(m.calc_names.size(), std::string());
  m.on_calc = std::move(on_calc);
  m.calc_serial = UINT64_MAX;
}

void Table::SetCalcField(std::string_view field, std::string_view text) {
  Impl& m = *impl_;
  const int idx = FieldIndex(*this, m, field);
  if (idx >= 0) throw DatabaseError("field " + std::string(field) + " of table " + name() + " is not calculated");
  m.calc_values.resize(m.calc_names.size());
  m.calc_values[static_cast<size_t>(-idx - 1)] = std::string(text);
}

}  // namespace platform::ado
