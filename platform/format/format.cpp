/*
 * Walks a format text once, copying literal stretches to the output and parsing each specifier
 * into a Spec. The Spec then travels with the next unused argument to a converter chosen by type,
 * which returns the bare text, and the width is applied last, in one place for all types. Errors
 * are thrown from whichever step finds them and quote the specifier held in the Spec, so a caller
 * gets either the whole result or an exception.
 */
#include "platform/format/format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace platform {
namespace {

// Widths and precisions above this are refused rather than allocated.
constexpr int kMaxWidthOrPrecision = 1000;

// One parsed specifier. Its text is a view into the format text, so a Spec must not outlive the
// FormatArgs call that fills it.
struct Spec {
  bool left = false;
  int width = 0;
  int precision = -1;  // -1: none given
  char type = 0;       // lower case
  std::string_view text;  // the specifier as written, for messages
};

// Copies the specifier into the message, so the exception does not depend on the format text
// staying alive.
[[noreturn]] void Fail(const Spec& spec, const std::string& what) {
  throw std::invalid_argument("Format specifier \"" + std::string(spec.text) + "\": " + what);
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a UTF-8 character: "é" is two bytes, the second a continuation byte,
// and counts as one.
std::size_t CountChars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += IsContinuationByte(c) ? 0 : 1;
  return n;
}

// The byte length of the first n characters of s.
std::size_t PrefixBytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size(); ++i) {
    // Stops at the start of character n + 1, so a character is never cut in half: for "aéb" and n
    // = 2 the result is 3 bytes. When s is shorter than that, the loop ends at its full size.
    if (!IsContinuationByte(s[i]) && count++ == n) break;
  }
  return i;
}

void AppendPadded(std::string& out, std::string_view body, const Spec& spec) {
  const std::size_t chars = CountChars(body);
  // Compared before subtracting because the counts are unsigned: a body wider than the width would
  // otherwise wrap to a huge pad. Such a body is kept whole, as width is only a minimum.
  const std::size_t pad = static_cast<std::size_t>(spec.width) > chars ? spec.width - chars : 0;
  if (!spec.left) out.append(pad, ' ');
  out.append(body);
  if (spec.left) out.append(pad, ' ');
}

std::string WithThousands(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: in "1234567" before the
    // "2" (6 left) and the "5" (3 left). The test on i keeps "123" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Decimal digits of the magnitude of an integer argument.
std::string MagnitudeDigits(const FormatArg& arg, bool& negative) {
  uint64_t magnitude;
  if (arg.unsigned_overflow()) {
    // The argument holds such a value wrapped to a negative int64; casting back restores it, so
    // 2^64 - 1, held as -1, prints in full.
    magnitude = static_cast<uint64_t>(arg.integer());
    negative = false;
  } else {
    const int64_t v = arg.integer();
    negative = v < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN exact.
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  }
  char buf[24];
  // A uint64_t has at most 20 digits, so the buffer cannot run out and the error code needs no
  // check. No terminator is written; res.ptr marks the end.
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
  return std::string(buf, res.ptr);
}

// "%n" and "%f": fixed decimals, the grouping separator only for "%n".
std::string FixedNumber(const FormatArg& arg, const Spec& spec) {
  const int decimals = spec.precision < 0 ? 2 : spec.precision;
  const bool group = spec.type == 'n';
  bool negative = false;
  std::string digits;  // integer part, then "." and the decimals
  if (arg.kind() == FormatArg::Kind::kInteger) {
    digits = MagnitudeDigits(arg, negative);
    // Whole numbers never pass through a double, so large ones keep every digit; the decimals are
    // plain zeros, 5 giving "5.00" by default.
    if (decimals > 0) digits += '.' + std::string(decimals, '0');
  } else if (arg.kind() == FormatArg::Kind::kFloat) {
    const double v = arg.floating();
    // These return before any grouping or decimals, but the caller still pads them to the width.
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    // std::to_chars gives the exact value correctly rounded (ties to even
    // on exact binary ties), independent of the locale.
    std::string buf(std::numeric_limits<double>::max_exponent10 + 3 + decimals, '\0');
    // The largest double has 309 digits before the point, so the buffer holds them, the point and
    // the decimals. The sign is left out here and decided below, from the rounded digits.
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v),
                                   std::chars_format::fixed, decimals);
    buf.resize(res.ptr - buf.data());
    digits = std::move(buf);
    // A value that rounds to zero shows no sign: "-0.00" means nothing on a
    // report.
    negative = std::signbit(v) && digits.find_first_of("123456789") != std::string::npos;
  } else {
    Fail(spec, "expected a number, got a text");
  }
  // With no decimals there is no point, and npos makes the substr below take all the digits. Only
  // the integer part is grouped: "1234567.89" becomes "1,234,567" and then ".89".
  const std::size_t point = digits.find('.');
  std::string body = negative ? "-" : "";
  if (group) {
    body += WithThousands(std::string_view(digits).substr(0, point));
    if (point != std::string::npos) body += digits.substr(point);
  } else {
    body += digits;
  }
  return body;
}

std::string WholeNumber(const FormatArg& arg, const Spec& spec) {
  if (arg.kind() != FormatArg::Kind::kInteger) Fail(spec, "expected a whole number");
  bool negative = false;
  std::string digits = MagnitudeDigits(arg, negative);
  // Zeros are added before the sign is put on, so the sign is not counted: "%.5d" with -42 gives
  // "-00042".
  if (spec.precision > static_cast<int>(digits.size())) {
    digits.insert(0, spec.precision - digits.size(), '0');
  }
  return negative ? "-" + digits : digits;
}

std::string Text(const FormatArg& arg, const Spec& spec) {
  if (arg.kind() != FormatArg::Kind::kText) Fail(spec, "expected a text");
  std::string_view s = arg.text();
  if (spec.precision >= 0) s = s.substr(0, PrefixBytes(s, spec.precision));
  return std::string(s);
}

// Reads a run of digits at fmt[i]; -1 when there is none.
int ReadNumber(std::string_view fmt, std::size_t& i, const Spec& spec) {
  // Leaves i where it is when there is no digit, so the caller can go on with the same character.
  if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return -1;
  int n = 0;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
    n = n * 10 + (fmt[i] - '0');
    // Checked after each digit, so n is at most 1000 before the next multiplication and a long run
    // of digits cannot overflow int.
    if (n > kMaxWidthOrPrecision) Fail(spec, "width or precision above 1000");
    ++i;
  }
  return n;
}

}  // namespace

std::string FormatArgs(std::string_view fmt, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  std::size_t next_arg = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    const std::size_t percent = fmt.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, percent - i));
    i = percent + 1;

    Spec spec;
    // Provisional text for errors raised while the numbers are read, when the end of the specifier
    // is not yet known.
    spec.text = fmt.substr(percent, 1);
    if (i < fmt.size() && fmt[i] == '-') {
      spec.left = true;
      ++i;
    }
    spec.width = std::max(0, ReadNumber(fmt, i, spec));
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A "." with no digits after it means precision 0, not the default: "%.n" shows no decimals,
      // "%n" shows two.
      spec.precision = std::max(0, ReadNumber(fmt, i, spec));
    }
    // Now covers the specifier up to its type character, or up to the end of the format text when
    // the type is absent.
    spec.text = fmt.substr(percent, std::min(i + 1, fmt.size()) - percent);
    if (i >= fmt.size()) Fail(spec, "the format text ends inside it");
    const char type = fmt[i++];
    spec.type = (type >= 'A' && type <= 'Z') ? static_cast<char>(type - 'A' + 'a') : type;

    // Handled before an argument is taken, so "%%" does not shift the later ones. A width given
    // here is parsed but has no effect.
    if (spec.type == '%') {
      out += '%';
      continue;
    }
    // Rejecting other types here leaves only n and f for the default case of the switch below.
    if (spec.type != 'd' && spec.type != 's' && spec.type != 'n' && spec.type != 'f') {
      Fail(spec, "unknown type (expected d, s, n, f or %)");
    }
    if (next_arg >= args.size()) Fail(spec, "no argument left for it");
    const FormatArg& arg = args[next_arg++];
    switch (spec.type) {
      case 'd': AppendPadded(out, WholeNumber(arg, spec), spec); break;
      case 's': AppendPadded(out, Text(arg, spec), spec); break;
      default: AppendPadded(out, FixedNumber(arg, spec), spec); break;
    }
  }
  return out;
}

}  // namespace platform
