#pragma once
// How well the units of one channel are separated in feature space: J3 and
// pseudo-F (centre spread against spread inside the units), isolation
// distance and L-ratio (how close foreign spikes come to each unit in
// Mahalanobis distance). The spike sample set makes one per computation and
// reads the results with GetMetric. Plain computation on the caller's thread.

#include <array>
#include <cstdint>
#include <span>

// The chi-square distribution function with k degrees of freedom at x.
double ChiSquareCdf(int k, double x);

class SortQualityStats {
 public:
  // Unit numbers 0 (unsorted) to 26; a larger unit count is refused and an
  // entry of a larger unit number is ignored, as the slots end there.
  static constexpr int kMaxUnits = 26;
  static constexpr int kUnitSlots = kMaxUnits + 1;
  // Value read for L-ratio and isolation distance before any computation.
  static constexpr double kNotComputed = -999.0;

  enum Metric { kNone = 0, kJ3 = 1, kPseudoF = 2, kLRatio = 5, kIsolationDistance = 6, kMetricCount = 7 };

  // One entry's feature point; z only for the 3-D variants.
  using Point = std::array<float, 3>;

  SortQualityStats() { Reset(); }

  void Reset();
  // Entry i of n is read at index i * stride of each span. units is the unit
  // count U (unit numbers 0..U); entries whose valid flag is 0 are ignored.
  // Either wish enables the Mahalanobis stage.
  void Compute(std::uint16_t channel, int n, int stride, int units, std::span<const int> unitNumbers,
               std::span<const std::uint8_t> valid, std::span<const Point> points, bool use3D, bool wantIsoDist,
               bool wantLRatio);
  // Variant 0 the value, 1 the derived one (J3 / U, log10 of pseudo-F);
  // -1.0 for a metric or variant out of range, 0 for those not computed.
  double GetMetric(int metric, int variant, bool use3D) const;

 private:
  struct UnitSums {
    std::array<double, 3> mean{};
    int count = 0;
    double sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0;  // covariances after the division
    double invDet2 = 0, invDet3 = 0;
  };
  struct Input {
    int n, stride, units;
    std::span<const int> unitNumbers;
    std::span<const std::uint8_t> valid;
    std::span<const Point> points;
    bool use3D;
  };
  // What one unit's Mahalanobis pass gives; has* false where it gives nothing.
  struct UnitSeparation {
    bool stop = false;
    bool hasValues = false;
    double lRatio2 = 0, lRatio3 = 0, isoDist2 = 0, isoDist3 = 0;
  };

  void ClearAll();
  // Calls visit(unit, point) for each valid entry with a unit slot, while it returns true.
  template <class Visit>
  static void ForEachValidEntry(const Input& in, Visit&& visit);
  bool AccumulateMeans(const Input& in, std::array<double, 3>& sortedMean);
  void AccumulateScatter(const Input& in, const std::array<double, 3>& sortedMean);
  void ComputeBetweenScatter(const Input& in, const std::array<double, 3>& sortedMean);
  void ComputeCovariances(int units);
  void ComputeJ3AndPseudoF(const Input& in, int sortedCount);
  void ComputeMahalanobis(const Input& in);
  UnitSeparation SeparateUnit(const Input& in, int u, std::span<double> distances2, std::span<double> distances3) const;
  double Distance2(const UnitSums& s, const Point& p) const;
  double Distance3(const UnitSums& s, const Point& p) const;
  void SetResult(int metric, bool use3D, double value, double variant);

  std::array<UnitSums, kUnitSlots> m_units{};
  double m_within2 = 0, m_within3 = 0, m_between2 = 0, m_between3 = 0, m_total2 = 0, m_total3 = 0;
  // [metric][0 = 2-D, 1 = 3-D][0 = value, 1 = variant]
  std::array<std::array<std::array<double, 2>, 2>, kMetricCount> m_results{};
};
