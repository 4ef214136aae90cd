/*
 * Pins the clock inside a scope, checks that Now() returns the pinned time, then that leaving the
 * scope releases it.
 */
#include "platform/os/clock.h"

#include <gtest/gtest.h>

TEST(ClockTest, PinnedClockIsReturnedAndReleased) {
  {
    platform::ScopedFixedClock pin({2005, 3, 1, 14, 30, 5});
    const auto t = platform::Now();
    EXPECT_EQ(t.year, 2005);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 30);
  }
  EXPECT_GT(platform::Now().year, 2020);
}
