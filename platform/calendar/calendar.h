// Gregorian calendar arithmetic for years 1600 to 3999: a date to a day
// number, days added to a date, and a day number back to year, month and
// day. Everything outside that range, and every text that is no calendar
// date (month 13, day 0, April 31), is refused rather than guessed at.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// A calendar date broken down. {0, 0, 0} is the "no date" answer of the
// routines below.
struct CivilDate {
  int32_t year = 0;
  int32_t month = 0;  // 1..12
  int32_t day = 0;    // 1..31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

inline constexpr int32_t kCalendarFirstYear = 1600;
inline constexpr int32_t kCalendarLastYear = 3999;

// True when year-month-day is a Gregorian date with a year from
// kCalendarFirstYear to kCalendarLastYear.
bool IsCalendarDate(int32_t year, int32_t month, int32_t day);

// The day number of a calendar date: 1600-01-01 is day 0 and each later
// day counts one more. Empty when the date is not a calendar date (see
// IsCalendarDate).
std::optional<int64_t> CalendarDayNumber(const CivilDate& date);

// The calendar date of a day number; {0, 0, 0} when the number lies
// before 1600-01-01 or after 3999-12-31.
CivilDate CalendarDateOf(int64_t day_number);

// `date` moved by `days` calendar days (negative moves back). {0, 0, 0}
// when `date` is no calendar date or the result leaves the calendar range.
CivilDate AddCalendarDays(const CivilDate& date, int64_t days);

}  // namespace platform
