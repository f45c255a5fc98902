// The keep rule and the rate evaluation of the spike-rate limiter.

#include "RateLimiter.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A limiter of `channels` channels whose first over-limit interval has just
// set the fraction: 400 Hz per channel measured against `maxRate`.
RateLimiter engaged(int channels, int maxRate, std::vector<std::optional<float>>* announced = nullptr) {
  RateLimiter r;
  r.Configure({.enabled = true, .maxPerChanRate = maxRate, .intervalMs = 250}, channels);
  EXPECT_EQ(r.Evaluate(1.0), std::nullopt) << "the first evaluation only starts the interval";
  // 104 crossings a channel in the 0.26 s between the two evaluations make 400 Hz. The gap is 0.26
  // s because the elapsed time must exceed the 250 ms interval.
  for (int i = 0; i < 104 * channels; ++i) r.KeepSingle(i % channels);
  const auto first = r.Evaluate(1.26);
  if (announced) announced->push_back(first);
  EXPECT_TRUE(r.Limiting());
  return r;
}

struct KeepCase {
  const char* label;
  int trodality;
  int maxRate;
  int numerator;
  int denominator;
};

TEST(RateLimiter, KeptShareOfEveryTrodalityIsTheAnnouncedFraction) {
  // 100 of 400 Hz is a quarter, held as 5 of 20. 10 of 400 Hz would be only half a twentieth, so
  // the limiter counts in hundredths, where 2.5 is cut to 2.
  const KeepCase cases[] = {
      {"SingleQuarter", 1, 100, 5, 20},  {"StereotrodeQuarter", 2, 100, 5, 20}, {"TetrodeQuarter", 4, 100, 5, 20},
      {"SingleHalf", 1, 200, 10, 20},    {"TetrodeHalf", 4, 200, 10, 20},       {"TetrodeHundredths", 4, 10, 2, 100},
      {"SingleHundredths", 1, 10, 2, 100},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.label);
    RateLimiter r = engaged(8, c.maxRate);
    ASSERT_EQ(r.Numerator(), c.numerator);
    ASSERT_EQ(r.Denominator(), c.denominator);
    // Two full cycles of the denominator on the first group or channel.
    std::vector<bool> kept;
    for (int i = 0; i < 2 * c.denominator; ++i)
      kept.push_back(c.trodality == 1 ? r.KeepSingle(0) : r.KeepGroup(0, c.trodality));
    // The kept windows come first in each cycle: with 5 of 20, windows 0 to 4 pass and 5 to 19 are
    // dropped.
    for (int i = 0; i < 2 * c.denominator; ++i)
      EXPECT_EQ(kept[std::size_t(i)], i % c.denominator < c.numerator) << "window " << i;
    const int dropped = 2 * (c.denominator - c.numerator);
    // The 832 crossings fed by engaged() are not in this count, since the evaluation that set the
    // fraction started it afresh.
    EXPECT_EQ(r.Crossings(), std::int64_t(2 * c.denominator * c.trodality)) << "a group counts once per channel";
    EXPECT_EQ(r.Drops(), std::int64_t(dropped * c.trodality));
    // A dropped group is booked in full on its first channel.
    EXPECT_EQ(r.ChannelDrops(0), std::int64_t(dropped * c.trodality));
  }
}

TEST(RateLimiter, WithoutLimitingEverythingIsKept) {
  RateLimiter r;
  // Enabled limits alone drop nothing; limiting begins only with an evaluation that finds the rate
  // too high.
  r.Configure({.enabled = true, .maxPerChanRate = 100, .intervalMs = 250}, 4);
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(r.KeepSingle(1));
    EXPECT_TRUE(r.KeepGroup(0, 4));
  }
  EXPECT_EQ(r.Drops(), 0);
}

TEST(RateLimiter, AnnouncesTheFractionOnlyOnceSomethingWasDropped) {
  std::vector<std::optional<float>> announced;
  RateLimiter r = engaged(1, 100, &announced);
  EXPECT_EQ(announced[0], std::nullopt) << "nothing was dropped in the interval that engaged";
  for (int i = 0; i < 104; ++i) r.KeepSingle(0);
  EXPECT_EQ(r.Evaluate(1.52), 0.25f);
  // Under the limit: the last fraction for an interval with drops, then 1.0.
  for (int i = 0; i < 10; ++i) r.KeepSingle(0);
  // Ten crossings in 0.26 s are about 38 Hz, so limiting ends here, but some of the ten were still
  // dropped and the old fraction is announced for them.
  EXPECT_EQ(r.Evaluate(1.78), 0.25f);
  EXPECT_FALSE(r.Limiting());
  EXPECT_EQ(r.Evaluate(2.04), 1.0f);
}

TEST(RateLimiter, EvaluatesOnlyAfterTheInterval) {
  RateLimiter r;
  r.Configure({.enabled = true, .maxPerChanRate = 100, .intervalMs = 250}, 1);
  r.Evaluate(1.0);
  for (int i = 0; i < 1000; ++i) r.KeepSingle(0);
  // 1.25 - 1.0 is exactly 0.25 in binary, so this checks equality without rounding. The crossings
  // stay counted for the next call, which engages.
  EXPECT_EQ(r.Evaluate(1.25), std::nullopt);
  EXPECT_FALSE(r.Limiting()) << "elapsed must exceed the interval";
  r.Evaluate(1.2501);
  EXPECT_TRUE(r.Limiting());
}

TEST(RateLimiter, OffOrWithoutAMaximumNothingIsEvaluated) {
  // The first limits are switched off, the second have a maximum of zero, which means no limit
  // rather than dropping everything.
  for (const RateLimiter::Limits limits : {RateLimiter::Limits{false, 100, 250}, RateLimiter::Limits{true, 0, 250}}) {
    RateLimiter r;
    r.Configure(limits, 1);
    r.Evaluate(1.0);
    for (int i = 0; i < 1000; ++i) r.KeepSingle(0);
    EXPECT_EQ(r.Evaluate(2.0), std::nullopt);
    EXPECT_FALSE(r.Limiting());
  }
}

TEST(RateLimiter, StartOfDataReleasesLimiting) {
  RateLimiter r = engaged(1, 10);
  EXPECT_EQ(r.Denominator(), 100);
  r.Reset();
  EXPECT_FALSE(r.Limiting());
  // 20 of 20 keeps everything, so no trace of the hundredths remains.
  EXPECT_EQ(r.Numerator(), 20);
  EXPECT_EQ(r.Denominator(), 20);
}

}  // namespace
