// The real server on a hardware system of the tests: the stand-in module of
// an acquisition device (552) in its DeviceClients folder and the test
// timing module beside it under the family's module name.

#include "modules/HardwareStandIn.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace hw = hardware_standin;

class HardwareStandIn : public testsupport::NamespacedTest {
 protected:
  HardwareStandIn() {
    m_program.InstallPlugin(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/hardware/KestraVoltara.so", "KestraVoltara.so");
    m_program.InstallBeside(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/TestTiming.so", "KestraVoltara.so");
    m_program.Env().push_back("TEST_PLUGIN_TRACE=" + m_program.Path() + "/trace.txt");
  }

  std::vector<std::string> Trace() {
    std::vector<std::string> lines;
    std::ifstream in(m_program.Path() + "/trace.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ProgramFolder m_program;
};

TEST_F(HardwareStandIn, WritesContinuousBlocksAtFortyKilohertzAndTheServerBindsTheTimingModule) {
  constexpr std::uint16_t kChannels = 300;  // more than a block of 400 samples fits into one VDP
  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 4096, .name = "Main"}).value());
  defineDevice(m, 552, 1, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "HSX");
  const std::string vrs = m_program.Path() + "/hsx.vrs";
  writeVrs(vrs, m);

  auto server = m_program.StartServer({"--no-autoload", vrs});
  ASSERT_TRUE(ProgramFolder::WaitForLine(server, "Define completed."));
  ASSERT_TRUE(ProgramFolder::WaitForServer());
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 5000);
  const std::uint64_t from = main.GetVDPsWritten();
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);

  std::vector<Bytes> blocks;
  ASSERT_TRUE(waitFor([&] { return (blocks = ofKind(poolVdps(main, from), VDPTYPE_ANALOG_DEMUX_CONT, 1)).size() >= 40; },
                      10000));
  const std::uint32_t perBlock = hw::samplesPerBlock(kChannels, 2 * vdp::kMaxLengthWords);
  ASSERT_GT(perBlock, 0u);
  ASSERT_LT(perBlock, hw::kMaxSamplesPerBlock);
  // Timestamps at the server's rate, a whole number of ticks a sample.
  const std::uint64_t ticks = byteorder::loadLe64(&blocks[1][8]) / perBlock;
  ASSERT_GE(ticks, 1u);
  ASSERT_EQ(byteorder::loadLe64(&blocks[1][8]), ticks * perBlock);
  std::uint64_t sample = 0;
  for (const Bytes& b : blocks) {
    ASSERT_EQ(byteorder::loadLe16(&b[4]), kChannels);
    ASSERT_EQ(byteorder::loadLe16(&b[6]), perBlock);
    ASSERT_EQ(byteorder::loadLe16(&b[2]), 2 * kChannels * perBlock);
    // Block after block without a gap, from 0 at the start.
    ASSERT_EQ(byteorder::loadLe64(&b[8]), sample * ticks) << "block at sample " << sample;
    for (std::uint32_t c : {1u, 2u, 150u, 300u})
      for (std::uint32_t i : {0u, perBlock / 2, perBlock - 1}) {
        float x;
        std::memcpy(&x, &b[16 + 4 * ((c - 1) * perBlock + i)], 4);
        ASSERT_EQ(x, hw::sample(c, sample + i)) << "channel " << c << " sample " << sample + i;
      }
    sample += perBlock;
  }

  // Channel enables are acknowledged, other commands refused.
  EXPECT_EQ(api.SendCmdByte(vdp_param::ENABLE, 1, 3, 0, 0), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.SendCmdByte(vdp_param::ENABLE, 1, 3, 1, 0), ConfigAPI::kReplyAck);
  EXPECT_EQ(api.SendCmdFloat(vdp_param::GAIN, 1, 3, 2.0f, 0), ConfigAPI::kReplyRefused);

  // The recording lines are switched through the family's timing module.
  ASSERT_EQ(api.StartRecording(), ConfigAPI::kReplyAck);
  ASSERT_EQ(api.StopRecording(), ConfigAPI::kReplyAck);
  ASSERT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  const auto trace = Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "rec/pause 1 0"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "rec/pause 0 0"), trace.end());
  EXPECT_EQ(std::find(trace.begin(), trace.end(), "reset clock"), trace.end())
      << "with a 55x device the hardware keeps its clock";

  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
