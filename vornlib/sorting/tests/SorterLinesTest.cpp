/*
 * Checks the line sorter from payload to result: SetLines or AddLine stores a unit's lines,
 * Classify asks whether the waveform crosses all of them, and the lowest qualifying unit is
 * returned and written to byte 6 of the spike. Later tests go the other way, from member spikes to
 * placed lines and from a record to the request it sends. Line x is in display units, where an
 * electrode of 8 samples is 7 wide.
 */
#include "vornlib/sorting/SorterLines.h"

#include "support/SortPayloads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using sortpay::Bytes;
using sortpay::Line;

// A peak of 1 at sample 2 of 8: 0 0 .5 1 .5 0 0 0.
const std::vector<float> kPeak = {0, 0, 0.5f, 1, 0.5f, 0, 0, 0};

struct LineCase {
  const char* label;
  std::vector<Line> lines;
  int trodality;
  int expected;
};
class LineRule : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRule, TakesASpikeWhenItsWaveformCrossesEveryLine) {
  const LineCase& c = GetParam();
  SorterLines s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(8));
  ASSERT_TRUE(s.SetTrodality(c.trodality));
  Bytes payload;
  // The payload is a 32-bit count followed by four floats per line: x1, y1, x2, y2.
  sortpay::PutI32(payload, std::int32_t(c.lines.size()));
  for (const Line& l : c.lines)
    sortpay::PutFloat(payload, l.x1), sortpay::PutFloat(payload, l.y1), sortpay::PutFloat(payload, l.x2),
        sortpay::PutFloat(payload, l.y2);
  ASSERT_TRUE(s.SetLines(1, 1, payload));
  std::vector<std::vector<float>> waves(std::size_t(c.trodality), std::vector<float>(8, 0.0f));
  waves.back() = kPeak;  // only the last electrode fires
  Bytes spike = sortpay::Spike(waves);
  // A stale unit byte must be overwritten even when no unit takes the spike.
  spike[6] = 77;
  EXPECT_EQ(s.Classify(spike), c.expected);
  EXPECT_EQ(spike[6], c.expected);
}
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// At x 2.5 the waveform is halfway between 0.5 and 1, at 0.75: a line from 0.6 to 0.9 is crossed,
// one starting at exactly 0.75 is only touched. At height 0.25 the rising edge is met at x 1.5. On
// a tetrode x 23.5 becomes 23.5 + trunc(23.5 / 7) = 26.5, which is 3 x 8 + 2.5.
INSTANTIATE_TEST_SUITE_P(Edges, LineRule, ::testing::Values(
    LineCase{"VerticalThroughTheRisingEdge", {{2.5f, 0.6f, 2.5f, 0.9f}}, 1, 1},
    LineCase{"ThroughAVertexOnlyTouches", {{3, 0.8f, 3, 1.2f}}, 1, 0},
    LineCase{"HorizontalAboveTheWaveform", {{0, 2, 7, 2}}, 1, 0},
    LineCase{"TwoLinesOneMissed", {{2.5f, 0.6f, 2.5f, 0.9f}, {6, 0.5f, 6, 0.9f}}, 1, 0},
    LineCase{"EndPointOnTheWaveformIsNoCrossing", {{2.5f, 0.75f, 2.5f, 2}}, 1, 0},
    LineCase{"CrossedJustInsideItsEnd", {{2.5f, 0.74f, 2.5f, 2}}, 1, 1},
    LineCase{"NegativeXReachingIntoTheWaveform", {{-5, 0.25f, 2.5f, 0.25f}}, 1, 1},
    LineCase{"EntirelyBeforeTheWaveform", {{-9, 0.25f, -2, 0.25f}}, 1, 0},
    LineCase{"PastTheTrode", {{20, 0.25f, 90, 0.25f}}, 1, 0},
    LineCase{"NotANumber", {{kNaN, 0.25f, 3, 0.25f}}, 1, 0},
    LineCase{"NoLinesTakesEverySpike", {}, 1, 1},
    // Display x 9.5 = electrode 1 at sample 2.5 (9.5 + trunc(9.5 / 7) = 10.5 = 8 + 2.5).
    LineCase{"StereotrodeLineOverTheSecondElectrode", {{9.5f, 0.6f, 9.5f, 0.9f}}, 2, 1},
    LineCase{"StereotrodeLineOverTheSilentElectrode", {{2.5f, 0.6f, 2.5f, 0.9f}}, 2, 0},
    LineCase{"TetrodeLineOverTheLastElectrode", {{23.5f, 0.6f, 23.5f, 0.9f}}, 4, 1}),
    [](const auto& info) { return std::string(info.param.label); });

struct Fixture : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(s.SetSamplesPerSpike(8)); }
  SorterLines s{1};
  Bytes spike = sortpay::Spike({kPeak});
  const Bytes through = sortpay::Lines({{2.5f, 0.6f, 2.5f, 0.9f}});
};
using LineSorter = Fixture;

TEST_F(LineSorter, TheLowerOfTwoQualifyingUnitsWins) {
  ASSERT_TRUE(s.SetLines(1, 1, through));
  ASSERT_TRUE(s.SetLines(1, 2, through));
  EXPECT_EQ(s.Classify(spike), 1);
}

TEST_F(LineSorter, ADisabledUnitOrARecordOfAnotherKindIsSkipped) {
  ASSERT_TRUE(s.SetLines(1, 1, through));
  ASSERT_TRUE(s.SetLines(1, 2, through));
  ASSERT_TRUE(s.SetLines(1, 3, through));
  s.GetUnitInfo(1, 1)->m_bEnabled = false;
  // Method 2 is the box method, so the line sorter passes over this record although it sits in its
  // own table.
  s.GetUnitInfo(1, 2)->m_wSortMethod = 2;
  EXPECT_EQ(s.Classify(spike), 3);
}

TEST_F(LineSorter, ACountZeroUnitTakesWhatNoLowerUnitTook) {
  ASSERT_TRUE(s.SetLines(1, 1, sortpay::Lines({{0, 2, 7, 2}})));
  ASSERT_TRUE(s.SetLines(1, 2, sortpay::Lines({})));
  // Unit 1's line at height 2 is above the peak. With the two units swapped, the one without lines
  // would take the spike first.
  EXPECT_EQ(s.Classify(spike), 2);
}

TEST_F(LineSorter, SpikesOfAChannelWithoutUnitsStayUnsorted) {
  // Storing a unit for channel 2 also makes an empty table entry for channel 1, the channel of the
  // spike.
  ASSERT_TRUE(s.SetLines(2, 1, through));
  EXPECT_EQ(s.Classify(spike), 0);
}

struct PayloadCase {
  const char* label;
  Bytes payload;
  bool accepted;
};
class LinePayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(LinePayload, IsCheckedAgainstItsOwnCount) {
  SorterLines s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(8));
  EXPECT_EQ(s.SetLines(1, 1, GetParam().payload), GetParam().accepted);
  // A refused payload must leave no unit behind. Two lines need 4 + 2 x 16 = 36 bytes, so 35 fail.
  // The count 0x7FFFFFFF must fail too, though 16 times that number does not fit in 32 bits.
  EXPECT_EQ(s.GetNumUnits(1), GetParam().accepted ? 1 : -1);
}
Bytes Cut(Bytes b, std::size_t n) {
  // n must not exceed the size, or the unsigned subtraction wraps.
  b.resize(b.size() - n);
  return b;
}
Bytes Count(std::int32_t n) {
  Bytes b;
  sortpay::PutI32(b, n);
  return b;
}
INSTANTIATE_TEST_SUITE_P(Edges, LinePayload, ::testing::Values(
    PayloadCase{"Empty", {}, false},
    PayloadCase{"CountOnly", Count(0), true},
    PayloadCase{"ShortCount", {0, 0}, false},
    PayloadCase{"TwoLines", sortpay::Lines({{1, 2, 3, 4}, {5, 6, 7, 8}}), true},
    PayloadCase{"SecondLineCut", Cut(sortpay::Lines({{1, 2, 3, 4}, {5, 6, 7, 8}}), 1), false},
    PayloadCase{"NegativeCount", Count(-1), false},
    PayloadCase{"HugeCount", Count(0x7FFFFFFF), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LineSorter, SetLinesReplacesTheLinesOfAnExistingUnit) {
  ASSERT_TRUE(s.SetLines(1, 1, sortpay::Lines({{0, 2, 7, 2}})));
  ASSERT_TRUE(s.SetLines(1, 1, through));
  auto* r = static_cast<LineUnitInfo*>(s.GetUnitInfo(1, 1));
  ASSERT_EQ(r->m_nLineCount, 1);
  EXPECT_EQ(r->m_lines[0], (UnitLine{2.5f, 0.6f, 2.5f, 0.9f}));
  // If the old line at height 2 were kept beside the new one, this spike could not qualify.
  EXPECT_EQ(s.Classify(spike), 1);
}

TEST_F(LineSorter, AddLineCreatesTheUnitThenAppends) {
  EXPECT_TRUE(s.AddLine(1, 1, {2.5f, 0.6f, 2.5f, 0.9f}));
  EXPECT_TRUE(s.AddLine(1, 1, {0, 2, 7, 2}));
  EXPECT_EQ(static_cast<LineUnitInfo*>(s.GetUnitInfo(1, 1))->m_nLineCount, 2);
  EXPECT_EQ(s.Classify(spike), 0);
}

TEST_F(LineSorter, ASpikeHoldingFewerSamplesThanTheSorterExpectsIsReadOnlyAsFarAsItGoes) {
  ASSERT_TRUE(s.SetLines(1, 1, sortpay::Lines({{5, 0.2f, 7, 0.2f}})));
  Bytes shortSpike = sortpay::Spike({{0, 0, 0.5f, 1}});
  EXPECT_EQ(s.Classify(shortSpike), 0);
  Bytes cut = sortpay::Spike({kPeak});
  // This leaves one sample after the 16-byte header, while the header still states the full size.
  cut.resize(20);  // ends inside its payload
  EXPECT_EQ(s.Classify(cut), 0);
}

class FakeSender : public RequestSender {
 public:
  int SendRequest(const VDPHeader* request) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(request);
    // The length comes from the request's own header. The bytes are copied, so a test can read
    // them after the call has returned.
    sent.emplace_back(b, b + vdp::sizeBytes(b));
    return 0;
  }
  void BeginTransaction(std::uint8_t, std::uint16_t) override { ++transactions; }
  void EndTransaction(std::uint8_t, std::uint16_t) override {}
  std::vector<Bytes> sent;
  int transactions = 0;
};

TEST(LineUnitInfo, SendDefinitionWritesOneUnitLinesRequest) {
  LineUnitInfo u(3, 9, 2, 8);
  ASSERT_TRUE(u.SetLines(sortpay::Lines({{1, 2, 3, 4}})));
  FakeSender sender;
  EXPECT_EQ(u.SendDefinition(sender), 0);
  ASSERT_EQ(sender.sent.size(), 1u);
  const Bytes& v = sender.sent[0];
  EXPECT_EQ(v[0], 22);
  EXPECT_EQ(v[1], 3);
  // The 20 payload bytes are a 4-byte count and one 16-byte line, given here in 2-byte words.
  EXPECT_EQ(byteorder::loadLe16(v.data() + 2), 10);  // (16 + 5) / 2 words
  EXPECT_EQ(byteorder::loadLe16(v.data() + 4), 239);
  EXPECT_EQ(v[6], 10);
  EXPECT_EQ(v[7], 2);
  EXPECT_EQ(byteorder::loadLe16(v.data() + 8), 9);
  const Bytes payload(v.begin() + 16, v.begin() + 36);
  EXPECT_EQ(payload, sortpay::Lines({{1, 2, 3, 4}}));
}

// Three units of distinct shapes, 40 noisy spikes each, 32 samples.
std::vector<LineUnitInfo> PlacedUnits(const spikes::Synthetic& data) {
  std::vector<LineUnitInfo> units;
  for (std::uint8_t u = 1; u <= 3; ++u) units.emplace_back(1, 1, u, 32);
  std::size_t off = 0;
  for (int label : data.labels) {
    const std::size_t size = vdp::sizeBytes(data.stream.data() + off);
    // Labels start at 0, so label 0 fills unit 1. The spans point into data.stream, which must
    // outlive the units. One VDP is taken per label, so this works for single electrodes only.
    units[std::size_t(label)].m_spikes.push_back(std::span(data.stream).subspan(off, size));
    off += size;
  }
  return units;
}

TEST(LineUnitPlacement, PlacedLinesSortTheMemberSpikesOfEachUnit) {
  const auto data = spikes::MakeSynthetic(120, 32, 1, 3, 0.02, 11);
  std::vector<LineUnitInfo> units = PlacedUnits(data);
  LineUnitInfo work(1, 1, 0, 32);
  ASSERT_TRUE(work.CreateUnitDefinitionsFromSpikeLists(units));
  SorterLines s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(32));
  for (LineUnitInfo& u : units) {
    EXPECT_GE(u.m_nLineCount, 2);
    u.m_bEnabled = true;
    ASSERT_TRUE(s.AddUnit(u));
  }
  // SortSpikes writes into the stream it is given, and the units still borrow the original.
  Bytes stream = data.stream;
  ASSERT_TRUE(s.SortSpikes(120, stream));
  int right = 0;
  std::size_t off = 0;
  for (int label : data.labels) {
    // A spike is right when its unit byte is its label plus 1; up to 20 of the 120 may miss.
    right += stream[off + 6] == label + 1;
    off += vdp::sizeBytes(stream.data() + off);
  }
  EXPECT_GE(right, 100);
}

TEST(LineUnitPlacement, RefusesWaveformsTooShortForItsCandidates) {
  std::vector<LineUnitInfo> units{LineUnitInfo(1, 1, 1, 5)};
  EXPECT_FALSE(LineUnitInfo(1, 1, 0, 5).CreateUnitDefinitionsFromSpikeLists(units));
  EXPECT_FALSE(LineUnitInfo(1, 1, 0, 0).CreateUnitDefinitionsFromSpikeLists(units));
}

TEST(LineUnitPlacement, AUnitWithoutMembersIsLeftAsItWas) {
  const auto data = spikes::MakeSynthetic(60, 32, 1, 2, 0.02, 12);
  std::vector<LineUnitInfo> units = PlacedUnits(data);
  ASSERT_TRUE(units[2].SetLines(sortpay::Lines({{1, 2, 3, 4}})));
  // Only two shapes were made, so unit 3 has no spikes; placement still succeeds and leaves its
  // one line.
  ASSERT_TRUE(LineUnitInfo(1, 1, 0, 32).CreateUnitDefinitionsFromSpikeLists(units));
  EXPECT_EQ(units[2].m_nLineCount, 1);
  EXPECT_GE(units[0].m_nLineCount, 1);
}

}  // namespace
