/*
 * Drives the filter bank through its public calls and checks the filtered samples, the decimation
 * counts and phases, and the result codes. The bank needs Configure for a kind before Set, and the
 * filters then carry their state from one Process or ProcessBlock call to the next. Set numbers
 * channels from 1 and takes 0 for all of them, while Process counts from 0. Comparisons therefore
 * use banks that were set up alike and fed the same samples, and Filter regroups the packed block
 * outputs by channel so that runs with different block sizes can be compared.
 */
#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace divaro {
namespace {

using Bank = DivaroFilterBank;

// A FILTER_PARAMS record as the bank takes it.
struct ChannelFilter {
  // The defaults describe a spike channel: highpass only, at 300 Hz. The lowpass and power-line
  // values are passed to the bank even while their switches are false.
  bool lowpass = false;
  int lowpassType = kBessel, lowpassPoles = 4;
  double lowpassHz = 6000.0;
  bool highpass = true;
  int highpassType = kBessel, highpassPoles = 4;
  double highpassHz = 300.0;
  bool powerLine = false;
  int powerLineHz = 60, harmonics = 1;
};

// The channel is one-based here and 0 addresses every channel of the kind, unlike the zero-based
// channel of Bank::Process. The bank's result code is returned unchanged, 0 meaning that the
// filter was accepted.
int Set(Bank& bank, int kind, int channel, const ChannelFilter& f) {
  return bank.SetChannelFilter(kind, channel, f.lowpass, f.lowpassType, f.lowpassPoles, f.lowpassHz, f.highpass,
                               f.highpassType, f.highpassPoles, f.highpassHz, f.powerLine, f.powerLineHz,
                               f.harmonics, false);
}

// The cutoffs are meant for the decimated rate: at 1000 Hz both must stay below 500 Hz. Three
// harmonics of 60 Hz put the canceller at 60, 120 and 180 Hz, also below that limit.
ChannelFilter FieldPotential(bool powerLine, bool highpass) {
  ChannelFilter f;
  f.lowpass = true, f.lowpassType = kBessel, f.lowpassPoles = 4, f.lowpassHz = 200.0;
  f.highpass = highpass, f.highpassType = kButterworth, f.highpassPoles = 2, f.highpassHz = 10.0;
  f.powerLine = powerLine, f.powerLineHz = 60, f.harmonics = 3;
  return f;
}

// Wide-band noise with DC, mains and a spike-band tone, channel-major.
std::vector<float> WideBand(int channels, int samples, unsigned seed) {
  // The generator is local, so a seed gives the same signal on every call. Noise is drawn channel
  // after channel, which gives each channel its own sequence.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.2);
  std::vector<float> x(std::size_t(channels) * std::size_t(samples));
  for (int c = 0; c < channels; ++c)
    for (int t = 0; t < samples; ++t) {
      // Time is in seconds at 40 kHz, the input rate the banks are configured with. The mains tone
      // sits at 60.1 Hz, slightly off nominal, so the canceller has to track it, and its phase is
      // shifted by c radians per channel.
      const double s = double(t) / 40000.0;
      x[std::size_t(c) * std::size_t(samples) + std::size_t(t)] =
          float(0.5 + std::sin(2 * M_PI * 60.1 * s + c) + 0.3 * std::sin(2 * M_PI * 1000.0 * s) + noise(rng));
    }
  return x;
}

// A bank of each kind set up the way a source would be, channels with
// filters of their own (some without, some power-line removal, one odd).
void SetUpSource(Bank& bank, int kind, int channels, std::mt19937& rng) {
  // Only field potentials are decimated, by 40000 / 1000 = 40. The other kinds return as many
  // samples as they take.
  bank.Configure(kind, channels, 40000, kind == Bank::kFieldPotential ? 1000 : 40000);
  std::uniform_int_distribution<int> type(0, 3), poles(1, 6);
  for (int c = 1; c <= channels; ++c) {
    ChannelFilter f = kind == Bank::kFieldPotential ? FieldPotential(c % 3 != 0, c % 2 == 0) : ChannelFilter{};
    f.lowpass = kind == Bank::kFieldPotential || c % 4 != 1;
    // The four draws per channel are separate statements, so their order is fixed and two
    // generators with equal seeds produce identical banks. A draw of 0 selects Butterworth here,
    // whereas the highpass takes the drawn value itself, and type 0 leaves a newly configured
    // channel without a highpass.
    f.lowpassType = type(rng) == 0 ? kButterworth : kElliptic;
    f.highpassType = type(rng);
    f.lowpassPoles = 2 * poles(rng);
    // Pole counts must be even. The lowpass gets 2 to 12; here the integer division maps draws 1
    // to 6 to 2, 4, 4, 6, 6 and 8 poles.
    f.highpassPoles = 2 * (poles(rng) / 2 + 1);
    // Auxiliary channels get a low band of 10 to 250 Hz although they run at the full 40 kHz,
    // which puts their poles much closer to the unit circle than those of the spike band.
    if (kind == Bank::kAuxAnalog) f.lowpassHz = 250.0, f.highpassHz = 10.0;
    ASSERT_EQ(Set(bank, kind, c, f), 0) << c;
  }
}

// What one run produced, in a layout that does not depend on how the input was cut into blocks.
struct FilteredStream {
  std::vector<float> out;  // each channel's samples, channel after channel
  // The decimation phase of channel 0 at the start of each block, one entry per block.
  std::vector<int> phases;
};

// The whole input in blocks of the given sizes; each block's outputs are
// regrouped by channel.
FilteredStream Filter(Bank& bank, int kind, int channels, const std::vector<float>& in, int samples,
           const std::vector<int>& blocks, bool byChannel) {
  // Outputs are collected per channel first, because each block returns only a short piece of
  // every channel.
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(channels));
  FilteredStream run;
  int t0 = 0;
  for (int n : blocks) {
    std::vector<float> block(std::size_t(channels) * std::size_t(n));
    for (int c = 0; c < channels; ++c)
      std::copy_n(in.begin() + std::ptrdiff_t(std::size_t(c) * std::size_t(samples) + std::size_t(t0)), n,
                  block.begin() + std::ptrdiff_t(std::size_t(c) * std::size_t(n)));
    std::vector<int> counts(static_cast<std::size_t>(channels)), phases(static_cast<std::size_t>(channels));
    // Both branches filter in place and leave the same packed layout: the kept samples of channel
    // 0, then those of channel 1, and so on without gaps.
    if (byChannel) {
      std::size_t offset = 0;
      for (int c = 0; c < channels; ++c) {
        // Writing to offset cannot overwrite input that is still to be read, because a channel
        // never yields more than n samples, so offset stays at or below c * n. With n = 100 and a
        // factor of 40, channel 1 is read from 100 and written to 3.
        EXPECT_EQ(bank.Process(kind, c, block.data() + std::size_t(c) * std::size_t(n), n, block.data() + offset,
                               &counts[std::size_t(c)], &phases[std::size_t(c)]),
                  0);
        offset += std::size_t(counts[std::size_t(c)]);
      }
    } else {
      EXPECT_EQ(bank.ProcessBlock(kind, channels, block.data(), n, block.data(), counts.data(), phases.data()), 0);
    }
    std::size_t offset = 0;
    for (int c = 0; c < channels; ++c) {
      // Channel c starts after the counts of all channels before it, not at c * n. The two agree
      // only when nothing is decimated.
      rows[std::size_t(c)].insert(rows[std::size_t(c)].end(), block.begin() + std::ptrdiff_t(offset),
                                  block.begin() + std::ptrdiff_t(offset + std::size_t(counts[std::size_t(c)])));
      offset += std::size_t(counts[std::size_t(c)]);
    }
    run.phases.push_back(phases[0]);
    t0 += n;
  }
  // Joining the rows at the end gives the same order for every split, so two runs can be compared
  // element by element.
  for (auto& r : rows) run.out.insert(run.out.end(), r.begin(), r.end());
  return run;
}

// Splits samples into random blocks that add up to it exactly. The last draw is cut to what
// remains: at t = 11500 of 12000 a draw of 900 becomes 500.
std::vector<int> RandomBlocks(std::mt19937& rng, int samples) {
  // Size 0 is included on purpose of coverage: an empty block must leave all filter state and the
  // decimation phase as they were. The loop still ends, since other draws advance t.
  std::uniform_int_distribution<int> size(0, 1500);
  std::vector<int> blocks;
  for (int t = 0; t < samples;) {
    const int n = std::min(size(rng), samples - t);
    blocks.push_back(n);
    t += n;
  }
  return blocks;
}

// One kind of source with its channel count; the label becomes the name of the test instance.
struct KindCase {
  const char* label;
  int kind, channels;
};

class FilterBankBlockSplit : public ::testing::TestWithParam<KindCase> {};

// Any split of a stream into blocks, vectorised or channel by channel, gives
// bit for bit the samples of one pass over the whole stream: every lane runs
// the operations of the one-channel path in the same order, and every state
// (delay lines, decimation phase, canceller adaptation) is carried whole
// from block to block, so there is nothing for a tolerance to cover.
TEST_P(FilterBankBlockSplit, EqualsOnePassForRandomBlockSizes) {
  const KindCase& k = GetParam();
  constexpr int kSamples = 12000;
  const std::vector<float> in = WideBand(k.channels, kSamples, 1);
  std::mt19937 setup(7);
  Bank reference;
  SetUpSource(reference, k.kind, k.channels, setup);
  // The reference takes the one-channel path in a single block. The runs by block below therefore
  // compare the tile kernels with the scalar code as well as one split with another.
  const FilteredStream once = Filter(reference, k.kind, k.channels, in, kSamples, {kSamples}, true);
  // Two empty outputs would compare equal. For field potentials 12000 / 40 = 300 samples are
  // expected per channel, 6300 for the 21 channels.
  ASSERT_FALSE(once.out.empty());
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    for (bool byChannel : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (byChannel ? " by channel" : " by block"));
      // The second generator repeats the seed of the reference setup, so both banks get the same
      // filters; only the split depends on the loop's seed.
      std::mt19937 rng(seed), again(7);
      Bank bank;
      SetUpSource(bank, k.kind, k.channels, again);
      const FilteredStream split = Filter(bank, k.kind, k.channels, in, kSamples, RandomBlocks(rng, kSamples), byChannel);
      // The sizes have to match before the loop indexes both vectors.
      ASSERT_EQ(split.out.size(), once.out.size());
      for (std::size_t i = 0; i < once.out.size(); ++i) ASSERT_EQ(split.out[i], once.out[i]) << i;
    }
  }
}

// The channel counts are odd, so they cannot fill whole tiles and the last tile runs with unused
// lanes.
INSTANTIATE_TEST_SUITE_P(Kinds, FilterBankBlockSplit,
                         ::testing::Values(KindCase{"Spike", Bank::kSpike, 19},
                                           KindCase{"FieldPotential", Bank::kFieldPotential, 21},
                                           KindCase{"AuxAnalog", Bank::kAuxAnalog, 17}),
                         [](const auto& info) { return std::string(info.param.label); });

// Spike band with the default highpass (Bessel, 4 poles, 300 Hz) at 40 kHz.
TEST(DivaroFilterBank, SpikeBandRemovesDcAndMainsByMoreThanFortyDecibels) {
  constexpr int kChannels = 16, kSamples = 80000;
  Bank bank;
  bank.Configure(Bank::kSpike, kChannels, 40000, 40000);
  // Channel 0 stands for all 16 channels, and the loop at the end checks each of them.
  ASSERT_EQ(Set(bank, Bank::kSpike, 0, ChannelFilter{}), 0);
  std::vector<float> in(std::size_t(kChannels) * kSamples);
  for (int c = 0; c < kChannels; ++c)
    for (int t = 0; t < kSamples; ++t)
      in[std::size_t(c) * kSamples + std::size_t(t)] =
          float(1.0 + std::sin(2 * M_PI * 60.0 * t / 40000.0) + std::sin(2 * M_PI * 2000.0 * t / 40000.0));
  std::vector<float> out(in.size());
  // The two seconds of signal exceed the 65534 samples a call accepts, so they go through in 200
  // blocks of 400.
  for (int t0 = 0; t0 < kSamples; t0 += 400) {
    std::vector<float> block(std::size_t(kChannels) * 400);
    for (int c = 0; c < kChannels; ++c)
      std::copy_n(&in[std::size_t(c) * kSamples + std::size_t(t0)], 400, &block[std::size_t(c) * 400]);
    // Without decimation every channel returns 400 samples, so the counts are not needed and
    // channel c is found at c * 400.
    ASSERT_EQ(bank.ProcessBlock(Bank::kSpike, kChannels, block.data(), 400, block.data()), 0);
    for (int c = 0; c < kChannels; ++c)
      std::copy_n(&block[std::size_t(c) * 400], 400, &out[std::size_t(c) * kSamples + std::size_t(t0)]);
  }
  for (int c = 0; c < kChannels; ++c) {
    SCOPED_TRACE(c);
    // The second second, after the start-up transient.
    const std::span<const float> settled(&out[std::size_t(c) * kSamples + 40000], 40000);
    // The settled second holds whole cycles of both 60 Hz and 2000 Hz, so the tones average out of
    // the mean and do not leak into each other's amplitude.
    double mean = 0.0;
    for (float v : settled) mean += v;
    mean /= double(settled.size());
    // Each input component has amplitude 1, so the level is directly the gain: -40 dB is 0.01. The
    // mean can be negative, and the logarithm needs its absolute value.
    EXPECT_LT(test::Db(std::fabs(mean) / 1.0), -40.0);
    EXPECT_LT(test::Db(test::ToneAmplitude(settled, 60.0, 40000.0)), -40.0);
    EXPECT_NEAR(test::ToneAmplitude(settled, 2000.0, 40000.0), 1.0, 0.05);
  }
}

// 40 kHz to 1 kHz in blocks of 100: 3 samples (0, 40, 80), then 2 (20 and
// 60 of the block, at phase 20), and so on.
TEST(DivaroFilterBank, DecimationKeepsItsPhaseAcrossBlocks) {
  constexpr int kChannels = 9;
  Bank bank;
  bank.Configure(Bank::kFieldPotential, kChannels, 40000, 1000);
  EXPECT_EQ(bank.DecimationFactor(), 40);
  std::vector<float> block(std::size_t(kChannels) * 100);
  std::vector<int> counts(kChannels), phases(kChannels);
  for (int b = 0; b < 4; ++b) {
    // Each value encodes its own position and channel, and is exact in a float, so a kept sample
    // shows where it came from. Channel 1 of block 1 must return 1120 and 1160.
    for (int c = 0; c < kChannels; ++c)
      for (int t = 0; t < 100; ++t) block[std::size_t(c) * 100 + std::size_t(t)] = float(b * 100 + t + 1000 * c);
    ASSERT_EQ(bank.ProcessBlock(Bank::kFieldPotential, kChannels, block.data(), 100, block.data(), counts.data(),
                                phases.data()),
              0);
    // Two blocks are 200 samples, five whole decimation steps, so the pattern repeats: samples 0,
    // 40 and 80, then 120 and 160, then 200, 240 and 280.
    const int n = b % 2 == 0 ? 3 : 2, phase = b % 2 == 0 ? 0 : 20;
    for (int c = 0; c < kChannels; ++c) {
      ASSERT_EQ(counts[std::size_t(c)], n);
      ASSERT_EQ(phases[std::size_t(c)], phase);
      // No filter set: the kept samples themselves, channel after channel.
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(block[std::size_t(c * n + i)], float(b * 100 + phase + 40 * i + 1000 * c));
    }
  }
  // Back at phase 0: a block of 35 keeps its first sample, the next kept one
  // is 5 samples into the following block, which a block of 3 does not reach.
  int count = -1, phase = -1;
  ASSERT_EQ(bank.Process(Bank::kFieldPotential, 0, block.data(), 35, block.data(), &count, &phase), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(phase, 0);
  ASSERT_EQ(bank.Process(Bank::kFieldPotential, 0, block.data(), 3, block.data(), &count, &phase), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(phase, 5);
  // The phase is the distance to the next kept sample and runs down even when a block keeps none:
  // 5 - 3 = 2.
  ASSERT_EQ(bank.Process(Bank::kFieldPotential, 0, block.data(), 3, block.data(), &count, &phase), 0);
  EXPECT_EQ(phase, 2);
}

// A request whose filter cannot be designed changes nothing: the channel
// keeps filtering with what it had, exactly as a bank that never saw it.
TEST(DivaroFilterBank, FailedDesignKeepsThePreviousFilterAndReportsWhy) {
  constexpr int kChannels = 8, kSamples = 4000;
  const std::vector<float> in = WideBand(kChannels, kSamples, 3);
  Bank bank, reference;
  for (Bank* b : {&bank, &reference}) {
    b->Configure(Bank::kFieldPotential, kChannels, 40000, 1000);
    ASSERT_EQ(Set(*b, Bank::kFieldPotential, 0, FieldPotential(true, true)), 0);
  }
  // Filtering the first half fills the delay lines and the canceller state, so a rejected request
  // that reset them would show in the second half.
  const FilteredStream first = Filter(bank, Bank::kFieldPotential, kChannels, in, kSamples, {2000}, false);
  Filter(reference, Bank::kFieldPotential, kChannels, in, kSamples, {2000}, false);

  // This request also asks for power-line removal to be off. Since it is refused as a whole, the
  // canceller must stay enabled on channel 1, which is checked below.
  ChannelFilter tooHigh = FieldPotential(false, true);
  tooHigh.highpassHz = 500.0;  // half the FP rate
  EXPECT_EQ(Set(bank, Bank::kFieldPotential, 0, tooHigh), kIirCutoffTooHigh);
  ChannelFilter badOrder = FieldPotential(false, false);
  badOrder.lowpassPoles = 3;
  EXPECT_EQ(Set(bank, Bank::kFieldPotential, 2, badOrder), kIirBadOrder);
  ChannelFilter badType = FieldPotential(false, false);
  badType.lowpassType = 5;
  EXPECT_EQ(Set(bank, Bank::kFieldPotential, 3, badType), kIirBadType);
  EXPECT_TRUE(bank.PowerLineEnabled(1));

  // Filter finds channel c at c * samples, so the second halves are packed with a stride of 2000
  // instead of 4000.
  std::vector<float> rest(in.size() / 2);
  for (int c = 0; c < kChannels; ++c)
    std::copy_n(&in[std::size_t(c) * kSamples + 2000], 2000, &rest[std::size_t(c) * 2000]);
  const FilteredStream a = Filter(bank, Bank::kFieldPotential, kChannels, rest, 2000, {2000}, false);
  const FilteredStream b = Filter(reference, Bank::kFieldPotential, kChannels, rest, 2000, {2000}, false);
  EXPECT_EQ(a.out, b.out);
  // Guards against both banks having gone silent, which would also make the outputs equal.
  EXPECT_NE(a.out, std::vector<float>(a.out.size(), 0.0f));
  EXPECT_FALSE(first.out.empty());
}

TEST(DivaroFilterBank, RefusesBeforeConfigureAndOutsideItsChannelsAndBlocks) {
  Bank bank;
  EXPECT_EQ(Set(bank, Bank::kSpike, 0, ChannelFilter{}), Bank::kNotConfigured);
  bank.Configure(Bank::kSpike, 4, 40000, 40000);
  // With four channels, 5 is refused and 4 is accepted, because the numbering starts at 1.
  EXPECT_EQ(Set(bank, Bank::kSpike, 5, ChannelFilter{}), Bank::kBadChannel);
  EXPECT_EQ(Set(bank, Bank::kSpike, 4, ChannelFilter{}), 0);
  // The output starts at 2 so that a single write by a refused call would be noticed. 65535 is the
  // shortest refused block and 65534 the longest accepted one.
  std::vector<float> in(65535, 1.0f), out(65535, 2.0f);
  EXPECT_EQ(bank.Process(Bank::kSpike, 0, in.data(), 65535, out.data()), -1);
  EXPECT_EQ(bank.ProcessBlock(Bank::kSpike, 1, in.data(), 65535, out.data()), -1);
  EXPECT_EQ(out, std::vector<float>(65535, 2.0f));
  EXPECT_EQ(bank.Process(Bank::kSpike, 0, in.data(), 65534, out.data()), 0);
}

// A 15 kHz tone on a DC level of 1, at 40 kHz.
std::vector<float> ToneOnDc(int samples) {
  std::vector<float> x(static_cast<std::size_t>(samples));
  // Three cycles of the tone take eight samples, so over a multiple of eight samples it adds
  // nothing to the mean and MeanOf measures the DC level alone.
  for (int t = 0; t < samples; ++t) x[std::size_t(t)] = float(1.0 + std::sin(2 * M_PI * 15000.0 * t / 40000.0));
  return x;
}

// The caller must pass at least one sample; an empty span gives 0 / 0.
double MeanOf(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x) sum += v;
  return sum / double(x.size());
}

TEST(DivaroFilterBank, SpikeLowpassOfTypeZeroStopsWhileTheHighpassKeepsRunning) {
  constexpr int kSamples = 8000;
  ChannelFilter both;  // the default highpass and a 3 kHz lowpass
  // With the bilinear pre-warp, 15 kHz lies tan(3 pi / 8) / tan(3 pi / 40), about 10 times, above
  // the cutoff, so two poles reduce the tone to about 0.01.
  both.lowpass = true, both.lowpassType = kButterworth, both.lowpassPoles = 2, both.lowpassHz = 3000.0;
  ChannelFilter typesZero = both;
  // Both enable switches stay true; only the types are 0. The bank treats the two bands
  // differently: the lowpass is stopped, while an existing highpass is kept.
  typesZero.lowpassType = 0, typesZero.highpassType = 0;
  Bank bank, fresh;
  bank.Configure(Bank::kSpike, 1, 40000, 40000);
  fresh.Configure(Bank::kSpike, 1, 40000, 40000);
  ASSERT_EQ(Set(bank, Bank::kSpike, 1, both), 0);

  std::vector<float> x = ToneOnDc(kSamples);
  ASSERT_EQ(bank.Process(Bank::kSpike, 0, x.data(), kSamples, x.data()), 0);
  std::span<const float> settled(x.data() + kSamples / 2, kSamples / 2);
  EXPECT_LT(test::ToneAmplitude(settled, 15000.0, 40000.0), 0.1);  // the lowpass runs
  EXPECT_LT(std::fabs(MeanOf(settled)), 0.01);                      // and the highpass

  ASSERT_EQ(Set(bank, Bank::kSpike, 1, typesZero), 0);
  // The previous pass filtered x in place, so the input is built again.
  x = ToneOnDc(kSamples);
  ASSERT_EQ(bank.Process(Bank::kSpike, 0, x.data(), kSamples, x.data()), 0);
  settled = std::span<const float>(x.data() + kSamples / 2, kSamples / 2);
  EXPECT_NEAR(test::ToneAmplitude(settled, 15000.0, 40000.0), 1.0, 0.05);  // the lowpass stopped
  EXPECT_LT(std::fabs(MeanOf(settled)), 0.01);                             // the highpass still runs

  // A channel that never had a highpass passes its blocks through.
  std::vector<float> y = ToneOnDc(kSamples);
  ASSERT_EQ(Set(fresh, Bank::kSpike, 1, typesZero), 0);
  ASSERT_EQ(fresh.Process(Bank::kSpike, 0, y.data(), kSamples, y.data()), 0);
  // The comparison is exact: with neither filter present the samples must come back bit for bit.
  EXPECT_EQ(y, ToneOnDc(kSamples));
}

TEST(DivaroFilterBank, FpRateWithoutABandPassRowTurnsPowerLineRemovalOff) {
  Bank bank;
  bank.Configure(Bank::kFieldPotential, 4, 30000, 1500);
  // The request still succeeds. Only the power-line part is dropped, because the band-pass table
  // has no row for 1500 Hz.
  ASSERT_EQ(Set(bank, Bank::kFieldPotential, 0, FieldPotential(true, false)), 0);
  for (int c = 1; c <= 4; ++c) EXPECT_FALSE(bank.PowerLineEnabled(c));
  bank.Configure(Bank::kFieldPotential, 4, 40000, 1000);
  ASSERT_EQ(Set(bank, Bank::kFieldPotential, 2, FieldPotential(true, false)), 0);
  EXPECT_TRUE(bank.PowerLineEnabled(2));
  // Configure cleared the earlier settings and only channel 2 was set since, so channel 1 has no
  // removal.
  EXPECT_FALSE(bank.PowerLineEnabled(1));
}

// Setting up another FP source restarts only that source's canceller.
TEST(DivaroFilterBank, FpSourcesDoNotShareTheirCanceller) {
  constexpr int kChannels = 8, kSamples = 8000;
  const std::vector<float> in = WideBand(kChannels, kSamples, 9);
  Bank first, second, alone;
  for (Bank* b : {&first, &second, &alone}) {
    b->Configure(Bank::kFieldPotential, kChannels, 40000, 1000);
    ASSERT_EQ(Set(*b, Bank::kFieldPotential, 0, FieldPotential(true, false)), 0);
  }
  std::vector<float> x = in, y = in;
  for (int t0 = 0; t0 < kSamples; t0 += 400) {
    std::vector<float> a(std::size_t(kChannels) * 400), b;
    for (int c = 0; c < kChannels; ++c)
      std::copy_n(&in[std::size_t(c) * kSamples + std::size_t(t0)], 400, &a[std::size_t(c) * 400]);
    // Copied before the first bank filters a in place, so both sources receive the same raw block.
    b = a;
    first.ProcessBlock(Bank::kFieldPotential, kChannels, a.data(), 400, a.data());
    // Restarts tracking on the second source between blocks. If any canceller state were shared,
    // the first bank would drift away from the one that runs alone.
    ASSERT_EQ(Set(second, Bank::kFieldPotential, 1, FieldPotential(true, false)), 0);
    second.ProcessBlock(Bank::kFieldPotential, kChannels, b.data(), 400, b.data());
    std::vector<float> c(std::size_t(kChannels) * 400);
    for (int ch = 0; ch < kChannels; ++ch)
      std::copy_n(&in[std::size_t(ch) * kSamples + std::size_t(t0)], 400, &c[std::size_t(ch) * 400]);
    alone.ProcessBlock(Bank::kFieldPotential, kChannels, c.data(), 400, c.data());
    // Each block leaves 400 / 40 = 10 samples per channel, packed at the front. What lies behind
    // them is not output and stays out of the comparison.
    ASSERT_EQ(std::vector<float>(a.begin(), a.begin() + kChannels * 10),
              std::vector<float>(c.begin(), c.begin() + kChannels * 10))
        << t0;
  }
}

}  // namespace
}  // namespace divaro
