// Format: the system's string formatting facility.
//
//   Format("%12.2n", 1234567.891)  ->  "1,234,567.89"
//   Format("%s-%d-%s", "ACME", 2005, "A")  ->  "ACME-2005-A"
//
// A format text holds literal text and specifiers of the form
//   "%" ["-"] [width] ["." precision] type
// with these types (upper or lower case):
//   d  a whole number; precision is the minimum count of digits (zeros
//      are added in front of the digits).
//   s  a text; precision is the maximum count of characters shown.
//   n  a number with fixed decimals (precision, default 2), "," between
//      groups of three digits and "." before the decimals.
//   f  as n without the thousands separators.
//   %  ("%%") a percent sign; takes no argument.
// Width is the minimum count of characters: shorter results are padded
// with blanks on the left, or on the right after "-". Widths count
// characters (UTF-8 code points), not bytes. A negative number starts with
// "-"; a number whose shown digits are all zero never does ("0.00", not
// "-0.00"). Infinite and NaN values show as "INF", "-INF" and "NAN".
//
// Separators are always "," and ".", whatever the machine's locale: the
// C locale functions are not used.
//
// Decimal rounding: the number shown is the double's exact binary value
// correctly rounded to the requested decimals, as printf's "%.*f" does;
// an exact tie goes to the even digit (0.125 at two decimals gives "0.12",
// 2.5 at none gives "2"). Most decimal fractions are not exact in binary,
// so 1.005 (stored as 1.00499999...) gives "1.00".
//
// Arguments: whole numbers of any integer type (char excepted), doubles
// and floats, and texts (std::string, std::string_view, const char*, and
// anything convertible to std::string_view); a single char is a text of
// one character. "%n" and "%f" accept whole numbers too. A missing
// argument, an argument of the wrong kind ("%d" with a double or a text,
// "%s" with a number), an unknown type or a malformed specifier throws
// std::invalid_argument naming the specifier. Extra arguments are ignored.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// One argument of Format. Holds a view of text arguments: use it only
// within the Format call it was made for.
class FormatArg {
 public:
  enum class Kind { kInteger, kFloat, kText };

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FormatArg(T v) : kind_(Kind::kInteger), integer_(static_cast<int64_t>(v)) {  // NOLINT
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      unsigned_overflow_ = v > static_cast<T>(INT64_MAX);
    }
  }
  template <std::floating_point T>
  FormatArg(T v) : kind_(Kind::kFloat), floating_(static_cast<double>(v)) {}  // NOLINT
  FormatArg(char c) : kind_(Kind::kText), char_(c), text_(&char_, 1) {}       // NOLINT
  FormatArg(const char* s) : kind_(Kind::kText), text_(s ? s : "") {}         // NOLINT
  template <typename T>
    requires(std::is_convertible_v<const T&, std::string_view> && !std::is_pointer_v<std::decay_t<T>>)
  FormatArg(const T& s) : kind_(Kind::kText), text_(std::string_view(s)) {}  // NOLINT
  FormatArg(bool) = delete;

  // A copy of a char argument must not view the original's character.
  FormatArg(const FormatArg& o) { *this = o; }
  FormatArg& operator=(const FormatArg& o) {
    kind_ = o.kind_;
    integer_ = o.integer_;
    unsigned_overflow_ = o.unsigned_overflow_;
    floating_ = o.floating_;
    char_ = o.char_;
    text_ = o.text_.data() == &o.char_ ? std::string_view(&char_, 1) : o.text_;
    return *this;
  }

  Kind kind() const { return kind_; }
  int64_t integer() const { return integer_; }
  bool unsigned_overflow() const { return unsigned_overflow_; }
  double floating() const { return floating_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_ = Kind::kInteger;
  int64_t integer_ = 0;
  bool unsigned_overflow_ = false;  // an unsigned value above INT64_MAX
  double floating_ = 0;
  char char_ = 0;
  std::string_view text_;
};

// The formatted text of fmt with args (see the contract above).
std::string FormatArgs(std::string_view fmt, std::span<const FormatArg> args);

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(fmt, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(fmt, list);
  }
}

}  // namespace platform
