// Spikes sorted per second through the Sortiva module: an engine in this
// process loads it from its DeviceClients folder, the benchmark writes
// spikes into Sortiva's input pool in blocks of 100 and waits until all of
// them are in the output pool, sorted by one template unit per channel.

#include "../../vornlib/BenchNamespace.h"
#include "../../vornus/engine/BenchEngineFolder.h"
#include "SortivaTestSupport.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/HeadlessHost.h"
#include "vornus/engine/VornusOptions.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace {

using namespace sortivatest;
namespace p = vdp_param;

// Brings up the whole engine in its constructor and takes it down in its destructor. Any failed
// step returns early and leaves ok false, so the benchmark must test ok before it touches a pool.
// The folder is declared first and so destroyed last, after the app that was given its path.
struct Engine {
  explicit Engine(std::uint16_t channels) {
    std::filesystem::copy_file(SORTIVA_BENCH_MODULE, folder.PluginFolder() + "/Sortiva.so");
    std::filesystem::copy_file(SORTIVA_BENCH_SPIKE_SOURCE, folder.PluginFolder() + "/Crestal.so");
    host->GetOptions().m_ulConfigPoolSize = 256;
    app = std::make_unique<CVornusApp>(*host, folder.PluginFolder());
    app->InitVornus();
    VDPStateMachine m;
    defineChains(m, {{.spikeSource = 5, .sortSource = 6, .channels = channels}});
    const std::string vrs = folder.Path() + "/bench.vrs";
    enginetest::writeVrs(vrs, m);
    if (!app->OpenDocumentFile(vrs) || app->GetServerState() != 3) return;
    ConfigAPI api(app->GetConfigDataPool(), 5000);
    // Channels count from 1, and each gets the template and the tolerance of its unit 1; one
    // refused request abandons the setup.
    for (std::uint16_t ch = 1; ch <= channels; ++ch) {
      const Bytes t = cmd(6, p::UNIT_TEMPLATE, ch, 1, floats(unitWave(ch)));
      const Bytes tol = cmd(6, p::UNIT_SORT_TOLERANCE, ch, 1, f32(kTolerance));
      if (api.SendRequest(reinterpret_cast<const VDPHeader*>(t.data())) != 0 ||
          api.SendRequest(reinterpret_cast<const VDPHeader*>(tol.data())) != 0)
        return;
    }
    // The pools are looked up only once StartData has succeeded. The benchmark dereferences both
    // pointers on the strength of ok alone.
    ok = app->StartData() && app->GetInputDataPool(6) && app->GetDataPool(1);
  }
  // Also runs after a setup that stopped halfway. The app holds a reference to the host, so it
  // goes first.
  ~Engine() {
    if (app) app->StopData();
    app.reset();
    host.reset();
  }
  BenchEngineFolder folder;
  std::unique_ptr<HeadlessHost> host = std::make_unique<HeadlessHost>();
  std::unique_ptr<CVornusApp> app;
  bool ok = false;
};

void BM_SortedSpikesPerSecond(benchmark::State& state) {
  BenchNamespace ns;
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  Engine engine(channels);
  if (!engine.ok) {
    state.SkipWithError("the engine did not start");
    return;
  }
  DataPool& input = *engine.app->GetInputDataPool(6);
  DataPool& output = *engine.app->GetDataPool(1);
  constexpr int kBlock = 100, kBlocks = 10;
  std::vector<Bytes> spikes;
  // The packets are built once, outside the timing. With 32 channels, 100 spikes give channels 1
  // to 4 four each and the others three.
  for (int k = 0; k < kBlock; ++k) spikes.push_back(spikeVdp(5, std::uint16_t(1 + k % channels), 0, true));
  std::uint64_t ts = 1;
  for (auto _ : state) {
    // The pool's count runs on across iterations, so the target is set 1000 above its value before
    // this iteration writes.
    const std::uint64_t target = output.GetVDPsWritten() + kBlock * kBlocks;
    for (int b = 0; b < kBlocks; ++b) {
      DataPoolWriter writer(input);
      if (!writer.IsLocked()) {
        state.SkipWithError("input lock");
        return;
      }
      for (Bytes& s : spikes) {
        // Only the timestamp at byte 8 changes between writes, and it keeps rising through all
        // iterations.
        byteorder::storeLe64(&s[8], ts++);
        writer.Write(reinterpret_cast<const VDPHeader*>(s.data()));
      }
    }
    while (output.GetVDPsWritten() < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBlock * kBlocks);
  state.counters["channels"] = channels;
}
// Wall-clock time, because the rate must include the wait for the engine and not just this
// thread's CPU time.
BENCHMARK(BM_SortedSpikesPerSecond)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
