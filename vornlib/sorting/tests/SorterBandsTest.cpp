/*
 * Checks the band sorter's rule for one unit, its choice between units, and bands computed from
 * member spikes. Units are built in a fixed order: samples per spike, activation, centre waveform,
 * then point tolerances. Results are read from Classify and from byte 6 of the spike, the unit
 * byte.
 */
#include "vornlib/sorting/SorterBands.h"

#include "support/SortPayloads.h"

#include <gtest/gtest.h>

namespace {

using sortpay::Bytes;

struct Fixture : ::testing::Test {
  void SetUp() override {
    // Both calls come before any unit is made: the waveform setter in UnitSorter returns true
    // without storing anything while the samples per spike are 0 or the sorter is inactive.
    ASSERT_TRUE(s.SetSamplesPerSpike(4));
    s.Activate();
  }
  void Unit(std::uint8_t u, std::vector<float> centre, std::vector<float> tol) {
    // The band creates the unit; tolerances for a unit that does not exist are refused.
    ASSERT_TRUE(s.SetBand(1, u, sortpay::Floats(centre)));
    ASSERT_TRUE(s.SetPointTolerances(1, u, sortpay::Floats(tol)));
  }
  SorterBands s{1};
};
using BandSorter = Fixture;

struct BandCase {
  const char* label;
  std::vector<float> spike;
  std::vector<float> tolerances;
  int expected;
};
class BandRule : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandRule, TakesASpikeWhoseEverySampleLiesInTheBand) {
  SorterBands s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(4));
  s.Activate();
  ASSERT_TRUE(s.SetBand(1, 1, sortpay::Floats({0, 1, 0, 0})));
  ASSERT_TRUE(s.SetPointTolerances(1, 1, sortpay::Floats(GetParam().tolerances)));
  Bytes spike = sortpay::Spike({GetParam().spike});
  EXPECT_EQ(s.Classify(spike), GetParam().expected);
}
// The edge counts as inside: a sample 0.5 from its centre passes a tolerance of 0.5. A tolerance
// of 0 still forgives a difference of 5e-7 but not one of 1e-4.
INSTANTIATE_TEST_SUITE_P(Edges, BandRule, ::testing::Values(
    BandCase{"Inside", {0.1f, 1.1f, -0.1f, 0}, {0.2f, 0.2f, 0.2f, 0.2f}, 1},
    BandCase{"OnTheBandEdge", {0.5f, 1, 0, 0}, {0.5f, 0.2f, 0.2f, 0.2f}, 1},
    BandCase{"OneSampleOutside", {0, 1, 0, 0.3f}, {0.2f, 0.2f, 0.2f, 0.2f}, 0},
    BandCase{"ZeroToleranceTinyDifference", {0, 1, 0, 5e-7f}, {0.2f, 0.2f, 0.2f, 0}, 1},
    BandCase{"ZeroToleranceRealDifference", {0, 1, 0, 1e-4f}, {0.2f, 0.2f, 0.2f, 0}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BandSorter, TheSmallerSumOfSquaresWinsAndTiesKeepTheLowerUnit) {
  Unit(1, {0, 0, 0, 0}, {2, 2, 2, 2});
  Unit(2, {1, 1, 1, 1}, {2, 2, 2, 2});
  Bytes spike = sortpay::Spike({{0.9f, 0.9f, 0.9f, 0.9f}});
  EXPECT_EQ(s.Classify(spike), 2);
  Bytes middle = sortpay::Spike({{0.5f, 0.5f, 0.5f, 0.5f}});
  EXPECT_EQ(s.Classify(middle), 1);
}

TEST_F(BandSorter, AnInactiveSorterLeavesTheUnitByteAlone) {
  SorterBands idle(1);
  Bytes spike = sortpay::Spike({{0, 0, 0, 0}});
  spike[6] = 5;
  EXPECT_EQ(idle.Classify(spike), 0);
  EXPECT_EQ(spike[6], 5);
}

TEST_F(BandSorter, ShortPayloadsAreRefused) {
  // Two floats are 8 bytes where 4 samples need 16. The size is checked before the unit is made,
  // so the count stays -1.
  EXPECT_FALSE(s.SetBand(1, 1, sortpay::Floats({0, 0})));
  EXPECT_EQ(s.GetNumUnits(1), -1);
  Unit(1, {0, 0, 0, 0}, {1, 1, 1, 1});
  EXPECT_FALSE(s.SetPointTolerances(1, 1, sortpay::Floats({1, 1, 1})));
  EXPECT_FALSE(s.SetPointTolerances(1, 2, sortpay::Floats({1, 1, 1, 1})));
}

TEST_F(BandSorter, ALargerSamplesPerSpikeSetLaterResizesTheBand) {
  Unit(1, {0, 0, 0, 0}, {1, 1, 1, 1});
  ASSERT_TRUE(s.SetSamplesPerSpike(40));
  // The new points get tolerance 0 until their tolerances arrive.
  ASSERT_TRUE(s.SetBand(1, 1, sortpay::Floats(std::vector<float>(40, 0.0f))));
  Bytes spike = sortpay::Spike({std::vector<float>(40, 0.5f)});
  EXPECT_EQ(s.Classify(spike), 0);
  ASSERT_TRUE(s.SetPointTolerances(1, 1, sortpay::Floats(std::vector<float>(40, 1.0f))));
  EXPECT_EQ(s.Classify(spike), 1);
}

TEST(BandsUnitInfo, TheEnvelopeBandHoldsEveryMemberSpike) {
  const auto data = spikes::MakeSynthetic(30, 16, 2, 1, 0.1, 5);
  BandsUnitInfo u(1, 1, 1, 2, 16);
  u.m_bBandFromSpread = false;
  std::size_t off = 0;
  while (off < data.stream.size()) {
    const std::size_t size = vdp::sizeBytes(data.stream.data() + off);
    u.m_spikes.push_back(std::span(data.stream).subspan(off, size));
    off += size;
  }
  ASSERT_TRUE(u.ComputeFromSpikes());
  SorterBands s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(16));
  ASSERT_TRUE(s.SetTrodality(2));
  s.Activate();
  u.m_bEnabled = true;
  ASSERT_TRUE(s.AddUnit(u));
  // Sorting writes unit bytes, so it runs on a copy; the record still borrows spans of the
  // original stream.
  Bytes stream = data.stream;
  ASSERT_TRUE(s.SortSpikes(30, stream));
  for (std::size_t i = 0; i < 30; ++i) {
    const std::size_t at = 2 * i * vdp::sizeBytes(stream.data());
    EXPECT_EQ(stream[at + 6], 1) << i;
  }
}

}  // namespace
