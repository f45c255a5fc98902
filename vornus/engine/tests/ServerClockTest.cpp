#include "vornus/engine/ServerClock.h"

#include <gtest/gtest.h>


namespace {

std::uint64_t g_hardwareCount = 0;
std::uint64_t hardwareCounter() { return g_hardwareCount; }

TEST(ServerClock, ReadsTheHardwareCounterDividedToTheRate) {
  struct Row {
    double rate;
    std::uint64_t count;
    std::int64_t expected;
  };
  for (const Row& r : {Row{40000.0, 1000000, 40000}, Row{1000000.0, 1000000, 1000000}, Row{40000.0, 24, 0},
                       Row{40000.0, 1000024, 40000}, Row{30000.0, 990, 30}}) {
    SCOPED_TRACE(r.rate);
    ServerClock clock;
    clock.SetRate(r.rate);
    clock.BindHardwareCounter(hardwareCounter);
    g_hardwareCount = r.count;
    EXPECT_EQ(clock.GetTimestamp(123.0), r.expected);
  }
}

TEST(ServerClock, CountsFromTheStartWithoutHardware) {
  ServerClock clock;
  clock.SetRate(40000.0);
  EXPECT_EQ(clock.GetTimestamp(100.0), 0) << "never started";
  EXPECT_EQ(clock.GetTimeSeconds(100.0), 0.0);
  clock.Start(100.0);
  EXPECT_EQ(clock.GetTimestamp(102.5), 100000);
  EXPECT_DOUBLE_EQ(clock.GetTimeSeconds(102.5), 2.5);
  // A start sets time zero again once the clients run: what a client stamped
  // just before reads back as the start, never as a time before zero (which
  // a VDP's unsigned timestamp would turn into the far future).
  clock.Start(103.0);
  EXPECT_EQ(clock.GetTimestamp(102.9), 0);
}

// Held while the clients start: every read is 0, the drift correction does
// nothing, and the next start counts from its own time zero.
TEST(ServerClock, HeldAtZeroUntilTheNextStart) {
  ServerClock clock;
  clock.SetRate(40000.0);
  clock.Start(100.0);
  EXPECT_EQ(clock.GetTimestamp(110.0), 400000) << "the last run's clock runs on after it stopped";
  clock.HoldAtZero();
  for (double now : {110.0, 111.0, 1.0e9}) {
    EXPECT_EQ(clock.GetTimestamp(now), 0) << now;
    EXPECT_EQ(clock.GetTimeSeconds(now), 0.0) << now;
    EXPECT_EQ(clock.CorrectClockDrift(400000, now), 0.0) << now;
  }
  clock.Start(112.0);
  EXPECT_EQ(clock.GetTimestamp(112.5), 20000);
}

TEST(ServerClock, DriftCorrectionFollowsItsRules) {
  ServerClock clock;
  clock.SetRate(40000.0);
  clock.Start(1000.0);
  EXPECT_EQ(clock.CorrectClockDrift(0, 1010.0), 0.0) << "no hardware time";
  EXPECT_EQ(clock.CorrectClockDrift(40000, 1004.0), 0.0) << "within 5 s of the last check";
  // The hardware is 0.2 s ahead after 10 s: error (10.2 - 10 + 0) / 2 = 0.1,
  // applied as 0.05.
  EXPECT_DOUBLE_EQ(clock.CorrectClockDrift(408000, 1010.0), 0.05);
  EXPECT_DOUBLE_EQ(clock.GetStartSeconds(), 1000.0 - 0.05);
  EXPECT_DOUBLE_EQ(clock.GetDriftCorrectionTotal(), 0.05);
  EXPECT_EQ(clock.CorrectClockDrift(408000, 1012.0), 0.0) << "called again within 5 s";
  // A small error is left alone.
  ServerClock steady;
  steady.SetRate(40000.0);
  steady.Start(1000.0);
  EXPECT_EQ(steady.CorrectClockDrift(400040, 1010.0), 0.0);
  EXPECT_DOUBLE_EQ(steady.GetStartSeconds(), 1000.0);
}

TEST(ServerClock, AStartZeroesTheCorrectionTotal) {
  ServerClock clock;
  clock.SetRate(40000.0);
  clock.Start(1000.0);
  ASSERT_NE(clock.CorrectClockDrift(408000, 1010.0), 0.0);
  clock.Start(2000.0);
  EXPECT_EQ(clock.GetDriftCorrectionTotal(), 0.0);
}

TEST(OwnerToken, FollowsTheClaimAndReleaseRules) {
  OwnerToken token;
  struct Step {
    std::uint32_t owner;
    std::uint16_t id;
    std::uint32_t result;
    std::uint32_t heldOwner;
    std::uint16_t heldId;
  };
  for (const Step& s : {Step{5, 1, 5, 5, 1}, Step{6, 2, 5, 5, 1}, Step{0, 2, 5, 5, 1}, Step{0, 1, 0, 0, 0},
                        Step{7, 3, 7, 7, 3}, Step{0, 0, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << s.owner << "," << s.id);
    EXPECT_EQ(token.Claim(s.owner, s.id), s.result);
    std::uint16_t id = 99;
    EXPECT_EQ(token.Get(&id), s.heldOwner);
    EXPECT_EQ(id, s.heldId);
    EXPECT_EQ(token.Get(nullptr), s.heldOwner);
  }
}

}  // namespace
