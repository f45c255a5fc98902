/*
 * Measures how well the sorted units of one channel are separated. Compute runs its stages in a
 * fixed order, as each reads what the last one left in m_units: means, scatter about those means,
 * covariances with inverse determinants, then J3 and pseudo-F. On request a last stage measures
 * the Mahalanobis distance of the entries to each unit and derives L-ratio and isolation distance
 * with ChiSquareCdf. Unit 0 gets sums of its own but stays out of the sorted totals, and counts
 * only as foreign in the last stage. Results land in m_results, which GetMetric reads.
 */
#include "vorncontrol/analysis/SortQualityStats.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Both serve as start values for a minimum and a maximum; kLargest also marks an inverse
// determinant that must not be used.
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kMostNegative = std::numeric_limits<double>::lowest();
// Squared isolation distances outside 0..this are reported as 0.
constexpr double kLargestIsoDist2 = 10000.0;

// ln Gamma(a + 1), Lanczos with g = 7.
double LnGammaOfAPlusOne(double a) {
  const double l = a + 1.0;
  const double sum = 0.9999999999995183 + 676.5203681218835 / l - 1259.139216722289 / (l + 1) +
                     771.3234287757674 / (l + 2) - 176.6150291498386 / (l + 3) + 12.50734324009056 / (l + 4) -
                     0.1385710331296526 / (l + 5) + 9.934937113930748e-6 / (l + 6) +
                     1.659470187408462e-7 / (l + 7);
  // Kept in logarithms so that a large a does not overflow. For a = 4 the result is ln 24, about
  // 3.178.
  return std::log(sum) - 5.581061466795328 - l + (l - 0.5) * std::log(l + 6.5);
}

// Q(a, h) by its continued fraction (modified Lentz), which converges fast
// where the series does not: h well above a.
double UpperGammaByFraction(double a, double h) {
  // Stands in for a denominator that comes out as 0, so that the recurrence can go on without
  // dividing by it.
  constexpr double kTiny = 1e-300;
  double b = h + 1.0 - a;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double f = d;
  for (int i = 1; i < 500; ++i) {
    // For a = 1 and h = 50 the first numerator is 0, c and 1 / d are both 52, the step is 1 and
    // the loop ends with f = 1 / 50. The return value is then 50 * exp(-50) / 50 = exp(-50).
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    f *= step;
    if (std::fabs(step - 1.0) < 1e-15) break;
  }
  // Gamma(a + 1) = a * Gamma(a), so taking off ln a gives ln Gamma(a). This needs a above 0, which
  // the caller checks.
  const double lnGammaA = LnGammaOfAPlusOne(a) - std::log(a);
  return std::exp(a * std::log(h) - h - lnGammaA) * f;
}

}  // namespace

// Sums the power series of the regularised lower incomplete gamma function at k / 2 and x / 2. For
// k = 2 and x = 2 both are 1, the sum 1 + 1/2 + 1/6 + ... reaches 1.71828, and times exp(-1) that
// is 0.632, which equals 1 - exp(-1).
double ChiSquareCdf(int k, double x) {
  // Also keeps log(h) below from a zero or negative argument.
  if (x <= 0.0) return 0.0;
  const double a = k / 2.0;
  const double h = x / 2.0;
  double term = 1.0;
  double sum = 1.0;
  bool converged = false;
  for (int j = 1; j <= 99; ++j) {
    term = term / (a + j) * h;
    sum += term;
    if (term / sum < 1e-14) {
      converged = true;
      break;
    }
  }
  // 99 terms reach only to h of about 45; beyond, the cut series falls back
  // towards 0 and far spikes would weigh as if they sat on the unit.
  if (!converged && a > 0.0) return 1.0 - UpperGammaByFraction(a, h);
  return std::exp(a * std::log(h) - h - LnGammaOfAPlusOne(a) + std::log(sum));
}

// Leaves every metric at 0, while Reset puts kNotComputed into L-ratio and isolation distance. So
// after a Compute that skips a metric it reads 0, not -999.
void SortQualityStats::ClearAll() {
  m_units = {};
  m_within2 = m_within3 = m_between2 = m_between3 = m_total2 = m_total3 = 0.0;
  m_results = {};
}

void SortQualityStats::Reset() {
  ClearAll();
  for (int dims = 0; dims < 2; ++dims) {
    m_results[kLRatio][dims] = {kNotComputed, kNotComputed};
    m_results[kIsolationDistance][dims] = {kNotComputed, kNotComputed};
  }
}

double SortQualityStats::GetMetric(int metric, int variant, bool use3D) const {
  // Indices inside the range that no stage writes, such as 3 and 4, read 0 rather than -1.
  if (metric < 0 || metric >= kMetricCount || variant < 0 || variant > 1) return -1.0;
  return m_results[metric][use3D ? 1 : 0][variant];
}

void SortQualityStats::SetResult(int metric, bool use3D, double value, double variant) {
  m_results[metric][use3D ? 1 : 0] = {value, variant};
}

template <class Visit>
void SortQualityStats::ForEachValidEntry(const Input& in, Visit&& visit) {
  for (int i = 0; i < in.n; ++i) {
    // With a stride of 4, entry 2 is read at index 8 of all three spans. The product is taken in
    // size_t so that it cannot overflow an int.
    const std::size_t at = std::size_t(i) * std::size_t(in.stride);
    const int u = in.unitNumbers[at];
    if (in.valid[at] == 0 || u < 0 || u > kMaxUnits) continue;
    if (!visit(u, in.points[at])) return;
  }
}

void SortQualityStats::Compute(std::uint16_t /*channel*/, int n, int stride, int units,
                               std::span<const int> unitNumbers, std::span<const std::uint8_t> valid,
                               std::span<const Point> points, bool use3D, bool wantIsoDist, bool wantLRatio) {
  // The old results go first, so each early return below leaves zeros and not the figures of an
  // earlier call.
  ClearAll();
  if (n < 2 || stride < 1 || units > kMaxUnits) return;
  // The highest index that will be read: 100 entries at stride 4 need index 396, so each span must
  // hold at least 397 elements.
  const std::size_t last = std::size_t(n - 1) * std::size_t(stride);
  const bool fits = last < unitNumbers.size() && last < valid.size() && last < points.size();
  assert(fits && "entries past the caller's arrays");
  if (!fits) return;

  const Input in{n, stride, units, unitNumbers, valid, points, use3D};
  std::array<double, 3> sortedMean{};
  if (!AccumulateMeans(in, sortedMean)) return;
  AccumulateScatter(in, sortedMean);
  ComputeBetweenScatter(in, sortedMean);
  ComputeCovariances(units);
  int sorted = 0;
  // Counts the slots above units too, because the within and total scatter include those entries
  // as well.
  for (int u = 1; u < kUnitSlots; ++u) sorted += m_units[u].count;
  ComputeJ3AndPseudoF(in, sorted);
  // With a single unit the Mahalanobis stage is not run and its metrics stay 0.
  if ((wantIsoDist || wantLRatio) && units > 1) ComputeMahalanobis(in);
}

// Per-unit means and the mean of the sorted entries; false when nothing is sorted.
bool SortQualityStats::AccumulateMeans(const Input& in, std::array<double, 3>& sortedMean) {
  std::array<double, 3> sortedSum{};
  int sorted = 0;
  ForEachValidEntry(in, [&](int u, const Point& p) {
    UnitSums& s = m_units[u];
    for (int c = 0; c < 3; ++c) s.mean[c] += p[c];
    ++s.count;
    // Unsorted entries get a mean in slot 0 but do not move the mean of the sorted ones.
    if (u == 0) return true;
    for (int c = 0; c < 3; ++c) sortedSum[c] += p[c];
    ++sorted;
    return true;
  });
  for (UnitSums& s : m_units) {
    if (s.count == 0) continue;
    for (double& c : s.mean) c /= s.count;
  }
  if (sorted == 0) return false;
  for (int c = 0; c < 3; ++c) sortedMean[c] = sortedSum[c] / sorted;
  return true;
}

// Needs finished means, hence the second walk over the entries. The unit slots hold plain sums
// here; ComputeCovariances divides them later.
void SortQualityStats::AccumulateScatter(const Input& in, const std::array<double, 3>& sortedMean) {
  ForEachValidEntry(in, [&](int u, const Point& p) {
    UnitSums& s = m_units[u];
    const double dx = p[0] - s.mean[0], dy = p[1] - s.mean[1], dz = p[2] - s.mean[2];
    s.sxx += dx * dx;
    s.syy += dy * dy;
    s.sxy += dx * dy;
    // Without 3-D the z sums stay 0, so the 3-D determinant becomes 0 and is marked unusable.
    if (in.use3D) {
      s.szz += dz * dz;
      s.sxz += dx * dz;
      s.syz += dy * dz;
    }
    if (u == 0) return true;
    m_within2 += dx * dx + dy * dy;
    m_within3 += dx * dx + dy * dy + dz * dz;
    const double tx = p[0] - sortedMean[0], ty = p[1] - sortedMean[1], tz = p[2] - sortedMean[2];
    m_total2 += tx * tx + ty * ty;
    m_total3 += tx * tx + ty * ty + tz * tz;
    return true;
  });
}

void SortQualityStats::ComputeBetweenScatter(const Input& in, const std::array<double, 3>& sortedMean) {
  for (int u = 1; u <= in.units; ++u) {
    const UnitSums& s = m_units[u];
    if (s.count == 0) continue;
    const double dx = s.mean[0] - sortedMean[0], dy = s.mean[1] - sortedMean[1], dz = s.mean[2] - sortedMean[2];
    // Weighted by the unit's size: 10 entries whose mean lies 2 away from the common mean add 10 *
    // 4 = 40.
    m_between2 += s.count * (dx * dx + dy * dy);
    m_between3 += s.count * (dx * dx + dy * dy + dz * dz);
  }
}

// Sample covariances and the inverses of their determinants; the largest
// double marks a unit without a usable covariance.
void SortQualityStats::ComputeCovariances(int units) {
  for (int u = 0; u <= units; ++u) {
    UnitSums& s = m_units[u];
    const int m = s.count - 1;
    // One entry has no sample covariance, and a division by 0 would follow; zeros lead to the
    // marker below instead.
    if (m < 1) {
      s.sxx = s.syy = s.szz = s.sxy = s.sxz = s.syz = 0.0;
    } else {
      for (double* v : {&s.sxx, &s.syy, &s.szz, &s.sxy, &s.sxz, &s.syz}) *v /= m;
    }
    const double det2 = s.sxx * s.syy - s.sxy * s.sxy;
    const double det3 = s.sxx * (s.syy * s.szz - s.syz * s.syz) - s.sxy * (s.sxy * s.szz - s.syz * s.sxz) +
                        s.sxz * (s.sxy * s.syz - s.syy * s.sxz);
    s.invDet2 = det2 == 0.0 ? kLargest : 1.0 / det2;
    s.invDet3 = det3 == 0.0 ? kLargest : 1.0 / det3;
  }
}

// With within 10, between 40, total 50, two units and 20 sorted entries, J3 is 4 and its variant
// 2; pseudo-F is (40 / 10) * 18 / 1 = 72 and its variant log10(72), about 1.857. A within of 0, or
// fewer than two populated units for pseudo-F, leaves the zeros of ClearAll.
void SortQualityStats::ComputeJ3AndPseudoF(const Input& in, int sortedCount) {
  int populated = 0;
  for (int u = 1; u <= in.units; ++u) populated += m_units[u].count > 0 ? 1 : 0;
  const auto setBoth = [&](bool use3D, double within, double between, double total) {
    if (within == 0.0) return;
    const double j3 = between / within;
    SetResult(kJ3, use3D, j3, in.units > 0 ? j3 / in.units : 0.0);
    if (populated < 2) return;
    const double pseudoF = ((total - within) / within) * (sortedCount - populated) / (populated - 1);
    SetResult(kPseudoF, use3D, pseudoF, pseudoF != 0.0 ? std::log10(pseudoF) : 0.0);
  };
  setBoth(false, m_within2, m_between2, m_total2);
  if (in.use3D) setBoth(true, m_within3, m_between3, m_total3);
}

// The caller must have checked invDet2 against kLargest. With sxx = 4, syy = 1, sxy = 0 and a
// point 2 away in x, the result is 1 * 4 * 0.25 = 1, a squared distance of one standard deviation.
double SortQualityStats::Distance2(const UnitSums& s, const Point& p) const {
  const double dx = p[0] - s.mean[0], dy = p[1] - s.mean[1];
  return (s.syy * dx * dx + s.sxx * dy * dy - 2.0 * s.sxy * dx * dy) * s.invDet2;
}

// The quadratic form of the covariance's adjugate over its determinant.
double SortQualityStats::Distance3(const UnitSums& s, const Point& p) const {
  const double dx = p[0] - s.mean[0], dy = p[1] - s.mean[1], dz = p[2] - s.mean[2];
  // Cofactors of the symmetric covariance matrix; each off-diagonal one stands for two equal
  // elements, hence the factor 2 below.
  const double axx = s.syy * s.szz - s.syz * s.syz, ayy = s.sxx * s.szz - s.sxz * s.sxz,
               azz = s.sxx * s.syy - s.sxy * s.sxy;
  const double axy = s.sxz * s.syz - s.sxy * s.szz, axz = s.sxy * s.syz - s.sxz * s.syy,
               ayz = s.sxy * s.sxz - s.sxx * s.syz;
  const double form = axx * dx * dx + ayy * dy * dy + azz * dz * dz +
                      2.0 * (axy * dx * dy + axz * dx * dz + ayz * dy * dz);
  return form * s.invDet3;
}

// Walks all entries once for unit u. Its own members give the largest inner distance; the others,
// unsorted ones included, add to the L-ratio and are listed in the caller's arrays, which need
// room for n values and are reordered here.
SortQualityStats::UnitSeparation SortQualityStats::SeparateUnit(const Input& in, int u, std::span<double> distances2,
                                                                std::span<double> distances3) const {
  UnitSeparation r;
  const UnitSums& s = m_units[u];
  const bool usable2 = s.invDet2 != kLargest;
  const bool usable3 = s.invDet3 != kLargest;
  int members = 0;
  std::size_t listed = 0;
  double largestMember2 = -1.0, largestMember3 = -1.0, sumL2 = 0.0, sumL3 = 0.0;
  ForEachValidEntry(in, [&](int unit, const Point& p) {
    const double d2 = usable2 ? Distance2(s, p) : -1.0;
    const double d3 = in.use3D && usable3 ? Distance3(s, p) : -1.0;
    if (unit == u) {
      ++members;
      largestMember2 = std::max(largestMember2, d2);
      largestMember3 = std::max(largestMember3, d3);
      return true;
    }
    // A unit number beyond the count ends the whole stage. Each unit's pass sees the same entries,
    // so this already happens in the first one and the stage's metrics read 0.
    if (unit > in.units) {
      r.stop = true;
      return false;
    }
    // Nothing is listed for a unit without a usable covariance, so the test on listed below drops
    // it.
    if (!usable2 || (in.use3D && !usable3)) return true;
    // A foreign entry at the unit's centre adds 1; one at a squared distance of 6 adds exp(-3),
    // about 0.05.
    sumL2 += 1.0 - ChiSquareCdf(2, d2);
    distances2[listed] = d2;
    if (in.use3D) {
      sumL3 += 1.0 - ChiSquareCdf(3, d3);
      distances3[listed] = d3;
    }
    ++listed;
    return true;
  });
  if (r.stop) return r;
  // A unit short of foreign spikes (or of spikes at all) has no isolation
  // distance and is left out of both figures.
  if (members == 0 || listed < std::size_t(members)) return r;
  const auto isolation = [members, listed](std::span<double> d, double largestMember) {
    // Finds the foreign distance whose rank equals the member count, without a full sort. With 3
    // members and foreign distances 9, 4, 25, 16 it is 16; a member at 20 raises the result to 20.
    std::nth_element(d.begin(), d.begin() + (members - 1), d.begin() + listed);
    return std::max(d[members - 1], largestMember);
  };
  r.hasValues = true;
  r.lRatio2 = sumL2 / members;
  r.isoDist2 = isolation(distances2, largestMember2);
  if (in.use3D) {
    r.lRatio3 = sumL3 / members;
    r.isoDist3 = isolation(distances3, largestMember3);
  }
  return r;
}

void SortQualityStats::ComputeMahalanobis(const Input& in) {
  std::vector<double> distances2(in.n), distances3(in.use3D ? in.n : 0);
  double lRatio2 = kMostNegative, lRatio3 = kMostNegative, iso2 = kLargest, iso3 = kLargest;
  for (int u = 1; u <= in.units; ++u) {
    const UnitSeparation r = SeparateUnit(in, u, distances2, distances3);
    if (r.stop) break;
    if (!r.hasValues) continue;
    // The channel is judged by its worst unit: the largest L-ratio and the smallest isolation
    // distance.
    lRatio2 = std::max(lRatio2, r.lRatio2);
    iso2 = std::min(iso2, r.isoDist2);
    lRatio3 = std::max(lRatio3, r.lRatio3);
    iso3 = std::min(iso3, r.isoDist3);
  }
  // With no unit qualifying the L-ratio is 0, never the start value, which
  // would be sent to the server and recorded.
  const auto finalL = [](double l) { return l == kMostNegative ? 0.0 : l; };
  // The square root is taken only here, so the limit applies to the squared value: 10000 gives
  // 100, and the untouched start value gives 0.
  const auto finalIso = [](double d2) { return d2 < 0.0 || d2 > kLargestIsoDist2 ? 0.0 : std::sqrt(d2); };
  SetResult(kLRatio, false, finalL(lRatio2), finalL(lRatio2));
  SetResult(kIsolationDistance, false, finalIso(iso2), finalIso(iso2));
  if (!in.use3D) return;
  SetResult(kLRatio, true, finalL(lRatio3), finalL(lRatio3));
  SetResult(kIsolationDistance, true, finalIso(iso3), finalIso(iso3));
}
