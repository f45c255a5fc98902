#pragma once
// Spike snapshots with known units for the unit-finding tests and
// benchmarks, and the scorer that holds what a classifier found against
// them. Each unit is a waveform class (peak amplitude, peak place, width,
// per-electrode gain); spikes get Gaussian noise and a random shift of the
// peak (jitter). The feature space projects on a PCA of the snapshot itself.

#include "support/SpikeStream.h"
#include "vornlib/features/FeatureSpace.h"
#include "vornlib/features/PCASupplier.h"
#include "vornlib/features/SpikePCA.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace snapshots {

struct UnitShape {
  double amplitude;
  double place;  // of the peak, as a fraction of the waveform
  double width;  // of the peak, as a fraction of the waveform
};

struct SnapshotSpec {
  int spikes = 1000;
  int samples = 32;
  int trodality = 1;
  std::vector<UnitShape> units;
  double noise = 0.05;
  double jitter = 0.5;  // largest peak shift, in samples
  unsigned seed = 1;
};

inline std::vector<UnitShape> WellSeparated() { return {{1.0, 0.3, 0.06}, {2.2, 0.4, 0.08}, {3.4, 0.25, 0.05}}; }
inline std::vector<UnitShape> Overlapping() { return {{1.0, 0.3, 0.06}, {1.2, 0.32, 0.065}, {1.45, 0.3, 0.06}}; }

// Always the snapshot's own components, whatever the channel.
class SnapshotPCA : public PCASupplier {
 public:
  SpikePCA* GetPCA(std::uint16_t) override { return &pca; }
  SpikePCA pca;
};

// Not movable: the feature space points at the supplier.
struct Snapshot {
  std::vector<std::uint8_t> stream;
  std::vector<int> truth;  // unit of each spike, 0-based
  int units = 0;
  SnapshotPCA supplier;
  FeatureSpace features;
};

inline float Shape(const UnitShape& u, int electrode, double t) {
  const double gain = 1.0 - 0.15 * electrode * (1.0 + u.place);
  const double a = u.amplitude * gain;
  return float(a * std::exp(-std::pow((t - u.place) / u.width, 2)) -
               0.4 * a * std::exp(-std::pow((t - u.place - 0.18) / (2 * u.width), 2)));
}

inline std::unique_ptr<Snapshot> MakeSnapshot(const SnapshotSpec& spec) {
  auto snap = std::make_unique<Snapshot>();
  snap->units = int(spec.units.size());
  std::mt19937 rng(spec.seed);
  std::normal_distribution<double> gauss(0.0, spec.noise);
  std::uniform_real_distribution<double> shift(-spec.jitter, spec.jitter);
  std::uniform_int_distribution<int> pick(0, snap->units - 1);
  for (int e = 0; e < spec.spikes; ++e) {
    const int c = pick(rng);
    const double dt = shift(rng) / spec.samples;
    snap->truth.push_back(c);
    for (int el = 0; el < spec.trodality; ++el) {
      spikes::Spike s;
      s.channel = std::uint16_t(1 + el);
      s.trodality = std::uint8_t(spec.trodality);
      s.timestamp = e * 1000;
      for (int k = 0; k < spec.samples; ++k)
        s.samples.push_back(Shape(spec.units[std::size_t(c)], el, double(k) / spec.samples - dt) + float(gauss(rng)));
      spikes::Append(snap->stream, s);
    }
  }
  (void)snap->supplier.pca.ComputeConcatenated(snap->stream, spec.spikes * spec.trodality, 3, 0, false);
  snap->features.m_pPCASupplier = &snap->supplier;
  for (std::uint16_t d = 0; d < 3; ++d) {
    FeatureDefinition pc;
    pc.m_wFeature = std::uint16_t(d + 1);
    (void)snap->features.SetDefinition(d, pc);
  }
  return snap;
}

// Unit byte of every spike of a stream, trodality VDPs each.
inline std::vector<int> UnitBytes(const std::vector<std::uint8_t>& stream) {
  std::vector<int> units;
  for (std::size_t at = 0; at < stream.size();) {
    const SpikeEvent e(std::span<const std::uint8_t>(stream).subspan(at));
    if (!e.ok()) break;
    units.push_back(stream[at + vdp_layout::kUnit]);
    at += e.sizeBytes();
  }
  return units;
}

// Mean feature point of each true unit, in feature units: the seeds a user would place.
inline std::vector<std::pair<float, float>> TrueCentres(const Snapshot& snap) {
  std::vector<double> sx(std::size_t(snap.units)), sy(std::size_t(snap.units)), count(std::size_t(snap.units));
  std::size_t i = 0;
  for (std::size_t at = 0; at < snap.stream.size(); ++i) {
    const auto rest = std::span<const std::uint8_t>(snap.stream).subspan(at);
    const SpikeEvent e(rest);
    const auto bytes = rest.first(e.sizeBytes());
    const std::size_t c = std::size_t(snap.truth[i]);
    sx[c] += snap.features.CalcFeatureValue(snap.features.GetFeature(0), bytes);
    sy[c] += snap.features.CalcFeatureValue(snap.features.GetFeature(1), bytes);
    ++count[c];
    at += e.sizeBytes();
  }
  std::vector<std::pair<float, float>> centres;
  for (std::size_t c = 0; c < sx.size(); ++c) centres.emplace_back(float(sx[c] / count[c]), float(sy[c] / count[c]));
  return centres;
}

struct Score {
  std::vector<double> accuracy;  // per true unit: tp / (tp + fn + fp)
  int found = 0;                 // units holding at least one spike
  int truth = 0;
  double worst() const { return accuracy.empty() ? 0.0 : *std::min_element(accuracy.begin(), accuracy.end()); }
  double mean() const {
    double s = 0;
    for (double a : accuracy) s += a;
    return accuracy.empty() ? 0.0 : s / double(accuracy.size());
  }
};

// Matches found units to true ones one to one, the largest overlap first.
inline Score ScoreUnits(const std::vector<int>& truth, int nTrue, const std::vector<int>& found) {
  Score score;
  score.truth = nTrue;
  std::set<int> distinct;
  for (int f : found)
    if (f > 0) distinct.insert(f);
  score.found = int(distinct.size());
  std::vector<std::vector<int>> overlap(std::size_t(nTrue), std::vector<int>(256, 0));
  std::vector<int> trueSize(std::size_t(nTrue), 0), foundSize(256, 0);
  for (std::size_t i = 0; i < truth.size(); ++i) {
    ++trueSize[std::size_t(truth[i])];
    if (found[i] > 0) {
      ++overlap[std::size_t(truth[i])][std::size_t(found[i])];
      ++foundSize[std::size_t(found[i])];
    }
  }
  std::vector<int> match(std::size_t(nTrue), -1);
  std::vector<char> used(256, 0);
  for (int round = 0; round < nTrue; ++round) {
    int bt = -1, bf = -1, best = 0;
    for (int t = 0; t < nTrue; ++t)
      for (int f = 1; f < 256; ++f)
        if (match[std::size_t(t)] < 0 && !used[std::size_t(f)] && overlap[std::size_t(t)][std::size_t(f)] > best) {
          best = overlap[std::size_t(t)][std::size_t(f)];
          bt = t;
          bf = f;
        }
    if (bt < 0) break;
    match[std::size_t(bt)] = bf;
    used[std::size_t(bf)] = 1;
  }
  for (int t = 0; t < nTrue; ++t) {
    const int f = match[std::size_t(t)];
    const double tp = f > 0 ? overlap[std::size_t(t)][std::size_t(f)] : 0;
    const double fn = trueSize[std::size_t(t)] - tp, fp = f > 0 ? foundSize[std::size_t(f)] - tp : 0;
    score.accuracy.push_back(tp + fn + fp > 0 ? tp / (tp + fn + fp) : 0.0);
  }
  return score;
}

}  // namespace snapshots
