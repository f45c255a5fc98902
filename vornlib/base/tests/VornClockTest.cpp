/*
 * Brackets GetSeconds between two raw counter readings scaled from nanoseconds to seconds, then
 * checks that 10000 successive readings never decrease; each test calls InitHighResTimer before
 * its first reading.
 */
#include "vornlib/base/VornClock.h"

#include "vornlib/os/Clock.h"

#include <gtest/gtest.h>

TEST(VornClock, SecondsAreTheCounterOverItsFrequency) {
  ASSERT_TRUE(InitHighResTimer());
  double before = static_cast<double>(os::counterNow()) / 1e9;
  double seconds = GetSeconds();
  double after = static_cast<double>(os::counterNow()) / 1e9;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(VornClock, SecondsNeverGoBack) {
  ASSERT_TRUE(InitHighResTimer());
  double last = GetSeconds();
  for (int i = 0; i < 10000; ++i) {
    double now = GetSeconds();
    ASSERT_GE(now, last);
    last = now;
  }
}
