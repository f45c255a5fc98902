/*
 * Checks the arithmetic behind the continuous-data displays: rates, sweep speed, scales,
 * full-scale voltage, sweep drawing and snapshot scrolling. The gather tests build packets into a
 * batch, let ContSweepSet sort them into one record a channel, and look at the samples and spikes
 * kept there. The trace tests hand a record to TraceChannel and log what it asks of its sink, so
 * drawing is checked as an ordered list of calls rather than as pixels. AfterDraw links the two
 * halves: it leaves the last sample in the record for the next gather to continue from.
 */
#include "vorncontrol/displays/BatchWalk.h"
#include "vorncontrol/displays/ContChannelSweep.h"
#include "vorncontrol/displays/ContScales.h"
#include "vorncontrol/displays/ContSourceState.h"

#include "vorncontrol/core/PoolReader.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/DataPool.h"

#include "support/DemoTopology.h"
#include "support/StateMachineConfig.h"
#include "support/TestNamespace.h"

#include "ContPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using contpackets::Batch;
using contpackets::Bytes;
using contpackets::spike;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The two ids differ so that one batch can mix continuous blocks, spikes and packets from the
// wrong sender, and a test can tell which of them the gather took.
constexpr std::uint8_t kSource = 2;
constexpr std::uint8_t kSorter = 5;

// Channel k's values k, then + 0.001 a sample.
Bytes contBlock(std::uint8_t source, std::uint16_t n, std::uint16_t m, std::uint64_t ts, std::uint16_t mField) {
  // Each value names its channel and sample: 3.002 is channel 3's third. A sample filed under the
  // wrong channel or in the wrong order therefore shows in a plain comparison. mField is what the
  // header claims, which may differ from the m samples a channel really in the payload.
  return contpackets::contBlock(source, n, m, ts, mField, [](int k, int i) { return float(k) + 0.001f * float(i); });
}
Bytes contBlock(std::uint8_t source, std::uint16_t n, std::uint16_t m, std::uint64_t ts) {
  return contBlock(source, n, m, ts, m);
}

// T = 25 is 1,000,000 ticks a second over 40,000 samples a second, so a block of three samples
// starting at 1000 is continued by one starting at 1075.
ContGatherParams params(std::int64_t T = 25) {
  ContGatherParams p;
  p.source = kSource;
  p.sorterSource = kSorter;
  p.ticksPerSample = T;
  return p;
}

}  // namespace

// T is R / fs rounded down: 1,000,000 / 30,000 = 33.3 gives 33. Each rate falls back on its own,
// so a bad fs leaves a good R alone. In the last case the quotient overflows a double to infinity,
// and T stops at 1e12 instead of being converted from it.
TEST(ContRates, UnusableRatesReadAsTheDefaultsAndTIsAtLeastOne) {
  struct Case {
    std::optional<double> fs, R;
    double wantFs, wantR;
    std::int64_t wantT;
  } cases[] = {
      {40000, 1000000, 40000, 1000000, 25},
      {40000, 40000, 40000, 40000, 1},
      {30000, 1000000, 30000, 1000000, 33},
      {std::nullopt, std::nullopt, 40000, 1000000, 25},
      {0, 1000000, 40000, 1000000, 25},
      {-1, kNaN, 40000, 1000000, 25},
      {kInf, 40000, 40000, 40000, 1},
      {40000, -kInf, 40000, 1000000, 25},
      {100000, 40000, 100000, 40000, 1},  // fs above 2R would make T 0
      {1e-300, 1e300, 1e-300, 1e300, 1000000000000},
  };
  for (const Case& c : cases) {
    const ContRates r = ContRates::From(c.fs, c.R);
    EXPECT_EQ(r.samplingRate, c.wantFs);
    EXPECT_EQ(r.timestampRate, c.wantR);
    EXPECT_EQ(r.ticksPerSample, c.wantT) << c.wantFs << " " << c.wantR;
  }
}

// The default is R / 40, which is 25 pixels... of 40 a second: 1,000,000 / 40 = 25,000. A new pane
// never goes below 1000, so 30 kHz gives 1000, while a layout loaded without the key takes the
// plain 750. A loaded value is held between 1 and R, and an unusable rate counts as 1,000,000,
// which is where 1e9 ends.
TEST(ContSweepSpeed, DefaultsForNewPanesAndLoadedLayouts) {
  struct Case {
    const char* what;
    SweepSpeedSetting setting;
    std::optional<double> laterRate;
    double want;
  } cases[] = {
      {"new at 40 kHz", SweepSpeedSetting::ForNewPane(40000), std::nullopt, 1000},
      {"new at 1 MHz", SweepSpeedSetting::ForNewPane(1000000), std::nullopt, 25000},
      {"new at 30 kHz", SweepSpeedSetting::ForNewPane(30000), std::nullopt, 1000},
      {"new before the rate, 1 MHz", SweepSpeedSetting::ForNewPane(std::nullopt), 1000000, 25000},
      {"loaded without the key at 30 kHz", SweepSpeedSetting::Loaded(std::nullopt, 30000), std::nullopt, 750},
      {"loaded without the key before the rate", SweepSpeedSetting::Loaded(std::nullopt, std::nullopt), 30000, 750},
      {"loaded without the key at 1 MHz", SweepSpeedSetting::Loaded(std::nullopt, std::nullopt), 1000000, 25000},
      {"loaded 2000", SweepSpeedSetting::Loaded(2000.0, std::nullopt), 40000, 2000},
      {"loaded 0", SweepSpeedSetting::Loaded(0.0, std::nullopt), 40000, 1},
      {"loaded beyond R", SweepSpeedSetting::Loaded(1e12, std::nullopt), 40000, 40000},
      {"loaded NaN", SweepSpeedSetting::Loaded(kNaN, std::nullopt), 40000, 1000},
      {"loaded 1e9, rate NaN", SweepSpeedSetting::Loaded(1e9, std::nullopt), kNaN, 1000000},
  };
  // Not a const reference: OnRate settles the stored setting in place. A setting made without a
  // rate stays pending until then, and must have stopped being pending by the time its value is
  // compared.
  for (Case& c : cases) {
    if (c.laterRate) c.setting.OnRate(*c.laterRate);
    EXPECT_FALSE(c.setting.Pending()) << c.what;
    EXPECT_EQ(c.setting.Value(), c.want) << c.what;
  }
  // While pending the sweeps still have a divisor.
  EXPECT_EQ(SweepSpeedSetting::Loaded(std::nullopt, std::nullopt).Value(), SweepSpeedSetting::kUnresolved);
}

TEST(ContSweepSpeed, FasterAndSlowerStopAtOneTickAndAtOneSecondAPixel) {
  const double R = 40000;
  double P = 1000;
  // The count of 100 ends the loops should a step ever stop making progress, so such a failure
  // shows as a failed expectation and not as a test that hangs.
  int steps = 0;
  while (sweep_speed::CanSweepSlower(P, R) && steps < 100) P = sweep_speed::Slower(P, R), ++steps;
  EXPECT_EQ(P, R);
  EXPECT_LT(steps, 100);
  EXPECT_FALSE(sweep_speed::CanSweepSlower(P, R));
  steps = 0;
  while (sweep_speed::CanSweepFaster(P) && steps < 100) P = sweep_speed::Faster(P, R), ++steps;
  EXPECT_EQ(P, 1);
  EXPECT_LT(steps, 100);
  // The fastest speed must not be a dead end: from 1 tick a pixel a slower step is still on offer.
  // From 1.5 a faster step lands on 1 exactly and not below it.
  EXPECT_TRUE(sweep_speed::CanSweepSlower(1, R));
  EXPECT_EQ(sweep_speed::Faster(1.5, R), 1);
}

// The span is (width - x0) P / R: 1000 pixels of 1000 ticks at 40 kHz are 25 s. A label stands at
// x0 + 1 + time x R / P, so steps of 5 s are 200 pixels apart. The decimals follow the step: none
// for 5 s, one for 0.1 s, two for 0.01 s.
TEST(ContTimeScale, StepsLabelsPositionsAndFormats) {
  struct Case {
    int width, x0;
    double P, R;
    float span;
    double step;
    std::vector<int> xs;
    std::vector<std::string> texts;
  } cases[] = {
      {1000, 0, 1000, 40000, 25, 5, {1, 201, 401, 601, 801, 1001}, {"0s", "5s", "10s", "15s", "20s", "25s"}},
      {1015, 15, 1000, 40000, 25, 5, {16, 216, 416, 616, 816, 1016}, {"0s", "5s", "10s", "15s", "20s", "25s"}},
      {1000, 0, 20, 40000, 0.5f, 0.1, {1, 201, 401, 601, 801, 1001}, {"0.0s", "0.1s", "0.2s", "0.3s", "0.4s", "0.5s"}},
      {1000, 0, 2, 40000, 0.05f, 0.01, {1, 201, 401, 601, 801, 1001},
       {"0.00s", "0.01s", "0.02s", "0.03s", "0.04s", "0.05s"}},
      {800, 0, 25000, 1000000, 20, 5, {1, 201, 401, 601, 801}, {"0s", "5s", "10s", "15s", "20s"}},
  };
  for (const Case& c : cases) {
    const TimeScaleLayout t = LayoutTimeScale(c.width, c.x0, c.P, c.R);
    EXPECT_FLOAT_EQ(t.spanSeconds, c.span);
    EXPECT_DOUBLE_EQ(t.step, c.step);
    std::vector<int> xs;
    std::vector<std::string> texts;
    for (const TimeScaleLabel& l : t.labels) xs.push_back(l.x), texts.push_back(l.text);
    EXPECT_EQ(xs, c.xs) << c.P;
    EXPECT_EQ(texts, c.texts) << c.P;
  }
  // Beyond 5000 s every step fails: 1000 s, and never more labels than pixels.
  EXPECT_EQ(LayoutTimeScale(100, 0, 1e12, 40000).step, 1000);
  // These 100 pixels span 2.5e9 s, which at 1000 s a label would be 2.5 million labels; the bound
  // is what keeps the list small.
  EXPECT_LE(LayoutTimeScale(100, 0, 1e12, 40000).labels.size(), 101u);
  EXPECT_TRUE(LayoutTimeScale(100, 0, 0, 40000).labels.empty());
  EXPECT_TRUE(LayoutTimeScale(100, 0, kNaN, 40000).labels.empty());
}

// Full scale is half the input range over the product of both gains: 10 V / 2 / 1000 = 5 mV. With
// a gain of 20,000 it is 0.25 mV, given as 250 microvolts. A zero or NaN factor yields value 0 and
// unit 0, which the bracket and the readout treat as unknown.
TEST(ContFullScale, UnitsBracketAndReadouts) {
  struct Case {
    double range, gain, upstream, want;
    int unit;
  } cases[] = {
      {10, 1000, 1, 5, FullScale::kMillivolts},     {10, 20000, 1, 250, FullScale::kMicrovolts},
      {10, 1000, 2, 2.5, FullScale::kMillivolts},   {0, 1000, 1, 0, 0},
      {10, 0, 1, 0, 0},                             {10, 1000, 0, 0, 0},
      {kNaN, 1000, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const FullScale f = ComputeFullScale(c.range, c.gain, c.upstream);
    EXPECT_DOUBLE_EQ(f.value, c.want);
    EXPECT_EQ(f.unit, c.unit);
  }
  // The cell is 100 pixels high with its middle at y 68. Magnification 2 leaves 2.5 mV from the
  // middle to an edge, and the bracket marks three quarters of that, 1.875 mV. Three quarters of
  // 50 pixels is 37.5, drawn as 38, hence y 30 and y 106.
  const GridRect cell{0, 18, 400, 118};
  const auto bracket = LayoutVoltageBracket(ComputeFullScale(10, 1000, 1), 2, cell);
  ASSERT_TRUE(bracket);
  EXPECT_DOUBLE_EQ(bracket->value, 1.875);
  EXPECT_EQ(bracket->unit, FullScale::kMillivolts);
  EXPECT_EQ(bracket->points[0], (GridPoint{390, 30}));
  EXPECT_EQ(bracket->points[2], (GridPoint{395, 106}));
  EXPECT_EQ(bracket->topText, (GridPoint{389, 30}));
  EXPECT_EQ(bracket->bottomText, (GridPoint{389, 99}));
  EXPECT_FALSE(LayoutVoltageBracket(ComputeFullScale(10, 0, 1), 2, cell));
  EXPECT_FALSE(LayoutVoltageBracket(ComputeFullScale(10, 1000, 1), kNaN, cell));

  // 50 pixels above the middle at magnification 1 is the full scale.
  const CursorReadout r = ReadoutAt({100, 18}, cell, 1, ComputeFullScale(10, 1000, 1), 1000, 40000, 4000.0);
  EXPECT_DOUBLE_EQ(r.voltage, 5);
  EXPECT_EQ(r.voltageUnit, FullScale::kMillivolts);
  // Pixel 100 is 100,000 ticks into a sweep whose origin is 4000, so the time is 104,000 / 40,000
  // = 2.6 s. Without an origin the time is blank, and without a known full scale the voltage is.
  EXPECT_DOUBLE_EQ(r.seconds, (100 * 1000 + 4000) / 40000.0);
  const CursorReadout blank = ReadoutAt({100, 18}, cell, 1, ComputeFullScale(10, 0, 1), 1000, 40000, std::nullopt);
  EXPECT_EQ(blank.voltage, CursorReadout::kBlank);
  EXPECT_EQ(blank.seconds, CursorReadout::kBlank);
}

TEST(ContSourceState, RatesRangeAndFullScaleFromTheMirroredState) {
  using enginetest::DemoTopology;
  DemoTopology t;
  t.samplingRate = 30000;
  VDPStateMachine m;
  enginetest::defineDemoTopology(m, t);
  enginetest::defineDemoSettings(m, t);
  const std::uint8_t emulo = t.Source(DemoTopology::kEmulo, 0), band = t.Source(DemoTopology::kSpikeBand, 0);
  // Feeds a packet to the state machine as if it had arrived, which is how the ranges and gains
  // below get there.
  auto put = [&m](const Bytes& b) { m.Write(reinterpret_cast<const VDPHeader*>(b.data())); };

  // The spike band holds no rate of its own: its input's.
  ContSourceState s = ReadContSourceState(m, band);
  EXPECT_EQ(s.rates.samplingRate, 30000);
  EXPECT_EQ(s.rates.timestampRate, 40000);
  // 40,000 / 30,000 rounds down to 1 tick a sample.
  EXPECT_EQ(s.rates.ticksPerSample, 1);
  EXPECT_EQ(ReadContSourceState(VDPStateMachine{}, band).rates, ContRates::From(std::nullopt, std::nullopt));

  put(testsupport::cfgFloats(emulo, vdp_param::ADCINPUT_VOLTAGE_RANGE, -5.0f, 5.0f));
  put(testsupport::cmdOf(emulo, 1, vdp_param::GAIN, 1000.0f));
  put(testsupport::cmdOf(emulo, 2, vdp_param::GAIN, 20000.0f));
  EXPECT_FLOAT_EQ(ReadContSourceState(m, band).InputSpan(), 10.0f);
  struct Case {
    std::uint8_t source;
    std::uint16_t channel;
    double value;
    int unit;
  } cases[] = {
      {emulo, 1, 5, FullScale::kMillivolts},
      {emulo, 2, 250, FullScale::kMicrovolts},
      {band, 1, 5, FullScale::kMillivolts},  // the gain upstream
      {200, 1, 0, 0},                        // not in the topology
  };
  // The band's channel 1 has no gain of its own here, so its 5 mV shows that the lookup went on to
  // the input feeding it. A source outside the topology gives the unknown full scale and no error.
  for (const Case& c : cases) {
    const FullScale f = ComputeFullScale(m, c.source, c.channel);
    EXPECT_DOUBLE_EQ(f.value, c.value) << int(c.source) << " " << c.channel;
    EXPECT_EQ(f.unit, c.unit) << int(c.source) << " " << c.channel;
  }
  // A gain of zero would be a division by zero; the full scale must report itself unknown instead.
  put(testsupport::cmdOf(emulo, 3, vdp_param::GAIN, 0.0f));
  EXPECT_FALSE(ComputeFullScale(m, emulo, 3).Known());
}

namespace {

// What a trace asks for, in order.
struct Recorder : ContTraceSink {
  // Which fields count depends on the kind: clear and overlay fill from and to, samples fills
  // count, x and firstValue, while ticks and cursor put their single position in from.
  struct Call {
    std::string what;
    int from = 0, to = 0;
    std::size_t count = 0;
    double x = 0;
    float firstValue = 0;
  };
  void ClearBand(int from, int to) override { calls.push_back({"clear", from, to}); }
  // The first value is copied during the call because the record changes while the trace runs:
  // samples already drawn are dropped when a sweep wraps, and an index kept for later would point
  // at another sample.
  void Samples(ContChannelSweep& r, std::size_t first, std::size_t count, double x, double, const TraceY&) override {
    calls.push_back({"samples", 0, 0, count, x, r.samples[first]});
  }
  void SpikeTicks(const ContChannelSweep&, double origin) override { calls.push_back({"ticks", int(origin)}); }
  void Overlay(int from, int to) override { calls.push_back({"overlay", from, to}); }
  void Cursor(int x) override { calls.push_back({"cursor", x}); }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> k;
    for (const Call& c : calls) k.push_back(c.what);
    return k;
  }
  std::vector<Call> calls;
};

// Each sample's value is its index, so a first value of 19 in a recorded call means that the 20th
// sample was the first one drawn.
ContChannelSweep recordOf(std::size_t n, std::int64_t t0, double origin = 0) {
  ContChannelSweep r;
  r.Clear(1);
  r.firstSampleTs = t0;
  r.sweepOrigin = origin;
  for (std::size_t i = 0; i < n; ++i) r.samples.push_back(float(i));
  return r;
}

}  // namespace

// One sample gives no line to draw. It has to stay with its timestamp, so that the samples of the
// next tick can be joined to it.
TEST(ContTrace, ASingleSampleDrawsNothingAndIsKept) {
  ContChannelSweep r = recordOf(1, 5000);
  Recorder sink;
  TraceChannel(r, {0, 0, 1000, 100}, {}, sink);
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(r.samples.size(), 1u);
  EXPECT_EQ(r.firstSampleTs, 5000);
}

TEST(ContTrace, ASweepWrapsAtTheRightEdgeWithTheLastTwoSamplesOfTheFirstPart) {
  // 1000 pixels at P 1000, T 25: the sweep is 1,000,000 ticks; the first
  // sample 500 ticks before its end.
  ContChannelSweep r = recordOf(30, 999500);
  Recorder sink;
  ContTraceParams p;
  p.ticksPerPixel = 1000;
  p.ticksPerSample = 25;
  p.timestampRate = 1000000;
  TraceChannel(r, {0, 0, 1000, 100}, p, sink);
  EXPECT_EQ(sink.Kinds(), (std::vector<std::string>{"clear", "samples", "overlay", "clear", "samples", "overlay"}));
  // The first 22 samples up to the right edge, from x 999.5.
  EXPECT_EQ(sink.calls[0].from, 1000);
  // Sample 21, the last of the first part, lies at 999.5 + 21 x 0.025 = 1000.025, and the band
  // reaches two pixels past its floor.
  EXPECT_EQ(sink.calls[0].to, 1002);
  EXPECT_EQ(sink.calls[1].count, 22u);
  EXPECT_DOUBLE_EQ(sink.calls[1].x, 999.5);
  EXPECT_EQ(sink.calls[2].from, 999);
  EXPECT_EQ(sink.calls[2].to, 1002);
  // The 21st (at the sweep's end) and the 22nd start the new sweep at the left edge.
  EXPECT_EQ(sink.calls[4].count, 10u);
  EXPECT_DOUBLE_EQ(sink.calls[4].x, 0);
  EXPECT_EQ(sink.calls[4].firstValue, 20.0f);
  EXPECT_EQ(sink.calls[3].from, 0);
  EXPECT_EQ(sink.calls[3].to, 2);  // floor(9 x 0.025) + 2
  // Sample 20 falls on tick 999,500 + 20 x 25 = 1,000,000, exactly the end of the sweep. It
  // belongs to both parts: it closes the line at the right edge and opens the next sweep, whose
  // origin and first sample are then the same tick.
  EXPECT_DOUBLE_EQ(r.sweepOrigin, 1000000);
  EXPECT_EQ(r.firstSampleTs, 1000000);
  // 1000 pixels a second: no cursor.
  EXPECT_EQ(r.lastCursorX, -1);
}

TEST(ContTrace, TheCursorStandsOnePixelPastTheNewestSampleBelow1000PixelsASecond) {
  struct Case {
    double P, R;
    int wantCursor;
  } cases[] = {
      {1000, 40000, 1 + 0 + 1},       // 40 px/s: samples at ticks 0 .. 29 (T 1)
      {1000, 999999, 1},              // just below 1000 px/s
      {1000, 1000000, -1},            // 1000 px/s
      {100, 1000000, -1},
  };
  for (const Case& c : cases) {
    ContChannelSweep r = recordOf(30, 1000);
    ContTraceParams p;
    p.ticksPerPixel = c.P;
    p.ticksPerSample = 1;
    p.timestampRate = c.R;
    Recorder sink;
    TraceChannel(r, {0, 0, 1000, 100}, p, sink);
    // The table only decides whether a cursor is due. Its column is worked out here from the
    // newest sample: tick 1029 at origin 0 and 1000 ticks a pixel lies in pixel 1, so the cursor
    // stands at 2.
    const int want = c.wantCursor == -1 ? -1 : int(std::floor((1000 + 29 - r.sweepOrigin) / c.P)) + 1;
    EXPECT_EQ(r.lastCursorX, want) << c.P << " " << c.R;
    // The remembered column and the request to the sink have to agree: a column without a drawn
    // cursor, or the reverse, would leave later drawing with a wrong idea of what is on screen.
    bool drew = false;
    for (const auto& call : sink.calls) drew |= call.what == "cursor";
    EXPECT_EQ(drew, want != -1);
  }
}

TEST(ContTrace, MoreThanASweepOfSamplesKeepsTheNewestSweepAndRestartsTheColumn) {
  ContChannelSweep r = recordOf(30, 0);
  // Stands for a column left open by an earlier draw. The samples it was gathered from are among
  // those dropped, so carrying it on would mix old extremes into the new trace.
  r.decimationColumn = 7;
  ContTraceParams p;
  p.ticksPerPixel = 25;  // 10 pixels: 250 ticks, 11 samples
  p.ticksPerSample = 25;
  p.timestampRate = 1000000;
  Recorder sink;
  TraceChannel(r, {0, 0, 10, 100}, p, sink);
  EXPECT_EQ(r.decimationColumn, -1);
  // 19 dropped; the kept ones start at tick 475, in the second sweep.
  ASSERT_FALSE(sink.calls.empty());
  float first = -1;
  for (const auto& c : sink.calls)
    if (c.what == "samples") {
      first = c.firstValue;
      break;
    }
  EXPECT_EQ(first, 19.0f);
  // The newest sample is at tick 29 x 25 = 725, and with 250 ticks a sweep that is in the third
  // one, which begins at 500.
  EXPECT_DOUBLE_EQ(r.sweepOrigin, 250 * 2);
}

// Zero, negative, NaN and infinite speeds give no usable sweep length, so nothing may reach the
// sink. A finite but enormous speed may draw, yet its positions must be bounded before they become
// pixels, because converting a double outside int's range is undefined. The limits checked allow
// one pixel left of the rectangle and two right of it.
TEST(ContTrace, HostileSweepSpeedsDrawNothingOrStayInRange) {
  for (double P : {0.0, -5.0, kNaN, kInf}) {
    ContChannelSweep r = recordOf(30, 1000);
    ContTraceParams p;
    p.ticksPerPixel = P;
    Recorder sink;
    TraceChannel(r, {0, 0, 1000, 100}, p, sink);
    EXPECT_TRUE(sink.calls.empty()) << P;
  }
  ContChannelSweep r = recordOf(30, 1000);
  ContTraceParams p;
  p.ticksPerPixel = 1e300;
  Recorder sink;
  TraceChannel(r, {0, 0, 1000, 100}, p, sink);
  for (const auto& c : sink.calls) {
    EXPECT_GE(c.from, -1) << c.what;
    EXPECT_LE(c.to, 1002) << c.what;
  }
  // A zero-width rectangle has no sweep.
  ContChannelSweep z = recordOf(30, 1000);
  Recorder none;
  TraceChannel(z, {5, 0, 5, 100}, {}, none);
  EXPECT_TRUE(none.calls.empty());
}

TEST(ContMinMaxColumns, OneColumnAPixelWithItsStateCarriedAcrossCalls) {
  // s = 1/4: four samples a column.
  const float a[] = {0.f, 0.5f, -0.5f, 0.f, 0.25f, 0.25f, 0.25f, 0.25f, 1.f};
  // A value v lands at y = 50 - 50 v, so 0.5 is at 25 and -0.5 at 75.
  const TraceY y{50, -50};
  std::vector<std::array<int, 3>> whole, split;
  ContChannelSweep r1 = recordOf(0, 0);
  ForEachMinMaxColumn(r1, a, 9, 10.0, 0.25, y, [&](int c, int t, int b) { whole.push_back({c, t, b}); });
  ContChannelSweep r2 = recordOf(0, 0);
  ForEachMinMaxColumn(r2, a, 5, 10.0, 0.25, y, [&](int c, int t, int b) { split.push_back({c, t, b}); });
  // The next call starts again at the last sample, as the tick keeps it.
  ForEachMinMaxColumn(r2, a + 4, 5, 11.0, 0.25, y, [&](int c, int t, int b) { split.push_back({c, t, b}); });
  EXPECT_EQ(whole, split);
  // Samples 0 to 3 lie in column 10 and 4 to 7 in column 11. Sample 8, at 10 + 8 x 0.25 = 12,
  // closes column 11 and opens column 12, which stays in the record and is not reported until a
  // later sample leaves it. That is why there are two columns and decimationColumn is 12.
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0], (std::array<int, 3>{10, 25, 75}));
  EXPECT_EQ(whole[1], (std::array<int, 3>{11, 37, 50}));  // the column also holds the sample that opened it
  EXPECT_EQ(r1.decimationColumn, 12);
}

TEST(ContGather, TouchedChannelsInOrderWithDisabledAndOffPageOnesSkipped) {
  // The second block at 1075 continues the first, 1000 + 3 x 25, so an accepted channel ends with
  // six samples. The block from the neighbouring source has the same shape and time and would
  // disturb those samples if the source were not checked.
  Batch batch({contBlock(kSource, 4, 3, 1000), contBlock(kSource + 1, 4, 3, 1000), spike(kSorter, 3, 2, 1010),
               spike(kSorter, 2, 1, 1020), contBlock(kSource, 4, 3, 1075)});
  ContSweepSet set;
  set.Reset(4);
  ContGatherParams p = params();
  int enableAsks = 0;
  p.enabled = [&](int k) { return ++enableAsks, k != 2; };
  p.onPage = [](int k) { return k != 1; };
  set.Gather(batch.walk, p);
  EXPECT_EQ(set.Touched(), (std::vector<int>{3, 4}));
  // Channels 2, 3 and 4 are on the page and two blocks arrive, yet there are three questions and
  // not six: an answer holds for the whole gather.
  EXPECT_EQ(enableAsks, 3);  // once a channel on the page and draw
  // Channel 3's block follows channels 1 and 2's whatever happened to them.
  EXPECT_EQ(set.Record(3).samples, (std::vector<float>{3.0f, 3.001f, 3.002f, 3.0f, 3.001f, 3.002f}));
  EXPECT_EQ(set.Record(3).firstSampleTs, 1000);
  EXPECT_TRUE(set.Record(2).samples.empty());
  // Spikes of channels on the page, enabled or not.
  EXPECT_EQ(set.Record(3).spikeTimes, (std::vector<std::uint64_t>{1010}));
  EXPECT_EQ(set.Record(3).spikeUnits, (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(set.Record(2).spikeTimes, (std::vector<std::uint64_t>{1020}));

  // The walk is the display's own: the same batch again gives the same.
  ContSweepSet again;
  again.Reset(4);
  again.Gather(batch.walk, p);
  EXPECT_EQ(again.Record(4).samples, set.Record(4).samples);
  EXPECT_EQ(batch.walk.Count(), 5u);
}

// The walk reads the tick's batch where the reader holds it, and the pool
// never sees it: what the tick reads next is what was written next.
class ContWalkOnTheTick : public testsupport::NamespacedTest {};

TEST_F(ContWalkOnTheTick, ADisplayReadsTheTicksBatchAndLeavesThePoolAlone) {
  DataPool pool;
  ASSERT_TRUE(pool.Open("Main", 256, true, true));
  for (const Bytes& b : {contBlock(kSource, 2, 8, 1000), spike(kSorter, 2, 1, 1100), contBlock(kSource, 2, 8, 1200)})
    ASSERT_TRUE(pool.WriteVDP(b.data()));
  ClientCxn cxn;
  ASSERT_EQ(cxn.Open("Main", true, false), 0);
  PoolReader reader(cxn, 64);
  reader.StartTick();
  int read = 0;
  while (reader.Next()) ++read;
  // The reader is drained before any display looks, so the gather can only succeed if the walk
  // finds the packets in the batch again without asking the reader for them.
  ASSERT_EQ(read, 3);

  BatchWalk walk;
  walk.Reset(reader);
  ContSweepSet set;
  set.Reset(2);
  set.Gather(walk, params());
  // Two blocks of 8 samples, the second at 1000 + 8 x 25 = 1200, join into 16 with the spike
  // packet between them.
  EXPECT_EQ(set.Record(2).samples.size(), 16u);
  EXPECT_EQ(set.Record(2).spikeTimes, (std::vector<std::uint64_t>{1100}));
  EXPECT_FALSE(walk.Truncated());
  // A second display walks the same batch from its start.
  ContSweepSet other;
  other.Reset(2);
  other.Gather(walk, params());
  EXPECT_EQ(other.Record(1).samples, set.Record(1).samples);

  ASSERT_TRUE(pool.WriteVDP(spike(kSorter, 1, 1, 1300).data()));
  reader.StartTick();
  std::vector<std::uint64_t> next;
  while (const VDPHeader* vdp = reader.Next()) next.push_back(vdp->m_ts);
  EXPECT_EQ(next, (std::vector<std::uint64_t>{1300}));
}

TEST(ContGather, SourcesOfMoreThan1023ChannelsKeepTheirEnableStatesPerChannel) {
  Batch batch({contBlock(kSource, 1100, 1, 1000)});
  ContSweepSet set;
  set.Reset(1100);
  ContGatherParams p = params();
  // The list shows that each channel is asked about itself: 1100 entries, with only 1050 refused,
  // leave 1099 touched. Were high channel numbers folded onto low ones, further channels would be
  // missing or 1050 would still hold samples.
  std::vector<int> asked;
  p.enabled = [&](int k) { return asked.push_back(k), k != 1050; };
  set.Gather(batch.walk, p);
  EXPECT_EQ(asked.size(), 1100u);
  EXPECT_EQ(set.Touched().size(), 1099u);
  EXPECT_EQ(set.Touched().back(), 1100);
  EXPECT_EQ(set.Record(1100).samples, (std::vector<float>{1100.0f}));
  EXPECT_TRUE(set.Record(1050).samples.empty());
}

TEST(ContGather, AGapReplacesWhatTheRecordHeld) {
  // After three samples from 1000 the next is due at 1075. A block there is appended; one a single
  // tick late, or one overlapping at 1050, replaces the record and sets its first timestamp.
  // Samples carry no times of their own, so the record must stay evenly spaced.
  struct Case {
    std::uint64_t secondTs;
    std::size_t want;
    std::int64_t wantFirst;
  } cases[] = {{1000 + 3 * 25, 6, 1000}, {1000 + 3 * 25 + 1, 3, 1076}, {1000 + 2 * 25, 3, 1050}};
  for (const Case& c : cases) {
    Batch batch({contBlock(kSource, 1, 3, 1000), contBlock(kSource, 1, 3, c.secondTs)});
    ContSweepSet set;
    set.Reset(1);
    set.Gather(batch.walk, params());
    EXPECT_EQ(set.Record(1).samples.size(), c.want);
    EXPECT_EQ(set.Record(1).firstSampleTs, c.wantFirst);
  }
}

TEST(ContGather, TimestampsAtTheEndOfTheRangeWrapInsteadOfOverflowing) {
  const std::uint64_t last = ~std::uint64_t(0);
  // The second timestamp passes 2^64 and comes out as 44. Unsigned arithmetic wraps by definition
  // while signed overflow is undefined, so the comparison for a gap has to be made in unsigned
  // terms for the blocks to join.
  Batch batch({contBlock(kSource, 1, 3, last - 30), contBlock(kSource, 1, 3, last - 30 + 75)});
  ContSweepSet set;
  set.Reset(1);
  set.Gather(batch.walk, params());
  EXPECT_EQ(set.Record(1).samples.size(), 6u);
  set.AfterDraw(1, 25);
  // Five of the six samples go, moving the start on by 5 x 25 = 125 ticks, again past the wrap.
  // The cast compares the signed field as the unsigned timestamp it came from.
  EXPECT_EQ(std::uint64_t(set.Record(1).firstSampleTs), last - 30 + 125);
  ContChannelSweep r = set.Record(1);
  r.samples.assign(40, 0.5f);
  // Takes every request and does nothing, since here only what the trace does to the record
  // matters.
  struct Null : ContTraceSink {
    void ClearBand(int, int) override {}
    void Samples(ContChannelSweep&, std::size_t, std::size_t, double, double, const TraceY&) override {}
    void SpikeTicks(const ContChannelSweep&, double) override {}
    void Overlay(int, int) override {}
    void Cursor(int) override {}
  } sink;
  ContTraceParams p;
  p.ticksPerPixel = 1;
  TraceChannel(r, {0, 0, 10, 10}, p, sink);
  EXPECT_LE(r.samples.size(), 40u);
}

TEST(ContGather, TheLastSampleJoinsTheNextTick) {
  Batch batch({contBlock(kSource, 1, 4, 1000)});
  ContSweepSet set;
  set.Reset(1);
  set.Gather(batch.walk, params());
  // Leaves the sample at 1000 + 3 x 25 = 1075. The next block at 1100 is one sample later, so it
  // counts as continuous and the line runs on from the old sample without a break between ticks.
  set.AfterDraw(1, 25);
  EXPECT_EQ(set.Record(1).samples, (std::vector<float>{1.003f}));
  EXPECT_EQ(set.Record(1).firstSampleTs, 1075);
  Batch next({contBlock(kSource, 1, 2, 1100)});
  set.Gather(next.walk, params());
  EXPECT_EQ(set.Record(1).samples.size(), 3u);
  EXPECT_EQ(set.Record(1).firstSampleTs, 1075);
}

TEST(ContGather, MalformedPacketsAreSkippedWithoutReadingPastThem) {
  struct Case {
    const char* what;
    std::vector<Bytes> vdps;
    std::size_t trailing;
    std::vector<int> touched;
    std::size_t samplesOf1;
  };
  Bytes tooMany = contBlock(kSource, 2, 4, 1000, 5);  // m says 5, the payload holds 4 a channel
  Bytes noChannels = contBlock(kSource, 2, 4, 1000);
  // Bytes 4 and 5 hold the channel count n, 6 and 7 the samples a channel m, and 2 and 3 the
  // length. With n at 0, working out m from the payload would divide by zero.
  noChannels[4] = noChannels[5] = 0;
  // Two channels of four floats are 16 words, so (16 / 2) / 2 = 4 samples a channel.
  Bytes derived = contBlock(kSource, 2, 4, 1000, 0);  // m 0: (words / 2) / n
  // Its time continues the block before it, so if the packet were taken despite its false length
  // channel 1 would hold 8 samples instead of 4.
  Bytes longer = contBlock(kSource, 1, 4, 1100);
  const std::uint16_t claim = 400;  // runs past the batch
  std::memcpy(&longer[2], &claim, 2);
  // 65,535 x 65,535 is more than a 32-bit int holds, and 16-bit operands are multiplied as int.
  // The size check has to use a wider type, or the product could overflow and pass.
  Bytes hugeCount = contBlock(kSource, 1, 4, 1000);
  const std::uint16_t many = 0xFFFF;
  std::memcpy(&hugeCount[4], &many, 2);
  std::memcpy(&hugeCount[6], &many, 2);
  Case cases[] = {
      {"m beyond the payload", {tooMany}, 0, {}, 0},
      {"no channels", {noChannels}, 0, {}, 0},
      {"m from the payload", {derived}, 0, {1, 2}, 4},
      {"n and m at their largest", {hugeCount}, 0, {}, 0},
      {"more channels than records", {contBlock(kSource, 8, 2, 1000)}, 0, {1, 2, 3, 4}, 2},
      {"a packet past the batch's end", {contBlock(kSource, 1, 4, 1000), longer}, 0, {1}, 4},
      {"half a header at the end", {contBlock(kSource, 1, 4, 1000)}, 8, {1}, 4},
  };
  for (const Case& c : cases) {
    Batch batch(c.vdps, c.trailing);
    ContSweepSet set;
    set.Reset(4);
    set.Gather(batch.walk, params());
    EXPECT_EQ(set.Touched(), c.touched) << c.what;
    EXPECT_EQ(set.Record(1).samples.size(), c.samplesOf1) << c.what;
  }
}

TEST(ContGather, SpikeChannelsOutsideTheRecordsAndTicksOffAreSkipped) {
  Bytes report = spike(kSorter, 3, 0, 60);  // the sorter's report of a parameter whose id is 3
  report[0] = VDPTYPE_ERRVAR;
  // Only the spike of channel 4 qualifies. Channels 0, 5 and 0xFFFF lie outside records 1 to 4,
  // one spike comes from a source that is not the sorter, and the report has another packet type
  // although its channel field reads 3.
  Batch batch({spike(kSorter, 0, 1, 10), spike(kSorter, 5, 1, 20), spike(kSorter, 0xFFFF, 1, 30),
               spike(kSorter, 4, 30, 40), spike(kSource, 1, 1, 50), report});
  ContSweepSet set;
  set.Reset(4);
  set.Gather(batch.walk, params());
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(set.Record(k).spikeTimes.empty()) << k;
  EXPECT_EQ(set.Record(4).spikeUnits, (std::vector<std::uint8_t>{30}));
  EXPECT_TRUE(set.Record(0).spikeTimes.empty());

  ContGatherParams noSorter = params();
  // A sorter source of 0 means there is none, and has the same effect as switching the ticks off.
  noSorter.sorterSource = 0;
  ContGatherParams ticksOff = params();
  ticksOff.showSpikeTicks = false;
  for (const ContGatherParams& p : {noSorter, ticksOff}) {
    ContSweepSet off;
    off.Reset(4);
    off.Gather(batch.walk, p);
    EXPECT_TRUE(off.Record(4).spikeTimes.empty());
  }
}

TEST(ContMasterAndSlave, TheSlaveDividesThePublishedWidthByItsTraceWidth) {
  ContSweepSet slave;
  slave.Reset(2);
  double P = 1000;
  EXPECT_FALSE(slave.AlignSlave({}, 800, 40000, P));
  EXPECT_EQ(P, 1000);  // nothing published: its own P kept
  // 2,000,000 ticks over 800 pixels are 2500 a pixel, so both panes sweep in the same time
  // whatever their widths. The published start goes into each record as first timestamp and
  // origin. The result is held between 1 and R: 500 / 800 would round to 0, and 2^62 / 800 is far
  // above 40,000.
  ASSERT_TRUE(slave.AlignSlave({123456, 2000000}, 800, 1000000, P));
  EXPECT_EQ(P, 2500);
  EXPECT_EQ(slave.Record(2).firstSampleTs, 123456);
  EXPECT_EQ(slave.Record(2).sweepOrigin, 123456);
  ASSERT_TRUE(slave.AlignSlave({0, 500}, 800, 1000000, P));
  EXPECT_EQ(P, 1);  // a width below the trace width would be 0
  ASSERT_TRUE(slave.AlignSlave({0, std::int64_t(1) << 62}, 800, 40000, P));
  EXPECT_EQ(P, 40000);

  ContSweepSet master;
  master.Reset(3);
  Batch batch({contBlock(kSource, 3, 2, 5000)});
  ContGatherParams p = params();
  p.onPage = [](int k) { return k != 1; };
  master.Gather(batch.walk, p);
  // Channel 1 is off the page, so channel 2 is the first touched and its origin is the one
  // published, cut to 4000. The width is 1000 pixels x 25,000 ticks. A set that touched nothing
  // leaves the shared values as they were.
  master.Record(2).sweepOrigin = 4000.7;
  SharedSweep shared;
  master.PublishMaster(shared, 1000, 25000);
  EXPECT_EQ(shared.start, 4000);
  EXPECT_EQ(shared.width, 25000000);
  ContSweepSet untouched;
  untouched.Reset(3);
  SharedSweep kept{7, 8};
  untouched.PublishMaster(kept, 1000, 25000);
  EXPECT_EQ(kept.start, 7);
  EXPECT_EQ(kept.width, 8);
}

TEST(ContSnapshotScroll, ShownSamplesPagingAndTheThumb) {
  SnapshotScroll v;
  ASSERT_TRUE(v.Layout(500000, 800, 0.025));
  EXPECT_EQ(v.total, 500000);
  // 800 pixels at 0.025 pixels a sample show 32,000 samples. A page moves by a tenth of that,
  // 3200, and a line by a hundredth, 320.
  EXPECT_EQ(v.shown, 32000);
  EXPECT_EQ(v.first, 0);
  v.OnHScroll(SnapshotScroll::PageRight, 0);
  EXPECT_EQ(v.first, 3200);
  v.OnHScroll(SnapshotScroll::LineRight, 0);
  EXPECT_EQ(v.first, 3520);
  v.OnHScroll(SnapshotScroll::PageLeft, 0);
  v.OnHScroll(SnapshotScroll::LineLeft, 0);
  EXPECT_EQ(v.first, 0);
  for (int code : {int(SnapshotScroll::Left), int(SnapshotScroll::Right), int(SnapshotScroll::EndScroll), 42}) {
    v.OnHScroll(code, 900);
    EXPECT_EQ(v.first, 0) << code;
  }
  v.OnHScroll(SnapshotScroll::LineLeft, 0);
  EXPECT_EQ(v.first, 0);

  SnapshotScroll t;
  ASSERT_TRUE(t.Layout(10000, 800, 0.1));
  EXPECT_EQ(t.shown, 8000);
  // The bar runs from 0 to 1000 over the total: 500 x 10,000 / 1000 = 5000. The end position gives
  // 10,000, past the last full cell, and stays so until the next Layout brings it back.
  t.OnHScroll(SnapshotScroll::ThumbPosition, 500);
  EXPECT_EQ(t.first, 5000);
  EXPECT_EQ(t.BarPosition(), 500);
  t.OnHScroll(SnapshotScroll::ThumbTrack, 1000);
  EXPECT_EQ(t.first, 10000);
  ASSERT_TRUE(t.Layout(10000, 800, 0.1));
  EXPECT_EQ(t.first, 10000 - 8000);  // the drawing clamps it to a full cell

  SnapshotScroll all;
  ASSERT_TRUE(all.Layout(500000, 4096, 0.001));
  // 4096 / 0.001 would be over four million samples, so the count stops at 400,000 although the
  // total is larger. A width over 4096 or a scale of 0 is refused.
  EXPECT_EQ(all.shown, 400000);
  EXPECT_FALSE(all.Layout(500000, 4097, 0.001));
  EXPECT_FALSE(all.Layout(500000, 800, 0));
}

TEST(ContSnapshotScroll, ThePolylineHoldsAtMost8192Points) {
  std::vector<float> values(400000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(std::sin(double(i) * 0.01));
  // The buffer has exactly the promised maximum, two points for each of 4096 columns; one more
  // would be written past its end. The scales run from 1000 samples a pixel to 3 pixels a sample,
  // to cover both crowded and sparse columns.
  std::vector<SnapshotPoint> out(SnapshotScroll::kMaxPoints);
  struct Case {
    int width;
    double s;
  } cases[] = {{4096, 0.001}, {4096, 0.5}, {4096, 1.0}, {800, 0.025}, {4096, 3.0}};
  for (const Case& c : cases) {
    SnapshotScroll v;
    ASSERT_TRUE(v.Layout(400000, c.width, c.s));
    const GridRect rect{0, 0, c.width, 100};
    const int n = SnapshotPoints(values.data(), v, rect, 1.0, c.s, out.data());
    EXPECT_LE(n, SnapshotScroll::kMaxPoints);
    EXPECT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_GE(out[std::size_t(i)].x, 0);
      EXPECT_LE(out[std::size_t(i)].x, c.width);
    }
  }
}
