// The KV2 writer fed in memory with the demo chain's packet shapes: type-63
// blocks of 128-channel sources (the spike band at 40 kHz, 200 samples a
// block, the most a packet carries), the field potentials at 1 kHz and 5
// spikes a second a channel of 32 samples, at 64, 512 and 1024 channels.
// Beside it, in the same folder and the same run, the anchor: a raw
// sequential write of as many bytes in 128 KiB writes.
//
//   BM_KV2WriterAsFastAsItTakes   one data second an iteration; bytes: the file's
//   BM_RawSequentialWrite         the same bytes, 128 KiB a write
//   (both in wall-clock time: a writer that outruns the disk waits for it)
//   BM_KV2WriterAtTheRealRate     45 ms of data every 45 ms; counter cpu_per_data_s
//   BM_KV2Checkpoint              one checkpoint after SYNAPTRA_KV2_CHECKPOINT_SECONDS
//                                 of data (5 unless set; 60 for the figure: 5 GB
//                                 at 1024 channels), and the raw write of as many
//                                 bytes right after it

#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "support/DemoTopology.h"
#include "vornlib/os/FileWrite.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Stage = enginetest::DemoTopology::Stage;

constexpr int kBlockSamples = 200;           // 5 ms at 40 kHz
constexpr int kBlocksPerSecond = 200;
constexpr int kFieldSamples = 5;             // 5 ms at 1 kHz
constexpr int kSpikeSamples = 32;
constexpr int kSpikesPerSecond = 5;
constexpr std::size_t kRawWrite = 128 * 1024;

Bytes dataVdp(std::uint8_t type, std::uint8_t source, std::uint16_t word4, std::uint16_t word6, std::size_t floats,
              std::mt19937& rng) {
  Bytes b(16 + (floats * 4 + 15) / 16 * 16, 0);
  b[0] = type;
  b[1] = source;
  const auto words = std::uint16_t(floats * 2);
  std::memcpy(&b[2], &words, 2);
  std::memcpy(&b[4], &word4, 2);
  std::memcpy(&b[6], &word6, 2);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  for (std::size_t i = 0; i < floats; ++i) {
    const float f = sample(rng);
    std::memcpy(&b[16 + 4 * i], &f, 4);
  }
  return b;
}

// The folder of the run's files, the writer's and the anchor's alike;
// removed when the run ends.
struct BenchFolder {
  BenchFolder() {
    char pattern[] = "/tmp/synaptra-kv2writer-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  std::string path;
};
const std::string& benchFolder() {
  static BenchFolder folder;
  return folder.path;
}

struct DemoRecording {
  explicit DemoRecording(std::uint16_t channels) {
    topology.channels = channels;
    topology.sourcesPerStage = std::max(1, channels / 128);
    enginetest::defineDemoTopology(machine, topology);
    for (int lane = 0; lane < topology.sourcesPerStage; ++lane) {
      // What Divaro announces for its field-potential outputs.
      auto cfg = vdp::buildCfg({.sourceId = topology.Source(Stage::kFieldPotential, lane),
                                .parameterId = vdp_param::SAMPLING_FREQ, .value = vdp::cfgDouble(1000.0)});
      machine.Write(reinterpret_cast<const VDPHeader*>(cfg.data()));
    }
    ticksPerSecond = machine.GetTimestampFreq(0, 0);
    BuildSecond();
  }

  // One data second, in 200 blocks; each packet's time is relative to the
  // second's start.
  void BuildSecond() {
    std::mt19937 rng(1234);
    const double blockTicks = ticksPerSecond / kBlocksPerSecond;
    for (int block = 0; block < kBlocksPerSecond; ++block) {
      std::vector<Bytes>& out = blocks.emplace_back();
      std::vector<std::uint64_t>& at = times.emplace_back();
      const auto t = std::uint64_t(block * blockTicks);
      for (int lane = 0; lane < topology.sourcesPerStage; ++lane) {
        const std::uint16_t n = topology.LaneChannels(lane);
        out.push_back(dataVdp(VDPTYPE_ANALOG_DEMUX_CONT, topology.Source(Stage::kSpikeBand, lane), n, kBlockSamples,
                              std::size_t(n) * kBlockSamples, rng));
        at.push_back(t);
        out.push_back(dataVdp(VDPTYPE_ANALOG_DEMUX_CONT, topology.Source(Stage::kFieldPotential, lane), n,
                              kFieldSamples, std::size_t(n) * kFieldSamples, rng));
        at.push_back(t);
        // Each channel's 5 spikes a second, spread over the blocks.
        for (std::uint16_t c = 1; c <= n; ++c) {
          if ((block + c) % (kBlocksPerSecond / kSpikesPerSecond) != 0) continue;
          out.push_back(dataVdp(VDPTYPE_SPIKE, topology.Source(Stage::kSorted, lane), c, 1, kSpikeSamples, rng));
          at.push_back(t + std::uint64_t(c % 97));
        }
      }
    }
  }

  // Feeds blocks [first, last) of data second `second`.
  void Feed(KV2WriteManagerAxn& manager, std::uint64_t second, int first, int last) {
    const auto base = std::uint64_t(double(second) * ticksPerSecond) + kStart;
    for (int b = first; b < last; ++b) {
      for (std::size_t i = 0; i < blocks[b].size(); ++i) {
        Bytes& v = blocks[b][i];
        const std::uint64_t ts = base + times[b][i];
        std::memcpy(&v[8], &ts, 8);
        manager.WriteVDP(reinterpret_cast<const VDPHeader*>(v.data()));
      }
    }
  }

  std::unique_ptr<KV2WriteManagerAxn> Open(const std::string& path) {
    auto m = std::make_unique<KV2WriteManagerAxn>(0);
    if (!m->OpenFile(path.c_str()) || !m->InitFile(machine, benchFolder())) return nullptr;
    Bytes start(16, 0);
    start[0] = VDPTYPE_RECORDINGSTARTSTOP;
    start[7] = VDPSTARTSTOP_START;
    std::memcpy(&start[8], &kStart, 8);
    m->WriteVDP(reinterpret_cast<const VDPHeader*>(start.data()));
    return m;
  }

  static constexpr std::uint64_t kStart = 1000000;
  enginetest::DemoTopology topology;
  VDPStateMachine machine;
  double ticksPerSecond = 0;
  std::vector<std::vector<Bytes>> blocks;
  std::vector<std::vector<std::uint64_t>> times;
};

// The anchor: bytes written in 128 KiB writes into a new file of the folder.
void rawWrite(const std::string& path, std::uint64_t bytes) {
  static const Bytes chunk(kRawWrite, 0x5A);
  auto fd = os::createFileForWriting(path);
  if (!fd) return;
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(kRawWrite, bytes - done));
    if (!os::writeFully(fd.value().get(), chunk.data(), n)) return;
    done += n;
  }
}

// The file bytes one data second gives, measured once per channel count.
std::uint64_t bytesPerDataSecond(std::uint16_t channels) {
  static std::map<std::uint16_t, std::uint64_t> measured;
  if (auto it = measured.find(channels); it != measured.end()) return it->second;
  DemoRecording rec(channels);
  const std::string path = benchFolder() + "/measure.kv2";
  auto m = rec.Open(path);
  const std::uint64_t before = m->GetWriter()->GetSize();
  for (std::uint64_t s = 0; s < 4; ++s) rec.Feed(*m, s, 0, kBlocksPerSecond);
  const std::uint64_t perSecond = (m->GetWriter()->GetSize() - before) / 4;
  m.reset();
  fs::remove(path);
  return measured[channels] = perSecond;
}

constexpr int kSecondsPerFile = 16;

void BM_KV2WriterAsFastAsItTakes(benchmark::State& state) {
  DemoRecording rec(std::uint16_t(state.range(0)));
  const std::string path = benchFolder() + "/fast.kv2";
  auto manager = rec.Open(path);
  if (!manager) return state.SkipWithError("cannot open the file");
  std::uint64_t second = 0;
  std::uint64_t written = 0;
  std::uint64_t at = manager->GetWriter()->GetSize();
  for (auto _ : state) {
    rec.Feed(*manager, second++, 0, kBlocksPerSecond);
    if (second % kSecondsPerFile == 0) {
      state.PauseTiming();
      written += manager->GetWriter()->GetSize() - at;
      manager = rec.Open(path);  // the old one is closed unfinished
      at = manager->GetWriter()->GetSize();
      state.ResumeTiming();
    }
  }
  written += manager->GetWriter()->GetSize() - at;
  state.SetBytesProcessed(std::int64_t(written));
  state.counters["data_s_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  manager.reset();
  fs::remove(path);
}

void BM_RawSequentialWrite(benchmark::State& state) {
  const std::uint64_t bytes = bytesPerDataSecond(std::uint16_t(state.range(0)));
  const std::string path = benchFolder() + "/raw";
  for (auto _ : state) rawWrite(path, bytes);
  state.SetBytesProcessed(std::int64_t(bytes * state.iterations()));
  fs::remove(path);
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 45 ms of data every 45 ms, as the client's data tick feeds it.
void BM_KV2WriterAtTheRealRate(benchmark::State& state) {
  DemoRecording rec(std::uint16_t(state.range(0)));
  const std::string path = benchFolder() + "/real.kv2";
  constexpr int kTickBlocks = 9;  // 45 ms
  constexpr int kDataSeconds = 3;
  for (auto _ : state) {
    auto manager = rec.Open(path);
    const double cpu0 = cpuSeconds();
    auto deadline = std::chrono::steady_clock::now();
    for (int s = 0; s < kDataSeconds; ++s) {
      for (int b = 0; b < kBlocksPerSecond; b += kTickBlocks) {
        rec.Feed(*manager, std::uint64_t(s), b, std::min(b + kTickBlocks, kBlocksPerSecond));
        deadline += std::chrono::microseconds(5000 * std::min(kTickBlocks, kBlocksPerSecond - b));
        std::this_thread::sleep_until(deadline);
      }
    }
    state.counters["cpu_per_data_s"] = (cpuSeconds() - cpu0) / kDataSeconds;
    manager.reset();
  }
  fs::remove(path);
}

std::uint64_t checkpointDataSeconds() {
  const char* v = std::getenv("SYNAPTRA_KV2_CHECKPOINT_SECONDS");
  const long n = v && *v ? std::atol(v) : 0;
  return n > 0 ? std::uint64_t(n) : 5;
}

// One checkpoint after that much data, and the anchor right after it, with the
// recording still on the disk: a raw write of as many bytes as the
// checkpoint wrote (its pending pages, indexes and header rewrites).
void BM_KV2Checkpoint(benchmark::State& state) {
  DemoRecording rec(std::uint16_t(state.range(0)));
  const std::string path = benchFolder() + "/checkpoint.kv2";
  const std::string raw = benchFolder() + "/raw";
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = rec.Open(path);
    const std::uint64_t seconds = checkpointDataSeconds();
    for (std::uint64_t s = 0; s < seconds; ++s) rec.Feed(*manager, s, 0, kBlocksPerSecond);
    const std::uint64_t before = manager->GetWriter()->GetSize();
    const std::uint64_t pending = before - fs::file_size(path);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    manager->Checkpoint();
    const auto t1 = Clock::now();
    state.PauseTiming();
    const std::uint64_t bytes = manager->GetWriter()->GetSize() - before + pending;
    const auto t2 = Clock::now();
    rawWrite(raw, bytes);
    const auto t3 = Clock::now();
    manager.reset();
    fs::remove(path);
    fs::remove(raw);
    state.counters["data_s"] = double(seconds);
    state.counters["checkpoint_MB"] = double(bytes) / 1e6;
    state.counters["checkpoint_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["raw_same_bytes_ms"] = std::chrono::duration<double, std::milli>(t3 - t2).count();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_KV2WriterAsFastAsItTakes)->Arg(64)->Arg(512)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSequentialWrite)->Arg(64)->Arg(512)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KV2WriterAtTheRealRate)->Arg(1024)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KV2Checkpoint)->Arg(1024)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
