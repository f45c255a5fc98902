/*
 * Checks how KvxChannelMap numbers the channels of a topology and finds them again in both
 * directions. Most tests share one topology: feedMixedTopology writes it into a VDPStateMachine,
 * mixedMap builds a map from that, and the parameterized cases look up single channels in it.
 * Their expected numbers all follow from the sources and pools listed there, so a change to that
 * list shifts many of them. The last group adds ranges by hand to test the limits of a single
 * range.
 */
#include "vornlib/state/KvxChannelMap.h"

#include "support/StateMachineConfig.h"
#include "support/StateVdps.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::uint16_t kSpikeDev = 550, kContDev = 552, kEventDev = 1000, kKeyboardDev = 3;

// The rate travels as a double, so tests can feed fractions, huge values and NaN; turning it into
// an integer is left to the map.
Bytes samplingFreq(std::uint8_t source, double hz) {
  return cfgValue(source, vdp_param::SAMPLING_FREQ, vdp::cfgDouble(hz));
}

// Pool 1 before pool 2, so spike source 7 (pool 1) is numbered before 2.
// Source 1 sits in both pools, 203 wants the 3-channel block 201 already has,
// 20 carries coordinates and 21 is in no pool.
void feedMixedTopology(VDPStateMachine& m) {
  // Each record refers only to ones listed before it: devices, then sources, then pools,
  // connections as (source, pool), and last the rates. Source 4 gets no rate, so that the default
  // shows.
  const std::vector<Bytes> vdps = {
      devDef(kSpikeDev), devDef(kContDev), devDef(kEventDev), devDef(kKeyboardDev),
      srcDef(1, kSpikeDev, 16, "A", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
      srcDef(2, kSpikeDev, 8, "B", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
      srcDef(7, kSpikeDev, 4, "late id", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
      srcDef(21, kSpikeDev, 4, "no pool", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
      srcDef(3, kContDev, 4, "C"), srcDef(4, kContDev, 2, "no rate"), srcDef(5, kContDev, 1, "fast"),
      srcDef(6, kContDev, 1, "absurd"),
      srcDef(10, kEventDev, 6, "strobed", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL),
      srcDef(11, kEventDev, 16, "single bit", VDPSUBTYPE_ACK, VDPTYPE_DIGITALBIT),
      srcDef(201, kEventDev, 3, "recording", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL),
      srcDef(202, kKeyboardDev, 8, "keys", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL),
      srcDef(203, kEventDev, 3, "second three", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL),
      srcDef(20, kSpikeDev, 4, "xy", VDPSUBTYPE_ACK, VDPTYPE_COORDINATES),
      poolDef(1), poolDef(2),
      poolCxn(1, 1), poolCxn(3, 1), poolCxn(7, 1), poolCxn(10, 1), poolCxn(11, 1), poolCxn(20, 1), poolCxn(201, 1),
      poolCxn(1, 2), poolCxn(2, 2), poolCxn(4, 2), poolCxn(5, 2), poolCxn(6, 2), poolCxn(202, 2), poolCxn(203, 2),
      samplingFreq(3, 999.6), samplingFreq(5, 300000.0), samplingFreq(6, 1e12),
  };
  // ASSERT_TRUE works only in a function returning void, so the machine is filled by reference. A
  // failure ends this helper but not its caller.
  for (const Bytes& v : vdps) ASSERT_TRUE(m.Write(hdr(v)));
}

// The state machine is gone when the map is returned, so the map must hold its own copies of
// everything the lookups need.
KvxChannelMap mixedMap() {
  VDPStateMachine m;
  feedMixedTopology(m);
  KvxChannelMap map;
  map.BuildFromTopology(m);
  return map;
}

using R = KvxChannelRange;

TEST(KvxChannelMap, BuildsOneRangePerSourceInTopologyOrder) {
  const KvxChannelMap map = mixedMap();
  // A range reads source, first source channel, count, first file channel, rate. Spike channels
  // count from 1 without gaps: 16 channels of source 1 put source 7 at 17, and its 4 put source 2
  // at 21. Source 1's second pool adds nothing. Continuous channels count from 0 in the same way,
  // giving 0, 4, 6 and 7.
  EXPECT_EQ(map.SpikeRanges(), (std::vector<R>{{1, 1, 16, 1, 0}, {7, 1, 4, 17, 0}, {2, 1, 8, 21, 0}}));
  // 999.6 Hz rounds to 1000; no rate at all is 40 kHz; an absurd one saturates.
  EXPECT_EQ(map.ContinuousRanges(), (std::vector<R>{{3, 1, 4, 0, 1000},
                                                    {4, 1, 2, 4, 40000},
                                                    {5, 1, 1, 6, 300000},
                                                    {6, 1, 1, 7, kMaxInt}}));
  // Event blocks start at a place set by the source and not by a running count: 3 channels at 257,
  // 6 at 241, the 8 keyboard channels at 101, and the 16-channel source at 1. Source 203 is left
  // out because source 201 took 257 first. The list keeps topology order, so file channels are not
  // ascending.
  EXPECT_EQ(map.EventRanges(),
            (std::vector<R>{{10, 1, 6, 241, 0}, {11, 1, 16, 1, 0}, {201, 1, 3, 257, 0}, {202, 1, 8, 101, 0}}));
}

TEST(KvxChannelMap, CountsAndHighestChannelsFollowTheRanges) {
  const KvxChannelMap map = mixedMap();
  // 16 + 4 + 8 for the spikes, 4 + 2 + 1 + 1 for the continuous channels and 6 + 16 + 3 + 8 for
  // the events.
  EXPECT_EQ(map.GetSpikeChannelCount(), 28);
  EXPECT_EQ(map.GetContinuousChannelCount(), 8);
  EXPECT_EQ(map.GetEventChannelCount(), 33);
  EXPECT_EQ(map.GetHighestSpikeChannel(), 28);
  // One less than the count, because continuous channels start at 0; for spikes the two are equal.
  EXPECT_EQ(map.GetHighestContinuousChannel(), 7);
}

enum class Kind { Spike, Continuous, Event };

// An expected value of -1 means that the channel has no file channel. maxRate is read for
// continuous cases only.
struct MapCase {
  const char* label;
  Kind kind;
  std::uint8_t source;
  std::uint16_t channel;
  std::int32_t expected;
  std::int32_t maxRate = KvxChannelMap::kWriterMaxRate;
};

class KvxChannelNumbers : public ::testing::TestWithParam<MapCase> {};

TEST_P(KvxChannelNumbers, MapSourceChannelsToFileChannels) {
  // Built once, by the first case that runs. The cases can share it because they only call lookups
  // on a const map.
  static const KvxChannelMap map = mixedMap();
  const MapCase& c = GetParam();
  switch (c.kind) {
    case Kind::Spike: EXPECT_EQ(map.MapSpikeChannel(c.source, c.channel), c.expected); break;
    case Kind::Continuous: EXPECT_EQ(map.MapContinuousChannel(c.source, c.channel, c.maxRate), c.expected); break;
    case Kind::Event: EXPECT_EQ(map.MapEventChannel(c.source, c.channel), c.expected); break;
  }
}

// The result is the first file channel plus the channel minus 1: channel 8 of source 2 is 21 + 8 -
// 1 = 28. Channel 9 must give -1, as it lies past the source's 8 channels. Channel 0 gives -1 too,
// since source channels count from 1.
INSTANTIATE_TEST_SUITE_P(
    Spike, KvxChannelNumbers,
    ::testing::Values(MapCase{"FirstSourceFirst", Kind::Spike, 1, 1, 1}, MapCase{"FirstSourceLast", Kind::Spike, 1, 16, 16},
                      MapCase{"PoolOrderBeforeId", Kind::Spike, 7, 1, 17},
                      MapCase{"SecondPoolFirst", Kind::Spike, 2, 1, 21}, MapCase{"SecondPoolLast", Kind::Spike, 2, 8, 28},
                      MapCase{"PastTheSource", Kind::Spike, 2, 9, -1}, MapCase{"ChannelZero", Kind::Spike, 1, 0, -1},
                      MapCase{"InNoPool", Kind::Spike, 21, 1, -1},
                      MapCase{"ContinuousSourceIsNoSpikeSource", Kind::Spike, 3, 1, -1},
                      MapCase{"Coordinates", Kind::Spike, 20, 1, -1}),
    [](const auto& info) { return std::string(info.param.label); });

// Channel 2 of source 4 is 4 + 2 - 1 = 5. Unlike the other kinds, channel 0 of a mapped source
// gives 0 and not -1, but only if the source is known and its rate is within the limit. The limit
// itself is still allowed: source 4 runs at the default 40000, so 40000 maps and 39999 does not.
INSTANTIATE_TEST_SUITE_P(
    Continuous, KvxChannelNumbers,
    ::testing::Values(MapCase{"FirstSourceFirst", Kind::Continuous, 3, 1, 0},
                      MapCase{"FirstSourceLast", Kind::Continuous, 3, 4, 3},
                      MapCase{"DefaultRateSource", Kind::Continuous, 4, 2, 5},
                      MapCase{"PastTheSource", Kind::Continuous, 3, 5, -1},
                      MapCase{"ChannelZeroOfAMappedSource", Kind::Continuous, 4, 0, 0},
                      MapCase{"AboveTheWritersRate", Kind::Continuous, 5, 1, -1},
                      MapCase{"AboveTheRateEvenForChannelZero", Kind::Continuous, 5, 0, -1},
                      MapCase{"FastSourceUnderAHigherLimit", Kind::Continuous, 5, 1, 6, 300000},
                      MapCase{"RateEqualToTheLimit", Kind::Continuous, 4, 1, 4, 40000},
                      MapCase{"RateOneAboveTheLimit", Kind::Continuous, 4, 1, -1, 39999},
                      MapCase{"AbsurdRateNeverMapped", Kind::Continuous, 6, 1, -1, kMaxInt - 1},
                      MapCase{"SpikeSourceIsNoContinuousSource", Kind::Continuous, 1, 1, -1},
                      MapCase{"UnknownSourceChannelZero", Kind::Continuous, 99, 0, -1}),
    [](const auto& info) { return std::string(info.param.label); });

// Channel 3 of source 201 is 257 + 3 - 1 = 259. Channel 0 is refused here, as for spikes, and
// source 203 has no range at all, so even its first channel gives -1.
INSTANTIATE_TEST_SUITE_P(
    Event, KvxChannelNumbers,
    ::testing::Values(MapCase{"ThreeChannelsFrom257", Kind::Event, 201, 1, 257},
                      MapCase{"ThreeChannelsLast", Kind::Event, 201, 3, 259},
                      MapCase{"ThreeChannelsPast", Kind::Event, 201, 4, -1},
                      MapCase{"ChannelZero", Kind::Event, 201, 0, -1},
                      MapCase{"SixChannelsFrom241", Kind::Event, 10, 1, 241},
                      MapCase{"SixChannelsLast", Kind::Event, 10, 6, 246},
                      MapCase{"KeyboardFrom101", Kind::Event, 202, 1, 101},
                      MapCase{"KeyboardLast", Kind::Event, 202, 8, 108},
                      MapCase{"OtherSizesFrom1", Kind::Event, 11, 1, 1},
                      MapCase{"OtherSizesLast", Kind::Event, 11, 16, 16},
                      MapCase{"SecondThreeChannelSourceUnmapped", Kind::Event, 203, 1, -1},
                      MapCase{"SpikeSourceIsNoEventSource", Kind::Event, 1, 1, -1}),
    [](const auto& info) { return std::string(info.param.label); });

// The flag picks the spike or the continuous lookup; an expected nullopt means that the file
// channel belongs to no range.
struct FindCase {
  const char* label;
  bool spike;
  std::int32_t fileChannel;
  std::optional<KvxSourceChannel> expected;
};

class KvxReverseLookup : public ::testing::TestWithParam<FindCase> {};

TEST_P(KvxReverseLookup, FindsTheSourceChannelOfAFileChannel) {
  static const KvxChannelMap map = mixedMap();
  const FindCase& c = GetParam();
  // Compares the optionals themselves, so an empty result needs no case of its own.
  EXPECT_EQ(c.spike ? map.FindSpikeSource(c.fileChannel) : map.FindContinuousSource(c.fileChannel), c.expected);
}

// The inverse of the mapping: file channel 28 lies in the range starting at 21, so it is channel
// 28 - 21 + 1 = 8 of source 2. Zero is a continuous channel but not a spike channel. Rates play no
// part here: file channel 6 is found although the forward mapping refuses source 5 at the writer's
// limit.
INSTANTIATE_TEST_SUITE_P(
    Edges, KvxReverseLookup,
    ::testing::Values(FindCase{"SpikeFirst", true, 1, KvxSourceChannel{1, 1}},
                      FindCase{"SpikeEndOfFirstRange", true, 16, KvxSourceChannel{1, 16}},
                      FindCase{"SpikeStartOfSecondRange", true, 17, KvxSourceChannel{7, 1}},
                      FindCase{"SpikeLast", true, 28, KvxSourceChannel{2, 8}},
                      FindCase{"SpikeZero", true, 0, std::nullopt},
                      FindCase{"SpikePastTheLast", true, 29, std::nullopt},
                      FindCase{"SpikeNegative", true, -1, std::nullopt},
                      FindCase{"ContinuousZero", false, 0, KvxSourceChannel{3, 1}},
                      FindCase{"ContinuousSecondRange", false, 5, KvxSourceChannel{4, 2}},
                      FindCase{"ContinuousFastSourceStillListed", false, 6, KvxSourceChannel{5, 1}},
                      FindCase{"ContinuousPastTheLast", false, 8, std::nullopt},
                      FindCase{"ContinuousLargest", false, kMaxInt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(KvxChannelMap, EveryFileChannelMapsBackToItself) {
  const KvxChannelMap map = mixedMap();
  for (std::int32_t j = 1; j <= map.GetHighestSpikeChannel(); ++j) {
    const auto sc = map.FindSpikeSource(j);
    // Must end the test on an empty result, since the next line dereferences it.
    ASSERT_TRUE(sc) << j;
    EXPECT_EQ(map.MapSpikeChannel(sc->sourceId, sc->channel), j);
  }
  for (std::int32_t j = 0; j <= map.GetHighestContinuousChannel(); ++j) {
    const auto sc = map.FindContinuousSource(j);
    ASSERT_TRUE(sc) << j;
    // With kMaxInt as the limit no rate is too high, so sources 5 and 6 take part; the default
    // limit would give -1 for them.
    EXPECT_EQ(map.MapContinuousChannel(sc->sourceId, sc->channel, kMaxInt), j);
  }
}

TEST(KvxChannelMap, ClearEmptiesEveryList) {
  KvxChannelMap map = mixedMap();
  map.Clear();
  EXPECT_TRUE(map.SpikeRanges().empty() && map.ContinuousRanges().empty() && map.EventRanges().empty());
  // An empty map answers -1 because 0 is a real continuous channel and would read as one channel
  // present.
  EXPECT_EQ(map.GetHighestSpikeChannel(), -1);
  EXPECT_EQ(map.GetHighestContinuousChannel(), -1);
  EXPECT_EQ(map.GetSpikeChannelCount() + map.GetContinuousChannelCount() + map.GetEventChannelCount(), 0);
  EXPECT_EQ(map.MapSpikeChannel(1, 1), -1);
  // Channel 0 gives 0 for a mapped source, so this shows that the source itself is forgotten.
  EXPECT_EQ(map.MapContinuousChannel(3, 0, kMaxInt), -1);
  EXPECT_FALSE(map.FindContinuousSource(0));
}

TEST(KvxChannelMap, RebuildingStartsFromAnEmptyMap) {
  VDPStateMachine m;
  feedMixedTopology(m);
  KvxChannelMap map;
  // A leftover that would get in the way: its file channels 1 to 64 cover all those of the real
  // spike sources. The second build would likewise collide with the ranges of the first.
  ASSERT_EQ(map.AddSpikeRange({99, 1, 64, 1, 0}), KvxRangeResult::Added);
  map.BuildFromTopology(m);
  map.BuildFromTopology(m);
  const KvxChannelMap fresh = mixedMap();
  EXPECT_EQ(map.SpikeRanges(), fresh.SpikeRanges());
  EXPECT_EQ(map.ContinuousRanges(), fresh.ContinuousRanges());
  EXPECT_EQ(map.EventRanges(), fresh.EventRanges());
}

TEST(KvxChannelMap, EmptyTopologyGivesAnEmptyMap) {
  VDPStateMachine m;
  KvxChannelMap map;
  // A machine that has read nothing is valid input and gives no ranges.
  map.BuildFromTopology(m);
  EXPECT_EQ(map.GetHighestSpikeChannel(), -1);
  EXPECT_EQ(map.GetEventChannelCount(), 0);
}

TEST(KvxChannelMap, UnreadableRatesNeverReachTheIntConversion) {
  VDPStateMachine m;
  for (const Bytes& v : {devDef(kContDev), srcDef(1, kContDev, 1), srcDef(2, kContDev, 1), poolDef(1), poolCxn(1, 1),
                         poolCxn(2, 1), samplingFreq(1, std::nan("")), samplingFreq(2, -5000.0)})
    ASSERT_TRUE(m.Write(hdr(v)));
  KvxChannelMap map;
  map.BuildFromTopology(m);
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so such rates
  // need settling first. NaN becomes kMaxInt and a negative rate 0; both sources keep their range
  // and their file channel.
  EXPECT_EQ(map.ContinuousRanges(), (std::vector<R>{{1, 1, 1, 0, kMaxInt}, {2, 1, 1, 1, 0}}));
  // As kMaxInt lies above the writer's limit, a source with an unreadable rate is not mapped.
  EXPECT_EQ(map.MapContinuousChannel(1, 1, KvxChannelMap::kWriterMaxRate), -1);
}

struct AddCase {
  const char* label;
  KvxChannelRange range;
  KvxRangeResult expected;
};

class KvxAddRange : public ::testing::TestWithParam<AddCase> {};

// Against a list holding source 1's channels 1-16 as file channels 1-16.
TEST_P(KvxAddRange, RefusesRangesThatOverflowOrShareNumbers) {
  KvxChannelMap map;
  ASSERT_EQ(map.AddSpikeRange({1, 1, 16, 1, 0}), KvxRangeResult::Added);
  const AddCase& c = GetParam();
  EXPECT_EQ(map.AddSpikeRange(c.range), c.expected);
  // A refused range must leave the list as it was. An empty range counts as added and takes an
  // entry.
  EXPECT_EQ(map.SpikeRanges().size(), c.expected == KvxRangeResult::Added ? 2u : 1u);
}

// A new range may share neither file channels nor, for the same source, source channels. Eight
// channels from 17 just follow 1 to 16, while from 16 they share one. Channels 16 to 19 of source
// 1 clash even at file channel 40. The last channel is first + count - 1, so one channel at
// kMaxInt fits and two do not; the same holds for source channel 65535. An empty range covers
// nothing and may start inside another.
INSTANTIATE_TEST_SUITE_P(
    Bounds, KvxAddRange,
    ::testing::Values(AddCase{"Adjacent", {2, 1, 8, 17, 0}, KvxRangeResult::Added},
                      AddCase{"SameSourceOtherChannels", {1, 17, 8, 17, 0}, KvxRangeResult::Added},
                      AddCase{"Empty", {2, 1, 0, 5, 0}, KvxRangeResult::Added},
                      AddCase{"LastIntFileChannel", {2, 1, 1, kMaxInt, 0}, KvxRangeResult::Added},
                      AddCase{"LastSourceChannel", {2, 65535, 1, 100, 0}, KvxRangeResult::Added},
                      AddCase{"SharesAFileChannel", {2, 1, 8, 16, 0}, KvxRangeResult::Overlaps},
                      AddCase{"SharesASourceChannel", {1, 16, 4, 40, 0}, KvxRangeResult::Overlaps},
                      AddCase{"PastTheLastIntFileChannel", {2, 1, 2, kMaxInt, 0}, KvxRangeResult::OutOfBounds},
                      AddCase{"PastTheLastSourceChannel", {2, 65535, 2, 100, 0}, KvxRangeResult::OutOfBounds},
                      AddCase{"NegativeCount", {2, 1, -1, 100, 0}, KvxRangeResult::OutOfBounds},
                      AddCase{"NegativeFileChannel", {2, 1, 4, -1, 0}, KvxRangeResult::OutOfBounds},
                      AddCase{"NegativeRate", {2, 1, 4, 100, -1}, KvxRangeResult::OutOfBounds}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
