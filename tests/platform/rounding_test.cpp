/*
 * Checks rounding and truncation functions against tables of doubles with exactly known results.
 * Each table row carries its reason, which is streamed into the failure message. Results are
 * compared with ==, not within a tolerance, so the last bit counts, though -0.0 and 0.0 pass for
 * each other. Single checks cover the processor's rounding mode, the accepted decimal places and
 * the edges of int64.
 */
#include "platform/format/rounding.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using platform::RoundToCents;
using platform::RoundToDecimal;
using platform::RoundToEven;
using platform::RoundToInt64;
using platform::Truncate;
using platform::TruncToInt64;

struct Case {
  double input;
  double expected;
  const char* source;
};

TEST(RoundingTest, WholeNumbersTiesToEven) {
  // The row 4503599627370497 catches rounding done by adding 0.5: doubles are 1 apart there, so
  // the sum itself ties to the even 4503599627370498.
  const Case cases[] = {
      {2.5, 2.0, "tie: the even neighbour (the system's rule: 2.5 gives 2)"},
      {3.5, 4.0, "tie: the even neighbour"},
      {-2.5, -2.0, "tie: the even neighbour, sign kept"},
      {-3.5, -4.0, "tie: the even neighbour, sign kept"},
      {0.5, 0.0, "tie: 0 is even"},
      {1.5, 2.0, "tie: the even neighbour"},
      {2.4999999999999996, 2.0, "largest double below 2.5 is not a tie"},
      {2.5000000000000004, 3.0, "smallest double above 2.5 is not a tie"},
      {-0.4, -0.0, "nearest whole number"},
      {1234.6, 1235.0, "nearest whole number"},
      {4503599627370497.0, 4503599627370497.0, "2^52 + 1 is already whole"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToEven(c.input), c.expected) << c.input << ": " << c.source;
  }
}

TEST(RoundingTest, WholeNumbersIgnoreTheProcessorRoundingMode) {
  const int saved = std::fegetround();
  std::fesetround(FE_UPWARD);
  const double tie_down = RoundToEven(2.5);
  const double below = RoundToEven(2.4);
  // The mode is put back before the expectations, as it would otherwise stay in force for later
  // tests. Under FE_UPWARD a function that follows the mode, such as std::nearbyint, would give 3
  // for both inputs.
  std::fesetround(saved);
  EXPECT_EQ(tie_down, 2.0);
  EXPECT_EQ(below, 2.0);
}

TEST(RoundingTest, CentsRoundTheProductTiesToEven) {
  // Sources: the double product x * 100 (exact values worked out by hand
  // from the binary forms), then the tie rule above.
  const Case cases[] = {
      {0.005, 0.0, "0.005 * 100 is exactly 0.5 in doubles: tie, to 0"},
      {0.015, 0.02, "0.015 * 100 is exactly 1.5 in doubles: tie, to 2"},
      {1234.125, 1234.12, "1234.125 is exact; * 100 = 123412.5: tie, to 123412"},
      {1234.135, 1234.14, "1234.135 * 100 is exactly 123413.5 in doubles: tie, to 123414"},
      {2.675, 2.68, "2.675 * 100 is exactly 267.5: tie, to 268 (printf's %.2f gives 2.67)"},
      {0.285, 0.28, "0.285 * 100 = 28.499999999999996: below the tie"},
      {-1234.125, -1234.12, "sign kept, tie to even"},
      {100.0, 100.0, "already whole cents"},
      {-0.004, -0.0, "rounds to zero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToCents(c.input), c.expected) << c.input << ": " << c.source;
    // Two places must give the very same double as the cents function.
    EXPECT_EQ(RoundToDecimal(c.input, 2), c.expected) << c.input;
  }
}

TEST(RoundingTest, DecimalPlaces) {
  EXPECT_EQ(RoundToDecimal(2.5, 0), 2.0);
  EXPECT_EQ(RoundToDecimal(0.0625, 3), 0.062);  // 62.5 exact: tie, to 62
  EXPECT_EQ(RoundToDecimal(0.0635, 3), 0.064);  // 63.5 product exact: tie, to 64
  EXPECT_EQ(RoundToDecimal(1.23456789, 5), 1.23457);
  // An overflowing product has nothing to round.
  EXPECT_EQ(RoundToDecimal(1e306, 15), 1e306);
  EXPECT_TRUE(std::isnan(RoundToDecimal(std::nan(""), 2)));
  // Places 0 and 15 are accepted above; one step outside either end throws.
  EXPECT_THROW(RoundToDecimal(1.0, -1), std::out_of_range);
  EXPECT_THROW(RoundToDecimal(1.0, 16), std::out_of_range);
}

TEST(RoundingTest, TruncationDropsTheFraction) {
  const Case cases[] = {
      {2.99, 2.0, "toward zero"},
      {-2.99, -2.0, "toward zero"},
      {2.5, 2.0, "toward zero"},
      {7.0, 7.0, "whole"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Truncate(c.input), c.expected) << c.input << ": " << c.source;
    EXPECT_EQ(TruncToInt64(c.input), static_cast<int64_t>(c.expected)) << c.input;
  }
}

TEST(RoundingTest, IntegerConversions) {
  EXPECT_EQ(RoundToInt64(2.5), 2);
  EXPECT_EQ(RoundToInt64(-3.5), -4);
  EXPECT_EQ(RoundToInt64(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  // 2^63 is one past the highest int64. That highest value, 2^63 - 1, has no double of its own and
  // converts to 2^63, so a range check for "greater than the maximum" would let this input
  // through.
  EXPECT_THROW(RoundToInt64(9223372036854775808.0), std::out_of_range);
  EXPECT_THROW(RoundToInt64(std::nan("")), std::out_of_range);
  EXPECT_THROW(TruncToInt64(std::numeric_limits<double>::infinity()), std::out_of_range);
}

}  // namespace
