/*
 * A Value keeps its kind beside one payload, and the readers here convert from that kind on each
 * call without changing what is stored. Dates have no kind of their own: they are written as text
 * by DateText and parsed back by AsDate. Kinds a reader cannot convert fall to its zero, false or
 * empty-date result.
 */
#include "platform/ado/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform::ado {

Value::Value(const Date& v) : kind_(Kind::kText), text_(DateText(v)) {}

Value Value::Blob(std::string bytes) {
  Value v;
  v.kind_ = Kind::kBlob;
  v.text_ = std::move(bytes);
  return v;
}

std::string DateText(const Date& d) {
  // The usual dates without the formatter: report runs write millions.
  if (d.y >= 0 && d.y <= 9999 && d.m >= 0 && d.m <= 99 && d.d >= 0 && d.d <= 99) {
    // Each digit is cut out by division, so year 987 gives "0987". The range test above keeps
    // every quotient to one digit. The array has no terminator, hence the explicit length.
    char text[10] = {static_cast<char>('0' + d.y / 1000),      static_cast<char>('0' + d.y / 100 % 10),
                     static_cast<char>('0' + d.y / 10 % 10),   static_cast<char>('0' + d.y % 10),
                     '-',
                     static_cast<char>('0' + d.m / 10),        static_cast<char>('0' + d.m % 10),
                     '-',
                     static_cast<char>('0' + d.d / 10),        static_cast<char>('0' + d.d % 10)};
    return std::string(text, sizeof text);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.y), static_cast<int>(d.m),
                static_cast<int>(d.d));
  return buf;
}

std::string Value::AsString() const {
  switch (kind_) {
    case Kind::kNull:
      return "";
    case Kind::kInt:
      return std::to_string(int_);
    case Kind::kFloat: {
      // Fifteen significant digits, as the class library shows a float field.
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.15g", float_);
      return buf;
    }
    case Kind::kText:
    case Kind::kBlob:
      return text_;
  }
  return "";
}

int64_t Value::AsInt() const {
  switch (kind_) {
    case Kind::kInt:
      return int_;
    case Kind::kFloat:
      // llround has no defined result for NaN or infinity, so these read as 0.
      return std::isfinite(float_) ? static_cast<int64_t>(std::llround(float_)) : 0;
    case Kind::kText: {
      const char* s = text_.c_str();
      char* end = nullptr;
      long long v = std::strtoll(s, &end, 10);
      if (end != s && *end == '\0') return v;
      // Reached when the text is not wholly a whole number: "2.5" stops strtoll at the point, then
      // reads as 2.5 and rounds away from zero to 3. Trying integers first keeps large ones exact,
      // which a double could not.
      double d = std::strtod(s, &end);
      if (end != s && std::isfinite(d)) return static_cast<int64_t>(std::llround(d));
      return 0;
    }
    default:
      return 0;
  }
}

double Value::AsFloat() const {
  switch (kind_) {
    case Kind::kInt:
      return static_cast<double>(int_);
    case Kind::kFloat:
      return float_;
    case Kind::kText: {
      const char* s = text_.c_str();
      char* end = nullptr;
      double d = std::strtod(s, &end);
      return end != s ? d : 0.0;
    }
    default:
      return 0.0;
  }
}

bool Value::AsBool() const {
  switch (kind_) {
    case Kind::kInt:
      return int_ != 0;
    case Kind::kFloat:
      return float_ != 0.0;
    case Kind::kText: {
      if (text_.empty()) return false;
      // The first letter alone decides, so "t" and "true" agree; other text counts as a number,
      // "0" being false and "2" true.
      char c = text_[0];
      if (c == 't' || c == 'T' || c == 'y' || c == 'Y') return true;
      if (c == 'f' || c == 'F' || c == 'n' || c == 'N') return false;
      return AsInt() != 0;
    }
    default:
      return false;
  }
}

Date Value::AsDate() const {
  // Only the first ten characters are read, so "2024-03-05 10:20:30" gives 2024, 3, 5. The length
  // test also keeps the fixed offsets below in bounds.
  if (kind_ != Kind::kText || text_.size() < 10) return kEmptyDate;
  const std::string& s = text_;
  auto digits = [&](size_t from, size_t n, int32_t* out) {
    int32_t v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  Date d;
  if (!digits(0, 4, &d.y) || s[4] != '-' || !digits(5, 2, &d.m) || s[7] != '-' ||
      !digits(8, 2, &d.d)) {
    return kEmptyDate;
  }
  return d;
}

bool operator==(const Value& a, const Value& b) {
  // Kinds must match before payloads are compared: the integer 1 differs from the double 1.0. Two
  // NULLs are equal here, unlike in SQL.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kInt:
      return a.int_ == b.int_;
    case Value::Kind::kFloat:
      return a.float_ == b.float_;
    default:
      return a.text_ == b.text_;
  }
}

}  // namespace platform::ado
