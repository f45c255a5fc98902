// Pool throughput across processes: one writer (this process) and reader
// processes that wait on their events and walk every VDP in place, beside a
// plain memcpy of the same packets into a ring of the same size.

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/os/SharedMemory.h"

#include "BenchNamespace.h"
#include "support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kCapacityUnits = 1u << 20;  // 16 MiB of data

std::vector<std::uint8_t> packet(std::size_t bytes) {
  std::vector<std::uint8_t> v(bytes, 0x5A);
  v[0] = 80;
  v[1] = 1;
  const auto words = static_cast<std::uint16_t>((bytes - 16) / 2);
  std::memcpy(v.data() + 2, &words, 2);
  return v;
}

// The pool, its readers and the word that stops them.
class ReaderSet {
 public:
  bool start(int readers) {
    if (!m_pool.Open("Main", kCapacityUnits, true, true)) return false;
    auto stop = os::SharedMemory::open("BenchStop", 64, os::SharedMemory::Mode::OpenOrCreate);
    if (!stop) return false;
    m_stop = std::move(stop.value());
    for (int i = 0; i < readers; ++i) {
      m_readers.push_back(std::make_unique<testsupport::ChildProcess>(
          std::string(SYNAPTRA_BENCH_HELPER_DIR) + "/pool_reader", std::vector<std::string>{"Main", "BenchStop"}));
      if (m_readers.back()->readLine() != "ready") return false;
    }
    return true;
  }
  // Stops the readers; the VDPs they walked and the overruns they saw.
  void finish(benchmark::State& state) {
    std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(m_stop.data())).store(1);
    std::uint64_t walked = 0, overruns = 0;
    for (auto& r : m_readers) {
      (void)m_pool.WriteVDP(packet(16).data());
      std::istringstream line(r->readLine());
      std::uint64_t w = 0, o = 0;
      line >> w >> o;
      walked += w;
      overruns += o;
      r->waitExit();
    }
    state.counters["walked_per_reader"] = double(walked) / double(m_readers.size());
    state.counters["overruns"] = double(overruns);
  }
  DataPool& pool() { return m_pool; }

 private:
  DataPool m_pool;
  os::SharedMemory m_stop;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> m_readers;
};

void BM_WriteVdp(benchmark::State& state) {
  BenchNamespace ns;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const int readers = static_cast<int>(state.range(1));
  ReaderSet set;
  if (!set.start(readers)) return state.SkipWithError("cannot start the pool and its readers");
  const auto vdp = packet(bytes);
  for (auto _ : state)
    if (!set.pool().WriteVDP(vdp.data())) return state.SkipWithError("write refused");
  set.finish(state);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteVdp)->Args({144, 0})->Args({144, 1})->Args({144, 4})->Args({8192, 1})->UseRealTime();

// The cost of a write after this many readers came and went beside a second
// writer object of the same process (each writer sees the other's handle of
// every reader event); 0 for the cost with none.
void BM_WriteVdpAfterDepartedReaders(benchmark::State& state) {
  BenchNamespace ns;
  const int departed = static_cast<int>(state.range(0));
  DataPool first, second;
  if (!first.Open("Main", kCapacityUnits, true, true) || !second.Open("Main", 0, false, true))
    return state.SkipWithError("cannot open the pool");
  const auto vdp = packet(144);
  for (int i = 0; i < departed; ++i) {
    DataPool reader;
    if (!reader.Open("Main", 0, false, false)) return state.SkipWithError("cannot open a reader");
    auto event = reader.CreateReaderEvent();
    if (!event || !first.WriteVDP(vdp.data()) || !second.WriteVDP(vdp.data()))
      return state.SkipWithError("reader event or write failed");
  }
  // Both writers have seen every reader leave.
  if (!first.WriteVDP(vdp.data()) || !second.WriteVDP(vdp.data())) return state.SkipWithError("write refused");
  for (auto _ : state)
    if (!first.WriteVDP(vdp.data())) return state.SkipWithError("write refused");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteVdpAfterDepartedReaders)->Arg(0)->Arg(500)->UseRealTime();

void BM_PoolWriterBatchOf32(benchmark::State& state) {
  BenchNamespace ns;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  ReaderSet set;
  if (!set.start(static_cast<int>(state.range(1)))) return state.SkipWithError("cannot start the pool and its readers");
  const auto vdp = packet(bytes);
  const auto* header = reinterpret_cast<const VDPHeader*>(vdp.data());
  for (auto _ : state) {
    DataPoolWriter writer(set.pool());
    for (int i = 0; i < 32; ++i)
      if (!writer.Write(header)) return state.SkipWithError("write refused");
  }
  set.finish(state);
  state.SetItemsProcessed(state.iterations() * 32);
  state.SetBytesProcessed(state.iterations() * 32 * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PoolWriterBatchOf32)->Args({144, 1})->Args({144, 4})->UseRealTime();

// The baseline: the same packets copied into a warm ring of the same size.
void BM_MemcpyBaseline(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> ring(std::size_t(kCapacityUnits) * 16, 0);
  const auto vdp = packet(bytes);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + bytes > ring.size()) at = 0;
    std::memcpy(ring.data() + at, vdp.data(), bytes);
    benchmark::DoNotOptimize(ring.data() + at);
    at += bytes;
  }
  benchmark::ClobberMemory();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(144)->Arg(8192);

}  // namespace
