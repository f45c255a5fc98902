/*
 * Checks each stage of the spectrogram on its own: samples become frames, a frequency range
 * becomes bins, frames become columns on a sweep, and the latest magnitudes become a graph. The
 * tests fill a row's buffers by hand to enter at the stage they are about, and a recording sink
 * stands in for the screen. Only the last test goes the whole way in, from a packet through
 * MultiVornScan to the frames. With the settings used most here a frame has 256 bins and a new one
 * is due every 16 samples.
 */
#include "vorncontrol/displays/MultiVornScan.h"
#include "vorncontrol/displays/MultiVornSpectrogram.h"

#include "MultiVornScanPackets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// offset is the number of samples fed before, which keeps the tone's phase unbroken from batch to
// batch. The row's sample buffer must already hold n values, as it is not grown here.
MultiVornSpectrogramRow& feed(MultiVornSpectrogram& spec, MultiVornSpectrogramRow& row, int n, double rate,
                              double tone, int offset = 0) {
  row.sampleCount = n;
  for (int i = 0; i < n; ++i)
    row.samples[std::size_t(i)] = float(std::sin(2 * std::numbers::pi * tone * (i + offset) / rate));
  spec.Update(row, rate);
  return row;
}

TEST(MultiVornSpectrogram, FramesComeEveryHopFromAZeroedFifo) {
  MultiVornSpectrogram spec;
  EXPECT_EQ(spec.Hop(), 16);
  MultiVornSpectrogramRow row;
  struct Case {
    int samples;
    int frames;  // in this batch, after those before
  };
  int offset = 0;
  // Samples left over carry into the next batch: 100 gives 6 frames and 4 over, 4 + 11 = 15 gives
  // none, 15 + 5 = 20 gives 1 and 4 over, and 4 + 4999 = 5003 gives 312.
  for (const Case c : {Case{100, 6}, Case{11, 0}, Case{5, 1}, Case{4999, 312}}) {
    // Clears only the frames handed out so far; the FIFO and the leftover samples stay.
    row.frameCount = 0;
    feed(spec, row, c.samples, 1000, 50, offset);
    offset += c.samples;
    EXPECT_EQ(spec.FramesOf(row), c.frames) << c.samples;
  }
  // A tone of 50 Hz in bins of 1.953 Hz: the latest frame peaks at bin 25 or 26.
  int best = 0;
  for (int k = 1; k < 256; ++k)
    if (row.magnitude[std::size_t(k)] > row.magnitude[std::size_t(best)]) best = k;
  EXPECT_GE(best, 25);
  EXPECT_LE(best, 26);
}

TEST(MultiVornSpectrogram, BinsStayInsideTheFrame) {
  struct Case {
    int fftSize;
    float minFreq;
    float maxFreq;
    double rate;
    int b0;
    int b1;
    bool ok;
  };
  // A bin is rate / size wide and a frequency rounds down to its bin. At 1000 / 512 = 1.953 Hz, 5
  // Hz falls in bin 2 and 200 Hz in bin 102. At 250 Hz the upper limit would be bin 409 and is
  // held to 255, the last of the half; a negative lower limit becomes 0. The range needs b1 above
  // b0, so 100 to 100 Hz, bin 51 twice, is refused, as is a rate of 0 or NaN.
  for (const Case c : {Case{512, 5, 200, 1000, 2, 102, true},
                       Case{512, 5, 200, 250, 10, 255, true},   // 200 Hz lies past the 250-Hz row's bins
                       Case{512, -30, 200, 1000, 0, 102, true}, Case{512, 200, 5, 1000, 102, 2, false},
                       Case{512, 100, 100, 1000, 51, 51, false}, Case{512, 5, 200, 0, 0, 0, false},
                       Case{512, 5, 200, kNaN, 0, 0, false}, Case{1024, 5, 200, 5000, 1, 40, true},
                       Case{3000, 5, 200, 1000, 2, 102, true}}) {  // a size outside 128..1024 reads 512
    MultiVornSpectrogram spec;
    spec.SetSettings({c.fftSize, 32, c.minFreq, c.maxFreq, true});
    const SpectrogramBins bins = spec.Bins(c.rate);
    EXPECT_EQ(bins.ok, c.ok) << c.rate << " " << c.minFreq << " " << c.maxFreq;
    // Bins of a refused range are not checked, so callers must look at ok first.
    if (c.ok) {
      EXPECT_EQ(bins.b0, c.b0);
      EXPECT_EQ(bins.b1, c.b1);
    }
  }
  MultiVornSpectrogram spec;
  // An oversample out of range, too small or too large, reads as 32 and is not moved to the
  // nearest limit.
  spec.SetSettings({512, 0, 5, 200, true});
  EXPECT_EQ(spec.Settings().oversample, 32);
  spec.SetSettings({512, 1000, 5, 200, true});
  EXPECT_EQ(spec.Settings().oversample, 32);
}

// One bin per column is enough, because the tests give all bins of a frame the same value.
struct RecordingSink : MultiVornSpectrogram::ColumnSink {
  void Column(int x, const float* bins, const SpectrogramBins& range) override {
    xs.push_back(x);
    firstBin.push_back(bins[range.b0]);
  }
  void Cursor(int x) override { cursor = x; }
  std::vector<int> xs;
  std::vector<float> firstBin;
  int cursor = -2;
};

TEST(MultiVornSpectrogram, ColumnsSplitAtTheSweepEnd) {
  // 10 frames of which 30 % of the time lies before the end: 3 at the right edge, 7 from the left.
  MultiVornSpectrogram spec;
  MultiVornSpectrogramRow row;
  row.initialised = true;
  const std::size_t half = 256;
  // Frame i holds i + 1 throughout, so a column's value tells which frame it came from, or which
  // two it lies between.
  for (int i = 0; i < 10; ++i)
    for (std::size_t k = 0; k < half; ++k) row.frames[std::size_t(i) * half + k] = float(i + 1);
  // frameCount counts floats, not frames: 10 frames are 2560.
  row.frameCount = 10 * half;
  const GridRect rect{0, 0, 1000, 100};
  std::int64_t start = 0;
  int erase = -1;
  RecordingSink sink;
  // 1000 ticks a pixel: the sweep ends at 1e6; the data run 0.97e6 .. 1.07e6.
  spec.Draw(row, 1000, 970000, 1070000, start, 1e6, 1000, rect, erase, sink);
  // Draw moves the start on by a whole sweep once the data pass its end.
  EXPECT_EQ(start, 1000000);
  ASSERT_FALSE(sink.xs.empty());
  // The first x that is not greater than the one before it marks where the left part begins.
  std::size_t wrap = 1;
  while (wrap < sink.xs.size() && sink.xs[wrap] > sink.xs[wrap - 1]) ++wrap;
  ASSERT_LT(wrap, sink.xs.size());
  EXPECT_GE(sink.xs[0], 969);
  EXPECT_EQ(sink.xs[wrap - 1], 999);
  EXPECT_LE(sink.xs[wrap], 1);
  EXPECT_NEAR(sink.xs.back(), 70, 1);
  // The right part's last column comes from frame 3, the left part's first columns from frame 4 on.
  EXPECT_NEAR(sink.firstBin[wrap - 1], 3.0f, 0.15f);
  EXPECT_GE(sink.firstBin[wrap], 3.0f);
  EXPECT_FLOAT_EQ(sink.firstBin.back(), 10.0f);
  // Erasing goes on one pixel right of the last column, and the cursor is put at the same place.
  EXPECT_EQ(erase, sink.xs.back() + 1);
  EXPECT_EQ(sink.cursor, erase);
  EXPECT_NEAR(row.lastImageX, 70, 1);

  // A row taller than 4000 pixels shows nothing; no frames nothing.
  RecordingSink none;
  // The row is one pixel above the height limit, while its frames are still there; the second call
  // has the right height but no frames.
  spec.Draw(row, 1000, 1070000, 1100000, start, 1e6, 1000, GridRect{0, 0, 1000, 4001}, erase, none);
  row.frameCount = 0;
  spec.Draw(row, 1000, 1070000, 1100000, start, 1e6, 1000, rect, erase, none);
  EXPECT_TRUE(none.xs.empty());
}

TEST(MultiVornSpectrogram, PartNarrowerThanAPixelShowsItsFramesMean) {
  MultiVornSpectrogram spec;
  MultiVornSpectrogramRow row;
  for (std::size_t k = 0; k < 256; ++k) {
    row.frames[k] = 2;
    row.frames[256 + k] = 4;
  }
  row.frameCount = 512;
  std::int64_t start = 0;
  int erase = -1;
  RecordingSink sink;
  // 400 ticks at 1000 a pixel are 0.4 of a pixel. The two frames still get one column, with (2 +
  // 4) / 2 = 3, so short batches don't vanish.
  spec.Draw(row, 1000, 500000, 500400, start, 1e6, 1000, GridRect{0, 0, 1000, 100}, erase, sink);
  ASSERT_EQ(sink.xs.size(), 1u);
  EXPECT_FLOAT_EQ(sink.firstBin[0], 3.0f);
}

TEST(MultiVornSpectrogram, GraphSmoothingAndPeak) {
  MultiVornSpectrogram spec;
  MultiVornSpectrogramRow row;
  row.magnitude[30] = 7.5f;  // half the full scale
  struct Case {
    int width;
    int points;
  };
  // bins 2 .. 102: 101 points, x step width / 100.
  for (const Case c : {Case{500, 101}, Case{599, 101}, Case{600, 2 * 100 + 1}, Case{1200, 4 * 100 + 1},
                       Case{10000, 16 * 100 + 1}}) {
    const GridRect inset{0, 0, c.width, 100};
    int peak = -2;
    const int n = spec.GraphPoints(row, 1000, inset, 80, 10, 0, peak);
    EXPECT_EQ(n, c.points) << c.width;
    // The peak is a bin number, so it stays 30 however many points the smoothing adds.
    EXPECT_EQ(peak, 30);
    const auto& p = spec.Points();
    EXPECT_EQ(p.front().x, 0);
    // The count returned tells where the points end, so the last one is taken from n and not from
    // the buffer's own end.
    EXPECT_EQ(p[std::size_t(n - 1)].x, c.width);
    int top = 1000;
    int topX = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_GT(p[std::size_t(i)].y, 0);
      EXPECT_LE(p[std::size_t(i)].y, 80);
      // A smaller y is higher on the screen; of equal tops the leftmost is kept.
      if (p[std::size_t(i)].y < top) top = p[std::size_t(i)].y, topX = p[std::size_t(i)].x;
    }
    EXPECT_EQ(top, 80 - 35);  // (80 - 0 - 10) / 15 x 7.5
    // Bin 30 is 28 gaps right of bin 2: x = 140 at a width of 500.
    EXPECT_NEAR(topX, (30 - 2) * c.width / 100.0, std::max(1.0, c.width / 1000.0));
  }
  MultiVornSpectrogramRow silent;
  int peak = 0;
  spec.GraphPoints(silent, 1000, GridRect{0, 0, 500, 100}, 80, 10, 0, peak);
  // All magnitudes are zero, so there is no peak bin; PeakHz passes the -1 on instead of turning
  // it into a frequency.
  EXPECT_EQ(peak, -1);
  EXPECT_EQ(spec.PeakHz(-1, 1000), -1);
}

TEST(MultiVornSpectrogram, ScanFeedsOnlySlowSpectrogramRows) {
  MultiVornScan scan;
  scan.ResetSweep(1e6, 0, 800);
  auto view = mvpackets::rowView(3, 1, VDPTYPE_ANALOG_DEMUX_CONT, GridRect{0, 0, 800, 100}, 1000);
  view.spectrogram = true;
  MultiVornRowData& slow = scan.SyncRow(view);
  auto fast = mvpackets::rowView(3, 2, VDPTYPE_ANALOG_DEMUX_CONT, GridRect{0, 100, 800, 200}, 40000);
  fast.spectrogram = true;
  MultiVornRowData& quick = scan.SyncRow(fast);
  // Both rows ask for a spectrogram, but only the one of 1000 Hz becomes one. The row of 40000 Hz
  // gets no spectrogram object, so the pointer needs a check before use.
  ASSERT_TRUE(slow.IsSpectrogramRow());
  EXPECT_FALSE(quick.IsSpectrogramRow());
  EXPECT_EQ(quick.spectrogram, nullptr);
  std::vector<float> samples(100, 0.25f);
  mvpackets::Batch batch({mvpackets::cont(3, 2, 1, 1000, samples)});
  ASSERT_TRUE(scan.Scan(batch.walk));
  // 100 samples at a hop of 16 make 6 frames.
  EXPECT_EQ(scan.Spectrogram().FramesOf(*slow.spectrogram), 6);
  // The next scan starts the batch's frames again.
  mvpackets::Batch empty({mvpackets::event(3, 9, 5)});
  // The event's channel has no row, yet the scan still clears the frames of the batch before, so
  // they can't be drawn twice.
  scan.Scan(empty.walk);
  EXPECT_EQ(scan.Spectrogram().FramesOf(*slow.spectrogram), 0);
}

}  // namespace
