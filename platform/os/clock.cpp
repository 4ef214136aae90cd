/*
 * Reads the system clock, or returns a pinned time while one is set. The atomic flag lets unpinned
 * callers skip the mutex; the pinned time itself is read and written only under it.
 */
#include "platform/os/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

std::mutex g_pin_mutex;
std::atomic<bool> g_pinned{false};
LocalTime g_pinned_time;

// Takes the fields as UTC with no zone offset, so a pinned time gives the same instant on every
// machine.
std::chrono::system_clock::time_point FromLocalTimeAsUtc(const LocalTime& t) {
  using namespace std::chrono;
  const sys_days d = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                    day{static_cast<unsigned>(t.day)}};
  return d + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

}  // namespace

LocalTime Now() {
  if (g_pinned.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_pin_mutex);
    return g_pinned_time;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  LocalTime t;
  // tm counts years from 1900 and months from 0: March 2005 arrives as 105 and 2.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

std::chrono::system_clock::time_point NowUtc() {
  if (g_pinned.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_pin_mutex);
    return FromLocalTimeAsUtc(g_pinned_time);
  }
  return std::chrono::system_clock::now();
}

ScopedFixedClock::ScopedFixedClock(const LocalTime& at) {
  std::lock_guard<std::mutex> lock(g_pin_mutex);
  // The time is stored before the flag is raised, so a reader that sees the flag finds it set.
  g_pinned_time = at;
  g_pinned.store(true, std::memory_order_release);
}

ScopedFixedClock::~ScopedFixedClock() { g_pinned.store(false, std::memory_order_release); }

}  // namespace platform
