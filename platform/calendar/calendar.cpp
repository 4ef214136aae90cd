#include "platform/calendar/calendar.h"

#include <chrono>

namespace platform {
namespace {

namespace chr = std::chrono;

constexpr chr::sys_days kOrigin = chr::sys_days{chr::year{kCalendarFirstYear} / 1 / 1};
constexpr int64_t kLastDayNumber =
    (chr::sys_days{chr::year{kCalendarLastYear} / 12 / 31} - kOrigin).count();

}  // namespace

bool IsCalendarDate(int32_t year, int32_t month, int32_t day) {
  // Range checks come first: chrono's year, month and day hold only
  // narrower values, and converting a wide int into them would wrap.
  if (year < kCalendarFirstYear || year > kCalendarLastYear) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  return ymd.ok();
}

std::optional<int64_t> CalendarDayNumber(const CivilDate& date) {
  if (!IsCalendarDate(date.year, date.month, date.day)) return std::nullopt;
  const chr::year_month_day ymd{chr::year{date.year},
                                chr::month{static_cast<unsigned>(date.month)},
                                chr::day{static_cast<unsigned>(date.day)}};
  return (chr::sys_days{ymd} - kOrigin).count();
}

CivilDate CalendarDateOf(int64_t day_number) {
  if (day_number < 0 || day_number > kLastDayNumber) return {};
  const chr::year_month_day ymd{kOrigin + chr::days{day_number}};
  return {static_cast<int>(ymd.year()), static_cast<int32_t>(static_cast<unsigned>(ymd.month())),
          static_cast<int32_t>(static_cast<unsigned>(ymd.day()))};
}

CivilDate AddCalendarDays(const CivilDate& date, int64_t days) {
  const std::optional<int64_t> start = CalendarDayNumber(date);
  if (!start) return {};
  // Both operands are far below the int64 limits for any int32 day count;
  // a larger count simply lands outside the range.
  if (days > kLastDayNumber || days < -kLastDayNumber) return {};
  return CalendarDateOf(*start + days);
}

}  // namespace platform
