// The client's .vrc settings document against the real server on the demo
// chain, at 64 and 512 channels: each channel with its own gain, threshold,
// spike-band filter, enable and three template units (with their
// tolerances).
//
// BM_VrcLoad: Open to the last reply (the defaults, the checks, the replay),
// with at most `window` requests outstanding; window 1 is one request at a
// time, as the replay would be if it waited for each reply. Counters: the
// settings sent and their rate, the acknowledged, "not applicable",
// refused and unanswered (the last two must be 0), and the client's CPU
// share of the wall time.
// BM_VrcSave: the state dump to the committed file; its size.
// The core count is in the benchmark's context line.

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/CVornControlDoc.h"

#include "BenchNamespace.h"
#include "support/DemoTopology.h"
#include "support/LogLines.h"
#include "support/ProgramFolder.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/state/StateCollector.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace p = vdp_param;
using Bytes = std::vector<std::uint8_t>;
using enginetest::DemoTopology;

// Units are numbered from 1 to this count on each channel. A channel gets four settings of its own
// plus two for each unit, so 4 + 2 x 3 = 10; at 64 channels that makes 640 commands, at 512
// channels 5120.
constexpr int kUnits = 3;

// A frame without a window. The prompt gets its default answer at once, so nothing waits for a
// user, and the data tick runs only from inside the message pump.
class BenchFrame : public ClientFrame {
 public:
  VornControlOptions& Options() override { return m_options; }
  VornControlVrcOptions& VrcOptions() override { return m_vrc; }
  VornControlColorOptions& ColorOptions() override { return m_colors; }
  void NotifyPanesExcept(int, const void*, std::uint32_t) override {}
  void PostNotify(int, std::uint8_t, std::uint16_t) override {}
  void PostCommand(int) override {}
  // The period is ignored: the callback is only kept, and each later pump runs it once.
  void StartDataTimer(unsigned, std::function<void()> onTick) override { m_tick = std::move(onTick); }
  void PumpMessages() override {
    // Pumps may come before the timer is started, and calling an empty std::function would throw.
    if (m_tick) m_tick();
  }
  void RemoveInvalidPanes() override {}
  bool HasSavedLayout() const override { return true; }
  void CreateViewLayout() override {}
  void ShowMainWindow() override {}
  bool OpenSettingsFile(const std::string&) override { return false; }
  vornui::PromptAnswer Ask(const vornui::PromptRequest& r) override {
    ++prompts;
    return r.defaultAnswer;
  }
  void SetStatusText(int, const std::string&) override {}
  VornControlOptions m_options;
  VornControlVrcOptions m_vrc;
  VornControlColorOptions m_colors;
  std::function<void()> m_tick;
  int prompts = 0;
};

// Collects packets back to back, header and payload, in the order they are written. It only
// appends, so whatever must lead the file has to be in out beforehand.
struct ToFile : DataWriter {
  bool Write(const VDPHeader* vdp) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    out.insert(out.end(), b, b + vdp::sizeBytes(vdp));
    return true;
  }
  Bytes out;
};

// The buffer may be a temporary of the caller's expression: it lives until Write has returned.
void put(VDPStateMachine& m, const VdpBuffer& vdp) { m.Write(reinterpret_cast<const VDPHeader*>(vdp.data())); }

// The raw bytes of the values in the machine's own byte order, four to a float, as a command's
// payload.
Bytes floats(const std::vector<float>& v) {
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// The demo's topology and the per-channel settings, as a saved file holds
// them. filter: the spike band's announced FILTER_PARAMS record.
Bytes vrcFile(const DemoTopology& t, const Bytes& filter) {
  // The settings are gathered in a state machine of this function's own and dumped from there; the
  // server sees none of them until the file is opened.
  VDPStateMachine m;
  enginetest::defineDemoTopology(m, t);
  put(m, vdp::buildCfg({.sourceId = 0, .parameterId = p::TIMESTAMP_FREQ, .value = vdp::cfgDouble(40000.0)}));
  const std::vector<float> wave = enginetest::demoUnitTemplate();
  // Channel numbers start again at 1 in each lane, so a setting is told apart by its source and
  // channel together.
  for (int lane = 0; lane < t.sourcesPerStage; ++lane) {
    const std::uint8_t emulo = t.Source(DemoTopology::kEmulo, lane);
    const std::uint8_t spikes = t.Source(DemoTopology::kSpikeBand, lane);
    const std::uint8_t thresholder = t.Source(DemoTopology::kThreshold, lane);
    const std::uint8_t sorter = t.Source(DemoTopology::kSorted, lane);
    for (std::uint16_t c = 1; c <= t.LaneChannels(lane); ++c) {
      // Gains run from 900 to 906 and repeat every seven channels: channel 8 gets 900 + 8 % 7 =
      // 901.
      put(m, vdp::buildCmd({.sourceId = emulo, .parameterId = p::GAIN, .channel = c}, floats({900.0f + c % 7}))
                 .value());
      // Thresholds run from -0.25 down to -0.259: channel 13 gets -0.25 - 0.001 x 3 = -0.253.
      put(m, vdp::buildCmd({.sourceId = thresholder, .parameterId = p::THRESHOLD, .channel = c},
                           floats({-0.25f - 0.001f * (c % 10)}))
                 .value());
      // The announced record is copied whole and only its channel is replaced, low byte first:
      // channel 300 becomes 44 in byte 8 and 1 in byte 9. The record must therefore be at least
      // ten bytes long.
      Bytes own = filter;
      own[8] = std::uint8_t(c);
      own[9] = std::uint8_t(c >> 8);
      m.Write(reinterpret_cast<const VDPHeader*>(own.data()));
      const std::uint8_t on = 1;
      put(m, vdp::buildCmd({.sourceId = spikes, .parameterId = p::ENABLE, .channel = c}, {&on, 1}).value());
      for (std::uint8_t unit = 1; unit <= kUnits; ++unit) {
        std::vector<float> shaped = wave;
        // The units of a channel share one wave shape and differ in height: factors 1.0, 1.2 and
        // 1.4 for units 1, 2 and 3.
        for (float& f : shaped) f *= 1.0f + 0.2f * (unit - 1);
        put(m, vdp::buildCmd({.sourceId = sorter, .parameterId = p::UNIT_TEMPLATE, .unit = unit, .channel = c},
                             floats(shaped))
                   .value());
        put(m, vdp::buildCmd({.sourceId = sorter, .parameterId = p::UNIT_SORT_TOLERANCE, .unit = unit, .channel = c},
                             floats({0.08f}))
                   .value());
      }
    }
  }
  ToFile file;
  // The version packet has to go in before the state dump, which appends behind it.
  const VdpBuffer version = vdp::buildVersion();
  file.out.assign(version.data(), version.data() + version.size());
  // Held to the end of the function, so that the state cannot change under the collector while it
  // is written out.
  const auto hold = m.Acquire();
  m.GetCollector().WriteState(file,
                              StateCollector::kDevices | StateCollector::kSources | StateCollector::kDataPools |
                                  StateCollector::kCfgValues | StateCollector::kCmdValues,
                              true, VDPSUBTYPE_ACK);
  return file.out;
}

// The server on the demo of that many channels and the client connected
// to it, kept for every benchmark of that size.
class System {
 public:
  // Each failed step returns early and leaves m_ready false, which systemOf turns into a null
  // pointer. The object still counts as constructed, so its destructor runs and stops a server
  // that was already started.
  explicit System(std::uint16_t channels) {
    m_demo.channels = channels;
    m_demo.sourcesPerStage = DemoTopology::SourcesNeeded(channels);
    m_demo.templateUnits = false;
    // Subscribed before the client exists, because LastOutcome and Tail read their results from
    // these lines.
    m_log.AddSubscriber(&m_lines);
    m_program.InstallPlugin(BENCH_EMULO, "Emulo.so");
    m_program.InstallPlugin(BENCH_DIVARO, "Divaro.so");
    m_program.InstallPlugin(BENCH_CRESTAL, "Crestal.so");
    m_program.InstallPlugin(BENCH_SORTIVA, "Sortiva.so");
    const std::string vrs = m_program.Path() + "/demo.vrs";
    if (!enginetest::writeDemoVrs(vrs, m_demo)) return;
    m_server.emplace(m_program.StartServer({"--no-autoload", vrs}));
    if (!enginetest::ProgramFolder::WaitForLine(*m_server, "Define completed.") ||
        !enginetest::ProgramFolder::WaitForServer())
      return;
    m_app = std::make_unique<CVornControlApp>(m_frame, 10000);
    if (m_app->ConnectToServer() != 0) return;
    Bytes filter;
    {
      VDPStateMachine& mirror = m_app->GetStateMachine();
      auto lock = mirror.Acquire();
      // The record comes from the client's mirror of the server's state. The pointer is used only
      // under the lock; the bytes are copied out before the scope ends.
      const VDPHeader* announced =
          mirror.GetCollector().GetCmd(m_demo.Source(DemoTopology::kSpikeBand, 0), 0, p::FILTER_PARAMS, 0);
      if (!announced) return;
      const auto* b = reinterpret_cast<const std::uint8_t*>(announced);
      filter.assign(b, b + vdp::sizeBytes(announced));
    }
    m_vrc = m_program.Path() + "/settings.vrc";
    const Bytes file = vrcFile(m_demo, filter);
    std::FILE* f = std::fopen(m_vrc.c_str(), "wb");
    if (!f) return;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first in the test, so the file is closed even after a short write. Its result
    // matters because buffered bytes may reach the disk only then.
    if (std::fclose(f) != 0 || !written) return;
    m_ready = true;
  }
  ~System() {
    // The client goes while its server still runs, and the log lines are unsubscribed last, after
    // anything the client logs on its way out.
    m_app.reset();
    if (m_server) {
      m_server->kill(SIGINT);
      m_server->waitExit(20000);
    }
    m_log.RemoveSubscriber(&m_lines);
  }
  bool Ready() const { return m_ready; }
  std::string Tail(std::size_t n = 20) { return m_lines.Tail(n); }
  CVornControlApp& App() { return *m_app; }
  BenchFrame& Frame() { return m_frame; }
  const std::string& Vrc() const { return m_vrc; }
  // A different file from Vrc(), so that saving does not change what the loads read.
  std::string Saved() const { return m_program.Path() + "/saved.vrc"; }
  // The last outcome line's counts: sent, acknowledged, not applicable,
  // refused, unanswered.
  std::optional<std::array<std::size_t, 5>> LastOutcome() {
    std::lock_guard g(m_lines.lock);
    // Newest first, since the lines of earlier loads are still in the list.
    for (auto it = m_lines.lines.rbegin(); it != m_lines.lines.rend(); ++it) {
      const auto colon = it->find(": ");
      if (it->rfind("Loaded configuration from ", 0) != 0 || colon == std::string::npos) continue;
      std::array<std::size_t, 5> n{};
      // A line counts only if all five numbers are read; otherwise the search goes on to older
      // lines.
      if (std::sscanf(it->c_str() + colon + 2,
                      "%zu settings sent, %zu acknowledged, %zu not applicable, %zu refused, %zu unanswered", &n[0],
                      &n[1], &n[2], &n[3], &n[4]) == 5)
        return n;
    }
    return std::nullopt;
  }

 private:
  // Declared first, so it is set up before the other members and destroyed after them.
  BenchNamespace m_namespace;
  VornLog m_log;
  testsupport::LogLines m_lines;
  DemoTopology m_demo;
  enginetest::ProgramFolder m_program;
  std::optional<testsupport::ChildProcess> m_server;
  BenchFrame m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  std::string m_vrc;
  bool m_ready = false;
};

std::map<int, std::unique_ptr<System>>& systems() {
  static std::map<int, std::unique_ptr<System>> all;
  return all;
}

// One system at a time: each has a namespace of its own, which the
// process's environment names.
System* systemOf(int channels) {
  auto& all = systems();
  // Asking for 512 while 64 is held destroys the 64-channel system, server included, before the
  // new one is built.
  for (auto it = all.begin(); it != all.end();) it = it->first == channels ? std::next(it) : all.erase(it);
  auto& s = all[channels];
  // A system that failed to start stays in the map, so later runs of the same size are skipped
  // without another attempt.
  if (!s) s = std::make_unique<System>(std::uint16_t(channels));
  return s->Ready() ? s.get() : nullptr;
}

double cpuSeconds() {
  // User plus system time of all threads in this process. The server is a process of its own and
  // is not counted.
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

void BM_VrcLoad(benchmark::State& state) {
  System* system = systemOf(int(state.range(0)));
  if (!system) {
    state.SkipWithError("the server on the demo did not start");
    return;
  }
  CVornControlApp& app = system->App();
  // Set on every run, because runs of the same size share one application, which would otherwise
  // keep the previous window.
  app.SetReplayWindow(int(state.range(1)));
  std::size_t sent = 0, acknowledged = 0, notApplicable = 0, refused = 0, unanswered = 0;
  double wall = 0, cpu = 0;
  int failed = 0;
  for (auto _ : state) {
    // A document of another file, so that the open is no reopening.
    app.NewDocument();
    const double cpu0 = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = app.OpenDocumentFile(system->Vrc());
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpuSeconds() - cpu0;
    const auto outcome = system->LastOutcome();
    if (!loaded || !outcome) {
      // Only the first failure prints the log's tail; a failed load adds nothing to the outcome
      // sums.
      if (!failed) std::fprintf(stderr, "%s", system->Tail().c_str());
      ++failed;
      continue;
    }
    sent += (*outcome)[0];
    acknowledged += (*outcome)[1];
    notApplicable += (*outcome)[2];
    refused += (*outcome)[3];
    unanswered += (*outcome)[4];
  }
  if (failed) state.SkipWithError("a load failed");
  const double n = double(state.iterations());
  state.counters["settings"] = double(sent) / n;
  state.counters["settings/s"] = wall > 0 ? double(sent) / wall : 0;
  state.counters["acked"] = double(acknowledged) / n;
  state.counters["n/a"] = double(notApplicable) / n;
  state.counters["refused"] = double(refused) / n;
  state.counters["unanswered"] = double(unanswered) / n;
  // Can exceed 1 when several threads of the client are busy at once.
  state.counters["client_cpu"] = wall > 0 ? cpu / wall : 0;
}

void BM_VrcSave(benchmark::State& state) {
  System* system = systemOf(int(state.range(0)));
  if (!system) {
    state.SkipWithError("the server on the demo did not start");
    return;
  }
  CVornControlApp& app = system->App();
  // The loads before may have left another window. This load is preparation and lies outside the
  // timed loop.
  app.SetReplayWindow(64);
  if (!app.OpenDocumentFile(system->Vrc())) {
    state.SkipWithError("the settings did not load");
    return;
  }
  for (auto _ : state)
    if (!app.SaveDocumentAs(system->Saved())) {
      state.SkipWithError("the save failed");
      // SkipWithError does not end a range-based loop by itself.
      break;
    }
  std::error_code error;
  state.counters["bytes"] = double(std::filesystem::file_size(system->Saved(), error));
}

// Real time is reported because a load largely depends on the server's replies. The arguments are
// grouped by channel count so that the three windows share one server; a full run starts four, two
// here and two for the saves.
BENCHMARK(BM_VrcLoad)
    ->ArgNames({"channels", "window"})
    ->Args({64, 1})
    ->Args({64, 64})
    ->Args({64, 128})
    ->Args({512, 1})
    ->Args({512, 64})
    ->Args({512, 128})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_VrcSave)->ArgName("channels")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The servers end before the namespaces go.
  systems().clear();
  benchmark::Shutdown();
  return 0;
}
