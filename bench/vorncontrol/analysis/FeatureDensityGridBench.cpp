// One computation of the Surface view's density grid: 1000 spikes of 4
// units over the default ranges, at N 100 and 200 in smoothing modes 0 to 3.

#include "vorncontrol/analysis/FeatureDensityGrid.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<FeatureDensityGrid::Point> MakePoints(int n) {
  std::mt19937 random(23);
  std::normal_distribution<float> noise(0.0f, 0.06f);
  std::vector<FeatureDensityGrid::Point> points;
  for (int i = 0; i < n; ++i) {
    const int unit = i % 5;  // unit 0 unsorted
    points.push_back({std::uint8_t(unit), -0.3f + 0.15f * unit + noise(random), 0.2f - 0.1f * unit + noise(random)});
  }
  return points;
}

void BM_DensityGrid(benchmark::State& state) {
  const int size = int(state.range(0));
  const int mode = int(state.range(1));
  const auto points = MakePoints(1000);
  FeatureDensityGrid grid;
  if (!grid.SetSize(size)) return state.SkipWithError("size refused");
  grid.SetSmoothingMode(mode);
  for (auto _ : state) {
    grid.Compute(points);
    benchmark::DoNotOptimize(grid.GetMaxDensity());
  }
  state.counters["max_density"] = grid.GetMaxDensity();
  state.SetItemsProcessed(state.iterations() * std::int64_t(size) * size);
}
BENCHMARK(BM_DensityGrid)->ArgsProduct({{100, 200}, {0, 1, 2, 3}})->ArgNames({"n", "mode"})->Unit(benchmark::kMicrosecond);

}  // namespace
