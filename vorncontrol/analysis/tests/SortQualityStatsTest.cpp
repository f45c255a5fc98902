/*
 * Checks the sort-quality figures against values worked out by hand. The basic input is two
 * circular clouds whose means and variances are known exactly, so scatter ratios, isolation
 * distance and L-ratio have closed forms. Computed() runs one computation over parallel unit,
 * valid and point arrays, and GetMetric() is then read by metric, variant and 2-D or 3-D.
 * Degenerate inputs, strided or invalid entries and the values read before a computation are
 * covered too. The chi-square distribution used for tail probabilities is tested separately.
 */
#include "vorncontrol/analysis/SortQualityStats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Point = SortQualityStats::Point;

// Spikes as the caller hands them: unit, valid flag and point per entry.
struct Spikes {
  // The three vectors run in parallel: index i describes one spike in each, so they must grow
  // together, as Add() makes them do.
  std::vector<int> units;
  std::vector<std::uint8_t> valid;
  std::vector<Point> points;

  void Add(int unit, Point p, bool isValid = true) {
    units.push_back(unit);
    valid.push_back(isValid ? 1 : 0);
    points.push_back(p);
  }
  // n points on a circle of radius sqrt(2) round (cx, cy): per axis a
  // population variance of exactly 1, no correlation, the mean at the centre.
  // z alternates +-1 (population variance 1, uncorrelated with x and y).
  void AddCloud(int unit, double cx, double cy, int n = 50) {
    // The squares of sqrt(2) * cos over a full turn average 2 * 1/2 = 1, which gives the exact
    // variance. An even n is needed for the alternating z values to cancel to a mean of 0.
    for (int i = 0; i < n; ++i) {
      const double angle = 2.0 * std::numbers::pi * i / n;
      Add(unit, {float(cx + std::sqrt(2.0) * std::cos(angle)), float(cy + std::sqrt(2.0) * std::sin(angle)),
                 i % 2 == 0 ? 1.0f : -1.0f});
    }
  }
  int Count() const { return int(units.size()); }
};

// Runs a single computation over all spikes. With a stride of 2 only half the array positions are
// entries, hence the division of the count.
SortQualityStats Computed(const Spikes& s, int units, bool use3D, bool iso = true, bool lRatio = true,
                          int stride = 1) {
  SortQualityStats stats;
  stats.Compute(1, s.Count() / stride, stride, units, s.units, s.valid, s.points, use3D, iso, lRatio);
  return stats;
}

// Two units of 50 spikes each, the first round the origin and the second shifted along x only, so
// the distance between their means is secondCentreX.
Spikes TwoClouds(double secondCentreX) {
  Spikes s;
  s.AddCloud(1, 0.0, 0.0);
  s.AddCloud(2, secondCentreX, 0.0);
  return s;
}

// Mahalanobis distances of the cloud's own covariance, 50/49 on each axis.
constexpr double kInverseVariance = 49.0 / 50.0;

// The L-ratio of a unit of TwoClouds(dx): sum of exp(-D^2 / 2) over the
// other cloud, per member.
double TwoCloudLRatio(double dx) {
  // With two degrees of freedom the chi-square tail beyond D^2 is exactly exp(-D^2 / 2), so no
  // distribution function is needed for the expected value.
  double sum = 0.0;
  for (int i = 0; i < 50; ++i) {
    const double angle = 2.0 * std::numbers::pi * i / 50;
    // Rounded to float just as AddCloud() rounds, so that both sides start from the same
    // coordinates.
    const double x = float(dx + std::sqrt(2.0) * std::cos(angle)), y = float(std::sqrt(2.0) * std::sin(angle));
    sum += std::exp(-kInverseVariance * (x * x + y * y) / 2.0);
  }
  return sum / 50.0;
}

// The common mean lies at x = 5, so each of the 100 spikes' unit means is 5 away, squared 25. J3
// is 2500 / 200 = 12.5, and pseudo-F multiplies it by (100 - 2) / (2 - 1) to give 1225. Variant 1
// reads half of J3 and the base-10 logarithm of pseudo-F.
TEST(SortQualityStats, TwoSeparatedCloudsGiveJ3AndPseudoFOfTheirScatter) {
  // Between scatter 50 * 25 + 50 * 25 = 2500, within scatter 200 (300 in 3-D).
  const SortQualityStats stats = Computed(TwoClouds(10.0), 2, true);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kJ3, 0, false), 12.5, 1e-5);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kJ3, 1, false), 12.5 / 2, 1e-5);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kPseudoF, 0, false), 1225.0, 1e-3);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kPseudoF, 1, false), std::log10(1225.0), 1e-6);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kJ3, 0, true), 2500.0 / 300.0, 1e-5);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kPseudoF, 0, true), 2500.0 / 300.0 * 98.0, 1e-3);
}

TEST(SortQualityStats, IsolationDistanceOfTwoCloudsIsTheFarthestForeignSpike) {
  // Each unit has exactly 50 foreign spikes, so its distance is the farthest
  // of them: the point of the other circle at angle 0, sqrt(2) beyond its centre.
  const SortQualityStats stats = Computed(TwoClouds(10.0), 2, true);
  // The farthest point is about 11.414 from the centre, squared 130.27. Times 0.98 that is 127.67,
  // a distance of about 11.30. In 3-D the z offset of 1 adds 1 to the square before scaling.
  const double far2 = std::pow(10.0 + std::sqrt(2.0), 2);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, false), std::sqrt(kInverseVariance * far2),
              1e-4);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, true),
              std::sqrt(kInverseVariance * (far2 + 1.0)), 1e-4);
  // The variant makes no difference for the isolation distance.
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kIsolationDistance, 1, false),
            stats.GetMetric(SortQualityStats::kIsolationDistance, 0, false));
}

TEST(SortQualityStats, LRatioSumsTheForeignSpikesTailProbabilities) {
  const SortQualityStats stats = Computed(TwoClouds(3.0), 2, false);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kLRatio, 0, false), TwoCloudLRatio(3.0), 1e-6);
  // Keeps the comparison meaningful: at a spacing of 3 the clouds are near enough for a ratio well
  // above the tolerance.
  EXPECT_GT(stats.GetMetric(SortQualityStats::kLRatio, 0, false), 0.01);
}

// At a spacing of 200 the squared distance is about 0.98 * 201.4^2, or 39750, over the limit of
// 10000. The L-ratio has no such cut and simply vanishes.
TEST(SortQualityStats, FarApartCloudsReportIsolationDistanceZero) {
  // sqrt of a squared distance above 10000 is not reported.
  const SortQualityStats stats = Computed(TwoClouds(200.0), 2, false);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, false), 0.0);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kLRatio, 0, false), 0.0, 1e-12);
}

// Each cloud now has 51 foreign spikes, but the 50th nearest is still the far point of the other
// circle, and the extra one adds practically nothing to the L-ratio. Both figures must therefore
// match those of two clouds alone, with no share from unit 3.
TEST(SortQualityStats, SingleSpikeUnitContributesNoDistance) {
  Spikes s = TwoClouds(10.0);
  s.Add(3, {-100.0f, 0.0f, 0.0f});  // no covariance, and the farthest foreign spike of both clouds
  const SortQualityStats stats = Computed(s, 3, false);
  const SortQualityStats two = Computed(TwoClouds(10.0), 2, false);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, false),
              two.GetMetric(SortQualityStats::kIsolationDistance, 0, false), 1e-9);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kLRatio, 0, false),
              two.GetMetric(SortQualityStats::kLRatio, 0, false), 1e-12);
}

// Unit 1 has three spikes but only one foreign one, and unit 2 is a single spike without a
// covariance. Neither can be rated, so both figures are 0 instead of an error.
TEST(SortQualityStats, LRatioIsZeroWhenNoUnitHasEnoughForeignSpikes) {
  Spikes s;
  s.Add(1, {0.0f, 0.0f, 0.0f});
  s.Add(1, {1.0f, 0.0f, 0.0f});
  s.Add(1, {0.0f, 1.0f, 0.0f});
  s.Add(2, {5.0f, 5.0f, 0.0f});
  const SortQualityStats stats = Computed(s, 2, false);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kLRatio, 0, false), 0.0);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, false), 0.0);
}

// Unit 3 exceeds the count of 2 passed in. The distance figures then read 0, whereas J3 is still
// computed.
TEST(SortQualityStats, ForeignSpikeOfAUnitAboveTheCountStopsTheDistances) {
  Spikes s;
  s.Add(3, {50.0f, 50.0f, 0.0f});
  const Spikes clouds = TwoClouds(10.0);
  for (int i = 0; i < clouds.Count(); ++i) s.Add(clouds.units[i], clouds.points[i]);
  const SortQualityStats stats = Computed(s, 2, false);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, false), 0.0);
  EXPECT_GT(stats.GetMetric(SortQualityStats::kJ3, 0, false), 0.0);
}

TEST(SortQualityStats, ReadsEntriesAtTheStrideAndSkipsInvalidOnes) {
  const Spikes clouds = TwoClouds(10.0);
  Spikes strided;
  for (int i = 0; i < clouds.Count(); ++i) {
    strided.Add(clouds.units[i], clouds.points[i]);
    // The filler carries a valid unit and extreme coordinates, so reading even one of these
    // entries would shift the metrics visibly.
    strided.Add(2, {1000.0f, -1000.0f, 7.0f});  // between the entries: never read
  }
  Spikes withInvalid = clouds;
  withInvalid.Add(1, {500.0f, 500.0f, 0.0f}, false);
  // Unlike a unit just above the count, this one is skipped altogether and the distance figures
  // stay intact.
  withInvalid.Add(200, {-500.0f, 500.0f, 0.0f});  // no unit slot: not an entry for sort quality
  const SortQualityStats plain = Computed(clouds, 2, true);
  for (const SortQualityStats& other : {Computed(strided, 2, true, true, true, 2), Computed(withInvalid, 2, true)}) {
    // Metrics 3 and 4 are left out since they read 0 in the table test below.
    for (int metric : {1, 2, 5, 6}) {
      for (bool use3D : {false, true}) {
        SCOPED_TRACE("metric " + std::to_string(metric) + (use3D ? " 3-D" : " 2-D"));
        EXPECT_NEAR(other.GetMetric(metric, 0, use3D), plain.GetMetric(metric, 0, use3D), 1e-9);
      }
    }
  }
}

// Cases in which every metric reads 0.
struct ZeroCase {
  // Also used as the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* label;
  Spikes spikes;
  int units;
};
// Lets a failure message show the label instead of the raw bytes of the struct.
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.label; }

class SortQualityStatsZeros : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(SortQualityStatsZeros, GiveEveryMetricZero) {
  const SortQualityStats stats = Computed(GetParam().spikes, GetParam().units, true);
  for (int metric = 0; metric < SortQualityStats::kMetricCount; ++metric) {
    for (int variant : {0, 1}) {
      for (bool use3D : {false, true}) {
        SCOPED_TRACE("metric " + std::to_string(metric));
        EXPECT_EQ(stats.GetMetric(metric, variant, use3D), 0.0);
      }
    }
  }
}

// Both clouds are in unit 0, the unsorted spikes, so no unit has any members despite the 100 valid
// entries.
Spikes AllUnsorted() {
  Spikes s;
  s.AddCloud(0, 0.0, 0.0);
  s.AddCloud(0, 10.0, 0.0);
  return s;
}

Spikes OneSpike() {
  Spikes s;
  s.Add(1, {1.0f, 2.0f, 3.0f});
  return s;
}

// The last case uses the clouds that give a J3 of 12.5 with 2 units; asking for 27 must yield
// zeros rather than run past the unit slots.
INSTANTIATE_TEST_SUITE_P(Degenerate, SortQualityStatsZeros,
                         ::testing::Values(ZeroCase{"UnitZeroHoldsEverySpike", AllUnsorted(), 2},
                                           ZeroCase{"FewerThanTwoEntries", OneSpike(), 2},
                                           ZeroCase{"MoreUnitsThanSlots", TwoClouds(10.0), 27}),
                         [](const auto& info) { return std::string(info.param.label); });

// The distance figures start at -999, which tells "never computed" from a real 0. A computation
// with both switched off sets them to 0, and Reset() brings -999 back. J3 has no such marker and
// starts at 0.
TEST(SortQualityStats, DistancesReadNotComputedUntilAComputationRan) {
  SortQualityStats stats;
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kLRatio, 0, false), -999.0);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kIsolationDistance, 1, true), -999.0);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kJ3, 0, false), 0.0);

  const Spikes clouds = TwoClouds(10.0);
  stats.Compute(1, clouds.Count(), 1, 2, clouds.units, clouds.valid, clouds.points, false, false, false);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kLRatio, 0, false), 0.0);
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, false), 0.0);
  EXPECT_NEAR(stats.GetMetric(SortQualityStats::kJ3, 0, false), 12.5, 1e-5);

  stats.Reset();
  EXPECT_EQ(stats.GetMetric(SortQualityStats::kLRatio, 0, false), -999.0);
}

// An unknown metric or variant reads -1, while 3 and 4 are known indexes that read 0. Callers can
// thus tell a bad index from an empty figure.
TEST(SortQualityStats, MetricsOutsideTheTableReadMinusOne) {
  const SortQualityStats stats = Computed(TwoClouds(10.0), 2, false);
  EXPECT_EQ(stats.GetMetric(7, 0, false), -1.0);
  EXPECT_EQ(stats.GetMetric(-1, 0, false), -1.0);
  EXPECT_EQ(stats.GetMetric(1, 2, false), -1.0);
  EXPECT_EQ(stats.GetMetric(3, 0, false), 0.0);
  EXPECT_EQ(stats.GetMetric(4, 1, false), 0.0);
}

struct CdfCase {
  const char* label;
  int k;
  double x;
  double expected;
};
void PrintTo(const CdfCase& c, std::ostream* os) { *os << c.label; }

class ChiSquareCdfValues : public ::testing::TestWithParam<CdfCase> {};

TEST_P(ChiSquareCdfValues, MatchClosedForms) {
  // The tolerance is absolute, so for large x this only shows that the result is close to 1; the
  // far tail has its own test.
  EXPECT_NEAR(ChiSquareCdf(GetParam().k, GetParam().x), GetParam().expected, 1e-12);
}

double TwoDof(double x) { return 1.0 - std::exp(-x / 2.0); }
double ThreeDof(double x) {
  // Half of x is the argument of the incomplete gamma function. For x = 2 it is 1, giving 0.8427 -
  // 0.4151 = 0.4276.
  const double h = x / 2.0;
  return std::erf(std::sqrt(h)) - 2.0 * std::sqrt(h / std::numbers::pi) * std::exp(-h);
}
double OneDof(double x) { return std::erf(std::sqrt(x / 2.0)); }

// Covers zero, the middle range and values far out, up to x = 5000 where the result must be 1
// within the tolerance.
INSTANTIATE_TEST_SUITE_P(
    Table, ChiSquareCdfValues,
    ::testing::Values(CdfCase{"TwoAtZero", 2, 0.0, 0.0}, CdfCase{"TwoSmall", 2, 0.01, TwoDof(0.01)},
                      CdfCase{"TwoAtOne", 2, 1.0, TwoDof(1.0)}, CdfCase{"TwoAtFive", 2, 5.0, TwoDof(5.0)},
                      CdfCase{"TwoAtForty", 2, 40.0, TwoDof(40.0)}, CdfCase{"TwoAtHundred", 2, 100.0, TwoDof(100.0)},
                      CdfCase{"TwoAtThreeHundred", 2, 300.0, TwoDof(300.0)},
                      CdfCase{"TwoFarOut", 2, 5000.0, 1.0}, CdfCase{"ThreeAtZero", 3, 0.0, 0.0},
                      CdfCase{"ThreeAtTwo", 3, 2.0, ThreeDof(2.0)}, CdfCase{"ThreeAtTwenty", 3, 20.0, ThreeDof(20.0)},
                      CdfCase{"ThreeAtTwoHundred", 3, 200.0, ThreeDof(200.0)},
                      CdfCase{"OneAtThree", 1, 3.0, OneDof(3.0)}),
    [](const auto& info) { return std::string(info.param.label); });

// A double just below 1 differs from it by about 1e-16, so a bound of 1e-30 can hold only if the
// function returns at least 1.0. Any shortfall would be summed once per foreign spike and inflate
// the L-ratio.
TEST(ChiSquareCdf, TailOfAFarPointVanishes) {
  // What a spike far outside a unit adds to its L-ratio.
  for (double x : {150.0, 400.0, 2000.0, 1e6}) {
    SCOPED_TRACE(x);
    EXPECT_LT(1.0 - ChiSquareCdf(2, x), 1e-30);
    EXPECT_LT(1.0 - ChiSquareCdf(3, x), 1e-30);
  }
}

}  // namespace
