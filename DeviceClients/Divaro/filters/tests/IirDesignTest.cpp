/*
 * Checks the section design against closed-form values: result codes, gains at characteristic
 * frequencies and the coefficients themselves. Design wraps the designer and hands back its
 * second-order sections, whose product CascadeGain evaluates on the unit circle. The last tests
 * call MapSectionToZ directly, with analog sections whose poles and zeros are known, to pin the
 * mapping of each numerator form.
 */
#include "DeviceClients/Divaro/filters/IirDesign.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <vector>

namespace divaro {
namespace {

using test::CascadeGain;

// An order of 2n needs n sections. At least one is allocated so that the refused orders 0 and -2
// still pass a valid pointer. The result code is optional and is stored only when the caller asks
// for it.
std::vector<IirSection> Design(int order, int type, int kind, double cutoff, double rate, int* result = nullptr) {
  std::vector<IirSection> s(std::size_t(std::max(order / 2, 1)));
  const int r = DesignIirSections(s.data(), order, type, kind, cutoff, rate);
  if (result) *result = r;
  return s;
}

// Arguments of one refused design and the code it must return.
struct RefusedCase {
  const char* label;
  int order, type, kind;
  double cutoff, rate;
  int result;
};

class IirDesignRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(IirDesignRefuses, WithItsResultCode) {
  const RefusedCase& c = GetParam();
  int result = -1;
  Design(c.order, c.type, c.kind, c.cutoff, c.rate, &result);
  EXPECT_EQ(result, c.result);
}

// Rows with two bad arguments fix the order of the checks: order before cutoff, type before kind.
// A negative cutoff is below half the rate, so it passes the range check and is reported through
// its unstable section instead.
INSTANTIATE_TEST_SUITE_P(
    Table, IirDesignRefuses,
    ::testing::Values(RefusedCase{"OrderThree", 3, kButterworth, kLowpass, 100, 1000, kIirBadOrder},
                      RefusedCase{"OrderZero", 0, kButterworth, kLowpass, 100, 1000, kIirBadOrder},
                      RefusedCase{"OrderFourteen", 14, kBessel, kLowpass, 100, 1000, kIirBadOrder},
                      RefusedCase{"OrderNegative", -2, kElliptic, kLowpass, 100, 1000, kIirBadOrder},
                      RefusedCase{"CutoffAtHalfTheRate", 4, kButterworth, kLowpass, 500, 1000, kIirCutoffTooHigh},
                      RefusedCase{"CutoffAboveHalfTheRate", 4, kBessel, kHighpass, 800, 1000, kIirCutoffTooHigh},
                      RefusedCase{"OrderCheckedBeforeCutoff", 5, kBessel, kHighpass, 800, 1000, kIirBadOrder},
                      RefusedCase{"KindZero", 4, kButterworth, 0, 100, 1000, kIirBadKind},
                      RefusedCase{"KindThree", 4, kElliptic, 3, 100, 1000, kIirBadKind},
                      RefusedCase{"TypeZero", 4, 0, kLowpass, 100, 1000, kIirBadType},
                      RefusedCase{"TypeFour", 4, 4, kLowpass, 100, 1000, kIirBadType},
                      RefusedCase{"TypeCheckedBeforeKind", 4, 7, 9, 100, 1000, kIirBadType},
                      RefusedCase{"NegativeCutoffIsUnstable", 4, kButterworth, kLowpass, -100, 1000,
                                  kIirUnstableSection},
                      RefusedCase{"NegativeBesselCutoffIsUnstable", 2, kBessel, kHighpass, -50, 1000,
                                  kIirUnstableSection}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IirDesign, ButterworthOfOrderTwoAtAQuarterOfTheRateHasNumeratorOneTwoOne) {
  int result = -1;
  // At a quarter of the rate the pre-warped frequency is tan(pi / 4) = 1, which cancels a1 and
  // leaves the denominator 1 + sqrt2 + 1. This gives g of about 0.2929 and a2 of about 0.1716.
  const auto s = Design(2, kButterworth, kLowpass, 250.0, 1000.0, &result);
  ASSERT_EQ(result, kIirDesignOk);
  EXPECT_DOUBLE_EQ(s[0].b0, 1.0);
  EXPECT_DOUBLE_EQ(s[0].b1, 2.0);
  EXPECT_DOUBLE_EQ(s[0].b2, 1.0);
  // 2 pi is taken to ten decimals, so tan(pi/4) is 1 to about 1e-11.
  EXPECT_NEAR(s[0].a1, 0.0, 1e-10);
  // 1 - sqrt2 + 1 over 1 + sqrt2 + 1, with the table's six decimals.
  EXPECT_NEAR(s[0].a2, (2.0 - 1.414214) / (2.0 + 1.414214), 1e-10);
  EXPECT_NEAR(s[0].g, 1.0 / (2.0 + 1.414214), 1e-10);
}

TEST(IirDesign, ButterworthIsThreeDecibelsDownAtItsCutoffForEveryOrderAndKind) {
  for (int kind : {kLowpass, kHighpass}) {
    for (int order = 2; order <= kIirMaxOrder; order += 2) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " order " << order);
      int result = -1;
      const auto s = Design(order, kButterworth, kind, 300.0, 40000.0, &result);
      ASSERT_EQ(result, kIirDesignOk);
      // A Butterworth filter has |H|^2 = 1/2 at its cutoff whatever the order, and 10 log10(1/2)
      // is -3.0103 dB.
      EXPECT_NEAR(test::Db(CascadeGain(s, 300.0, 40000.0)), -3.0103, 1e-3);
      // A decade into the stop band: order times 20 dB, within a dB.
      const double stop = kind == kLowpass ? 3000.0 : 30.0;
      // Order 4, for example, must lie below -79 dB and order 12 below -239 dB.
      EXPECT_LT(test::Db(CascadeGain(s, stop, 40000.0)), -20.0 * order + 1.0);
    }
  }
}

TEST(IirDesign, EllipticSitsAtTheBottomOfItsRippleAtTheEdgeAndInsideItBelow) {
  for (int order = 2; order <= kIirMaxOrder; order += 2) {
    SCOPED_TRACE(order);
    int result = -1;
    const auto s = Design(order, kElliptic, kLowpass, 200.0, 1000.0, &result);
    ASSERT_EQ(result, kIirDesignOk);
    // The passband ripple is 1 dB and the edge frequency is where the gain leaves it, so the
    // cutoff means -1 dB here and not -3 dB.
    EXPECT_NEAR(test::Db(CascadeGain(s, 200.0, 1000.0)), -1.0, 0.02);
    // Scans the passband in 2.5 Hz steps up to 197.5 Hz; the gain may touch both ends of the
    // ripple but not cross them by more than the small tolerance.
    for (double f = 0.0; f < 200.0; f += 2.5) {
      const double db = test::Db(CascadeGain(s, f, 1000.0));
      EXPECT_LE(db, 0.01) << f;
      EXPECT_GE(db, -1.02) << f;
    }
  }
}

TEST(IirDesign, EllipticHighpassSitsAtTheBottomOfItsRippleAtTheEdge) {
  for (int order = 2; order <= kIirMaxOrder; order += 2) {
    SCOPED_TRACE(order);
    const auto s = Design(order, kElliptic, kHighpass, 300.0, 40000.0);
    EXPECT_NEAR(test::Db(CascadeGain(s, 300.0, 40000.0)), -1.0, 0.02);
  }
}

// What the lowpass passes at DC: 1 for Butterworth and Bessel, the bottom of
// the 1 dB ripple for Elliptic, whatever the order.
TEST(IirDesign, EveryLowpassHasItsDcGain) {
  for (int type : {kButterworth, kBessel, kElliptic}) {
    for (int order = 2; order <= kIirMaxOrder; order += 2) {
      SCOPED_TRACE(testing::Message() << "type " << type << " order " << order);
      int result = -1;
      const auto s = Design(order, type, kLowpass, 200.0, 1000.0, &result);
      ASSERT_EQ(result, kIirDesignOk);
      // Even-order elliptic lowpasses start at the bottom of the ripple: 10^(-1/20) = 0.891251.
      EXPECT_NEAR(CascadeGain(s, 0.0, 1000.0), type == kElliptic ? 0.891251 : 1.0, 1e-9);
    }
  }
}

// The matched-z mapping of the lowpass prototype, written out from its roots:
// sigma +- j beta of d2 s^2 + d1 s + 1 after scaling to omega.
TEST(IirDesign, BesselLowpassSectionsAreTheMatchedZMapOfTheirPrototypes) {
  // Two pi has the same ten decimals as in the design; a more exact value would shift the
  // coefficients by more than the 1e-12 allowed below.
  const double rate = 1000.0, cutoff = 100.0, T = 1.0 / rate, omega = 6.2831853072 * cutoff;
  const double table[2][2] = {{1.339664, 0.488904}, {0.774254, 0.388991}};
  int result = -1;
  const auto s = Design(4, kBessel, kLowpass, cutoff, rate, &result);
  ASSERT_EQ(result, kIirDesignOk);
  for (int i = 0; i < 2; ++i) {
    const double d1 = table[i][0] / omega, d2 = table[i][1] / (omega * omega);
    // The square root needs complex roots, which both rows have: 4 * 0.488904 - 1.339664^2 is
    // about 0.16 and the second row gives about 0.96.
    const double sigma = -d1 / (2.0 * d2), beta = std::sqrt(4.0 * d2 - d1 * d1) / (2.0 * d2);
    const double a1 = -2.0 * std::exp(sigma * T) * std::cos(beta * T), a2 = std::exp(2.0 * sigma * T);
    EXPECT_NEAR(s[i].a1, a1, 1e-12);
    EXPECT_NEAR(s[i].a2, a2, 1e-12);
    // At DC the denominator is 1 + a1 + a2 and the numerator is g alone, so this g makes each
    // section pass DC with gain 1.
    EXPECT_NEAR(s[i].g, 1.0 + a1 + a2, 1e-12);
    EXPECT_DOUBLE_EQ(s[i].b1, 0.0);
    EXPECT_DOUBLE_EQ(s[i].b2, 0.0);
  }
  // The matched-z map does not pre-warp: far below the Nyquist rate the
  // cutoff is -3 dB, at a tenth of the rate it has moved up.
  EXPECT_NEAR(test::Db(CascadeGain(Design(4, kBessel, kLowpass, 300.0, 40000.0), 300.0, 40000.0)), -3.01, 0.05);
  EXPECT_GT(test::Db(CascadeGain(s, cutoff, rate)), -3.0);
}

TEST(IirDesign, BesselHighpassMapsItsDoubleZeroAtDcToOneMinusTwoOne) {
  for (int order = 2; order <= kIirMaxOrder; order += 2) {
    SCOPED_TRACE(order);
    int result = -1;
    const auto s = Design(order, kBessel, kHighpass, 10.0, 1000.0, &result);
    ASSERT_EQ(result, kIirDesignOk);
    for (const IirSection& z : s) {
      // 1 - 2 z^-1 + z^-2 is (1 - z^-1)^2, which vanishes at z = 1 and so blocks DC in every
      // section.
      EXPECT_DOUBLE_EQ(z.b1, -2.0);
      EXPECT_DOUBLE_EQ(z.b2, 1.0);
    }
    EXPECT_LT(CascadeGain(s, 0.0, 1000.0), 1e-12);
    EXPECT_NEAR(CascadeGain(s, 499.0, 1000.0), 1.0, 0.05);
  }
}

// The analog values are a gain, then the numerator from the constant up to s^2, then the s and s^2
// terms of a denominator whose constant is 1. The expected g leaves out the denominator's share,
// which the test multiplies in.
struct MapCase {
  const char* label;
  AnalogSection analog;
  double b1, b2, g;
};

class MapSectionToZCase : public ::testing::TestWithParam<MapCase> {};

// Every numerator form, over the denominator 1 + s (one real pole at
// e^{-T}), T = 0.1.
TEST_P(MapSectionToZCase, MapsItsNumerator) {
  const MapCase& c = GetParam();
  const double T = 0.1, p = std::exp(-T);
  IirSection z{};
  MapSectionToZ(c.analog, z, T);
  EXPECT_DOUBLE_EQ(z.b0, 1.0);
  EXPECT_NEAR(z.b1, c.b1, 1e-12);
  EXPECT_NEAR(z.b2, c.b2, 1e-12);
  EXPECT_NEAR(z.a1, -p, 1e-12);
  EXPECT_DOUBLE_EQ(z.a2, 0.0);
  // The denominator 1 + s becomes (1 - p z^-1) / (1 - p), which keeps its value of 1 at DC, so 1 -
  // p moves into the gain.
  EXPECT_NEAR(z.g, c.g * (1.0 - p), 1e-9);
}

const double kE1 = std::exp(-0.1 * 2.0);  // zero at s = -2
const double kE2 = std::exp(-0.1 * 3.0);  // s = -3

// A factor s maps to (1 - z^-1) / T, and a real zero is scaled to keep its DC value. For 2 + s
// that gives 2 / (1 - kE1), about 11.03; for 4 s^2 it gives 4 / 0.01 = 400.
INSTANTIATE_TEST_SUITE_P(
    Numerators, MapSectionToZCase,
    ::testing::Values(MapCase{"Constant", {2.0, 3.0, 0, 0, 1.0, 0}, 0.0, 0.0, 6.0},
                      MapCase{"PureS", {2.0, 0, 3.0, 0, 1.0, 0}, -1.0, 0.0, 2.0 * 3.0 / 0.1},
                      MapCase{"RealZero", {1.0, 2.0, 1.0, 0, 1.0, 0}, -kE1, 0.0, 2.0 / (1.0 - kE1)},
                      MapCase{"PureSSquared", {1.0, 0, 0, 4.0, 1.0, 0}, -2.0, 1.0, 4.0 / 0.01},
                      MapCase{"SAndSSquared", {1.0, 0, 2.0, 1.0, 1.0, 0}, -1.0 - kE1, kE1, 2.0 / ((1 - kE1) * 0.1)},
                      // (s + 2)(s + 3) = s^2 + 5 s + 6
                      MapCase{"TwoRealZeros", {1.0, 6.0, 5.0, 1.0, 1.0, 0}, -(kE1 + kE2), kE1 * kE2,
                              6.0 / ((1 - kE1) * (1 - kE2))}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IirDesign, MapSectionToZPutsComplexZerosOnTheirCircle) {
  // s^2 + 2 s + 5: -1 +- 2j.
  IirSection z{};
  const double T = 0.1;
  MapSectionToZ({1.0, 5.0, 2.0, 1.0, 0.0, 0.0}, z, T);
  // The zeros -1 +- 2j map to radius e^-T and angle +- 2T, here about 0.905 and 0.2 rad.
  const double m = std::exp(-T), c = std::cos(2.0 * T);
  EXPECT_NEAR(z.b1, -2.0 * m * c, 1e-12);
  EXPECT_NEAR(z.b2, m * m, 1e-12);
  // The numerator is 5 at s = 0, and dividing by its mapped value at z = 1, about 0.0451, keeps
  // that DC value: g is about 110.8.
  EXPECT_NEAR(z.g, 5.0 / (1.0 - 2.0 * m * c + m * m), 1e-9);
  EXPECT_DOUBLE_EQ(z.a1, 0.0);
  EXPECT_DOUBLE_EQ(z.a2, 0.0);
}

}  // namespace
}  // namespace divaro
