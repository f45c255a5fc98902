/*
 * Clusters spikes by the number of neighbours each has within a fixed radius. Classify derives the
 * radius from the variance and the spike count, and FindNeighbours builds the lists that the later
 * steps share. FindPeaks picks the points with locally highest counts, StartClusters labels the
 * surroundings of those peaks, and repeated Sweep calls let neighbours vote until the labels
 * settle. Spikes that no label reaches are published as 0.
 */
#include "vornlib/sorting/UnitClassifierValleySeeking.h"

#include "vornlib/base/VornLog.h"

#include <algorithm>
#include <cmath>

using namespace unit_classifier;

namespace {

constexpr int kMaxPeaks = 1024;
constexpr int kMaxSweeps = 41;
// The neighbour lists grow faster than n: 100,000 spikes took 17.5 GB before
// giving up, 10,000 take well under a second and little memory.
constexpr int kMaxSpikes = 10000;

// Neighbour lists of every point, ascending, in one array.
struct Neighbours {
  // The neighbours of i lie at offset[i] up to, but not including, offset[i + 1]. List sizes 2, 0
  // and 3 give offsets 0, 2, 2 and 5.
  std::vector<int> offset;  // n + 1 entries
  std::vector<int> list;
  int count(int i) const { return offset[std::size_t(i) + 1] - offset[std::size_t(i)]; }
  std::span<const int> of(int i) const {
    return std::span<const int>(list).subspan(std::size_t(offset[std::size_t(i)]), std::size_t(count(i)));
  }
};

// Centres every dimension on its mean; returns the summed variance.
double CentreAndVariance(Points& p, int n) {
  // Shifts the points in place, which leaves their distances unchanged. An empty z, as in 2D, is
  // skipped.
  double total = 0.0;
  for (std::vector<double>* dim : {&p.x, &p.y, &p.z}) {
    if (dim->empty()) continue;
    double mean = 0.0;
    for (double v : *dim) mean += v;
    mean /= n;
    for (double& v : *dim) {
      v -= mean;
      total += v * v;
    }
  }
  return std::fabs(total) / n;
}

// Takes the squared radius, which saves a root per pair. A pair at exactly the radius counts, and
// a point is not in its own list.
Neighbours FindNeighbours(const Points& p, int n, double r2) {
  const bool threeD = !p.z.empty();
  std::vector<std::vector<int>> lists(static_cast<std::size_t>(n));
  // Each pair once; lists stay ascending because i grows and j > i.
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const double dx = p.x[std::size_t(i)] - p.x[std::size_t(j)], dy = p.y[std::size_t(i)] - p.y[std::size_t(j)];
      const double dz = threeD ? p.z[std::size_t(i)] - p.z[std::size_t(j)] : 0.0;
      if (dx * dx + dy * dy + dz * dz > r2) continue;
      lists[std::size_t(i)].push_back(j);
      lists[std::size_t(j)].push_back(i);
    }
  }
  Neighbours nb;
  nb.offset.resize(std::size_t(n) + 1, 0);
  for (int i = 0; i < n; ++i) nb.offset[std::size_t(i) + 1] = nb.offset[std::size_t(i)] + int(lists[std::size_t(i)].size());
  nb.list.reserve(std::size_t(nb.offset.back()));
  for (const auto& l : lists) nb.list.insert(nb.list.end(), l.begin(), l.end());
  return nb;
}

// Equal counts do not disqualify, so a plateau can hold several peaks; StartClusters then joins
// those that are direct neighbours.
bool IsPeak(const Neighbours& nb, int i) {
  const int c = nb.count(i);
  return std::none_of(nb.of(i).begin(), nb.of(i).end(), [&](int j) { return nb.count(j) > c; });
}

std::vector<int> FindPeaks(const Neighbours& nb, int n) {
  // A tenth of the spikes, kept within 4 to 20: 30 spikes give 4, 150 give 15, 1000 give 20.
  const int threshold = std::clamp(n / 10, 4, 20);
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[std::size_t(i)] = i;
  // Highest count first; equal counts by index.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return nb.count(a) > nb.count(b); });
  std::vector<int> peaks;
  for (int i : order) {
    // Counts fall along the order, so no later point can pass either.
    if (nb.count(i) <= threshold) break;
    if (!IsPeak(nb, i)) continue;
    peaks.push_back(i);
    if (int(peaks.size()) == kMaxPeaks) break;
  }
  return peaks;
}

// Every untaken peak starts a cluster over its neighbours. Stops at the
// highest unit a byte can carry below the invalid mark.
int StartClusters(const Neighbours& nb, const std::vector<int>& peaks, std::vector<int>& labels) {
  std::vector<int> peakOf(labels.size(), -1);
  for (std::size_t k = 0; k < peaks.size(); ++k) peakOf[std::size_t(peaks[k])] = int(k);
  std::vector<char> taken(peaks.size(), 0);
  int clusters = 0;
  for (std::size_t k = 0; k < peaks.size() && clusters < UnitClassifier::kMaxUnits; ++k) {
    if (taken[k]) continue;
    taken[k] = 1;
    // A peak within reach of this one is marked taken and starts no cluster of its own. Shared
    // neighbours go to the later cluster. The peak is not in its own list, so it gets its label
    // from the votes in Sweep.
    for (int j : nb.of(peaks[k])) {
      labels[std::size_t(j)] = clusters;
      if (peakOf[std::size_t(j)] >= 0) taken[std::size_t(peakOf[std::size_t(j)])] = 1;
    }
    ++clusters;
  }
  return clusters;
}

// Synchronous majority votes; ties to the lower cluster. True when a label changed.
bool Sweep(const Neighbours& nb, const std::vector<int>& labels, std::vector<int>& next, std::vector<int>& votes) {
  // Reads labels and writes only next, so the result does not depend on the order of the points.
  // The votes must be all zero on entry.
  bool changed = false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    int best = labels[i], bestVotes = 0;
    const std::span<const int> around = nb.of(int(i));
    for (int j : around)
      if (labels[std::size_t(j)] >= 0) ++votes[std::size_t(labels[std::size_t(j)])];
    for (int j : around) {
      const int l = labels[std::size_t(j)];
      if (l < 0) continue;
      const int v = votes[std::size_t(l)];
      // A point starts with its own label and no votes, so it keeps that label only if no
      // neighbour has one or the vote confirms it. Four votes each for clusters 3 and 1 give 1.
      if (v > bestVotes || (v == bestVotes && l < best)) {
        best = l;
        bestVotes = v;
      }
    }
    // Resets just the counters that were touched, which is cheaper than clearing the whole array
    // for each point.
    for (int j : around)
      if (labels[std::size_t(j)] >= 0) votes[std::size_t(labels[std::size_t(j)])] = 0;
    next[i] = best;
    changed = changed || best != labels[i];
  }
  return changed;
}

}  // namespace

bool UnitClassifierValleySeeking::Classify(int nSpikes, std::span<std::uint8_t> spikes, int, const SeedPoint*,
                                           int) {
  if (nSpikes > kMaxSpikes) {
    VORN_LOG(0, "Valley Seeking: at most %d spikes can be classified, not %d", kMaxSpikes, nSpikes);
    return false;
  }
  SpikeBlock block;
  if (!SplitSpikes(nSpikes, spikes, block)) return false;
  if (!FeaturesReady(*this, block.channel, "Valley Seeking", true)) return false;
  const int n = nSpikes;
  Points p = ComputePoints(*m_pFeatureSpace, block, m_bUse3D, 1.0);
  const double variance = CentreAndVariance(p, n);
  // The radius shrinks slowly as spikes are added: 1024 spikes give (1/64)^(1/6) = 0.5, so with a
  // multiplier of 1 it is half the square root of the summed variance.
  const double h = std::pow(16.0 / n, 1.0 / 6.0) * double(m_fParzenMult);
  const Neighbours nb = FindNeighbours(p, n, h * variance * h);
  std::vector<int> labels(std::size_t(n), -1), next(static_cast<std::size_t>(n)), votes(std::size_t(kMaxUnits), 0);
  const int clusters = StartClusters(nb, FindPeaks(nb, n), labels);
  // The limit ends the loop even if labels keep flipping, which simultaneous votes can cause.
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    const bool changed = Sweep(nb, labels, next, votes);
    labels.swap(next);
    if (!changed) break;
  }
  std::vector<std::uint8_t> units(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) units[std::size_t(i)] = std::uint8_t(labels[std::size_t(i)] + 1);
  // Passes the number of clusters started, even if one lost its members in the votes.
  Publish(*this, block, units, clusters);
  return true;
}
