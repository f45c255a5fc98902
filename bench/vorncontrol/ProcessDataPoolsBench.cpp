// One tick of the client's data tick on one 45 ms period of the demo
// chain's "Main" traffic at 40 kHz (spike-band and field-potential blocks,
// sorted spikes, the thresholder's kept-fraction reports) and a few Config
// acknowledgements, in pools of the benchmark's own namespace; beside it a
// plain copy of the same bytes.

#include "DemoClient.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kBlocksPerPeriod = 5;            // 10 ms blocks in 45 ms, rounded up
constexpr int kSpikeBandSamples = 400;         // 10 ms at 40 kHz
constexpr int kFieldPotentialSamples = 10;     // 10 ms at 1 kHz
constexpr int kSpikeSamples = 32;
constexpr std::uint16_t kChannelsPerBlock = 64;  // what one VDP carries of a 40 kHz block
constexpr int kConfigAcks = 16;

Bytes dataVdp(std::uint8_t type, std::uint8_t source, std::uint16_t word4, std::uint16_t word6, std::uint64_t ts,
              std::size_t floats, std::mt19937& rng) {
  const std::size_t payload = floats * 4;
  Bytes b(16 + (payload + 15) / 16 * 16, 0);
  b[0] = type;
  b[1] = source;
  const auto words = std::uint16_t(payload / 2);
  std::memcpy(&b[2], &words, 2);
  std::memcpy(&b[4], &word4, 2);
  std::memcpy(&b[6], &word6, 2);
  std::memcpy(&b[8], &ts, 8);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  for (std::size_t i = 0; i < floats; ++i) {
    const float f = sample(rng);
    std::memcpy(&b[16 + 4 * i], &f, 4);
  }
  return b;
}

// One period of what the demo writes into "Main".
std::vector<Bytes> mainPeriod(const enginetest::DemoTopology& t) {
  using Stage = enginetest::DemoTopology::Stage;
  std::mt19937 rng(1234);
  std::vector<Bytes> vdps;
  std::uint64_t ts = 400000;
  for (int block = 0; block < kBlocksPerPeriod; ++block, ts += kSpikeBandSamples) {
    for (int lane = 0; lane < t.sourcesPerStage; ++lane) {
      const std::uint16_t channels = t.LaneChannels(lane);
      for (std::uint16_t first = 0; first < channels; first += kChannelsPerBlock) {
        const auto n = std::uint16_t(std::min<int>(kChannelsPerBlock, channels - first));
        vdps.push_back(dataVdp(VDPTYPE_ANALOG_DEMUX_CONT, t.Source(Stage::kSpikeBand, lane), n, kSpikeBandSamples, ts,
                               std::size_t(n) * kSpikeBandSamples, rng));
      }
      vdps.push_back(dataVdp(VDPTYPE_ANALOG_DEMUX_CONT, t.Source(Stage::kFieldPotential, lane), channels,
                             kFieldPotentialSamples, ts / 40, std::size_t(channels) * kFieldPotentialSamples, rng));
      Bytes kept = dataVdp(VDPTYPE_ERRVAR, t.Source(Stage::kSorted, lane), vdp_param::THROTTLE_SPIKES, 0, 0, 1, rng);
      const float one = 1.0f;
      std::memcpy(&kept[16], &one, 4);
      vdps.push_back(std::move(kept));
    }
  }
  // A spike every 100 ms a channel (the square wave's falling edges).
  for (int lane = 0; lane < t.sourcesPerStage; ++lane)
    for (std::uint16_t c = 1; c <= t.LaneChannels(lane); ++c)
      if (c % 20 < 9)
        vdps.push_back(dataVdp(VDPTYPE_SPIKE, t.Source(Stage::kSorted, lane), c, 1 | (1 << 8), ts + c, kSpikeSamples, rng));
  return vdps;
}

std::vector<Bytes> configAcks(const enginetest::DemoTopology& t) {
  std::vector<Bytes> acks;
  for (int i = 0; i < kConfigAcks; ++i) {
    const float threshold = -0.25f;
    std::uint8_t v[4];
    std::memcpy(v, &threshold, 4);
    auto built = vdp::buildCmd({.sourceId = t.Source(enginetest::DemoTopology::kThreshold, 0),
                                .parameterId = vdp_param::THRESHOLD,
                                .channel = std::uint16_t(1 + i)},
                               v);
    acks.emplace_back(built.value().data(), built.value().data() + built.value().size());
  }
  return acks;
}

std::size_t bytesIn(const std::vector<Bytes>& vdps) {
  std::size_t n = 0;
  for (const Bytes& b : vdps) n += b.size();
  return n;
}

struct TickBench : benchclient::DemoClient {
  explicit TickBench(std::uint16_t channels) : DemoClient(channels) {
    period = mainPeriod(topology);
    acks = configAcks(topology);
  }
  void WritePeriod() {
    for (const Bytes& b : acks) config.WriteVDP(b.data());
    for (const Bytes& b : period) main.WriteVDP(b.data());
  }

  std::vector<Bytes> period, acks;
};

void BM_ProcessDataPools(benchmark::State& state) {
  TickBench bench(std::uint16_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    bench.WritePeriod();
    state.ResumeTiming();
    bench.app->ProcessDataPools();
  }
  if (bench.app->GetMainVDPCount() != bench.period.size() * state.iterations())
    state.SkipWithError("the tick did not read every VDP of the period");
  state.SetItemsProcessed(std::int64_t(state.iterations() * bench.period.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations() * (bytesIn(bench.period) + bytesIn(bench.acks))));
}

// The same bytes copied once, as the baseline of the tick's own copy.
void BM_PlainCopyOfThePeriod(benchmark::State& state) {
  enginetest::DemoTopology topology;
  topology.channels = std::uint16_t(state.range(0));
  topology.sourcesPerStage = enginetest::DemoTopology::SourcesNeeded(topology.channels);
  const std::vector<Bytes> period = mainPeriod(topology);
  Bytes all;
  for (const Bytes& b : period) all.insert(all.end(), b.begin(), b.end());
  Bytes out(all.size());
  for (auto _ : state) {
    std::memcpy(out.data(), all.data(), all.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * all.size()));
}

}  // namespace

BENCHMARK(BM_ProcessDataPools)->Arg(64)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopyOfThePeriod)->Arg(64)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
