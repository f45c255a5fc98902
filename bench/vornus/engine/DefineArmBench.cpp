// Define and Arm of a 512-channel topology in the engine: a filter source
// of 512 channels feeding a thresholder of 512 channels (one private pool),
// both writing into "Main", with the plug-in of the tests standing for both.

#include "../../vornlib/BenchNamespace.h"
#include "BenchEngineFolder.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/HeadlessHost.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Construction brings the engine up to a defined topology and records the outcome in ok, which a
// benchmark must check before it uses app. The folder is declared first and so destroyed last,
// after the engine that works in it.
struct Engine {
  Engine() {
    // The same built module is copied under both names, so each of the two devices has a plug-in
    // file to itself.
    for (const char* n : {"Lowpass.so", "Crestal.so"})
      fs::copy_file(std::string(SYNAPTRA_BENCH_MODULE_DIR) + "/Lowpass.so", folder.PluginFolder() + "/" + n);
    host = std::make_unique<HeadlessHost>();
    host->GetOptions().m_ulConfigPoolSize = 256;
    app = std::make_unique<CVornusApp>(*host, folder.PluginFolder());
    app->InitVornus();
    // This machine is only a scratch pad for composing the topology. The engine gets its contents
    // through the settings file written below, not from this object.
    VDPStateMachine m;
    enginetest::define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 1024, .name = "Main"}).value());
    enginetest::defineDevice(m, 584, 3, VDPTYPE_ANALOG_DEMUX_CONT, 512, "Filter");
    enginetest::defineDevice(m, 600, 5, VDPTYPE_SPIKE, 512, "Thresholder");
    // The connection names sources 3 and 5, so it follows the two devices that define them.
    enginetest::define(m, vdp::buildSrcCxnDef({.startSourceId = 3, .endSourceId = 5, .startNumChannels = 512,
                                              .mappingFactor = 1, .endNumChannels = 512, .channelMap = {}})
                              .value());
    const std::string vrs = folder.Path() + "/bench.vrs";
    enginetest::writeVrs(vrs, m);
    ok = app->OpenDocumentFile(vrs) && app->GetServerState() == 3;
  }
  ~Engine() {
    // The application was built on a reference to the host, so it must go first.
    app.reset();
    host.reset();
  }
  BenchEngineFolder folder;
  std::unique_ptr<HeadlessHost> host;
  std::unique_ptr<CVornusApp> app;
  bool ok = false;
};

void BM_Define512Channels(benchmark::State& state) {
  // Declared before the engine so that it outlives it, as locals are destroyed in reverse order.
  BenchNamespace ns;
  Engine engine;
  if (!engine.ok) {
    state.SkipWithError("the topology did not define");
    return;
  }
  // Opening the file already left the server in state 3, so each pass repeats a definition and
  // does not make a first one.
  for (auto _ : state) {
    if (!engine.app->Define(true) || engine.app->GetServerState() != 3) state.SkipWithError("Define failed");
  }
}
// A fixed count stops the library from running the function several times to find one, which would
// build a new engine each time.
BENCHMARK(BM_Define512Channels)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Arm512Channels(benchmark::State& state) {
  BenchNamespace ns;
  Engine engine;
  if (!engine.ok) {
    state.SkipWithError("the topology did not define");
    return;
  }
  for (auto _ : state) {
    // Success needs both a true result and state 6 afterwards.
    if (!engine.app->Arm() || engine.app->GetServerState() != 6) state.SkipWithError("Arm failed");
  }
}
BENCHMARK(BM_Arm512Channels)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
