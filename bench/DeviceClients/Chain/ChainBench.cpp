// The demo's chain in the real server at 40 kHz: per group of channels an
// Emulo wide-band source (square wave of 10 Hz: a fall, and so a spike,
// every 200 ms a channel), a Divaro spike
// source (580) and field-potential source (582) on it, a Crestal source on
// the spike band and a Sortiva source on that; the sorted spikes and the
// field potentials go into "Main", which this process reads as one reader.
//
// Per channel count: the loss counters of the server at Data Stop (every one
// must be 0), overruns of the reader of "Main", the end-to-end latency of the
// spikes and the CPU share of each stage's threads.
//
// Environment: SYNAPTRA_CHAIN_SECONDS (run time, default 2),
// SYNAPTRA_CHAIN_CHANNELS (counts to try, comma-separated, default 64),
// SYNAPTRA_CHAIN_SOURCE_CHANNELS (channels per source of each stage,
// default 128), SYNAPTRA_CHAIN_SPIKE_BAND (1: the spike band goes into "Main"
// too, as in the demo, and a recording client records it; default 0).
//
// SYNAPTRA_CHAIN_RECORD (kv2, kvx, both or none, comma-separated; default
// none) adds a run per value in which the client program's core records
// beside the chain: its application object on a frame without a window, its
// data tick at its period (SYNAPTRA_CHAIN_TICK_MS, 100 or 45; default 100),
// recording into a temporary folder for the measured seconds. Such a run
// also reports whether the client kept up (its reader of "Main" never
// lapped, no message box, writer error or logged loss), the CPU of its
// thread, the tick's timing and the file bytes a second.

#include "../../vornlib/BenchNamespace.h"
#include "support/EngineFixture.h"
#include "support/LogLines.h"
#include "support/ProgramFolder.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/ThreadName.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace p = vdp_param;
using enginetest::Bytes;
using enginetest::define;
using enginetest::ProgramFolder;

constexpr std::uint8_t kSourcesPerGroup = 5;
constexpr float kThreshold = -0.15f;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::vector<int> envCounts() {
  std::vector<int> out;
  const char* v = std::getenv("SYNAPTRA_CHAIN_CHANNELS");
  std::stringstream in(v && *v ? v : "64");
  for (std::string item; std::getline(in, item, ',');)
    if (const int n = std::atoi(item.c_str()); n > 0) out.push_back(n);
  return out;
}

struct Group {
  std::uint8_t wide, spike, fp, cut, sort;
  std::uint16_t channels;
};

std::vector<Group> groupsOf(int channels, int perSource) {
  std::vector<Group> out;
  for (int first = 0; first < channels; first += perSource) {
    const auto base = std::uint8_t(1 + kSourcesPerGroup * out.size());
    out.push_back({base, std::uint8_t(base + 1), std::uint8_t(base + 2), std::uint8_t(base + 3),
                   std::uint8_t(base + 4), std::uint16_t(std::min(perSource, channels - first))});
  }
  return out;
}

void writeTopology(const std::string& vrs, int channels, const std::vector<Group>& groups, bool spikeBandToMain) {
  VDPStateMachine m;
  // 64 MB, or 4 s of the spike band: a few seconds of the largest runs, so a
  // slow reader shows as an overrun of its own and never stalls the chain.
  const double spikeBandBlocks = spikeBandToMain ? 4 * 4.0 * 40000 * channels / 16384 : 0;
  const auto blocks = std::uint32_t(std::max(4096.0, std::min(spikeBandBlocks, double(vdp::kMaxDataPoolDefSize))));
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = blocks, .name = "Main"}).value());
  const auto total = std::uint16_t(channels);
  for (auto [device, name] : {std::pair<std::uint16_t, const char*>{500, "Emulo"},
                              {580, "Divaro"},
                              {582, "FP"},
                              {600, "Thresholding"},
                              {700, "Sorting"}})
    define(m, vdp::buildDevDef({.numChannels = total, .numParts = 1, .deviceId = device, .name = name}).value());
  auto source = [&](std::uint16_t device, std::uint8_t id, std::uint8_t type, std::uint16_t n, const char* name) {
    define(m, vdp::buildSrcDef({.sourceId = id, .deviceId = device, .dataType = type, .numChannels = n,
                                .name = std::string(name) + " " + std::to_string(id)})
                  .value());
  };
  auto connect = [&](std::uint8_t from, std::uint8_t to, std::uint16_t n) {
    define(m, vdp::buildSrcCxnDef({.startSourceId = from, .endSourceId = to, .startNumChannels = n,
                                   .mappingFactor = 1, .endNumChannels = n, .channelMap = {}})
                  .value());
  };
  for (const Group& g : groups) {
    source(500, g.wide, VDPTYPE_ANALOG_DEMUX_CONT, g.channels, "Wideband");
    define(m, vdp::buildCfg({.sourceId = g.wide, .parameterId = p::SAMPLING_FREQ, .value = vdp::cfgDouble(40000)}));
    source(580, g.spike, VDPTYPE_ANALOG_DEMUX_CONT, g.channels, "Spike band");
    source(582, g.fp, VDPTYPE_ANALOG_DEMUX_CONT, g.channels, "FP");
    source(600, g.cut, VDPTYPE_SPIKE, g.channels, "Spikes");
    source(700, g.sort, VDPTYPE_SPIKE, g.channels, "Sorted");
    connect(g.wide, g.spike, g.channels);
    connect(g.wide, g.fp, g.channels);
    connect(g.spike, g.cut, g.channels);
    connect(g.cut, g.sort, g.channels);
    define(m, vdp::buildDataPoolCxnDef({.startSourceId = g.sort, .endDataPoolId = 1}));
    define(m, vdp::buildDataPoolCxnDef({.startSourceId = g.fp, .endDataPoolId = 1}));
    if (spikeBandToMain) define(m, vdp::buildDataPoolCxnDef({.startSourceId = g.spike, .endDataPoolId = 1}));
  }
  define(m, enginetest::devSettingsVdp(
                500, "<Settings><m_genMethod>1</m_genMethod><m_dSqWvFreq>10</m_dSqWvFreq>"
                     "<m_dNoiseAmpl>0</m_dNoiseAmpl></Settings>"));
  const std::string crestal = "<Settings><m_defaultThresh>" + std::to_string(kThreshold) +
                              "</m_defaultThresh><m_bEnableThrottling>0</m_bEnableThrottling></Settings>";
  define(m, enginetest::devSettingsVdp(600, crestal.c_str()));
  enginetest::writeVrs(vrs, m);
}

// The server's log, drained on a thread of its own so that the server never
// waits on a full pipe; keeps the lines that tell of a loss.
class LogDrain {
 public:
  // With SYNAPTRA_CHAIN_LOG set, every line also goes into that file.
  explicit LogDrain(testsupport::ChildProcess& server) : m_server(server) {
    if (const char* path = std::getenv("SYNAPTRA_CHAIN_LOG"); path && *path) m_all = std::fopen(path, "a");
    m_thread = std::thread([this] { Run(); });
  }
  ~LogDrain() {
    m_stop = true;
    m_thread.join();
    if (m_all) std::fclose(m_all);
  }
  bool WaitFor(const std::string& text, std::string* line, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard g(m_lock);
        for (const std::string& l : m_kept)
          if (l.find(text) != std::string::npos) {
            if (line) *line = l;
            return true;
          }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::vector<std::string> Kept() {
    std::lock_guard g(m_lock);
    return m_kept;
  }

 private:
  void Run() {
    (void)os::setThreadName("ChainLog");
    while (!m_stop) {
      const std::string line = m_server.readLine(100);
      if (line.empty()) continue;
      if (m_all) std::fprintf(m_all, "%s\n", line.c_str());
      if (line.find("Losses") != std::string::npos || line.find("lost") != std::string::npos ||
          line.find("dropped") != std::string::npos || line.find("discarded") != std::string::npos ||
          line.find("refused") != std::string::npos || line.find("Define completed") != std::string::npos) {
        std::lock_guard g(m_lock);
        m_kept.push_back(line);
      }
    }
  }
  testsupport::ChildProcess& m_server;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<std::string> m_kept;
  std::FILE* m_all = nullptr;
  std::thread m_thread;
};

struct CpuSeconds {
  double user = 0, system = 0;
  double total() const { return user + system; }
};

// CPU seconds of each thread of a process, summed by name.
std::map<std::string, CpuSeconds> threadCpu(int pid) {
  std::map<std::string, CpuSeconds> out;
  const double hz = double(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = all.substr(open + 1, close - open - 1);
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 3 .. 15 after the name: state ... utime (14) stime (15).
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    out[name].user += utime / hz;
    out[name].system += stime / hz;
  }
  return out;
}

// What the threads of that name used between two readings.
CpuSeconds usedBy(const std::map<std::string, CpuSeconds>& before, const std::map<std::string, CpuSeconds>& after,
                  const std::string& name) {
  const auto a = after.find(name), b = before.find(name);
  if (a == after.end()) return {};
  if (b == before.end()) return a->second;
  return {a->second.user - b->second.user, a->second.system - b->second.system};
}

// The server's timestamp now, from a command's stamped reply: the seconds of
// this process's clock at which the server's timestamp was 0, and the error.
struct ClockFix {
  double zeroSeconds = 0;
  double error = 1e9;
};

void fixClock(ConfigAPI& api, DataPool& config, std::uint8_t crestalSource, double rate, ClockFix& fix) {
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t from = config.GetVDPsWritten();
    const double sent = GetSeconds();
    if (api.SendCmdFloat(p::THRESHOLD, crestalSource, 0, kThreshold, 0) != ConfigAPI::kReplyAck) continue;
    const double back = GetSeconds();
    for (const Bytes& v : enginetest::poolVdps(config, from)) {
      if (v[0] != VDPTYPE_CMD || v[1] != crestalSource) continue;
      auto cmd = vdp::CmdReader::read(v);
      if (!cmd || cmd->parameterId() != p::THRESHOLD || cmd->subtype() != VDPSUBTYPE_ACK || cmd->time() == 0) continue;
      const double error = (back - sent) / 2;
      if (error < fix.error) fix = {(sent + back) / 2 - double(cmd->time()) / rate, error};
      break;
    }
  }
}

bool waitForState(DataPool& config, std::uint64_t after, std::uint32_t state, int timeoutMs = 30000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    for (const Bytes& v : enginetest::poolVdps(config, after))
      if (v[0] == VDPTYPE_CFG && byteorder::loadLe16(&v[4]) == vdp::kVornusStateParam && v[6] == VDPSUBTYPE_ACK &&
          byteorder::loadLe32(&v[8]) == state)
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The one reader of "Main": counts what it was too slow for, and times every
// spike of the sorters against the server's clock.
class MainReader {
 public:
  MainReader(DataPool& main, double rate) : m_main(main), m_rate(rate), m_next(main.GetVDPsWritten()) {}
  void Start(const ClockFix& fix) {
    m_zero = fix.zeroSeconds;
    m_thread = std::thread([this] { Run(); });
  }
  // Spikes count from here on, past the start's transient.
  void Measure() {
    m_measure = true;
    m_began = GetSeconds();
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    m_ended = GetSeconds();
  }
  double Seconds() const { return std::max(m_ended - m_began, 1e-3); }
  std::uint64_t overruns = 0, vdps = 0, spikes = 0, bytes = 0;
  std::vector<double> latencies;  // seconds

 private:
  void Run() {
    (void)os::setThreadName("ChainReader");
    std::vector<std::uint8_t> buffer(1u << 20);
    while (!m_stop) {
      // Short reads: a pin held while copying holds back a writer that laps.
      const int n = m_main.ReadVDPs(m_next, buffer.data(), 256, buffer.size());
      if (n == -1) {
        const std::uint64_t first = m_main.GetFirst();
        overruns += first > m_next ? first - m_next : 1;
        m_next = std::max(first, m_next);
        continue;
      }
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      const double now = GetSeconds();
      const std::uint8_t* b = buffer.data();
      for (int i = 0; i < n; ++i) {
        const auto* vdp = reinterpret_cast<const VDPHeader*>(b);
        if (vdp->m_cType == VDPTYPE_SPIKE && vdp->m_cSourceId % kSourcesPerGroup == 0 && m_measure) {
          ++spikes;
          const double sampleTime = m_zero + double(byteorder::loadLe64(b + 8)) / m_rate;
          latencies.push_back(now - sampleTime);
        }
        if (m_measure) bytes += vdp::sizeBytes(vdp);
        b += vdp::sizeBytes(vdp);
      }
      vdps += std::uint64_t(n);
      m_next += std::uint64_t(n);
    }
  }
  DataPool& m_main;
  double m_rate;
  std::uint64_t m_next;
  double m_zero = 0;
  double m_began = 0, m_ended = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_measure{false};
  std::thread m_thread;
};

// The client core's frame without a window: options of its own, the data
// timer fired by the client's loop, message boxes answered with their
// default and kept, writer errors kept. (A frame of the core's own for
// programs without a window can take its place.)
class WindowlessFrame : public ClientFrame {
 public:
  struct TickTimes {
    std::uint64_t ticks = 0, overPeriod = 0;
    double total = 0, longest = 0, latest = 0;  // seconds
  };

  VornControlOptions& Options() override { return m_options; }
  VornControlVrcOptions& VrcOptions() override { return m_vrcOptions; }
  VornControlColorOptions& ColorOptions() override { return m_colorOptions; }
  void NotifyPanesExcept(int, const void*, std::uint32_t) override {}
  void PostNotify(int, std::uint8_t, std::uint16_t) override {}
  void PostCommand(int) override {}
  void StartDataTimer(unsigned periodMs, std::function<void()> onTick) override {
    m_period = periodMs / 1000.0;
    m_onTick = std::move(onTick);
    m_due = GetSeconds() + m_period;
  }
  // As a window's timer: due ticks run, never one inside another.
  void PumpMessages() override {
    if (!m_inTick && m_onTick && GetSeconds() >= m_due) Fire();
  }
  vornui::PromptAnswer Ask(const vornui::PromptRequest& request) override {
    Note("prompt: " + request.text);
    return request.defaultAnswer;
  }
  void ReportWriterError(const std::string& text) override { Note("writer error: " + text); }
  void SetStatusText(int, const std::string&) override {}
  void RemoveInvalidPanes() override {}
  bool HasSavedLayout() const override { return true; }
  void CreateViewLayout() override {}
  void ShowMainWindow() override {}
  bool OpenSettingsFile(const std::string&) override { return false; }

  // Sleeps until the timer is due (or a short while without one) and runs it.
  void WaitAndFire() {
    const double wait = m_onTick ? m_due - GetSeconds() : 0.01;
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.01)));
    PumpMessages();
  }
  std::vector<std::string> Notes() {
    std::lock_guard g(m_lock);
    return m_notes;
  }
  std::size_t NoteCount() {
    std::lock_guard g(m_lock);
    return m_notes.size();
  }

  // Ticks are timed while this is set.
  std::atomic<bool> timing{false};
  TickTimes times;  // the client thread's; read once it ended
  std::function<void()> afterTick;

 private:
  void Fire() {
    const double start = GetSeconds();
    m_inTick = true;
    m_onTick();
    m_inTick = false;
    const double end = GetSeconds();
    if (timing) {
      ++times.ticks;
      times.total += end - start;
      times.longest = std::max(times.longest, end - start);
      times.latest = std::max(times.latest, start - m_due);
      if (end - start > m_period) ++times.overPeriod;
    }
    // A timer that fell behind fires once, at once, not once for each missed period.
    m_due = std::max(m_due + m_period, end);
    if (afterTick) afterTick();
  }
  void Note(const std::string& text) {
    std::lock_guard g(m_lock);
    m_notes.push_back(text);
  }

  VornControlOptions m_options;
  VornControlVrcOptions m_vrcOptions;
  VornControlColorOptions m_colorOptions;
  std::function<void()> m_onTick;
  double m_period = 0.1, m_due = 0;
  bool m_inTick = false;
  std::mutex m_lock;
  std::vector<std::string> m_notes;
};

// The client program's core beside the chain: its application object on
// a thread of its own (its GUI thread), connected to the server, recording
// into a folder of its own when asked. Sources whose channels the server
// leaves unrecorded (the spike band) are switched to recorded first, as an
// operator would.
class RecordingClient {
 public:
  RecordingClient(int fileTypes, unsigned tickMs, const std::string& folder, std::vector<std::uint8_t> recordEnable)
      : m_recordEnable(std::move(recordEnable)) {
    VornControlVrcOptions& vrc = m_frame.VrcOptions();
    vrc.DataDir = folder;
    vrc.m_iImmedRec = 1;
    vrc.m_FileTypesToSave2 = fileTypes;
    m_frame.Options().m_bFastUpdating = tickMs == 45;
    m_thread = std::thread([this] { Run(); });
  }
  ~RecordingClient() { Finish(); }

  bool WaitConnected(int timeoutMs) {
    return waitUntil([&] { return m_connected != 0; }, timeoutMs) && m_connected > 0;
  }
  bool WaitServerState(int state, int timeoutMs) {
    return waitUntil([&] { return m_serverState == state; }, timeoutMs);
  }
  // True once the server announced the recording and the writers are open;
  // false at once when the client showed why it could not start.
  bool StartRecording(int timeoutMs) {
    const std::size_t notes = m_frame.NoteCount();
    m_command = kStart;
    return waitUntil([&] { return m_recording || m_frame.NoteCount() > notes; }, timeoutMs) && m_recording;
  }
  // True once the recording ended and its files are closed.
  bool StopRecording(int timeoutMs) {
    m_command = kStop;
    return waitUntil([&] { return m_ended.load(); }, timeoutMs);
  }
  void TimeTicks(bool on) { m_frame.timing = on; }
  // CPU seconds (user + system) of the client's thread until now, to the
  // nanosecond; its thread's name is "VornClient".
  double CpuSeconds() {
    clockid_t clock;
    timespec t{};
    if (!m_thread.joinable() || ::pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &t) != 0)
      return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
  void Finish() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

  // Read after Finish.
  const WindowlessFrame::TickTimes& Ticks() const { return m_frame.times; }
  std::vector<std::string> Notes() { return m_frame.Notes(); }
  std::vector<std::string> ClientLog() {
    std::lock_guard g(m_log.lock);
    return m_log.lines;
  }
  double RecordedSeconds() const { return m_recordEnd - m_recordBegin; }
  // Ticks whose read of "Main" found the cursor lapped: the recording lost VDPs.
  std::uint64_t MainLapped() const { return m_mainLapped; }

 private:
  enum Command { kNone, kStart, kStop };

  static bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void Run() {
    (void)os::setThreadName("VornClient");
    if (VornLog* log = GetVornLog()) log->AddSubscriber(&m_log);
    {
      CVornControlApp app(m_frame, 10000);
      m_frame.afterTick = [&] { Observe(app); };
      m_connected = app.ConnectToServer() == 0 ? 1 : -1;
      while (!m_stop && m_connected > 0) {
        switch (m_command.exchange(kNone)) {
          case kStart:
            EnableRecording(app);
            app.OnStartRecording();
            break;
          case kStop: app.OnStopRecording(); break;
          default: break;
        }
        m_frame.WaitAndFire();
      }
      m_frame.afterTick = nullptr;
    }
    if (VornLog* log = GetVornLog()) log->RemoveSubscriber(&m_log);
  }
  void EnableRecording(CVornControlApp& app) {
    for (const std::uint8_t source : m_recordEnable)
      if (!app.SetRecordEnable(true, source, 0))
        m_frame.Ask({"record enable of source " + std::to_string(source) + " refused"});
    // The replies are in "Config" once the requests return; a tick mirrors them.
    app.WaitForDataTick();
  }
  // After every tick, on the client's thread.
  void Observe(CVornControlApp& app) {
    m_serverState = app.GetServerState();
    // A tick reads "Main" until a read comes back empty or negative, so its
    // last result tells whether the cursor was lapped (-3: a lock time-out,
    // the cursor kept).
    if (app.IsDataReady() && app.GetMainPoolReader()) {
      const int result = app.GetMainPoolReader()->LastResult();
      if (result < 0 && result != -3) ++m_mainLapped;
    }
    const bool writers = app.HasKv2Writer() || app.HasKvxWriter();
    if (!m_recording && writers && app.GetRecordingState() == 1) {
      m_recordBegin = GetSeconds();
      m_recording = true;
    }
    if (m_recording && !m_ended && !writers) {
      m_recordEnd = GetSeconds();
      m_ended = true;
    }
  }

  WindowlessFrame m_frame;
  std::vector<std::uint8_t> m_recordEnable;
  testsupport::LogLines m_log;
  std::atomic<int> m_connected{0};
  std::atomic<int> m_serverState{0};
  std::atomic<int> m_command{kNone};
  std::atomic<bool> m_recording{false}, m_ended{false}, m_stop{false};
  std::atomic<std::uint64_t> m_mainLapped{0};
  double m_recordBegin = 0, m_recordEnd = 0;
  std::thread m_thread;
};

// What a run records: none, or the client's file types.
struct RecordMode {
  std::string name;
  int fileTypes;  // -1: no recording client
};

std::vector<RecordMode> envRecordModes() {
  const char* v = std::getenv("SYNAPTRA_CHAIN_RECORD");
  std::vector<RecordMode> out;
  std::stringstream in(v && *v ? v : "none");
  for (std::string item; std::getline(in, item, ',');) {
    if (item == "none") out.push_back({item, -1});
    else if (item == "kv2") out.push_back({item, VornControlVrcOptions::kFilesKv2Only});
    else if (item == "kvx") out.push_back({item, VornControlVrcOptions::kFilesKvxOnly});
    else if (item == "both") out.push_back({item, VornControlVrcOptions::kFilesKvxAndKv2});
    else std::fprintf(stderr, "SYNAPTRA_CHAIN_RECORD: unknown value %s (kv2, kvx, both, none)\n", item.c_str());
  }
  return out;
}

// Bytes of the folder's files by extension.
std::map<std::string, double> fileBytes(const std::string& folder) {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) out[e.path().extension().string()] += double(e.file_size(ec));
  return out;
}

// CPUs this process may run on, as nproc counts them.
int usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(::sysconf(_SC_NPROCESSORS_ONLN));
}

// "name a, name b, ..." of the Data Stop line into numbers, by name.
std::map<std::string, double> lossesOf(const std::string& line) {
  std::map<std::string, double> out;
  const auto colon = line.rfind(": ");
  std::stringstream in(line.substr(colon == std::string::npos ? 0 : colon + 2));
  for (std::string item; std::getline(in, item, ',');) {
    const auto space = item.find_last_of(' ');
    if (space == std::string::npos) continue;
    std::string name = item.substr(0, space);
    name.erase(0, name.find_first_not_of(' '));
    std::replace(name.begin(), name.end(), ' ', '_');
    out[name] = std::atof(item.c_str() + space + 1);
  }
  return out;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto k = std::size_t(q * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

// The client's figures: what it wrote, whether it lost anything, its tick
// and the CPU of its thread. False when the recording lost data.
bool reportClient(benchmark::State& state, RecordingClient& client, const std::string& folder, bool stopped,
                  double cpu, const CpuSeconds& split, double wall) {
  const std::vector<std::string> notes = client.Notes();
  for (const std::string& note : notes) std::fprintf(stderr, "client: %s\n", note.c_str());
  // Lines that tell of data the recording lost or of a failure.
  int failures = 0;
  for (std::string line : client.ClientLog()) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::fprintf(stderr, "client log: %s\n", line.c_str());
    for (const char* word : {"skipping", "skipped", "dropped", "ERROR", "WARNING"})
      if (line.find(word) != std::string::npos) {
        ++failures;
        break;
      }
  }
  const double recorded = std::max(client.RecordedSeconds(), 1e-3);
  const auto files = fileBytes(folder);
  double all = 0;
  for (const auto& [extension, bytes] : files) all += bytes;
  auto bytesOf = [&](const char* extension) {
    const auto it = files.find(extension);
    return it == files.end() ? 0.0 : it->second;
  };
  state.counters["kv2_MB_per_s"] = bytesOf(".kv2") / recorded / 1e6;
  state.counters["kvx_MB_per_s"] = bytesOf(".kvx") / recorded / 1e6;
  state.counters["file_MB_per_s"] = all / recorded / 1e6;
  state.counters["client_main_lapped"] = double(client.MainLapped());
  state.counters["client_notes"] = double(notes.size());
  state.counters["client_log_failures"] = failures;
  const WindowlessFrame::TickTimes& ticks = client.Ticks();
  state.counters["client_ticks_over_period"] = double(ticks.overPeriod);
  state.counters["client_tick_mean_ms"] = ticks.ticks ? 1000 * ticks.total / double(ticks.ticks) : 0;
  state.counters["client_tick_max_ms"] = 1000 * ticks.longest;
  state.counters["client_tick_late_max_ms"] = 1000 * ticks.latest;
  state.counters["cpu_client_pct"] = 100 * cpu / wall;
  // The kernel's split, in its clock ticks.
  state.counters["cpu_client_sys_pct"] = 100 * split.system / wall;
  return stopped && notes.empty() && failures == 0 && client.MainLapped() == 0;
}

void BM_Chain(benchmark::State& state, int channels, const RecordMode& mode) {
  const int perSource = std::max(1, envInt("SYNAPTRA_CHAIN_SOURCE_CHANNELS", 128));
  const double seconds = std::max(1, envInt("SYNAPTRA_CHAIN_SECONDS", 2));
  const unsigned tickMs = envInt("SYNAPTRA_CHAIN_TICK_MS", 100) == 45 ? 45 : 100;
  const bool recording = mode.fileTypes >= 0;
  const bool spikeBandToMain = envInt("SYNAPTRA_CHAIN_SPIKE_BAND", 0) != 0;
  const auto groups = groupsOf(channels, perSource);
  if (groups.size() * kSourcesPerGroup > 250) {
    state.SkipWithError("too many sources: raise SYNAPTRA_CHAIN_SOURCE_CHANNELS");
    return;
  }
  InitHighResTimer();
  for (auto _ : state) {
    BenchNamespace ns;
    ProgramFolder program;
    program.InstallPlugin(CHAIN_EMULO, "Emulo.so");
    program.InstallPlugin(CHAIN_DIVARO, "Divaro.so");
    program.InstallPlugin(CHAIN_CRESTAL, "Crestal.so");
    program.InstallPlugin(CHAIN_SORTIVA, "Sortiva.so");
    const std::string vrs = program.Path() + "/chain.vrs";
    writeTopology(vrs, channels, groups, spikeBandToMain);
    auto server = program.StartServer({"--no-autoload", vrs});
    LogDrain log(server);
    if (!log.WaitFor("Define completed.", nullptr, 60000) || !ProgramFolder::WaitForServer()) {
      state.SkipWithError("the server did not define the chain");
      return;
    }
    DataPool main, config;
    if (!main.Open("Main", 0, false, false) || !config.Open("Config", 0, false, false)) {
      state.SkipWithError("no pools");
      return;
    }
    // The client's log outlives the client; its files go with the folder.
    std::optional<VornLog> clientLog;
    std::optional<testsupport::TempFolder> dataFolder;
    std::unique_ptr<RecordingClient> client;
    if (recording) {
      clientLog.emplace();
      dataFolder.emplace();
      std::vector<std::uint8_t> spikeBand;
      if (spikeBandToMain)
        for (const Group& g : groups) spikeBand.push_back(g.spike);
      client = std::make_unique<RecordingClient>(mode.fileTypes, tickMs, dataFolder->path(), std::move(spikeBand));
      if (!client->WaitConnected(60000)) {
        state.SkipWithError("the client did not connect");
        return;
      }
    }
    ConfigAPI api(nullptr, 10000);
    const double rate = 40000.0;
    std::uint64_t from = config.GetVDPsWritten();
    if (api.StartData() != ConfigAPI::kReplyAck || !waitForState(config, from, 7) ||
        (client && !client->WaitServerState(7, 30000))) {
      state.SkipWithError("data did not start");
      return;
    }
    ClockFix fix;
    fixClock(api, config, groups.front().cut, rate, fix);
    MainReader reader(main, rate);
    reader.Start(fix);
    // The first second fills the filters and pools; the CPU is taken after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (client && !client->StartRecording(60000)) {
      client->Finish();
      for (const std::string& note : client->Notes()) std::fprintf(stderr, "client: %s\n", note.c_str());
      state.SkipWithError("the client did not start recording");
      return;
    }
    double load = 0;
    ::getloadavg(&load, 1);
    reader.Measure();
    if (client) client->TimeTicks(true);
    const auto cpu0 = threadCpu(server.pid());
    const auto own0 = threadCpu(::getpid());
    const double client0 = client ? client->CpuSeconds() : 0;
    const double t0 = GetSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto cpu1 = threadCpu(server.pid());
    const auto own1 = threadCpu(::getpid());
    const double clientCpu = client ? client->CpuSeconds() - client0 : 0;
    const double wall = GetSeconds() - t0;
    bool recorded = false;
    if (client) {
      client->TimeTicks(false);
      recorded = client->StopRecording(60000);
      client->Finish();
    }
    from = config.GetVDPsWritten();
    const double stopAsked = GetSeconds();
    api.StopData();
    const bool stopped = waitForState(config, from, 6, 60000);
    const double stopSeconds = stopped ? GetSeconds() - stopAsked : -1;
    reader.Stop();
    std::string stopLine;
    const bool counted = log.WaitFor("Losses of the acquisition chain at Data Stop", &stopLine, 10000);
    server.kill(SIGTERM);
    server.waitExit(20000);
    for (const std::string& line : log.Kept())
      if (line.find("Define completed") == std::string::npos) std::fprintf(stderr, "server: %s\n", line.c_str());
    if (!counted) {
      state.SkipWithError("no loss report at Data Stop");
      return;
    }
    state.counters["stop_seconds"] = stopSeconds;

    double lossTotal = 0;
    for (const auto& [name, value] : lossesOf(stopLine)) {
      state.counters[name] = value;
      lossTotal += value;
    }
    const bool clientKeptUp =
        !client || reportClient(state, *client, dataFolder->path(), recorded, clientCpu,
                               usedBy(own0, own1, "VornClient"), wall);
    state.counters["main_overruns"] = double(reader.overruns);
    state.counters["sustained"] = lossTotal == 0 && reader.overruns == 0 && clientKeptUp ? 1 : 0;
    state.counters["sources_per_stage"] = double(groups.size());
    state.counters["spikes_per_s"] = double(reader.spikes) / reader.Seconds();
    state.counters["main_MB_per_s"] = double(reader.bytes) / reader.Seconds() / 1e6;
    state.counters["latency_median_ms"] = 1000 * percentile(reader.latencies, 0.5);
    state.counters["latency_p99_ms"] = 1000 * percentile(reader.latencies, 0.99);
    state.counters["clock_error_ms"] = 1000 * fix.error;
    state.counters["cores"] = usableCpus();
    state.counters["load_1min"] = load;
    // CPU of each stage's threads as a share of one core.
    std::map<std::string, double> stage;
    double all = 0;
    for (const auto& entry : cpu1) {
      const std::string& name = entry.first;
      const double used = usedBy(cpu0, cpu1, name).total();
      all += used;
      std::string key = "cpu_other";
      if (name.rfind("Emulo", 0) == 0) key = "cpu_emulo";
      else if (name.rfind("Divaro", 0) == 0) key = "cpu_divaro";
      else if (name.rfind("Threshold", 0) == 0) key = "cpu_crestal";
      else if (name.rfind("Sorting", 0) == 0) key = "cpu_sortiva";
      stage[key] += used;
    }
    for (const auto& [key, used] : stage) state.counters[key + "_pct"] = 100 * used / wall;
    state.counters["cpu_server_pct"] = 100 * all / wall;
    // This process's own reader of "Main", apart from the client's thread.
    state.counters["cpu_reader_pct"] = 100 * usedBy(own0, own1, "ChainReader").total() / wall;
  }
}

const bool registered = [] {
  for (int channels : envCounts())
    for (const RecordMode& mode : envRecordModes()) {
      const std::string name =
          "BM_Chain/" + std::to_string(channels) + (mode.fileTypes >= 0 ? "/record_" + mode.name : "");
      benchmark::RegisterBenchmark(name.c_str(), BM_Chain, channels, mode)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
