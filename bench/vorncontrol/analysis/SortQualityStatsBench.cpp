// Time of one sort-quality computation on a snapshot's worth of spikes (1000,
// the most a computation takes): 3 or 4 Gaussian units of fixed seeds with
// some unsorted spikes, in 2-D and 3-D, all four metrics asked for.

#include "vorncontrol/analysis/SortQualityStats.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct Snapshot {
  std::vector<int> units;
  std::vector<std::uint8_t> valid;
  std::vector<SortQualityStats::Point> points;
};

// Unit centres 4 standard deviations apart; one spike in ten unsorted.
Snapshot MakeSnapshot(int units, int n) {
  std::mt19937 random(17);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  Snapshot s;
  for (int i = 0; i < n; ++i) {
    const int unit = i % 10 == 9 ? 0 : 1 + i % units;
    const float cx = 4.0f * float(unit % 2), cy = 4.0f * float(unit / 2), cz = float(unit);
    s.units.push_back(unit);
    s.valid.push_back(1);
    s.points.push_back({cx + noise(random), cy + noise(random), cz + noise(random)});
  }
  return s;
}

void BM_SortQuality(benchmark::State& state) {
  const int units = int(state.range(0));
  const bool use3D = state.range(1) != 0;
  constexpr int kSpikes = 1000;
  const Snapshot snap = MakeSnapshot(units, kSpikes);
  SortQualityStats stats;
  for (auto _ : state) {
    stats.Compute(1, kSpikes, 1, units, snap.units, snap.valid, snap.points, use3D, true, true);
    benchmark::DoNotOptimize(stats.GetMetric(SortQualityStats::kIsolationDistance, 0, use3D));
  }
  state.counters["iso_dist"] = stats.GetMetric(SortQualityStats::kIsolationDistance, 0, use3D);
  state.counters["l_ratio"] = stats.GetMetric(SortQualityStats::kLRatio, 0, use3D);
  state.SetItemsProcessed(state.iterations() * kSpikes);
}
BENCHMARK(BM_SortQuality)->ArgsProduct({{3, 4}, {0, 1}})->ArgNames({"units", "3d"})->Unit(benchmark::kMicrosecond);

}  // namespace
