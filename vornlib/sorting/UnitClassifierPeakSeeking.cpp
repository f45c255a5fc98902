/*
 * Sorts the spikes of one block into units from their local density in feature space, and holds
 * the waveform merge that can follow. Classify copies the spike bytes, removes offsets in the copy
 * and turns it into points. Densities ranks the points, Centres numbers the outstanding ones, and
 * a walk in density order hands those numbers on to the rest. After small clusters dissolve,
 * either MergeAlikeClusters joins similar ones or the numbers are kept as they are. The result is
 * published through the block that was split from the caller's bytes, not through the copy.
 */
#include "vornlib/sorting/UnitClassifierPeakSeeking.h"

#include "vornlib/features/NumericHelpers.h"
#include "vornlib/features/SpikeEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

using namespace unit_classifier;

namespace {

// Reads the length from the first spike alone, and the caller uses it for the whole block. A
// sample is a 4-byte float, two 16-bit words, so a stored length of 64 gives 32 samples.
int FirstLength(std::span<const std::uint8_t> spikes) {
  return byteorder::loadLe16(spikes.data() + vdp_layout::kLengthWords) / 2;
}

// The first electrode's samples of every spike, offset removed, read from the copy.
void RemoveOffsets(const SpikeBlock& copy, int L) {
  for (const std::span<std::uint8_t> e : copy.events) {
    // A spike shorter than the first one limits the count, so neither copy below runs past its
    // samples.
    const int count = std::min(L, SpikeEvent(e).sampleCount(0));
    if (count <= 0) continue;
    std::vector<float> s(static_cast<std::size_t>(count));
    // The samples go through a float vector because a byte buffer gives no guarantee of float
    // alignment.
    std::memcpy(s.data(), e.data() + vdp_layout::kPayload, 4 * s.size());
    const double mean = std::accumulate(s.begin(), s.end(), 0.0) / count;
    for (float& v : s) v = float(v - mean);
    std::memcpy(e.data() + vdp_layout::kPayload, s.data(), 4 * s.size());
  }
}

// Distance between two points by index. It holds a reference, so the Points must outlive it, and
// it reads z only in 3D, where z must be filled.
struct Geometry {
  const Points& p;
  bool threeD;
  double operator()(int i, int j) const {
    const double dx = p.x[std::size_t(i)] - p.x[std::size_t(j)], dy = p.y[std::size_t(i)] - p.y[std::size_t(j)];
    const double dz = threeD ? p.z[std::size_t(i)] - p.z[std::size_t(j)] : 0.0;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
};

// The 2 % quantile of the pair distances, and the largest one.
double Cutoff(const Geometry& d, int n, double& dmax) {
  std::vector<double> pairs;
  pairs.reserve(std::size_t(n) * std::size_t(n - 1) / 2);
  dmax = 0.0;
  double smallestPositive = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double v = d(i, j);
      pairs.push_back(v);
      dmax = std::max(dmax, v);
      if (v > 0 && (smallestPositive == 0 || v < smallestPositive)) smallestPositive = v;
    }
  // Rounded rank turned into a zero-based index: 33 spikes give 528 pairs, 11.06 becomes 11, so
  // index 10. Below 25 pairs the rank would be 0 and the unsigned subtraction would wrap;
  // kMinSpikes keeps n well above that.
  const std::size_t at = std::size_t(double(pairs.size()) * 0.02 + 0.5) - 1;
  // Puts just this one rank in place without a full sort. The rest of pairs ends up in no useful
  // order and is not read again.
  std::nth_element(pairs.begin(), pairs.begin() + std::ptrdiff_t(at), pairs.end());
  // Many coincident points would give a cutoff of 0 and densities of 0/0.
  const double dc = pairs[at];
  // The smallest non-zero distance stands in for a zero quantile, and 1.0 when all points
  // coincide, so the division by the cutoff stays defined.
  return dc > 0 ? dc : (smallestPositive > 0 ? smallestPositive : 1.0);
}

// Per point: rho is the density, delta the distance to the nearest point ranked denser, nearer
// that point's index or -1. The vector order lists point indices from densest to sparsest.
struct Peaks {
  std::vector<double> rho, delta;
  std::vector<int> order, nearer;
};

Peaks Densities(const Geometry& d, int n) {
  double dmax = 0.0;
  const double dc = Cutoff(d, n, dmax);
  Peaks pk;
  pk.rho.assign(std::size_t(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      // Gaussian weight: a pair at exactly the cutoff adds exp(-1), about 0.37, to both points,
      // and one at twice the cutoff about 0.02. A point does not count itself.
      const double q = d(i, j) / dc, w = std::exp(-q * q);
      pk.rho[std::size_t(i)] += w;
      pk.rho[std::size_t(j)] += w;
    }
  pk.order.resize(std::size_t(n));
  std::iota(pk.order.begin(), pk.order.end(), 0);
  // Stable: equal densities keep index order, as an exchange sort would.
  std::stable_sort(pk.order.begin(), pk.order.end(),
                   [&](int a, int b) { return pk.rho[std::size_t(a)] > pk.rho[std::size_t(b)]; });
  // Starting at the largest distance means that a point gets a neighbour only from a strictly
  // smaller distance; otherwise nearer stays -1.
  pk.delta.assign(std::size_t(n), dmax);
  pk.nearer.assign(std::size_t(n), -1);
  double largest = 0.0;
  for (int k = 1; k < n; ++k) {
    const int i = pk.order[std::size_t(k)];
    // Looks only at points earlier in the order, so of two equal densities the earlier one counts
    // as denser. Links in nearer therefore lead towards the front of the order and cannot form a
    // loop.
    for (int m = 0; m < k; ++m) {
      const int j = pk.order[std::size_t(m)];
      const double v = d(i, j);
      if (v < pk.delta[std::size_t(i)]) {
        pk.delta[std::size_t(i)] = v;
        pk.nearer[std::size_t(i)] = j;
      }
    }
    largest = std::max(largest, pk.delta[std::size_t(i)]);
  }
  // The densest point has no denser one to measure to. It takes the largest delta of the others,
  // which keeps its gamma high enough to compete as a centre.
  pk.delta[std::size_t(pk.order[0])] = n > 1 ? largest : dmax;
  return pk;
}

// Centres: gamma = rho x delta well above its linear trend in rho.
std::vector<int> Centres(const Peaks& pk, int n, double sigmas) {
  // Fits a least-squares line of gamma over rho and judges each point by its residual, so that
  // high density alone does not make a centre.
  std::vector<double> gamma(static_cast<std::size_t>(n));
  double mg = 0, mr = 0;
  for (int i = 0; i < n; ++i) {
    gamma[std::size_t(i)] = pk.rho[std::size_t(i)] * pk.delta[std::size_t(i)];
    mg += gamma[std::size_t(i)];
    mr += pk.rho[std::size_t(i)];
  }
  mg /= n;
  mr /= n;
  double sxy = 0, sxx = 0;
  for (int i = 0; i < n; ++i) {
    sxy += (gamma[std::size_t(i)] - mg) * (pk.rho[std::size_t(i)] - mr);
    sxx += (pk.rho[std::size_t(i)] - mr) * (pk.rho[std::size_t(i)] - mr);
  }
  // Equal densities everywhere leave no trend to fit: a flat one.
  const double slope = sxx > 0 ? sxy / sxx : 0.0, intercept = mg - slope * mr;
  std::vector<double> res(static_cast<std::size_t>(n));
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += res[std::size_t(i)] = gamma[std::size_t(i)] - (slope * pk.rho[std::size_t(i)] + intercept);
  mean /= n;
  double var = 0;
  for (double v : res) var += (v - mean) * (v - mean);
  const double s = std::sqrt(var / n);
  std::vector<int> labels(std::size_t(n), -1);
  int next = 0;
  // The threshold is sigmas standard deviations above the mean residual. Centres are numbered by
  // spike index, not by density.
  for (int i = 0; i < n; ++i)
    if (res[std::size_t(i)] - mean >= s * sigmas) labels[std::size_t(i)] = next++;
  return labels;
}

// Dissolves small clusters; returns the number of cluster labels in use (max + 1).
int DissolveSmall(std::vector<int>& labels, int n) {
  // The float constant lies slightly below 0.02, which matters at the rounding edge: 75 spikes
  // give 1 here, where a double 0.02 would give 2. 1000 spikes give 20.
  const int minimum = int(n * double(0.02f) + 0.5);
  // Taken before any cluster dissolves, so it is an upper bound for the surviving numbers; all
  // labels at -1 give 0.
  const int top = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
  std::vector<int> size(std::size_t(std::max(top, 0)), 0);
  for (int l : labels)
    if (l >= 0) ++size[std::size_t(l)];
  for (int& l : labels)
    if (l >= 0 && size[std::size_t(l)] < minimum) l = -1;
  return top;
}

// Closes the gaps of the surviving cluster numbers; returns their count.
int Renumber(std::vector<int>& labels, int top) {
  std::vector<int> map(std::size_t(std::max(top, 0)), -1);
  for (int l : labels)
    if (l >= 0) map[std::size_t(l)] = 0;
  int k = 0;
  // The map holds -1 for unused numbers and 0 for used ones, and each used entry then gets its
  // rank. Labels 0, 2 and 5 become 0, 1 and 2.
  for (int& m : map)
    if (m == 0) m = k++;
  for (int& l : labels)
    if (l >= 0) l = map[std::size_t(l)];
  return k;
}

// Needs labels without gaps in 0..k-1, or -1 for spikes to skip, since they index the sums
// directly. Classify calls Renumber first for that reason.
std::vector<std::vector<float>> MeanWaveforms(const SpikeBlock& copy, const std::vector<int>& labels, int k, int L) {
  std::vector<std::vector<double>> sum(std::size_t(k), std::vector<double>(std::size_t(L), 0.0));
  std::vector<int> count(std::size_t(k), 0);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] < 0) continue;
    const SpikeEvent e(copy.events[i]);
    const int have = std::min(L, e.sampleCount(0));
    for (int s = 0; s < have; ++s) sum[std::size_t(labels[i])][std::size_t(s)] += e.sample(0, s);
    ++count[std::size_t(labels[i])];
  }
  std::vector<std::vector<float>> mean(std::size_t(k), std::vector<float>(std::size_t(L), 0.0f));
  for (int c = 0; c < k; ++c)
    for (int s = 0; s < L; ++s)
      if (count[std::size_t(c)]) mean[std::size_t(c)][std::size_t(s)] = float(sum[std::size_t(c)][std::size_t(s)] / count[std::size_t(c)]);
  return mean;
}

}  // namespace

bool UnitClassifierPeakSeeking::Classify(int nSpikes, std::span<std::uint8_t> spikes, int, const SeedPoint*, int) {
  if (nSpikes < kMinSpikes || nSpikes > kMaxSpikes) return false;
  SpikeBlock block;
  if (!SplitSpikes(nSpikes, spikes, block)) return false;
  if (!FeaturesReady(*this, block.channel, "Peak Seeking", false)) return false;
  const int n = nSpikes;
  std::size_t used = 0;
  for (const auto& e : block.events) used += e.size();
  // The copy covers just the bytes of the split events. It must outlive the block called copy,
  // whose events are views into it.
  std::vector<std::uint8_t> bytes(spikes.begin(), spikes.begin() + std::ptrdiff_t(used));
  SpikeBlock copy;
  (void)SplitSpikes(n, bytes, copy);
  const int L = FirstLength(spikes);
  // Has to come before ComputePoints and MeanWaveforms, which both read the copy and expect the
  // offset gone.
  RemoveOffsets(copy, L);

  const Points p = ComputePoints(*m_pFeatureSpace, copy, m_bUse3D, 1.0);
  const Geometry d{p, m_bUse3D};
  const Peaks pk = Densities(d, n);
  std::vector<int> labels = Centres(pk, n, double(m_peakSigmas));
  // Going from dense to sparse, the denser neighbour has its final label before it is read, so one
  // pass is enough. Centres keep their own number.
  for (int i : pk.order)
    if (labels[std::size_t(i)] < 0 && pk.nearer[std::size_t(i)] >= 0)
      labels[std::size_t(i)] = labels[std::size_t(pk.nearer[std::size_t(i)])];
  int units = DissolveSmall(labels, n);
  if (m_bAutoMerge) {
    const int k = Renumber(labels, units);
    // A negative L would turn into a huge vector size, hence the lower bound of 0.
    std::vector<std::vector<float>> means = MeanWaveforms(copy, labels, k, std::max(L, 0));
    units = MergeAlikeClusters(means, L, m_autoMergeTol, labels);
  } else {
    // Keep the gaps while the numbers fit a unit byte; close them up when not.
    int top = -1;
    for (int l : labels) top = std::max(top, l);
    units = top + 1;
    if (units > kMaxUnits) units = Renumber(labels, units);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
  // Label -1 becomes 0, unsorted, and cluster c becomes unit c + 1.
  for (int i = 0; i < n; ++i) out[std::size_t(i)] = std::uint8_t(labels[std::size_t(i)] + 1);
  Publish(*this, block, out, std::min(units, int(kMaxUnits)));
  return true;
}

namespace unit_classifier {

namespace {

// The span must not be empty, because both iterators are dereferenced; the caller's check for
// length below 1 ensures it.
double Range(std::span<const float> w) {
  const auto [lo, hi] = std::minmax_element(w.begin(), w.end());
  return double(*hi) - double(*lo);
}

// Cliques of two or more, largest first, each member kept only in the first group that has it.
std::vector<VertexMask> Groups(CliqueSearch& search, int k) {
  VertexMask all;
  // Only the first k bits are set, so mask positions without a cluster stay out of the search.
  for (int c = 0; c < k; ++c) all.set(std::size_t(c));
  FindMaximalCliques(search, VertexMask{}, all, VertexMask{});
  std::vector<VertexMask> groups;
  for (const VertexMask& c : search.cliques)
    if (c.count() >= 2) groups.push_back(c);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const VertexMask& a, const VertexMask& b) { return a.count() > b.count(); });
  bool removed = false;
  // Earlier groups win shared members: {0,1,2} followed by {2,3} leaves {3}, which is then dropped
  // as too small. Afterwards no cluster is in two groups.
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t h = g + 1; h < groups.size(); ++h) {
      if ((groups[h] & groups[g]).none()) continue;
      groups[h] &= ~groups[g];
      removed = true;
    }
  if (removed) std::erase_if(groups, [](const VertexMask& m) { return m.count() < 2; });
  return groups;
}

}  // namespace

int MergeAlikeClusters(std::vector<std::vector<float>>& waveforms, int L, float tolerance, std::vector<int>& labels) {
  const int k = int(waveforms.size());
  // DTW takes at most 224 samples: longer waveforms compare over their start.
  const int length = std::min(L, DtwMatrix::kMaxLength);
  // With nothing to compare, or more clusters than a mask has bits, the labels stay untouched.
  if (k < 2 || k > int(VertexMask().size()) || length < 1) return k;
  DtwMatrix dtw;
  std::vector<float> table(std::size_t(k) * std::size_t(k), 0.0f);
  double smallest = 100000.0;
  for (int a = 0; a < k; ++a)
    for (int b = a + 1; b < k; ++b) {
      const std::span<const float> wa(waveforms[std::size_t(a)].data(), std::size_t(length));
      const std::span<const float> wb(waveforms[std::size_t(b)].data(), std::size_t(length));
      // Dividing by the larger peak-to-peak range and scaling to 32 samples makes distances
      // comparable across amplitudes and lengths. Distance 10, range 200 and length 64 give 10 /
      // 200 * 32 / 64 = 0.025, which is above the limit of 0.005 for tolerance 0.5.
      const double dist = dtw.Distance(wa, wb, length), range = std::max(Range(wa), Range(wb));
      // Flat means: alike only when identical.
      const double v = range > 0 ? dist / range * 32.0 / length : (dist == 0 ? 0.0 : 100000.0);
      table[std::size_t(a) * std::size_t(k) + std::size_t(b)] = table[std::size_t(b) * std::size_t(k) + std::size_t(a)] = float(v);
      // Uses the value as narrowed to float, the same one the adjacency test reads, so the early
      // return and that test agree.
      smallest = std::min(smallest, double(float(v)));
    }
  const double limit = double(tolerance) * 0.01;
  if (!(smallest < limit)) return k;
  CliqueSearch search;
  search.adjacency.assign(std::size_t(k), VertexMask{});
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b)
      if (a != b && table[std::size_t(a) * std::size_t(k) + std::size_t(b)] < limit) search.adjacency[std::size_t(a)].set(std::size_t(b));
  std::vector<int> target(static_cast<std::size_t>(k));
  std::iota(target.begin(), target.end(), 0);
  // In a clique each pair is alike, so a chain does not merge whole: if 0 matches 1 and 1 matches
  // 2 but 0 does not match 2, only one of the pairs merges.
  for (const VertexMask& g : Groups(search, k)) {
    int first = -1;
    for (int c = 0; c < k; ++c) {
      if (!g.test(std::size_t(c))) continue;
      if (first < 0) first = c;
      target[std::size_t(c)] = first;
    }
  }
  // Close up the numbers of the clusters merged away.
  std::vector<int> number(static_cast<std::size_t>(k));
  int left = 0;
  // With four clusters and group {1,3}, target is 0, 1, 2, 1 and the numbers run 0, 1, 2, so label
  // 3 becomes 1 and three clusters are left. Merged clusters keep an unused 0 in number, since
  // labels go through target first.
  for (int c = 0; c < k; ++c)
    if (target[std::size_t(c)] == c) number[std::size_t(c)] = left++;
  for (int& l : labels)
    if (l >= 0) l = number[std::size_t(target[std::size_t(l)])];
  return left;
}

}  // namespace unit_classifier
