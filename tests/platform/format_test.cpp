/*
 * Pins down the text that Format makes from a pattern and its arguments: grouped and fixed
 * numbers, whole numbers and texts, with their widths, precisions and rounding. Most tests compare
 * one call with a text written out by hand. Bad patterns and arguments of the wrong kind must
 * throw std::invalid_argument. The last two tests change the locale of the whole process, so they
 * put it back before they check anything.
 */
#include "platform/format/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using platform::Format;

// The value is a double, so whole-number arguments, which reach Format as another type, have a
// test of their own.
struct NumberCase {
  const char* fmt;
  double value;
  const char* expected;
};

// Expected texts by hand; the rounding of the digits was cross-checked with
// a correctly rounded "%.*f" conversion (the decimals follow the double's
// exact binary value).
TEST(FormatTest, NumbersWithThousandsSeparators) {
  // The width is a minimum that counts separators and sign. "1,234.50" has 8 characters, so %12.2n
  // puts 4 blanks before it, while "1,234,567.89" fills all 12 and the 1e20 case simply runs past
  // its 3.
  const NumberCase cases[] = {
      {"%12.2n", 1234567.891, "1,234,567.89"},
      {"%12.2n", 1234.5, "    1,234.50"},
      {"%12.2n", -1234.5, "   -1,234.50"},
      {"%12.2n", 123.0, "      123.00"},
      {"%3.2n", 0.0, "0.00"},
      {"%3.2n", 999.999, "1,000.00"},  // rounding carries into a new group
      {"%3.2n", -999999.999, "-1,000,000.00"},
      {"%3.2n", -0.001, "0.00"},  // rounds to zero: no sign
      {"%3.2n", -0.0, "0.00"},
      {"%7.3n", 0.0525, "  0.052"},  // 0.0525 is stored a little below
      {"%12.7n", 0.0512345678, "   0.0512346"},
      {"%2.5n", 5.125, "5.12500"},
      {"%3.5n", 101.5, "101.50000"},
      {"%3.5n", 1234.5, "1,234.50000"},
      {"%n", 1234.5, "1,234.50"},  // default precision 2
      {"%.0n", 1234567.0, "1,234,567"},
      {"%3.2n", 1e20, "100,000,000,000,000,000,000.00"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.value), c.expected) << c.fmt << " of " << c.value;
  }
}

TEST(FormatTest, FixedWithoutSeparators) {
  // Only a value that lies exactly half-way in binary goes to the even digit: 2.25 with one
  // decimal gives 2.2, and 0.375 with two gives 0.38 because 7 is odd. 1.005 is no tie, since the
  // stored value is below it.
  const NumberCase cases[] = {
      {"%3.2f", 1234567.891, "1234567.89"},
      {"%3.2f", -1234.5, "-1234.50"},
      {"%3.2f", -0.004, "0.00"},
      {"%8.0f", 1234.0, "    1234"},
      {"%8.0f", 2.5, "       2"},  // exact tie: even digit
      {"%8.0f", 3.5, "       4"},
      {"%.2f", 0.125, "0.12"},      // exact binary tie: even digit
      {"%.2f", 0.375, "0.38"},
      {"%.2f", 1.005, "1.00"},      // 1.005 is stored as 1.00499999...
      {"%f", 7.0, "7.00"},          // default precision 2
      {"%-8.1f|", 2.25, "2.2     |"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.value), c.expected) << c.fmt << " of " << c.value;
  }
}

TEST(FormatTest, WholeNumberArgumentsForNumberTypes) {
  EXPECT_EQ(Format("%12.2n", 1234567), "1,234,567.00");
  EXPECT_EQ(Format("%3.2n", -5000), "-5,000.00");
  EXPECT_EQ(Format("%.0n", int64_t{-1000}), "-1,000");
  EXPECT_EQ(Format("%3.2f", 42), "42.00");
  // The lowest int64_t has no positive counterpart in its type, so taking the sign off by negating
  // it would overflow. It is a power of two, so a double holds it exactly.
  EXPECT_EQ(Format("%n", std::numeric_limits<int64_t>::min()),
            "-9,223,372,036,854,775,808.00");
}

TEST(FormatTest, NonFiniteNumbers) {
  // The width still applies, with 2 blanks before the 3 letters, but the precision adds no
  // decimals.
  EXPECT_EQ(Format("%5.2n", std::nan("")), "  NAN");
  EXPECT_EQ(Format("%.2f", std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(Format("%.2n", -std::numeric_limits<double>::infinity()), "-INF");
}

TEST(FormatTest, WholeNumbers) {
  EXPECT_EQ(Format("%d", 2005), "2005");
  EXPECT_EQ(Format("%5d", 42), "   42");
  EXPECT_EQ(Format("%-5d|", 42), "42   |");
  EXPECT_EQ(Format("%.4d", 7), "0007");
  // For %d the precision is the least number of digits and leaves out the sign, so -7 becomes 5
  // characters.
  EXPECT_EQ(Format("%.4d", -7), "-0007");
  EXPECT_EQ(Format("%d", int16_t{-3}), "-3");
  EXPECT_EQ(Format("%d", uint8_t{200}), "200");  // a byte code is a number
  EXPECT_EQ(Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // This value does not fit int64_t and would come out as -1 if it passed through one.
  EXPECT_EQ(Format("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(Format("%d", 1234567), "1234567");  // no separators
}

// Has no text type of its own, only the conversion, so it shows that %s takes whatever converts to
// a string_view.
struct Convertible {
  operator std::string_view() const { return "conv"; }  // NOLINT
};

TEST(FormatTest, Texts) {
  const std::string s = "ACME";
  EXPECT_EQ(Format("%s-%d-%s", s, 2005, "A"), "ACME-2005-A");
  EXPECT_EQ(Format("%s", std::string_view("view")), "view");
  EXPECT_EQ(Format("%s", Convertible{}), "conv");
  EXPECT_EQ(Format("%s", 'N'), "N");  // a char is a text of one character
  // The cast gives the null a text type; a null text prints as empty.
  EXPECT_EQ(Format("[%s]", static_cast<const char*>(nullptr)), "[]");
  EXPECT_EQ(Format("%6s|", "ab"), "    ab|");
  EXPECT_EQ(Format("%-6s|", "ab"), "ab    |");
  EXPECT_EQ(Format("%.3s", "abcdef"), "abc");
  EXPECT_EQ(Format("%2s", "abcdef"), "abcdef");  // width never cuts
  // Widths and precisions count characters, not UTF-8 bytes.
  EXPECT_EQ(Format("%4s", "\xC3\xA9"), "   \xC3\xA9");
  // The literal is in two parts because a hex escape takes every hex digit that follows, and the
  // "a" would become part of it. The two bytes are one character, so a precision of 1 keeps both.
  EXPECT_EQ(Format("%.1s", "\xC3\xA9" "a"), "\xC3\xA9");
}

TEST(FormatTest, PercentAndLiteralText) {
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%d%%", 5), "5%");
  EXPECT_EQ(Format("no specifiers"), "no specifiers");
  EXPECT_EQ(Format(""), "");
  EXPECT_EQ(Format("%d", 1, 2, 3), "1");  // extra arguments are ignored
}

// Nothing is converted to suit the specifier: "12" is not read as a number, and 1.5 is not cut to
// 1. Too few arguments, an unknown letter, a pattern that stops inside a specifier and an
// excessive width are refused as well.
TEST(FormatTest, RejectsBadSpecifiersAndArguments) {
  EXPECT_THROW(Format("%d", 1.5), std::invalid_argument);
  EXPECT_THROW(Format("%d", "12"), std::invalid_argument);
  EXPECT_THROW(Format("%s", 12), std::invalid_argument);
  EXPECT_THROW(Format("%n", "12"), std::invalid_argument);
  EXPECT_THROW(Format("%d"), std::invalid_argument);
  EXPECT_THROW(Format("%d %d", 1), std::invalid_argument);
  EXPECT_THROW(Format("%q", 1), std::invalid_argument);
  EXPECT_THROW(Format("%12.", 1.0), std::invalid_argument);
  EXPECT_THROW(Format("50%"), std::invalid_argument);
  EXPECT_THROW(Format("%99999.2n", 1.0), std::invalid_argument);
  try {
    Format("total %12.2x", 1.0);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The message must quote the whole specifier, width and precision included, so that the faulty
    // one can be found in a longer pattern.
    EXPECT_NE(std::string(e.what()).find("%12.2x"), std::string::npos) << e.what();
  }
}

// Swapped separators, as a machine set up for a German locale has them.
class SwappedPunct : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // This is the character with the value 3, not the digit '3'; numpunct reads it as groups of
  // three digits.
  std::string do_grouping() const override { return "\3"; }
};

TEST(FormatTest, SeparatorsIgnoreTheProgramLocale) {
  // The new locale owns the facet and deletes it, so there is no delete here. The global locale is
  // what newly made streams start with, so a Format that used a stream without setting its locale
  // would give "1.234.567,89".
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new SwappedPunct));
  const std::string grouped = Format("%12.2n", 1234567.891);
  const std::string fixed = Format("%3.2f", 2.5);
  // Restored before the checks, so a failure message is not itself printed with swapped
  // separators.
  std::locale::global(saved);
  EXPECT_EQ(grouped, "1,234,567.89");
  EXPECT_EQ(fixed, "2.50");
}

TEST(FormatTest, SeparatorsIgnoreTheMachineLocale) {
  const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  const char* chosen = nullptr;
  for (const char* name : candidates) {
    // setlocale changes nothing and returns null for a locale that is not installed, so the loop
    // stops at the first one that took effect.
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  // With none of them installed the separators would never differ, and a pass would prove nothing.
  if (chosen == nullptr) GTEST_SKIP() << "no C locale with other separators installed";
  const std::string grouped = Format("%12.2n", 1234567.891);
  const std::string fixed = Format("%3.2f", 2.5);
  // "C" is the locale a program starts in, so later tests in the same process find it as usual.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(grouped, "1,234,567.89") << chosen;
  EXPECT_EQ(fixed, "2.50") << chosen;
}

}  // namespace
