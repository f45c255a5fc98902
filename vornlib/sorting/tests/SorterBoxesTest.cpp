/*
 * Checks the box sorter, which takes a spike when its waveform passes through both boxes of a
 * unit. Sample positions count across the whole trode, electrode after electrode. The cases cover
 * the limits of that range, the choice between units and the checks on payloads.
 */
#include "vornlib/sorting/SorterBoxes.h"

#include "support/SortPayloads.h"

#include <gtest/gtest.h>

namespace {

using sortpay::Box;
using sortpay::Bytes;

struct BoxCase {
  const char* label;
  // Each box is low value, first sample, high value, last sample.
  Box first, second;
  int trodality;
  int expected;
};
class BoxRule : public ::testing::TestWithParam<BoxCase> {};

// Electrode 0 peaks at 1 at sample 1, electrode 1 dips to -1 at sample 2.
TEST_P(BoxRule, TakesASpikeThatPassesThroughBothBoxes) {
  const BoxCase& c = GetParam();
  SorterBoxes s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(4));
  ASSERT_TRUE(s.SetTrodality(c.trodality));
  ASSERT_TRUE(s.SetBoxes(1, 1, sortpay::Boxes(c.first, c.second)));
  std::vector<std::vector<float>> waves = {{0, 1, 0, 0}, {0, 0, -1, 0}};
  waves.resize(std::size_t(c.trodality));
  Bytes spike = sortpay::Spike(waves);
  EXPECT_EQ(s.Classify(spike), c.expected);
  EXPECT_EQ(spike[6], c.expected);
}
// With 4 samples per electrode the dip at sample 2 of electrode 1 is trode sample 4 + 2 = 6, so a
// box from 6 to 400 still hits it, while one starting at 8 is past the end of the stereotrode.
// Value limits and sample ends are inclusive.
INSTANTIATE_TEST_SUITE_P(Edges, BoxRule, ::testing::Values(
    BoxCase{"BothHit", {0.5f, 0, 1.5f, 1}, {-0.1f, 2, 0.1f, 3}, 1, 1},
    BoxCase{"SecondMissed", {0.5f, 0, 1.5f, 1}, {0.5f, 2, 1.5f, 3}, 1, 0},
    BoxCase{"ValueOnTheBoxEdge", {1, 1, 1, 1}, {0, 0, 0, 0}, 1, 1},
    BoxCase{"InvertedBoxNeverHit", {1.5f, 0, 0.5f, 3}, {-0.1f, 0, 0.1f, 3}, 1, 0},
    BoxCase{"StereotrodeOneBoxPerElectrode", {0.5f, 0, 1.5f, 3}, {-1.5f, 4, -0.5f, 7}, 2, 1},
    BoxCase{"EndBeyondTheLastElectrode", {0.5f, 0, 1.5f, 3}, {-1.5f, 6, -0.5f, 400}, 2, 1},
    BoxCase{"BoxOnlyPastTheTrode", {0.5f, 0, 1.5f, 3}, {-1, 8, 1, 400}, 2, 0},
    BoxCase{"NegativeStart", {0.5f, -40, 1.5f, 1}, {-0.1f, -3, 0.1f, 0}, 1, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BoxSorter, TheLowerOfTwoUnitsHitWins) {
  SorterBoxes s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(4));
  const Bytes boxes = sortpay::Boxes({0.5f, 0, 1.5f, 3}, {-0.1f, 0, 0.1f, 3});
  ASSERT_TRUE(s.SetBoxes(1, 1, boxes));
  ASSERT_TRUE(s.SetBoxes(1, 2, boxes));
  Bytes spike = sortpay::Spike({{0, 1, 0, 0}});
  EXPECT_EQ(s.Classify(spike), 1);
  ASSERT_TRUE(s.SetUnitEnable(1, 1, false));
  EXPECT_EQ(s.Classify(spike), 2);
}

TEST(BoxSorter, WithoutSamplesPerSpikeNothingIsSortedAndNothingDivides) {
  SorterBoxes s(1);
  ASSERT_TRUE(s.SetBoxes(1, 1, sortpay::Boxes({0.5f, 0, 1.5f, 3}, {-0.1f, 0, 0.1f, 3})));
  Bytes spike = sortpay::Spike({{0, 1, 0, 0}});
  // The waveform passes through both boxes, yet without a sample count the answer is 0.
  EXPECT_EQ(s.Classify(spike), 0);
}

TEST(BoxSorter, AShortPayloadIsRefusedAndChangesNothing) {
  SorterBoxes s(1);
  Bytes boxes = sortpay::Boxes({0.5f, 0, 1.5f, 3}, {-0.1f, 0, 0.1f, 3});
  ASSERT_TRUE(s.SetBoxes(1, 1, boxes));
  // Two boxes of four 4-byte numbers take 32 bytes, so 31 is one short.
  boxes.resize(31);
  EXPECT_FALSE(s.SetBoxes(1, 1, boxes));
  EXPECT_FALSE(s.SetBoxes(1, 2, boxes));
  EXPECT_EQ(s.GetNumUnits(1), 1);
  EXPECT_EQ(static_cast<BoxUnitInfo*>(s.GetUnitInfo(1, 1))->m_boxes[0].m_nEnd, 3);
}

TEST(BoxSorter, SetBoxesForUnitZeroChangesNoUnit) {
  SorterBoxes s(1);
  EXPECT_TRUE(s.SetBoxes(1, 0, sortpay::Boxes({0, 0, 0, 0}, {0, 0, 0, 0})));
  EXPECT_EQ(s.GetNumUnits(1), -1);
}

TEST(BoxSorter, SamplesBeyondWhatTheSpikeHoldsAreNotRead) {
  SorterBoxes s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(64));
  ASSERT_TRUE(s.SetBoxes(1, 1, sortpay::Boxes({-9, 0, 9, 63}, {-9, 40, 9, 63})));
  Bytes spike = sortpay::Spike({{0, 1, 0, 0}});
  // Both boxes take values from -9 to 9, so 0 shows that samples 40 to 63 are treated as missing,
  // not as zeros.
  EXPECT_EQ(s.Classify(spike), 0);
}

}  // namespace
