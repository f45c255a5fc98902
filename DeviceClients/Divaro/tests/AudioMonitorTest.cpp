// The DAC word rule, the monitor's 16-bit samples, the 40 kHz to 44.1 kHz
// resampler over a long run and the block protocol on the null sink.

#include "AudioMonitorOutput.h"
#include "DacWord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(DivaroDacWord, FollowsTheDacRule) {
  struct Row {
    float x;
    std::uint16_t word;
  };
  // The values follow from scaling by 2047, limiting to 2047 either way and cutting off the
  // fraction toward zero: 0.5 gives 1023.5 and so 1023. Negative results are 15-bit two's
  // complement: -0.001 gives -2, which is 0x8000 - 2 = 0x7FFE, and -1 gives 0x8000 - 2047 =
  // 0x7801.
  const Row rows[] = {{0.0f, 0},         {0.5f, 1023},      {1.0f, 2047},      {3.0f, 2047},
                      {-0.001f, 0x7FFE}, {-1.0f, 0x7801},   {-5.0f, 0x7801},   {0.0004f, 0},
                      {-0.0004f, 0},     {0.99999f, 2046}};
  for (const Row& r : rows) EXPECT_EQ(divaro::dacWord(r.x), r.word) << r.x;
}

TEST(DivaroAudioSample, ScalesClampsAndRounds) {
  struct Row {
    float x;
    std::int16_t v;
  };
  // The rows fit a scale of 32000, a limit of 32700 either way, then adding a half and cutting
  // toward zero. That makes negative values come out one higher: -0.5 gives -16000 + 0.5 and so
  // -15999, while 1/64000 gives 0.5 + 0.5 = 1.
  const Row rows[] = {{1.5f, 32700}, {-1.5f, -32699}, {0.0f, 0}, {0.5f, 16000}, {-0.5f, -15999}, {1.0f / 64000, 1}};
  for (const Row& r : rows) EXPECT_EQ(divaro::audioSample(r.x), r.v) << r.x;
}

// Pieces the way Feed hands them over: each piece starts with the last
// sample of the one before.
TEST(DivaroAudioResampler, GivesTheOutputRateOverALongRun) {
  divaro::AudioResampler resampler;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pieceSize(117, 4000);
  const std::uint64_t total = 40000ull * 600;  // ten minutes
  std::vector<std::int16_t> piece, out;
  std::uint64_t fed = 0, produced = 0;
  std::int16_t last = 0;
  bool first = true;
  while (fed < total) {
    piece.clear();
    // The repeated sample lets the resampler interpolate across the seam between two pieces; it is
    // not counted in fed, as it was fed before.
    if (!first) piece.push_back(last);
    const int n = int(std::min<std::uint64_t>(pieceSize(rng), total - fed));
    for (int i = 0; i < n; ++i) piece.push_back(std::int16_t((fed + i) % 1000));
    fed += n;
    first = false;
    out.clear();
    resampler.Resample(piece.data(), piece.size(), 40000, out);
    produced += out.size();
    last = piece.back();
    // SourceStart counts from the start of the run, not of the piece: after a first piece of 500
    // samples it must be 499.
    ASSERT_EQ(resampler.SourceStart(), std::int64_t(fed - 1)) << "the kept sample is the next piece's first";
  }
  // Outputs lie between two inputs, so the length is total - 1 intervals: 23999999 * 1.1025 is
  // about 26459999. A tolerance of 2 over ten minutes leaves no room for an error that grows with
  // each piece.
  const double expected = double(total - 1) * 44100.0 / 40000.0;
  EXPECT_NEAR(double(produced), expected, 2.0);
  EXPECT_EQ(resampler.OutputCount(), produced);
}

TEST(DivaroAudioResampler, InterpolatesASlowRampExactly) {
  divaro::AudioResampler resampler;
  std::vector<std::int16_t> ramp(400), out;
  for (int i = 0; i < 400; ++i) ramp[i] = std::int16_t(10 * i);
  resampler.Resample(ramp.data(), ramp.size(), 40000, out);
  // Guards the loop below, which would pass on an empty output. 399 intervals at a ratio of 1.1025
  // give about 440 samples.
  ASSERT_GT(out.size(), 400u);
  // Output n lies at input position n * 40000 / 44100. For n = 147 that is 133.33, so the ramp of
  // 10 per sample gives 1333.3, and the tolerance of 1 covers the rounding to an integer.
  for (std::size_t n = 0; n < out.size(); ++n)
    EXPECT_NEAR(out[n], 10.0 * n * 40000.0 / 44100.0, 1.0) << n;
}

class DivaroAudioMonitor : public ::testing::Test {
 protected:
  // The null sink stands in for the sound device, and messages meant for the user are collected in
  // m_shown.
  divaro::AudioMonitorOutput m_audio{os::makeNullSink, [this](const std::string& t) { m_shown.push_back(t); }};
  std::vector<std::string> m_shown;
  std::vector<float> m_block = std::vector<float>(400, 0.25f);
};

TEST_F(DivaroAudioMonitor, WaitsForEnoughSamplesBeforeTheFirstWrite) {
  ASSERT_EQ(m_audio.Open(40000), 0);
  ASSERT_EQ(m_audio.Start(), 0);
  m_audio.Feed(m_block.data(), 116);
  EXPECT_EQ(m_audio.OutputTotal(), 0u) << "116 samples make no sound yet";
  while (m_audio.OutputTotal() + 450 < 6000) m_audio.Feed(m_block.data(), 400);
  // 400 input samples become about 441 output samples, so the margin of 450 ends the loop above
  // before the total can reach 6000.
  EXPECT_EQ(m_audio.FreeBlocks(), 32) << "nothing is written before 6000 output samples";
  while (m_audio.OutputTotal() < 6000) m_audio.Feed(m_block.data(), 400);
  EXPECT_LT(m_audio.FreeBlocks(), 32) << "the first 6000 samples go out as three blocks";
  // Three blocks of the 32 may be out at most; fewer are missing if the sink has already played
  // and returned one.
  EXPECT_GE(m_audio.FreeBlocks(), 29);
  // The buffer holds 400 samples, so the count has to be refused before anything is read.
  EXPECT_EQ(m_audio.Feed(m_block.data(), 8193), -1);
  EXPECT_EQ(m_audio.Stop(), 0);
  EXPECT_EQ(m_audio.Close(), 0);
  EXPECT_TRUE(m_shown.empty());
}

TEST_F(DivaroAudioMonitor, KeepsOneBlockBackAndSkipsRatherThanWaits) {
  // Start works without an earlier Open here, so it opens the device itself.
  ASSERT_EQ(m_audio.Start(), 0);
  // Far faster than the device plays: the blocks run out and full blocks are dropped.
  for (int i = 0; i < 400; ++i) m_audio.Feed(m_block.data(), 400);
  // The loop hands over 160000 samples, four seconds of sound at 40 kHz, almost at once. Feed must
  // drop what does not fit instead of blocking its caller.
  EXPECT_GE(m_audio.FreeBlocks(), 1);
  EXPECT_GT(m_audio.BlocksDiscarded(), 0u);
  m_audio.Close();
}

TEST_F(DivaroAudioMonitor, TheNullSinkPlaysWithoutUnderrunsWhileFedAhead) {
  ASSERT_EQ(m_audio.Start(), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    // Kept a few blocks ahead of the device, whatever the load of the machine.
    if (m_audio.FreeBlocks() < 8) {
      // Pausing while fewer than 8 blocks are free keeps the queue well filled but never full, so
      // neither an underrun nor a discarded block can be blamed on the feeding.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    m_audio.Feed(m_block.data(), 400);
  }
  // Blocks hold about 2000 output samples, so 1.5 seconds play roughly 33 of them; asking for more
  // than 10 leaves room for a slow machine.
  EXPECT_GT(m_audio.BlocksPlayed(), 10u);
  EXPECT_EQ(m_audio.Underruns(), 0u);
  EXPECT_EQ(m_audio.BlocksDiscarded(), 0u);
  m_audio.Close();
}

TEST_F(DivaroAudioMonitor, ARateOutsideTheRangeClosesTheDevice) {
  EXPECT_EQ(m_audio.Open(50), -1);
  EXPECT_FALSE(m_audio.IsOpen());
  EXPECT_EQ(m_audio.Open(44100), -1);
  // A refused rate closes the device but does not block it: the next valid Open succeeds.
  EXPECT_EQ(m_audio.Open(40000), 0);
  EXPECT_TRUE(m_audio.IsOpen());
}

TEST(DivaroAudioMonitorOpen, ReportsADeviceThatCannotBeOpened) {
  std::vector<std::string> shown;
  // The sink factory returns null, as when no device can be had.
  divaro::AudioMonitorOutput audio([] { return std::unique_ptr<os::AudioSink>(); },
                                   [&](const std::string& t) { shown.push_back(t); });
  EXPECT_EQ(audio.Open(40000), -1);
  EXPECT_EQ(audio.Start(), -1);
  // One message from Open and one from Start, which tries again after the failed Open.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rfind("Error: Failed to open audio output device", 0), 0u);
}

}  // namespace
