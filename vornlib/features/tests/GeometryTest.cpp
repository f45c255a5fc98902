/*
 * Pins small plane geometry routines with figures that can be worked out by hand. Most results are
 * compared with exact coordinates or distances; the reduced circle is checked by limits instead,
 * because its point count depends on how the tolerance grows. The cases also fix what a failed
 * call does to its output, which is not the same for each routine.
 */
#include "vornlib/features/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

TEST(AngleBetween, IsPositiveCounterclockwiseAndNegativeClockwise) {
  const float half = float(std::numbers::pi / 2);
  EXPECT_NEAR(AngleBetween({0, 0}, {1, 0}, {0, 1}), half, 1e-6);
  EXPECT_NEAR(AngleBetween({0, 0}, {0, 1}, {1, 0}), -half, 1e-6);
  // The first argument is the apex. This is the first case moved by (2, 3), so only differences
  // from the apex may matter.
  EXPECT_NEAR(AngleBetween({2, 3}, {3, 3}, {2, 4}), half, 1e-6);
}

TEST(AngleBetween, MovesNegativeAnglesIntoTheFullTurnFirst) {
  // C - A at -90 degrees counts as 270, B - A at 0: the result is 3 pi / 2.
  EXPECT_NEAR(AngleBetween({0, 0}, {1, 0}, {0, -1}), float(3 * std::numbers::pi / 2), 1e-5);
}

TEST(DistancePointToLine, MeasuresFromTheInfiniteLine) {
  // The point lies far beyond both given points, yet the distance is the 3 straight up to the line
  // and not the way to the nearer end.
  EXPECT_FLOAT_EQ(DistancePointToLine({0, 0}, {1, 0}, {5, 3}), 3.0f);
  EXPECT_FLOAT_EQ(DistancePointToLine({0, 0}, {1, 1}, {1, 0}), float(std::sqrt(0.5)));
}

TEST(DistancePointToLine, FallsBackToTheDistanceFromAWhenAAndBAlmostCoincide) {
  // Points 0.00005 apart give no usable direction, so the result is the distance from (1, 1) to
  // (4, 5): sqrt(9 + 16) = 5.
  EXPECT_FLOAT_EQ(DistancePointToLine({1, 1}, {1.00005f, 1}, {4, 5}), 5.0f);
}

struct CrossCase {
  const char* label;
  FloatPoint a1, a2, b1, b2;
  bool crosses;
};

class SegmentsCrossing : public ::testing::TestWithParam<CrossCase> {};

TEST_P(SegmentsCrossing, CountsOnlyProperCrossings) {
  const CrossCase& c = GetParam();
  EXPECT_EQ(SegmentsCross(c.a1, c.a2, c.b1, c.b2), c.crosses);
}

// Touching, sharing an end or overlapping does not count. In the last case the lines meet at (1.5,
// 1.5), which is past the end of both segments.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SegmentsCrossing,
    ::testing::Values(CrossCase{"ProperCross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
                      CrossCase{"SharedEndPoint", {0, 0}, {1, 1}, {1, 1}, {2, 0}, false},
                      CrossCase{"TouchingInTheMiddle", {0, 0}, {2, 0}, {1, 0}, {1, 1}, false},
                      CrossCase{"Collinear", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false},
                      CrossCase{"Parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false},
                      CrossCase{"ShortOfTheOther", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SimplifyPolyline, CopiesTwoPointsUnchanged) {
  const std::vector<IntPoint> p = {{0, 0}, {5, 5}};
  std::vector<IntPoint> out;
  EXPECT_EQ(SimplifyPolyline(p, out, 1.0f), 2);
  EXPECT_EQ(out, p);
}

TEST(SimplifyPolyline, KeepsTheFirstPointBeyondToleranceOfEachChord) {
  // Chord (0,0)-(3,1) leaves (2,0) 0.63 away: kept; chord (2,0)-(3,1) leaves
  // (3,0) 0.71 away: kept; (3,1) and (3,2) lie on the chord to (3,3).
  const std::vector<IntPoint> p = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
  std::vector<IntPoint> out;
  EXPECT_EQ(SimplifyPolyline(p, out, 0.5f), 4);
  EXPECT_EQ(out, (std::vector<IntPoint>{{0, 0}, {2, 0}, {3, 0}, {3, 3}}));
  // No point is 10 away from the chord between the ends, so only the ends remain.
  EXPECT_EQ(SimplifyPolyline(p, out, 10.0f), 2);
}

TEST(ReducePolygon, GrowsTheToleranceUntilTheCountFits) {
  std::vector<IntPoint> circle;
  for (int k = 0; k < 200; ++k) {
    const double a = 2 * std::numbers::pi * k / 200;
    circle.push_back({int(std::lround(1000 * std::cos(a))), int(std::lround(1000 * std::sin(a)))});
  }
  std::vector<IntPoint> out;
  const int n = ReducePolygon(circle, out, 20);
  EXPECT_GT(n, 2);
  EXPECT_LE(n, 20);
  EXPECT_EQ(int(out.size()), n);
  EXPECT_EQ(out.front(), circle.front());
  EXPECT_EQ(out.back(), circle.back());
}

TEST(ReducePolygon, ReturnsZeroWhenSixteenAttemptsDoNotSuffice) {
  // First and last point always stay, so one point is out of reach.
  std::vector<IntPoint> zigzag;
  for (int k = 0; k < 50; ++k) zigzag.push_back({k, k % 2 == 0 ? 0 : 1000});
  std::vector<IntPoint> out;
  EXPECT_EQ(ReducePolygon(zigzag, out, 1), 0);
  // Failure empties the output, so the last attempt's points are not left behind.
  EXPECT_TRUE(out.empty());
}

TEST(FitEllipseToPoints, ReturnsZeroAndWritesNothingForCoincidentPointsOrNone) {
  const std::vector<IntPoint> same = {{4, 4}, {4, 4}, {4, 4}};
  // The marker point shows that a fit that fails leaves the output untouched, unlike
  // ReducePolygon.
  std::vector<IntPoint> out = {{9, 9}};
  EXPECT_EQ(FitEllipseToPoints(same, out, 100), 0);
  EXPECT_EQ(FitEllipseToPoints({}, out, 100), 0);
  EXPECT_EQ(out, (std::vector<IntPoint>{{9, 9}}));
}

TEST(FitEllipseToPoints, PassesThroughTheFarthestPointWithTheSpreadAcrossIt) {
  // A diamond around (10, 20): farthest (the first on ties) is (20, 20), minor 5.
  const std::vector<IntPoint> diamond = {{20, 20}, {10, 25}, {0, 20}, {10, 15}};
  std::vector<IntPoint> out;
  // Four output points are a quarter turn apart. They start at the farthest point, 10 from the
  // centre, and pass 5 above and 5 below it.
  ASSERT_EQ(FitEllipseToPoints(diamond, out, 4), 4);
  EXPECT_EQ(out, (std::vector<IntPoint>{{20, 20}, {10, 25}, {0, 20}, {10, 15}}));
}
