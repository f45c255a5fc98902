// The thresholder's detector on continuous packets of 1 ms at 40 kHz (as
// many samples per channel as one packet holds for the widest sources):
// channel-samples per second per core, with crossings rare (noise at 5
// sigma below the threshold) and at a realistic 50 Hz per channel; spikes
// cut per second into a real pool; memory per source after arming.

#include "BenchNamespace.h"
#include "CrestalPackets.h"
#include "ThreshDetector.h"
#include "ThreshSource.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

using namespace crestaltest;

// Times a ThreshDetector fed from a ring of 64 prebuilt packets, so that making the signal stays
// outside the measured loop. The detection benchmarks arm the detector with layout(), call
// StartData(), build the ring with packets() and hand both to run(), which stamps a fresh time
// into each packet and passes it to HandleVdp(). Spikes come back through an output object, which
// counts them and may also write them to a pool. The memory benchmark arms detectors without
// feeding them.
constexpr int kPackets = 64;

class CountingOutput : public SpikeOutput {
 public:
  void WriteSpikes(const std::uint8_t*, int count, std::size_t) override { spikes += count; }
  void WriteStatus(const std::uint8_t*) override {}
  void Log(const std::string&) override {}
  std::int64_t spikes = 0;
};

class PoolOutput : public SpikeOutput {
 public:
  explicit PoolOutput(DataPool& pool) : m_pool(pool) {}
  void WriteSpikes(const std::uint8_t* vdps, int count, std::size_t bytes) override {
    if (count == 1)
      m_pool.WriteVDP(vdps);
    else
      WriteVDPs(m_pool, vdps, count, bytes);
    // Counts the spikes handed over, whatever becomes of them in the pool.
    spikes += count;
  }
  void WriteStatus(const std::uint8_t* vdp) override { m_pool.WriteVDP(vdp); }
  void Log(const std::string&) override {}
  std::int64_t spikes = 0;

 private:
  DataPool& m_pool;
};

// Narrow sources get 40 samples, 1 ms at 40 kHz; wide ones are held to the packet's length limit,
// with two length words allowed per sample. packets() and run() both call this, since the time
// step must match the samples in a packet.
int samplesPerPacket(int channels) { return std::min(40, int(vdp::kMaxLengthWords / 2) / channels); }

// Noise of sigma 0.03 and, every `spacing` samples on average, a spike of
// -0.5 on each channel.
std::vector<Bytes> packets(int channels, int spacing) {
  // The fixed seed gives the same signal on each run, so results can be compared.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  std::uniform_int_distribution<int> gap(spacing / 2, spacing + spacing / 2);
  const int n = samplesPerPacket(channels);
  std::vector<Signal> signal(kPackets, Signal(std::size_t(channels), std::vector<float>(std::size_t(n))));
  for (int c = 0; c < channels; ++c) {
    // A spacing of 0 leaves next at -1, which g never reaches, so no spike is placed. With 800 the
    // gaps run from 400 to 1200 samples, on average 50 spikes a second per channel.
    int next = spacing ? gap(rng) : -1;
    // g counts through the whole ring, so gaps carry over packet borders: with 40 samples per
    // packet, g = 85 lands in packet 2 at sample 5.
    for (int g = 0; g < kPackets * n; ++g) {
      float x = noise(rng);
      if (g == next) {
        x = -0.5f;
        next += gap(rng);
      }
      signal[std::size_t(g / n)][std::size_t(c)][std::size_t(g % n)] = x;
    }
  }
  std::vector<Bytes> out;
  // 3 is the inputSourceId that layout() gives the detector; the time of 0 is overwritten by
  // run().
  for (const Signal& s : signal) out.push_back(demuxPacket(3, s, 0));
  return out;
}

DetectorLayout layout(int channels, int trodality = 1) {
  return {.sourceId = 5, .inputSourceId = 3, .channels = channels, .samplesPerSpike = 32, .preThreshold = 8,
          .trodality = trodality, .timestampFreq = 40000.0, .samplingFreq = 40000.0};
}

template <class Output>
void run(benchmark::State& state, ThreshDetector& d, std::vector<Bytes>& ps, Output& out, int channels) {
  const int n = samplesPerPacket(channels);
  std::uint64_t t = 40000;
  std::size_t i = 0;
  for (auto _ : state) {
    Bytes& p = ps[i++ % ps.size()];
    // Reused packets need new times. Stepping by n keeps the stream continuous even where the ring
    // wraps, because layout() sets timestamps and samples to the same rate.
    byteorder::storeLe64(&p[8], t);
    t += std::uint64_t(n);
    d.HandleVdp(p.data(), p.size(), out);
  }
  const double samples = double(state.iterations()) * n * channels;
  state.SetItemsProcessed(std::int64_t(samples));
  state.counters["ch_samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  // Channels one core keeps up with in real time: 8 million channel-samples per second make 200.
  state.counters["channels_at_40kHz"] = benchmark::Counter(samples / 40000.0, benchmark::Counter::kIsRate);
  state.counters["spikes_per_s"] = benchmark::Counter(double(out.spikes), benchmark::Counter::kIsRate);
}

// Arguments: channels, trodality, mean samples between spikes (0: none).
void BM_Detect(benchmark::State& state) {
  const int channels = int(state.range(0));
  ThreshDetector d;
  d.Arm(layout(channels, int(state.range(1))), {});
  d.StartData();
  auto ps = packets(channels, int(state.range(2)));
  CountingOutput out;
  run(state, d, ps, out, channels);
}
BENCHMARK(BM_Detect)
    ->ArgNames({"channels", "trode", "spacing"})
    ->ArgsProduct({{32, 128, 256, 1024}, {1}, {0, 800}})
    ->Args({1024, 4, 800})
    ->Args({256, 4, 0});

// Every spike written into a real pool: what cutting costs.
void BM_CutIntoPool(benchmark::State& state) {
  // Declared ahead of the pool, so it is destroyed after it.
  BenchNamespace ns;
  DataPool pool;
  if (!pool.Open("CrestalBench", 1 << 20, true, true)) {
    state.SkipWithError("no pool");
    return;
  }
  const int channels = int(state.range(0));
  ThreshDetector d;
  DetectorSettings settings;
  // Keeps the limits out of the measurement even at the densest setting: spacing 40 means 1000
  // spikes a second per channel, with gaps of 20 to 60 samples, some shorter than the 32-sample
  // cut.
  settings.limits.enabled = false;
  d.Arm(layout(channels, int(state.range(1))), settings);
  d.StartData();
  auto ps = packets(channels, int(state.range(2)));
  PoolOutput out(pool);
  run(state, d, ps, out, channels);
}
BENCHMARK(BM_CutIntoPool)
    ->ArgNames({"channels", "trode", "spacing"})
    ->Args({32, 1, 40})
    ->Args({256, 1, 800})
    ->Args({256, 4, 160})
    ->Args({1024, 1, 800});

void BM_MemoryAfterArm(benchmark::State& state) {
  const int channels = int(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    ThreshDetector d;
    d.Arm(layout(channels), {});
    // Read straight after arming, before any data; the counters report the last pass.
    bytes = d.MemoryBytes();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_per_source"] = double(bytes);
  state.counters["bytes_per_channel"] = double(bytes) / channels;
}
BENCHMARK(BM_MemoryAfterArm)->ArgName("channels")->Arg(1)->Arg(32)->Arg(128)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
