// VornNet on the loopback: a serving bridge on "Main" and a connecting bridge
// on "Local" in one process. Each iteration writes a batch of VDPs into
// "Main" and waits until all have been written into "Local" on the other
// side: bytes per second through the bridge, and the time of one batch.

#include "vornus/engine/DataPoolNet.h"

#include "../../vornlib/BenchNamespace.h"
#include "vornlib/pools/DataPool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Joined {
  BenchNamespace ns;
  DataPool main;
  DataPool local;
  DataPoolNet server{nullptr, 0};
  DataPoolNet client{nullptr, 0};
  bool ok = false;
  Joined() {
    if (!main.Open("Main", 1 << 20, true, true) || !local.Open("Local", 1 << 20, true, true)) return;
    if (!server.Serve(0, {&main}) || !client.Connect("127.0.0.1", server.GetPort(), &local, "Main")) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.GetLastEvent() != 1 || client.GetLastEvent() != 1) {
      if (std::chrono::steady_clock::now() > until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ok = true;
  }
};

// range(0): units per VDP (1 = a 16-byte event, 65 = a 1 KB block of
// continuous samples); range(1): VDPs per batch.
void BM_VornNetBatch(benchmark::State& state) {
  Joined j;
  if (!j.ok) {
    state.SkipWithError("the bridges did not join");
    return;
  }
  const auto units = static_cast<std::uint32_t>(state.range(0));
  const auto batch = static_cast<int>(state.range(1));
  std::vector<std::uint8_t> vdp(std::size_t(units) * 16, 0x5A);
  vdp[0] = 80;
  vdp[1] = 1;
  vdp[2] = static_cast<std::uint8_t>((units - 1) * 8);
  vdp[3] = static_cast<std::uint8_t>(((units - 1) * 8) >> 8);
  for (auto _ : state) {
    const std::uint64_t target = j.local.GetVDPsWritten() + static_cast<std::uint64_t>(batch);
    for (int i = 0; i < batch; ++i) j.main.WriteVDP(vdp.data());
    while (j.local.GetVDPsWritten() < target) std::this_thread::yield();
  }
  state.SetBytesProcessed(state.iterations() * batch * static_cast<std::int64_t>(vdp.size()));
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_VornNetBatch)
    ->ArgNames({"units", "batch"})
    ->Args({1, 1})
    ->Args({1, 256})
    ->Args({65, 256})
    ->UseRealTime();

}  // namespace
