/*
 * Checks the filter, decimation and interleaving routines against closed forms, hand-counted
 * results or a second way of computing the same values. The cascade tests draw stable random taps
 * and samples from fixed seeds, so a failure repeats from run to run. They compare with exact
 * equality, because blocks, lanes and kernel builds must not differ even in rounding. Several
 * tests split one signal over successive calls, which works only if the delay line or phase left
 * by one call is handed to the next.
 */
#include "vornlib/dsp/Biquad.h"
#include "vornlib/dsp/Decimate.h"
#include "vornlib/dsp/Interleave.h"
#include "vornlib/dsp/Lanes.h"
#include "vornlib/dsp/TileKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace dsp {
namespace {

TEST(DspBiquad, OnePoleSectionGivesItsGeometricImpulseResponse) {
  // The arguments are a gain, then b0 b1 b2 a1 a2. With a1 = -0.5 each output is half the previous
  // one plus the scaled input, so the unit impulse gives 2, 1, 0.5, 0.25 and so on.
  const BiquadTaps<double> taps = MakeBiquadTaps<double>(2.0, 1.0, 0.0, 0.0, -0.5, 0.0);
  std::vector<double> x(8, 0.0);
  x[0] = 1.0;
  double state[2] = {};
  FilterBiquadCascade(x.data(), int(x.size()), &taps, state, 1);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_DOUBLE_EQ(x[i], 2.0 * std::pow(0.5, double(i)));
}

// Stable sections with random taps: poles inside a circle of radius 0.95.
template <class T>
std::vector<BiquadTaps<T>> RandomSections(std::mt19937& rng, int count) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), radius(0.1, 0.95), angle(0.0, M_PI);
  std::vector<BiquadTaps<T>> s;
  for (int k = 0; k < count; ++k) {
    const double r = radius(rng), a = angle(rng);
    // A pole pair at radius r and angles +a and -a has the denominator 1 - 2r cos(a) z^-1 + r^2
    // z^-2. For r = 0.5 and a = 0 that is a1 = -1 and a2 = 0.25. Keeping r below 1 makes the
    // response decay, so long runs cannot overflow.
    s.push_back(MakeBiquadTaps<T>(u(rng), 1.0, u(rng), u(rng), -2.0 * r * std::cos(a), r * r));
  }
  return s;
}

template <class T>
std::vector<T> RandomSamples(std::mt19937& rng, std::size_t n) {
  // Samples are drawn in double and then narrowed, so the float runs get rounded draws from the
  // same distribution as the double runs.
  std::normal_distribution<double> g;
  std::vector<T> x(n);
  for (T& v : x) v = T(g(rng));
  return x;
}

template <class T>
class DspCascadeSet : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
// Each TYPED_TEST below runs once for float and once for double, with T as the sample type.
TYPED_TEST_SUITE(DspCascadeSet, Precisions);

// The vector lanes of a tile compute exactly what one channel computes
// alone, for channels with taps and section counts of their own (and one
// that passes through), over blocks of any length.
TYPED_TEST(DspCascadeSet, TileLanesEqualChannelsFilteredOneByOne) {
  using T = TypeParam;
  constexpr int kChannels = 2 * kLanes, kSamples = 300;
  std::mt19937 rng(11);
  BiquadCascadeSet<T> tiles(kChannels, 4), single(kChannels, 4);
  std::vector<std::vector<T>> rows;
  for (int c = 0; c < kChannels; ++c) {
    // Section counts cycle through 1 to 4, the capacity given to both sets, so lanes of one tile
    // need different depths. Channel 5 gets an empty list and must come out unchanged.
    const auto s = RandomSections<T>(rng, c == 5 ? 0 : 1 + c % 4);
    tiles.SetChannel(c, s);
    single.SetChannel(c, s);
    rows.push_back(RandomSamples<T>(rng, kSamples));
  }
  for (int tile = 0; tile < 2; ++tile) {
    AlignedBuffer<T> buf(std::size_t(kSamples) * kLanes);
    for (int l = 0; l < kLanes; ++l)
      for (int t = 0; t < kSamples; ++t) buf[TileIndex(t, l)] = rows[std::size_t(tile * kLanes + l)][std::size_t(t)];
    // The set keeps the delay lines between these calls. The reference below filters all 300
    // samples in one call, so a state lost at sample 7 or 100 would show up as a mismatch.
    for (int t0 : {0, 7, 100}) {  // blocks of 7, 93 and 200 samples
      const int end = t0 == 0 ? 7 : t0 == 7 ? 100 : kSamples;
      tiles.FilterTile(tile, buf.data() + TileIndex(t0, 0), end - t0);
    }
    for (int l = 0; l < kLanes; ++l) {
      const int c = tile * kLanes + l;
      std::vector<T> x = rows[std::size_t(c)];
      // A second set with the same taps is used because filtering advances the state; running the
      // channel again in the tiled set would start from a used delay line.
      single.FilterChannel(c, x.data(), kSamples);
      for (int t = 0; t < kSamples; ++t) ASSERT_EQ(buf[TileIndex(t, l)], x[std::size_t(t)]) << c << " " << t;
    }
  }
}

TYPED_TEST(DspCascadeSet, ClearedChannelPassesThroughAndNewTapsStartFromAZeroDelayLine) {
  using T = TypeParam;
  std::mt19937 rng(3);
  BiquadCascadeSet<T> set(3, 2);
  const auto taps = RandomSections<T>(rng, 2);
  set.SetChannel(1, taps);
  std::vector<T> x = RandomSamples<T>(rng, 50), y = x;
  set.FilterChannel(1, y.data(), 50);
  set.ClearChannel(1);
  EXPECT_FALSE(set.HasChannel(1));
  std::vector<T> z = x;
  set.FilterChannel(1, z.data(), 50);
  EXPECT_EQ(z, x);
  set.SetChannel(1, taps);
  // The output can equal the first run only if setting the taps again also zeroed the delay line,
  // since the first 50 samples had left it filled.
  set.FilterChannel(1, x.data(), 50);
  EXPECT_EQ(x, y);
  EXPECT_FALSE(set.TileActive(0) && !set.HasChannel(1));
}

TYPED_TEST(DspCascadeSet, BlocksOfAnySizeFilterAsOneStream) {
  using T = TypeParam;
  std::mt19937 rng(5);
  BiquadCascadeSet<T> whole(1, 3), split(1, 3);
  const auto taps = RandomSections<T>(rng, 3);
  whole.SetChannel(0, taps);
  split.SetChannel(0, taps);
  std::vector<T> x = RandomSamples<T>(rng, 1000), y = x;
  whole.FilterChannel(0, x.data(), 1000);
  std::uniform_int_distribution<int> size(0, 60);
  for (int t = 0; t < 1000;) {
    // A size of 0 is drawn too: such a call must leave the state alone, and the loop simply draws
    // again. The minimum trims the last block to end at exactly 1000.
    const int n = std::min(size(rng), 1000 - t);
    split.FilterChannel(0, y.data() + t, n);
    t += n;
  }
  EXPECT_EQ(x, y);
}

// The two builds of the tile kernel round alike, whichever one a processor
// gets; cascades of every length up to two groups of sections.
TYPED_TEST(DspCascadeSet, BaselineAndAvx2KernelsAgreeBitForBit) {
  using T = TypeParam;
  using V = LaneVector<T>;
  // Calling the AVX2 build on a processor without those instructions would end the test program
  // with an illegal instruction, so this check has to come first.
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(17);
  // The kernel runs at most six sections per pass, so 7 is split into 6 + 1 and 12 into 6 + 6.
  // This covers each single group size and the step of taps and state from one group to the next.
  for (int sections = 1; sections <= 12; ++sections) {
    SCOPED_TRACE(sections);
    // Tile layout: [section][coefficient][lane], [section][s1 s2][lane].
    AlignedBuffer<T> taps(std::size_t(sections) * 5 * kLanes), stateA(std::size_t(sections) * 2 * kLanes),
        stateB(std::size_t(sections) * 2 * kLanes);
    for (int l = 0; l < kLanes; ++l) {
      const auto s = RandomSections<T>(rng, sections);
      for (int k = 0; k < sections; ++k) {
        const T c[5] = {s[std::size_t(k)].b0, s[std::size_t(k)].b1, s[std::size_t(k)].b2, s[std::size_t(k)].a1,
                        s[std::size_t(k)].a2};
        // Every lane gets taps of its own, so a kernel that mixed up lanes would not pass
        // unnoticed behind equal coefficients.
        for (int i = 0; i < 5; ++i) taps[TileIndex(5 * k + i, l)] = c[i];
      }
    }
    const V* tapVectors = reinterpret_cast<const V*>(taps.data());
    const std::vector<T> in = RandomSamples<T>(rng, std::size_t(500) * kLanes);
    AlignedBuffer<T> a(in.size()), b(in.size());
    std::copy(in.begin(), in.end(), a.data());
    std::copy(in.begin(), in.end(), b.data());
    // Blocks of 123 and 377 samples; each build carries its own state from the first to the
    // second.
    for (int t0 : {0, 123}) {
      const int n = t0 == 0 ? 123 : 500 - 123;
      baseline::RunTileSections(reinterpret_cast<V*>(a.data() + TileIndex(t0, 0)), n, tapVectors,
                                reinterpret_cast<V*>(stateA.data()), sections);
      avx2::RunTileSections(reinterpret_cast<V*>(b.data() + TileIndex(t0, 0)), n, tapVectors,
                            reinterpret_cast<V*>(stateB.data()), sections);
    }
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
    // The delay lines are compared as well, because a difference there might not have reached the
    // output yet.
    for (std::size_t i = 0; i < stateA.size(); ++i) ASSERT_EQ(stateA[i], stateB[i]) << i;
  }
}

TEST(DspDecimate, KeepsItsPhaseAcrossBlocks) {
  // 40 to 1: blocks of 100 keep 0, 40, 80, then 20, 60 of the next block.
  std::vector<float> in(100);
  for (int i = 0; i < 100; ++i) in[std::size_t(i)] = float(i);
  std::vector<float> out(100);
  int phase = 0;
  // The phase is the distance from the start of a block to its next kept sample. After 0, 40 and
  // 80 the next one is 120, which lies 20 into the following block.
  ASSERT_EQ(DecimateWithPhase(in.data(), 100, 40, phase, out.data()), 3);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 40.0f);
  EXPECT_EQ(out[2], 80.0f);
  EXPECT_EQ(phase, 20);
  ASSERT_EQ(DecimateWithPhase(in.data(), 100, 40, phase, out.data()), 2);
  EXPECT_EQ(out[0], 20.0f);
  EXPECT_EQ(out[1], 60.0f);
  EXPECT_EQ(phase, 0);
  // A block shorter than the distance to the next kept sample keeps none.
  phase = 30;
  // The next kept sample is 30 away and 25 pass by, which leaves 5.
  EXPECT_EQ(DecimateWithPhase(in.data(), 25, 40, phase, out.data()), 0);
  EXPECT_EQ(phase, 5);
}

TEST(DspDecimate, ATileKeepsTheSameSamplesAsEachLane) {
  constexpr int n = 37;
  AlignedBuffer<float> tile(std::size_t(n) * kLanes), out(std::size_t(n) * kLanes);
  // Each value encodes its time and lane, so a sample taken from the wrong place can be recognised
  // from the number.
  for (int t = 0; t < n; ++t)
    for (int l = 0; l < kLanes; ++l) tile[TileIndex(t, l)] = float(t * 100 + l);
  int phase = 2;
  const int count = DecimateTile(tile.data(), n, 5, phase, out.data());
  ASSERT_EQ(count, 7);  // 2, 7, ..., 32
  EXPECT_EQ(phase, 0);  // 37 next: the first sample of the following block
  for (int i = 0; i < count; ++i)
    for (int l = 0; l < kLanes; ++l) EXPECT_EQ(out[TileIndex(i, l)], float((2 + 5 * i) * 100 + l));
}

TEST(DspInterleave, RowsGoIntoATileAndBackWithUnusedLanesZeroed) {
  constexpr int kChannels = 5, kSamples = 9;
  std::vector<float> rows(std::size_t(kChannels) * kSamples);
  // Counting from 1 keeps zero out of the input, so a zero in the results can only come from
  // clearing or from an untouched element.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = float(i + 1);
  // The -1 fill shows whether unused lanes are really written with zeros and not just left alone.
  std::vector<double> tile(std::size_t(4) * kLanes, -1.0);
  InterleaveTile(rows.data(), kSamples, kChannels, 3, 4, tile.data());
  for (int t = 0; t < 4; ++t) {
    for (int l = 0; l < kLanes; ++l)
      EXPECT_EQ(tile[TileIndex(t, l)], l < kChannels ? double(rows[std::size_t(l * kSamples + 3 + t)]) : 0.0);
  }
  std::vector<float> back(rows.size(), 0.0f);
  // Only samples 3 to 6 of each row may be written; the rest of the zeroed target must stay zero.
  DeinterleaveTile(tile.data(), 4, kChannels, back.data(), kSamples, 3);
  for (int c = 0; c < kChannels; ++c)
    for (int t = 0; t < kSamples; ++t)
      EXPECT_EQ(back[std::size_t(c * kSamples + t)], t >= 3 && t < 7 ? rows[std::size_t(c * kSamples + t)] : 0.0f);
}

}  // namespace
}  // namespace dsp
