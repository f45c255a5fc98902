#pragma once
// The real server on a demo topology in a program folder of the test's own,
// with the four plug-ins (and the acquisition stand-in with its timing
// module when the topology puts it at the head); the application in the test
// process connects to it as the client program does, its data timer driven
// by the waits' message pump.

#include "vorncontrol/core/CVornControlApp.h"

#include "ClientFixture.h"
#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace clienttest {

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
  void StartServer(const enginetest::DemoTopology& demo) {
    ASSERT_EQ(demo.Check(), "");
    m_demo = demo;
    if (demo.head == enginetest::DemoTopology::kHardwareHead) {
      m_program.InstallPlugin(HARDWARE_STANDIN_MODULE, "KestraVoltara.so");
      m_program.InstallBeside(TEST_TIMING_MODULE, "KestraVoltara.so");
    }
    const std::string vrs = m_program.Path() + "/demo.vrs";
    ASSERT_TRUE(enginetest::writeDemoVrs(vrs, m_demo));
    m_server.emplace(m_program.StartServer({"--no-autoload", vrs}));
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForLine(*m_server, "Define completed."));
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
    m_app = std::make_unique<CVornControlApp>(m_frame, 10000);
  }
  void TearDown() override {
    m_app.reset();
    if (m_server) {
      m_server->kill(SIGINT);
      EXPECT_EQ(m_server->waitExit(20000), 0) << "the server did not end cleanly";
    }
  }
  // Ticks, as the data timer would run them, until pred holds.
  bool TickUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
    return enginetest::waitFor(
        [&] {
          m_app->ProcessDataPools();
          return pred();
        },
        timeoutMs);
  }

  VornLog m_log;
  testsupport::LogLines m_lines;
  enginetest::DemoTopology m_demo;
  enginetest::ProgramFolder m_program;
  std::optional<testsupport::ChildProcess> m_server;
  RecordingFrame m_frame;
  std::unique_ptr<CVornControlApp> m_app;
};

}  // namespace clienttest
