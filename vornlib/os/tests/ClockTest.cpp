/*
 * Pins down the counter, the tick count and the local time by bracketing. A reading is held
 * between two others taken just before and just after it, so the tests hold on a slow or busy
 * machine as well.
 */
#include "vornlib/os/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

TEST(Clock, CounterRunsAtOneGigahertz) { EXPECT_EQ(os::counterFrequency(), 1'000'000'000); }

TEST(Clock, CounterNeverGoesBack) {
  std::int64_t last = os::counterNow();
  for (int i = 0; i < 10000; ++i) {
    std::int64_t now = os::counterNow();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Clock, TickCountIsTheCounterInMilliseconds) {
  std::int64_t before = os::counterNow();
  std::uint64_t ticks = os::tickCountMs();
  std::int64_t after = os::counterNow();
  // Dividing rounds down and keeps order, so the tick lies between both quotients even across a
  // millisecond edge: with before at 5'999'999 and after at 6'000'001 the bounds are 5 and 6, and
  // either is right.
  EXPECT_GE(ticks, std::uint64_t(before / 1'000'000));
  EXPECT_LE(ticks, std::uint64_t(after / 1'000'000));
}

// The local time, read as if it were universal time, differs from the real
// universal time by a whole number of minutes (the zone's offset).
TEST(Clock, LocalTimeIsNowInTheLocalZone) {
  using namespace std::chrono;
  auto before = system_clock::now();
  os::LocalTime t = os::localTimeNow();
  auto after = system_clock::now();

  year_month_day date{year(t.year), month(t.month), day(t.day)};
  ASSERT_TRUE(date.ok());
  EXPECT_EQ(weekday(sys_days(date)).c_encoding(), t.dayOfWeek);
  ASSERT_LT(t.hour, 24);
  ASSERT_LT(t.minute, 60);
  ASSERT_LE(t.second, 60);
  ASSERT_LT(t.milliseconds, 1000);

  auto asUtc = sys_days(date) + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
               milliseconds(t.milliseconds);
  auto offset = duration_cast<milliseconds>(asUtc - time_point_cast<milliseconds>(before));
  // Both sides drop fractions of a millisecond, hence 2 ms of slack on top of the time the reading
  // took. At two hours east and 1 ms later, the offset is 7'200'001 ms: 120 minutes and a rest of
  // 1.
  auto window = duration_cast<milliseconds>(after - before) + milliseconds(2);
  auto minutesOff = round<minutes>(offset);
  auto rest = offset - duration_cast<milliseconds>(minutesOff);
  EXPECT_LE(std::abs(minutesOff.count()), 15 * 60);
  EXPECT_LE(std::abs(rest.count()), window.count()) << "offset " << offset.count() << " ms";
}
