/*
 * Checks one-shot and periodic timers by waiting on them like any other waitable object. A
 * successful wait uses up the expiration it saw, while expirations() keeps the total. Short waits
 * of 30 ms show that nothing more comes, and generous ones keep slow machines from failing the
 * tests.
 */
#include "vornlib/os/Timer.h"

#include "vornlib/os/Wait.h"

#include "support/SyncHelper.h"

#include <gtest/gtest.h>

using os::Timer;
using os::WaitResult;
using testsupport::kGenerousMs;

namespace {

Timer makeTimer() {
  auto t = Timer::create();
  EXPECT_TRUE(t.ok());
  return std::move(t.value());
}

}  // namespace

TEST(Timer, PeriodicTimerWakesEveryPeriodAndCountsItsExpirations) {
  Timer t = makeTimer();
  ASSERT_TRUE(t.startPeriodic(2).ok());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(os::waitForSingle(t, kGenerousMs), WaitResult::signalled(0));
  // At least 3, not exactly: on a busy machine more periods may pass between two waits.
  EXPECT_GE(t.expirations(), 3u);
}

TEST(Timer, OneShotTimerFiresOnce) {
  Timer t = makeTimer();
  ASSERT_TRUE(t.startOnce(5).ok());
  EXPECT_EQ(os::waitForSingle(t, kGenerousMs), WaitResult::signalled(0));
  EXPECT_EQ(os::waitForSingle(t, 30), WaitResult::timeout());
  EXPECT_EQ(t.expirations(), 1u);
}

TEST(Timer, CancelledTimerDoesNotFire) {
  Timer t = makeTimer();
  // With a due time of 0 the timer may have expired before cancel runs, so cancel must also take
  // back an expiration nobody has waited for.
  ASSERT_TRUE(t.startOnce(0).ok());
  ASSERT_TRUE(t.cancel().ok());
  EXPECT_EQ(os::waitForSingle(t, 30), WaitResult::timeout());
  EXPECT_EQ(t.expirations(), 0u);
}

TEST(Timer, ZeroPeriodIsRefused) {
  Timer t = makeTimer();
  auto r = t.startPeriodic(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), os::TimerError::InvalidArgument);
}

TEST(Timer, PeriodicTimerWithZeroDueTimeFiresAtOnceThenEveryPeriod) {
  Timer slow = makeTimer();
  // A period far beyond the wait: only the due time can wake it.
  ASSERT_TRUE(slow.startPeriodicAfter(0, 600000).ok());
  EXPECT_EQ(os::waitForSingle(slow, kGenerousMs), WaitResult::signalled(0));

  Timer fast = makeTimer();
  ASSERT_TRUE(fast.startPeriodicAfter(0, 2).ok());
  // The second wake-up can only come from the 2 ms period, since the due time is used up by the
  // first.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(os::waitForSingle(fast, kGenerousMs), WaitResult::signalled(0));
  EXPECT_EQ(fast.startPeriodicAfter(0, 0).error(), os::TimerError::InvalidArgument);
}
