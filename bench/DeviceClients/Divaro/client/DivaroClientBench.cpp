// Referencing cost per block (common average and median, 128 and 512
// channels, blocks as large as one VDP holds), and the locked part of a
// source's block (referencing and the filter bank) run by several sources at
// once: under the client's one referencing lock, as the worker does, and
// under a lock per source, to see whether the shared lock limits a system.

#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"
#include "Referencing.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace {

// Samples per channel of the largest block one VDP carries.
int blockSamples(int channels) { return std::min(480, 127728 / (4 * channels)); }

std::vector<float> noiseBlock(int channels, int samples, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> v(std::size_t(channels) * samples);
  for (float& x : v) x = noise(rng);
  return v;
}

void referencing(benchmark::State& state, std::int32_t code) {
  const int channels = int(state.range(0));
  const int samples = blockSamples(channels);
  const std::vector<float> input = noiseBlock(channels, samples, 1);
  std::vector<float> block = input;
  divaro::ReferencingState ref;
  divaro::setDigitalReference(ref, 0, code, channels);
  for (auto _ : state) {
    state.PauseTiming();
    block = input;
    state.ResumeTiming();
    divaro::applyReferencing(ref, block.data(), channels, samples);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * channels * samples);
  state.counters["samples_per_block"] = samples;
}

void BM_ReferencingCar(benchmark::State& state) { referencing(state, divaro::refcode::kCar); }
void BM_ReferencingCmr(benchmark::State& state) { referencing(state, divaro::refcode::kCmr); }
BENCHMARK(BM_ReferencingCar)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferencingCmr)->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);

// One spike source of 128 channels: CAR or CMR over all, the default highpass.
struct Source {
  Source(unsigned seed, std::int32_t code) : input(noiseBlock(kChannels, blockSamples(kChannels), seed)) {
    bank.Configure(580, kChannels, 40000, 40000);
    bank.SetChannelFilter(580, 0, false, 2, 2, 6000, true, 2, 4, 300, false, 60, 1, false);
    divaro::setDigitalReference(ref, 0, code, kChannels);
    work.resize(input.size());
    out.resize(input.size());
    counts.resize(kChannels);
  }
  void Block() {
    work = input;
    divaro::applyReferencing(ref, work.data(), kChannels, int(input.size() / kChannels));
    bank.ProcessBlock(580, kChannels, work.data(), int(input.size() / kChannels), out.data(), counts.data());
  }
  static constexpr int kChannels = 128;
  std::vector<float> input, work, out;
  std::vector<int> counts;
  divaro::ReferencingState ref;
  divaro::DivaroFilterBank bank;
  std::mutex ownLock;
};

std::mutex g_referencingLock;
std::vector<std::unique_ptr<Source>> g_sources;

// Threads = sources; range(0) 1: the client's one lock, 0: a lock per
// source; range(1) 1: CAR, 2: CMR.
void BM_SourcesUnderLock(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_sources.clear();
    for (int i = 0; i < state.threads(); ++i) g_sources.push_back(std::make_unique<Source>(unsigned(i + 1), -std::int32_t(state.range(1))));
  }
  // The benchmark's threads meet before the loop; the sources exist then.
  const bool shared = state.range(0) == 1;
  for (auto _ : state) {
    Source& s = *g_sources[std::size_t(state.thread_index())];
    std::lock_guard<std::mutex> g(shared ? g_referencingLock : s.ownLock);
    s.Block();
  }
  const std::int64_t perBlock = std::int64_t(Source::kChannels) * blockSamples(Source::kChannels);
  state.SetItemsProcessed(state.iterations() * perBlock);
  // How many sources of 128 channels at 40 kHz the path keeps up with.
  state.counters["sources_at_40kHz"] =
      benchmark::Counter(double(state.iterations() * perBlock) / (128.0 * 40000.0), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SourcesUnderLock)
    ->ArgNames({"shared", "median"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Args({0, 2})
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
