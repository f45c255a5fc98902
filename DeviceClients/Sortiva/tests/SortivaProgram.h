#pragma once
// The real server in a program folder of a test's own, with Sortiva and the
// test plug-in (as the thresholder, device 600) in its DeviceClients folder,
// driven from the test process through "Config".

#include "SortivaTestSupport.h"
#include "support/ChildProcess.h"
#include "support/ProgramFolder.h"
#include "support/TestNamespace.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"

#include <gtest/gtest.h>

#include <functional>

namespace sortivatest {

class SortivaProgram : public testsupport::NamespacedTest {
 protected:
  SortivaProgram() {
    m_program.InstallPlugin(SORTIVA_MODULE, "Sortiva.so");
    m_program.InstallPlugin(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/Lowpass.so", "Crestal.so");
  }

  testsupport::ChildProcess Start(VDPStateMachine& m) {
    const std::string vrs = m_program.Path() + "/sortiva.vrs";
    enginetest::writeVrs(vrs, m);
    auto server = m_program.StartServer({"--no-autoload", vrs});
    EXPECT_TRUE(enginetest::ProgramFolder::WaitForLine(server, "Define completed."));
    EXPECT_TRUE(enginetest::ProgramFolder::WaitForServer());
    return server;
  }

  // Data started: the reply comes before the main thread has armed and
  // started the clients, the state report after.
  static void StartData(ConfigAPI& api) {
    DataPool config;
    ASSERT_TRUE(config.Open("Config", 0, false, false));
    const std::uint64_t from = config.GetVDPsWritten();
    ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(waitForServerState(config, from, 7));
  }
  // Data stopped: every client has stopped writing.
  static void StopData(ConfigAPI& api) {
    DataPool config;
    ASSERT_TRUE(config.Open("Config", 0, false, false));
    const std::uint64_t from = config.GetVDPsWritten();
    ASSERT_EQ(api.StopData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(waitForServerState(config, from, 6));
  }

  static int Send(ConfigAPI& api, const Bytes& request) {
    return api.SendRequest(reinterpret_cast<const VDPHeader*>(request.data()));
  }

  // Unit 1 on every channel of a source: single electrodes get a template
  // and a tolerance each, a trode one template per electrode and one tolerance.
  static void DefineTemplateUnits(ConfigAPI& api, std::uint8_t source, std::uint16_t channels, int trodality = 1,
                                  const std::function<std::vector<float>(std::uint16_t)>& wave = unitWave,
                                  float tolerance = kTolerance) {
    for (std::uint16_t ch = 1; ch <= channels; ++ch) {
      ASSERT_EQ(Send(api, cmd(source, vdp_param::UNIT_TEMPLATE, ch, 1, floats(wave(ch)))), ConfigAPI::kReplyAck)
          << "channel " << ch;
      if ((ch - 1) % trodality != 0) continue;
      ASSERT_EQ(Send(api, cmd(source, vdp_param::UNIT_SORT_TOLERANCE, ch, 1, f32(tolerance))), ConfigAPI::kReplyAck);
    }
  }

  enginetest::ProgramFolder m_program;
};

}  // namespace sortivatest
