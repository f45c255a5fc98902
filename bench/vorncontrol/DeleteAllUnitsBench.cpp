// Delete All Units on All Channels of a 512-channel Sortiva source against
// the real server on the demo chain (in the benchmark's own namespace),
// data running, one template unit on every channel before each iteration.
// The application runs in this process; its message pump is the data
// tick, as the window's timer would run it when the pump lets it.
//
// op_ms: the command's time (the iteration time). gap_ms: the longest
// interval without a tick during it (from its start to the first tick,
// between ticks, from the last tick to its end), the time the display
// stands still. ticks: ticks during it (its 3 x 512 requests go one at a
// time); cores: the machine's.

#include "vorncontrol/core/CVornControlApp.h"

#include "BenchNamespace.h"
#include "DemoClient.h"
#include "ServerDrain.h"
#include "support/DemoTopology.h"
#include "support/ProgramFolder.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/sorting/UnitInfo.h"
#include "vornlib/sorting/Sorter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using enginetest::DemoTopology;

constexpr std::uint16_t kChannels = 512;

// Each pump is one data tick, timed.
class TickFrame : public benchclient::BenchFrame {
 public:
  void PumpMessages() override {
    if (inTick || !tick) return;
    const double start = GetSeconds();
    longestGap = std::max(longestGap, start - lastTick);
    lastTick = start;
    ++ticks;
    inTick = true;
    tick();
    inTick = false;
  }

  std::function<void()> tick;
  bool inTick = false;
  double lastTick = 0, longestGap = 0;
  long ticks = 0;
};

class Rig {
 public:
  static Rig& Get() {
    if (!Instance()) Instance().reset(new Rig);
    return *Instance();
  }
  // Before the process's statics go: the ones the application made after
  // the rig (a sorter lock, say) would go first.
  static void Shutdown() { Instance().reset(); }
  ~Rig() {
    if (m_app && m_app->GetServerState() >= 7) {
      ConfigAPI other(nullptr, 10000);
      (void)other.StopData();
    }
    m_app.reset();
    if (m_server) {
      m_server->kill(SIGINT);
      if (m_server->waitExit(20000) == -1) {
        m_server->kill(SIGKILL);
        (void)m_server->waitExit(5000);
      }
    }
    m_drain.reset();
  }
  const std::string& Error() const { return m_error; }
  CVornControlApp& App() { return *m_app; }
  TickFrame& Frame() { return m_frame; }
  std::uint8_t Sorted() const { return m_demo.Source(DemoTopology::kSorted, 0); }

  bool Pump(const std::function<bool()>& done, double seconds) {
    const double until = GetSeconds() + seconds;
    while (!done()) {
      if (GetSeconds() > until) return false;
      m_frame.PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  int UnitsLeft() {
    int n = 0;
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch) n += m_app->GetUnitCount(Sorted(), ch);
    return n;
  }
  // One template unit on every channel, from a few constant spikes.
  bool DefineUnits() {
    const std::int32_t samples = [&] {
      auto lock = m_app->GetStateMachine().Acquire();
      return m_app->GetStateMachine().GetSamplesPerSpike(Sorted(), 0);
    }();
    if (samples <= 0) return false;
    const std::uint16_t words = std::uint16_t(2 * samples);
    std::vector<std::vector<std::uint8_t>> spikes(5, std::vector<std::uint8_t>(VDPUnits(words) * 16, 0));
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch) {
      std::unique_ptr<UnitInfo> unit = CreateUnitInfo(sort_method::kTemplate, Sorted(), ch, 1, 1, samples);
      if (!unit) return false;
      for (std::size_t i = 0; i < spikes.size(); ++i) {
        std::vector<std::uint8_t>& b = spikes[i];
        b[vdp_layout::kType] = VDPTYPE_SPIKE;
        b[vdp_layout::kSourceId] = Sorted();
        std::memcpy(&b[vdp_layout::kLengthWords], &words, 2);
        std::memcpy(&b[vdp_layout::kChannel], &ch, 2);
        b[vdp_layout::kTrodality] = 1;
        const float v = -0.3f + 0.01f * float(i);
        for (std::int32_t s = 0; s < samples; ++s) std::memcpy(&b[16 + 4 * std::size_t(s)], &v, 4);
        unit->m_spikes.emplace_back(b);
      }
      if (!m_app->DefineUnit(*unit, true)) return false;
    }
    return Pump([&] { return UnitsLeft() == kChannels; }, 30);
  }

 private:
  Rig() {
    m_demo.channels = kChannels;
    m_demo.sourcesPerStage = DemoTopology::SourcesNeeded(kChannels);
    if (const std::string why = m_demo.Check(); !why.empty()) {
      m_error = why;
      return;
    }
    m_program.InstallPlugin(BENCH_EMULO, "Emulo.so");
    m_program.InstallPlugin(BENCH_DIVARO, "Divaro.so");
    m_program.InstallPlugin(BENCH_CRESTAL, "Crestal.so");
    m_program.InstallPlugin(BENCH_SORTIVA, "Sortiva.so");
    // The demo's settings: the template method and a unit on every channel.
    const std::string vrc = m_program.Path() + "/demo.vrc";
    if (!enginetest::writeDemoVrc(vrc, m_demo)) {
      m_error = "no settings file";
      return;
    }
    m_server.emplace(m_program.StartServer({"--no-autoload", vrc}));
    if (!enginetest::ProgramFolder::WaitForLine(*m_server, "Define completed.", nullptr, 60000) ||
        !enginetest::ProgramFolder::WaitForServer()) {
      m_error = "the server did not define the demo";
      return;
    }
    m_drain.emplace(*m_server);
    m_app = std::make_unique<CVornControlApp>(m_frame, 10000);
    m_frame.tick = [this] { m_app->ProcessDataPools(); };
    if (m_app->ConnectToServer() != 0) {
      m_error = "no connection";
      return;
    }
    constexpr std::uint16_t kArmParameter = 98;
    ConfigAPI other(nullptr, 10000);
    if (other.SetCfg(kArmParameter, 0, 0, 0) != ConfigAPI::kReplyAck ||
        !Pump([&] { return m_app->GetServerState() == 6; }, 20) || other.StartData() != ConfigAPI::kReplyAck ||
        !Pump([&] { return m_app->GetServerState() == 7; }, 20)) {
      m_error = "data did not start";
      return;
    }
    m_app->SetCurrentSource(Sorted());
    if (m_app->GetCurrentSourceOfKind(VDPCATEGORY_SPIKE) != Sorted()) m_error = "the sorter is not current";
  }
  static std::unique_ptr<Rig>& Instance() {
    static std::unique_ptr<Rig> rig;
    return rig;
  }

  BenchNamespace m_namespace;
  DemoTopology m_demo;
  enginetest::ProgramFolder m_program;
  std::optional<testsupport::ChildProcess> m_server;
  std::optional<benchclient::ServerDrain> m_drain;
  TickFrame m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  std::string m_error;
};

void BM_DeleteAllUnitsOnAllChannels(benchmark::State& state) {
  Rig& rig = Rig::Get();
  if (!rig.Error().empty()) return state.SkipWithError(rig.Error().c_str());
  TickFrame& frame = rig.Frame();
  double gap = 0, op = 0;
  long ticks = 0;
  for (auto _ : state) {
    if (rig.UnitsLeft() != kChannels && !rig.DefineUnits()) return state.SkipWithError("the units were not defined");
    const long ticksBefore = frame.ticks;
    const double start = GetSeconds();
    frame.lastTick = start;
    frame.longestGap = 0;
    rig.App().OnDeleteAllUnitsOnAllChannels();
    const double end = GetSeconds();
    state.SetIterationTime(end - start);
    gap = std::max({gap, frame.longestGap, end - frame.lastTick});
    op = std::max(op, end - start);
    ticks += frame.ticks - ticksBefore;
    if (!rig.Pump([&] { return rig.UnitsLeft() == 0; }, 30)) return state.SkipWithError("units were left");
  }
  state.counters["gap_ms"] = 1e3 * gap;
  state.counters["op_max_ms"] = 1e3 * op;
  state.counters["ticks"] = double(ticks) / double(state.iterations());
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_DeleteAllUnitsOnAllChannels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Rig::Shutdown();
  benchmark::Shutdown();
  return 0;
}
