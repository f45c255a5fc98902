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
// default 128).

#include "../../vornlib/BenchNamespace.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornClock.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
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

void writeTopology(const std::string& vrs, int channels, const std::vector<Group>& groups) {
  VDPStateMachine m;
  // 64 MB: a few seconds of the largest runs, so a slow reader shows as an
  // overrun of its own and never stalls the chain.
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 4096, .name = "Main"}).value());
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

// CPU seconds (user + system) of each thread of a process, summed by name.
std::map<std::string, double> threadCpu(int pid) {
  std::map<std::string, double> out;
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
    out[name] += (utime + stime) / hz;
  }
  return out;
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
  std::uint64_t overruns = 0, vdps = 0, spikes = 0;
  std::vector<double> latencies;  // seconds

 private:
  void Run() {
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

void BM_Chain(benchmark::State& state, int channels) {
  const int perSource = std::max(1, envInt("SYNAPTRA_CHAIN_SOURCE_CHANNELS", 128));
  const double seconds = std::max(1, envInt("SYNAPTRA_CHAIN_SECONDS", 2));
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
    writeTopology(vrs, channels, groups);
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
    ConfigAPI api(nullptr, 10000);
    const double rate = 40000.0;
    std::uint64_t from = config.GetVDPsWritten();
    if (api.StartData() != ConfigAPI::kReplyAck || !waitForState(config, from, 7)) {
      state.SkipWithError("data did not start");
      return;
    }
    ClockFix fix;
    fixClock(api, config, groups.front().cut, rate, fix);
    MainReader reader(main, rate);
    reader.Start(fix);
    // The first second fills the filters and pools; the CPU is taken after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    reader.Measure();
    const auto cpu0 = threadCpu(server.pid());
    const double t0 = GetSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto cpu1 = threadCpu(server.pid());
    const double wall = GetSeconds() - t0;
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
    state.counters["main_overruns"] = double(reader.overruns);
    state.counters["sustained"] = lossTotal == 0 && reader.overruns == 0 ? 1 : 0;
    state.counters["sources_per_stage"] = double(groups.size());
    state.counters["spikes_per_s"] = double(reader.spikes) / reader.Seconds();
    state.counters["latency_median_ms"] = 1000 * percentile(reader.latencies, 0.5);
    state.counters["latency_p99_ms"] = 1000 * percentile(reader.latencies, 0.99);
    state.counters["clock_error_ms"] = 1000 * fix.error;
    // CPU of each stage's threads as a share of one core.
    std::map<std::string, double> stage;
    double all = 0;
    for (const auto& [name, after] : cpu1) {
      const auto before = cpu0.find(name);
      const double used = after - (before == cpu0.end() ? 0.0 : before->second);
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
  }
}

const bool registered = [] {
  for (int channels : envCounts())
    benchmark::RegisterBenchmark(("BM_Chain/" + std::to_string(channels)).c_str(), BM_Chain, channels)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
