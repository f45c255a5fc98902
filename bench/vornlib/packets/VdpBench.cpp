/*
 * Measures reading packets in memory: walking a buffer of spikes and reading two header fields of
 * each, and parsing a single command. A memcpy of the same spike buffer gives a byte rate to hold
 * the walk against. Inputs are built before the timed loops.
 */
#include "vornlib/packets/Vdp.h"
#include "vornlib/packets/VdpParams.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// 4 MiB of spike VDPs of 32 float samples each, as a pool reader sees them.
std::vector<std::uint8_t> spikeStream() {
  constexpr std::uint16_t kLengthWords = 64;
  const std::size_t size = VDPUnits(kLengthWords) * vdp_layout::kUnitBytes;
  // Rounds down to whole packets so that the walk ends on a boundary: at 144 bytes each, 29,127
  // fit, which is 4,194,288 bytes.
  std::vector<std::uint8_t> buffer((4u << 20) / size * size);
  // The fixed seed gives every run the same channels, from 1 to 128.
  std::mt19937 rng(42);
  for (std::size_t off = 0; off < buffer.size(); off += size) {
    std::uint8_t* v = buffer.data() + off;
    v[0] = VDPTYPE_SPIKE;
    byteorder::storeLe16(v + vdp_layout::kLengthWords, kLengthWords);
    byteorder::storeLe16(v + vdp_layout::kChannel, std::uint16_t(rng() % 128 + 1));
    byteorder::storeLe64(v + vdp_layout::kTimestamp, off);
  }
  return buffer;
}

void BM_WalkAndReadHeaders(benchmark::State& state) {
  const auto buffer = spikeStream();
  std::int64_t vdps = 0;
  for (auto _ : state) {
    // A walker is used up by its pass, so each iteration needs a new one.
    vdp::Walker walker(buffer);
    std::uint64_t sum = 0;
    while (auto v = walker.next()) {
      sum += GetVDPChannel(v->data()) + GetVDPTimestamp(v->data());
      ++vdps;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(vdps);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(buffer.size()));
}
BENCHMARK(BM_WalkAndReadHeaders);

// Baseline: copying the same bytes once.
void BM_MemcpyBaseline(benchmark::State& state) {
  const auto buffer = spikeStream();
  std::vector<std::uint8_t> copy(buffer.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), buffer.data(), buffer.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(buffer.size()));
}
BENCHMARK(BM_MemcpyBaseline);

void BM_CmdReadAndValue(benchmark::State& state) {
  const std::uint8_t value[] = {0x00, 0x00, 0x80, 0xBE};
  const auto cmd = vdp::buildCmd({.sourceId = 3, .parameterId = 200, .channel = 5}, value);
  const auto bytes = cmd.value().bytes();
  for (auto _ : state) {
    auto r = vdp::CmdReader::read(bytes);
    benchmark::DoNotOptimize(r.value().parameterId() + r.value().channel() + r.value().value()[3]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CmdReadAndValue);

}  // namespace
