// Emulo's cost: channel-samples generated per second on one core, by method,
// and the heap an armed source holds as a function of its channel count.

#include "CEmulo.h"
#include "DdtReader.h"
#include "EmuloGenerator.h"

#include "support/DdtFile.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace emulo;

// Measures two ways of filling an output block, from computed signals and from replayed file
// frames, and the memory of sources that are set up but not running. SamplesPerBlock() sizes the
// blocks from the rate and the channel count, so block length can differ between runs and
// throughput is counted in channel-samples. The fill benchmarks enable the channels at gain 1 and
// reuse their buffers from block to block.
constexpr double kRate = 40000.0;

void generate(benchmark::State& state, int method) {
  const int channels = static_cast<int>(state.range(0));
  const int samples = SamplesPerBlock(kRate, channels);
  GeneratorState g;
  g.method = method;
  const std::vector<std::uint8_t> enabled(channels, 1);
  const std::vector<float> gains(channels, 1.0f);
  // The scratch buffer has room for one channel's samples, the output for the whole block.
  std::vector<float> scratch(samples), out(static_cast<std::size_t>(samples) * channels);
  std::uint64_t ts = 0;
  for (auto _ : state) {
    FillGenerated(g, {enabled, gains}, channels, samples, ts, scratch.data(), out.data());
    // Moves the time on by the block's length in ticks, so that the next block follows the last
    // instead of repeating the same moment.
    ts += static_cast<std::uint64_t>(samples) * g.ticksPerSample;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * samples * channels);
  state.counters["samples/block"] = samples;
}

void BM_GenerateNoise(benchmark::State& state) { generate(state, kNoise); }
void BM_GenerateSquareWave(benchmark::State& state) { generate(state, kSquareWave); }
BENCHMARK(BM_GenerateNoise)->Arg(1)->Arg(32)->Arg(256)->Arg(1000);
BENCHMARK(BM_GenerateSquareWave)->Arg(1)->Arg(32)->Arg(256)->Arg(1000);

// A 16-channel file of 8 MiB replayed on a source of range(0) channels,
// through the reader's buffer and its loop at the end of the file.
void BM_Replay(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int samples = SamplesPerBlock(kRate, channels);
  // mkdtemp() writes the chosen name over the six X, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/emulo-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string path = folder + "/bench.ddt";
  // 262144 frames of 16 channels at 2 bytes a sample make the 8 MiB.
  enginetest::writeDdt(path, {.channels = 16, .bitsPerSample = 16, .samplesAt = std::nullopt},
                       enginetest::ddtRamp(16, 262144));
  DdtReader reader;
  if (reader.Load(path) != DdtError::None) {
    state.SkipWithError("cannot load the file");
    return;
  }
  const std::vector<std::uint8_t> enabled(channels, 1);
  const std::vector<float> gains(channels, 1.0f);
  std::vector<float> out(static_cast<std::size_t>(samples) * channels);
  for (auto _ : state) {
    // The callback gets a run of count frames and the position first where it belongs in the
    // block, so a block can be put together from several pieces.
    const bool read = reader.ReadFrames(samples, [&](const std::int16_t* frames, int count, int first) {
      FillReplayed(frames, reader.Channels(), reader.Scale(), {enabled, gains}, channels, count, first, samples,
                   out.data());
    });
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * samples * channels);
  // The file is closed before its folder is deleted.
  reader.Close();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Replay)->Arg(16)->Arg(32)->Arg(256)->Arg(1000);

// Heap of sources set up as Arm sets them (record, worker object, channel
// tables, output block, scratch), per source.
void BM_MemoryPerArmedSource(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  constexpr int kSources = 16;
  double perSource = 0;
  for (auto _ : state) {
    // Taken before the vector exists, so its pointer array is counted too, about 8 bytes per
    // source.
    const std::size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<EmuloSource>> sources;
    for (int i = 0; i < kSources; ++i) {
      auto s = std::make_unique<EmuloSource>(static_cast<std::uint8_t>(i + 1), nullptr);
      // The channel count has to be set first, as SetUpBlock() is given only the rate.
      s->SetChannels(1, channels);
      s->SetUpBlock(kRate);
      sources.push_back(std::move(s));
    }
    // Read while the sources are still alive; they are freed at the end of each pass, so the next
    // one starts afresh.
    perSource = double(mallinfo2().uordblks - before) / kSources;
    benchmark::DoNotOptimize(sources.data());
  }
  state.counters["bytes/source"] = perSource;
  // Shown beside the total to tell how much of a source's heap is its output block.
  state.counters["block bytes"] = double(BlockBytes(SamplesPerBlock(kRate, channels), channels));
}
BENCHMARK(BM_MemoryPerArmedSource)->Arg(1)->Arg(32)->Arg(256)->Arg(1000)->Arg(4096);

}  // namespace
