/*
 * Feeds hand-built packets to a MultiVornScan and checks what its rows hold afterwards: samples,
 * spike times, peaks, timestamps and per-unit statistics. Most tests make a ScanFixture, add rows
 * to it, run batches and then read the rows through the references that adding returned. The
 * fixture resets the sweep before a row exists, so those rows get their tick conversion when they
 * are synced; the rate test goes the other way round. The rolling statistics are compared with a
 * plain recomputation over the last waveforms.
 */
#include "vorncontrol/displays/MultiVornScan.h"
#include "vorncontrol/displays/MultiVornSpectrogram.h"

#include "MultiVornScanPackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using mvpackets::Batch;
using mvpackets::Bytes;
using mvpackets::rowView;

constexpr std::uint8_t kSrc = 3;
// 800 pixels from left to right, the width the fixture gives to ResetSweep.
constexpr GridRect kRect{100, 30, 900, 130};
// A 1 MHz clock: a row of 40 kHz gets 1e6 / 40000 = 25 ticks a sample.
constexpr double kTsRate = 1e6;

struct ScanFixture {
  ScanFixture() { scan.ResetSweep(kTsRate, 1000, 800); }
  // Tests keep the returned reference while they add further rows, so SyncRow must not move rows
  // it already holds.
  MultiVornRowData& add(std::uint16_t channel, std::uint16_t type, double rate = 40000, int units = 3,
                        GridRect rect = kRect) {
    return scan.SyncRow(rowView(kSrc, channel, type, rect, rate, units));
  }
  // Returns what Scan returns: whether a visible row took something. The batch is gone afterwards,
  // so whatever a test reads later must be held by the row itself.
  bool run(const std::vector<Bytes>& vdps) {
    Batch batch(vdps);
    return scan.Scan(batch.walk);
  }
  MultiVornScan scan;
};

// ramp(4) is 0, 0.01, 0.02, 0.03: the first sample is 0 at any scale, and the slope tells
// waveforms of different scale apart.
std::vector<float> ramp(int n, float scale = 0.01f) {
  std::vector<float> w(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) w[std::size_t(i)] = scale * float(i);
  return w;
}

// Packets that claim more than they hold, or hold nothing a row can use:
// each in a heap block of exactly its size, so any read past it faults.
TEST(MultiVornScan, MalformedAndEdgePacketsReadOnlyWhatTheyHold) {
  struct Case {
    const char* name;
    Bytes vdp;
    bool updated;
    std::size_t samples;  // taken by the row of channel 1
    std::size_t times;
  };
  Bytes zeroChannels = contpackets::contBlock(kSrc, 1, 8, 5000, 8, [](int, int) { return 1.0f; });
  // Bytes 4 and 5 hold the channel count. The payload stays, so a scan that works out b from the
  // payload has to rule out m = 0 before it divides.
  zeroChannels[4] = zeroChannels[5] = 0;  // m = 0
  Bytes overlong = contpackets::contBlock(kSrc, 2, 8, 5000, 8, [](int, int) { return 1.0f; });
  const std::uint16_t more = 40;  // 2 x 40 x 2 words > the 32 held
  // Offset 6 holds the samples per channel. The block now asks for 160 words and is expected to be
  // dropped whole, not cut to the part that fits.
  std::memcpy(&overlong[6], &more, 2);
  // The spike cases probe the payload's end. 30 floats are 60 words or 120 bytes, padded to 128,
  // so 8 bytes of padding follow the waveform; 7 words hold 3 floats and a word left over. A spike
  // with no waveform still counts as an update, because its time and unit are in the header.
  const std::vector<Case> cases = {
      {"m = 0", zeroChannels, false, 0, 0},
      {"m x b x 2 past the payload", overlong, false, 0, 0},
      // 4 channels, b from the payload: 64 words / 2 / 4 = 8 a channel.
      {"b = 0 reads the payload", contpackets::contBlock(kSrc, 4, 8, 5000, 0, [](int, int) { return 0.5f; }), true, 8, 0},
      {"spike of 30 floats in 8 units", mvpackets::spike(kSrc, 2, 1, 5000, ramp(30)), true, 0, 0},
      {"spike without payload", mvpackets::spike(kSrc, 2, 1, 5000, {}, 0), true, 0, 0},
      {"odd word count", mvpackets::spike(kSrc, 2, 1, 5000, ramp(3), 7), true, 0, 0},
      {"unit 255", mvpackets::spike(kSrc, 2, 255, 5000, ramp(32)), true, 0, 0},
      {"other source", mvpackets::spike(kSrc + 1, 2, 1, 5000, ramp(32)), false, 0, 0},
      {"event", mvpackets::event(kSrc, 4, 5000), true, 0, 0},
      {"event bit", mvpackets::event(kSrc, 4, 5000, VDPTYPE_DIGITALBIT), true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFixture f;
    // Rows of three kinds are live at once, so a packet that reaches the wrong kind shows up as an
    // unexpected size or update.
    MultiVornRowData& cont = f.add(1, VDPTYPE_ANALOG_DEMUX_CONT);
    MultiVornRowData& spk = f.add(2, VDPTYPE_SPIKE);
    f.add(4, VDPTYPE_DIGITAL, 1000, 0);
    // A row takes only its own kind: channel 2's spike row ignores channel 2 of a block.
    EXPECT_EQ(f.run({c.vdp}), c.updated);
    EXPECT_EQ(cont.samples.size(), c.samples);
    // n = payload words / 2, the padding no sample.
    EXPECT_EQ(spk.samples.size(), spk.times.size() * std::size_t(spk.samplesPerSpike));
  }
}

TEST(MultiVornScan, SpikeLengthFollowsThePayloadAndUnitsFrom64AreNotCounted) {
  struct Case {
    std::uint8_t unit;
    std::uint16_t words;
    int samples;
    std::uint32_t count;
  };
  // The length is words / 2 rounded down, so 7 words give 3 samples; ramp(40) is longer than each
  // payload here, which leaves the word count to decide. Unit 63 is the last one counted. Units 64
  // and 255 keep their time, unit and waveform but add nothing to the counts.
  for (const Case c : {Case{1, 60, 30, 1}, Case{1, 64, 32, 1}, Case{0, 7, 3, 1}, Case{63, 2, 1, 1},
                       Case{64, 64, 32, 0}, Case{255, 64, 32, 0}}) {
    SCOPED_TRACE(::testing::Message() << "unit " << int(c.unit) << " words " << c.words);
    ScanFixture f;
    MultiVornRowData& row = f.add(2, VDPTYPE_SPIKE);
    ASSERT_TRUE(f.run({mvpackets::spike(kSrc, 2, c.unit, 7000, ramp(40), c.words)}));
    EXPECT_EQ(row.samplesPerSpike, c.samples);
    ASSERT_EQ(row.times.size(), 1u);
    EXPECT_EQ(row.times[0], 7000u);
    EXPECT_EQ(row.units[0], c.unit);
    // Summed over all the counters, so the check holds wherever the spike was counted.
    std::uint32_t counted = 0;
    for (auto n : row.spikeCounts) counted += n;
    EXPECT_EQ(counted, c.count);
    // The cases reach unit 255, so the index into the statistics needs this guard.
    if (c.unit < kMultiVornUnits) {
      EXPECT_EQ(row.stats[c.unit].count, 1u);
    }
  }
}

TEST(MultiVornScan, ContinuousLastTimestampExtendsOnlyWithoutAGap) {
  // 40 kHz on a 1 MHz clock: 25 ticks a sample.
  struct Case {
    std::uint64_t second;
    std::uint64_t last;
  };
  // The first block's last sample is at 10000 + 3 x 25 = 10075, so the next is due at 10100. A
  // block that starts there moves lastTs on to 10175. One that starts at 10125 leaves a gap of one
  // sample, and lastTs stays at 10075.
  for (const Case c : {Case{10000 + 4 * 25, 10000 + 7 * 25}, Case{10000 + 5 * 25, 10000 + 3 * 25}}) {
    ScanFixture f;
    MultiVornRowData& row = f.add(1, VDPTYPE_ANALOG_DEMUX_CONT);
    ASSERT_EQ(row.ticksPerSample, 25);
    ASSERT_TRUE(f.run({mvpackets::cont(kSrc, 2, 1, 10000, ramp(4)), mvpackets::cont(kSrc, 2, 1, c.second, ramp(4))}));
    EXPECT_EQ(row.firstTs, 10000u);
    EXPECT_EQ(row.lastTs, c.last);
    EXPECT_EQ(row.samples.size(), 8u);  // appended either way
    EXPECT_EQ(f.scan.BatchEarliest(), 10000u);
    // The batch's range ignores gaps: with the second block at 10125 it still reaches 10200.
    EXPECT_EQ(f.scan.BatchLatest(), c.second + 3 * 25);
  }
}

TEST(MultiVornScan, HiddenRowsOnlyTrackPeaksWhileCollecting) {
  ScanFixture f;
  // An empty rectangle is what makes a row hidden.
  MultiVornRowData& hidden = f.add(1, VDPTYPE_ANALOG_DEMUX_CONT, 40000, 0, GridRect{});
  MultiVornRowData& spk = f.add(2, VDPTYPE_SPIKE, 40000, 3, GridRect{});
  const std::vector<Bytes> batch = {mvpackets::cont(kSrc, 2, 1, 9000, {0.1f, -0.3f, 0.2f}),
                                    mvpackets::spike(kSrc, 2, 1, 9000, {0.05f, -0.004f})};
  // Before collecting starts, a hidden row takes neither samples nor a peak, and the batch counts
  // as no update.
  EXPECT_FALSE(f.run(batch));
  EXPECT_EQ(hidden.peak, 0.0f);
  f.scan.StartAutoMagnify(VDPTYPE_ANALOG_DEMUX_CONT, 0);
  f.scan.StartAutoMagnify(VDPTYPE_SPIKE, 0);
  // Collecting changes the peaks only: the result stays false and no samples are kept, so nothing
  // would be redrawn for a hidden row.
  EXPECT_FALSE(f.run(batch));
  EXPECT_TRUE(hidden.samples.empty());
  // The peak is the largest absolute value, so -0.3 wins over 0.2.
  EXPECT_FLOAT_EQ(hidden.peak, 0.3f);
  EXPECT_FLOAT_EQ(spk.peak, 0.05f);
}

TEST(MultiVornScan, AutoMagnifyFactors) {
  struct Case {
    float peak;
    double fraction;
    double factor;  // 0: unchanged
  };
  ScanFixture f;
  MultiVornRowData& row = f.add(1, VDPTYPE_ANALOG_DEMUX_CONT);
  // The factor is fraction / peak: 0.8 / 0.004 = 200. Results out of range come back as 0, here
  // 0.8 / 0.0005 = 1600 as too large and 0.8 / 9 = 0.09 or 0.0005 / 0.01 = 0.05 as too small,
  // while 800 is still taken. A peak of 0 gives 0 as well, with no division.
  for (const Case c : {Case{0.004f, 0.8, 200}, Case{0.0005f, 0.8, 0}, Case{0, 0.8, 0}, Case{9, 0.8, 0},
                       Case{0.008f, 0.8, 100}, Case{0.001f, 0.8, 800}, Case{0.01f, 0.0005, 0}}) {
    row.peak = c.peak;
    EXPECT_NEAR(f.scan.AutoMagnifyFactor(row, c.fraction), c.factor, 1e-3) << c.peak;
  }
}

TEST(MultiVornScan, RatesAndSweepReset) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double tsRate;
    double rowRate;
    bool valid;
    std::int64_t ticksPerSample;
  };
  // A row rate that is zero, negative or NaN is read as 40000, hence 25 ticks. At 3e6 the quotient
  // is 0.33 and is raised to 1, since a sample of 0 ticks would not advance. Without a usable
  // clock the reset reports false and the row falls back to 1.
  for (const Case c : {Case{1e6, 40000, true, 25}, Case{1e6, 0, true, 25}, Case{1e6, -5, true, 25},
                       Case{1e6, kNaN, true, 25}, Case{1e6, 3e6, true, 1}, Case{0, 40000, false, 1},
                       Case{kNaN, 1000, false, 1}, Case{30000, 1000, true, 30}}) {
    MultiVornScan scan;
    // The row exists before the reset, so ResetSweep has to work out its ticks anew.
    MultiVornRowData& row = scan.SyncRow(rowView(kSrc, 1, VDPTYPE_ANALOG_DEMUX_CONT, kRect, c.rowRate));
    EXPECT_EQ(scan.ResetSweep(c.tsRate, 5000, 800), c.valid) << c.tsRate << " " << c.rowRate;
    EXPECT_EQ(row.ticksPerSample, c.ticksPerSample) << c.tsRate << " " << c.rowRate;
    // Start and erase position are reset even when the clock rate was refused.
    EXPECT_EQ(row.sweepStart, 5000);
    EXPECT_EQ(row.erasePos, -1);
  }
  // The rate arrives later: the next reset takes it.
  MultiVornScan scan;
  MultiVornRowData& row = scan.SyncRow(rowView(kSrc, 1, VDPTYPE_ANALOG_DEMUX_CONT, kRect, 40000));
  EXPECT_FALSE(scan.ResetSweep(0, 0, 800));
  EXPECT_TRUE(scan.ResetSweep(1e6, 0, 800));
  EXPECT_EQ(row.ticksPerSample, 25);
  // The sweep lasts 5 s: 5e6 ticks over 800 pixels are 6250 a pixel.
  EXPECT_DOUBLE_EQ(scan.Sweep().ticksPerPixel, 5e6 / 800);
}

// The statistics of the last w waveforms, computed afresh.
void twoPass(const std::vector<std::vector<float>>& waves, std::size_t w, std::vector<double>& mean,
             std::vector<double>& m2) {
  const std::size_t n = waves[0].size();
  mean.assign(n, 0);
  m2.assign(n, 0);
  // The subtraction is unsigned, so w must not exceed the number of waves. With 167 waves and w =
  // 50 the window starts at wave 117.
  const std::size_t first = waves.size() - w;
  for (std::size_t k = first; k < waves.size(); ++k)
    for (std::size_t i = 0; i < n; ++i) mean[i] += waves[k][i];
  for (auto& m : mean) m /= double(w);
  // m2 stays a sum of squared deviations, not divided by w, because that is the form the row's
  // statistics keep.
  for (std::size_t k = first; k < waves.size(); ++k)
    for (std::size_t i = 0; i < n; ++i) m2[i] += (waves[k][i] - mean[i]) * (waves[k][i] - mean[i]);
}

void expectStats(const MultiVornUnitStats& s, const std::vector<std::vector<float>>& waves, std::size_t w) {
  std::vector<double> mean, m2;
  twoPass(waves, w, mean, m2);
  for (std::size_t i = 0; i < mean.size(); ++i) {
    ASSERT_NEAR(s.mean[i], mean[i], 1e-9) << "sample " << i << " after " << waves.size();
    // The allowance grows with w and with m2, since adding and removing waveforms one by one
    // gathers rounding error.
    ASSERT_NEAR(s.m2[i], m2[i], 1e-9 * double(w) + 1e-9 * m2[i]) << "sample " << i << " after " << waves.size();
  }
}

TEST(MultiVornScan, RollingWelfordMatchesTwoPassOverTheLastWindow) {
  // 2 and 1000 are the limits that SetSettings enforces; 50 lies between them.
  for (const int w : {2, 50, 1000}) {
    SCOPED_TRACE(w);
    std::mt19937 rng(1234u + unsigned(w));
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
    ScanFixture f;
    f.scan.SetSettings({true, true, w});
    MultiVornRowData& row = f.add(2, VDPTYPE_SPIKE);
    std::vector<std::vector<float>> waves;
    // One offset for the whole run keeps the mean away from zero, where errors in removing old
    // waveforms would be harder to see.
    const float shift = offset(rng);
    // Enough waveforms to go round a ring of w + 1 slots at least three times.
    const int total = 3 * w + 17;
    for (int k = 0; k < total; ++k) {
      std::vector<float> wave(32);
      for (float& v : wave) v = shift + noise(rng);
      waves.push_back(wave);
      // Several spikes a batch, and batches of one.
      f.run({mvpackets::spike(kSrc, 2, 1, 1000 + std::uint64_t(k), wave)});
      const MultiVornUnitStats& s = row.stats[1];
      // The count goes on past the window; it is not capped at w.
      ASSERT_EQ(s.count, std::uint64_t(k + 1));
      // The statistics are compared once the window is full, then at every seventh k and at the
      // end, because each recomputation walks w waveforms.
      if (k + 1 >= w && (k + 1 == w || k % 7 == 0 || k + 1 == total)) expectStats(s, waves, std::size_t(w));
    }
  }
}

TEST(MultiVornScan, WaveformLengthChangesAndWindowChangesResizeTheRings) {
  // 30-sample spikes on a row whose setting said 32, and the reverse.
  for (const auto& [before, after] : {std::pair{32, 30}, std::pair{30, 32}}) {
    SCOPED_TRACE(::testing::Message() << before << " -> " << after);
    ScanFixture f;
    f.scan.SetSettings({true, true, 5});
    MultiVornRowData& row = f.add(2, VDPTYPE_SPIKE);
    std::vector<std::vector<float>> waves;
    // Eight waveforms more than fill the window of 5, so old data of the other length is there to
    // be dropped.
    for (int k = 0; k < 8; ++k) f.run({mvpackets::spike(kSrc, 2, 1, 100 + std::uint64_t(k), ramp(before, 0.01f * k))});
    EXPECT_EQ(row.stats[1].mean.size(), std::size_t(before));
    for (int k = 0; k < 12; ++k) {
      waves.push_back(ramp(after, 0.02f * float(k % 5)));
      f.run({mvpackets::spike(kSrc, 2, 1, 200 + std::uint64_t(k), waves.back())});
    }
    EXPECT_EQ(row.samplesPerSpike, after);
    // The ring holds one waveform more than the window: 5 + 1 = 6.
    EXPECT_EQ(row.stats[1].ring.size(), std::size_t(6 * after));
    // 12 and not 20: the change of length started the count again.
    EXPECT_EQ(row.stats[1].count, 12u);
    expectStats(row.stats[1], waves, 5);
  }
  // The sheet raises the window: the rings grow before the next waveform.
  ScanFixture f;
  f.scan.SetSettings({true, true, 3});
  MultiVornRowData& row = f.add(2, VDPTYPE_SPIKE);
  for (int k = 0; k < 10; ++k) f.run({mvpackets::spike(kSrc, 2, 1, 100 + std::uint64_t(k), ramp(32))});
  f.scan.SetSettings({true, true, 40});
  // The count is cleared by SetSettings itself, before another spike arrives.
  EXPECT_EQ(row.stats[1].count, 0u);
  std::vector<std::vector<float>> waves;
  for (int k = 0; k < 45; ++k) {
    waves.push_back(ramp(32, 0.001f * float(k)));
    f.run({mvpackets::spike(kSrc, 2, 1, 200 + std::uint64_t(k), waves.back())});
  }
  EXPECT_EQ(row.stats[1].ring.size(), 41u * 32u);
  expectStats(row.stats[1], waves, 40);
  // Out of range windows keep the sheet's limits.
  f.scan.SetSettings({true, true, 1});
  EXPECT_EQ(f.scan.Settings().rollingWindow, 2);
  f.scan.SetSettings({true, true, 100000});
  EXPECT_EQ(f.scan.Settings().rollingWindow, 1000);
}

// Every display walks the tick's batch: the scan reads it from its start and
// leaves it whole for the next walker.
TEST(MultiVornScan, ScanWalksTheBatchReadOnlyFromItsStart) {
  ScanFixture f;
  MultiVornRowData& cont = f.add(1, VDPTYPE_ANALOG_DEMUX_CONT);
  MultiVornRowData& spk = f.add(2, VDPTYPE_SPIKE);
  Batch batch({mvpackets::cont(kSrc, 2, 1, 4000, ramp(10)), mvpackets::spike(kSrc, 2, 1, 4100, ramp(32))});
  const std::vector<std::uint8_t> before(batch.bytes.get(), batch.bytes.get() + batch.size);
  // Leaves the walk at its end, so a scan that did not rewind would find nothing.
  while (batch.walk.Next()) {
  }
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(f.scan.Scan(batch.walk));
    // Still 10 samples after the second pass: each scan drops what the previous one took before it
    // adds its own.
    EXPECT_EQ(cont.samples.size(), 10u);
    EXPECT_EQ(spk.times.size(), 1u);
    EXPECT_EQ(f.scan.Updated().size(), 2u);
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), batch.bytes.get()));
  batch.walk.Rewind();
  EXPECT_EQ(batch.walk.Remaining(), 2u);
}

TEST(MultiVornScan, RowsRemadeOrRemovedStartAgain) {
  ScanFixture f;
  MultiVornRowData& row = f.add(2, VDPTYPE_SPIKE);
  f.run({mvpackets::spike(kSrc, 2, 1, 100, ramp(32))});
  EXPECT_EQ(row.stats[1].count, 1u);
  MultiVornRowView again = rowView(kSrc, 2, VDPTYPE_SPIKE, kRect, 40000, 3);
  // rowView sets rowId to the key. Another id under the same key marks a row that was made anew,
  // so its statistics must not carry over.
  again.rowId = 99;
  MultiVornRowData& fresh = f.scan.SyncRow(again);
  EXPECT_EQ(fresh.stats[1].count, 0u);
  f.scan.RemoveRow(again.key);
  EXPECT_EQ(f.scan.Find(again.key), nullptr);
  // With the row gone the spike has no taker, and the scan reports no update.
  EXPECT_FALSE(f.run({mvpackets::spike(kSrc, 2, 1, 100, ramp(32))}));
}

}  // namespace
