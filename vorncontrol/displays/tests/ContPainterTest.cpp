/*
 * Feeds hand-made packets through gathering and painting and checks the resulting pixels, cursor
 * columns and scroll numbers. In most tests a Scene holds the image, the gathered set, the view
 * and the painter; each Tick wraps packets in a batch, gathers them into the set and then draws
 * what was touched. Image, set and painter keep their state between ticks, so a later tick paints
 * over what an earlier one left. The master and slave test goes through DrawLive and links two
 * painters by one SharedSweep, while the snapshot test draws straight from an array of floats.
 */
#include "vorncontrol/displays/ContSweepPainter.h"

#include "vornui/controls/ColorRef.h"

#include "ContPackets.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using contpackets::Batch;
using contpackets::Bytes;
constexpr std::uint8_t kSource = 2;
constexpr std::uint8_t kSorter = 5;
constexpr int kWidth = 420;
constexpr int kRowHeight = 110;

constexpr std::uint32_t rgb(int r, int g, int b) { return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16; }

ContSweepColors colors() {
  ContSweepColors c;
  c.signal = rgb(0, 255, 0);
  c.grid = rgb(80, 80, 80);
  c.chanGrid = rgb(40, 40, 120);
  c.sel = rgb(255, 255, 0);
  c.thr = rgb(255, 0, 0);
  c.invalid = rgb(128, 128, 128);
  // Green rises and blue falls by 9 a unit, so that a pixel tells which unit drew it: unit 3 gets
  // (200, 27, 228).
  for (std::size_t u = 0; u < c.units.size(); ++u) c.units[u] = rgb(200, int(u * 9), 255 - int(u * 9));
  return c;
}
constexpr std::uint32_t kCellColor = rgb(10, 10, 30);

// QRgb keeps blue in the low byte while rgb() keeps red there, so an expected colour must pass
// through here before it is compared with a pixel.
QRgb qrgbOf(std::uint32_t c) { return ToQColor(c).rgb(); }

// n channels of m samples from ts: a slow sine a channel, or one level.
Bytes block(std::uint16_t n, std::uint16_t m, std::uint64_t ts, float level = -1) {
  return contpackets::contBlock(kSource, n, m, ts, m, [ts, level](int k, int i) {
    // The phase comes from the absolute sample number, not from i alone, so the sine runs on
    // without a jump from one block to the next. Any level below zero selects the sine; a flat
    // negative signal cannot be asked for here.
    const double t = double(ts / 25 + std::uint64_t(i));
    return level >= 0 ? level : float(0.6 * std::sin(t * 0.003 * k) + 0.2 * std::sin(t * 0.21));
  });
}

Bytes spike(std::uint16_t channel, std::uint8_t unit, std::uint64_t ts) {
  return contpackets::spike(kSorter, channel, unit, ts);
}

// Two rows of a back buffer, one channel a row, drawn tick by tick.
struct Scene {
  explicit Scene(double P, bool singleChannel = false, int labelStrip = 15)
      : image(kWidth, 2 * kRowHeight, QImage::Format_RGB32) {
    image.fill(Qt::black);
    painter.SetColors(colors());
    set.Reset(2);
    view.clientHeight = 2 * kRowHeight;
    view.rows = 2;
    view.cellHeight = kRowHeight;
    view.singleChannelMode = singleChannel;
    view.labelStripWidth = labelStrip;
    // Rows 1 to 10 of a cell can then hold spike ticks, and row 11 is the first one below them.
    view.tickHeight = 11;
    view.ticksPerPixel = P;
    // 25 ticks at 1,000,000 a second make 40,000 samples a second. gather.ticksPerSample below
    // must hold the same value.
    view.ticksPerSample = 25;
    view.timestampRate = 1000000;
    // The rectangle is written for any k, but only channels 1 and 2 report true. Right and bottom
    // are exclusive: channel 1 covers rows 0 to 109, channel 2 rows 110 to 219.
    view.channelRect = [](int k, GridRect& r) {
      r = {0, (k - 1) * kRowHeight, kWidth, k * kRowHeight};
      return k >= 1 && k <= 2;
    };
    view.channelColor = [](int) { return kCellColor; };
    view.magnification = [](int k) { return k == 2 ? 1.5 : 1.0; };
    view.threshold = [](int) { return -0.25; };
    view.isCurrentChannel = [](int k) { return k == 2; };
    gather.source = kSource;
    gather.sorterSource = kSorter;
    gather.ticksPerSample = 25;
  }
  // Gathers first, because DrawTouched paints from the set and not from the packets. The batch
  // stays alive until the painting is done.
  void Tick(const std::vector<Bytes>& vdps) {
    Batch batch(vdps);
    set.Gather(batch.walk, gather);
    QPainter p(&image);
    lastWidth = painter.DrawTouched(p, set, view);
  }

  QImage image;
  ContSweepPainter painter;
  ContSweepSet set;
  ContSweepView view;
  ContGatherParams gather;
  int lastWidth = 0;
};

// Each block is followed by two spikes inside its time span, so a block takes three entries of the
// vector. With m 2000 a block lasts 50,000 ticks, and its spikes come 25,000 and 16,666 ticks
// after its start.
std::vector<Bytes> blocksFrom(std::uint64_t ts, int count, std::uint16_t m) {
  std::vector<Bytes> v;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t at = ts + std::uint64_t(i) * m * 25;
    v.push_back(block(2, m, at));
    v.push_back(spike(1, 2, at + m * 25 / 2));
    v.push_back(spike(2, 30, at + m * 25 / 3));
  }
  return v;
}

}  // namespace

// Painting in several ticks must leave no seam: the same packets, drawn at once or cut into two
// ticks, have to give the same image, cursor included. The cases move the end of the sweep into
// different blocks and switch the cursor and the single channel mode.
TEST(ContSweepPainter, OneBatchOrTheSameDataInTwoTicksGivesIdenticalPixels) {
  struct Case {
    const char* what;
    double P;
    bool single;
    std::int64_t beforeSweepEnd;  // first sample's ticks before the first sweep's end
    int splitAt;                  // blocks in the first tick
  } cases[] = {
      {"grid view, cursor", 1600, false, 400000, 1},
      {"grid view, wrap in the first tick", 1600, false, 30000, 1},
      {"grid view, wrap in the second tick", 1600, false, 70000, 1},
      {"single channel with threshold, wrap", 1600, true, 70000, 2},
      {"no cursor at 1250 pixels a second", 800, false, 70000, 2},
  };
  constexpr std::uint16_t kM = 2000;
  for (const Case& c : cases) {
    Scene whole(c.P, c.single, c.single ? 0 : 15);
    Scene split(c.P, c.single, c.single ? 0 : 15);
    // Length of one sweep in ticks: 405 pixels x 1600 = 648,000 in the grid view. With
    // beforeSweepEnd 70,000 the data starts at 578,000, the first block ends at 628,000 and the
    // second crosses the end, which with splitAt 1 puts the wrap in the second tick.
    const double L = (kWidth - whole.view.labelStripWidth) * c.P;
    const auto start = std::uint64_t(L - double(c.beforeSweepEnd));
    const std::vector<Bytes> all = blocksFrom(start, 3, kM);
    whole.Tick(all);
    // Three entries a block, see blocksFrom; the cut therefore never separates a block from its
    // spikes.
    const auto cut = all.begin() + 3 * c.splitAt;
    split.Tick({all.begin(), cut});
    split.Tick({cut, all.end()});
    EXPECT_TRUE(whole.image == split.image) << c.what;
    // The traces are there.
    int signal = 0;
    // Without this count two images that both lack a trace would pass the comparison above.
    for (int y = 0; y < whole.image.height(); ++y)
      for (int x = 0; x < kWidth; ++x) signal += whole.image.pixel(x, y) == qrgbOf(colors().signal);
    EXPECT_GT(signal, 200) << c.what;
    if (!c.single) {
      // Column 15 is the first one right of the label strip and carries a grid line through both
      // rows. Single channel mode runs with a strip of width 0 and is left out.
      for (int y : {0, 50, 150, 219}) EXPECT_EQ(whole.image.pixel(15, y), qrgbOf(colors().grid)) << c.what;
    }
    EXPECT_EQ(whole.lastWidth, kWidth - whole.view.labelStripWidth) << c.what;
  }
}

TEST(ContSweepPainter, BandsTraceCursorTicksAndOverlayStandWhereTheyBelong) {
  // Grid view without a label strip; 40 kHz at P 25000 (25 ms a pixel): 1000 samples a pixel.
  Scene s(25000, false, 0);
  s.view.timestampRate = 1000000;
  const std::uint64_t start = 0;
  std::vector<Bytes> vdps;
  // 100 pixels of a flat signal at 0.5: 100,000 samples in 50 blocks.
  for (int i = 0; i < 50; ++i) vdps.push_back(block(2, 2000, start + std::uint64_t(i) * 50000, 0.5f));
  // A spike's column is its timestamp over P: 1,000,000 / 25,000 = 40.
  vdps.push_back(spike(1, 3, 1000000));   // x 40
  vdps.push_back(spike(1, 30, 1500000));  // x 60, a unit without a colour of its own
  vdps.push_back(spike(2, 255, 2000000));
  s.Tick(vdps);

  const QRgb cell = qrgbOf(kCellColor), signal = qrgbOf(colors().signal), sel = qrgbOf(colors().sel);
  // Channel 1 (0 .. 110): h2 55, y(0.5) = 27.5, truncated 27; zero line at 55.
  EXPECT_EQ(s.image.pixel(30, 27), signal);
  // Rows 26 and 28 still show the cell colour, so a flat signal is exactly one pixel thick.
  EXPECT_EQ(s.image.pixel(30, 28), cell);
  EXPECT_EQ(s.image.pixel(30, 26), cell);
  EXPECT_EQ(s.image.pixel(30, 55), qrgbOf(colors().grid));
  // Channel 2 at magnification 1.5: y = 0.5 x -82.5 + 165 = 123.75.
  EXPECT_EQ(s.image.pixel(30, 123), signal);
  // Cell lines (client height div rows at least 20) at 0, 110 and 220.
  EXPECT_EQ(s.image.pixel(30, 110), qrgbOf(colors().chanGrid));
  // The newest sample lies at x 99.99996: the cursor one pixel past it.
  for (int y : {0, 50, 109}) EXPECT_EQ(s.image.pixel(100, y), sel) << y;
  // Nothing is painted beyond the cursor in a first sweep; the black is the fill from Scene's
  // constructor.
  EXPECT_EQ(s.image.pixel(101, 50), QColor(Qt::black).rgb());
  EXPECT_EQ(s.set.Record(1).lastCursorX, 100);
  // Ticks in the tick band (rows 1 .. 10) in their unit's colour.
  EXPECT_EQ(s.image.pixel(40, 5), qrgbOf(colors().units[3]));
  EXPECT_EQ(s.image.pixel(40, 11), cell);
  EXPECT_EQ(s.image.pixel(60, 5), qrgbOf(colors().invalid));
  EXPECT_EQ(s.image.pixel(80, 115), qrgbOf(colors().invalid));
  // Channel 2 is the current channel: its selection marks survive the band's clearing.
  EXPECT_EQ(s.image.pixel(30, 111), sel);
  EXPECT_EQ(s.image.pixel(30, 219), sel);
  EXPECT_EQ(s.image.pixel(30, 1), cell);

  // The next tick erases the cursor where the new samples go.
  std::vector<Bytes> next;
  // Continues where the first tick stopped, at 2,500,000. Five blocks add 250,000 ticks or ten
  // pixels, which moves the cursor from 100 to 110.
  for (int i = 0; i < 5; ++i) next.push_back(block(2, 2000, 2500000 + std::uint64_t(i) * 50000, 0.5f));
  s.Tick(next);
  EXPECT_EQ(s.image.pixel(100, 50), cell);
  EXPECT_EQ(s.image.pixel(110, 50), sel);
}

// With samples further apart than pixels the trace has to be joined by lines. The first half
// checks that the gaps are filled, the second that steep lines stay within their channel's rows.
TEST(ContSweepPainter, FewerSamplesThanPixelsDrawAPolylineKeptInsideItsCell) {
  // P 12.5: two pixels a sample, no cursor (80,000 pixels a second).
  Scene s(12.5, false, 0);
  Batch first({block(2, 20, 0, 0.5f)});
  s.set.Gather(first.walk, s.gather);
  {
    QPainter p(&s.image);
    s.painter.DrawTouched(p, s.set, s.view);
  }
  const QRgb signal = qrgbOf(colors().signal);
  // The samples stand on even columns, 0 to 38; columns 1 and 37 are green only if neighbouring
  // samples are connected.
  for (int x : {0, 1, 20, 37}) EXPECT_EQ(s.image.pixel(x, 27), signal) << x;
  EXPECT_EQ(s.image.pixel(20, 28), qrgbOf(kCellColor));
  EXPECT_EQ(s.set.Record(1).lastCursorX, -1);

  // Far beyond the cell: clipped to channel 1's rectangle, channel 2's untouched.
  Scene wild(12.5, false, 0);
  wild.set.Reset(1);
  // At magnification 1 a value of 40 lies 2200 pixels from the zero line, so each segment crosses
  // the whole cell and would run into channel 2's rows if it were not clipped.
  Batch spikes({contpackets::contBlock(kSource, 1, 20, 0, 20, [](int, int i) { return i % 2 ? 40.0f : -40.0f; })});
  wild.set.Gather(spikes.walk, wild.gather);
  {
    QPainter p(&wild.image);
    wild.painter.DrawTouched(p, wild.set, wild.view);
  }
  int inside = 0;
  for (int y = 0; y < 2 * kRowHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (wild.image.pixel(x, y) == signal) {
        EXPECT_LT(y, kRowHeight) << x;
        ++inside;
      }
  EXPECT_GT(inside, 100);
}

TEST(ContSweepPainter, TheThresholdLineInSingleChannelMode) {
  Scene s(25000, true, 0);
  std::vector<Bytes> vdps;
  // Ten blocks are 500,000 ticks, 20 pixels, so column 10 lies inside the painted band and column
  // 21 outside it.
  for (int i = 0; i < 10; ++i) vdps.push_back(block(1, 2000, std::uint64_t(i) * 50000, 0.5f));
  s.Tick(vdps);
  // -0.25 x -55 + 55 = 68.75.
  EXPECT_EQ(s.image.pixel(10, 68), qrgbOf(colors().thr));
  EXPECT_EQ(s.image.pixel(10, 67), qrgbOf(kCellColor));
  EXPECT_EQ(s.image.pixel(21, 68), QColor(Qt::black).rgb());  // beyond the band
}

// A slave takes its scale from the sweep width the master publishes, so that cursors in windows of
// different widths stay in step. The test compares cursor columns, not pixels.
TEST(ContSweepPainter, MasterAndSlaveCursorsStandAtOneFractionOfTheirTraceWidths) {
  // The master fills 1000 pixels, the slave 500; both see the same ticks.
  QImage masterImage(1000, 100, QImage::Format_RGB32), slaveImage(500, 100, QImage::Format_RGB32);
  ContSweepPainter masterPainter, slavePainter;
  masterPainter.SetColors(colors());
  slavePainter.SetColors(colors());
  ContSweepSet masterSet, slaveSet;
  masterSet.Reset(1);
  slaveSet.Reset(1);
  auto viewOf = [](int width, double P) {
    ContSweepView v;
    v.clientHeight = 100;
    v.ticksPerPixel = P;
    v.ticksPerSample = 25;
    v.timestampRate = 1000000;
    v.channelRect = [width](int, GridRect& r) { return r = {0, 0, width, 100}, true; };
    return v;
  };
  // The slave's 4000 is deliberately unlike the result: the master's sweep is 1000 x 25,000 =
  // 25,000,000 ticks, which over 500 pixels gives the slave 50,000.
  ContSweepView masterView = viewOf(1000, 25000), slaveView = viewOf(500, 4000);
  ContGatherParams gather;
  gather.source = kSource;
  gather.ticksPerSample = 25;
  SharedSweep shared;

  Batch early({block(1, 2000, 0)});
  QPainter sp(&slaveImage);
  // Before any master has drawn, the slave reports false and leaves its view as it was.
  EXPECT_FALSE(slavePainter.DrawLive(sp, slaveSet, early.walk, gather, slaveView, ContSweepPainter::kSlave, shared, 500));
  EXPECT_EQ(slaveView.ticksPerPixel, 4000);  // nothing published yet: its own P kept
  QPainter mp(&masterImage);
  std::uint64_t ts = 0;
  for (int tick = 0; tick < 30; ++tick) {
    std::vector<Bytes> vdps;
    // Nine blocks advance 450,000 ticks, 18 master pixels or 9 slave pixels. Thirty ticks reach
    // 13,500,000, so the sweep does not wrap.
    for (int b = 0; b < 9; ++b, ts += 2000 * 25) vdps.push_back(block(1, 2000, ts));
    Batch batch(vdps);
    // The master draws first in each tick, so its width is in shared when the slave asks for it.
    ASSERT_TRUE(masterPainter.DrawLive(mp, masterSet, batch.walk, gather, masterView, ContSweepPainter::kMaster,
                                       shared, 1000));
    ASSERT_TRUE(slavePainter.DrawLive(sp, slaveSet, batch.walk, gather, slaveView, ContSweepPainter::kSlave, shared,
                                      500));
    EXPECT_EQ(slaveView.ticksPerPixel, 50000);
    const int m = masterSet.Record(1).lastCursorX, s = slaveSet.Record(1).lastCursorX;
    // Each cursor is rounded to a whole pixel of its own, so the fractions may differ a little;
    // two slave pixels are allowed.
    EXPECT_NEAR(m / 1000.0, s / 500.0, 2.0 / 500) << tick;
  }
  EXPECT_EQ(shared.width, 25000000);
}

TEST(ContSweepPainter, SnapshotCellsAndTheirLimits) {
  QImage image(1000, 300, QImage::Format_RGB32);
  image.fill(Qt::black);
  ContSweepPainter painter;
  painter.SetColors(colors());
  std::vector<float> values(500000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(0.2 * std::sin(double(i) * 0.0005));
  SnapshotScroll view;
  {
    QPainter p(&image);
    painter.DrawSnapshotChannel(p, {100, 0, 900, 100}, values.data(), 500000, kCellColor, 1.0, 0.025, view);
  }
  // The 800 pixel wide cell shows 32,000 of the 500,000 values, 40 a pixel.
  EXPECT_EQ(view.shown, 32000);
  EXPECT_EQ(view.total, 500000);
  EXPECT_EQ(image.pixel(50, 50), QColor(Qt::black).rgb());  // the cell starts at its left edge
  EXPECT_EQ(image.pixel(899, 99), qrgbOf(kCellColor));
  int signal = 0;
  for (int x = 100; x < 900; ++x)
    for (int y = 0; y < 100; ++y) signal += image.pixel(x, y) == qrgbOf(colors().signal);
  // More than one green pixel a column on average, so the trace spans the whole cell.
  EXPECT_GT(signal, 800);

  QImage wide(5000, 50, QImage::Format_RGB32);
  wide.fill(Qt::black);
  SnapshotScroll wideView;
  {
    QPainter p(&wide);
    // The same values in a cell 4097 pixels wide draw nothing: a pixel inside it stays black.
    painter.DrawSnapshotChannel(p, {0, 0, 4097, 50}, values.data(), 500000, kCellColor, 1.0, 0.025, wideView);
  }
  EXPECT_EQ(wide.pixel(10, 10), QColor(Qt::black).rgb());
}
