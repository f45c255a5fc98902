/*
 * Checks template sorting: a spike goes to the unit whose stored waveform has the smallest summed
 * squared distance D, provided D is at most tol^2 x samples x electrodes, and to unit 0 otherwise.
 * Sorter tests set the samples per spike before storing templates, and a unit's template before
 * its tolerance, then read the result of Classify. The table-driven lane tests also run each row
 * through ReferenceUnit, a double-precision model of the same rule. One test needs no sorter and
 * derives a template and tolerance from member spikes.
 */
#include "vornlib/sorting/SorterTemplates.h"

#include "support/SortPayloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using sortpay::Bytes;

Bytes ToleranceOf(float tol) { return sortpay::Floats({tol}); }

struct Fixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(s.SetSamplesPerSpike(4));
    s.Activate();
  }
  // The template goes first because SetTolerance returns false for a unit that has no record yet.
  // A failed ASSERT in here leaves only this helper, not the calling test.
  void Unit(std::uint8_t u, std::vector<float> t, float tol, std::uint16_t ch = 1) {
    ASSERT_TRUE(s.SetTemplate(ch, u, sortpay::Floats(t)));
    ASSERT_TRUE(s.SetTolerance(ch, u, ToleranceOf(tol)));
  }
  SorterTemplates s{1};
};
using TemplateSorter = Fixture;

struct TemplateCase {
  const char* label;
  std::vector<float> spike;
  float tolerance;
  int expected;
};
class TemplateRule : public ::testing::TestWithParam<TemplateCase> {};

// Against an all-zero template, D is the sum of the squared spike samples. The near miss gives 3 +
// 1.0201 = 4.0201 against a limit of 4, and a tolerance of 0 accepts D = 0 alone.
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

// Units 1 and 2 both lie at D = 4 with a limit of 4, so a later unit must be strictly closer to
// win. Unit 3 has D = 0 and takes the spike despite its higher number.
TEST_F(TemplateSorter, EqualDistancesKeepTheLowerUnit) {
  Unit(1, {0, 0, 0, 0}, 1);
  Unit(2, {2, 2, 2, 2}, 1);
  Bytes spike = sortpay::Spike({{1, 1, 1, 1}});
  EXPECT_EQ(s.Classify(spike), 1);
  Unit(3, {1, 1, 1, 1}, 1);
  EXPECT_EQ(s.Classify(spike), 3);
}

TEST_F(TemplateSorter, AnInactiveSorterResetsTheUnitAndSortsNothing) {
  SorterTemplates idle(1);
  ASSERT_TRUE(idle.SetSamplesPerSpike(4));
  Bytes spike = sortpay::Spike({{0, 0, 0, 0}});
  // Byte 6 of the record holds the unit. Starting it at 5 shows that Classify writes 0 there
  // instead of leaving the old value.
  spike[6] = 5;
  EXPECT_EQ(idle.Classify(spike), 0);
  EXPECT_EQ(spike[6], 0);
}

TEST_F(TemplateSorter, ARecordOfAnotherKindAbortsTheClassification) {
  Unit(1, {5, 5, 5, 5}, 0.1f);
  Unit(2, {0, 0, 0, 0}, 1);
  // Unit 2 matches the spike exactly, so a loop that merely skipped unit 1 would return 2. The
  // expected 0 means the search ends at the first record with a foreign method code.
  s.GetUnitInfo(1, 1)->m_wSortMethod = 4;
  Bytes spike = sortpay::Spike({{0, 0, 0, 0}});
  EXPECT_EQ(s.Classify(spike), 0);
}

TEST_F(TemplateSorter, TheSortRangeLimitsTheComparedSamples) {
  Unit(1, {0, 0, 0, 0}, 0.1f);
  Bytes spike = sortpay::Spike({{9, 0, 0, 9}});
  s.SetSortRangeStart(1);
  s.SetSortRangeEnd(2);
  EXPECT_EQ(s.Classify(spike), 1);
  s.SetSortRangeStart(5);  // past the waveform: distance 0
  EXPECT_EQ(s.Classify(spike), 1);
  // A start that is not below the end extends the range to the last sample, so both 9s count: D =
  // 162 against a limit of 0.01 x 4 = 0.04.
  s.SetSortRangeStart(0);
  s.SetSortRangeEnd(0);
  EXPECT_EQ(s.Classify(spike), 0);
}

TEST_F(TemplateSorter, ATemplateShorterThanTheSorterExpectsIsRefused) {
  EXPECT_FALSE(s.SetTemplate(1, 1, sortpay::Floats({0, 0, 0})));
  EXPECT_EQ(s.GetNumUnits(1), -1);
  EXPECT_FALSE(s.SetTolerance(1, 1, ToleranceOf(1)));  // no unit
  Unit(1, {0, 0, 0, 0}, 1);
  // Two bytes cannot hold a float, so the call fails even though the unit now exists.
  EXPECT_FALSE(s.SetTolerance(1, 1, Bytes{0, 0}));
}

TEST_F(TemplateSorter, BuffersFollowALargerSamplesPerSpikeSetLater) {
  Unit(1, {0, 0, 0, 0}, 0.5f);
  ASSERT_TRUE(s.SetSamplesPerSpike(64));
  ASSERT_TRUE(s.SetTemplate(1, 1, sortpay::Floats(std::vector<float>(64, 0.0f))));
  EXPECT_EQ(static_cast<TemplateUnitInfo*>(s.GetUnitInfo(1, 1))->m_templates.Samples(0), 64);
  Bytes spike = sortpay::Spike({std::vector<float>(64, 0.1f)});
  EXPECT_EQ(s.Classify(spike), 1);
  // A spike shorter than the template is compared over its own two samples. D is about 0.02, and
  // the limit by the two-sample count is 0.25 x 2 = 0.5.
  Bytes shortSpike = sortpay::Spike({{0.1f, 0.1f}});
  EXPECT_EQ(s.Classify(shortSpike), 1);
}

TEST_F(TemplateSorter, TetrodeTemplatesAreStoredUnderTheFirstChannel) {
  SorterTemplates t(1);
  ASSERT_TRUE(t.SetSamplesPerSpike(2));
  ASSERT_TRUE(t.SetTrodality(4));
  t.Activate();
  for (std::uint16_t ch = 5; ch <= 8; ++ch) ASSERT_TRUE(t.SetTemplate(ch, 1, sortpay::Floats({float(ch), 0})));
  ASSERT_TRUE(t.SetTolerance(5, 1, ToleranceOf(0.1f)));
  // The count can be asked through any channel of the group, here the last of 5 to 8, although the
  // tolerance was set through the first.
  EXPECT_EQ(t.GetNumUnits(8), 1);
  Bytes spike = sortpay::Spike({{5, 0}, {6, 0}, {7, 0}, {8, 0}}, 5);
  EXPECT_EQ(t.Classify(spike), 1);
  // One electrode alone can push the spike out: the last differs by 8, so D = 64 against a limit
  // of 0.01 x 2 x 4 = 0.08.
  Bytes other = sortpay::Spike({{5, 0}, {6, 0}, {7, 0}, {0, 0}}, 5);
  EXPECT_EQ(t.Classify(other), 0);
}

TEST(TemplateUnitInfo, ComputesMeanTemplateAndSpreadToleranceFromMembers) {
  const Bytes a = sortpay::Spike({{0, 2}}), b = sortpay::Spike({{2, 2}});
  TemplateUnitInfo u(1, 1, 1, 1, 0);
  // The spread is divided by the member count, not by one less: samples 0 and 2 have mean 1 and sd
  // sqrt((1 + 1) / 2) = 1.
  u.m_fTolMultiplier = 2.0f;
  u.m_spikes = {a, b};
  ASSERT_TRUE(u.ComputeFromSpikes());
  EXPECT_EQ(u.m_nSamplesPerSpike, 2);
  EXPECT_FLOAT_EQ(u.m_templates.At(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(u.m_templates.At(0, 1), 2.0f);
  // sd 1 and 0: mean 0.5, times 2.
  EXPECT_FLOAT_EQ(u.GetTolerance(), 1.0f);
  // With the fixed flag set, the tolerance becomes 0.1 whatever the spread and multiplier say.
  u.m_bFixedTolerance = true;
  ASSERT_TRUE(u.ComputeFromSpikes());
  EXPECT_FLOAT_EQ(u.GetTolerance(), 0.1f);
  u.m_spikes.clear();
  EXPECT_FALSE(u.ComputeFromSpikes());
}

}  // namespace

namespace {

// Units are compared several at a time; these rows check the result against
// a plain one-unit-at-a-time computation at the tolerance limits, across
// groups of units, with disabled units and templates of differing length.
struct LaneUnit {
  std::vector<std::vector<float>> waves;  // per electrode
  float tolerance;
  bool enabled = true;
  int kept = 0;  // samples the record keeps; 0: all
};
struct LaneCase {
  const char* label;
  int samples;
  std::vector<LaneUnit> units;
  std::vector<std::vector<float>> spike;
  std::uint16_t rangeStart, rangeEnd;
  int expected;
};

// Returns the 1-based number of the accepted unit, or 0. Doubles keep rounding from blurring rows
// that sit one float step from the limit.
int ReferenceUnit(const LaneCase& c) {
  const int sps = c.samples, e = c.rangeEnd < sps ? c.rangeEnd : sps - 1;
  const int start = c.rangeStart, last = start < e ? e : sps - 1;
  // The limit counts the spike's full length, not the samples actually compared, so a sort range
  // or a short template lowers D without tightening the limit.
  const double points = double(c.spike[0].size()) * double(c.spike.size());
  double best = 1e9;
  int result = 0;
  for (std::size_t u = 0; u < c.units.size(); ++u) {
    const LaneUnit& unit = c.units[u];
    if (!unit.enabled) continue;
    double d = 0;
    for (std::size_t j = 0; j < c.spike.size(); ++j) {
      const int held = unit.kept > 0 ? unit.kept : sps;
      // The compared stretch ends at whichever is shortest: the sort range, the spike or the
      // samples the record keeps.
      const int end = std::min({last, int(c.spike[j].size()) - 1, held - 1});
      for (int k = start; k <= end; ++k) {
        const double x = double(c.spike[j][std::size_t(k)]) - double(unit.waves[j][std::size_t(k)]);
        d += x * x;
      }
    }
    const double tol = unit.tolerance;
    if (d <= tol * tol * points && d < best) best = d, result = int(u) + 1;
  }
  return result;
}

class TemplateLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(TemplateLanes, MatchOneUnitAtATimeComputation) {
  const LaneCase& c = GetParam();
  // Checks the table row itself first, so a wrong expectation fails before the sorter is involved.
  ASSERT_EQ(ReferenceUnit(c), c.expected);
  SorterTemplates s(1);
  ASSERT_TRUE(s.SetSamplesPerSpike(c.samples));
  ASSERT_TRUE(s.SetTrodality(int(c.spike.size())));
  s.SetSortRangeStart(c.rangeStart);
  s.SetSortRangeEnd(c.rangeEnd);
  s.Activate();
  for (std::size_t u = 0; u < c.units.size(); ++u) {
    const auto unit = std::uint8_t(u + 1);
    for (std::size_t j = 0; j < c.spike.size(); ++j)
      ASSERT_TRUE(s.SetTemplate(std::uint16_t(1 + j), unit, sortpay::Floats(c.units[u].waves[j])));
    ASSERT_TRUE(s.SetTolerance(1, unit, ToleranceOf(c.units[u].tolerance)));
    TemplateUnitInfo* r = s.Find(1, unit);
    ASSERT_NE(r, nullptr);
    r->m_bEnabled = c.units[u].enabled;
    // The record is shortened directly because SetTemplate refuses a waveform below the sorter's
    // sample count.
    if (c.units[u].kept > 0) r->m_templates.Resize(c.units[u].kept);
  }
  Bytes spike = sortpay::Spike(c.spike);
  EXPECT_EQ(s.Classify(spike), c.expected);
  EXPECT_EQ(sortpay::UnitOf(spike), c.expected);
}

// The largest float below 1: squared and multiplied by 4 points it gives a limit just under 4,
// which D = 4 misses.
const float kBelowOne = std::nextafter(1.0f, 0.0f);
const LaneUnit kFar{{{5, 5, 5, 5}}, 1.0f};
const LaneUnit kZero{{{0, 0, 0, 0}}, 1.0f};

// Rows with five or six units reach past the first group compared together. In the sort range row
// D = 1 meets 0.25 x 4 = 1; counting just the two compared samples would give 0.5 and refuse it.
// In the short template row the kept samples match exactly, while the dropped 9s would add 128.
// The accepted two-electrode row has D = 1 and a limit of 0.25 x 2 x 2 = 1 for units 2 and 3, so
// the lower one wins.
INSTANTIATE_TEST_SUITE_P(Edges, TemplateLanes, ::testing::Values(
    LaneCase{"SixthUnitExactlyAtTheLimit", 4, {kFar, kFar, kFar, kFar, kFar, kZero}, {{1, 1, 1, 1}}, 0, 0, 6},
    LaneCase{"SixthUnitJustPastTheLimit", 4, {kFar, kFar, kFar, kFar, kFar, {{{0, 0, 0, 0}}, kBelowOne}},
             {{1, 1, 1, 1}}, 0, 0, 0},
    LaneCase{"FifthUnitAtTheLimitFirstGroupPast", 4,
             {{{{0, 0, 0, 0}}, kBelowOne}, kFar, kFar, kFar, kZero}, {{1, 1, 1, 1}}, 0, 0, 5},
    LaneCase{"DisabledNearestUnitIsSkipped", 4,
             {kFar, {{{1, 1, 1, 1}}, 1.0f, false}, kFar, kFar, kZero}, {{1, 1, 1, 1}}, 0, 0, 5},
    LaneCase{"TieAcrossGroupsKeepsTheLowerUnit", 4,
             {kZero, kFar, kFar, kFar, {{{2, 2, 2, 2}}, 1.0f}}, {{1, 1, 1, 1}}, 0, 0, 1},
    LaneCase{"ShortTemplateComparesFewerSamples", 4,
             {kZero, {{{1, 1, 9, 9}}, 1.0f, true, 2}, kZero}, {{1, 1, 1, 1}}, 0, 0, 2},
    LaneCase{"ShortSpikeComparesFewerSamples", 4, {kFar, kZero}, {{1, 1}}, 0, 0, 2},
    LaneCase{"SortRangeAtTheLimit", 4, {{{{9, 0, 0, 9}}, 0.5f}, kFar}, {{0, 1, 0, 0}}, 1, 2, 1},
    LaneCase{"TetrodeAtTheLimit", 2,
             {{{{3, 3}, {3, 3}}, 1.0f}, {{{0, 0}, {0, 0}}, 0.5f}, {{{0, 0}, {0, 0}}, 0.5f}},
             {{0, 0}, {0, 1}}, 0, 0, 2},
    LaneCase{"TetrodeJustPastTheLimit", 2,
             {{{{3, 3}, {3, 3}}, 1.0f}, {{{0, 0}, {0, 0}}, std::nextafter(0.5f, 0.0f)}},
             {{0, 0}, {0, 1}}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
