/*
 * Exercises what the sorting methods share: building sorters and unit records from a method code,
 * storing units per channel, shaping a sorter, walking a stream of spikes and keeping PCA records.
 * UnitMgr is tested directly first; the sorter tests then go through box, line and polygon
 * sorters, which add rules for electrode groups and record kinds. Units are numbered from 1
 * without gaps, unit 0 is a placeholder, and a count of -1 means the channel has no records. The
 * last test runs classification and unit changes in two threads on one sorter.
 */
#include "vornlib/sorting/Sorter.h"

#include "support/SortPayloads.h"
#include "vornlib/sorting/SorterBoxes.h"
#include "vornlib/sorting/SorterLines.h"
#include "vornlib/sorting/SorterPolygon2D.h"
#include "vornlib/sorting/UnitMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using sortpay::Bytes;

BoxUnitInfo Box(std::uint16_t ch, std::uint8_t u) { return BoxUnitInfo(7, ch, u); }

TEST(SortMethodName, NamesTheEightCodesAndNothingElse) {
  EXPECT_STREQ(GetSortMethodName(0), "Undefined");
  EXPECT_STREQ(GetSortMethodName(5), "2D Polygon");
  EXPECT_STREQ(GetSortMethodName(7), "3D Ellipse");
  // The first code past the names gives null rather than a fallback text, so a caller must check
  // before printing it.
  EXPECT_EQ(GetSortMethodName(8), nullptr);
}

TEST(CreateSorter, BuildsTheSixMethodsAndNullOtherwise) {
  for (std::uint16_t m = 1; m <= 6; ++m) {
    auto s = CreateSorter(m, 3);
    ASSERT_NE(s, nullptr) << m;
    EXPECT_EQ(s->GetSortMethod(), m);
    EXPECT_EQ(s->m_cSourceId, 3);
  }
  EXPECT_EQ(CreateSorter(0, 1), nullptr);
  // Code 7 has a name but no sorter, so a non-null name does not prove that a method can be built.
  EXPECT_EQ(CreateSorter(7, 1), nullptr);
}

TEST(CreateUnitInfo, BuildsRecordsOfEachKindAndRefusesBadShapes) {
  for (std::uint16_t m = 1; m <= 6; ++m) {
    auto u = CreateUnitInfo(m, 2, 5, 1, 4, 32);
    ASSERT_NE(u, nullptr) << m;
    EXPECT_EQ(u->m_wSortMethod, m);
  }
  EXPECT_EQ(CreateUnitInfo(0, 2, 5, 1, 1, 32), nullptr);
  EXPECT_EQ(CreateUnitInfo(7, 2, 5, 1, 1, 32), nullptr);
  // The fifth argument is the number of electrodes, accepted from 1 to 4, and the last is the
  // sample count, where 0 passes and a negative value is refused.
  EXPECT_EQ(CreateUnitInfo(3, 2, 5, 1, 0, 32), nullptr);
  EXPECT_EQ(CreateUnitInfo(4, 2, 5, 1, 5, 32), nullptr);
  EXPECT_EQ(CreateUnitInfo(3, 2, 5, 1, 1, -1), nullptr);
  // Defaults differ by method: a record of method 5 starts disabled, and one of method 6 reports 0
  // electrodes although 1 was passed.
  EXPECT_FALSE(CreateUnitInfo(5, 2, 5, 1, 1, 0)->m_bEnabled);
  EXPECT_EQ(CreateUnitInfo(6, 2, 5, 1, 1, 0)->m_nTrodality, 0);
}

TEST(UnitMgr, AddingUnitThreeToAnEmptyChannelCreatesThePlaceholderAndUnitsBelow) {
  UnitMgr<BoxUnitInfo> m;
  BoxUnitInfo u = Box(5, 3);
  u.m_bEnabled = false;
  EXPECT_TRUE(m.AddUnit(u));
  EXPECT_EQ(m.GetNumUnits(5), 3);
  const auto records = m.Records(5);
  // Four records for a count of 3: the placeholder at index 0 is stored but not counted, which
  // lets a unit number serve directly as its index.
  ASSERT_EQ(records.size(), 4u);
  for (std::uint8_t k = 0; k < 4; ++k) {
    EXPECT_EQ(records[k].m_wChannel, 5);
    EXPECT_EQ(records[k].m_cUnit, k);
  }
  // Units created to fill the gap start enabled, while the added unit keeps the flag its caller
  // set.
  EXPECT_TRUE(records[1].m_bEnabled);
  EXPECT_FALSE(records[3].m_bEnabled);
  EXPECT_EQ(m.GetNumUnits(0), -1);
  EXPECT_EQ(m.GetNumUnits(4), -1);
  EXPECT_EQ(m.GetNumUnits(6), -1);
}

TEST(UnitMgr, ReplacingAUnitReturnsFalseAndLeavesTheLockFree) {
  UnitMgr<BoxUnitInfo> m;
  ASSERT_TRUE(m.AddUnit(Box(2, 1)));
  BoxUnitInfo again = Box(2, 1);
  again.m_boxes[0].m_fHigh = 9.0f;
  // False here means replaced, not rejected: the new box values are in place afterwards. A caller
  // cannot treat false alone as failure.
  EXPECT_FALSE(m.AddUnit(again));
  EXPECT_EQ(m.GetUnit(2, 1)->m_boxes[0].m_fHigh, 9.0f);
  // A second thread is needed because a lock left held by the replacing path might still let its
  // own thread in again. If it were held, the join would hang.
  std::thread other([&] { EXPECT_TRUE(m.AddUnit(Box(2, 2))); });
  other.join();
  EXPECT_EQ(m.GetNumUnits(2), 2);
}

TEST(UnitMgr, RemovingUnitTwoOfFourRenumbersTheOnesAbove) {
  UnitMgr<BoxUnitInfo> m;
  for (std::uint8_t u = 1; u <= 4; ++u) {
    BoxUnitInfo b = Box(1, u);
    b.m_boxes[0].m_nStart = u * 10;
    ASSERT_TRUE(m.AddUnit(b));
  }
  m.RemoveUnit(1, 2);
  ASSERT_EQ(m.GetNumUnits(1), 3);
  // The start values identify the original units: 20 is gone, and 30 and 40 have moved down one
  // place. Each moved record's own unit number must change too, or it would disagree with its
  // index.
  const int starts[] = {10, 30, 40};
  for (std::uint8_t u = 1; u <= 3; ++u) {
    EXPECT_EQ(m.GetUnit(1, u)->m_cUnit, u);
    EXPECT_EQ(m.GetUnit(1, u)->m_boxes[0].m_nStart, starts[u - 1]);
  }
  // The placeholder is not handed out as a unit, even though the channel has one.
  EXPECT_EQ(m.GetUnit(1, 0), nullptr);
  EXPECT_EQ(m.GetUnit(1, 4), nullptr);
}

TEST(UnitMgr, AddingToChannelZeroIsRefusedAndDisturbsNoChannel) {
  UnitMgr<BoxUnitInfo> m;
  ASSERT_TRUE(m.AddUnit(Box(1, 1)));
  EXPECT_FALSE(m.AddUnit(Box(0, 1)));
  EXPECT_EQ(m.GetNumUnits(1), 1);
}

TEST(Sorter, SetNumUnitsRemovesFromTheTopAndNeverCreates) {
  SorterBoxes s(1);
  for (std::uint8_t u = 1; u <= 3; ++u) ASSERT_TRUE(s.AddUnit(Box(1, u)));
  // Asking for more units than exist succeeds without adding any.
  EXPECT_TRUE(s.SetNumUnits(1, 5));
  EXPECT_EQ(s.GetNumUnits(1), 3);
  EXPECT_TRUE(s.SetNumUnits(1, 1));
  EXPECT_EQ(s.GetNumUnits(1), 1);
  EXPECT_FALSE(s.SetNumUnits(1, -2));
  EXPECT_TRUE(s.SetNumUnits(1, 0));
  // Going down to 0 drops the placeholder as well, so the count is -1 and not 0. Channel 0 is
  // answered differently, with a plain 0.
  EXPECT_EQ(s.GetNumUnits(1), -1);
  EXPECT_EQ(s.GetNumUnits(0), 0);
}

TEST(Sorter, OnATetrodeOnlyTheFirstChannelAddressesTheUnits) {
  SorterBoxes s(1);
  ASSERT_TRUE(s.SetTrodality(4));
  ASSERT_TRUE(s.AddUnit(Box(5, 1)));
  // The count maps channel 7 to the first of its group, but GetUnitInfo does not, so callers must
  // pass FirstChannel(ch) to reach a record. Groups of four start at 1, 5 and 9.
  EXPECT_EQ(s.GetNumUnits(7), 1);
  EXPECT_EQ(s.GetUnitInfo(7, 1), nullptr);
  EXPECT_NE(s.GetUnitInfo(5, 1), nullptr);
  EXPECT_EQ(s.FirstChannel(8), 5);
  EXPECT_EQ(s.FirstChannel(9), 9);
}

TEST(Sorter, SetUnitEnableReachesEveryUnitOrOneThatExists) {
  SorterBoxes s(1);
  for (std::uint8_t u = 1; u <= 3; ++u) ASSERT_TRUE(s.AddUnit(Box(1, u)));
  // Unit 0 addresses every unit of the channel; another number must exist, or the call returns
  // false.
  EXPECT_TRUE(s.SetUnitEnable(1, 0, false));
  for (std::uint8_t u = 1; u <= 3; ++u) EXPECT_FALSE(s.GetUnitInfo(1, u)->m_bEnabled);
  EXPECT_FALSE(s.SetUnitEnable(1, 9, false));
  EXPECT_TRUE(s.SetUnitEnable(1, 2, true));
  EXPECT_TRUE(s.GetUnitInfo(1, 2)->m_bEnabled);
}

TEST(Sorter, AddUnitRefusesARecordOfAnotherKind) {
  SorterBoxes s(1);
  EXPECT_FALSE(s.AddUnit(LineUnitInfo(1, 1, 1, 32)));
  // The kind is checked before anything is stored, so a refused record leaves no placeholder
  // behind.
  EXPECT_EQ(s.GetNumUnits(1), -1);
}

struct ShapeCase {
  const char* label;
  int value;
  bool samplesAccepted;
  bool trodalityAccepted;
};
class SorterShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SorterShape, RefusesZeroAndValuesBeyondTheLimits) {
  SorterBoxes s(1);
  EXPECT_EQ(s.SetSamplesPerSpike(GetParam().value), GetParam().samplesAccepted);
  EXPECT_EQ(s.SetTrodality(GetParam().value), GetParam().trodalityAccepted);
  // A refused value leaves the electrode count at its initial 1 instead of clamping it to the
  // nearest limit.
  EXPECT_EQ(s.GetTrodality(), GetParam().trodalityAccepted ? GetParam().value : 1);
}
INSTANTIATE_TEST_SUITE_P(Edges, SorterShape, ::testing::Values(
    ShapeCase{"Zero", 0, false, false},
    ShapeCase{"Negative", -3, false, false},
    ShapeCase{"One", 1, true, true},
    ShapeCase{"Tetrode", 4, true, true},
    ShapeCase{"FiveElectrodes", 5, true, false},
    ShapeCase{"LongestSpikeVdp", Sorter::kMaxSamplesPerSpike, true, false},
    ShapeCase{"PastTheLongestSpikeVdp", Sorter::kMaxSamplesPerSpike + 1, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A box unit hit by every spike of 4 samples that reach 1.
Bytes OneSpike(float peak, std::uint16_t ch = 1) { return sortpay::Spike({{0.0f, peak, 0.0f, 0.0f}}, ch); }

TEST(Sorter, SortSpikesStepsOverSpikesMarkedInvalid) {
  SorterBoxes s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(4));
  ASSERT_TRUE(s.SetBoxes(1, 1, sortpay::Boxes({0.5f, 0, 2.0f, 3}, {0.5f, 0, 2.0f, 3})));
  Bytes stream = OneSpike(1.0f);
  Bytes invalid = OneSpike(1.0f);
  // 255 in the unit byte marks the spike invalid. It still counts towards the 3 passed to
  // SortSpikes and its length is still stepped over, otherwise the third spike would not be
  // reached.
  invalid[6] = 255;
  stream.insert(stream.end(), invalid.begin(), invalid.end());
  const Bytes third = OneSpike(1.0f);
  stream.insert(stream.end(), third.begin(), third.end());
  const std::size_t size = third.size();
  EXPECT_TRUE(s.SortSpikes(3, stream));
  EXPECT_EQ(stream[6], 1);
  EXPECT_EQ(stream[size + 6], 255);
  EXPECT_EQ(stream[2 * size + 6], 1);
}

TEST(Sorter, SortSpikesStopsWhereTheBytesEnd) {
  SorterBoxes s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(4));
  ASSERT_TRUE(s.SetBoxes(1, 1, sortpay::Boxes({0.5f, 0, 2.0f, 3}, {0.5f, 0, 2.0f, 3})));
  Bytes stream = OneSpike(1.0f);
  // The count promises two spikes but the bytes hold one. The first is sorted before the shortage
  // is found, so false does not mean the stream is untouched.
  EXPECT_FALSE(s.SortSpikes(2, stream));
  EXPECT_EQ(stream[6], 1);
}

TEST(Sorter, GetPCAIsBoundedToTheChannelsOfTheSource) {
  SorterPolygon2D s(1);
  EXPECT_EQ(s.GetPCA(1), nullptr);  // before SetNumChannels
  ASSERT_TRUE(s.SetTrodality(4));
  ASSERT_TRUE(s.SetNumChannels(8));
  EXPECT_EQ(s.GetPCA(0), nullptr);
  EXPECT_EQ(s.GetPCA(9), nullptr);
  EXPECT_EQ(s.GetPCA(0xFFFF), nullptr);
  ASSERT_NE(s.GetPCA(1), nullptr);
  // Channels 1 to 4 share one PCA record and channel 5 begins the next, while the enable flags
  // checked below stay one per channel.
  EXPECT_EQ(s.GetPCA(4), s.GetPCA(1));
  EXPECT_NE(s.GetPCA(5), s.GetPCA(4));
  EXPECT_EQ(s.m_channelEnabled.size(), 8u);
  EXPECT_FALSE(s.SetNumChannels(-1));
}

TEST(Sorter, SetPCARefusesAChannelWithoutRecordAndAShortPayload) {
  SorterPolygon2D s(1);
  ASSERT_TRUE(s.SetNumChannels(2));
  Bytes payload(8, 0);
  // The payload starts with two little-endian 16-bit fields, the component count and the number of
  // floats, and the floats follow after 8 bytes.
  byteorder::storeLe16(payload.data(), 1);
  byteorder::storeLe16(payload.data() + 2, 4);
  EXPECT_FALSE(s.SetPCA(1, payload));  // says 4 floats, holds none
  for (float f : {1.0f, 0.0f, 0.0f, 0.0f}) sortpay::PutFloat(payload, f);
  EXPECT_TRUE(s.SetPCA(1, payload));
  // The same payload that channel 1 accepted fails here, because only two channels were set up.
  EXPECT_FALSE(s.SetPCA(3, payload));
  EXPECT_EQ(s.GetPCA(1)->GetComponentCount(), 1u);
}

// One thread sorts while another keeps replacing and removing the units: the
// sorter hands out only units that exist, and the sanitizers see no race.
TEST(SorterConcurrency, ClassifyingWhileAnotherThreadReplacesUnitsIsSafe) {
  SorterLines s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(4));
  const Bytes crossed = sortpay::Lines({{1.0f, 0.5f, 1.0f, 1.5f}});
  // Unit 1 alternates between one line and five, so its record changes size while the other thread
  // may be reading it.
  const Bytes many = sortpay::Lines({{1.0f, 0.5f, 1.0f, 1.5f}, {1.0f, 0.5f, 1.0f, 1.5f}, {0.2f, 5, 2.8f, 5},
                                     {0.5f, -1, 0.5f, 2}, {2.5f, -1, 2.5f, 2}});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread sorter([&] {
    Bytes spike = OneSpike(1.0f);
    while (!stop.load()) {
      const int u = s.Classify(spike);
      // Valid results are 0, 1 or 2, since units come and go, but the unit byte must agree with
      // the returned value. Mismatches are counted in an atomic and checked after the join.
      if (u < 0 || u > 2 || spike[6] != u) bad.fetch_add(1);
    }
  });
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(s.SetLines(1, 1, i % 2 ? crossed : many));
    ASSERT_TRUE(s.SetLines(1, 2, crossed));
    if (i % 7 == 0) s.RemoveAllUnits(1);
  }
  // The flag must be set before the join, as the sorting loop has no other way to end.
  stop.store(true);
  sorter.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
