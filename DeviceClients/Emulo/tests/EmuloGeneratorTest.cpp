/*
 * Tests the arithmetic of the generator with plain values, without a client or a clock. Block
 * size, ticks and backlog are checked as tables of inputs and results. The fill functions are then
 * run on small buffers, where the values follow from the level, gain and enable of each channel.
 * Most cases use 1 MHz timestamps and 40 kHz, which is 25 ticks per sample.
 */
#include "EmuloGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace emulo;

TEST(EmuloBlocks, HoldATimerPeriodAndAHalfTenthButNeverMoreThanOneVdp) {
  struct Row {
    double rate;
    int channels;
    int samples;
  };
  // 40000 Hz over 12 ms gives 480 samples. With 1000 channels the payload decides: 127728 / 4000
  // bytes leaves 31. One sample of 31932 channels fills the payload exactly, so one channel more
  // gives 0.
  for (const Row& r : {Row{40000, 32, 480}, Row{40000, 1000, 31}, Row{40000, 1, 480}, Row{30000, 16, 360},
                       Row{1000, 4, 12}, Row{50, 1, 1},  // below 84 Hz a block still holds one sample
                       Row{40000, 31932, 1}, Row{40000, 31933, 0}, Row{40000, 0, 0},
                       // Rates from outside that no int holds: bounded before the cast.
                       Row{1e12, 32, 997}, Row{-1e12, 32, 1}, Row{std::nan(""), 32, 1}}) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << r.channels << " channels");
    EXPECT_EQ(SamplesPerBlock(r.rate, r.channels), r.samples);
    if (r.samples > 0) {
      // The 16 bytes of header do not count towards the payload limit.
      EXPECT_LE(BlockBytes(r.samples, r.channels) - 16, std::size_t(kMaxPayloadBytes));
    }
  }
  EXPECT_EQ(BlockBytes(480, 32), 16u + 480 * 32 * 4);
  // Three floats are 12 bytes, padded to 16.
  EXPECT_EQ(BlockBytes(1, 3), 16u + 16) << "the payload is padded to whole units";
}

TEST(EmuloBlocks, TicksPerSampleAreTruncatedAndNeverZero) {
  EXPECT_EQ(TicksPerSample(1000000.0, 40000.0), 25);
  // 33.3 ticks are cut to 33. In the 50000 Hz case below, 0.8 would be cut to 0 and is raised to
  // 1, so timestamps still advance.
  EXPECT_EQ(TicksPerSample(1000000.0, 30000.0), 33);
  EXPECT_EQ(TicksPerSample(40000.0, 40000.0), 1);
  EXPECT_EQ(TicksPerSample(40000.0, 50000.0), 1);
  EXPECT_EQ(TicksPerSample(1000000.0, 0.0), 1);
  EXPECT_EQ(TicksPerSample(1000000.0, 1e-300), std::numeric_limits<std::int64_t>::max())
      << "a rate whose ticks no 64 bits hold";
}

TEST(EmuloBacklog, GeneratesWhatIsDueAndDropsWhatCannotBeCaughtUp) {
  struct Row {
    const char* label;
    std::int64_t now, start, ticks;
    std::uint64_t generated, skipped;
    Due due;
  };
  // A start this late makes the elapsed time negative, so a source that has not started owes
  // nothing.
  constexpr std::int64_t kNotStarted = INT64_MAX;
  // Owed is elapsed ticks over ticks per sample, less what was generated or skipped: 20000 / 25 -
  // 300 - 100 = 400. Above 10000 the whole backlog is dropped, not just the excess, so 10001 gives
  // a skip of 10001. After a clock reset 250 / 25 - 400 is -390, which has to stay signed: wrapped
  // to unsigned it would look like a huge backlog.
  for (const Row& r : {
           Row{"10 ms at 40 kHz", 10000, 0, 25, 0, 0, {400, 0}},
           Row{"after what was generated", 20000, 0, 25, 400, 0, {400, 0}},
           Row{"skipped samples count as sent", 20000, 0, 25, 300, 100, {400, 0}},
           Row{"nothing new", 10000, 0, 25, 400, 0, {0, 0}},
           Row{"part of a sample", 10010, 0, 25, 400, 0, {0, 0}},
           Row{"before the start", 100, 200, 25, 0, 0, {0, 0}},
           Row{"not started", 5000, kNotStarted, 25, 0, 0, {0, 0}},
           Row{"clock reset behind the generated samples", 250, 0, 25, 400, 0, {0, 0}},
           Row{"clock reset to zero", 0, 0, 25, 4000000, 0, {0, 0}},
           Row{"as much as can be caught up", 250000, 0, 25, 0, 0, {10000, 0}},
           Row{"one more is dropped", 250025, 0, 25, 0, 0, {0, 10001}},
           Row{"a long pause is dropped", 25000000, 0, 25, 400, 0, {0, 999600}},
       }) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(DueSamples(r.now, r.start, r.ticks, r.generated, r.skipped), r.due);
  }
}

TEST(EmuloSquareWave, TogglesEveryPeriodOfTimestampTime) {
  struct Row {
    double frequency, tsFreq;
    std::uint64_t ts;
    float level;
  };
  // Frequency 10 at 1 MHz toggles every 100000 ticks, so a full cycle takes 200000. Frequency 0
  // stays at the starting level.
  for (const Row& r : {Row{10, 1e6, 0, -0.25f}, Row{10, 1e6, 99999, -0.25f}, Row{10, 1e6, 100000, 0.25f},
                       Row{10, 1e6, 199999, 0.25f}, Row{10, 1e6, 200000, -0.25f}, Row{1, 40000, 39999, -0.25f},
                       Row{1, 40000, 40000, 0.25f}, Row{0, 1e6, 123456789, -0.25f}}) {
    SCOPED_TRACE(testing::Message() << r.frequency << " Hz at " << r.ts);
    EXPECT_EQ(SquareLevel(r.frequency, r.tsFreq, r.ts), r.level);
  }
}

// Blocks of a 10 Hz wave at 40 kHz, 1 MHz timestamps: the phase runs on
// across blocks, and every sample stays within the noise of its level.
TEST(EmuloSquareWave, KeepsPhaseAndAmplitudeAcrossBlocks) {
  GeneratorState g;
  g.method = kSquareWave;
  g.frequency = 10.0;
  g.noiseAmplitude = 0.05f;
  g.timestampFreq = 1e6;
  g.ticksPerSample = 25;
  constexpr int kChannels = 2;
  const std::vector<std::uint8_t> enabled(kChannels, 1);
  const std::vector<float> gains{1.0f, 2.0f};
  std::vector<float> scratch(480), out(480 * kChannels);
  std::uint64_t sample = 0;
  int toggles = 0;
  float previous = -0.25f;
  for (int block = 0; block < 40; ++block) {
    const int n = block % 3 == 0 ? 480 : 173;  // blocks of several sizes
    // The first timestamp is the running sample count times 25 ticks. The phase comes from it, so
    // blocks of uneven size must still join without a jump.
    FillGenerated(g, {enabled, gains}, kChannels, n, sample * 25, scratch.data(), out.data());
    for (int k = 0; k < n; ++k, ++sample) {
      // 100000 ticks per toggle over 25 ticks per sample is 4000 samples.
      const float level = (sample / 4000) % 2 ? 0.25f : -0.25f;
      ASSERT_NEAR(out[k], level, 0.05f + 1e-6f) << "sample " << sample;
      // Both channels carry the same noisy wave and differ only by gain. At most 2 * 0.3 = 0.6 is
      // reached, so clipping plays no part.
      ASSERT_NEAR(out[n + k], 2 * out[k], 1e-6f);
      if (level != previous) ++toggles;
      previous = level;
    }
  }
  // The 40 blocks hold 14 * 480 + 26 * 173 = 11218 samples, short of the third toggle at 12000.
  EXPECT_EQ(toggles, 2) << "at 4000 and 8000 samples";
}

TEST(EmuloNoise, IsSeedableAndOfFifteenBits) {
  // Equal seeds must give equal sequences, while the third generator has another seed and must
  // differ at least once.
  Rand15 a(7), b(7), c(8);
  // Both extremes start at the opposite end, so the draws themselves have to reach 0 and 32767.
  int low = Rand15::kMax, high = 0;
  bool differs = false;
  double sum = 0;
  for (int i = 0; i < 200000; ++i) {
    const int v = a.Next();
    ASSERT_EQ(v, b.Next());
    differs |= v != c.Next();
    low = std::min(low, v);
    high = std::max(high, v);
    sum += v;
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, Rand15::kMax);
  EXPECT_NEAR(sum / 200000, Rand15::kMax / 2.0, 200);
}

// The smoothed noise stays well inside [-1, 1]: a generator of a wider range
// scaled as if it were 15 bits would pin it at the top.
TEST(EmuloNoise, SmoothedNoiseIsNotSaturated) {
  GeneratorState g;
  g.method = kNoise;
  const std::vector<std::uint8_t> enabled{1};
  const std::vector<float> gains{1.0f};
  std::vector<float> scratch(4000), out(4000);
  FillGenerated(g, {enabled, gains}, 1, 4000, 0, scratch.data(), out.data());
  double sum = 0, peak = 0;
  for (float v : out) {
    sum += v;
    peak = std::max(peak, double(std::fabs(v)));
  }
  EXPECT_LT(std::fabs(sum / 4000), 0.1);
  EXPECT_LT(peak, 0.9);
  // The lower bound catches noise that is almost silent, which the two checks above would accept.
  EXPECT_GT(peak, 0.05);
}

TEST(EmuloChannels, DisabledChannelsAreZeroAndGainsAreClipped) {
  GeneratorState g;
  g.method = kSquareWave;
  g.noiseAmplitude = 0;
  const std::vector<std::uint8_t> enabled{1, 0, 1};
  const std::vector<float> gains{1.0f, 1.0f, 10.0f};
  std::vector<float> scratch(8), out(24);
  // Eight samples last 200 ticks, far from the first toggle, so the level is -0.25 throughout. A
  // gain of 10 makes it -2.5, clipped to -1.
  FillGenerated(g, {enabled, gains}, 3, 8, 0, scratch.data(), out.data());
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(out[k], -0.25f);
    EXPECT_EQ(out[8 + k], 0.0f);
    EXPECT_EQ(out[16 + k], -1.0f);
  }
}

TEST(EmuloReplay, SourceChannelsBeyondTheFileRepeatItsChannels) {
  // 3 frames of 2 file channels onto 5 source channels.
  const std::vector<std::int16_t> frames{100, 200, 101, 201, 102, 202};
  const std::vector<std::uint8_t> enabled{1, 1, 1, 0, 1};
  const std::vector<float> gains{1, 1, 1, 1, 2};
  // The marker -9 cannot come from the replay, so it shows which samples were left unwritten.
  std::vector<float> out(5 * 4, -9.0f);
  // Three frames go in from frame 1 of a block of 4, filling samples 1 to 3 of each channel.
  FillReplayed(frames.data(), 2, 1.0f / 2048, {enabled, gains}, 5, 3, 1, 4, out.data());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i * 4], -9.0f) << "frames before the first are left alone";
    for (int k = 0; k < 3; ++k) {
      // Channel 4 takes file channel 0 with gain 2, so its first sample is 2 * 100 / 2048. Channel
      // 3 is disabled and gets zeros, not the old marker.
      const float expected = i == 3 ? 0.0f : gains[i] * float(frames[k * 2 + i % 2]) / 2048;
      EXPECT_EQ(out[i * 4 + 1 + k], expected) << "channel " << i << " frame " << k;
    }
  }
}

}  // namespace
