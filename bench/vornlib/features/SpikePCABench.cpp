/*
 * Times principal component analysis of synthetic spikes: two benchmarks compute the components
 * from a whole stream, the third turns single spikes into features with components computed
 * beforehand. Each stream is made before its timed loop, so generating spikes costs nothing in the
 * results. In the third, the feature space reaches the components through a supplier it is given
 * by pointer.
 */
#include "vornlib/features/FeatureSpace.h"
#include "vornlib/features/SpikePCA.h"
#include "support/SpikeStream.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

namespace {

void BM_SpikePCACompute1000x32(benchmark::State& state) {
  const auto data = spikes::MakeSynthetic(1000, 32, 1, 3, 0.05, 42);
  SpikePCA pca;
  for (auto _ : state) benchmark::DoNotOptimize(pca.Compute(data.stream, 1000, 3, 0, false));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 1000);
}
BENCHMARK(BM_SpikePCACompute1000x32)->Unit(benchmark::kMillisecond);

// 10,000 tetrode events of 32 samples: a 128 x 128 correlation from the stream.
void BM_SpikePCAConcatenated10000Tetrodes(benchmark::State& state) {
  const auto data = spikes::MakeSynthetic(10000, 32, 4, 3, 0.05, 43);
  SpikePCA pca;
  // The count passed is 4 for each tetrode event, 10000 * 4 = 40000, while the items processed
  // count events.
  for (auto _ : state) benchmark::DoNotOptimize(pca.ComputeConcatenated(data.stream, 40000, 3, 0, false));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_SpikePCAConcatenated10000Tetrodes)->Unit(benchmark::kMillisecond);

class OneRecord : public PCASupplier {
 public:
  SpikePCA* GetPCA(std::uint16_t) override { return &pca; }
  SpikePCA pca;
};

// Per spike: PC1, PC2 and PC3 of a single-electrode spike of 32 samples.
void BM_FeatureSpaceCalcFeaturesPCA3(benchmark::State& state) {
  const auto data = spikes::MakeSynthetic(1000, 32, 1, 3, 0.05, 44);
  OneRecord supplier;
  if (supplier.pca.Compute(data.stream, 1000, 3, 0, false) != 0) state.SkipWithError("no PCA");
  FeatureSpace fs;
  fs.m_pPCASupplier = &supplier;
  for (std::uint16_t i = 0; i < 3; ++i) {
    FeatureDefinition d;
    // Definition slots count from 0 but features from 1: slot 0 takes feature 1.
    d.m_wFeature = std::uint16_t(i + 1);
    if (!fs.SetDefinition(i, d)) state.SkipWithError("definition refused");
  }
  // Relies on equally sized spikes: spike k starts at k * spikeBytes, and k wraps from 999 to 0 to
  // stay inside the stream.
  const std::size_t spikeBytes = data.stream.size() / 1000;
  float out[3];
  std::size_t k = 0;
  for (auto _ : state) {
    fs.CalcFeatures(std::span(data.stream).subspan(k * spikeBytes, spikeBytes), out);
    benchmark::DoNotOptimize(out);
    k = (k + 1) % 1000;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_FeatureSpaceCalcFeaturesPCA3);

}  // namespace
