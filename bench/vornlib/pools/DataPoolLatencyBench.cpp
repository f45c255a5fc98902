// Latency from a WriteVDP in this process to the OnVDP of a DataPoolMonitor
// in a reader process: one VDP in flight at a time, its send time (the os
// clock) carried in its timestamp, the arrival measured on the reader's side.

#include "vornlib/pools/DataPool.h"
#include "vornlib/os/Clock.h"
#include "vornlib/os/SharedMemory.h"

#include "BenchNamespace.h"
#include "support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kCapacityUnits = 1u << 20;

// Needs an even size of at least 16. The length field counts the 16-bit words after the 16-byte
// header: 144 gives 64, 8192 gives 4088 and 16 gives 0.
std::vector<std::uint8_t> packet(std::size_t bytes) {
  std::vector<std::uint8_t> v(bytes, 0x5A);
  v[0] = 80;
  v[1] = 1;
  const auto words = static_cast<std::uint16_t>((bytes - 16) / 2);
  std::memcpy(v.data() + 2, &words, 2);
  return v;
}

// Reorders v and returns the value at rank p * (n - 1), rounded down.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void BM_WriteToOnVdpLatency(benchmark::State& state) {
  BenchNamespace ns;
  DataPool pool;
  if (!pool.Open("Main", kCapacityUnits, true, true)) return state.SkipWithError("cannot create the pool");
  auto stamps = os::SharedMemory::open("LatencyStamps", 64, os::SharedMemory::Mode::OpenOrCreate);
  if (!stamps) return state.SkipWithError("cannot create the stamps");
  auto* words = static_cast<std::uint64_t*>(stamps->data());
  std::atomic_ref<std::uint64_t> count(words[0]);
  std::atomic_ref<std::uint64_t> latency(words[1]);
  testsupport::ChildProcess reader(std::string(SYNAPTRA_BENCH_HELPER_DIR) + "/latency_monitor",
                                   {"Main", "LatencyStamps"});
  if (reader.readLine() != "ready") return state.SkipWithError("the reader did not start");

  auto vdp = packet(static_cast<std::size_t>(state.range(0)));
  std::vector<double> samples;
  samples.reserve(1 << 20);
  // Starts from the present count, so only packets written from here on are waited for.
  std::uint64_t expected = count.load();
  for (auto _ : state) {
    const auto sent = static_cast<std::uint64_t>(os::counterNow());
    // Overwrites the timestamp at bytes 8 to 15. The clock is read before the write, so the cost
    // of WriteVDP is part of the latency.
    std::memcpy(vdp.data() + 8, &sent, 8);
    if (!pool.WriteVDP(vdp.data())) return state.SkipWithError("write refused");
    ++expected;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The reader has to store the latency before it raises the count with release order. Then this
    // acquire load makes the relaxed read below return the value of this packet.
    while (count.load(std::memory_order_acquire) < expected) {
      if (std::chrono::steady_clock::now() > deadline) return state.SkipWithError("the reader stopped");
      // Lets the reader run if both processes share a core.
      std::this_thread::yield();
    }
    // Nanoseconds to microseconds, as the counter names say.
    samples.push_back(double(latency.load(std::memory_order_relaxed)) / 1000.0);
  }
  // Each call may reorder the samples again; that changes no percentile and no maximum.
  state.counters["median_us"] = percentile(samples, 0.5);
  state.counters["p99_us"] = percentile(samples, 0.99);
  state.counters["p99.9_us"] = percentile(samples, 0.999);
  state.counters["max_us"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteToOnVdpLatency)->Arg(16)->Arg(144)->Arg(8192)->UseRealTime();

}  // namespace
