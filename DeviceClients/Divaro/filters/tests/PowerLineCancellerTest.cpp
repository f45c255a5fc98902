/*
 * Drives the mains canceller with synthetic mains and compares tone amplitudes or exact samples
 * before and after. Mains() makes the signal, BandPass() turns a table row into a filter set, and
 * Process or ProcessTile overwrites the samples in place, so tests keep a copy of the input.
 * Canceller and band-pass both go through a whole run and belong together: Init comes first, then
 * the blocks in time order with the same pair. Expected results come from a second canceller or a
 * second kernel fed the same input, and those comparisons are exact.
 */
#include "DeviceClients/Divaro/filters/PowerLineCanceller.h"

#include "DeviceClients/Divaro/filters/PowerLineKernel.h"
#include "FilterResponse.h"
#include "vornlib/dsp/TileKernels.h"
#include "vornlib/dsp/Lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace divaro {
namespace {

struct RowCase {
  const char* label;
  int rate, mains;
  int rowMains;  // 0: no row
  double g;
};

class PowerLineBandPassRow : public ::testing::TestWithParam<RowCase> {};

// The rate has to match a row exactly, while the mains value is only sorted into 50 or 60: 1000 Hz
// with mains 55 must yield the row whose mainsHz is 60. A rate without a row gives null, so
// callers have to check before they read the taps.
TEST_P(PowerLineBandPassRow, IsChosenByRateAndMains) {
  const RowCase& c = GetParam();
  const PowerLineBandPass* row = FindPowerLineBandPass(c.rate, c.mains);
  if (c.rowMains == 0) {
    EXPECT_EQ(row, nullptr);
    return;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->rateHz, c.rate);
  EXPECT_EQ(row->mainsHz, c.rowMains);
  EXPECT_DOUBLE_EQ(row->g, c.g);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerLineBandPassRow,
    ::testing::Values(RowCase{"Rate1000Mains50", 1000, 50, 50, 0.030735839728892},
                      RowCase{"Rate1000Mains60", 1000, 60, 60, 0.006255414086944},
                      RowCase{"AnyOtherMainsIs60", 1000, 55, 60, 0.006255414086944},
                      RowCase{"Rate500Mains50", 500, 50, 50, 0.060180408065488},
                      RowCase{"Rate5000Mains60", 5000, 60, 60, 0.001255521599997},
                      RowCase{"Rate1500HasNoRow", 1500, 60, 0, 0.0},
                      RowCase{"Rate40000HasNoRow", 40000, 50, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.label); });

// The band-pass of one row, for every channel of a set.
dsp::BiquadCascadeSet<double> BandPass(int channels, int rate, int mains) {
  // The row is used without a null check, so callers must pass a rate that has one; the tests here
  // use 1000 and 2000.
  const PowerLineBandPass* row = FindPowerLineBandPass(rate, mains);
  dsp::BiquadCascadeSet<double> set(channels, 2);
  // Both sections share the gain and the numerator 1, 0, -1, which is zero at 0 Hz and at half the
  // rate; they differ in a1 and a2.
  const dsp::BiquadTaps<double> taps[2] = {
      dsp::MakeBiquadTaps<double>(row->g, 1, 0, -1, row->a1First, row->a2First),
      dsp::MakeBiquadTaps<double>(row->g, 1, 0, -1, row->a1Second, row->a2Second)};
  for (int c = 0; c < channels; ++c) set.SetChannel(c, taps);
  return set;
}

// Mains of amplitude 1 at hz with its third harmonic at a third of it, in
// noise, at rate.
std::vector<float> Mains(double hz, int rate, int seconds, unsigned seed, double phase = 0.0) {
  // A fixed seed gives the same noise on each run, and different seeds keep channels from sharing
  // theirs.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<float> x(std::size_t(rate) * std::size_t(seconds));
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The angle is computed from the index rather than summed up, so no rounding error builds up
    // over long runs. At 50 Hz, rate 1000 and phase 0, sample 5 has w = pi/2 and the value 1 - 1/3
    // = 2/3 plus noise.
    const double w = 2.0 * M_PI * hz * double(i) / rate + phase;
    x[i] = float(std::sin(w) + std::sin(3.0 * w) / 3.0 + noise(rng));
  }
  return x;
}

// Leaves out the first fromSecond seconds, in which the canceller is still adapting. With rate
// 1000 and fromSecond 30, the measurement starts at sample 30000.
double ToneAfter(const std::vector<float>& x, double hz, int rate, int fromSecond) {
  return test::ToneAmplitude(std::span<const float>(x).subspan(std::size_t(fromSecond) * std::size_t(rate)), hz,
                             rate);
}

TEST(PowerLineCanceller, RemovesDriftedMainsAndItsHarmonicsByMoreThanTwentyDecibels) {
  constexpr int kRate = 1000, kSeconds = 40;
  PowerLineCanceller canceller(1);
  canceller.Init(kRate, 3);
  auto bandPass = BandPass(1, kRate, 60);
  // The mains lie 0.3 Hz off the 60 Hz row, so a fixed notch at the nominal frequency is not
  // enough; the canceller has to follow the real one.
  const std::vector<float> in = Mains(60.3, kRate, kSeconds, 1);
  std::vector<float> out = in;
  for (std::size_t t = 0; t < out.size(); t += 100) ASSERT_EQ(canceller.Process(0, out.data() + t, 100, &bandPass), 0);
  for (double hz : {60.3, 3 * 60.3}) {
    SCOPED_TRACE(hz);
    // Both amplitudes come from the last 10 of the 40 seconds. 20 dB is a factor of ten in
    // amplitude, so less than a tenth of each tone may remain.
    const double before = ToneAfter(in, hz, kRate, 30), after = ToneAfter(out, hz, kRate, 30);
    EXPECT_GT(test::Db(before / after), 20.0) << before << " " << after;
  }
}

// Minutes of exact zeros (a lone member of a mean reference, a dead input)
// let the correlation sums decay into the subnormal range; the channel must
// come back, finite, and track the mains once the signal returns.
TEST(PowerLineCanceller, SurvivesMinutesOfSilence) {
  constexpr int kRate = 1000;
  PowerLineCanceller canceller(1);
  canceller.Init(kRate, 2);
  auto bandPass = BandPass(1, kRate, 60);
  // One minute is 60000 samples, which still fits a single call; a block of 65535 is refused.
  std::vector<float> silence(std::size_t(kRate) * 60, 0.0f);
  for (int minute = 0; minute < 10; ++minute) {
    // Process writes its output over the buffer, so it is zeroed again to keep the input at exact
    // zeros.
    std::fill(silence.begin(), silence.end(), 0.0f);
    ASSERT_EQ(canceller.Process(0, silence.data(), int(silence.size()), &bandPass), 0);
  }
  const std::vector<float> in = Mains(60.0, kRate, 20, 5);
  std::vector<float> out = in;
  for (std::size_t t = 0; t < out.size(); t += 1000) canceller.Process(0, out.data() + t, 1000, &bandPass);
  // A NaN or infinity in the tracking state would carry over into later samples, so the whole
  // output is checked, not just the part that is measured.
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(test::Db(ToneAfter(in, 60.0, kRate, 10) / ToneAfter(out, 60.0, kRate, 10)), 20.0);
}

// Too large a request is cut down, not refused: 7 harmonics asked for, 5 kept.
TEST(PowerLineCanceller, HarmonicsAreLimitedToFive) {
  PowerLineCanceller canceller(1);
  canceller.Init(1000, 7);
  EXPECT_EQ(canceller.Harmonics(), 5);
}

TEST(PowerLineCanceller, RefusesMissingBuffersAndLongBlocks) {
  PowerLineCanceller canceller(2);
  auto bandPass = BandPass(2, 1000, 50);
  std::vector<float> x(65535, 1.0f);
  EXPECT_EQ(canceller.Process(0, nullptr, 10, &bandPass), -1);
  EXPECT_EQ(canceller.Process(0, x.data(), 10, nullptr), -1);
  // The buffer really holds 65535 samples, so the refusal is about the count and not about memory.
  EXPECT_EQ(canceller.Process(0, x.data(), 65535, &bandPass), -1);
  // Channels count from 0, so 2 is one past the end of a canceller for two.
  EXPECT_EQ(canceller.Process(2, x.data(), 10, &bandPass), -1);
  // A refused call must leave the buffer as it was, not half processed.
  EXPECT_EQ(x, std::vector<float>(65535, 1.0f));
}

// A channel's result depends only on its own samples: not on how they are
// split into blocks, nor on other channels, nor on another source's
// canceller being started again.
TEST(PowerLineCanceller, ChannelsAndSourcesKeepTheirOwnTrackingState) {
  constexpr int kRate = 1000;
  const std::vector<float> in = Mains(50.2, kRate, 6, 2);

  PowerLineCanceller alone(1);
  alone.Init(kRate, 2);
  auto bandPassAlone = BandPass(1, kRate, 50);
  std::vector<float> expected = in;
  // The reference result: all 6000 samples in one call, with no other channel or canceller at
  // work.
  alone.Process(0, expected.data(), int(expected.size()), &bandPassAlone);

  PowerLineCanceller first(2), second(2);
  first.Init(kRate, 2);
  second.Init(kRate, 2);
  auto bandPassFirst = BandPass(2, kRate, 50), bandPassSecond = BandPass(2, kRate, 50);
  // The other channel differs in frequency, seed and phase, so any state leaking between channels
  // would change the result.
  std::vector<float> x = in, other = Mains(50.0, kRate, 6, 3, 1.0);
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> size(1, 700);
  for (std::size_t t = 0; t < x.size();) {
    // Block lengths run from 1 to 700 and are cut at the end, so the last block stops exactly at
    // the last sample.
    const int n = int(std::min<std::size_t>(std::size_t(size(rng)), x.size() - t));
    first.Process(1, other.data() + t, n, &bandPassFirst);  // another channel of the same source
    first.Process(0, x.data() + t, n, &bandPassFirst);
    second.Init(kRate, 2);  // another source restarts its tracking
    t += std::size_t(n);
  }
  EXPECT_EQ(x, expected);
}

TEST(PowerLineCanceller, ATileGivesEveryMaskedLaneItsChannelsResultAndLeavesTheOthers) {
  constexpr int kRate = 2000, kSamples = 3000, kChannels = dsp::kLanes;
  // Bits 3 and 6 are clear, so those two lanes must pass through ProcessTile untouched; the
  // closing loop names the same two.
  const unsigned mask = 0b10110111;
  PowerLineCanceller byTile(kChannels), byChannel(kChannels);
  byTile.Init(kRate, 5);
  byChannel.Init(kRate, 5);
  auto bandPassTile = BandPass(kChannels, kRate, 60), bandPassChannel = BandPass(kChannels, kRate, 60);
  // As in the filter bank: a channel without removal has no band-pass.
  for (int c = 0; c < kChannels; ++c) {
    if (mask >> c & 1u) continue;
    bandPassTile.ClearChannel(c);
    bandPassChannel.ClearChannel(c);
  }
  std::vector<std::vector<float>> rows;
  // Each lane has its own frequency, seed and phase, so lanes that were swapped or mixed would not
  // match their channel.
  for (int c = 0; c < kChannels; ++c) rows.push_back(Mains(59.8 + 0.1 * c, kRate, 2, unsigned(10 + c), c));
  dsp::AlignedBuffer<float> tile(std::size_t(kSamples) * dsp::kLanes);
  for (int t = 0; t < kSamples; ++t)
    for (int l = 0; l < dsp::kLanes; ++l) tile[dsp::TileIndex(t, l)] = rows[std::size_t(l)][std::size_t(t)];
  // Cutting the 3000 samples at 1234 shows that lane state carries over from one tile call to the
  // next.
  ASSERT_EQ(byTile.ProcessTile(0, mask, tile.data(), 1234, &bandPassTile), 0);
  ASSERT_EQ(byTile.ProcessTile(0, mask, tile.data() + dsp::TileIndex(1234, 0), kSamples - 1234, &bandPassTile), 0);
  for (int c = 0; c < kChannels; ++c) {
    std::vector<float> x = rows[std::size_t(c)];
    // For a lane outside the mask x stays the plain input, so the comparison below then demands
    // that the tile was not written.
    if (mask >> c & 1u) byChannel.Process(c, x.data(), kSamples, &bandPassChannel);
    for (int t = 0; t < kSamples; ++t) ASSERT_EQ(tile[dsp::TileIndex(t, c)], x[std::size_t(t)]) << c << " " << t;
  }
  // The unmasked lanes kept the state of Init: processed now, each gives
  // what the other canceller gives on its first block.
  for (int c : {3, 6}) {
    std::vector<float> late = rows[std::size_t(c)], fresh = rows[std::size_t(c)];
    byTile.Process(c, late.data(), kSamples, &bandPassTile);
    byChannel.Process(c, fresh.data(), kSamples, &bandPassChannel);
    // Without this check the next one would also pass if Process did nothing on both sides.
    EXPECT_NE(late, rows[std::size_t(c)]);
    EXPECT_EQ(late, fresh) << c;
  }
}

TEST(PowerLineCanceller, BaselineAndAvx2TileKernelsAgreeBitForBit) {
  // Running AVX2 code on a processor without it would end the test program with an illegal
  // instruction.
  if (!dsp::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kRate = 1000, kSamples = 4000;
  PowerLineCanceller forConstants(1);
  plc::Constants k{};
  // With kRate 1000 the divisor is 3001, so lambda is about 0.999 and lambda to the power 3001 is
  // about 0.05.
  k.lambda = std::exp(-2.99573225865283 / (3.0 * kRate + 1.0));
  k.rho4 = 0.9992, k.rho5 = 0.9994, k.rho2 = 0.9985, k.c2 = 0.99997, k.gamma = 0.5, k.r0 = 0.52, k.beta0 = 0.97;
  plc::TileLanes a, b;
  plc::ResetLanes(a, k);
  b = a;
  std::vector<double> y(std::size_t(kSamples) * dsp::kLanes), xa(y.size()), xb;
  for (int l = 0; l < dsp::kLanes; ++l) {
    const std::vector<float> m = Mains(59.5 + 0.2 * l, kRate, 4, unsigned(l));
    for (int t = 0; t < kSamples; ++t) {
      xa[dsp::TileIndex(t, l)] = m[std::size_t(t)];
      // A tenth of the signal takes the place of a real band-pass output; the kernels are only
      // compared with each other, so how well they cancel does not matter.
      y[dsp::TileIndex(t, l)] = 0.1 * m[std::size_t(t)];
    }
  }
  // Copied before the first kernel runs, because the kernels overwrite their samples.
  xb = xa;
  plc::baseline::RunCancellerTile(a, k, 5, y.data(), xa.data(), kSamples);
  plc::avx2::RunCancellerTile(b, k, 5, y.data(), xb.data(), kSamples);
  EXPECT_EQ(xa, xb);
  // The final state must match too, or the kernels would drift apart in a later block. Comparing
  // bytes also tells +0 from -0, which the vector comparison above does not.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
}  // namespace divaro
