// Table: a dataset over one database table, with a cursor, a filter, a row
// order, locate, and editing, in the manner of the class library's table
// components that the data module is built from.
//
// Laziness: Open() reads the table's column list and no row. The cursor
// reads rows when it needs them, a small window at a time (each window read
// by walking on past the last one is eight times larger, up to about a
// thousand rows), by seeks on the row order ("rows after this key", "rows
// before this key"), so moving and locating cost an index lookup, not a
// scan. MoveBy(n) skips n rows over the
// order's index without reading them.
//
// Row order: the index field names when set, else the table's key (its
// TableDesc), else the order of insertion; ties are always broken by the
// insertion id, so the order is total and the same on both engines. Text
// orders byte-wise (UTF-8).
//
// Positioning: a newly opened table, and a table whose filter, filtering
// switch or index field names change, stands on its first row (the move is
// made lazily, on the next read or move). Eof and Bof are both true on an
// empty row set. Next on the last row sets Eof and stays there; Prior on the
// first row sets Bof and stays there.
//
// NULL reads as "" / 0 / 0.0 / false / 1920-01-01.
//
// Editing: Edit, Insert or Append start an edit buffer; the Set... writers
// work only then (else DatabaseError). Post writes it (UPDATE of the row by
// its insertion id, or INSERT) and leaves the cursor on the written row;
// Cancel drops it. Moving the cursor, locating, or changing the filter or
// order while editing posts first (an untouched insert is dropped), as the
// class library does; closing drops an unposted edit. Delete removes the
// current row; the cursor then stands on the row that followed it, or, when
// none followed, on the new last row with Eof set.
//
// Errors: DatabaseError for every failure; messages name the table and
// the field. A failed statement leaves the cursor where it stood.
//
// Thread safety: as its connection (one thread at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/schema_desc.h"
#include "platform/ado/session.h"
#include "platform/ado/value.h"

namespace platform::ado {

class Connection;

enum class FilterOp {
  kEq,      // =
  kNe,      // <>
  kLt,      // <
  kLe,      // <=
  kGt,      // >
  kGe,      // >=
  kPrefix,  // text begins with the value; % and _ in it match themselves
};

// One condition of a filter: `field` op `value`. The value is bound as a
// parameter after conversion to the column's type.
struct FilterTerm {
  std::string field;
  FilterOp op = FilterOp::kEq;
  Value value;
  bool ignore_case = false;  // text fields: compare lower(field) with lower(value)
};

// The terms of a filter, all of which must hold (AND). Empty: every row.
using Filter = std::vector<FilterTerm>;

struct LocateOptions {
  bool ignore_case = false;  // text fields: letter case does not count
  // Text fields: the field begins with the value (the CUSIP search), instead
  // of equalling it.
  bool partial_key = false;
};

class Table {
 public:
  enum class State { kInactive, kBrowse, kEdit, kInsert };

  // `desc` must outlive the table. The connection need not be open yet.
  Table(Connection& conn, const TableDesc& desc);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const TableDesc& desc() const { return desc_; }
  const std::string& name() const { return desc_.name; }

  // Opens the dataset: checks that the table and every column of its
  // description exist (DatabaseError naming the missing table or the
  // table and column otherwise); reads no row. No effect when open.
  void Open();
  // Closes it (dropping an unposted edit); no effect when closed. Filter,
  // filtering switch and index field names are kept for the next Open.
  void Close();
  bool Active() const { return state_ != State::kInactive; }
  State state() const { return state_; }

  // Navigation. Precondition: Active() (else DatabaseError).
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves n rows forward (n > 0) or back (n < 0); past either end it stops
  // on the last (first) row with Eof (Bof) set. From the first row a long
  // skip (a thousand rows or more) costs one COUNT query and a skip from
  // whichever end of the order is nearer.
  void MoveBy(int64_t n);
  bool Eof();
  bool Bof();
  bool IsEmpty();

  // Finds the first row, in the dataset's order and within its filter, whose
  // `key_fields` ("A;B;C", blanks around names ignored) match `values` (one
  // per field). Found: the cursor moves there and the result is true. Not
  // found: the cursor stays where it stood and the result is false.
  bool Locate(std::string_view key_fields, const std::vector<Value>& values,
              const LocateOptions& options = {});

  // Reads, in one statement, every row of the dataset (within its filter
  // while Filtered() is on) that also meets all the terms of `where`, in the
  // dataset's order; for loaders that would otherwise locate row after row.
  // The cursor does not move. An unknown field, or a prefix term on a field
  // that is not text: DatabaseError.
  std::vector<Row> Select(const Filter& where);
  // The value of `field` in `row`, a row that Select returned. Unknown or
  // calculated field: DatabaseError.
  Value RowValue(const Row& row, std::string_view field) const;
  // Makes `row`, one that Select returned, the current row, exactly as a
  // Locate that finds it would: the next move reads on from its place in the
  // order. A row of another width: DatabaseError, the cursor unmoved.
  void GoToRow(Row row);

  // The filter applies while Filtered() is on.
  void SetFilter(Filter filter);
  const Filter& filter() const { return filter_; }
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }

  // The row order as "A;B;C" (blanks around names ignored; "" restores the
  // table's key order). Unknown fields: DatabaseError.
  void SetIndexFieldNames(std::string_view fields);
  const std::string& IndexFieldNames() const { return index_field_names_; }

  // The number of rows that the filter lets through (one COUNT query). A
  // long MoveBy from the first row counts the rows to find the shorter way;
  // that count is given back here as long as the cursor has moved only by
  // Next and Prior since and nothing was written through the dataset.
  int64_t RecordCount();

  // Editing (see the header comment).
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Deferred appends, for a writer that appends many rows inside one
  // transaction: while on, Post of an inserted row keeps the row instead of
  // writing it, and kept rows are written together, in the order posted,
  // with one statement per batch. They are written when the batch is full,
  // by FlushAppends, by switching the mode off, and before any other use of
  // the dataset (a move, a read of the current row, a locate or select, a
  // change of filter or order, an edit, a delete, a count, Close), which
  // then finds the dataset standing on the last row written, as after a
  // Post. Reading the edit buffer and starting the next Insert or Append
  // write nothing. A write that fails raises its DatabaseError from the
  // call that triggered it (the kept rows are then dropped and the
  // transaction must be rolled back). The mode survives Close and Open.
  void SetDeferredAppends(bool on);
  bool DeferredAppends() const { return deferred_appends_; }
  void FlushAppends();
  // Drops the kept rows unwritten and switches the mode off (a transaction
  // being rolled back). Never fails.
  void DiscardAppends() noexcept;

  // Deletes every row that the filter lets through (all rows when not
  // filtered) in one statement; returns how many. The cursor goes to the
  // first remaining row.
  int64_t DeleteAll();

  // Field reads by name (letter case ignored), of the current row or of the
  // edit buffer; a calculated field reads as text. On an empty row set every
  // field reads as NULL. Unknown name: DatabaseError naming it.
  std::string AsString(std::string_view field);
  int32_t AsInteger(std::string_view field);
  double AsFloat(std::string_view field);
  Date AsDate(std::string_view field);
  bool AsBool(std::string_view field);
  bool IsNull(std::string_view field);
  Value GetValue(std::string_view field);
  bool HasField(std::string_view field) const;

  // Field writes (edit buffer only). Text longer than a text column's size is
  // cut to it (in characters), as the class library's string fields do.
  void SetString(std::string_view field, std::string_view v);
  void SetInteger(std::string_view field, int64_t v);
  void SetFloat(std::string_view field, double v);
  void SetDate(std::string_view field, const Date& v);
  void SetBool(std::string_view field, bool v);
  void SetNull(std::string_view field);
  void SetValue(std::string_view field, const Value& v);

  // Calculated fields: extra text fields, readable like columns, that
  // `on_calc` fills (with SetCalcField) each time a row becomes current. They
  // are "" before it runs and on an empty row set.
  void DefineCalcFields(std::vector<std::string> names,
                        std::function<void(Table&)> on_calc);
  void SetCalcField(std::string_view name, std::string_view text);

  struct Impl;  // the cursor, its window and the edit buffer (table.cpp)

 private:
  Value ValueAt(int idx);  // idx as the field index gives it
  // The same without a copy: the stored value itself, or `scratch` filled
  // with it (calculated fields, the edit buffer, an empty row set). Valid
  // until the cursor moves or the dataset changes.
  const Value& ValueRefAt(int idx, Value& scratch);

  Connection& conn_;
  const TableDesc& desc_;
  State state_ = State::kInactive;
  Filter filter_;
  bool filtered_ = false;
  std::string index_field_names_;
  bool deferred_appends_ = false;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ado
