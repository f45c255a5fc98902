// A Cmd request through "Config" to a device client of an engine in another
// process and back, as a client program sends it with ConfigAPI: the round
// trip, its median and 99th percentile.

#include "../../vornlib/BenchNamespace.h"
#include "support/ChildProcess.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/base/VornClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The engine host of the tests with the test plug-in in its own folder.
struct EngineProcess {
  EngineProcess() {
    char pattern[] = "/tmp/synaptra-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    fs::create_directory(folder + "/DeviceClients");
    fs::copy_file(std::string(SYNAPTRA_BENCH_MODULE_DIR) + "/Lowpass.so", folder + "/DeviceClients/Lowpass.so");
    host.emplace(std::string(SYNAPTRA_BENCH_ENGINE_HOST), std::vector<std::string>{folder + "/DeviceClients", "1000"});
    for (std::string line = host->readLine(20000); !line.empty(); line = host->readLine(20000))
      if (line == "ready") {
        ready = true;
        break;
      }
  }
  ~EngineProcess() {
    if (host) host->writeLine("quit");
    host.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::string folder;
  std::optional<testsupport::ChildProcess> host;
  bool ready = false;
};

void BM_CmdRoundTripToDeviceClient(benchmark::State& state) {
  BenchNamespace ns;
  EngineProcess engine;
  if (!engine.ready) {
    state.SkipWithError("engine host did not start");
    return;
  }
  InitHighResTimer();
  ConfigAPI api(nullptr, 5000);
  std::vector<double> trips;
  std::uint32_t value = 0;
  for (auto _ : state) {
    const double start = GetSeconds();
    if (api.SendCmd(20100, 3, 0, ++value, 0, VDPSUBTYPE_REQ) != ConfigAPI::kReplyAck) {
      state.SkipWithError("request not acknowledged");
      return;
    }
    trips.push_back(GetSeconds() - start);
  }
  std::sort(trips.begin(), trips.end());
  if (trips.empty()) return;
  state.counters["median_us"] = trips[trips.size() / 2] * 1e6;
  state.counters["p99_us"] = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)] * 1e6;
}
BENCHMARK(BM_CmdRoundTripToDeviceClient)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
