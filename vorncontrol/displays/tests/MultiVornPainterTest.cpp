/*
 * Checks the painter by reading back pixels from an image. Each tick builds a batch of packets,
 * lets the scan sort them into rows, and then has the painter draw what is new. The image is not
 * cleared between ticks, so traces build up as they do on screen and the painter has to erase
 * ahead of itself. Expected columns come from the timestamps: a 5 s sweep over 800 pixels at a
 * million ticks per second gives 6250 ticks per pixel. Rows must be added before the first tick,
 * because adding one restarts the sweep.
 */
#include "vorncontrol/displays/MultiVornPainter.h"

#include "MultiVornScanPackets.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using mvpackets::Batch;
using mvpackets::Bytes;
using mvpackets::rowView;

constexpr std::uint8_t kSrc = 2;
constexpr double kTsRate = 1e6;
constexpr int kWidth = 1000;
constexpr int kHeight = 400;
// Colour options' order: red in the low byte.
constexpr std::uint32_t kSignal = 0x00FF00;
constexpr std::uint32_t kSel = 0x00FFFF;
constexpr std::uint32_t kUnit1 = 0x0000FF;

// Swaps the byte order into the image's own and removes the alpha, so the result can be compared
// directly with a pixel read from the scene.
QRgb Rgb(std::uint32_t c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)) & 0xFFFFFF; }

struct Scene {
  Scene() : image(kWidth, kHeight, QImage::Format_RGB32) {
    image.fill(Qt::black);
    MultiVornColors colors;
    colors.background = 0;
    colors.signal = kSignal;
    colors.sel = kSel;
    colors.grid = 0x404040;
    colors.invalid = 0x808080;
    // The added 1 keeps these greys apart from the fixed ones. Unit 0 becomes 0x404041 beside the
    // grid's 0x404040, and unit 4 becomes 0x808081 beside the invalid colour 0x808080. A pixel can
    // therefore be traced to what drew it.
    for (std::size_t u = 0; u < colors.units.size(); ++u) colors.units[u] = 0x101010u * std::uint32_t(u % 8 + 4) + 1;
    colors.units[1] = kUnit1;
    painter.SetColors(colors);
    painter.BuildUnitPens(40);
    scan.ResetSweep(kTsRate, 1000, 800);
  }
  MultiVornRowData& add(MultiVornRowView view) {
    order.push_back(view.key);
    MultiVornRowData& row = scan.SyncRow(view);
    // Restarts the sweep after the row is known, so each row begins at tick 1000 with the same 800
    // pixels.
    scan.ResetSweep(kTsRate, 1000, 800);
    return row;
  }
  void tick(const std::vector<Bytes>& vdps, double now = 10) {
    // The batch has to stay alive while the scan walks it. The painter object below ends with this
    // function, so the image is complete before a test reads pixels.
    Batch batch(vdps);
    scan.Scan(batch.walk);
    QPainter p(&image);
    painter.DrawRows(p, scan, order, settings, now);
  }
  QRgb at(int x, int y) const { return image.pixel(x, y) & 0xFFFFFF; }

  QImage image;
  MultiVornScan scan;
  MultiVornPainter painter;
  MultiVornDrawSettings settings;
  std::vector<std::uint32_t> order;
};

// A square wave of +-0.5 with a period of 8000 samples (0.2 s at 40 kHz).
float square(std::int64_t i) { return (i / 4000) % 2 == 0 ? 0.5f : -0.5f; }

// Each packet's time is computed from its absolute sample number, so consecutive packets join
// without a gap or drift. One sample lasts 25 ticks at 40 kHz and 1000 ticks at 1 kHz. The last
// packet is shorter when the count does not divide evenly.
std::vector<Bytes> contTicks(int first, int count, int perTick, std::uint64_t t0, int rate, float (*wave)(std::int64_t),
                            std::uint16_t channel = 1, std::uint8_t source = kSrc) {
  std::vector<Bytes> out;
  const std::int64_t tps = std::int64_t(kTsRate / rate + 0.5);
  for (int at = first; at < first + count; at += perTick) {
    std::vector<float> s;
    for (int i = at; i < std::min(at + perTick, first + count); ++i) s.push_back(wave(i));
    out.push_back(mvpackets::cont(source, 4, channel, t0 + std::uint64_t(at * tps), s));
  }
  return out;
}

TEST(MultiVornPainter, TraceHoldsTwoLevelsAndEdgesWithTheCursorPastTheNewestData) {
  Scene s;
  MultiVornRowData& row = s.add(rowView(kSrc, 1, VDPTYPE_ANALOG_DEMUX_CONT, GridRect{0, 0, 800, 100}));
  // One sample covers 25 / 6250 = 0.004 pixels, so about 250 samples share a column. This makes
  // the test exercise the drawing of many samples per pixel.
  ASSERT_LT(row.pixelsPerSample, 1);
  for (const Bytes& b : contTicks(0, 40000, 1800, 1000, 40000, square)) s.tick({b});
  const double tpp = s.scan.Sweep().ticksPerPixel;
  const int newest = int(double(row.lastTs - 1000) / tpp);
  // y 25 is +0.5, 75 is -0.5; edges every 4000 samples (0.1 s = 16 px).
  for (int x = 0; x < newest; ++x) {
    // Near an edge the trace runs vertically between the two levels, so for one column either side
    // the height is not checked, just that something was drawn.
    bool edge = false;
    for (int k = 1; k <= 10; ++k) edge |= std::abs(x - int(k * 4000 * 25 / tpp)) <= 1;
    bool any = false;
    for (int y = 1; y < 100; ++y) {
      if (s.at(x, y) != Rgb(kSignal)) continue;
      any = true;
      if (!edge) {
        EXPECT_TRUE(std::abs(y - 25) <= 1 || std::abs(y - 75) <= 1) << "x " << x << " y " << y;
      }
    }
    EXPECT_TRUE(any) << "no trace at x " << x;
  }
  // The cursor one pixel past the newest sample's column, nothing drawn beyond.
  for (int y = 1; y < 100; ++y) EXPECT_EQ(s.at(newest + 1, y), Rgb(kSel)) << y;
  for (int x = newest + 2; x < 800; ++x)
    for (int y = 0; y < 100; y += 7) ASSERT_EQ(s.at(x, y), 0u) << x;
}

float level(std::int64_t) { return 0.5f; }

// Samples across the sweep's end: the part up to it at the right edge, the
// rest from the left of the next sweep, which later ticks extend and keep.
TEST(MultiVornPainter, SamplesCrossingTheSweepEndContinueAtTheLeft) {
  Scene s;
  MultiVornRowData& row = s.add(rowView(kSrc, 1, VDPTYPE_ANALOG_DEMUX_CONT, GridRect{0, 0, 800, 100}));
  // 4.9 s into the 5 s sweep, then 0.3 s in 45 ms ticks.
  const auto ticks = contTicks(196000, 12000, 1800, 1000, 40000, level);
  std::vector<int> lastX;
  for (const Bytes& b : ticks) {
    s.tick({b});
    // Must be read after each tick, because the row's sweep start moves forward by 5,000,000 ticks
    // once its data passes the end.
    lastX.push_back(int(double(row.lastTs - std::uint64_t(row.sweepStart)) / s.scan.Sweep().ticksPerPixel));
  }
  EXPECT_EQ(row.sweepStart, 1000 + 5000000);
  const int end = lastX.back();  // 0.2 s into the new sweep: 32 px
  EXPECT_NEAR(end, 32, 1);
  for (int x = 785; x < 799; ++x) EXPECT_EQ(s.at(x, 25), Rgb(kSignal)) << x;
  for (int x = 1; x < end; ++x) EXPECT_EQ(s.at(x, 25), Rgb(kSignal)) << x;
  // These columns lie between the cursor and the end of the old sweep and received no data in
  // either sweep.
  for (int x = end + 2; x < 780; ++x) ASSERT_EQ(s.at(x, 25), 0u) << x;
  EXPECT_EQ(s.at(end + 1, 50), Rgb(kSel));
}

TEST(MultiVornPainter, TicksInTheUnitsLane) {
  Scene s;
  MultiVornRowData& row = s.add(rowView(kSrc, 3, VDPTYPE_SPIKE, GridRect{0, 100, 800, 196}, 40000, 2));
  (void)row;
  s.settings.showScopes = false;
  std::vector<std::uint64_t> times;
  // A spacing of 83000 ticks is about 13 pixels, so neighbouring ticks cannot touch, and all
  // twelve fit in the first sweep.
  for (int k = 0; k < 12; ++k) times.push_back(1000 + std::uint64_t(k) * 83000);
  for (int k = 0; k < 12; k += 3) {
    std::vector<Bytes> batch;
    for (int j = k; j < k + 3; ++j) batch.push_back(mvpackets::spike(kSrc, 3, 1, times[std::size_t(j)], std::vector<float>(32, 0.1f)));
    s.tick(batch);
  }
  const double tpp = s.scan.Sweep().ticksPerPixel;
  // Three lanes of 32 px: unit 1's runs 133 .. 162.
  for (const std::uint64_t t : times) {
    const int x = int(double(t - 1000) / tpp);
    for (int y = 133; y <= 162; ++y) EXPECT_EQ(s.at(x, y), Rgb(kUnit1)) << x << " " << y;
  }
  // The reverse check: the unit's colour may not appear outside its lane or away from a spike. The
  // 2 pixels of slack allow for the width of a tick.
  for (int x = 0; x < 800; ++x)
    for (int y = 100; y < 196; ++y) {
      if (s.at(x, y) != Rgb(kUnit1)) continue;
      bool near = false;
      for (const std::uint64_t t : times) near |= std::abs(x - int(double(t - 1000) / tpp)) <= 2;
      EXPECT_TRUE(near && y >= 133 && y <= 162) << x << " " << y;
    }
  // A lane of 3 pixels or less switches the lanes off.
  Scene thin;
  thin.add(rowView(kSrc, 3, VDPTYPE_SPIKE, GridRect{0, 100, 800, 109}, 40000, 2));
  thin.settings.showScopes = false;
  thin.tick({mvpackets::spike(kSrc, 3, 1, 5000, std::vector<float>(32, 0.1f))});
  // Drawing changes the settings it is given. Nine pixels over three lanes leave 3 each, and the
  // flag is switched off in the caller's own object.
  EXPECT_FALSE(thin.settings.unitTimelines);
}

TEST(MultiVornPainter, EventTicksInTheirRowOrAcrossAll) {
  struct Case {
    bool overlay;
    int top;     // first pixel of the tick
    int bottom;  // last pixel
    QRgb color;
  };
  // A 20-pixel row at 300 (a gap of one pixel each end); an overlay spans from
  // below the axis strip to above the last row's bottom.
  for (const Case& c : {Case{false, 301, 318, Rgb(0x101010u * 4 + 1)}, Case{true, 26, 357, Rgb(kSel)}}) {
    Scene s;
    MultiVornRowView view = rowView(kSrc, 5, VDPTYPE_DIGITALBIT, GridRect{0, 300, 800, 320}, 1000);
    view.overlay = c.overlay;
    s.add(view);
    s.settings.overlayBottom = 360;
    const std::vector<std::uint64_t> times = {51000, 260000, 1900000};
    for (const std::uint64_t t : times) s.tick({mvpackets::event(kSrc, 5, t, VDPTYPE_DIGITALBIT)});
    for (const std::uint64_t t : times) {
      const int x = int(double(t - 1000) / s.scan.Sweep().ticksPerPixel);
      // The pixels just outside both ends are checked as well, since a tick that is too long would
      // still pass the loop below.
      EXPECT_NE(s.at(x, c.top - 1), c.color) << x;
      for (int y = c.top; y <= c.bottom; ++y) EXPECT_EQ(s.at(x, y), c.color) << x << " " << y;
      EXPECT_NE(s.at(x, c.bottom + 1), c.color) << x;
      EXPECT_NE(s.at(x + 2, (c.top + c.bottom) / 2), c.color) << x;
    }
  }
}

// Runs from 0.4 at both ends down to about -0.37 in the middle, with the jitter added on top.
float vShape(int i, float jitter) { return std::fabs(float(i) - 15.5f) / 15.5f * 0.8f - 0.4f + jitter; }

TEST(MultiVornPainter, ScopeWaveformInsideItsEnvelopeShade) {
  Scene s;
  MultiVornRowView view = rowView(kSrc, 3, VDPTYPE_SPIKE, GridRect{200, 0, 1000, 120}, 40000, 2);
  view.scopeBox = GridRect{0, 0, 200, 120};
  view.unitCells[0] = GridRect{0, 0, 100, 120};
  view.unitCells[1] = GridRect{100, 0, 200, 120};
  s.add(view);
  // Uniform jitter of 0.1 has a standard deviation of about 0.058, so three of them reach about
  // 0.17. That is more than the jitter itself, which keeps the newest waveform inside the shade.
  s.settings.varianceSigmas = 3;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.1f, 0.1f);
  std::uint64_t t = 2000;
  // Six batches of ten give 60 waveforms, enough for the envelope to appear.
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<Bytes> vdps;
    for (int k = 0; k < 10; ++k) {
      std::vector<float> w(32);
      for (int i = 0; i < 32; ++i) w[std::size_t(i)] = vShape(i, jitter(rng));
      vdps.push_back(mvpackets::spike(kSrc, 3, 1, t += 20000, w));
    }
    // Invalidated units never reach the 64 statistics.
    vdps.push_back(mvpackets::spike(kSrc, 3, 255, t += 20000, std::vector<float>(32, 0.3f)));
    s.tick(vdps);
  }
  const QRgb shade = s.painter.ShadeColor(1).rgb() & 0xFFFFFF;
  const QRgb pen = s.painter.EnvelopeColor(1).rgb() & 0xFFFFFF;
  int waveformPixels = 0, shadePixels = 0;
  for (int x = 104; x < 196; ++x) {
    // With these starting values a column without an envelope fails both comparisons below as soon
    // as it holds a waveform pixel, so a missing shade cannot pass unnoticed.
    int firstEnvelope = 1000, lastEnvelope = -1;
    for (int y = 1; y < 119; ++y) {
      const QRgb c = s.at(x, y);
      if (c == shade || c == pen) {
        firstEnvelope = std::min(firstEnvelope, y);
        lastEnvelope = y;
        shadePixels += c == shade;
      }
    }
    for (int y = 1; y < 119; ++y)
      if (s.at(x, y) == Rgb(kUnit1)) {
        ++waveformPixels;
        EXPECT_GT(y, firstEnvelope) << x;
        EXPECT_LT(y, lastEnvelope) << x;
      }
  }
  EXPECT_GT(waveformPixels, 100);
  EXPECT_GT(shadePixels, 500);
  // The V: low in the middle of the cell, high at its sides (y grows downward).
  int yMid = -1, ySide = -1;
  for (int y = 1; y < 119 && (yMid < 0 || ySide < 0); ++y) {
    if (yMid < 0 && s.at(150, y) == Rgb(kUnit1)) yMid = y;
    if (ySide < 0 && s.at(103, y) == Rgb(kUnit1)) ySide = y;
  }
  EXPECT_GT(yMid, 70);
  EXPECT_LT(ySide, 40);
  // Before 50 waveforms no envelope: the window's first batch drew none.
  Scene early;
  early.add(view);
  std::vector<Bytes> vdps;
  for (int k = 0; k < 49; ++k) vdps.push_back(mvpackets::spike(kSrc, 3, 1, 3000 + std::uint64_t(k) * 100, std::vector<float>(32, 0.1f)));
  early.tick(vdps);
  // The 50th waveform arrives alone in a second tick and is still drawn without a shade.
  early.tick({mvpackets::spike(kSrc, 3, 1, 9000, std::vector<float>(32, 0.1f))});
  for (int x = 100; x < 200; ++x)
    for (int y = 0; y < 120; ++y) ASSERT_NE(early.at(x, y), shade);
}

float tone(std::int64_t i) { return 0.05f * float(std::sin(2 * std::numbers::pi * 100.0 * double(i) / 1000.0)); }

// Turns a spectrogram colour back into a level from 0 to 1. Hues run from 210 down through 0 to
// 345, so those above 300 are moved below zero first: 345 becomes -15, and (210 + 15) / 225 = 1.
// Black has no hue and Qt reports -1 for it, which gives about 2.5, so an unpainted pixel would
// count as the hottest.
double heat(QRgb rgb) {
  // Back from the hue: 210 degrees is 0, 345 is 1.
  double hue = QColor(rgb).hsvHueF() * 360;
  if (hue > 300) hue -= 360;
  return (210 - hue) / 225;
}

TEST(MultiVornPainter, SpectrogramColumnHottestAtTheTonesRow) {
  Scene s;
  MultiVornRowView view = rowView(kSrc, 1, VDPTYPE_ANALOG_DEMUX_CONT, GridRect{0, 200, 800, 300}, 1000);
  view.spectrogram = true;
  MultiVornRowData& row = s.add(view);
  ASSERT_TRUE(row.IsSpectrogramRow());
  s.settings.showScopes = false;
  const auto ticks = contTicks(0, 2000, 45, 1000, 1000, tone);
  // 100 Hz over bins 2 .. 102 (1.953 Hz each) on 100 pixel rows.
  const int toneY = 299 - int((100 / (1000.0 / 512) - 2) * 100 / 101.0 + 0.5);
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    s.tick({ticks[k]});
    if (k < 20) continue;  // the FIFO fills first
    // The erase position is the cursor's column, so the newest spectrum is in the column just
    // before it.
    const int x = row.erasePos - 1;
    ASSERT_GT(x, 0);

    int hottest = -1;
    double best = -1;
    for (int y = 200; y < 300; ++y)
      if (heat(s.at(x, y)) > best) best = heat(s.at(x, y)), hottest = y;
    EXPECT_NEAR(hottest, toneY, 2) << "tick " << k;
    EXPECT_GT(best, 0.3);
    // These rows stand for roughly 190 Hz and 12 Hz, far from the tone, and have to stay cold.
    EXPECT_LT(heat(s.at(x, 205)), 0.05);
    EXPECT_LT(heat(s.at(x, 295)), 0.05);
    for (int y = 201; y < 299; ++y) ASSERT_EQ(s.at(row.erasePos, y), Rgb(kSel));
  }
}

// How packets are grouped into ticks depends on timing, so it must not affect the picture. One
// scene gets all packets in a single batch and the other gets them in two, with the continuous
// rows cut at 0.25 s. The slow row has 10000 ticks per sample, or 1.6 pixels, so its line has to
// be joined across the cut.
TEST(MultiVornPainter, OneBatchOrTwoTicksGiveTheSamePixels) {
  const auto scene = [](Scene& s) {
    s.add(rowView(kSrc, 1, VDPTYPE_ANALOG_DEMUX_CONT, GridRect{0, 0, 800, 100}));
    s.add(rowView(kSrc + 1, 2, VDPTYPE_ANALOG_DEMUX_CONT, GridRect{0, 100, 800, 200}, 100));
    MultiVornRowView spk = rowView(kSrc, 3, VDPTYPE_SPIKE, GridRect{200, 200, 1000, 300}, 40000, 2);
    spk.scopeBox = GridRect{0, 200, 200, 300};
    spk.unitCells[1] = GridRect{0, 200, 200, 300};
    s.add(spk);
  };
  std::vector<Bytes> fast = contTicks(0, 20000, 1000, 1000, 40000, square);
  std::vector<Bytes> slow = contTicks(0, 50, 5, 1000, 100, [](std::int64_t i) { return float(i % 7) * 0.1f - 0.3f; }, 2, kSrc + 1);
  std::vector<Bytes> all = fast;
  all.insert(all.end(), slow.begin(), slow.end());
  for (int k = 0; k < 8; ++k) all.push_back(mvpackets::spike(kSrc, 3, 1, 1000 + std::uint64_t(k) * 60000, std::vector<float>(32, 0.05f * k)));
  Scene one, two;
  scene(one);
  scene(two);
  one.settings.scopeRapidUpdate = two.settings.scopeRapidUpdate = false;
  one.tick(all);
  const std::vector<Bytes> firstHalf = {fast.begin(), fast.begin() + 10};
  std::vector<Bytes> a = firstHalf, b(fast.begin() + 10, fast.end());
  a.insert(a.end(), slow.begin(), slow.begin() + 5);
  b.insert(b.end(), slow.begin() + 5, slow.end());
  for (int k = 0; k < 8; ++k)
    (k < 4 ? a : b).push_back(mvpackets::spike(kSrc, 3, 1, 1000 + std::uint64_t(k) * 60000, std::vector<float>(32, 0.05f * k)));
  two.tick(a);
  two.tick(b);
  EXPECT_TRUE(one.image == two.image);
  // Counting the pixels that differ shows how far apart the images are when the comparison above
  // fails.
  int differing = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) differing += one.at(x, y) != two.at(x, y);
  EXPECT_EQ(differing, 0);
}

TEST(MultiVornPainter, EnvelopePensFollowTheShadePercent) {
  Scene s;
  struct Case {
    int percent;
    int unit;
    QColor shade;
    QColor pen;
  };
  // Unit 1 is pure red; units above 26 take the invalid colour 0x808080.
  for (const Case& c : {Case{40, 1, QColor(102, 0, 0), QColor(152, 0, 0)}, Case{100, 1, QColor(255, 0, 0), QColor(255, 0, 0)},
                        Case{0, 1, QColor(0, 0, 0), QColor(84, 0, 0)}, Case{50, 40, QColor(64, 64, 64), QColor(85, 85, 85)}}) {
    s.painter.BuildUnitPens(c.percent);
    EXPECT_EQ(s.painter.ShadeColor(c.unit), c.shade) << c.percent;
    EXPECT_EQ(s.painter.EnvelopeColor(c.unit), c.pen) << c.percent;
  }
}

}  // namespace
