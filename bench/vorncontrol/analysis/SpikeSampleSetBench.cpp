// The spike set's share of a 45 ms data tick on the GUI thread: the intake
// of a tick's sorted spikes at 64, 512 and 1024 channels of 40 kHz, the
// live statistics' refresh over full live rings, and the Surface view's
// density grid from a trode's snapshot. The sets are on the demo
// chain's sorter sources (512 channels a source at most), single electrodes,
// 32 samples a spike, 1000 spikes a trode.

#include "vorncontrol/analysis/FeatureDensityGrid.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"

#include "DemoClient.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSetSize = 1000;
constexpr std::uint16_t kSpikeSamples = 32;
constexpr std::uint64_t kTicksPerSpike = 800;  // 50 spikes/s a channel at 40 kHz: a busy electrode
constexpr std::uint64_t kTickTimestamps = 1800;  // 45 ms at 40 kHz
constexpr std::uint64_t kFirstTimestamp = 400000;

Bytes spikeVdp(std::uint8_t source, std::uint16_t channel, std::uint8_t unit, std::uint64_t ts, float jitter = 0.0f) {
  const auto words = std::uint16_t(2 * kSpikeSamples);
  Bytes b(vdp_layout::kUnitBytes + std::size_t(words) * 2, 0);
  b[vdp_layout::kType] = VDPTYPE_SPIKE;
  b[vdp_layout::kSourceId] = source;
  std::memcpy(&b[vdp_layout::kLengthWords], &words, 2);
  std::memcpy(&b[vdp_layout::kChannel], &channel, 2);
  b[vdp_layout::kUnit] = unit;
  b[vdp_layout::kTrodality] = 1;
  std::memcpy(&b[vdp_layout::kTimestamp], &ts, 8);
  for (std::size_t i = 0; i < kSpikeSamples; ++i) {
    const float v = (-0.1f - 0.05f * float(unit)) * float(i == 8) + 0.001f * float(channel % 7) +
                    jitter * std::sin(float(i + unit));
    std::memcpy(&b[16 + 4 * i], &v, 4);
  }
  return b;
}

const VDPHeader& hdrOf(const Bytes& b) { return *reinterpret_cast<const VDPHeader*>(b.data()); }

// One set a sorter source of the demo, collecting for good (time mode, no
// time-out within the run), so that the live rings keep taking spikes.
struct SpikeSetsBench : benchclient::DemoClient {
  explicit SpikeSetsBench(std::uint16_t channels) : DemoClient(channels) {
    // The first timestamp starts the application's clock, which the live
    // statistics' window counts from.
    const Bytes first = spikeVdp(topology.Source(enginetest::DemoTopology::kSorted, 0), 1, 0, kFirstTimestamp);
    main.WriteVDP(first.data());
    app->ProcessDataPools();
    for (int lane = 0; lane < topology.sourcesPerStage; ++lane) {
      const std::uint8_t source = topology.Source(enginetest::DemoTopology::kSorted, lane);
      auto set = std::make_unique<SpikeSampleSet>(*app);
      set->Configure(source, topology.LaneChannels(lane), 1, kSetSize);
      SpikeSampleSet::Options& o = *set->GetSpikeOptions();
      o.m_eSnapshotMode = 1;
      o.m_dSecsBeforeSnapshot = 1e9;
      o.m_dSpikeCollectTimeoutSecs = 1e9;
      o.m_histoMode = 1;
      if (!set->Init()) error = "Init failed";
      set->StartCollection(0, false);
      sources.push_back(source);
      sets.push_back(std::move(set));
    }
  }
  // A tick's spikes of every channel, in time order, from timestamp ts on.
  std::vector<Bytes> TickSpikes(std::uint64_t ts) const {
    std::vector<Bytes> spikes;
    for (std::uint64_t t = 0; t < kTickTimestamps; t += 100) {
      for (std::size_t s = 0; s < sources.size(); ++s) {
        const std::uint16_t channels = topology.LaneChannels(int(s));
        for (std::uint16_t c = 1; c <= channels; ++c) {
          // Each channel fires every kTicksPerSpike, its phase by channel.
          const std::uint64_t phase = (c * 97u) % kTicksPerSpike;
          if ((ts + t + kTicksPerSpike - phase) % kTicksPerSpike < 100)
            spikes.push_back(spikeVdp(sources[s], c, std::uint8_t(1 + c % 4), ts + t));
        }
      }
    }
    return spikes;
  }
  SpikeSampleSet& SetOf(std::uint8_t source) {
    for (std::size_t s = 0; s < sources.size(); ++s)
      if (sources[s] == source) return *sets[s];
    return *sets.front();
  }

  std::vector<std::uint8_t> sources;
  std::vector<std::unique_ptr<SpikeSampleSet>> sets;
  const char* error = nullptr;
};

void BM_SpikeIntakePerTick(benchmark::State& state) {
  SpikeSetsBench bench(std::uint16_t(state.range(0)));
  if (bench.error) return state.SkipWithError(bench.error);
  // Four ticks in turn, so that every channel's share averages out.
  std::vector<std::vector<Bytes>> ticks;
  for (int i = 0; i < 4; ++i) ticks.push_back(bench.TickSpikes(kFirstTimestamp + std::uint64_t(i) * kTickTimestamps));
  // The live rings are allocated at their trode's first spike: before the run.
  for (const Bytes& b : ticks.front()) bench.SetOf(b[vdp_layout::kSourceId]).AddSpike(hdrOf(b));
  std::size_t spikes = 0, i = 0;
  std::uint64_t stored = 0;
  for (auto _ : state) {
    const std::vector<Bytes>& tick = ticks[i++ % ticks.size()];
    for (const Bytes& b : tick) stored += bench.SetOf(b[vdp_layout::kSourceId]).AddSpike(hdrOf(b));
    spikes += tick.size();
  }
  if (stored != spikes) state.SkipWithError("a spike was not stored");
  state.counters["spikes_per_tick"] = double(spikes) / double(state.iterations());
  state.SetItemsProcessed(std::int64_t(spikes));
}
BENCHMARK(BM_SpikeIntakePerTick)->Arg(64)->Arg(512)->Arg(1024)->ArgName("channels")->Unit(benchmark::kMicrosecond);

// The refresh that counts the last 10 s of every trode's full live ring (and
// the current channel's interval histograms); the ticks between refreshes
// return at once and are included.
void BM_UpdateLiveStatisticsFullRing(benchmark::State& state) {
  SpikeSetsBench bench(std::uint16_t(state.range(0)));
  if (bench.error) return state.SkipWithError(bench.error);
  // 1000 spikes a trode, 5 ms apart from the first timestamp on: inside the
  // window for the first 10 s after the clock started.
  for (std::size_t s = 0; s < bench.sets.size(); ++s) {
    SpikeSampleSet& set = *bench.sets[s];
    const std::vector<std::uint16_t> units(set.GetTrodeCount(), 4);
    set.GetLiveStatistics()->SetUnitRateHistoryLength(100, units);
    for (std::uint32_t i = 0; i < kSetSize; ++i)
      for (std::uint16_t c = 1; c <= set.GetTrodeCount(); ++c)
        set.AddSpike(hdrOf(spikeVdp(bench.sources[s], c, std::uint8_t(i % 5), kFirstTimestamp + 200 * i)));
  }
  long refreshes = 0;
  for (auto _ : state) {
    const long before = bench.frame.hints;
    for (int call = 0; call < 100 && bench.frame.hints == before; ++call)
      for (auto& set : bench.sets) set->UpdateLiveStatistics();
    refreshes += bench.frame.hints != before;
  }
  if (refreshes != std::int64_t(state.iterations())) state.SkipWithError("the statistics were not refreshed");
  const std::uint8_t* latest = bench.sets.front()->GetLiveStatistics()->GetLatestUnitRates(1);
  if (latest == nullptr) state.SkipWithError("no unit-rate entry");
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0) * kSetSize);
}
BENCHMARK(BM_UpdateLiveStatisticsFullRing)->Arg(64)->Arg(512)->Arg(1024)->ArgName("channels")->Unit(benchmark::kMicrosecond);

// A SORT_PCA echo of 3 components of 32 samples.
Bytes pcaVdp() {
  Bytes b(16 + 8 + 3 * kSpikeSamples * 4, 0);
  b[0] = VDPTYPE_CMD;
  const auto words = std::uint16_t((b.size() - 16) / 2);
  std::memcpy(&b[2], &words, 2);
  b[16] = 3;
  std::memcpy(&b[18], &kSpikeSamples, 2);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < kSpikeSamples; ++i) {
      const float v = 0.25f * std::cos(0.2f * float((k + 1) * i));
      std::memcpy(&b[24 + 4 * (k * kSpikeSamples + i)], &v, 4);
    }
  return b;
}

// One redraw's computation: the trode's 1000 snapshot spikes projected on
// its PCA (the feature space's first two components), binned and smoothed.
void BM_DensityGridFromSnapshot(benchmark::State& state) {
  SpikeSetsBench bench(64);
  if (bench.error) return state.SkipWithError(bench.error);
  bench.app->SetFeatureAxes(1, 2, 3);
  SpikeSampleSet& set = *bench.sets.front();
  if (!set.SetTrodePCA(1, pcaVdp())) return state.SkipWithError("PCA refused");
  for (std::uint32_t i = 0; i < kSetSize; ++i)
    set.AddSpike(hdrOf(spikeVdp(bench.sources.front(), 1, std::uint8_t(1 + i % 4), kFirstTimestamp + 200 * i,
                                0.02f * float(i % 17) / 17.0f)));
  set.TakeSnapshot(1, true);
  const FeatureSpace space = bench.app->CopyFeatureSpace();
  FeatureDensityGrid grid;
  if (!grid.SetSize(int(state.range(0)))) return state.SkipWithError("size refused");
  grid.SetSmoothingMode(int(state.range(1)));
  for (auto _ : state) {
    if (!grid.Compute(set, 1, space)) return state.SkipWithError("no features");
    benchmark::DoNotOptimize(grid.GetMaxDensity());
  }
  if (grid.GetSpikeCount() != int(kSetSize)) state.SkipWithError("not every snapshot spike was binned");
}
BENCHMARK(BM_DensityGridFromSnapshot)
    ->ArgsProduct({{100, 200}, {0, 1, 2, 3}})
    ->ArgNames({"n", "mode"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
