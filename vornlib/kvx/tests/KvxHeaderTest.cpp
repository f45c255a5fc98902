/*
 * Checks the file header and the spike, continuous and event channel headers that
 * KVXOutputFileWriter produces, by looking at the parsed file after it is finished. A test feeds
 * definition records in with Define, creates the writer, usually through Open, and then calls
 * Finish, whose result the expectations examine. Definitions have to come before the writer,
 * because whether a file header can be built is already settled once the writer is constructed. A
 * later record replaces an earlier one for the same setting, so tests start from a base such as
 * smallState or gainState and change a few values. Two parameterized suites cover the packing of
 * the creator texts and the conflicts between sources that prevent a header.
 */
#include "vornlib/kvx/KVXOutputFileWriter.h"

#include "KvxTestFixture.h"
#include "support/StateMachineConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kvxtest;
namespace p = vdp_param;

namespace {

using namespace testsupport;

// Builds the string from the whole array instead of stopping at the first NUL, so the padding
// bytes take part in the comparison as well.
std::string softwareField(const kf::FileHeader& h) { return std::string(h.software.begin(), h.software.end()); }

struct CreatorCase {
  // Also becomes the test name through the generator at the end of the suite, so it must be unique
  // and made of letters and digits.
  const char* label;
  // An empty string means that the record is not defined at all, not that an empty text is stored.
  std::string name, version, comment;
  std::string software;  // all 18 bytes of the field
  std::string expectedComment;
  // False when the text fills all 128 bytes of the comment field and leaves no room for a
  // terminator.
  bool commentHasNul;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CreatorCase. Without it, failure output would show the raw bytes of the struct.
void PrintTo(const CreatorCase& c, std::ostream* os) { *os << c.label; }

class KvxCreatorFields : public KvxFileTest, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(KvxCreatorFields, ArePackedIntoTheirFixedSizes) {
  const CreatorCase& c = GetParam();
  Define(smallState());
  // Each text is defined separately and skipped when empty, so a case can leave out any of the
  // three records.
  if (!c.name.empty()) Define({kvxdemo::CfgText(0, p::CREATOR_SOFTWARE_NAME, c.name.c_str())});
  if (!c.version.empty()) Define({kvxdemo::CfgText(0, p::CREATOR_SOFTWARE_VERSION, c.version.c_str())});
  if (!c.comment.empty()) Define({kvxdemo::CfgText(0, p::CREATOR_COMMENT, c.comment.c_str())});
  Open();
  const kf::FileHeader h = Finish().header;
  EXPECT_EQ(softwareField(h), c.software);
  EXPECT_EQ(h.comment, c.expectedComment);
  EXPECT_EQ(h.commentHasNul, c.commentHasNul);
}

// Expected software texts go through this because the field is compared over its full 18 bytes. A
// string longer than n would be cut without notice, so the literals passed in must fit.
std::string padded(std::string s, std::size_t n) {
  s.resize(n, '\0');
  return s;
}

// The software field is name, blank, version and at least one NUL in 18 bytes, which leaves 16
// characters for name and version together. The version takes its share first: with "1.2.3" (5)
// the name may have 11, so "VornControlClient" becomes "VornControl". A version of 16 or more is
// cut to 16 and leaves the name nothing, but the blank is still written. The comment cases sit on
// both sides of the 128-byte limit: 127 characters keep a NUL, 128 do not, and 200 are cut to 128.
INSTANTIATE_TEST_SUITE_P(
    Edges, KvxCreatorFields,
    ::testing::Values(
        CreatorCase{"SevenAndFiveFitWithTheirNul", "Vornctl", "1.2.3", "short", padded("Vornctl 1.2.3", 18), "short",
                    true},
        CreatorCase{"SixteenCharacterVersionLeavesNoRoomForTheName", "VornControl", "1234567890123456", "x",
                    padded(" 1234567890123456", 18), "x", true},
        CreatorCase{"LongerVersionKeepsSixteen", "VornControl", "1234567890123456789", "x",
                    padded(" 1234567890123456", 18), "x", true},
        CreatorCase{"NameCutToTheRoomLeft", "VornControlClient", "1.2.3", "x", padded("VornControl 1.2.3", 18), "x",
                    true},
        CreatorCase{"NothingStoredGivesTheBlank", "", "", "", padded(" ", 18), "", true},
        CreatorCase{"CommentOf127KeepsItsNul", "a", "1", std::string(127, 'c'), padded("a 1", 18),
                    std::string(127, 'c'), true},
        CreatorCase{"CommentOf128FillsTheFieldWithoutNul", "a", "1", std::string(128, 'c'), padded("a 1", 18),
                    std::string(128, 'c'), false},
        CreatorCase{"LongerCommentIsCut", "a", "1", std::string(200, 'c'), padded("a 1", 18), std::string(128, 'c'),
                    false}),
    [](const auto& info) { return std::string(info.param.label); });

using KvxFileHeader = KvxFileTest;

TEST_F(KvxFileHeader, DateAndTimeComeFromTheCreatorRecord) {
  Define(smallState());
  Define({kvxdemo::CreatorDateTime(2024, 3, 5, 14, 7, 9)});
  Open();
  const kf::FileHeader h = Finish().header;
  // Comparing the six parts as one vector shows the whole date in a single failure message.
  EXPECT_EQ((std::vector<int>{h.year, h.month, h.day, h.hour, h.minute, h.second}),
            (std::vector<int>{2024, 3, 5, 14, 7, 9}));
}

TEST_F(KvxFileHeader, WithoutACreatorTimeTheDateIsTheFirstOf1900AtDayZero) {
  Define(smallState());
  Open();
  const kf::FileHeader h = Finish().header;
  // The same values that a zeroed std::tm gives: year 0 + 1900, month 0 + 1, and the day, which
  // has no offset, left at 0.
  EXPECT_EQ((std::vector<int>{h.year, h.month, h.day, h.hour, h.minute, h.second}),
            (std::vector<int>{1900, 1, 0, 0, 0, 0}));
}

TEST_F(KvxFileHeader, HoldsTheRatesRangesAndCountsOfTheState) {
  Define(smallState());
  // The fractional rates show rounding to the nearest integer: 39999.6 becomes 40000 here, where
  // truncation would give 39999, and 30000.2 below becomes 30000.
  Define({kvxdemo::CfgNumber(0, p::TIMESTAMP_FREQ, vdp::cfgDouble(39999.6)), inputRange(1, -2.5f, 2.5f)});
  // Source 2 is the continuous one and gets the same range as spike source 1. The two ranges are
  // held in separate header fields, in millivolts, so 2.5 V appears as 2500 in both.
  Define({inputRange(2, -2.5f, 2.5f), cfgInt(1, p::SAMPLES_PER_VDP, 48), cfgInt(1, p::PRETHRESHOLD_SAMPLES, 12),
          samplingFreq(1, 30000.2)});
  Open(2);
  const kf::KvxFile file = Finish();
  const kf::FileHeader& h = file.header;
  EXPECT_TRUE(kf::Check(file).empty());
  EXPECT_EQ(h.timestampFreq, 40000);
  EXPECT_EQ(h.pointsPerWaveform, 48);
  EXPECT_EQ(h.preThresholdPoints, 12);
  EXPECT_EQ(h.waveformRate, 30000);
  EXPECT_EQ(h.trodality, 2);
  EXPECT_EQ(h.spikeRangeMv, 2500);
  EXPECT_EQ(h.continuousRangeMv, 2500);
  EXPECT_EQ(h.spikeHeaders, 16);
  EXPECT_EQ(h.continuousHeaders, 4);
  // These eleven exist without any event source: Strobed, Start, Stop and the eight KBD entries.
  EXPECT_EQ(h.eventHeaders, 11);
  // No data is written between Open and Finish, so there is no timestamp to record.
  EXPECT_EQ(h.lastTimestamp, 0.0);
}

struct StopCase {
  const char* label;
  std::vector<Bytes> extra;  // on top of two spike sources (1, 3) and a continuous one (2)
  // Whether the writer is expected to have a file header right after construction.
  bool built;
  // Expected points per waveform, looked at when the header is built. The default is what the
  // sources give when a case does not override it.
  std::int32_t points = 32;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class KvxHeaderBuild : public KvxFileTest, public ::testing::WithParamInterface<StopCase> {};

// A file whose spike sources disagree on a value the header holds once
// cannot be written: the writer says so before anything is written.
TEST_P(KvxHeaderBuild, StopsWhereTheSourcesDisagree) {
  const StopCase& c = GetParam();
  Define(smallState());
  // This range equals the one source 1 already has. Without a case's extra records the two spike
  // sources therefore agree, and each failing case introduces a single conflict.
  Define({srcDef(3, kSpikeDevice, 4, "more spikes", VDPSUBTYPE_ACK, VDPTYPE_SPIKE), poolCxn(3, 1),
          inputRange(3, -5.0f, 5.0f)});
  // Has to come last, since several cases replace a value set above, such as the input range of
  // source 3.
  Define(c.extra);
  ASSERT_TRUE(m_file.Open(Path()));
  // The writer is constructed here directly so that its state can be examined before Finish is
  // called.
  m_writer = std::make_unique<KVXOutputFileWriter>(m_machine, m_file, 1, false, false, false);
  EXPECT_EQ(m_writer->HasFileHeader(), c.built);
  // Holds for the successful cases too: constructing the writer prepares the header but puts no
  // bytes in the file yet.
  EXPECT_EQ(m_file.GetBytesWritten(), 0u);
  if (c.built) {
    EXPECT_EQ(Finish().header.pointsPerWaveform, c.points);
  }
}

// The comparison of samples per spike depends on order. A zero from the first source counts as not
// yet set, so 0 then 32 gives 32, while 32 then 0 is a conflict. The cases that give a value to
// source 3 alone conflict with what source 1 already has from the base state. For continuous
// sources, a range of 0 to 0 is enough to prevent the header even when there is nothing to
// disagree with.
INSTANTIATE_TEST_SUITE_P(
    Cases, KvxHeaderBuild,
    ::testing::Values(
        StopCase{"AgreeingSources", {}, true},
        StopCase{"ThirtyTwoAgainstFortySamplesPerSpike",
                 {cfgInt(1, p::SAMPLES_PER_VDP, 32), cfgInt(3, p::SAMPLES_PER_VDP, 40)}, false},
        StopCase{"ZeroThenThirtyTwoTakesThirtyTwo",
                 {cfgInt(1, p::SAMPLES_PER_VDP, 0), cfgInt(3, p::SAMPLES_PER_VDP, 32)}, true, 32},
        StopCase{"ThirtyTwoThenZeroDisagree", {cfgInt(1, p::SAMPLES_PER_VDP, 32), cfgInt(3, p::SAMPLES_PER_VDP, 0)},
                 false},
        StopCase{"PreThresholdPointsDiffer", {cfgInt(3, p::PRETHRESHOLD_SAMPLES, 10)}, false},
        StopCase{"WaveformRatesDiffer", {samplingFreq(3, 30000.0)}, false},
        StopCase{"SpikeInputRangesDiffer", {inputRange(3, -2.5f, 2.5f)}, false},
        StopCase{"ContinuousInputRangesDiffer",
                 {srcDef(4, kContinuousDevice, 2, "aux"), poolCxn(4, 1), inputRange(4, -1.0f, 1.0f)}, false},
        StopCase{"ContinuousSourcesWithoutAnInputRange", {inputRange(2, 0.0f, 0.0f)}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(KvxFileHeader, NoContinuousSourceNeedsNoContinuousRange) {
  using namespace testsupport;
  // Defines its own state because smallState brings a continuous source. With none present, a
  // continuous range of 0 is accepted, unlike the case above where a continuous source exists but
  // its range is empty.
  Define({devDef(kSpikeDevice), srcDef(1, kSpikeDevice, 4, "s", VDPSUBTYPE_ACK, VDPTYPE_SPIKE), poolDef(1),
          poolCxn(1, 1), inputRange(1, -5.0f, 5.0f)});
  Open();
  const kf::KvxFile file = Finish();
  EXPECT_TRUE(kf::Check(file).empty());
  EXPECT_EQ(file.header.continuousRangeMv, 0);
  EXPECT_EQ(file.header.continuousHeaders, 0);
}

// A spike source on a device without gain, fed by a continuous source on
// a device with gain, and a second spike source on a gain device.
std::vector<Bytes> gainState() {
  using namespace testsupport;
  // The first flag is the one that gives the device a gain, so the two codes differ in that alone.
  const std::uint16_t gainDev = deviceCodeWith(true, false, false);
  const std::uint16_t plainDev = deviceCodeWith(false, false, false);
  // Sources 2 and 3 are connected to the pool and supply the spike channels; source 1 is not and
  // serves as the amplifier above both. With 8 channels each, source 2 fills spike headers 0 to 7
  // and source 3 fills 8 to 15, so header 9 is source 3, channel 2.
  return {devDef(gainDev, 8, "amp"), devDef(plainDev, 8, "thr"), devDef(kSpikeDevice, 8, "digitizer"),
          srcDef(1, gainDev, 8, "amplified"), srcDef(2, plainDev, 8, "cut", VDPSUBTYPE_ACK, VDPTYPE_SPIKE),
          srcDef(3, kSpikeDevice, 8, "own gain", VDPSUBTYPE_ACK, VDPTYPE_SPIKE), srcCxn(1, 2, 8, 8, 1),
          srcCxn(1, 3, 8, 8, 1), poolDef(1), poolCxn(2, 1), poolCxn(3, 1),
          kvxdemo::CfgNumber(0, p::TIMESTAMP_FREQ, vdp::cfgDouble(40000.0)), inputRange(1, -5.0f, 5.0f),
          cmdOf(1, 0, p::GAIN, 50.0f), cmdOf(3, 0, p::GAIN, 2.5f)};
}

TEST_F(KvxFileHeader, SpikeChannelHeadersCarryTheChannelsSettings) {
  Define(gainState());
  // Commands for channel 0 act as defaults for the whole source, and one for a specific channel
  // overrides them. Channel 4 thus keeps the default start of 3 but gets its own end of 3, which
  // produces the empty range checked below.
  Define({cmdText(2, 0, p::CHANNEL_NAME, "sig%03d"), cmdText(2, 3, p::SIGNAME, "LFP-A"),
          cmdOf(2, 3, p::SIG, std::int32_t(42)), cmdOf(2, 0, p::THRESHOLD, -0.25f), cmdOf(2, 3, p::FILTER, std::uint8_t(2)),
          cmdOf(2, 0, p::SORT_RANGE_START, std::int32_t(3)), cmdOf(2, 0, p::SORT_RANGE_END, std::int32_t(20)),
          cmdOf(2, 4, p::SORT_RANGE_END, std::int32_t(3)), cmdOf(2, 3, p::SORT_MAX_UNITS, std::int32_t(-1)),
          cmdText(3, 2, p::CHANNEL_NAME, std::string(40, 'n').c_str())});
  Open();
  const kf::KvxFile file = Finish();
  ASSERT_TRUE(kf::Check(file).empty());
  ASSERT_EQ(file.spikeHeaders.size(), 16u);
  const kf::SpikeChannelHeader& h = file.spikeHeaders[2];
  // The name is a printf-style pattern filled with the channel number: "sig%03d" on channel 3
  // gives "sig003".
  EXPECT_EQ(h.name, "sig003");
  EXPECT_EQ(h.signalName, "LFP-A");
  EXPECT_EQ(h.fileChannel, 3);
  EXPECT_EQ(h.signal, 42);
  EXPECT_EQ(file.spikeHeaders[1].signal, 2) << "without a signal number, the file channel";
  EXPECT_EQ(h.gain, 50) << "no gain of its own, the amplifier's above it";
  // 2.5 x 50 = 125.
  EXPECT_EQ(file.spikeHeaders[9].gain, 125) << "its own gain times the one above";
  EXPECT_EQ(h.filter, 2);
  EXPECT_EQ(h.threshold, -8192) << "-0.25 x 32767 = -8191.75";
  EXPECT_EQ(h.sortStart, 3);
  // End minus start: 20 - 3 = 17.
  EXPECT_EQ(h.sortWidth, 17);
  EXPECT_EQ(file.spikeHeaders[3].sortWidth, 32 - 3) << "start and end equal: the waveform's points after the start";
  EXPECT_EQ(h.units, 0) << "a negative unit count";
  EXPECT_EQ(h.sortMethod, 10) << "no sorting";
  EXPECT_EQ(h.sourceId, 2);
  EXPECT_EQ(h.sourceChannel, 3);
  EXPECT_EQ(file.spikeHeaders[9].name, std::string(32, 'n')) << "a name fills the field without a NUL";
  EXPECT_EQ(file.spikeHeaders[9].sourceId, 3);
  EXPECT_EQ(file.spikeHeaders[9].sourceChannel, 2);
}

// Copies the floats as raw bytes in the machine's own order. The record carries no padding, so its
// length tells how many template points are present.
Bytes floatsPayload(std::initializer_list<float> floats) {
  Bytes b(4 * floats.size());
  std::memcpy(b.data(), floats.begin(), b.size());
  return b;
}

TEST_F(KvxFileHeader, BoxSortedChannelsCarryTheirBoxesInCountsAndMicroseconds) {
  Define(gainState());
  // Two boxes of 16 bytes each, laid out as low level, start tick, high level, end tick. The
  // header uses another order: high, low, start, end.
  Bytes boxes(32, 0);
  const float lows[2] = {-0.5f, 0.1f}, highs[2] = {0.25f, 0.9f};
  const std::int32_t starts[2] = {10, 2}, ends[2] = {20, 7};
  for (int b = 0; b < 2; ++b) {
    std::memcpy(&boxes[16 * b], &lows[b], 4);
    std::memcpy(&boxes[16 * b + 4], &starts[b], 4);
    std::memcpy(&boxes[16 * b + 8], &highs[b], 4);
    std::memcpy(&boxes[16 * b + 12], &ends[b], 4);
  }
  // Three records test the selection: unit 2 is complete, unit 5 lies beyond the rows of the
  // header, and unit 3 has 16 bytes where two boxes need 32. The unit count is still reported as
  // the stored 6, although not all of those units have a row.
  Define({cmdOf(2, 0, p::SORT_METHOD, std::int32_t(2)), cmdOf(2, 0, p::SORT_MAX_UNITS, std::int32_t(6)),
          cmdBytes(2, 1, p::UNIT_BOXES, boxes, 2), cmdBytes(2, 1, p::UNIT_BOXES, boxes, 5),
          cmdBytes(2, 1, p::UNIT_BOXES, Bytes(16, 1), 3)});
  Open();
  const kf::KvxFile file = Finish();
  const kf::SpikeChannelHeader& h = file.spikeHeaders[0];
  EXPECT_EQ(h.sortMethod, 1);
  EXPECT_EQ(h.units, 6);
  // 25 microseconds a tick at 40 kHz.
  EXPECT_EQ(h.boxes[2][0], (std::array<std::int16_t, 4>{8192, -16384, 250, 500}));
  // Levels are scaled by 32767 and rounded, times are multiplied by 25: 0.9 gives 29490.3 and so
  // 29490, 0.1 gives 3276.7 and so 3277, tick 2 gives 50 and tick 7 gives 175.
  EXPECT_EQ(h.boxes[2][1], (std::array<std::int16_t, 4>{29490, 3277, 50, 175}));
  EXPECT_EQ(h.boxes[1], (std::array<std::array<std::int16_t, 4>, 2>{})) << "unit 1 has no boxes";
  EXPECT_EQ(h.boxes[3], (std::array<std::array<std::int16_t, 4>, 2>{})) << "a record too short for two boxes";
  EXPECT_EQ(h.boxes[0], (std::array<std::array<std::int16_t, 4>, 2>{})) << "row 0 stays zero; unit 5 has no row";
}

TEST_F(KvxFileHeader, TemplateSortedChannelsCarryTheirTemplatesAndFits) {
  Define(gainState());
  // Stored method 3 is written as 2, just as stored method 2 is written as 1 for boxes.
  Define({cmdOf(2, 0, p::SORT_METHOD, std::int32_t(3)), cmdOf(2, 0, p::SORT_MAX_UNITS, std::int32_t(2)),
          cmdBytes(2, 4, p::UNIT_TEMPLATE, floatsPayload({0.5f, -1.0f, 0.0001f}), 2),
          cmdOf(2, 4, p::UNIT_SORT_TOLERANCE, 1.6f, 2), cmdOf(2, 4, p::UNIT_SORT_TOLERANCE, 0.4f, 1)});
  Open();
  const kf::KvxFile file = Finish();
  // Source 2 comes first in the file, so its channel 4 is at index 3.
  const kf::SpikeChannelHeader& h = file.spikeHeaders[3];
  EXPECT_EQ(h.sortMethod, 2);
  EXPECT_EQ(h.templates[2][0], 16384) << "0.5 x 32767 = 16383.5, away from zero";
  EXPECT_EQ(h.templates[2][1], -32767);
  // 0.0001 x 32767 = 3.28, rounded to 3.
  EXPECT_EQ(h.templates[2][2], 3);
  EXPECT_EQ(h.templates[2][3], 0) << "past the record: zero";
  EXPECT_EQ(h.templates[1], (std::array<std::int16_t, 64>{}));
  // Indexed by unit, with tolerances rounded to integers: 1.6 for unit 2 becomes 2, and 0.4 for
  // unit 1 becomes 0, the same as having none.
  EXPECT_EQ(h.fits, (std::array<std::int32_t, 5>{0, 0, 2, 0, 0}));
}

TEST_F(KvxFileHeader, OtherSortMethodsAreWrittenPlusTen) {
  Define(gainState());
  Define({cmdOf(2, 0, p::SORT_METHOD, std::int32_t(5))});
  Open();
  // 5 + 10 = 15. The 10 expected for an unsorted channel fits the same rule with method 0.
  EXPECT_EQ(Finish().spikeHeaders[0].sortMethod, 15);
}

TEST_F(KvxFileHeader, ContinuousChannelHeadersNameTheirSpikeChannel) {
  using namespace testsupport;
  // Continuous channels 0-3 at the waveform rate, 4-5 at 1 kHz; 3 spike channels.
  Define({devDef(kSpikeDevice), devDef(kContinuousDevice),
          srcDef(1, kSpikeDevice, 3, "s", VDPSUBTYPE_ACK, VDPTYPE_SPIKE), srcDef(2, kContinuousDevice, 4, "wide"),
          srcDef(3, kContinuousDevice, 2, "fp"), poolDef(1), poolCxn(1, 1), poolCxn(2, 1), poolCxn(3, 1),
          samplingFreq(1, 40000.0), samplingFreq(2, 40000.0), samplingFreq(3, 1000.0), inputRange(1, -5, 5),
          inputRange(2, -5, 5), inputRange(3, -5, 5), cmdOf(2, 2, p::ENABLE, std::uint8_t(0)),
          cfgText(3, p::CHANNEL_NAME, "FP%02d")});
  Open();
  const kf::KvxFile file = Finish();
  ASSERT_EQ(file.continuousHeaders.size(), 6u);
  std::vector<std::int32_t> spikeChannels, enabled, rates;
  for (const auto& h : file.continuousHeaders) {
    spikeChannels.push_back(h.spikeChannel);
    enabled.push_back(h.enabled);
    rates.push_back(h.rate);
    EXPECT_EQ(h.preampGain, 1);
  }
  // Numbers here start at 1, and 0 means no spike channel. The first three continuous channels
  // pair with the three spike channels, while the fourth has no partner left.
  EXPECT_EQ(spikeChannels, (std::vector<std::int32_t>{1, 2, 3, 0, 0, 0}));
  // Channels count as enabled unless told otherwise; the one 0 comes from the command for channel
  // 2 of source 2.
  EXPECT_EQ(enabled, (std::vector<std::int32_t>{1, 0, 1, 1, 1, 1}));
  EXPECT_EQ(rates, (std::vector<std::int32_t>{40000, 40000, 40000, 40000, 1000, 1000}));
  // The pattern is filled with the channel number within the source, 2, and not with the file
  // channel, 5.
  EXPECT_EQ(file.continuousHeaders[5].name, "FP02");
  // Continuous file channels count from 0, so the sixth header holds 5, whereas spike file
  // channels count from 1.
  EXPECT_EQ(file.continuousHeaders[5].fileChannel, 5);
  EXPECT_EQ(file.continuousHeaders[5].sourceId, 3);
  EXPECT_EQ(file.continuousHeaders[5].sourceChannel, 2);
}

TEST_F(KvxFileHeader, EventHeadersFollowTheFixedTable) {
  using namespace testsupport;
  Define(smallState());
  // The source's name and type together decide where its channels go. Source 31 supplies the EVT
  // entries and source 30 the numbered Strobed ones. Source 32 has the same name as 31 but another
  // type, and adds no header.
  Define({devDef(kEventDevice, 16, "di"),
          srcDef(30, kEventDevice, 6, "Multi-DI strobed events", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL),
          srcDef(31, kEventDevice, 4, "Single-bit events", VDPSUBTYPE_ACK, VDPTYPE_DIGITAL),
          srcDef(32, kEventDevice, 2, "Single-bit events", VDPSUBTYPE_ACK, VDPTYPE_DIGITALBIT)});
  Open();
  const kf::KvxFile file = Finish();
  std::vector<std::string> names;
  std::vector<std::int32_t> channels;
  for (const auto& h : file.eventHeaders) {
    names.push_back(h.name);
    channels.push_back(h.fileChannel);
  }
  // The order is that of the table and not of the source numbers: source 31 comes before source
  // 30. The count is 4 + 6 + 11 = 21, the last eleven being the entries present without event
  // sources.
  EXPECT_EQ(names, (std::vector<std::string>{"EVT01", "EVT02", "EVT03", "EVT04", "Strobed2", "Strobed3", "Strobed4",
                                             "Strobed5", "Strobed6", "Strobed7", "Strobed", "Start", "Stop", "KBD1",
                                             "KBD2", "KBD3", "KBD4", "KBD5", "KBD6", "KBD7", "KBD8"}));
  EXPECT_EQ(channels, (std::vector<std::int32_t>{1, 2, 3, 4, 241, 242, 243, 244, 245, 246, 257, 258, 259, 101, 102,
                                                 103, 104, 105, 106, 107, 108}));
  EXPECT_EQ(file.header.eventHeaders, 21);
  EXPECT_EQ(std::make_pair(file.eventHeaders[3].sourceId, file.eventHeaders[3].sourceChannel),
            std::make_pair(std::uint8_t(31), std::uint16_t(4)));
  EXPECT_EQ(std::make_pair(file.eventHeaders[4].sourceId, file.eventHeaders[4].sourceChannel),
            std::make_pair(std::uint8_t(30), std::uint16_t(1)));
  // Start, Stop and the KBD entries have no defined source behind them, so they carry fixed source
  // numbers: 201 for Stop and 202 for the keyboard entries checked next.
  EXPECT_EQ(std::make_pair(file.eventHeaders[12].sourceId, file.eventHeaders[12].sourceChannel),
            std::make_pair(std::uint8_t(201), std::uint16_t(3)));
  EXPECT_EQ(std::make_pair(file.eventHeaders[20].sourceId, file.eventHeaders[20].sourceChannel),
            std::make_pair(std::uint8_t(202), std::uint16_t(8)));
}

TEST_F(KvxFileHeader, ATrodalFileHoldsTheHeadersOfItsTrodalityOnly) {
  using namespace testsupport;
  Define(smallState());
  // Adds 8 channels of trodality 4 after the 16 spike channels of the base state, so they take
  // file channels 17 to 24.
  Define({srcDef(3, kSpikeDevice, 8, "tetrodes", VDPSUBTYPE_ACK, VDPTYPE_SPIKE), poolCxn(3, 1),
          inputRange(3, -5, 5), cfgInt(3, p::TRODALITY, 4)});
  Open(4, true);
  const kf::KvxFile file = Finish();
  ASSERT_EQ(file.header.spikeHeaders, 8);
  EXPECT_EQ(file.spikeHeaders.front().fileChannel, 17) << "the numbers stay those of the whole map";
  EXPECT_EQ(file.header.continuousHeaders, 0);
  EXPECT_EQ(file.header.trodality, 4);
}

TEST_F(KvxFileHeader, AStoredChannelMappingLeavesTheFileWithoutChannelsAndSaysSo) {
  Define(smallState());
  // Sixteen bytes are enough for the record to count as a stored mapping; the next test uses 14
  // and the mapping is ignored.
  Define({cfgRecord(0, p::CHAN_MAPPING, Bytes(16, 1))});
  Open();
  EXPECT_TRUE(m_writer->IsChannelMapEmptiedByStoredMapping());
  // The message is expected once per file, not once per channel.
  EXPECT_EQ(m_lines.Count("gets no spike, continuous or event channels"), 1);
  const kf::KvxFile file = Finish();
  EXPECT_TRUE(kf::Check(file).empty());
  EXPECT_EQ(file.header.spikeHeaders + file.header.continuousHeaders, 0);
  // The eleven fixed event entries remain, since they do not come from the channel map.
  EXPECT_EQ(file.header.eventHeaders, 11);
}

TEST_F(KvxFileHeader, AShortStoredChannelMappingIsNone) {
  Define(smallState());
  Define({cfgRecord(0, p::CHAN_MAPPING, Bytes(14, 1))});
  Open();
  EXPECT_FALSE(m_writer->IsChannelMapEmptiedByStoredMapping());
  // The 16 channels of the base state are all there, so a record that is too short has no effect
  // on the map.
  EXPECT_EQ(Finish().header.spikeHeaders, 16);
}

}  // namespace
