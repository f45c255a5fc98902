/*
 * Checks how feature points are binned into an N by N grid of counts, and how densities, unit
 * shares, smoothing and the log scale follow from those counts. The first tests hand points
 * straight to Compute, while the later ones collect a SpikeSampleSet and read its snapshot or its
 * live ring, with peak and valley or principal components as axes. Expected cells follow from
 * (value - low) / (high - low) * N, cut to a whole number and clamped to the grid.
 * SetSmoothingMode and SetDisplayFlag rework the densities in place once a Compute has run; before
 * that they only store their setting.
 */
#include "vorncontrol/analysis/FeatureDensityGrid.h"

#include "SpikeSetSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Point = FeatureDensityGrid::Point;

// A feature point at the centre of cell (ix, iy) of the default ranges and N.
Point AtCell(int ix, int iy, std::uint8_t unit = 1, int n = 100) {
  // The half-cell offset keeps the point clear of the cell borders, so float rounding cannot push
  // it into a neighbour. Cell 40 of 100 gives -0.5 + 40.5 / 100 = -0.095.
  return {unit, float(-0.5 + (ix + 0.5) / n), float(-0.5 + (iy + 0.5) / n)};
}

std::vector<Point> Repeated(Point p, int count) { return std::vector<Point>(count, p); }

// The origin gives (0 + 0.5) * 100 = 50 exactly, a border, and a point on a border belongs to the
// cell above it. Without smoothing the density is the raw count, so the cell, the maximum and the
// spike count agree at 100, while the unit density is a ratio and gives 1.
TEST(FeatureDensityGrid, HundredSpikesAtTheOriginFillCentreCell) {
  FeatureDensityGrid grid;
  const auto points = Repeated({1, 0.0f, 0.0f}, 100);
  grid.Compute(points);
  ASSERT_EQ(grid.GetAllocatedSize(), 100);
  EXPECT_EQ(grid.GetCount(50, 50), 100);
  EXPECT_EQ(grid.GetDensity(50, 50), 100.0);
  EXPECT_EQ(grid.GetMaxDensity(), 100.0);
  EXPECT_EQ(grid.GetSpikeCount(), 100);
  EXPECT_EQ(grid.GetUnitDensity(1, 50, 50), 1.0);

  // No second Compute is needed, and the maximum moves to the log scale together with the cells:
  // ln 100 is about 4.605.
  grid.SetDisplayFlag(true);
  EXPECT_DOUBLE_EQ(grid.GetDensity(50, 50), std::log(100.0));
  EXPECT_DOUBLE_EQ(grid.GetMaxDensity(), std::log(100.0));
  EXPECT_EQ(grid.GetDensity(10, 10), 0.0);  // ln of max(0, 1)
}

struct BinCase {
  // The name generator makes this the last part of the test's name, so it must be unique within
  // its suite and hold no spaces.
  const char* label;
  float x;
  float y;
  FeatureDensityGrid::Ranges ranges;
  int ix;
  int iy;
};
// gtest finds this overload by argument-dependent lookup and prints the label when a case fails,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const BinCase& c, std::ostream* os) { *os << c.label; }

class FeatureDensityGridBins : public ::testing::TestWithParam<BinCase> {};

TEST_P(FeatureDensityGridBins, PutThePointInTheClampedCell) {
  FeatureDensityGrid grid;
  // Unit 2 lets the test see the point twice, once in the total and once in the plane of its own
  // unit.
  const Point p{2, GetParam().x, GetParam().y};
  grid.Compute(std::span(&p, 1), &GetParam().ranges);
  EXPECT_EQ(grid.GetCount(GetParam().ix, GetParam().iy), 1);
  EXPECT_EQ(grid.GetUnitCount(2, GetParam().ix, GetParam().iy), 1);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const FeatureDensityGrid::Ranges kDefault{};
// Unequal ranges catch swapped axes: x = 5.05 gives 15.05 / 20 * 100 = 75.25, so cell 75, and y =
// 25.5 gives cell 25.
const FeatureDensityGrid::Ranges kWide{{-10.0, 10.0}, {0.0, 100.0}};
// Equal limits leave no width to divide by on x. The point at 2.0 lies above them and is expected
// in the last cell, while y is binned as usual.
const FeatureDensityGrid::Ranges kFlat{{1.0, 1.0}, {-0.5, 0.5}};

// Points outside the ranges are kept in the border cells, not dropped: 0.7 works out at cell 120
// and ends in 99, and -0.7 works out at -20 and ends in 0. Infinities go to the border on their
// side and NaN goes to cell 0. The clamp has to come before the conversion to int, because
// converting a NaN or an out-of-range floating value to int is undefined in C++.
INSTANTIATE_TEST_SUITE_P(
    Edges, FeatureDensityGridBins,
    ::testing::Values(BinCase{"Origin", 0.0f, 0.0f, kDefault, 50, 50},
                      BinCase{"BeyondTheTopClamps", 0.7f, 0.0f, kDefault, 99, 50},
                      BinCase{"BelowTheBottomClamps", -0.7f, -3.0f, kDefault, 0, 0},
                      BinCase{"JustInsideTheFirstCell", -0.4999f, -0.4999f, kDefault, 0, 0},
                      BinCase{"RangesOfTheRangeManager", 5.05f, 25.5f, kWide, 75, 25},
                      BinCase{"NotANumber", kNaN, kNaN, kDefault, 0, 0},
                      BinCase{"Infinite", kInf, -kInf, kDefault, 99, 0},
                      BinCase{"ZeroWidthRange", 2.0f, 0.0f, kFlat, 99, 50}),
    [](const auto& info) { return std::string(info.param.label); });

// Raw counts are kept in the last row and column, but their densities are held at 0 and do not
// reach the maximum. A grid whose only spike was clamped to the upper border therefore reports a
// maximum density of 0.
TEST(FeatureDensityGrid, LastRowAndColumnHoldNoDensity) {
  FeatureDensityGrid grid;
  const Point p{1, 0.7f, 0.0f};
  grid.Compute(std::span(&p, 1));
  EXPECT_EQ(grid.GetCount(99, 50), 1);
  EXPECT_EQ(grid.GetDensity(99, 50), 0.0);
  EXPECT_EQ(grid.GetMaxDensity(), 0.0);
}

// One spike, or a few, and the density that each mode gives at a cell.
struct SmoothCase {
  const char* label;
  // 0 leaves the counts alone, 1 takes the mean of a 3 by 3 window, 2 that of a 5 by 5 window, and
  // 3 sums Gaussian weights up to three cells away.
  int mode;
  std::vector<Point> points;
  int ix;
  int iy;
  double density;
};
void PrintTo(const SmoothCase& c, std::ostream* os) { *os << c.label; }

class FeatureDensityGridSmoothing : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(FeatureDensityGridSmoothing, GivesTheWindowsWeightedCount) {
  FeatureDensityGrid grid;
  // Set ahead of Compute, so the mode is only stored here and takes effect in the first
  // computation. ModeAndLogScaleRecomputeAfterAComputation covers the other order.
  grid.SetSmoothingMode(GetParam().mode);
  grid.Compute(GetParam().points);
  EXPECT_NEAR(grid.GetDensity(GetParam().ix, GetParam().iy), GetParam().density, 1e-12);
}

// Weights along one axis at distances 0, 1 and 3; the weight of a cell is the product of its two
// axis weights. A spike three cells away on x and one on y adds 0.006 * 0.242. At the border the
// window is clipped and the sum is not scaled up for the missing cells.
const double kG0 = 0.383, kG1 = 0.242, kG3 = 0.006;

// The counts are picked so that a full window gives 1: 9 / 9 for the small box and 25 / 25 for the
// wide one. The small box does not fit on the first row or column, so the raw count 9 stays there.
// The wide box does not fit one cell further in either, at 1 or 98, and falls back to the small
// box: seen from row 1, a spike in row 2 counts and one in row 3 does not.
INSTANTIATE_TEST_SUITE_P(
    Modes, FeatureDensityGridSmoothing,
    ::testing::Values(
        SmoothCase{"NoneKeepsTheCount", 0, Repeated(AtCell(40, 40), 3), 40, 40, 3.0},
        SmoothCase{"BoxAtTheCell", 1, Repeated(AtCell(40, 40), 9), 40, 40, 1.0},
        SmoothCase{"BoxAtANeighbour", 1, Repeated(AtCell(40, 40), 9), 41, 39, 1.0},
        SmoothCase{"BoxBeyondItsWindow", 1, Repeated(AtCell(40, 40), 9), 42, 40, 0.0},
        SmoothCase{"BoxKeepsTheRawCountAtTheFirstRow", 1, Repeated(AtCell(0, 40), 9), 0, 40, 9.0},
        SmoothCase{"BoxKeepsTheRawCountAtTheFirstColumn", 1, Repeated(AtCell(40, 0), 9), 40, 0, 9.0},
        SmoothCase{"BoxNextToTheFirstRow", 1, Repeated(AtCell(0, 40), 9), 1, 40, 1.0},
        SmoothCase{"WideBoxInside", 2, Repeated(AtCell(40, 40), 25), 42, 38, 1.0},
        SmoothCase{"WideBoxBeyondItsWindow", 2, Repeated(AtCell(40, 40), 25), 43, 40, 0.0},
        SmoothCase{"WideBoxAtSecondRowUsesTheSmallWindow", 2, Repeated(AtCell(3, 40), 9), 1, 40, 0.0},
        SmoothCase{"WideBoxAtSecondRowMean", 2, Repeated(AtCell(2, 40), 9), 1, 40, 1.0},
        SmoothCase{"WideBoxNextToTheLastRow", 2, Repeated(AtCell(96, 40), 9), 98, 40, 0.0},
        SmoothCase{"GaussAtTheCell", 3, {AtCell(40, 40)}, 40, 40, kG0 * kG0},
        SmoothCase{"GaussThreeAway", 3, {AtCell(40, 40)}, 43, 41, kG3 * kG1},
        SmoothCase{"GaussFourAway", 3, {AtCell(40, 40)}, 44, 40, 0.0},
        SmoothCase{"GaussClippedAtTheCorner", 3, {AtCell(0, 0), AtCell(1, 0)}, 0, 0, kG0 * kG0 + kG1 * kG0}),
    [](const auto& info) { return std::string(info.param.label); });

// A unit's density is measured against the strongest unit in the cell, not against the total. With
// 3 spikes of unit 1 and 1 of unit 2, unit 1 gets 3 / 3 and unit 2 gets 1 / 3, although the cell
// holds 4.
TEST(FeatureDensityGrid, UnitPlanesTellEachUnitsShareOfTheCell) {
  FeatureDensityGrid grid;
  std::vector<Point> points = Repeated(AtCell(20, 30, 1), 3);
  points.push_back(AtCell(20, 30, 2));
  grid.Compute(points);
  EXPECT_EQ(grid.GetDensity(20, 30), 4.0);
  EXPECT_DOUBLE_EQ(grid.GetUnitDensity(1, 20, 30), 1.0);
  EXPECT_DOUBLE_EQ(grid.GetUnitDensity(2, 20, 30), 1.0 / 3.0);
  EXPECT_EQ(grid.GetUnitDensity(0, 20, 30), 0.0);
  EXPECT_EQ(grid.GetHighestUnit(), 2);

  // Smoothed, a unit plane adds its window to its own count before the share.
  grid.SetSmoothingMode(1);
  // This is (10 / 9) / (30 / 9), again 1 / 3, because both units sit in the same single cell. The
  // total density has no such added count and is the plain window mean, 4 / 9.
  EXPECT_DOUBLE_EQ(grid.GetUnitDensity(2, 20, 30), (1.0 + 1.0 / 9.0) / (3.0 + 3.0 / 9.0));
  EXPECT_DOUBLE_EQ(grid.GetDensity(20, 30), 4.0 / 9.0);
}

// Unit 26 is the last one with a plane. Units 27 and 255 raise the cell's total and the spike
// count but not the highest unit, and they take no part in the shares, so unit 26 has a share of 1
// with one spike in three.
TEST(FeatureDensityGrid, UnitsBeyondThePlanesCountInTheTotalOnly) {
  FeatureDensityGrid grid;
  std::vector<Point> points = {AtCell(20, 30, 255), AtCell(20, 30, 27), AtCell(20, 30, 26)};
  grid.Compute(points);
  EXPECT_EQ(grid.GetCount(20, 30), 3);
  EXPECT_EQ(grid.GetDensity(20, 30), 3.0);
  EXPECT_EQ(grid.GetUnitCount(26, 20, 30), 1);
  EXPECT_EQ(grid.GetUnitDensity(26, 20, 30), 1.0);
  EXPECT_EQ(grid.GetHighestUnit(), 26);
  EXPECT_EQ(grid.GetSpikeCount(), 3);
}

// An allocated size of -1 marks a grid that has not been computed. Changing a setting in that
// state must not allocate anything, so the densities stay empty.
TEST(FeatureDensityGrid, ModeAndLogScaleOnlyStoreBeforeAComputation) {
  FeatureDensityGrid grid;
  grid.SetSmoothingMode(2);
  grid.SetDisplayFlag(true);
  EXPECT_EQ(grid.GetAllocatedSize(), -1);
  EXPECT_TRUE(grid.GetDensities().empty());
  EXPECT_EQ(grid.GetSmoothingMode(), 2);
  EXPECT_TRUE(grid.GetDisplayFlag());
}

// Going back to mode 0 yields ln 9 again, which shows that smoothing works from the raw counts and
// does not overwrite them. The neighbour at (41, 41) drops back to 0 for the same reason.
TEST(FeatureDensityGrid, ModeAndLogScaleRecomputeAfterAComputation) {
  FeatureDensityGrid grid;
  grid.Compute(Repeated(AtCell(40, 40), 9));
  EXPECT_EQ(grid.GetDensity(40, 40), 9.0);
  grid.SetSmoothingMode(1);
  EXPECT_DOUBLE_EQ(grid.GetDensity(40, 40), 1.0);
  EXPECT_DOUBLE_EQ(grid.GetDensity(41, 41), 1.0);
  grid.SetDisplayFlag(true);
  EXPECT_DOUBLE_EQ(grid.GetDensity(40, 40), 0.0);  // ln 1
  grid.SetSmoothingMode(0);
  EXPECT_DOUBLE_EQ(grid.GetDensity(40, 40), std::log(9.0));
  EXPECT_EQ(grid.GetDensity(41, 41), 0.0);
}

// The second point set is smaller, elsewhere and of a lower unit, so leftovers of the first would
// show in the old cell, in the plane of unit 5, in the maximum (4 instead of 2) or in the highest
// unit.
TEST(FeatureDensityGrid, NewComputationStartsFromAnEmptyGrid) {
  FeatureDensityGrid grid;
  grid.Compute(Repeated(AtCell(10, 10, 5), 4));
  grid.Compute(Repeated(AtCell(60, 60, 1), 2));
  EXPECT_EQ(grid.GetCount(10, 10), 0);
  EXPECT_EQ(grid.GetUnitCount(5, 10, 10), 0);
  EXPECT_EQ(grid.GetUnitDensity(5, 10, 10), 0.0);
  EXPECT_EQ(grid.GetMaxDensity(), 2.0);
  EXPECT_EQ(grid.GetHighestUnit(), 1);
}

TEST(FeatureDensityGrid, RefusesSizesBelowOneAndReallocatesForANewSize) {
  FeatureDensityGrid grid;
  // A refused size leaves the former one, 100, in force.
  EXPECT_FALSE(grid.SetSize(0));
  EXPECT_FALSE(grid.SetSize(-5));
  EXPECT_EQ(grid.GetSize(), 100);
  ASSERT_TRUE(grid.SetSize(10));
  const Point centre{1, 0.0f, 0.0f};
  grid.Compute(std::span(&centre, 1));
  EXPECT_EQ(grid.GetAllocatedSize(), 10);
  EXPECT_EQ(grid.GetCount(5, 5), 1);
  EXPECT_DOUBLE_EQ(grid.GetXWidth(), 0.1);

  // One cell: it is the last row and column, so nothing has a density.
  ASSERT_TRUE(grid.SetSize(1));
  // No Compute follows SetSize(1), yet the count must be 1, so the earlier point is binned again
  // into the only cell. That cell is also in the first row, where the box modes would keep the raw
  // count; the zero of the last row has to win.
  for (int mode = 0; mode <= 3; ++mode) {
    grid.SetSmoothingMode(mode);
    EXPECT_EQ(grid.GetCount(0, 0), 1);
    EXPECT_EQ(grid.GetDensity(0, 0), 0.0);
  }
}

TEST(FeatureDensityGrid, ClearAndFreeEmptyTheGrid) {
  FeatureDensityGrid grid;
  grid.Compute(Repeated(AtCell(10, 10, 3), 4));
  // Clear zeroes the cells but leaves them readable, while Free gives up the arrays and puts the
  // allocated size back to -1.
  grid.Clear();
  EXPECT_EQ(grid.GetCount(10, 10), 0);
  EXPECT_EQ(grid.GetUnitDensity(3, 10, 10), 0.0);
  grid.Free();
  EXPECT_EQ(grid.GetAllocatedSize(), -1);
  EXPECT_TRUE(grid.GetCounts().empty());
}

// --- From a spike set ---------------------------------------------------------------

// Peak and valley as the axes: a spike of constant value v lies at (v, v).
constexpr std::uint16_t kPeak = 1025, kValley = 1026, kEnergy = 1028;

// A group of identical spikes; channel is the first channel of their trode, and Collect adds the
// others.
struct SetSpike {
  std::uint16_t channel;
  std::uint8_t unit;
  float value;
  int count;
};

struct SetCase {
  const char* label;
  int trodality;
  std::vector<SetSpike> spikes;
  bool take;      // the snapshot taken
  bool snapshot;  // the snapshot read, else the live ring
  std::uint16_t channel;  // asked of the grid
  // False here means that the channel belongs to no trode. A snapshot that has not been taken is
  // no failure: Compute succeeds with 0 spikes.
  bool ok;
  int ix, iy;      // the cell looked at
  int count;
  std::vector<std::pair<int, double>> shares;  // unit, share at the cell
  // Spikes of the asked trode only, with a tetrode spike counted once and not once per channel.
  int spikesExamined;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

class FeatureDensityGridFromSet : public spiketest::SpikeSetFixture,
                                  public ::testing::WithParamInterface<SetCase> {
 protected:
  std::unique_ptr<SpikeSampleSet> Collect(const SetCase& c) {
    m_app->SetFeatureAxes(kPeak, kValley, kEnergy);
    auto set = MakeSet(c.trodality, 200, [](SpikeSampleSet::Options& o) {
      o.m_eSnapshotMode = 2;  // snapshots only when asked
      o.m_bDoPCAInitial = false;
    });
    set->StartCollection(0, false);
    std::uint64_t ts = 0;
    // The timestamp advances once per spike and not per channel, so the packets of one trode carry
    // the same time and form one spike. A tetrode group starting at channel 5 feeds channels 5 to
    // 8.
    for (const SetSpike& s : c.spikes)
      for (int i = 0; i < s.count; ++i, ++ts)
        for (int p = 0; p < c.trodality; ++p)
          set->AddSpike(spiketest::hdrOf(spiketest::spikeVdp({.channel = std::uint16_t(s.channel + p),
                                                              .unit = s.unit,
                                                              .trodality = std::uint8_t(c.trodality),
                                                              .timestamp = ts,
                                                              .value = s.value})));
    if (c.take) set->TakeSnapshot(0, true);  // analysed at once: no PCA to wait for
    return set;
  }
};

TEST_P(FeatureDensityGridFromSet, BinsTheTrodesFeaturePoints) {
  const SetCase& c = GetParam();
  auto set = Collect(c);
  FeatureDensityGrid grid;
  EXPECT_EQ(grid.Compute(*set, c.channel, m_app->CopyFeatureSpace(), nullptr, c.snapshot), c.ok);
  // Checked for the failing cases too: Compute returns false but still leaves an allocated, empty
  // grid with its axes set, so the accessors below can be used.
  ASSERT_EQ(grid.GetAllocatedSize(), 100);
  EXPECT_EQ(grid.GetSpikeCount(), c.spikesExamined);
  EXPECT_EQ(grid.GetCount(c.ix, c.iy), c.count);
  EXPECT_EQ(grid.GetDensity(c.ix, c.iy), double(c.count));
  // The cases write one third as 0.333, which is off by about 0.00033, hence the tolerance of
  // 0.0005.
  for (const auto& [unit, share] : c.shares) EXPECT_NEAR(grid.GetUnitDensity(unit, c.ix, c.iy), share, 5e-4) << unit;
  ASSERT_NE(grid.GetXFeature(), nullptr);
  EXPECT_EQ(grid.GetXFeature()->m_wFeature, kPeak);
  EXPECT_EQ(grid.GetYFeature()->m_wFeature, kValley);
}

// Values fall in the middle of a cell where they are not 0: 0.105 gives 60.5 and so cell 60,
// -0.195 gives 30.5 and so cell 30. The tetrode case asks for channel 7 although the group starts
// at 5, and must find the same 9 spikes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureDensityGridFromSet,
    ::testing::Values(
        SetCase{"SnapshotOfHundredAtTheOrigin", 1, {{4, 1, 0.0f, 100}}, true, true, 4, true, 50, 50, 100, {{1, 1.0}},
                100},
        SetCase{"SnapshotSharesThreeToOne", 1, {{4, 1, 0.105f, 3}, {4, 2, 0.105f, 1}}, true, true, 4, true, 60, 60, 4,
                {{1, 1.0}, {2, 0.333}, {0, 0.0}}, 4},
        SetCase{"OnlyTheAskedChannel", 1, {{4, 1, 0.0f, 5}, {5, 1, 0.0f, 7}}, true, true, 5, true, 50, 50, 7, {}, 7},
        SetCase{"LiveRingBeforeAnySnapshot", 1, {{4, 3, -0.195f, 6}}, false, false, 4, true, 30, 30, 6, {{3, 1.0}}, 6},
        SetCase{"SnapshotNotTakenYet", 1, {{4, 3, -0.195f, 6}}, false, true, 4, true, 30, 30, 0, {}, 0},
        SetCase{"TetrodeFromAnyOfItsChannels", 4, {{5, 2, 0.0f, 9}}, true, true, 7, true, 50, 50, 9, {{2, 1.0}}, 9},
        SetCase{"ChannelZeroHasNoTrode", 1, {{4, 1, 0.0f, 5}}, true, true, 0, false, 50, 50, 0, {}, 0},
        SetCase{"ChannelPastTheSet", 1, {{4, 1, 0.0f, 5}}, true, true, 33, false, 50, 50, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

using FeatureDensityGridFromSetPCA = spiketest::SpikeSetFixture;

// A SORT_PCA echo of 3 components of 32 samples, every value v.
spiketest::Bytes PCAVdp(float v) {
  const std::uint16_t samples = 32;
  // A 16-byte packet header, 8 bytes that describe the matrix, then the floats: 16 + 8 + 3 * 32 *
  // 4 = 408 bytes.
  spiketest::Bytes b(16 + 8 + 3 * samples * 4, 0);
  b[0] = VDPTYPE_CMD;
  // The header gives the length of what follows it in 16-bit words: (408 - 16) / 2 = 196.
  const auto words = std::uint16_t((b.size() - 16) / 2);
  std::memcpy(&b[2], &words, 2);
  b[16] = 3;
  std::memcpy(&b[18], &samples, 2);
  for (std::size_t i = 24; i + 4 <= b.size(); i += 4) std::memcpy(&b[i], &v, 4);
  return b;
}

// The three sets receive the same spikes and share one feature space, so a different cell can only
// come from the PCA of the set itself. A set without one makes Compute return false and bins
// nothing.
TEST_F(FeatureDensityGridFromSetPCA, ProjectsOnTheSetsOwnPCAAndNeedsOne) {
  m_app->SetFeatureAxes(1, 2, 3);  // principal components
  std::vector<std::unique_ptr<SpikeSampleSet>> sets;
  for (int k = 0; k < 3; ++k) {
    sets.push_back(MakeSet(1, 50, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; }));
    sets.back()->StartCollection(0, false);
    for (std::uint64_t ts = 0; ts < 10; ++ts) FeedTrodeSpike(*sets.back(), 2, 1, ts, 0.255f);
  }
  // Rows of +1/32 and -1/32 put 0.255 at +-0.255; the third set has no PCA.
  ASSERT_TRUE(sets[0]->SetTrodePCA(2, PCAVdp(1.0f / 32)));
  ASSERT_TRUE(sets[1]->SetTrodePCA(2, PCAVdp(-1.0f / 32)));
  const struct {
    int set;
    bool ok;
    // Used for x and y alike, since the rows of the PCA are equal: 0.255 gives 75.5 and so cell
    // 75, -0.255 gives 24.5 and so cell 24.
    int cell;
    int count;
  } cases[] = {{0, true, 75, 10}, {1, true, 24, 10}, {2, false, 50, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    FeatureDensityGrid grid;
    EXPECT_EQ(grid.Compute(*sets[c.set], 2, m_app->CopyFeatureSpace(), nullptr, false), c.ok);
    EXPECT_EQ(grid.GetCount(c.cell, c.cell), c.count);
    EXPECT_EQ(grid.GetSpikeCount(), c.count);
  }
  // The snapshot's features come from the set's PCA as well.
  sets[0]->TakeSnapshot(2, true);
  // The analysis of this snapshot may finish later than the call that takes it, so the test polls
  // before it reads the features.
  ASSERT_TRUE(spiketest::eventually([&] { return sets[0]->IsChannelAnalysed(2); }));
  FeatureDensityGrid grid;
  EXPECT_TRUE(grid.Compute(*sets[0], 2, m_app->CopyFeatureSpace()));
  EXPECT_EQ(grid.GetCount(75, 75), 10);
}

TEST_F(FeatureDensityGridFromSetPCA, ModeAndLogScaleRecomputeAfterTheSetIsGone) {
  m_app->SetFeatureAxes(kPeak, kValley, kEnergy);
  auto set = MakeSet(1, 50, [](SpikeSampleSet::Options& o) {
    o.m_eSnapshotMode = 2;
    o.m_bDoPCAInitial = false;
  });
  set->StartCollection(0, false);
  for (std::uint64_t ts = 0; ts < 9; ++ts) FeedTrodeSpike(*set, 1, 1, ts, -0.095f);  // cell (40, 40)
  set->TakeSnapshot(0, true);
  FeatureDensityGrid grid;
  ASSERT_TRUE(grid.Compute(*set, 1, m_app->CopyFeatureSpace()));
  EXPECT_EQ(grid.GetDensity(40, 40), 9.0);
  // From here on the grid has to live on what it copied or counted during Compute. A later change
  // of mode or scale, or a look at the axis feature, must not reach into the destroyed set.
  set.reset();
  grid.SetSmoothingMode(1);
  EXPECT_DOUBLE_EQ(grid.GetDensity(41, 41), 1.0);
  grid.SetDisplayFlag(true);
  EXPECT_DOUBLE_EQ(grid.GetDensity(40, 40), 0.0);  // ln 1
  EXPECT_EQ(grid.GetXFeature()->m_wFeature, kPeak);
}

}  // namespace
