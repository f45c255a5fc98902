#pragma once
// The real server on a demo topology in a program folder of the test's own,
// with the four plug-ins (and the acquisition stand-in with its timing
// module when the topology puts it at the head); the application in the test
// process connects to it as the client program does, its data timer driven
// by the waits' message pump. Another process's requests are the test's own
// (Other()); it reads the server's state from "Config" itself.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/ConfigAPI.h"

#include "ClientFixture.h"
#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clienttest {

// As the window's data timer: not delivered again while its tick runs, so a
// wait inside the tick sees no tick.
class TimerFrame : public RecordingFrame {
 public:
  void PumpMessages() override {
    if (!inTick) RecordingFrame::PumpMessages();
  }
  bool inTick = false;
};

class RealServerFixture : public testsupport::NamespacedTest {
 protected:
  RealServerFixture() {
    m_program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    m_program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    m_program.InstallPlugin(CRESTAL_PLUGIN, "Crestal.so");
    m_program.InstallPlugin(SORTIVA_PLUGIN, "Sortiva.so");
    m_log.AddSubscriber(&m_lines);
  }
  ~RealServerFixture() override { m_log.RemoveSubscriber(&m_lines); }

  // The server defined on the topology, and the application (not connected).
  // A console program in place of the server runs the same engine and takes
  // commands on its standard input.
  void StartServer(const enginetest::DemoTopology& demo, const std::string& console = {}) {
    ASSERT_EQ(demo.Check(), "");
    m_demo = demo;
    if (demo.head == enginetest::DemoTopology::kHardwareHead) {
      m_program.InstallPlugin(HARDWARE_STANDIN_MODULE, "KestraVoltara.so");
      m_program.InstallBeside(TEST_TIMING_MODULE, "KestraVoltara.so");
    }
    // On the .vrc the server takes the demo's settings too; on the .vrs
    // only its topology.
    const std::string vrs = m_program.Path() + "/demo.vrs";
    ASSERT_TRUE(enginetest::writeDemoVrs(vrs, m_demo));
    ASSERT_TRUE(enginetest::writeDemoVrc(DemoVrc(), m_demo));
    const std::string file = m_topologyOnly ? vrs : DemoVrc();
    if (console.empty()) {
      m_server.emplace(m_program.StartServer({"--no-autoload", file}));
    } else {
      m_program.InstallBeside(console, "server_console");
      m_server.emplace(m_program.BinFolder() + "/server_console", std::vector<std::string>{"--no-autoload", file},
                       m_program.Env());
      m_console = true;
    }
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForLine(*m_server, "Define completed."));
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
    m_app = std::make_unique<CVornControlApp>(m_frame, 10000);
  }
  std::string DemoVrc() const { return m_program.Path() + "/demo.vrc"; }
  void TearDown() override {
    m_app.reset();
    m_other.reset();
    if (m_server) {
      if (m_console)
        m_server->writeLine("quit");
      else
        m_server->kill(SIGINT);
      EXPECT_EQ(m_server->waitExit(20000), 0) << "the server did not end cleanly";
    }
  }
  // Ticks, as the data timer would run them, until pred holds.
  bool TickUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    return enginetest::waitFor(
        [&] {
          m_frame.inTick = true;
          m_app->ProcessDataPools();
          m_frame.inTick = false;
          return pred();
        },
        timeoutMs);
  }
  // Requests as another process would send them.
  ConfigAPI& Other() {
    if (!m_other) m_other = std::make_unique<ConfigAPI>(nullptr, 10000);
    return *m_other;
  }
  // Armed and acquiring, as the client sees it.
  void StartData() {
    constexpr std::uint16_t kArmParameter = 98;
    ASSERT_EQ(Other().SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
    ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() == 6; }));
    ASSERT_EQ(Other().StartData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() == 7; }));
  }
  // Ticks until the Main batch of one tick held a continuous block of
  // `continuous` and a spike of `spiking`.
  bool TickUntilMainCarries(std::uint8_t continuous, std::uint8_t spiking) {
    bool blocks = false, spikes = false;
    return TickUntil([&] {
      const PoolReader* reader = m_app->GetMainPoolReader();
      vdp::Walker walk({reader->Buffer(), std::size_t(PoolReader::kMainUnits) * 16});
      for (std::uint32_t i = 0; i < reader->BatchVdps(); ++i) {
        const auto vdp = walk.next();
        if (!vdp) break;
        blocks |= (*vdp)[0] == VDPTYPE_ANALOG_DEMUX_CONT && (*vdp)[1] == continuous;
        spikes |= (*vdp)[0] == VDPTYPE_SPIKE && (*vdp)[1] == spiking;
      }
      return blocks && spikes;
    });
  }
  // A state dump the test asks for and reads from "Config" itself: its
  // parameter records, each whole.
  std::vector<Bytes> ReadDump() {
    ClientCxn config;
    EXPECT_EQ(config.Open("Config", true, true), 0);
    EXPECT_EQ(Other().RequestStateDump(), ConfigAPI::kReplyAck);
    std::vector<Bytes> records;
    std::vector<std::uint8_t> buffer(1 << 22);
    bool inDump = false, ended = false;
    enginetest::waitFor([&] {
      const int n = config.GetNexVDPs(buffer.data(), 1 << 18, buffer.size());
      vdp::Walker walk({buffer.data(), buffer.size()});
      for (int i = 0; i < n && !ended; ++i) {
        const auto v = walk.next();
        const VDPHeader h = vdp::loadHeader(v->data());
        const bool marker = h.m_cType == VDPTYPE_CFG && h.m_cSourceId == 0 &&
                            h.m_wChannel == vdp::kStateDumpMarkerParam && h.m_cSubType == VDPSUBTYPE_ACK;
        if (marker) {
          ended = inDump && (h.m_ts & 0xFFFFFFFF) == 0;
          inDump = (h.m_ts & 0xFFFFFFFF) == 1;
          continue;
        }
        if (inDump && (h.m_cType == VDPTYPE_CFG || h.m_cType == VDPTYPE_CMD))
          records.emplace_back(v->begin(), v->end());
      }
      return ended;
    });
    EXPECT_TRUE(ended);
    return records;
  }
  // Every record of the dump is in the mirror as the dump has it; else
  // false, with the first that is not.
  bool MirrorHolds(const std::vector<Bytes>& dump, std::string& mismatch) {
    VDPStateMachine& mirror = m_app->GetStateMachine();
    auto lock = mirror.Acquire();
    for (const Bytes& record : dump) {
      const VDPHeader h = vdp::loadHeader(record.data());
      const VDPHeader* held = h.m_cType == VDPTYPE_CFG
                                  ? mirror.GetCollector().GetCfg(h.m_cSourceId, h.m_wChannel)
                                  : mirror.GetCollector().GetCmd(h.m_cSourceId, GetVDPChannel(record.data()),
                                                                 h.m_wChannel, h.m_cExtra);
      const auto* b = reinterpret_cast<const std::uint8_t*>(held);
      if (held == nullptr || Bytes(b, b + vdp::sizeBytes(held)) != record) {
        mismatch = "type " + std::to_string(h.m_cType) + " source " + std::to_string(h.m_cSourceId) +
                   " parameter " + std::to_string(h.m_wChannel) + (held ? " differs" : " missing");
        return false;
      }
    }
    return true;
  }

  VornLog m_log;
  testsupport::LogLines m_lines;
  enginetest::DemoTopology m_demo;
  enginetest::ProgramFolder m_program;
  std::optional<testsupport::ChildProcess> m_server;
  bool m_console = false;
  // The server starts on the demo's topology alone, without its settings.
  bool m_topologyOnly = false;
  TimerFrame m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  std::unique_ptr<ConfigAPI> m_other;
};

}  // namespace clienttest
