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
#include "support/TestNamespace.h"
#include "vornlib/ConfigAPI.h"
#include "vornlib/DataPool.h"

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

// The server's standard output, line by line, as it comes.
class ServerLog {
 public:
  explicit ServerLog(ChildProcess& server) : m_server(server), m_thread([this] { Run(); }) {}
  ~ServerLog() {
    m_stop = true;
    m_thread.join();
  }
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  std::size_t Size() const {
    std::lock_guard g(m_lock);
    return m_lines.size();
  }
  // The first line from index `from` on that holds the text.
  std::optional<std::string> WaitFor(const std::string& text, std::size_t from = 0, int timeoutMs = 20000) const {
    std::optional<std::string> found;
    enginetest::waitFor(
        [&] {
          std::lock_guard g(m_lock);
          for (std::size_t i = from; i < m_lines.size(); ++i)
            if (m_lines[i].find(text) != std::string::npos) return bool(found = m_lines[i]);
          return false;
        },
        timeoutMs);
    return found;
  }
  std::vector<std::string> Lines(std::size_t from = 0) const {
    std::lock_guard g(m_lock);
    return {m_lines.begin() + std::ptrdiff_t(std::min(from, m_lines.size())), m_lines.end()};
  }
  // The last lines, for a failure message.
  std::string Tail(std::size_t n = 40) const {
    std::lock_guard g(m_lock);
    std::string out;
    for (std::size_t i = m_lines.size() > n ? m_lines.size() - n : 0; i < m_lines.size(); ++i)
      out += m_lines[i] + "\n";
    return out;
  }

 private:
  void Run() {
    while (!m_stop) {
      std::string line = m_server.readLine(200);
      if (line.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::lock_guard g(m_lock);
      m_lines.push_back(std::move(line));
    }
  }

  ChildProcess& m_server;
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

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
    const std::string vrs = m_program.Path() + "/demo.vrs";
    ASSERT_TRUE(enginetest::writeDemoVrs(vrs, demo));
    m_server.emplace(m_program.StartServer({"--no-autoload", vrs}));
    m_log.emplace(*m_server);
    ASSERT_TRUE(m_log->WaitFor("Define completed.")) << m_log->Tail();
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
    ASSERT_TRUE(m_config.Open("Config", 0, false, false));
    m_api.emplace(nullptr, 10000);
  }

  // A reader of "Main" that has opened it.
  static ChildProcess StartReader() {
    ChildProcess reader("main_reader", {"--every", "0"});
    EXPECT_EQ(reader.readLine(20000), "reading");
    return reader;
  }
  // Ends a reader in order and takes its report.
  static ReaderReport StopReader(ChildProcess& reader) {
    reader.kill(SIGTERM);
    ReaderReport report;
    for (std::string line = reader.readLine(20000); !line.empty(); line = reader.readLine(20000)) {
      report.text += line + "\n";
      if (line == "end") {
        report.complete = true;
        break;
      }
      ReaderReport::Record r;
      std::istringstream in(line);
      in >> r.kind;
      for (std::string field; in >> field;)
        if (const auto eq = field.find('='); eq != std::string::npos)
          r.fields[field.substr(0, eq)] = field.substr(eq + 1);
      report.records.push_back(std::move(r));
    }
    EXPECT_EQ(reader.waitExit(20000), 0);
    return report;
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
    const std::uint64_t config = m_config.GetVDPsWritten();
    EXPECT_EQ(m_api->StopData(), ConfigAPI::kReplyAck);
    EXPECT_TRUE(enginetest::waitForServerState(m_config, config, 6)) << m_log->Tail();
    const auto rest = m_log->WaitFor("Statistics: Main 0 VDPs/s", from);
    EXPECT_TRUE(rest) << m_log->Tail();
    unsigned long long total = 0;
    if (rest) {
      EXPECT_EQ(std::sscanf(rest->c_str(), "Statistics: Main 0 VDPs/s %*f MB/s, %llu VDPs in all", &total), 1);
    }
    return total;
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
