// Values that travel between the database layer and its callers: a column
// value (Value), the calendar date of a date-time column (Date) and the
// engines the layer speaks to (Engine).
//
// Thread safety: plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::ado {

enum class Engine { kSQLite, kPostgreSQL };

// The date part of a date-time column. A NULL date-time reads as the empty
// date 1920-01-01. No validation: the core decides what a valid date is.
struct Date {
  int32_t y = 1920;
  int32_t m = 1;
  int32_t d = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

inline constexpr Date kEmptyDate{1920, 1, 1};

// A column value or a parameter: NULL, a whole number, a double, a text
// (UTF-8) or the bytes of a binary column. A Date converts to the text
// "YYYY-MM-DD" and a bool to the number 0 or 1; the layer converts every
// value to the type of the column it meets before it binds it.
class Value {
 public:
  enum class Kind { kNull, kInt, kFloat, kText, kBlob };

  Value() = default;  // NULL
  Value(int v) : kind_(Kind::kInt), int_(v) {}
  Value(int64_t v) : kind_(Kind::kInt), int_(v) {}
  Value(double v) : kind_(Kind::kFloat), float_(v) {}
  Value(bool v) : kind_(Kind::kInt), int_(v ? 1 : 0) {}
  Value(const char* v) : kind_(Kind::kText), text_(v) {}
  Value(std::string v) : kind_(Kind::kText), text_(std::move(v)) {}
  Value(std::string_view v) : kind_(Kind::kText), text_(v) {}
  Value(const Date& v);
  static Value Blob(std::string bytes);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }

  // Conversions used by the field readers. NULL gives "", 0, 0.0, false and
  // the empty date; a text that is no number gives 0; a text that is no
  // "YYYY-MM-DD..." date gives the empty date.
  std::string AsString() const;
  int64_t AsInt() const;
  double AsFloat() const;
  bool AsBool() const;
  Date AsDate() const;

  // The stored payload of a text or blob value ("" otherwise).
  const std::string& raw_text() const { return text_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::kNull;
  int64_t int_ = 0;
  double float_ = 0.0;
  std::string text_;
};

// "YYYY-MM-DD" of a date (the year in four digits, zero-padded).
std::string DateText(const Date& d);

}  // namespace platform::ado
