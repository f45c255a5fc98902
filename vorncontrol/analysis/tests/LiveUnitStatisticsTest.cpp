/*
 * Checks the statistics kept for live spikes: unit counts over a ten-second window, interval and
 * autocorrelation histograms, and the rings that hold rate and waveform history. A fake spike
 * source supplies spikes newest first and a fixed clock decides where the window starts, so a
 * refresh gives the same numbers on each run. UpdateLiveStatistics counts ticks, refreshes the
 * newest rate entry when enough have passed, now and then pushes a new one, and reports through
 * the hint callback that the fixture records. History lengths must be set first, since without a
 * length there are no rings and nothing is computed.
 */
#include "vorncontrol/analysis/LiveUnitStatistics.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Spike {
  std::uint64_t timestamp;
  std::uint8_t unit;
};

// The spike set's live rings: per trode, spikes newest first.
class LiveRings : public LiveSpikeSource {
 public:
  explicit LiveRings(int trodes) : spikes(trodes) {}
  // The walk ends at the first spike the walker refuses, so spikes behind that one stay unseen
  // even if they would lie in the window.
  void WalkLiveSpikes(int trode, LiveSpikeWalker& walker) override {
    ++walks;
    for (const Spike& s : spikes[trode])
      if (!walker.Take(s.timestamp, s.unit)) return;
  }
  std::vector<std::vector<Spike>> spikes;
  // Lets a test prove that the rings were not read at all, which empty results alone would not
  // show.
  int walks = 0;
};

struct Hint {
  int code;
  std::uint8_t source;
  std::uint16_t channel;
};

constexpr double kFreq = 40000.0;

// 15 s after the first timestamp (0): the 10 s window starts at tick 200000.
LiveStatsClock ClockAt(double elapsed = 15.0, unsigned tickMs = 45) {
  LiveStatsClock c;
  // Wall-clock seconds at which the first timestamp arrived. Only the difference to now matters,
  // so 1000 is arbitrary; it keeps the elapsed time from being mistaken for the clock itself.
  c.firstTimestampClock = 1000.0;
  c.now = 1000.0 + elapsed;
  c.firstTimestamp = 0;
  c.timestampFreq = kFreq;
  c.tickPeriodMs = tickMs;
  return c;
}
// (15 - 10) s * 40000 ticks per second.
constexpr std::uint64_t kWindowStart = 200000;

class LiveUnitStatisticsTest : public ::testing::Test {
 protected:
  LiveUnitStatisticsTest()
      : stats(7, 1, [this](int code, std::uint8_t source, std::uint16_t ch) { hints.push_back({code, source, ch}); }) {}

  // One ring is made per element, with that element as the number of units of the trode; entries
  // is the ring length, and 0 means no rings.
  void Size(std::vector<std::uint16_t> units, std::uint32_t entries = 20) {
    unitCounts = std::move(units);
    stats.SetUnitRateHistoryLength(entries, unitCounts);
  }
  // Ticks until the next refresh has run (every tick here, with a 1 s tick).
  void Refresh(LiveRings& rings, const UnitHistogramOptions& options = {}, std::uint16_t current = 1,
               const LiveStatsClock& clock = ClockAt(15.0, 1000)) {
    // The clock used by default has a tick of 1000 ms, longer than the refresh period, so one call
    // is one refresh.
    stats.UpdateLiveStatistics(clock, options, current, rings);
  }
  UnitRateEntry Latest(std::uint16_t ch) const {
    // The pointer to the latest rates carries no length, so the ring's stride supplies it. A ring
    // must exist for this channel, or the call dereferences null.
    const UnitRateRing* ring = stats.GetUnitRateHistory(ch);
    return UnitRateEntry{std::span(stats.GetLatestUnitRates(ch), ring->GetStride())};
  }

  // Declared ahead of stats because the callback given to stats writes into it: members are built
  // in this order and destroyed in reverse, so the vector outlives its user.
  std::vector<Hint> hints;
  std::vector<std::uint16_t> unitCounts;
  LiveUnitStatistics stats;
};

// With a 45 ms tick a refresh comes every 4 ticks, so 80 ticks give 20 refreshes. Most of them
// rewrite the newest entry and post 120; those that also push an entry post 121.
TEST_F(LiveUnitStatisticsTest, FortyFiveMillisecondTickRefreshesEveryFourTicksAndPushesEveryTenth) {
  Size({3, 3});
  LiveRings rings(2);
  std::vector<std::pair<int, int>> refreshes;  // (tick, hint)
  for (int tick = 1; tick <= 80; ++tick) {
    // Emptied before each tick so that what is left afterwards belongs to this tick alone.
    hints.clear();
    stats.UpdateLiveStatistics(ClockAt(15.0, 45), {}, 1, rings);
    if (hints.empty()) continue;
    ASSERT_EQ(hints.size(), 2u) << "one hint per trode";
    EXPECT_EQ(hints[0].code, hints[1].code);
    EXPECT_EQ(hints[0].source, 0);
    EXPECT_EQ(hints[0].channel, 0);
    refreshes.push_back({tick, hints[0].code});
  }
  ASSERT_EQ(refreshes.size(), 20u);
  for (std::size_t i = 0; i < refreshes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refreshes[i].first, 4 * int(i + 1));
    // The first push comes with the ninth refresh and the next one ten later, at indexes 8 and 18.
    EXPECT_EQ(refreshes[i].second, i == 8 || i == 18 ? 121 : 120);
  }
  // Two pushes after the entry the ring was made with.
  EXPECT_EQ(stats.GetUnitRateHistory(1)->GetEntryCount(), 3u);
  EXPECT_EQ(stats.GetUnitRateHistory(2)->GetEntryCount(), 3u);
}

struct CadenceCase {
  const char* label;
  unsigned tickMs;
  // A period of 200 ms in whole ticks, at least one: 200 / 45 gives 4, 200 / 100 gives 2 and 1000
  // ms gives 1. A tick period of 0 cannot be divided by and is given 10 ticks.
  int ticksPerRefresh;
};
void PrintTo(const CadenceCase& c, std::ostream* os) { *os << c.label; }

class LiveUnitStatisticsCadence : public LiveUnitStatisticsTest, public ::testing::WithParamInterface<CadenceCase> {};

TEST_P(LiveUnitStatisticsCadence, RefreshesAboutFiveTimesASecond) {
  Size({1});
  LiveRings rings(1);
  std::vector<int> refreshTicks;
  for (int tick = 1; tick <= 30; ++tick) {
    const std::size_t before = hints.size();
    stats.UpdateLiveStatistics(ClockAt(15.0, GetParam().tickMs), {}, 1, rings);
    if (hints.size() > before) refreshTicks.push_back(tick);
  }
  ASSERT_FALSE(refreshTicks.empty());
  // Checks the multiples as well as the first refresh, so a tick counter that is not restarted
  // after a refresh would be noticed.
  for (std::size_t i = 0; i < refreshTicks.size(); ++i) EXPECT_EQ(refreshTicks[i], GetParam().ticksPerRefresh * int(i + 1));
}

INSTANTIATE_TEST_SUITE_P(TickPeriods, LiveUnitStatisticsCadence,
                         ::testing::Values(CadenceCase{"Fast", 45, 4}, CadenceCase{"Normal", 100, 2},
                                           CadenceCase{"NotConnected", 0, 10}, CadenceCase{"Slow", 1000, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// What one refresh counts in the window.
struct WindowCase {
  const char* label;
  std::uint16_t ringUnits;
  std::vector<Spike> spikes;  // newest first
  // Includes spikes whose unit has no count of its own, so it can be larger than the sum of
  // counts.
  int windowCount;
  std::vector<std::pair<int, std::uint32_t>> counts;  // unit, count (others 0)
  // Intervals between neighbouring spikes of the same unit that are shorter than the limit.
  std::vector<std::pair<int, std::uint32_t>> shorts;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.label; }

class LiveUnitStatisticsWindow : public LiveUnitStatisticsTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(LiveUnitStatisticsWindow, CountsSpikesPerUnitAndShortIntervals) {
  const WindowCase& c = GetParam();
  Size({c.ringUnits});
  LiveRings rings(1);
  rings.spikes[0] = c.spikes;
  Refresh(rings);
  const UnitRateEntry e = Latest(1);
  EXPECT_EQ(e.Time(), 15.0f);
  EXPECT_EQ(e.Units(), c.ringUnits);
  EXPECT_EQ(e.WindowCount(), c.windowCount);
  // Starts at unit 0 and visits the units a case does not list, so a count that lands on the wrong
  // unit fails too.
  for (int u = 0; u <= c.ringUnits; ++u) {
    SCOPED_TRACE("unit " + std::to_string(u));
    std::uint32_t count = 0, shortCount = 0;
    for (auto [unit, n] : c.counts)
      if (unit == u) count = n;
    for (auto [unit, n] : c.shorts)
      if (unit == u) shortCount = n;
    EXPECT_EQ(e.Count(u), count);
    EXPECT_EQ(e.ShortCount(u), shortCount);
  }
}

// 7.5 s after the first timestamp, well inside the window that starts at 5 s.
constexpr std::uint64_t kT = 300000;

// A unit is counted only if it is within both the ring's units and the histogram rows, which end
// at 26; units 27, 30 and 255 appear in the total alone. Intervals are taken per unit, so a spike
// of unit 1 between two of unit 2 does not hide their 400 ticks. In the last case a spike exactly
// at the window start counts, the one a tick earlier ends the walk, and the third is not reached
// although its time would fit.
INSTANTIATE_TEST_SUITE_P(
    Spikes, LiveUnitStatisticsWindow,
    ::testing::Values(
        WindowCase{"PerUnit", 3, {{kT, 1}, {kT - 5000, 0}, {kT - 9000, 1}, {kT - 12000, 3}}, 4, {{0, 1}, {1, 2}, {3, 1}}, {}},
        WindowCase{"ExcludedInTheTotalOnly", 3, {{kT, 255}, {kT - 5000, 2}}, 2, {{2, 1}}, {}},
        WindowCase{"AboveTheRingsUnitsInTheTotalOnly", 2, {{kT, 3}, {kT - 5000, 2}}, 2, {{2, 1}}, {}},
        WindowCase{"AboveTheHistogramRowsInTheTotalOnly", 32, {{kT, 30}, {kT - 5000, 27}, {kT - 9000, 26}}, 3, {{26, 1}}, {}},
        WindowCase{"FiveHundredTicksApartIsShort", 3, {{kT, 2}, {kT - 500, 2}}, 2, {{2, 2}}, {{2, 1}}},
        WindowCase{"ThousandTicksApartIsNot", 3, {{kT, 2}, {kT - 1000, 2}}, 2, {{2, 2}}, {}},
        WindowCase{"OtherUnitsBetweenDoNotBreakTheInterval", 3, {{kT, 2}, {kT - 100, 1}, {kT - 400, 2}}, 3, {{1, 1}, {2, 2}}, {{2, 1}}},
        WindowCase{"StopsAtTheFirstSpikeBeforeTheWindow",
                   3,
                   {{kWindowStart, 1}, {kWindowStart - 1, 1}, {kWindowStart + 10, 1}},
                   1,
                   {{1, 1}},
                   {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LiveUnitStatisticsTest, NothingIsInTheWindowBeforeTheFirstTimestamp) {
  Size({2});
  LiveRings rings(1);
  rings.spikes[0] = {{kT, 1}, {kT - 10, 1}};
  LiveStatsClock clock = ClockAt(15.0, 1000);
  // The largest timestamp and a clock of -1 stand for "no spike yet". Taken as real numbers they
  // would give an elapsed time of 1016 s, so both have to be recognised before the window and the
  // entry time are worked out.
  clock.firstTimestamp = ~std::uint64_t(0);
  clock.firstTimestampClock = -1.0;
  Refresh(rings, {}, 1, clock);
  EXPECT_EQ(Latest(1).WindowCount(), 0);
  EXPECT_EQ(Latest(1).Time(), 0.0f);
}

TEST_F(LiveUnitStatisticsTest, LengthZeroComputesNothingAndPostsNothing) {
  Size({2}, 0);
  LiveRings rings(1);
  rings.spikes[0] = {{kT, 1}};
  for (int i = 0; i < 50; ++i) Refresh(rings);
  EXPECT_TRUE(hints.empty());
  EXPECT_EQ(rings.walks, 0);
  EXPECT_EQ(stats.GetUnitRateHistory(1), nullptr);
  EXPECT_EQ(stats.GetLatestUnitRates(1), nullptr);
  // A reset remakes a ring only where histories are switched on; with length 0 it must not bring
  // one into being.
  stats.ResetUnitRateHistory(1, 4);
  EXPECT_EQ(stats.GetUnitRateHistory(1), nullptr);
}

TEST_F(LiveUnitStatisticsTest, PushedEntriesKeepTheirCountsWhileTheNewestIsRewritten) {
  Size({2});
  LiveRings rings(1);
  rings.spikes[0] = {{kT, 1}};
  for (int i = 0; i < 9; ++i) Refresh(rings);  // the ninth pushes
  rings.spikes[0] = {{kT, 2}, {kT - 1, 2}};
  Refresh(rings);
  const UnitRateRing& ring = *stats.GetUnitRateHistory(1);
  ASSERT_EQ(ring.GetEntryCount(), 2u);
  // Slot 0 is the oldest entry, here the one completed by the push. The tenth refresh may write
  // only to the newest entry, so this one still shows unit 1 although the ring now holds spikes of
  // unit 2.
  const UnitRateEntry pushed{ring.GetEntry(ring.SlotOf(0))};
  EXPECT_EQ(pushed.Count(1), 1u);
  EXPECT_EQ(pushed.Count(2), 0u);
  EXPECT_EQ(Latest(1).Count(2), 2u);
  EXPECT_EQ(Latest(1).Count(1), 0u);
}

// A reset to another number of units carries the entries over: the count of unit 1 survives, and
// units the old ring did not have read kNone until a refresh writes them. The unchanged pointer
// for the second trode shows that its ring was left alone.
TEST_F(LiveUnitStatisticsTest, ResetUnitRateHistoryRemakesOnlyThatTrodesRing) {
  Size({2, 2});
  LiveRings rings(2);
  rings.spikes[0] = {{kT, 1}, {kT - 100, 2}};
  for (int i = 0; i < 9; ++i) Refresh(rings);
  const UnitRateRing* other = stats.GetUnitRateHistory(2);
  stats.ResetUnitRateHistory(1, 4);
  EXPECT_EQ(stats.GetUnitRateHistory(2), other);
  const UnitRateRing& ring = *stats.GetUnitRateHistory(1);
  EXPECT_EQ(ring.GetUnitCount(), 4);
  ASSERT_EQ(ring.GetEntryCount(), 2u);
  EXPECT_EQ(Latest(1).Count(1), 1u);
  EXPECT_EQ(Latest(1).Count(3), UnitRateRing::kNone);

  rings.spikes[0] = {{kT, 4}};
  Refresh(rings);
  EXPECT_EQ(Latest(1).Units(), 4);
  EXPECT_EQ(Latest(1).Count(4), 1u);
  // The refresh covers all four units, so kNone turns into a real zero for a unit without spikes.
  EXPECT_EQ(Latest(1).Count(3), 0u);
}

// Mode 1 fills the interval histogram and mode 2 the autocorrelation. Bins and width are set for
// both, so a test picks the histogram by mode alone.
UnitHistogramOptions Histograms(int mode, int bins = 100, int widthUSecs = 1000, bool smoothing = false) {
  UnitHistogramOptions o;
  o.mode = mode;
  o.isiBins = o.acBins = bins;
  o.isiBinWidthUSecs = o.acBinWidthUSecs = widthUSecs;
  o.smoothing = smoothing;
  return o;
}

std::vector<std::uint32_t> Row(const LiveUnitStatistics& s, LiveUnitStatistics::Histogram h, int unit, int bins) {
  // The row returned is longer than the bins in use, so only the first ones are compared; pass
  // kMaxBins to look at the whole row.
  const auto row = s.GetUnitHistogram(h, unit);
  return {row.begin(), row.begin() + bins};
}

std::vector<std::uint32_t> Bins(int bins, std::vector<std::pair<int, std::uint32_t>> set) {
  std::vector<std::uint32_t> row(bins, 0);
  for (auto [bin, value] : set) row[bin] = value;
  return row;
}

// 79 / 40 is 1 in whole numbers, so the interval belongs to bin 1. Unlike the rate entry, which is
// rewritten, the histogram adds up over refreshes.
TEST_F(LiveUnitStatisticsTest, IntervalOfSeventyNineTicksFallsInBinOne) {
  // 25 us ticks at 40 kHz: 1000 us bins are 40 ticks wide.
  Size({3});
  LiveRings rings(1);
  rings.spikes[0] = {{kT, 1}, {kT - 79, 1}};
  Refresh(rings, Histograms(1));
  EXPECT_EQ(Row(stats, LiveUnitStatistics::kInterval, 1, 100), Bins(100, {{1, 1}}));
  EXPECT_EQ(stats.GetLargestBin(LiveUnitStatistics::kInterval, 1), 1u);
  Refresh(rings, Histograms(1));  // still in the window: counted again
  EXPECT_EQ(Row(stats, LiveUnitStatistics::kInterval, 1, 100), Bins(100, {{1, 2}}));

  stats.ClearUnitStatistics();
  // With smoothing an interval adds 2 to its own bin and 1 to each neighbour, giving 1, 2, 1
  // around bin 1.
  Refresh(rings, Histograms(1, 100, 1000, true));
  EXPECT_EQ(Row(stats, LiveUnitStatistics::kInterval, 1, 100), Bins(100, {{0, 1}, {1, 2}, {2, 1}}));
}

// The spikes are on the second trode. While channel 1 is current they are left out of the
// histograms and no timestamps are kept for them.
TEST_F(LiveUnitStatisticsTest, HistogramsOnlyForTheCurrentTrode) {
  Size({3, 3});
  LiveRings rings(2);
  rings.spikes[1] = {{kT, 1}, {kT - 79, 1}};
  Refresh(rings, Histograms(1), 1);
  EXPECT_EQ(Row(stats, LiveUnitStatistics::kInterval, 1, 100), Bins(100, {}));
  EXPECT_TRUE(stats.GetKeptTimestamps(1).empty());
  Refresh(rings, Histograms(1), 2);
  EXPECT_EQ(Row(stats, LiveUnitStatistics::kInterval, 1, 100), Bins(100, {{1, 1}}));
  EXPECT_EQ(stats.GetKeptTimestamps(1).size(), 2u);
}

// With 100 bins the centre is bin 50. A pair 79 ticks apart is one bin away and counts once in
// each direction, in 49 and in 51.
TEST_F(LiveUnitStatisticsTest, AutocorrelationCountsBothOrdersAroundTheCentre) {
  Size({3});
  LiveRings rings(1);
  rings.spikes[0] = {{kT, 2}, {kT - 79, 2}};
  Refresh(rings, Histograms(2));
  EXPECT_EQ(Row(stats, LiveUnitStatistics::kAutocorrelation, 2, 100), Bins(100, {{49, 1}, {51, 1}}));
  stats.ClearUnitStatistics();
  Refresh(rings, Histograms(2, 100, 1000, true));
  // Each side spreads as 1, 2, 1, around 49 and around 51. The two spreads overlap in bin 50,
  // which therefore gets 1 + 1 = 2.
  EXPECT_EQ(Row(stats, LiveUnitStatistics::kAutocorrelation, 2, 100),
            Bins(100, {{48, 1}, {49, 2}, {50, 2}, {51, 2}, {52, 1}}));
  EXPECT_EQ(stats.GetLargestBin(LiveUnitStatistics::kAutocorrelation, 2), 2u);
}

// Options at their clamps never write past a row: the bins beyond B stay 0.
struct ClampCase {
  const char* label;
  UnitHistogramOptions options;
  double timestampFreq;
  std::vector<Spike> spikes;
  LiveUnitStatistics::Histogram histogram;
  std::vector<std::pair<int, std::uint32_t>> bins;  // of the whole 520-bin row, unit 1
};
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.label; }

class LiveUnitStatisticsClamps : public LiveUnitStatisticsTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(LiveUnitStatisticsClamps, KeepEveryCountInsideTheRow) {
  const ClampCase& c = GetParam();
  Size({2});
  LiveRings rings(1);
  rings.spikes[0] = c.spikes;
  LiveStatsClock clock = ClockAt(15.0, 1000);
  clock.timestampFreq = c.timestampFreq;
  Refresh(rings, c.options, 1, clock);
  // Comparing the full row catches writes beyond the bins in use, which a look at the configured
  // bins alone would miss.
  EXPECT_EQ(Row(stats, c.histogram, 1, LiveUnitStatistics::kMaxBins), Bins(LiveUnitStatistics::kMaxBins, c.bins));
  EXPECT_EQ(Row(stats, c.histogram, 2, LiveUnitStatistics::kMaxBins), Bins(LiveUnitStatistics::kMaxBins, {}))
      << "the next unit's row is untouched";
}

// The bin count is held to 1 through 520 and the width to at least one tick. An interval past the
// last bin is dropped, not added to it: with no bins asked for, 10 ticks go to bin 0 and 90 ticks
// vanish. Smoothing leaves out neighbours outside the row. With two autocorrelation bins the
// centre is 1 and both directions of a 10-tick pair land there, giving 2 + 2, with 1 + 1 in bin 0.
// The 2 MHz case needs large timestamps because its window starts at tick 10000000.
INSTANTIATE_TEST_SUITE_P(
    Options, LiveUnitStatisticsClamps,
    ::testing::Values(
        // Bins of 10 us are under a 25 us tick: one tick wide.
        ClampCase{"WidthBelowATick", Histograms(1, 100, 10), kFreq, {{kT, 1}, {kT - 7, 1}}, LiveUnitStatistics::kInterval, {{7, 1}}},
        // Above 1 MHz a tick is under a microsecond: taken as one.
        ClampCase{"TicksAboveOneMegahertz", Histograms(1, 100, 5), 2e6, {{1000000000, 1}, {1000000000 - 12, 1}}, LiveUnitStatistics::kInterval, {{2, 1}}},
        // Without a frequency a tick counts as a second: bins are one tick wide.
        ClampCase{"NoTimestampFrequency", Histograms(1, 100, 5), 0.0, {{kT, 1}, {kT - 12, 1}}, LiveUnitStatistics::kInterval, {{12, 1}}},
        ClampCase{"MoreBinsThanARow", Histograms(1, 5000, 1000), kFreq, {{kT, 1}, {kT - 40 * 519, 1}, {kT - 40 * 519 - 40 * 530, 1}}, LiveUnitStatistics::kInterval, {{519, 1}}},
        ClampCase{"MoreBinsThanARowSmoothed", Histograms(1, 5000, 1000, true), kFreq, {{kT, 1}, {kT - 40 * 519, 1}}, LiveUnitStatistics::kInterval, {{518, 1}, {519, 2}}},
        ClampCase{"NoBins", Histograms(1, 0, 1000), kFreq, {{kT, 1}, {kT - 10, 1}, {kT - 100, 1}}, LiveUnitStatistics::kInterval, {{0, 1}}},
        ClampCase{"NegativeWidth", Histograms(1, 10, -1000), kFreq, {{kT, 1}, {kT - 3, 1}}, LiveUnitStatistics::kInterval, {{3, 1}}},
        ClampCase{"TwoAutocorrelationBinsSmoothed", Histograms(2, 2, 1000, true), kFreq, {{kT, 1}, {kT - 10, 1}}, LiveUnitStatistics::kAutocorrelation, {{0, 2}, {1, 4}}},
        ClampCase{"AutocorrelationMoreBinsThanARow", Histograms(2, 600, 1000, true), kFreq, {{kT, 1}, {kT - 40 * 259, 1}}, LiveUnitStatistics::kAutocorrelation, {{0, 1}, {1, 2}, {2, 1}, {518, 1}, {519, 2}}}),
    [](const auto& info) { return std::string(info.param.label); });

// The cap applies to the timestamps kept for the histograms and not to the rate count, which still
// sees 1500. A thousand timestamps form 999 neighbouring intervals of 40 ticks, and 40 / 40 puts
// them in bin 1.
TEST_F(LiveUnitStatisticsTest, KeepsAtMostAThousandTimestampsPerUnit) {
  Size({2});
  LiveRings rings(1);
  // The oldest spike is 1499 * 40 = 59960 ticks back, at 240040, still inside the window;
  // otherwise the window and not the cap would limit the number.
  for (int i = 0; i < 1500; ++i) rings.spikes[0].push_back({kT - 40 * std::uint64_t(i), 1});
  Refresh(rings, Histograms(1));
  EXPECT_EQ(stats.GetKeptTimestamps(1).size(), 1000u);
  EXPECT_EQ(Latest(1).Count(1), 1500u);
  EXPECT_EQ(stats.GetUnitHistogram(LiveUnitStatistics::kInterval, 1)[1], 999u);
}

// Each pass adds the same interval once, so the bin equals the number of passes since the last
// clearing. Pass 10001 empties the row before it counts, which leaves 1 and not 0.
TEST_F(LiveUnitStatisticsTest, HistogramsStartAfreshEveryTenThousandPasses) {
  Size({2});
  LiveRings rings(1);
  rings.spikes[0] = {{kT, 1}, {kT - 79, 1}};
  for (int i = 0; i < 10000; ++i) Refresh(rings, Histograms(1));
  EXPECT_EQ(stats.GetUnitHistogram(LiveUnitStatistics::kInterval, 1)[1], 10000u);
  Refresh(rings, Histograms(1));
  EXPECT_EQ(stats.GetUnitHistogram(LiveUnitStatistics::kInterval, 1)[1], 1u);
}

TEST_F(LiveUnitStatisticsTest, ShortIntervalLimitFollowsTheWindowInMicroseconds) {
  // At 40 kHz a tick lasts 25 us, and 2000 / 25 = 80 ticks.
  stats.SetUnitStatsWindow(2000.0, kFreq);
  EXPECT_EQ(stats.GetShortIntervalLimit(), 80u);
  Size({2});
  LiveRings rings(1);
  rings.spikes[0] = {{kT, 1}, {kT - 79, 1}, {kT - 159, 1}};
  Refresh(rings);
  EXPECT_EQ(Latest(1).ShortCount(1), 1u);  // 79 ticks is short, 80 is not
}

TEST_F(LiveUnitStatisticsTest, WaveformHistoryEntriesCarryTimeUnitsAndValues) {
  const std::vector<std::uint16_t> units = {2, 0};
  stats.SetWaveformHistoryLength(10, units, 64);
  ASSERT_NE(stats.GetWaveformHistory(1), nullptr);
  // Eight bytes of head, then for each of the 2 units one 32-bit word and 64 floats: 8 + 2 * 65 *
  // 4 = 528.
  EXPECT_EQ(stats.GetWaveformHistory(1)->GetStride(), 8u + 2u * 65u * 4u);

  stats.AppendWaveformHistory(1, ClockAt(42.0), [](WaveformHistoryEntry& e) {
    e.SetUnitWord(2, 33);
    e.SetValue(2, 63, 0.5f);
  });
  const auto entry = stats.GetWaveformHistory(1)->GetNewest();
  EXPECT_EQ(unit_stats_layout::LoadFloat(entry, 0), 42.0f);
  EXPECT_EQ(unit_stats_layout::Load16(entry, 4), 2);
  EXPECT_EQ(unit_stats_layout::Load16(entry, 6), 64);
  // Unit words start at byte 8 with unit 1, which the callback did not set and which must read 0.
  EXPECT_EQ(unit_stats_layout::Load32(entry, 8), 0u);
  EXPECT_EQ(unit_stats_layout::Load32(entry, 12), 33u);
  // Values follow the unit words, one unit after another. Value 63 of unit 2 is at 8 + 4 * 129 =
  // 524, the last float of the entry.
  EXPECT_EQ(unit_stats_layout::LoadFloat(entry, 8 + 4 * (2 + 64 + 63)), 0.5f);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].code, 113);
  EXPECT_EQ(hints[0].source, 7);
  EXPECT_EQ(hints[0].channel, 1);

  // The fill callback may be null: the entry is still appended, just without values from the
  // caller.
  stats.AppendWaveformHistory(2, ClockAt(43.0), nullptr);  // a trode without units: no hint
  EXPECT_EQ(stats.GetWaveformHistory(2)->GetEntryCount(), 1u);
  EXPECT_EQ(hints.size(), 1u);
}

// Setting the same length again has to keep the ring and its entry, so that repeated settings do
// not wipe the history. A length of 0 removes it.
TEST_F(LiveUnitStatisticsTest, WaveformHistoryIsRemadeOnlyWhenItsLengthChanges) {
  const std::vector<std::uint16_t> units = {2};
  stats.AppendWaveformHistory(1, ClockAt(), nullptr);  // no length yet
  EXPECT_EQ(stats.GetWaveformHistory(1), nullptr);
  stats.SetWaveformHistoryLength(10, units, 32);
  stats.AppendWaveformHistory(1, ClockAt(), nullptr);
  const WaveformHistoryRing* ring = stats.GetWaveformHistory(1);
  stats.SetWaveformHistoryLength(10, units, 32);
  EXPECT_EQ(stats.GetWaveformHistory(1), ring);
  EXPECT_EQ(ring->GetEntryCount(), 1u);

  // Unlike the rate history, this reset drops the entries. It takes over the number of values per
  // unit, and the test looks the ring up again, since the earlier pointer may no longer be good.
  stats.ResetWaveformHistory(1, 5);
  EXPECT_EQ(stats.GetWaveformHistory(1)->GetUnitCount(), 5);
  EXPECT_EQ(stats.GetWaveformHistory(1)->GetValuesPerUnit(), 32);
  EXPECT_TRUE(stats.GetWaveformHistory(1)->IsEmpty());

  stats.SetWaveformHistoryLength(0, units, 32);
  EXPECT_EQ(stats.GetWaveformHistory(1), nullptr);
}

// Channels count from 1, so with four per trode channels 1 to 4 share the first ring and 5 to 8
// the second. Channel 0 and channel 9 have no trode and yield null.
TEST_F(LiveUnitStatisticsTest, ChannelsMapToTrodesAndChannelZeroHasNone) {
  LiveUnitStatistics tetrodes(3, 4, nullptr);
  const std::vector<std::uint16_t> units = {1, 2};
  tetrodes.SetUnitRateHistoryLength(5, units);
  EXPECT_EQ(tetrodes.GetUnitRateHistory(0), nullptr);
  EXPECT_EQ(tetrodes.GetUnitRateHistory(4)->GetUnitCount(), 1);
  EXPECT_EQ(tetrodes.GetUnitRateHistory(5)->GetUnitCount(), 2);
  EXPECT_EQ(tetrodes.GetUnitRateHistory(8), tetrodes.GetUnitRateHistory(5));
  EXPECT_EQ(tetrodes.GetUnitRateHistory(9), nullptr);
  tetrodes.ResetUnitRateHistory(9, 3);  // no such trode: nothing happens
  tetrodes.ResetUnitRateHistory(0, 3);
}

// The writer puts the same number into the words of all three units. If the reader could see an
// entry while it is being written, or while the full ring reuses its slot, the words would differ.
TEST_F(LiveUnitStatisticsTest, AnalysisThreadAppendsWhileTheGuiReadsUnderTheHistoryMutex) {
  const std::vector<std::uint16_t> units = {3};
  stats.SetWaveformHistoryLength(50, units, 8);
  std::thread analysis([this] {
    for (int i = 0; i < 2000; ++i)
      stats.AppendWaveformHistory(1, ClockAt(double(i)), [i](WaveformHistoryEntry& e) {
        for (int u = 1; u <= 3; ++u) e.SetUnitWord(u, std::uint32_t(i));
      });
  });
  int reads = 0;
  while (reads < 2000) {
    // Taken before the ring is looked up and held while it is read; the ring's own reader section
    // is entered second. Code that needs both must keep this order, or two threads could block
    // each other.
    std::lock_guard lock(stats.GetHistoryMutex());
    WaveformHistoryRing& ring = *stats.GetWaveformHistory(1);
    std::lock_guard reader(ring.ReaderSection());
    // The ring may still be empty on the first rounds; such a round checks nothing but counts as a
    // read.
    for (std::uint32_t i = 0; i < ring.GetEntryCount(); ++i) {
      const auto e = ring.GetEntry(ring.SlotOf(i));
      const std::uint32_t word = unit_stats_layout::Load32(e, 8);
      ASSERT_EQ(unit_stats_layout::Load32(e, 12), word);
      ASSERT_EQ(unit_stats_layout::Load32(e, 16), word);
    }
    ++reads;
  }
  analysis.join();
  // A ring of length 50 holds at most 49 entries, so after 2000 appends it stays at 49. The count
  // is read after the join, when no writer is left.
  EXPECT_EQ(stats.GetWaveformHistory(1)->GetEntryCount(), 49u);
}

}  // namespace
