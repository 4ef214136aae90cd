/*
 * Checks three things about the platform's calendar: which year, month and day triples count as
 * dates, how dates map to consecutive day numbers and back, and how adding days moves a date.
 * Fixed case tables cover leap years, range ends and integer limits. A separate walk through the
 * whole range compares the library with a month-length model written here, so the two don't share
 * their leap rule. A default CivilDate stands for "no date" wherever a result falls outside the
 * range.
 */
#include "platform/calendar/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace platform {
namespace {

struct CalendarDateCase {
  int32_t year, month, day;
  bool expected;
};

TEST(CalendarTest, IsCalendarDateAcceptsGregorianDatesInRangeOnly) {
  // Source: the Gregorian leap rule and the 1600..3999 range.
  const CalendarDateCase cases[] = {
      {2000, 2, 29, true},    {2004, 2, 29, true},     {1900, 2, 29, false},
      {2100, 2, 29, false},   {2005, 2, 28, true},     {2005, 2, 29, false},
      {2005, 4, 30, true},    {2005, 4, 31, false},    {2005, 12, 31, true},
      {2005, 13, 1, false},   {2005, 0, 1, false},     {2005, 1, 0, false},
      {2005, 1, 32, false},   {2005, -1, 1, false},    {2005, 1, -1, false},
      {1600, 1, 1, true},     {1599, 12, 31, false},   {3999, 12, 31, true},
      {4000, 1, 1, false},    {0, 0, 0, false},
      {std::numeric_limits<int32_t>::max(), 1, 1, false},
      {2005, std::numeric_limits<int32_t>::max(), 1, false},
      {2005, 1, std::numeric_limits<int32_t>::min(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCalendarDate(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// Serves as the independent yardstick for the walk below. The month must be 1 to 12, because it
// indexes the table directly; entry 0 only pads it. For example, 1900 divides by 100 but not by
// 400, so February has 28 days, while in 2000 it has 29.
int32_t ModelMonthLength(int32_t year, int32_t month) {
  static const int32_t kLengths[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kLengths[month];
}

TEST(CalendarTest, DayNumbersCountEveryDayOfTheRangeOnceAndRoundTrip) {
  // Invariant: walking the range day by day with a plain month-length model,
  // each date's number is one more than the day before's, and the number
  // leads back to the same date.
  int64_t expected = 0;
  for (int32_t y = kCalendarFirstYear; y <= kCalendarLastYear; ++y) {
    for (int32_t m = 1; m <= 12; ++m) {
      for (int32_t d = 1; d <= ModelMonthLength(y, m); ++d) {
        const CivilDate date{y, m, d};
        const auto number = CalendarDayNumber(date);
        ASSERT_TRUE(number.has_value()) << y << "-" << m << "-" << d;
        ASSERT_EQ(*number, expected) << y << "-" << m << "-" << d;
        ASSERT_EQ(CalendarDateOf(*number), date) << *number;
        // The counter runs on across months and years, so a skipped or repeated number at any
        // boundary fails on that very day.
        ++expected;
      }
    }
  }
}

TEST(CalendarTest, DayNumbersOutsideTheRangeAreNoDate) {
  EXPECT_EQ(CalendarDateOf(-1), CivilDate{});
  const int64_t last = *CalendarDayNumber({kCalendarLastYear, 12, 31});
  // One past the last number is the nearest value that must be refused; the 64-bit limits would
  // expose arithmetic that overflows before the range check.
  EXPECT_EQ(CalendarDateOf(last + 1), CivilDate{});
  EXPECT_EQ(CalendarDateOf(std::numeric_limits<int64_t>::max()), CivilDate{});
  EXPECT_EQ(CalendarDateOf(std::numeric_limits<int64_t>::min()), CivilDate{});
  EXPECT_FALSE(CalendarDayNumber({2005, 4, 31}).has_value());
}

struct AddDaysCase {
  // An empty expected date means the start is no date or the sum leaves the range.
  CivilDate from;
  int64_t days;
  CivilDate expected;
};

TEST(CalendarTest, AddCalendarDays) {
  // Source: hand counting on the calendar.
  const AddDaysCase cases[] = {
      {{2005, 2, 28}, 1, {2005, 3, 1}},
      {{2004, 2, 28}, 1, {2004, 2, 29}},
      {{2100, 2, 28}, 1, {2100, 3, 1}},
      {{1999, 12, 31}, 1, {2000, 1, 1}},
      {{2005, 3, 1}, -1, {2005, 2, 28}},
      {{2005, 1, 15}, 0, {2005, 1, 15}},
      {{2005, 1, 1}, 365, {2006, 1, 1}},
      {{2004, 1, 1}, 366, {2005, 1, 1}},
      {{1920, 1, 1}, 366, {1921, 1, 1}},
      {{3999, 12, 31}, 1, {}},
      {{1600, 1, 1}, -1, {}},
      {{2005, 13, 1}, 1, {}},
      {{2005, 4, 0}, 1, {}},
      {{1500, 1, 1}, 1, {}},
      {{0, 0, 0}, 1, {}},
      {{2005, 1, 1}, std::numeric_limits<int32_t>::max(), {}},
      {{2005, 1, 1}, std::numeric_limits<int32_t>::min(), {}},
      {{2005, 1, 1}, std::numeric_limits<int64_t>::max(), {}},
      {{2005, 1, 1}, std::numeric_limits<int64_t>::min(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddCalendarDays(c.from, c.days), c.expected)
        << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.days;
  }
}

}  // namespace
}  // namespace platform
