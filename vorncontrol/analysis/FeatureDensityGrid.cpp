#include "vorncontrol/analysis/FeatureDensityGrid.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Mode 3's weights for offsets -3..3 on each axis.
constexpr std::array<double, 7> kGaussWeights = {0.006, 0.061, 0.242, 0.383, 0.242, 0.061, 0.006};

}  // namespace

bool FeatureDensityGrid::SetSize(int n) {
  if (n < 1) return false;
  m_requestedSize = n;
  return true;
}

void FeatureDensityGrid::Free() {
  for (auto* v : {&m_counts, &m_unitCounts}) std::vector<int>().swap(*v);
  for (auto* v : {&m_density, &m_unitDensity, &m_scratch}) std::vector<double>().swap(*v);
  std::vector<std::int64_t>().swap(m_prefix);
  m_planeSpikes.clear();
  m_planesInUse = 0;
  m_allocatedSize = -1;
}

void FeatureDensityGrid::Allocate() {
  Free();
  const std::size_t n = std::size_t(m_requestedSize);
  m_counts.assign(n * n, 0);
  m_density.assign(n * n, 0.0);
  m_unitCounts.assign(kUnitPlanes * n * n, 0);
  m_unitDensity.assign(kUnitPlanes * n * n, 0.0);
  m_scratch.assign(n * n, 0.0);
  m_prefix.assign((n + 1) * (n + 1), 0);
  m_planeSpikes.assign(kUnitPlanes, 0);
  m_allocatedSize = m_requestedSize;
}

void FeatureDensityGrid::ZeroPlanes() {
  if (m_allocatedSize < 0) return;
  const std::size_t plane = std::size_t(m_allocatedSize) * std::size_t(m_allocatedSize);
  std::fill(m_counts.begin(), m_counts.end(), 0);
  std::fill(m_density.begin(), m_density.end(), 0.0);
  // Planes above those in use were never written since they were last zeroed.
  std::fill_n(m_unitCounts.begin(), m_planesInUse * plane, 0);
  std::fill_n(m_unitDensity.begin(), m_planesInUse * plane, 0.0);
  std::fill(m_planeSpikes.begin(), m_planeSpikes.end(), 0);
  m_planesInUse = 0;
}

void FeatureDensityGrid::Clear() { ZeroPlanes(); }

void FeatureDensityGrid::Compute(std::span<const Point> points, const Ranges* ranges) {
  m_points.assign(points.begin(), points.end());
  m_inputRanges = ranges ? *ranges : Ranges{};
  m_computed = true;
  Recompute();
}

bool FeatureDensityGrid::Compute(SpikeSampleSet& set, std::uint16_t ch, const FeatureSpace& space, const Ranges* ranges,
                                 bool snapshot) {
  m_points.clear();
  m_space = space;
  m_space.m_pPCASupplier = &set;
  const int trodality = std::max(1, set.GetTrodality());
  const bool hasTrode = ch >= 1 && ch <= set.GetTrodeCount() * trodality;
  const auto first = std::uint16_t(hasTrode ? (ch - 1) / trodality * trodality + 1 : 0);
  const bool ok = hasTrode && m_space.CanCalcFeatures(first) &&
                  (snapshot ? GatherSnapshotPoints(set, first) : GatherLivePoints(set, first));
  // Nothing keeps pointing at the set once the points are taken.
  m_space.m_pPCASupplier = nullptr;
  if (!ok) m_points.clear();
  SetAxisFeatures(m_space.GetFeature(0), m_space.GetFeature(1));
  m_inputRanges = ranges ? *ranges : Ranges{};
  m_computed = true;
  Recompute();
  return ok;
}

// The set's feature vectors of its snapshot, made with this feature space
// and read under the same hold of the feature lock (then the store lock, as
// the set takes them), so an analysis cannot replace them in between.
bool FeatureDensityGrid::GatherSnapshotPoints(SpikeSampleSet& set, std::uint16_t first) {
  auto features = set.LockFeatures();
  if (!set.CalcFeatures(first, m_space)) return false;
  auto stores = set.LockStores();
  const int dims = set.GetFeaturesPerSpike();
  if (dims < 1) return false;
  const std::uint32_t n = set.GetStoreCount(first, true);
  m_points.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float* f = set.GetFeaturePoint(first, i);
    const std::uint8_t* spike = set.GetSpikeAt(first, i, true);
    if (f == nullptr || spike == nullptr) break;
    m_points.push_back({spike[vdp_layout::kUnit], f[0], dims > 1 ? f[1] : 0.0f});
  }
  return true;
}

// The live ring's spikes, oldest first, each through the feature space
// while the store lock holds the ring still.
bool FeatureDensityGrid::GatherLivePoints(SpikeSampleSet& set, std::uint16_t first) {
  auto stores = set.LockStores();
  const std::size_t bytes = set.GetTrodeSpikeBytes();
  const std::uint32_t n = set.GetStoreCount(first, false);
  std::vector<float> values(std::max<std::size_t>(m_space.GetNumFeatures(), 2), 0.0f);
  m_points.reserve(n);
  for (std::uint32_t i = 0; i < n && bytes != 0; ++i) {
    const std::uint8_t* spike = set.GetSpike(first, i, false);
    if (spike == nullptr) break;
    if (!m_space.CalcFeatures(std::span(spike, bytes), values)) continue;
    m_points.push_back({spike[vdp_layout::kUnit], values[0], values[1]});
  }
  return true;
}

void FeatureDensityGrid::SetDisplayFlag(bool logScale) {
  m_logScale = logScale;
  if (m_computed) Recompute();
}

void FeatureDensityGrid::SetSmoothingMode(int mode) {
  m_smoothingMode = mode;
  if (m_computed) Recompute();
}

void FeatureDensityGrid::Recompute() {
  if (m_allocatedSize != m_requestedSize) Allocate();
  m_ranges = m_inputRanges;
  m_xWidth = (m_ranges.x.max - m_ranges.x.min) / m_allocatedSize;
  m_yWidth = (m_ranges.y.max - m_ranges.y.min) / m_allocatedSize;
  m_maxDensity = 0.0;
  ZeroPlanes();
  Bin();
  const std::size_t plane = std::size_t(m_allocatedSize) * std::size_t(m_allocatedSize);
  Smooth(m_counts, m_density, false);
  for (int u = 0; u < m_planesInUse; ++u) {
    if (m_planeSpikes[u] == 0) continue;
    Smooth(std::span<const int>(m_unitCounts).subspan(u * plane, plane),
           std::span<double>(m_unitDensity).subspan(u * plane, plane), true);
  }
  Finish();
}

// Truncated toward zero and clamped to the grid, decided in floating point:
// a NaN, an infinite value or a zero-width range must not reach an int cast.
int FeatureDensityGrid::BinOf(double value, double min, double width) const {
  const double q = (value - min) / width;
  if (!(q > 0.0)) return 0;
  if (q >= m_allocatedSize) return m_allocatedSize - 1;
  return int(q);
}

void FeatureDensityGrid::Bin() {
  m_spikeCount = int(m_points.size());
  if (!m_points.empty()) m_highestUnit = 0;
  for (const Point& p : m_points) {
    const int ix = BinOf(p.x, m_ranges.x.min, m_xWidth);
    const int iy = BinOf(p.y, m_ranges.y.min, m_yWidth);
    ++m_counts[Cell(ix, iy)];
    if (p.unit >= kUnitPlanes) continue;
    ++m_unitCounts[PlaneCell(p.unit, ix, iy)];
    ++m_planeSpikes[p.unit];
    m_highestUnit = std::max<int>(m_highestUnit, p.unit);
    m_planesInUse = std::max(m_planesInUse, p.unit + 1);
  }
}

// Only cells below N - 1 on both axes are computed; the last row and column
// keep density 0.
void FeatureDensityGrid::Smooth(std::span<const int> counts, std::span<double> out, bool addRaw) {
  if (m_smoothingMode == 1 || m_smoothingMode == 2) return BoxSmooth(counts, out, addRaw);
  if (m_smoothingMode == 3) return GaussSmooth(counts, out, addRaw);
  const int n = m_allocatedSize;
  for (int ix = 0; ix < n - 1; ++ix)
    for (int iy = 0; iy < n - 1; ++iy) out[Cell(ix, iy)] = counts[Cell(ix, iy)];
}

// Means over 3 x 3 (mode 1) or 5 x 5 (mode 2, 3 x 3 next to the border)
// windows, from prefix sums: integer window sums, so exact.
void FeatureDensityGrid::BoxSmooth(std::span<const int> counts, std::span<double> out, bool addRaw) {
  const int n = m_allocatedSize;
  const std::size_t stride = std::size_t(n) + 1;
  for (int ix = 0; ix < n; ++ix) {
    std::int64_t row = 0;
    for (int iy = 0; iy < n; ++iy) {
      row += counts[Cell(ix, iy)];
      m_prefix[(ix + 1) * stride + iy + 1] = m_prefix[ix * stride + iy + 1] + row;
    }
  }
  const auto windowSum = [&](int ix, int iy, int r) {
    const std::size_t top = std::size_t(ix - r), bottom = std::size_t(ix + r + 1);
    const std::size_t left = std::size_t(iy - r), right = std::size_t(iy + r + 1);
    return m_prefix[bottom * stride + right] - m_prefix[top * stride + right] - m_prefix[bottom * stride + left] +
           m_prefix[top * stride + left];
  };
  for (int ix = 0; ix < n - 1; ++ix) {
    for (int iy = 0; iy < n - 1; ++iy) {
      const double raw = counts[Cell(ix, iy)];
      if (ix == 0 || iy == 0) {
        out[Cell(ix, iy)] = raw;
        continue;
      }
      const bool nearBorder = ix == 1 || iy == 1 || ix == n - 2 || iy == n - 2;
      const double s = m_smoothingMode == 1 || nearBorder ? double(windowSum(ix, iy, 1)) / 9.0
                                                          : double(windowSum(ix, iy, 2)) * 0.04;
      out[Cell(ix, iy)] = addRaw ? raw + s : s;
    }
  }
}

// The 7 x 7 weighted window clipped to the grid; the weights are a product
// of one per axis, so it is applied along iy and then along ix.
void FeatureDensityGrid::GaussSmooth(std::span<const int> counts, std::span<double> out, bool addRaw) {
  const int n = m_allocatedSize;
  for (int ix = 0; ix < n; ++ix) {
    for (int iy = 0; iy < n - 1; ++iy) {
      double s = 0.0;
      for (int d = std::max(-3, -iy); d <= std::min(3, n - 1 - iy); ++d) s += kGaussWeights[d + 3] * counts[Cell(ix, iy + d)];
      m_scratch[Cell(ix, iy)] = s;
    }
  }
  for (int ix = 0; ix < n - 1; ++ix) {
    for (int iy = 0; iy < n - 1; ++iy) {
      double s = 0.0;
      for (int d = std::max(-3, -ix); d <= std::min(3, n - 1 - ix); ++d) s += kGaussWeights[d + 3] * m_scratch[Cell(ix + d, iy)];
      out[Cell(ix, iy)] = addRaw ? counts[Cell(ix, iy)] + s : s;
    }
  }
}

// Unit planes become shares of the cell's largest unit; the total takes the
// log scale and raises the largest density.
void FeatureDensityGrid::Finish() {
  const int n = m_allocatedSize;
  const std::size_t plane = std::size_t(n) * std::size_t(n);
  for (int ix = 0; ix < n - 1; ++ix) {
    for (int iy = 0; iy < n - 1; ++iy) {
      const std::size_t cell = Cell(ix, iy);
      double largest = 0.0;
      for (int u = 0; u < m_planesInUse; ++u) largest = std::max(largest, m_unitDensity[u * plane + cell]);
      if (largest != 0.0)
        for (int u = 0; u < m_planesInUse; ++u) m_unitDensity[u * plane + cell] /= largest;
      double v = m_density[cell];
      if (m_logScale) v = std::log(std::max(v, 1.0));
      m_density[cell] = v;
      m_maxDensity = std::max(m_maxDensity, v);
    }
  }
}
