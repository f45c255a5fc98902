#pragma once
// The landscape the Surface view draws over a channel's feature plane: spikes
// per cell, optionally smoothed and log-scaled, and per cell each unit's
// share. Built on the GUI thread from the spikes' units and first two
// feature values; the spike set's overload only gathers those points.

#include "vornlib/features/FeatureSpace.h"

#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

class SpikeSampleSet;

class FeatureDensityGrid {
 public:
  // Planes for unit numbers 0..26; spikes of larger unit numbers (255 marks
  // excluded ones) count in the total only.
  static constexpr int kUnitPlanes = 27;
  static constexpr int kDefaultSize = 100;

  struct Point {
    std::uint8_t unit = 0;
    float x = 0;
    float y = 0;
  };
  struct AxisRange {
    double min = -0.5;
    double max = 0.5;
  };
  // The channel's X and Y ranges; -0.5..0.5 each without a range manager.
  struct Ranges {
    AxisRange x;
    AxisRange y;
  };

  FeatureDensityGrid() = default;
  // The axis features point into the grid's own feature space.
  FeatureDensityGrid(const FeatureDensityGrid&) = delete;
  FeatureDensityGrid& operator=(const FeatureDensityGrid&) = delete;

  // N cells per axis from the next computation on; false (nothing changed)
  // below 1.
  [[nodiscard]] bool SetSize(int n);
  int GetSize() const { return m_requestedSize; }
  int GetAllocatedSize() const { return m_allocatedSize; }

  void Free();
  void Clear();
  // Bins the points into N x N cells over the ranges (the defaults when
  // null). The points and ranges are kept for the recomputation that a
  // change of mode or log scale asks for.
  void Compute(std::span<const Point> points, const Ranges* ranges = nullptr);
  // The spike set's spikes of ch's trode as the points: with snapshot, the
  // snapshot's feature vectors, which the set computes afresh with space;
  // else each live spike's features. space is a copy of the application's
  // feature space (pointed at the set for its PCA here); its first two
  // definitions become the axis features. False, and an empty grid, when
  // the trode's features cannot be computed (no PCA yet) or ch has no trode.
  bool Compute(SpikeSampleSet& set, std::uint16_t ch, const FeatureSpace& space, const Ranges* ranges = nullptr,
               bool snapshot = true);
  // Each stores the value and, after a computation, recomputes at once
  // (from the points of that computation: the spike set may be gone).
  void SetDisplayFlag(bool logScale);
  void SetSmoothingMode(int mode);
  bool GetDisplayFlag() const { return m_logScale; }
  int GetSmoothingMode() const { return m_smoothingMode; }

  // The axis labels' definitions, which the spike set's overload sets from
  // its feature space (the second is null with one feature); they stay
  // valid until the next computation from a spike set.
  void SetAxisFeatures(const FeatureDefinition* x, const FeatureDefinition* y) {
    m_xFeature = x;
    m_yFeature = y;
  }
  const FeatureDefinition* GetXFeature() const { return m_xFeature; }
  const FeatureDefinition* GetYFeature() const { return m_yFeature; }

  // Cell (ix, iy) is element ix * N + iy; unit plane u starts at u * N * N.
  // Empty before the first computation.
  std::span<const int> GetCounts() const { return m_counts; }
  std::span<const double> GetDensities() const { return m_density; }
  std::span<const int> GetUnitCounts() const { return m_unitCounts; }
  std::span<const double> GetUnitDensities() const { return m_unitDensity; }
  int GetCount(int ix, int iy) const { return m_counts[Cell(ix, iy)]; }
  double GetDensity(int ix, int iy) const { return m_density[Cell(ix, iy)]; }
  int GetUnitCount(int unit, int ix, int iy) const { return m_unitCounts[PlaneCell(unit, ix, iy)]; }
  // The unit's share of the cell, the largest unit there reading 1.
  double GetUnitDensity(int unit, int ix, int iy) const { return m_unitDensity[PlaneCell(unit, ix, iy)]; }

  double GetMaxDensity() const { return m_maxDensity; }
  int GetHighestUnit() const { return m_highestUnit; }
  int GetSpikeCount() const { return m_spikeCount; }
  const Ranges& GetRanges() const { return m_ranges; }
  double GetXWidth() const { return m_xWidth; }
  double GetYWidth() const { return m_yWidth; }

 private:
  std::size_t Cell(int ix, int iy) const {
    assert(ix >= 0 && ix < m_allocatedSize && iy >= 0 && iy < m_allocatedSize && "cell outside the grid");
    return std::size_t(ix) * std::size_t(m_allocatedSize) + std::size_t(iy);
  }
  std::size_t PlaneCell(int unit, int ix, int iy) const {
    assert(unit >= 0 && unit < kUnitPlanes && "no plane for that unit");
    return std::size_t(unit) * std::size_t(m_allocatedSize) * std::size_t(m_allocatedSize) + Cell(ix, iy);
  }
  void Recompute();
  void Allocate();
  void ZeroPlanes();
  int BinOf(double value, double min, double width) const;
  void Bin();
  // The cell values of one count plane: smoothed where the mode smooths,
  // else raw; addRaw adds the raw count to the smoothed value (the unit planes).
  void Smooth(std::span<const int> counts, std::span<double> out, bool addRaw);
  void BoxSmooth(std::span<const int> counts, std::span<double> out, bool addRaw);
  void GaussSmooth(std::span<const int> counts, std::span<double> out, bool addRaw);
  void Finish();
  bool GatherSnapshotPoints(SpikeSampleSet& set, std::uint16_t first);
  bool GatherLivePoints(SpikeSampleSet& set, std::uint16_t first);

  int m_requestedSize = kDefaultSize;
  int m_allocatedSize = -1;
  std::vector<int> m_counts;
  std::vector<double> m_density;
  std::vector<int> m_unitCounts;
  std::vector<double> m_unitDensity;
  // Planes 0..m_planesInUse - 1 may hold values; the rest are zero.
  int m_planesInUse = 0;
  std::vector<int> m_planeSpikes;
  std::vector<double> m_scratch;
  std::vector<std::int64_t> m_prefix;

  double m_maxDensity = 0;
  int m_highestUnit = 0;
  int m_spikeCount = 0;
  Ranges m_ranges;
  double m_xWidth = 0;
  double m_yWidth = 0;
  const FeatureDefinition* m_xFeature = nullptr;
  const FeatureDefinition* m_yFeature = nullptr;
  // The spike-set overload's feature space, which the axis features point into.
  FeatureSpace m_space;

  int m_smoothingMode = 0;
  bool m_logScale = false;
  bool m_computed = false;
  std::vector<Point> m_points;
  Ranges m_inputRanges;
};
