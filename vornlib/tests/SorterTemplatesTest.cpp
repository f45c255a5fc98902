/*
 * Feeds hand-made spikes to a template sorter and checks which unit each one gets, 0 meaning none.
 * Every sorter is set up in the same order: samples per spike, activation, a template for each
 * unit, then its tolerance. A spike goes to the unit at the smallest summed squared distance,
 * provided that distance does not exceed the limit derived from the tolerance. The last test skips
 * classification and computes a template and tolerance straight from member spikes.
 */
#include "vornlib/SorterTemplates.h"

#include "support/SortPayloads.h"

#include <gtest/gtest.h>

namespace {

using sortpay::Bytes;

Bytes ToleranceOf(float tol) { return sortpay::Floats({tol}); }

struct Fixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(s.SetSamplesPerSpike(4));
    s.Activate();
  }
  // The template goes first because a tolerance is refused while the unit does not exist. A failed
  // ASSERT here leaves only this helper, so the calling test still runs on.
  void Unit(std::uint8_t u, std::vector<float> t, float tol, std::uint16_t ch = 1) {
    ASSERT_TRUE(s.SetTemplate(ch, u, sortpay::Floats(t)));
    ASSERT_TRUE(s.SetTolerance(ch, u, ToleranceOf(tol)));
  }
  SorterTemplates s{1};
};
using TemplateSorter = Fixture;

struct TemplateCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  std::vector<float> spike;
  float tolerance;
  int expected;
};
class TemplateRule : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateRule, AcceptsTheNearestTemplateWithinTolerance) {
  SorterTemplates s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(4));
  s.Activate();
  ASSERT_TRUE(s.SetTemplate(1, 1, sortpay::Floats({0, 0, 0, 0})));
  ASSERT_TRUE(s.SetTolerance(1, 1, ToleranceOf(GetParam().tolerance)));
  Bytes spike = sortpay::Spike({GetParam().spike});
  EXPECT_EQ(s.Classify(spike), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Edges, TemplateRule, ::testing::Values(
    // D = 4 = tol^2 x 4 samples x 1 electrode: exactly at the limit.
    TemplateCase{"ExactlyAtTheLimit", {1, 1, 1, 1}, 1.0f, 1},
    TemplateCase{"JustPastTheLimit", {1, 1, 1, 1.01f}, 1.0f, 0},
    TemplateCase{"ToleranceZeroIdentical", {0, 0, 0, 0}, 0.0f, 1},
    TemplateCase{"ToleranceZeroDiffering", {0, 0, 0, 1e-3f}, 0.0f, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TemplateSorter, EqualDistancesKeepTheLowerUnit) {
  Unit(1, {0, 0, 0, 0}, 1);
  Unit(2, {2, 2, 2, 2}, 1);
  Bytes spike = sortpay::Spike({{1, 1, 1, 1}});
  EXPECT_EQ(s.Classify(spike), 1);
  // Units 1 and 2 both lie at distance 4, exactly their limit; unit 3 lies at 0 and wins despite
  // its higher number.
  Unit(3, {1, 1, 1, 1}, 1);
  EXPECT_EQ(s.Classify(spike), 3);
}

TEST_F(TemplateSorter, AnInactiveSorterResetsTheUnitAndSortsNothing) {
  SorterTemplates idle(1);
  ASSERT_TRUE(idle.SetSamplesPerSpike(4));
  Bytes spike = sortpay::Spike({{0, 0, 0, 0}});
  // A stale unit number, so that the reset to 0 can be seen.
  spike[6] = 5;
  EXPECT_EQ(idle.Classify(spike), 0);
  EXPECT_EQ(spike[6], 0);
}

TEST_F(TemplateSorter, ARecordOfAnotherKindAbortsTheClassification) {
  Unit(1, {5, 5, 5, 5}, 0.1f);
  Unit(2, {0, 0, 0, 0}, 1);
  // Unit 2 matches the spike exactly, so a result of 0 shows that the search stops at unit 1
  // instead of skipping it.
  s.GetUnitInfo(1, 1)->m_wSortMethod = 4;
  Bytes spike = sortpay::Spike({{0, 0, 0, 0}});
  EXPECT_EQ(s.Classify(spike), 0);
}

TEST_F(TemplateSorter, TheSortRangeLimitsTheComparedSamples) {
  Unit(1, {0, 0, 0, 0}, 0.1f);
  Bytes spike = sortpay::Spike({{9, 0, 0, 9}});
  // Leaves out both 9s, so the distance is 0.
  s.SetSortRangeStart(1);
  s.SetSortRangeEnd(2);
  EXPECT_EQ(s.Classify(spike), 1);
  s.SetSortRangeStart(5);  // past the waveform: distance 0
  EXPECT_EQ(s.Classify(spike), 1);
  s.SetSortRangeStart(0);
  // Sample 0 now counts: 9 squared is 81, far beyond what a tolerance of 0.1 allows.
  s.SetSortRangeEnd(0);
  EXPECT_EQ(s.Classify(spike), 0);
}

TEST_F(TemplateSorter, ATemplateShorterThanTheSorterExpectsIsRefused) {
  EXPECT_FALSE(s.SetTemplate(1, 1, sortpay::Floats({0, 0, 0})));
  EXPECT_EQ(s.GetNumUnits(1), -1);
  EXPECT_FALSE(s.SetTolerance(1, 1, ToleranceOf(1)));  // no unit
  Unit(1, {0, 0, 0, 0}, 1);
  // Two bytes cannot hold a float, so this is refused even though the unit exists.
  EXPECT_FALSE(s.SetTolerance(1, 1, Bytes{0, 0}));
}

TEST_F(TemplateSorter, BuffersFollowALargerSamplesPerSpikeSetLater) {
  Unit(1, {0, 0, 0, 0}, 0.5f);
  ASSERT_TRUE(s.SetSamplesPerSpike(64));
  ASSERT_TRUE(s.SetTemplate(1, 1, sortpay::Floats(std::vector<float>(64, 0.0f))));
  EXPECT_EQ(static_cast<TemplateUnitInfo*>(s.GetUnitInfo(1, 1))->m_templates.Samples(0), 64);
  Bytes spike = sortpay::Spike({std::vector<float>(64, 0.1f)});
  EXPECT_EQ(s.Classify(spike), 1);
  // A spike with fewer samples than the template is still classified.
  Bytes shortSpike = sortpay::Spike({{0.1f, 0.1f}});
  EXPECT_EQ(s.Classify(shortSpike), 1);
}

TEST_F(TemplateSorter, TetrodeTemplatesAreStoredUnderTheFirstChannel) {
  SorterTemplates t(1);
  ASSERT_TRUE(t.SetSamplesPerSpike(2));
  ASSERT_TRUE(t.SetTrodality(4));
  t.Activate();
  // Each call fills one electrode of the same unit, which is why one tolerance on channel 5 is
  // enough and channel 8 reports one unit.
  for (std::uint16_t ch = 5; ch <= 8; ++ch) ASSERT_TRUE(t.SetTemplate(ch, 1, sortpay::Floats({float(ch), 0})));
  ASSERT_TRUE(t.SetTolerance(5, 1, ToleranceOf(0.1f)));
  EXPECT_EQ(t.GetNumUnits(8), 1);
  Bytes spike = sortpay::Spike({{5, 0}, {6, 0}, {7, 0}, {8, 0}}, 5);
  EXPECT_EQ(t.Classify(spike), 1);
  // The last electrode is off by 8, adding 64 against a limit of 0.01 x 2 x 4 = 0.08.
  Bytes other = sortpay::Spike({{5, 0}, {6, 0}, {7, 0}, {0, 0}}, 5);
  EXPECT_EQ(t.Classify(other), 0);
}

TEST(TemplateUnitInfo, ComputesMeanTemplateAndSpreadToleranceFromMembers) {
  const Bytes a = sortpay::Spike({{0, 2}}), b = sortpay::Spike({{2, 2}});
  TemplateUnitInfo u(1, 1, 1, 1, 0);
  u.m_fTolMultiplier = 2.0f;
  u.m_spikes = {a, b};
  ASSERT_TRUE(u.ComputeFromSpikes());
  EXPECT_EQ(u.m_nSamplesPerSpike, 2);
  EXPECT_FLOAT_EQ(u.m_templates.At(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(u.m_templates.At(0, 1), 2.0f);
  // sd 1 and 0: mean 0.5, times 2.
  EXPECT_FLOAT_EQ(u.GetTolerance(), 1.0f);
  // A fixed tolerance replaces the one from the spread, and the multiplier of 2 does not scale it.
  u.m_bFixedTolerance = true;
  ASSERT_TRUE(u.ComputeFromSpikes());
  EXPECT_FLOAT_EQ(u.GetTolerance(), 0.1f);
  u.m_spikes.clear();
  EXPECT_FALSE(u.ComputeFromSpikes());
}

}  // namespace
