/*
 * Turns a stream of spike VDPs into principal components and projects waveforms on them. Both
 * compute paths find the VDP offsets, build a correlation matrix, solve it with JacobiEigen and
 * let StoreComponents write the rows; SetFromVDP fills the same rows from a packet instead. The
 * projections are dot products with one row of m_nSamples floats in m_rows, and m_nComponents = 0
 * marks an empty record. No method here takes m_lock, so the caller must already hold it.
 */
#include "vornlib/features/SpikePCA.h"

#include "vornlib/features/EigenSolvers.h"
#include "vornlib/features/SquareMatrix.h"
#include "vornlib/base/VornException.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Both compute paths test lengths against kMaxDimension alone, so it has to equal the eigen
// solver's limit.
static_assert(SpikePCA::kMaxDimension == kMaxEigenDimension);

// Start of each of n VDPs of a stream; empty when the stream ends before the
// n-th VDP's payload does.
std::vector<std::size_t> WalkSpikes(std::span<const std::uint8_t> bytes, int n) {
  std::vector<std::size_t> offsets;
  offsets.reserve(std::size_t(n));
  std::size_t off = 0;
  for (int i = 0; i < n; ++i) {
    // off can lie past the end when the previous VDP's padding is cut; testing that first keeps
    // the unsigned subtraction from wrapping.
    if (off > bytes.size() || bytes.size() - off < vdp_layout::kHeaderBytes) return {};
    const std::size_t words = byteorder::loadLe16(bytes.data() + off + vdp_layout::kLengthWords);
    if (bytes.size() - off < vdp_layout::kHeaderBytes + 2 * words) return {};
    offsets.push_back(off);
    off += VDPUnits(std::uint32_t(words)) * vdp_layout::kUnitBytes;
  }
  return offsets;
}

int SamplesAt(std::span<const std::uint8_t> bytes, std::size_t off) {
  return byteorder::loadLe16(bytes.data() + off + vdp_layout::kLengthWords) / 2;
}

int TrodalityAt(std::span<const std::uint8_t> bytes, std::size_t off) {
  const int g = bytes[off + vdp_layout::kTrodality];
  return g == 0 ? 1 : g;
}

// The first count samples of the VDP at off into out, zeros where it holds fewer.
void CopySamples(std::span<const std::uint8_t> bytes, std::size_t off, int count, float* out) {
  // A longer VDP is cut and a shorter one padded, so all observations have the same number of
  // values. The offset must come from WalkSpikes, which checked the payload.
  const int held = std::min(count, SamplesAt(bytes, off));
  std::memcpy(out, bytes.data() + off + vdp_layout::kPayload, 4 * std::size_t(held));
  std::fill(out + held, out + count, 0.0f);
}

// Correlation matrix of m observations of d values; fill(k, row) writes
// observation k. Centred sums: the same as the raw-sum formula, without its
// cancellation.
template <class Fill>
SquareMatrix Correlation(int d, int m, Fill&& fill) {
  std::vector<float> row(static_cast<std::size_t>(d));
  std::vector<double> mean(std::size_t(d), 0.0), x(static_cast<std::size_t>(d));
  for (int k = 0; k < m; ++k) {
    // fill runs twice for each observation, here for the mean and below for the sums, so it must
    // give the same row both times.
    fill(k, row.data());
    for (int i = 0; i < d; ++i) mean[i] += row[i];
  }
  for (double& v : mean) v /= m;
  SquareMatrix c(d);
  for (int k = 0; k < m; ++k) {
    fill(k, row.data());
    for (int i = 0; i < d; ++i) x[i] = row[i] - mean[i];
    for (int i = 0; i < d; ++i) {
      const double xi = x[i];
      double* ci = &c(i, 0);
      // Only the upper triangle is summed; the paired write to r below restores the symmetry.
      for (int j = i; j < d; ++j) ci[j] += xi * x[j];
    }
  }
  SquareMatrix r(d);
  for (int i = 0; i < d; ++i) {
    r(i, i) = 1.0;
    for (int j = i + 1; j < d; ++j) {
      // Observations (1, 2) and (3, 6) give c(0, 0) = 2, c(1, 1) = 8 and c(0, 1) = 4, so r = 4 /
      // sqrt(16) = 1. A position that never varies makes under 0 and keeps its zero sum instead of
      // dividing by zero.
      const double under = c(i, i) * c(j, j);
      r(i, j) = r(j, i) = under > 0.0 ? c(i, j) / std::sqrt(under) : c(i, j);
    }
  }
  return r;
}

}  // namespace

void SpikePCA::Clear() {
  m_nComponents = 0;
  m_nSamples = 0;
  m_rows.clear();
  m_eigenvalues.clear();
}

void SpikePCA::StoreComponents(SquareMatrix& vectors, std::vector<double>& values, int nComponents,
                               std::span<const double> weights, bool whiten) {
  const int s = vectors.size();
  // Sorting must come first: values[0] is taken as the largest below, and the leading columns as
  // the components to keep.
  SortEigenDescending(values, vectors);
  m_rows.assign(std::size_t(nComponents) * std::size_t(s), 0.0f);
  m_eigenvalues.assign(std::size_t(nComponents), 0.0f);
  // With whitening, eigenvalues 4 and 1 scale the second row by sqrt(4 / 1) = 2, while the first
  // keeps scale 1.
  const double largest = values[0];
  for (int l = 0; l < nComponents; ++l) {
    m_eigenvalues[l] = float(values[l]);
    // A non-positive eigenvalue has no whitening scale; its row stays unscaled.
    const double scale = whiten && largest > 0.0 && values[l] > 0.0 ? std::sqrt(largest / values[l]) : 1.0;
    // An eigenvector is a column of vectors but a row of m_rows. Folding the weights in here lets
    // the projections take raw waveforms.
    for (int k = 0; k < s; ++k)
      m_rows[std::size_t(l) * s + k] = float(vectors(k, l) * weights[k] * scale);
  }
  m_nComponents = std::uint32_t(nComponents);
  m_nSamples = std::uint32_t(s);
}

int SpikePCA::Compute(std::span<const std::uint8_t> spikes, int nSpikes, int nComponents, int electrode,
                      bool whiten) {
  if (nComponents <= 0 || nSpikes < 3 || electrode < 0) return -1;
  const std::vector<std::size_t> offsets = WalkSpikes(spikes, nSpikes);
  if (offsets.empty()) return -1;
  const int s = SamplesAt(spikes, 0), g = TrodalityAt(spikes, 0);
  if (nSpikes > kMaxWeightedSpikes || s > kMaxDimension || (g >= 2 && electrode == 0))
    return ComputeConcatenated(spikes, nSpikes, nComponents, electrode, whiten);
  // An electrode beyond the trode would select no spikes.
  if (nComponents > s || (g >= 2 && electrode > g)) return -1;
  const int m = nSpikes / g;
  if (m == 0) return -1;
  std::vector<float> table(std::size_t(m) * std::size_t(s), 0.0f);
  for (int i = 0; i < nSpikes; ++i) {
    // For electrode 3 of a tetrode, VDPs 2 and 6 fill rows 0 and 1, chosen by position, not by
    // channel. Ten VDPs give m = 2, so the last two are dropped as a partial event.
    if (g > 1 && (i % g + 1 != electrode || i / g >= m)) continue;
    CopySamples(spikes, offsets[i], s, &table[std::size_t(g > 1 ? i / g : i) * s]);
  }
  const std::vector<double> weights = WeightSamples(table, m, s);
  // Correlation divides out the scale of a column, so a non-zero weight takes effect through the
  // rows StoreComponents writes; a zero weight also blanks the position here.
  for (int r = 0; r < m; ++r)
    for (int k = 0; k < s; ++k) table[std::size_t(r) * s + k] = float(table[std::size_t(r) * s + k] * weights[k]);
  SquareMatrix corr = Correlation(s, m, [&](int r, float* row) {
    std::memcpy(row, &table[std::size_t(r) * s], 4 * std::size_t(s));
  });
  std::vector<double> values;
  SquareMatrix vectors;
  JacobiEigen(corr, values, vectors);
  StoreComponents(vectors, values, nComponents, weights, whiten);
  // Only g = 1 gets here with electrode above g. It is stored as 0, and ProjectSpike ignores the
  // setting for single-electrode spikes.
  m_nElectrode = std::uint32_t(electrode > g ? 0 : electrode);
  return 0;
}

int SpikePCA::ComputeConcatenated(std::span<const std::uint8_t> spikes, int nSpikes, int nComponents,
                                  int electrode, bool whiten) {
  if (nComponents <= 0 || nSpikes <= 2 || electrode < 0) return -1;
  const std::vector<std::size_t> offsets = WalkSpikes(spikes, nSpikes);
  if (offsets.empty()) return -1;
  const int s = SamplesAt(spikes, 0), g = TrodalityAt(spikes, 0);
  if (g > 1 && electrode > g) return -1;
  const bool endToEnd = g > 1 && electrode == 0;
  // Four electrodes of 56 samples give d = 224, the largest that passes. A first spike without
  // samples gives d = 0, which is refused as less than nComponents.
  const int d = endToEnd ? s * g : s;
  // The solvers' limit: a tetrode of 64 samples end to end would need 256.
  if (d > kMaxDimension || d < nComponents) return -1;
  const int m = nSpikes / g;  // whole events only
  if (m == 0) return -1;
  SquareMatrix corr = Correlation(d, m, [&](int k, float* row) {
    if (g == 1) return CopySamples(spikes, offsets[k], s, row);
    if (!endToEnd) return CopySamples(spikes, offsets[std::size_t(k) * g + electrode - 1], s, row);
    // Electrode e, counted from 0, of event k is VDP k * g + e and starts at e * s in the row, the
    // layout ProjectSpike reads for setting 0.
    for (int e = 0; e < g; ++e) CopySamples(spikes, offsets[std::size_t(k) * g + e], s, row + e * s);
  });
  std::vector<double> values;
  SquareMatrix vectors;
  JacobiEigen(corr, values, vectors);
  StoreComponents(vectors, values, nComponents, std::vector<double>(std::size_t(d), 1.0), whiten);
  m_nElectrode = std::uint32_t(electrode > g ? 0 : electrode);
  return 0;
}

bool SpikePCA::SetFromVDP(std::span<const std::uint8_t> payload) {
  constexpr std::size_t kRows = 8;
  if (payload.size() < kRows) return false;
  const std::uint32_t c = byteorder::loadLe16(payload.data());
  const std::uint32_t s = byteorder::loadLe16(payload.data() + 2);
  const std::uint32_t e = byteorder::loadLe16(payload.data() + 4);
  if (c == 0 || s == 0 || s > std::uint32_t(kMaxDimension) || c > s) return false;
  if (e > std::uint32_t(SpikeEvent::kMaxTrodality)) return false;
  // Three components of 32 samples need 8 + 384 bytes. The limits on c and s above keep the
  // product far from overflow.
  if (payload.size() - kRows < 4 * std::size_t(c) * s) return false;
  Clear();
  m_rows.resize(std::size_t(c) * s);
  std::memcpy(m_rows.data(), payload.data() + kRows, 4 * m_rows.size());
  m_nComponents = c;
  m_nSamples = s;
  m_nElectrode = e;
  return true;
}

float SpikePCA::Project(int i, std::span<const float> waveform) const {
  if (m_nComponents == 0) return 0.0f;
  VORN_ASSERT(i >= 0 && std::uint32_t(i) < m_nComponents);
  const std::span<const float> row = GetComponent(i);
  const std::size_t n = std::min(row.size(), waveform.size());
  float sum = 0.0f;
  for (std::size_t k = 0; k < n; ++k) sum += row[k] * waveform[k];
  return sum;
}

// Neither i nor index is checked against the component count or trodality here; callers settle
// both first.
float SpikePCA::Dot(int i, const SpikeEvent& spike, int index) const {
  const float* row = &m_rows[std::size_t(i) * m_nSamples];
  const FloatBytes x = spike.samples(index);
  const int n = std::min(int(m_nSamples), x.size());
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) sum += row[k] * x[k];
  return sum;
}

// Channels 5, 6, 7, 8 of a tetrode pass as electrodes 1 to 4; 6, 5, 7, 8 fail at the first VDP.
bool SpikePCA::IsOrderedTrode(const SpikeEvent& spike) const {
  for (int j = 0; j < spike.trodality(); ++j)
    if (spike.type(j) != VDPTYPE_SPIKE || spike.electrodeOf(j) != j + 1) return false;
  return true;
}

void SpikePCA::ProjectSpikePair(const SpikeEvent& spike, int i, int j, float& a, float& b) const {
  if (m_nComponents == 0 || spike.trodality() != 1) {
    a = ProjectSpike(spike, i);
    b = ProjectSpike(spike, j);
    return;
  }
  VORN_ASSERT(i >= 0 && std::uint32_t(i) < m_nComponents && j >= 0 && std::uint32_t(j) < m_nComponents);
  // Two chains of dependent additions overlap: about the time of one.
  const float* ri = &m_rows[std::size_t(i) * m_nSamples];
  const float* rj = &m_rows[std::size_t(j) * m_nSamples];
  const FloatBytes x = spike.samples(0);
  const int n = std::min(int(m_nSamples), x.size());
  float si = 0.0f, sj = 0.0f;
  // Adds in the same order as Dot; another order could round differently and make the pair
  // disagree with single projections.
  for (int k = 0; k < n; ++k) {
    const float v = x[k];
    si += ri[k] * v;
    sj += rj[k] * v;
  }
  a = si;
  b = sj;
}

float SpikePCA::ProjectSpike(const SpikeEvent& spike, int i, int electrode) const {
  if (m_nComponents == 0) return 0.0f;
  VORN_ASSERT(i >= 0 && std::uint32_t(i) < m_nComponents);
  const int g = spike.trodality();
  if (g == 1) return Dot(i, spike, 0);
  if (!IsOrderedTrode(spike)) return -1.0f;
  if (electrode > g || electrode < 0) return -1.0f;
  if (electrode >= 1) return Dot(i, spike, electrode - 1);
  // Stretches of the first VDP's length; each is cut at the row's end and at
  // its own VDP's samples, so a record of another trodality never reads past.
  const std::size_t stretch = std::size_t(spike.samplesPerElectrode());
  float sum = 0.0f;
  for (int e = 0; e < g; ++e) {
    // With 32 samples per electrode and a row of 96, the first three electrodes start at 0, 32 and
    // 64; the fourth would start at 96, so the loop stops.
    const std::size_t start = std::size_t(e) * stretch;
    if (start >= m_nSamples) break;
    const FloatBytes x = spike.samples(e);
    const std::size_t n = std::min({stretch, std::size_t(m_nSamples) - start, std::size_t(x.size())});
    const float* row = &m_rows[std::size_t(i) * m_nSamples + start];
    for (std::size_t k = 0; k < n; ++k) sum += row[k] * x[int(k)];
  }
  return sum;
}
