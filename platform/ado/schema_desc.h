// A machine-readable description of a database schema (tables, columns in
// their order, types, sizes, keys and indexes) and the DDL it generates for
// each engine.
//
// Physical types. SQLite: text columns TEXT, whole numbers and bools
// INTEGER, floats REAL, decimals NUMERIC, date-times TEXT "YYYY-MM-DD",
// binaries BLOB. PostgreSQL: varchar(n) / char(n) COLLATE "C" (so that text
// orders byte-wise as in SQLite), smallint, integer, double precision,
// timestamp(0), boolean, numeric(p,s), bytea.
//
// Every table also gets a hidden insertion id `orvel_row` (SQLite: INTEGER
// PRIMARY KEY; PostgreSQL: bigserial primary key). It breaks ties in every
// row order, so the order of a table is the same on both engines and every
// row can be found again after an edit. Columns of the key and of an index
// are NOT NULL with an empty default ('', 0, false, 1920-01-01): ordered
// seeks then never meet a NULL there.
//
// Thread safety: a SchemaDesc is immutable once built and may be shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/value.h"

namespace platform::ado {

class Connection;

// The name of the hidden insertion-id column of every table.
inline constexpr const char* kRowIdColumn = "orvel_row";

enum class ColumnType {
  kText,       // character column of at most `size` characters
  kFixedText,  // fixed-length character column of `size`
  kWideText,   // Unicode character column of at most `size` characters
  kInt16,
  kInt32,
  kFloat,     // double
  kDateTime,  // date and time; the system uses the date part
  kBool,
  kDecimal,  // precision `size`, scale `scale`
  kBinary,
};

bool IsTextType(ColumnType t);

struct ColumnDesc {
  std::string name;
  ColumnType type = ColumnType::kText;
  int size = 0;   // characters of a text type; precision of a decimal
  int scale = 0;  // scale of a decimal
};

struct IndexDesc {
  std::vector<std::string> columns;  // in index order; orvel_row is added
  // Text columns indexed as lower(column): the index serves searches that
  // ignore letter case (Locate with ignore_case).
  bool ignore_case = false;
  // Plain columns indexed after `columns` (before the insertion id). An
  // index over lower-cased key columns followed by the key's own columns
  // gives a search that ignores letter case its rows in the key order
  // already, so the engine reads them without sorting.
  std::vector<std::string> then_columns;
  // The index's name; "" names it by its place: ix_<table>_<n>, n from 1.
  std::string name;
};

struct TableDesc {
  std::string name;
  std::vector<ColumnDesc> columns;  // in field order
  // The table's default row order (and its first index). Empty: the order of
  // insertion.
  std::vector<std::string> key;
  // Further indexes, each for a search or an order the system makes.
  std::vector<IndexDesc> indexes;
  // Unique keys: each a list of columns (compared exactly) whose values no
  // two rows may share. They are what lets two writers of one key race
  // safely (INSERT ... ON CONFLICT, or a failed second insert).
  std::vector<std::vector<std::string>> unique_keys;

  // The column named `name` (letter case ignored), or nullptr.
  const ColumnDesc* FindColumn(std::string_view name) const;
};

struct SchemaDesc {
  std::vector<TableDesc> tables;
  // The table named `name` (letter case ignored), or nullptr.
  const TableDesc* FindTable(std::string_view name) const;
};

// The CREATE TABLE and CREATE INDEX statements of `schema` for `engine`, in
// table order, each table followed by its indexes. Identifiers are quoted
// with their exact spelling.
std::vector<std::string> SchemaDdl(Engine engine, const SchemaDesc& schema);

// The name of unique key number `n` (0-based) of `table`: "ux_<table>_<n+1>".
std::string UniqueKeyName(const TableDesc& table, size_t n);

// The CREATE UNIQUE INDEX IF NOT EXISTS statements of the unique keys of
// `table`, for adding them to a database made before they existed. Each
// fails on a table that holds two rows of one key.
std::vector<std::string> UniqueKeyDdl(const TableDesc& table);

// The CREATE INDEX IF NOT EXISTS statements of the key index and the further
// indexes of `table`, named as SchemaDdl names them, for adding indexes to a
// database made before they existed. Running them again changes nothing.
std::vector<std::string> IndexDdl(const TableDesc& table);

// Creates every table of `schema` (with its indexes) in the open database of
// `conn`, in one transaction: all tables or none. Fails (DatabaseError) when
// a table exists already.
void CreateSchema(Connection& conn, const SchemaDesc& schema);

}  // namespace platform::ado
