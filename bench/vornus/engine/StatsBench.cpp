// One tick of the statistics thread over "Main" and "Config" with a writer
// between ticks, so the header words it reads have moved: at 2 ticks a
// second, the thread's share of a core is 2 x (ns per tick) / 1e9.

#include "vornus/engine/CStatsMgr.h"

#include "../../vornlib/BenchNamespace.h"
#include "vornlib/pools/DataPool.h"
#include "vornus/engine/HeadlessHost.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace {

struct Pools {
  BenchNamespace ns;
  DataPool main;
  DataPool config;
  std::array<std::uint8_t, 32> vdp{};
  Pools() {
    main.Open("Main", 1 << 20, true, true);
    config.Open("Config", 1 << 16, true, true);
    vdp[0] = 80;  // a digital event, one unit of payload
    vdp[2] = 8;
  }
};

// range(0): 1 while another thread writes into "Main" all the time, so the
// header lines the tick reads keep moving between cores.
void BM_StatsMeasure(benchmark::State& state) {
  Pools p;
  CStatsMgr stats;  // no window: its thread does nothing by itself
  stats.Begin(&p.main, &p.config);
  std::atomic<bool> stop{false};
  std::thread writer;
  if (state.range(0)) writer = std::thread([&] {
      while (!stop.load(std::memory_order_relaxed)) p.main.WriteVDP(p.vdp.data());
    });
  for (auto _ : state) {
    stats.Measure(CStatsMgr::kPeriodMs);
    benchmark::DoNotOptimize(stats.GetSnapshot());
  }
  stop = true;
  if (writer.joinable()) writer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatsMeasure)->ArgName("busyWriter")->Arg(0)->Arg(1)->UseRealTime();

// The measurement with the hint posted to the window and delivered there.
void BM_StatsWakeWithWindow(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "vornus_engine_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  Pools p;
  HeadlessHost host;
  std::uint64_t delivered = 0;
  host.AddHintListener([&](int, std::uint32_t) { ++delivered; });
  CStatsMgr stats(host, 3'600'000);
  stats.Begin(&p.main, &p.config);
  for (auto _ : state) {
    stats.OnWake();
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
BENCHMARK(BM_StatsWakeWithWindow);

}  // namespace
