// Decoding a recording into live VDPs: 32 spike channels of 32-sample
// waveforms in full pages that overlap in time, merged into time order.

#include "support/Kv2Pages.h"
#include "vornlib/packets/Vdp.h"
#include "vornus/engine/Kv2PlaybackFile.h"
#include "vornus/engine/Kv2PlaybackStreams.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace {

namespace kv2 = testsupport::kv2;

constexpr int kChannels = 32;
// With 32 channels and 1771 spikes a page, this gives 4 x 32 x 1771 = 226,688 spikes in the
// recording.
constexpr int kPagesPerChannel = 4;
constexpr std::uint16_t kSamples = 32;
constexpr int kSpikesPerPage = 1771;  // a full page of 32-sample waveforms

std::string writeRecording() {
  // The fixed seed gives the same spikes on every run, so results can be compared. Only the file
  // name is random.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes;
  auto append = [&](const testsupport::KV2Record& r) { bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end()); };
  for (const auto& r : {kv2::version(), kv2::fileIndex(), kv2::fileHeader(), kv2::dumpMarker("Begin", true),
                        kv2::dumpMarker("End", false)})
    append(r);
  // Holds the last timestamp of each channel and carries it from page to page, so time never steps
  // back within a channel.
  std::vector<std::int64_t> next(kChannels, 0);
  // Pages are the outer loop, so the file holds one page of every channel before the second page
  // of any. Those 32 pages cover roughly the same span of time, which is what forces the merge.
  for (int p = 0; p < kPagesPerChannel; ++p)
    for (int c = 0; c < kChannels; ++c) {
      std::vector<kv2pages::Spike> spikes(kSpikesPerPage);
      for (auto& s : spikes) {
        // Steps are 1 to 2000 ticks, never 0, so no two spikes of a channel share a timestamp.
        next[c] += 1 + std::int64_t(rng() % 2000);
        s = {next[c], std::uint8_t(rng() % 4), std::vector<std::int16_t>(kSamples, std::int16_t(rng()))};
      }
      append(kv2pages::spikePage(1, std::uint16_t(c + 1), kSamples, spikes));
    }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kv2-playback-bench-" + std::to_string(std::random_device{}()) + ".kv2"))
                               .string();
  // The temporary stream closes at the end of this statement, so the data is flushed before the
  // caller opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

void BM_PlayWholeRecording(benchmark::State& state) {
  const std::string path = writeRecording();
  Kv2PlaybackFile file;
  if (!file.Open(path)) state.SkipWithError("recording does not open");
  Kv2PlaybackStreams streams(file);
  std::uint64_t written = 0;
  const auto sink = [&](Kv2PlaybackStreams::Target, const std::uint8_t* vdp) {
    benchmark::DoNotOptimize(vdp[16]);
    ++written;
    return true;
  };
  for (auto _ : state) {
    // Each pass plays to the end, so the next one has to start over or it would find nothing left
    // to decode.
    streams.Rewind();
    benchmark::DoNotOptimize(streams.Play(std::numeric_limits<std::int64_t>::max(), 0, sink));
  }
  // The counter runs on across iterations, so the rate is in VDPs and not in whole recordings.
  state.SetItemsProcessed(std::int64_t(written));
  std::filesystem::remove(path);
}
BENCHMARK(BM_PlayWholeRecording)->Unit(benchmark::kMillisecond);

}  // namespace
