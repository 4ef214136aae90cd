// The one place the system reads the wall clock. Tests pin it with
// ScopedFixedClock so that "today" is reproducible.
//
// Thread safety: Now() may be called from any thread. Pinning the clock is
// process-wide and meant for tests that pin it before starting any work.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Local calendar time broken down; what the core needs of "now".
struct LocalTime {
  int32_t year = 0;
  int32_t month = 0;   // 1..12
  int32_t day = 0;     // 1..31
  int32_t hour = 0;    // 0..23
  int32_t minute = 0;  // 0..59
  int32_t second = 0;  // 0..60
};

// The current local date and time (or the pinned one).
LocalTime Now();

// The current instant as UTC seconds since the epoch (or the pinned one).
std::chrono::system_clock::time_point NowUtc();

// Pins Now()/NowUtc() to a fixed local time for the lifetime of the object.
// The pinned local time is also taken as UTC by NowUtc().
class ScopedFixedClock {
 public:
  explicit ScopedFixedClock(const LocalTime& at);
  ~ScopedFixedClock();
  ScopedFixedClock(const ScopedFixedClock&) = delete;
  ScopedFixedClock& operator=(const ScopedFixedClock&) = delete;
};

}  // namespace platform
