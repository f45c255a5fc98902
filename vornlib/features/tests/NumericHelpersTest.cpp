/*
 * Checks the colour packing, waveform distance and spline helpers on inputs whose results can be
 * worked out by hand. The value tests compare exact results or properties such as symmetry and
 * passing through the knots, while the refusal tests step just outside a limit and expect -1. One
 * DtwMatrix serves several calls within a test, so state left over from an earlier call would
 * show.
 */
#include "vornlib/features/NumericHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

struct HsvCase {
  const char* label;
  double h, s, v;
  std::uint32_t rgb;
};

class HsvToRgbColour : public ::testing::TestWithParam<HsvCase> {};

TEST_P(HsvToRgbColour, PacksRedGreenBlueFromLowByteUp) {
  EXPECT_EQ(HsvToRgb(GetParam().h, GetParam().s, GetParam().v), GetParam().rgb);
}

// Grey has zero saturation, so the hue drops out and each byte is 0.5 of 255, 127.5, cut down to
// 127 (0x7F). A hue of 360 does not wrap round to red, and 400 gives the same colour as 360.
INSTANTIATE_TEST_SUITE_P(Hues, HsvToRgbColour,
                         ::testing::Values(HsvCase{"Red", 0, 1, 1, 0x0000FF},
                                           HsvCase{"Green", 120, 1, 1, 0x00FF00},
                                           HsvCase{"Blue", 240, 1, 1, 0xFF0000},
                                           HsvCase{"GreyAnyHue", 77, 0, 0.5, 0x7F7F7F},
                                           HsvCase{"FullTurnIsMagentaLikeSectorSix", 360, 1, 1, 0xFF00FF},
                                           HsvCase{"AboveFullTurnIsLimited", 400, 1, 1, 0xFF00FF},
                                           HsvCase{"Yellow", 60, 1, 1, 0x00FFFF}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DtwMatrix, DistanceOfEqualWaveformsIsZeroAndOfAShiftedOneIsItsCost) {
  DtwMatrix dtw;
  const std::vector<float> a = {0.5f, -1.0f, 2.0f, 0.0f};
  EXPECT_FLOAT_EQ(dtw.Distance(a, a, 4), 0.0f);
  // The leading 0 has to pair with a 1, which costs 1; the remaining pair 1 and 1 costs nothing.
  EXPECT_FLOAT_EQ(dtw.Distance(std::vector<float>{0, 1}, std::vector<float>{1, 1}, 2), 1.0f);
}

TEST(DtwMatrix, IsSymmetricAndClearedBetweenCalls) {
  std::mt19937 rng(7);
  std::normal_distribution<float> g;
  std::vector<float> a(224), b(224);
  for (auto& x : a) x = g(rng);
  for (auto& x : b) x = g(rng);
  DtwMatrix dtw;
  const float ab = dtw.Distance(a, b, 224);
  EXPECT_GT(ab, 0.0f);
  EXPECT_FLOAT_EQ(dtw.Distance(b, a, 224), ab);
  // A short comparison after two of length 224: cells kept from those calls would make this
  // distance non-zero.
  EXPECT_FLOAT_EQ(dtw.Distance(a, a, 10), 0.0f);
}

TEST(DtwMatrix, RefusesLengthsOutsideOneTo224AndShortWaveforms) {
  DtwMatrix dtw;
  // With 225 values present, length 225 can only be refused for the limit, not for missing
  // samples.
  const std::vector<float> a(225, 1.0f);
  EXPECT_EQ(dtw.Distance(a, a, 0), -1.0f);
  EXPECT_EQ(dtw.Distance(a, a, 225), -1.0f);
  EXPECT_EQ(dtw.Distance(std::vector<float>{1, 2}, a, 3), -1.0f);
}

TEST(CubicSplineCoefficients, RefusesMoreThan128KnotsAndWritesNothing) {
  // The 7s are markers: any coefficient written before the refusal would replace one.
  std::vector<float> y(129, 1.0f), b(129, 7.0f), c(129, 7.0f), d(129, 7.0f);
  EXPECT_EQ(CubicSplineCoefficients(129, y, b, c, d), -1);
  EXPECT_EQ(b, std::vector<float>(129, 7.0f));
  EXPECT_EQ(c, std::vector<float>(129, 7.0f));
  EXPECT_EQ(d, std::vector<float>(129, 7.0f));
  EXPECT_EQ(CubicSplineCoefficients(5, y, b, c, std::span<float>(d).first(4)), -1);
}

TEST(CubicSplineCoefficients, InterpolatesTheKnots) {
  const std::vector<float> y = {0, 1, 4, 2, -1, 3, 3};
  const int n = int(y.size());
  std::vector<float> b(n), c(n), d(n);
  ASSERT_EQ(CubicSplineCoefficients(n, y, b, c, d), 0);
  for (int i = 0; i + 1 < n; ++i) {
    SCOPED_TRACE(i);
    // On segment i the curve is y + b*t + c*t^2 + d*t^3, so at t = 1 the plain sum must reach the
    // next knot.
    EXPECT_NEAR(y[i] + b[i] + c[i] + d[i], y[i + 1], 1e-5);
  }
  EXPECT_FLOAT_EQ(c[0], 0.0f);
  EXPECT_FLOAT_EQ(c[n - 1], 0.0f);
}

TEST(CubicSplineCoefficients, OfThreeKnotsIsTheNaturalSpline) {
  const std::vector<float> y = {0, 1, 0};
  std::vector<float> b(3), c(3), d(3);
  ASSERT_EQ(CubicSplineCoefficients(3, y, b, c, d), 0);
  // Segment 0 ends at 1.5 - 0.5 = 1 with slope 1.5 - 3 * 0.5 = 0, which is b[1]. Segment 1 starts
  // from 1 and ends at 1 - 1.5 + 0.5 = 0.
  EXPECT_FLOAT_EQ(b[0], 1.5f);
  EXPECT_FLOAT_EQ(c[0], 0.0f);
  EXPECT_FLOAT_EQ(d[0], -0.5f);
  EXPECT_FLOAT_EQ(b[1], 0.0f);
  EXPECT_FLOAT_EQ(c[1], -1.5f);
  EXPECT_FLOAT_EQ(d[1], 0.5f);
}

TEST(CubicSplineCoefficients, OfAStraightLineHasOnlySlopes) {
  const std::vector<float> y = {1, 3, 5, 7};
  std::vector<float> b(4), c(4), d(4);
  ASSERT_EQ(CubicSplineCoefficients(4, y, b, c, d), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(b[i], 2.0f);
    EXPECT_FLOAT_EQ(c[i], 0.0f);
    EXPECT_FLOAT_EQ(d[i], 0.0f);
  }
}
