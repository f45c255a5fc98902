#include "vorncontrol/analysis/FeatureDensityGrid.h"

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
  return {unit, float(-0.5 + (ix + 0.5) / n), float(-0.5 + (iy + 0.5) / n)};
}

std::vector<Point> Repeated(Point p, int count) { return std::vector<Point>(count, p); }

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

  grid.SetDisplayFlag(true);
  EXPECT_DOUBLE_EQ(grid.GetDensity(50, 50), std::log(100.0));
  EXPECT_DOUBLE_EQ(grid.GetMaxDensity(), std::log(100.0));
  EXPECT_EQ(grid.GetDensity(10, 10), 0.0);  // ln of max(0, 1)
}

struct BinCase {
  const char* label;
  float x;
  float y;
  FeatureDensityGrid::Ranges ranges;
  int ix;
  int iy;
};
void PrintTo(const BinCase& c, std::ostream* os) { *os << c.label; }

class FeatureDensityGridBins : public ::testing::TestWithParam<BinCase> {};

TEST_P(FeatureDensityGridBins, PutThePointInTheClampedCell) {
  FeatureDensityGrid grid;
  const Point p{2, GetParam().x, GetParam().y};
  grid.Compute(std::span(&p, 1), &GetParam().ranges);
  EXPECT_EQ(grid.GetCount(GetParam().ix, GetParam().iy), 1);
  EXPECT_EQ(grid.GetUnitCount(2, GetParam().ix, GetParam().iy), 1);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const FeatureDensityGrid::Ranges kDefault{};
const FeatureDensityGrid::Ranges kWide{{-10.0, 10.0}, {0.0, 100.0}};
const FeatureDensityGrid::Ranges kFlat{{1.0, 1.0}, {-0.5, 0.5}};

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
  grid.SetSmoothingMode(GetParam().mode);
  grid.Compute(GetParam().points);
  EXPECT_NEAR(grid.GetDensity(GetParam().ix, GetParam().iy), GetParam().density, 1e-12);
}

const double kG0 = 0.383, kG1 = 0.242, kG3 = 0.006;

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
  EXPECT_DOUBLE_EQ(grid.GetUnitDensity(2, 20, 30), (1.0 + 1.0 / 9.0) / (3.0 + 3.0 / 9.0));
  EXPECT_DOUBLE_EQ(grid.GetDensity(20, 30), 4.0 / 9.0);
}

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

TEST(FeatureDensityGrid, ModeAndLogScaleOnlyStoreBeforeAComputation) {
  FeatureDensityGrid grid;
  grid.SetSmoothingMode(2);
  grid.SetDisplayFlag(true);
  EXPECT_EQ(grid.GetAllocatedSize(), -1);
  EXPECT_TRUE(grid.GetDensities().empty());
  EXPECT_EQ(grid.GetSmoothingMode(), 2);
  EXPECT_TRUE(grid.GetDisplayFlag());
}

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
  for (int mode = 0; mode <= 3; ++mode) {
    grid.SetSmoothingMode(mode);
    EXPECT_EQ(grid.GetCount(0, 0), 1);
    EXPECT_EQ(grid.GetDensity(0, 0), 0.0);
  }
}

TEST(FeatureDensityGrid, ClearAndFreeEmptyTheGrid) {
  FeatureDensityGrid grid;
  grid.Compute(Repeated(AtCell(10, 10, 3), 4));
  grid.Clear();
  EXPECT_EQ(grid.GetCount(10, 10), 0);
  EXPECT_EQ(grid.GetUnitDensity(3, 10, 10), 0.0);
  grid.Free();
  EXPECT_EQ(grid.GetAllocatedSize(), -1);
  EXPECT_TRUE(grid.GetCounts().empty());
}

}  // namespace
