#pragma once
// The demo system in the real server: a program folder of the test's own
// with the four plug-ins, the demo topology written into it, the server's log
// drained on a thread of its own (it logs a statistics line a second while
// data flows, and must never block on a full pipe), readers of "Main" as
// helper processes that report what they saw, and the requests of a client.

#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/ProgramLines.h"
#include "support/TalvinenLines.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornus/engine/TalvinenLayout.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace systemtest {

using testsupport::ChildProcess;

using ServerLog = enginetest::ProgramLines;

// What a main_reader reported: one record a line, "kind key=value ...".
struct ReaderReport {
  struct Record {
    std::string kind;
    std::map<std::string, std::string> fields;
    std::uint64_t U(const std::string& key) const {
      const auto it = fields.find(key);
      return it == fields.end() ? 0 : std::stoull(it->second);
    }
  };
  std::vector<Record> records;
  std::string text;
  bool complete = false;

  const Record* Find(const std::string& kind, std::uint8_t source = 0) const {
    for (const Record& r : records)
      if (r.kind == kind && (source == 0 || r.U("source") == source)) return &r;
    return nullptr;
  }
  std::vector<const Record*> All(const std::string& kind) const {
    std::vector<const Record*> out;
    for (const Record& r : records)
      if (r.kind == kind) out.push_back(&r);
    return out;
  }
};

// The counters of a loss line of the server ("Losses of the acquisition
// chain ...: lost VDPs 0, dropped backlogs 0, ..."), by name.
inline std::map<std::string, std::uint64_t> lossCounters(const std::string& line) {
  std::map<std::string, std::uint64_t> out;
  const auto colon = line.find(": ");
  if (colon == std::string::npos) return out;
  std::istringstream in(line.substr(colon + 2));
  for (std::string item; std::getline(in, item, ',');) {
    const auto last = item.find_last_of(' ');
    if (last == std::string::npos || last + 1 >= item.size()) continue;
    const auto first = item.find_first_not_of(' ');
    out[item.substr(first, last - first)] = std::stoull(item.substr(last + 1));
  }
  return out;
}

// An older on-line client: the talvinen_reader helper on the mappings of the
// test's namespace.
class TalvinenReader {
 public:
  TalvinenReader() : m_process("talvinen_reader", {}) {
    std::istringstream in(m_process.readLine(20000));
    std::string word;
    in >> word >> m_records;
    m_ready = word == "ready";
  }
  bool Ready() const { return m_ready; }
  // The ring's write index now.
  std::int64_t Index() { return Wait(0); }
  // The write index once it reached target (or after 10 s); -1 when the
  // reader did not answer.
  std::int64_t Wait(std::int64_t target) {
    m_process.writeLine("wait " + std::to_string(target));
    std::istringstream in(m_process.readLine(20000));
    std::string word;
    std::int64_t index = -1;
    in >> word >> index;
    return word.empty() ? -1 : index;
  }
  // The records from..to-1 (their head fields; samples left out).
  std::vector<talvinen::RingRecord> Dump(std::int64_t from, std::int64_t to) {
    std::vector<talvinen::RingRecord> out;
    if (to - from > m_records) return out;  // overwritten already
    m_process.writeLine("dump " + std::to_string(from) + " " + std::to_string(to));
    for (std::string line = m_process.readLine(20000); !line.empty() && line != "end";
         line = m_process.readLine(20000))
      out.push_back(enginetest::parseTalvinenRecord(line));
    return out;
  }

 private:
  ChildProcess m_process;
  std::int64_t m_records = 0;
  bool m_ready = false;
};

// What the older clients received: continuous records per channel with every
// break in their timestamps, spikes per channel.
struct TalvinenFlow {
  struct Channel {
    std::uint64_t records = 0, samples = 0, gaps = 0;
    std::uint64_t nextTs = 0;
  };
  std::map<int, Channel> continuous;
  std::map<int, std::uint64_t> spikes;
  std::uint64_t gaps = 0;
  std::string gapText;  // the first few

  // ticksPerSample: timestamp ticks between two samples of the continuous
  // channels the clients get.
  static TalvinenFlow Of(const std::vector<talvinen::RingRecord>& records, std::uint64_t ticksPerSample) {
    TalvinenFlow f;
    for (const talvinen::RingRecord& r : records) {
      if (r.kind == talvinen::kSpikeRecord) {
        ++f.spikes[r.channel];
      } else if (r.kind == talvinen::kContinuousRecord) {
        Channel& c = f.continuous[r.channel];
        if (c.records > 0 && r.timestamp != c.nextTs) {
          ++c.gaps;
          if (++f.gaps <= 10)
            f.gapText += "channel " + std::to_string(r.channel) + ": expected " + std::to_string(c.nextTs) + " got " +
                         std::to_string(r.timestamp) + "\n";
        }
        ++c.records;
        c.samples += r.sampleCount;
        c.nextTs = r.timestamp + ticksPerSample * r.sampleCount;
      }
    }
    return f;
  }
};

// The report of a main_reader that ends (its rate lines left out).
inline ReaderReport TakeReport(ChildProcess& reader) {
  ReaderReport report;
  for (std::string line = reader.readLine(20000); !line.empty(); line = reader.readLine(20000)) {
    if (line.rfind("Main reader:", 0) == 0) continue;
    report.text += line + "\n";
    if (line == "end") {
      report.complete = true;
      break;
    }
    ReaderReport::Record r;
    std::istringstream in(line);
    in >> r.kind;
    for (std::string field; in >> field;)
      if (const auto eq = field.find('='); eq != std::string::npos) r.fields[field.substr(0, eq)] = field.substr(eq + 1);
    report.records.push_back(std::move(r));
  }
  EXPECT_EQ(reader.waitExit(20000), 0);
  return report;
}

class DemoSystem : public testsupport::NamespacedTest {
 protected:
  DemoSystem() {
    m_program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    m_program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    m_program.InstallPlugin(CRESTAL_PLUGIN, "Crestal.so");
    m_program.InstallPlugin(SORTIVA_PLUGIN, "Sortiva.so");
  }

  // The server defined on the demo; its log is drained into m_log.
  void StartServer(const enginetest::DemoTopology& demo = {}) {
    m_demo = demo;
    // The .vrc: the topology with its settings (the stored units among them).
    const std::string vrc = m_program.Path() + "/demo.vrc";
    ASSERT_TRUE(enginetest::writeDemoVrc(vrc, demo));
    m_server.emplace(m_program.StartServer({"--no-autoload", vrc}));
    m_log.emplace(*m_server);
    ASSERT_TRUE(m_log->WaitFor("Define completed.")) << m_log->Tail();
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
    ASSERT_TRUE(m_config.Open("Config", 0, false, false));
    m_api.emplace(nullptr, 10000);
  }

  // A reader of a pool ("Main" unless named) that has opened it.
  static ChildProcess StartReader(const std::string& pool = "Main", const std::vector<std::string>& env = {}) {
    ChildProcess reader("main_reader", {"--every", "0", "--pool", pool}, env);
    EXPECT_EQ(reader.readLine(20000), "reading") << pool;
    return reader;
  }
  // Ends a reader in order and takes its report.
  static ReaderReport StopReader(ChildProcess& reader) {
    reader.kill(SIGTERM);
    return TakeReport(reader);
  }

  // Arm by request: answered, and the state announced 6 once every client armed.
  void Arm() {
    constexpr std::uint16_t kArmParameter = 98;
    const std::uint64_t from = m_config.GetVDPsWritten();
    ASSERT_EQ(m_api->SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
    ASSERT_TRUE(enginetest::waitForServerState(m_config, from, 6)) << m_log->Tail();
  }
  // The request answered and the state announced: 7 once every client runs.
  void StartData() {
    const std::uint64_t from = m_config.GetVDPsWritten();
    ASSERT_EQ(m_api->StartData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(enginetest::waitForServerState(m_config, from, 7)) << m_log->Tail();
  }
  // Stopped, and the server's statistics found "Main" at rest: its count of
  // the VDPs written into it in all.
  std::uint64_t StopData() {
    const std::size_t from = m_log->Size();
    StopAcquisition();
    const auto rest = m_log->WaitFor("Statistics: Main 0 VDPs/s", from);
    EXPECT_TRUE(rest) << m_log->Tail();
    unsigned long long total = 0;
    if (rest) {
      EXPECT_EQ(std::sscanf(rest->c_str(), "Statistics: Main 0 VDPs/s %*f MB/s, %llu VDPs in all", &total), 1);
    }
    return total;
  }
  // Stopped: every client stopped, the state announced 6.
  void StopAcquisition() {
    const std::uint64_t config = m_config.GetVDPsWritten();
    EXPECT_EQ(m_api->StopData(), ConfigAPI::kReplyAck);
    EXPECT_TRUE(enginetest::waitForServerState(m_config, config, 6)) << m_log->Tail();
  }
  // SIGINT: the server's orderly shutdown.
  void ShutDown() {
    m_server->kill(SIGINT);
    EXPECT_EQ(m_server->waitExit(30000), 0) << m_log->Tail();
    EXPECT_TRUE(m_log->WaitFor("Destroying data pools", 0, 5000)) << m_log->Tail();
  }

  // What every reader must have seen: every VDP written into "Main" from
  // its start to the end, no break in any continuous stream, every block
  // with all channels of its source.
  void ExpectWhole(const ReaderReport& r, std::uint64_t written, const char* who) const {
    ASSERT_TRUE(r.complete) << who << ": no report\n" << r.text;
    const ReaderReport::Record* seen = r.Find("seen");
    ASSERT_NE(seen, nullptr) << r.text;
    EXPECT_EQ(seen->U("overruns"), 0u) << who << " fell behind:\n" << r.text;
    EXPECT_EQ(seen->U("lost"), 0u) << who << ":\n" << r.text;
    EXPECT_EQ(seen->U("next"), written) << who << " has not seen what the server counted:\n" << r.text;
    EXPECT_EQ(seen->U("vdps"), seen->U("next") - seen->U("first")) << r.text;
    for (int lane = 0; lane < m_demo.sourcesPerStage; ++lane)
      for (auto stage : {enginetest::DemoTopology::kSpikeBand, enginetest::DemoTopology::kFieldPotential}) {
        const std::uint8_t source = m_demo.Source(stage, lane);
        const ReaderReport::Record* c = r.Find("continuous", source);
        ASSERT_NE(c, nullptr) << who << ": no blocks of source " << int(source) << "\n" << r.text;
        EXPECT_GT(c->U("blocks"), 0u);
        EXPECT_EQ(c->U("channels"), m_demo.LaneChannels(lane)) << r.text;
        EXPECT_EQ(c->U("of"), m_demo.LaneChannels(lane)) << r.text;
        EXPECT_EQ(c->U("short"), 0u) << who << ": blocks without every channel\n" << r.text;
        EXPECT_EQ(c->U("gaps"), 0u) << who << ": breaks in the timestamps of source " << int(source)
                                    << " (where: the gap records)\n"
                                    << r.text << "the server's word on it:\n"
                                    << LossLines();
      }
    EXPECT_TRUE(r.All("gap").empty()) << who << ":\n" << r.text;
  }

  // Spikes of the sorted lanes: one a falling edge of the square wave on each
  // channel in the time the reader read, sorted into the stored unit; an
  // edge at either end may be cut off.
  void ExpectEveryEdgeSorted(const ReaderReport& r, const char* who) const {
    constexpr double kFallsPerSecond = 5;  // 10 Hz square wave
    for (int lane = 0; lane < m_demo.sourcesPerStage; ++lane) {
      const ReaderReport::Record* band = r.Find("continuous", m_demo.Source(enginetest::DemoTopology::kSpikeBand, lane));
      const ReaderReport::Record* spikes = r.Find("spikes", m_demo.Source(enginetest::DemoTopology::kSorted, lane));
      ASSERT_NE(band, nullptr) << who << ": no spike band\n" << r.text;
      ASSERT_NE(spikes, nullptr) << who << ": no sorted spikes\n" << r.text;
      const double falls = double(band->U("samples")) / m_demo.samplingRate * kFallsPerSecond;
      const double channels = m_demo.LaneChannels(lane);
      // A reader that saw a run begin may see the filters' start-up cross
      // the threshold, once a channel: no edge, and no unit's.
      const std::uint64_t startup = spikes->U("startup");
      EXPECT_LE(double(startup), channels) << who << ":\n" << r.text;
      const double edges = double(spikes->U("count") - startup);
      EXPECT_NEAR(edges, falls * channels, 2.0 * channels) << who << ":\n" << r.text;
      EXPECT_GE(double(spikes->U("unit1")), 0.95 * edges) << who << ":\n" << r.text;
    }
  }

  // The older clients get the field potentials (the spike band is faster
  // than their rate limit) without a break on every channel, and spikes on
  // every sorted channel.
  void ExpectTalvinenWhole(const TalvinenFlow& f, const char* when) const {
    EXPECT_EQ(f.continuous.size(), std::size_t(m_demo.channels)) << when << ": continuous channels";
    for (const auto& [channel, c] : f.continuous) EXPECT_GT(c.records, 0u) << when << ": channel " << channel;
    EXPECT_EQ(f.gaps, 0u) << when << ": breaks in the older clients' continuous data\n"
                          << f.gapText << "the server's word on it:\n"
                          << LossLines();
    EXPECT_EQ(f.spikes.size(), std::size_t(m_demo.channels)) << when << ": spike channels";
  }
  // Timestamp ticks between two samples of the field potentials (1 kHz), at
  // the rate the server announced at its start.
  std::uint64_t FieldPotentialTicks() const {
    constexpr int kFieldPotentialRate = 1000;
    int rate = 0;
    for (const std::string& line : m_log->Lines())
      if (std::sscanf(line.c_str(), "Using timestamp frequency of %d Hz", &rate) == 1) break;
    EXPECT_GT(rate, 0) << "no timestamp rate in the log";
    return std::uint64_t(rate / kFieldPotentialRate);
  }

  // The server's loss accounts from log line `from` on: the one at each Data
  // Stop, and the running ones logged whenever a counter grew.
  std::vector<std::string> LossAccounts(std::size_t from, bool running) const {
    std::vector<std::string> out;
    const std::string head = running ? "Losses of the acquisition chain: " : "Losses of the acquisition chain at Data Stop: ";
    for (const std::string& line : m_log->Lines(from))
      if (line.find(head) != std::string::npos) out.push_back(line);
    return out;
  }
  // Nothing lost in all the runs from line `from` on: every counter of every
  // Data Stop account is 0, and no counter grew on the way.
  void ExpectNoLosses(std::size_t from = 0) const {
    const auto stops = LossAccounts(from, false);
    EXPECT_FALSE(stops.empty()) << "no loss account at Data Stop\n" << m_log->Tail();
    for (const std::string& line : stops) {
      const auto counters = lossCounters(line);
      EXPECT_EQ(counters.size(), 6u) << line;
      for (const auto& [name, value] : counters) EXPECT_EQ(value, 0u) << name << " in: " << line;
    }
    for (const std::string& line : LossAccounts(from, true)) ADD_FAILURE() << "counted on the way: " << line;
  }

  // The topology the server holds now, from a state dump it writes into "Config".
  void ServerTopology(VDPStateMachine& out) {
    const std::uint64_t from = m_config.GetVDPsWritten();
    ASSERT_EQ(m_api->RequestStateDump(), ConfigAPI::kReplyAck) << m_log->Tail();
    std::vector<enginetest::Bytes> vdps;
    const auto isEndMarker = [](const enginetest::Bytes& v) {
      return v[0] == VDPTYPE_CFG && v[1] == 0 && v[4] == 1 && v[5] == 0 && v[6] == 0 && v.size() >= 12 &&
             v[8] == 0 && v[9] == 0 && v[10] == 0 && v[11] == 0;
    };
    ASSERT_TRUE(enginetest::waitFor([&] {
      vdps = enginetest::poolVdps(m_config, from);
      for (const auto& v : vdps)
        if (isEndMarker(v)) return true;
      return false;
    }));
    for (const auto& v : vdps) out.Write(reinterpret_cast<const VDPHeader*>(v.data()));
  }

  // What the server logged about data it dropped or lost.
  std::string LossLines() const {
    std::string out;
    for (const std::string& line : m_log->Lines())
      for (const char* word : {"dropped", "lost", "skipping", "overwr", "WARNING"})
        if (line.find(word) != std::string::npos) {
          out += line + "\n";
          break;
        }
    return out;
  }

  enginetest::ProgramFolder m_program;
  enginetest::DemoTopology m_demo;
  std::optional<ChildProcess> m_server;
  std::optional<ServerLog> m_log;
  DataPool m_config;
  std::optional<ConfigAPI> m_api;
};

}  // namespace systemtest
