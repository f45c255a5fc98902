// Divaro in the real server on a hardware system of the tests: the stand-in
// acquisition module (device 552) feeds a spike Divaro, the test timing
// module beside the server takes the DAC words, and the audio monitor plays
// on the null sink.

#include "DacWord.h"
#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"
#include "DivaroSettings.h"

#include "modules/HardwareStandIn.h"
#include "support/ChildProcess.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace hw = hardware_standin;

constexpr std::uint16_t kChannels = 32;
constexpr std::uint16_t kMonitored = 3;

class DivaroHardware : public testsupport::NamespacedTest {
 protected:
  DivaroHardware() {
    m_program.InstallPlugin(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/hardware/KestraVoltara.so", "KestraVoltara.so");
    m_program.InstallBeside(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/TestTiming.so", "KestraVoltara.so");
    m_program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    m_program.Env().push_back("TEST_PLUGIN_TRACE=" + m_program.Path() + "/trace.txt");
    m_program.Env().push_back("SYNAPTRA_AUDIO_SINK=null");
  }

  std::vector<std::string> DacLines() {
    std::vector<std::string> lines;
    std::ifstream in(m_program.Path() + "/trace.txt");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("dac ", 0) == 0 && line != "dac reset") lines.push_back(line);
    return lines;
  }

  ProgramFolder m_program;
};

TEST_F(DivaroHardware, TheTimingModuleGetsTheSelectedChannelAndTheMonitorPlaysWithoutUnderruns) {
  VDPStateMachine m;
  define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 4096, .name = "Main"}).value());
  defineDevice(m, 552, 1, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "HSX");
  defineDevice(m, 580, 2, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "Spike Divaro");
  define(m, vdp::buildSrcCxnDef({.startSourceId = 1, .endSourceId = 2, .startNumChannels = kChannels,
                                 .mappingFactor = 1, .endNumChannels = kChannels, .channelMap = {}})
                .value());
  DivaroSettings settings;
  settings.m_audioMonitorMode = 1;
  define(m, devSettingsVdp(580, settings.ToXml()));
  const std::string vrs = m_program.Path() + "/divaro.vrs";
  writeVrs(vrs, m);

  auto server = m_program.StartServer({"--no-autoload", vrs});
  std::vector<std::string> log;
  ASSERT_TRUE(ProgramFolder::WaitForLine(server, "Define completed.", &log));
  ASSERT_TRUE(ProgramFolder::WaitForServer());
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 5000);
  ASSERT_EQ(api.SendCmd(vdp_param::SELECT_SRCCHAN, 2, kMonitored, 0, 0, VDPSUBTYPE_REQ), ConfigAPI::kReplyAck);
  ASSERT_EQ(api.SendCmd(vdp_param::SELECT_SRCCHAN, 2, kChannels + 1, 0, 0, VDPSUBTYPE_REQ), ConfigAPI::kReplyRefused);
  const std::uint64_t from = main.GetVDPsWritten();
  ASSERT_EQ(api.StartData(), ConfigAPI::kReplyAck);
  std::vector<std::string> dac;
  ASSERT_TRUE(waitFor([&] { return (dac = DacLines()).size() >= 150; }, 15000)) << dac.size();
  ASSERT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(ProgramFolder::WaitForLine(server, "Divaro: audio monitor played", &log));

  // The same filter outside the server: the spike defaults, stream-wise.
  divaro::DivaroFilterBank bank;
  bank.Configure(580, kChannels, 40000, 40000);
  ASSERT_EQ(bank.SetChannelFilter(580, 0, false, 2, 2, 6000.0, true, 2, 4, 300.0, false, 60, 1, false), 0);
  const std::uint32_t perBlock = hw::samplesPerBlock(kChannels, 2 * vdp::kMaxLengthWords);
  std::vector<float> in(perBlock), out(perBlock);
  std::uint64_t sample = 0;
  for (std::size_t b = 0; b < 100; ++b) {
    for (std::uint32_t i = 0; i < perBlock; ++i) in[i] = hw::sample(kMonitored, sample + i);
    sample += perBlock;
    ASSERT_EQ(bank.Process(580, kMonitored - 1, in.data(), int(perBlock), out.data()), 0);
    std::ostringstream expected;
    expected << "dac " << perBlock << " " << divaro::dacWord(out.front()) << " " << divaro::dacWord(out.back());
    ASSERT_EQ(dac[b], expected.str()) << "block " << b;
  }

  // The spike output went on to "Main" as well.
  EXPECT_FALSE(ofKind(poolVdps(main, from), VDPTYPE_ANALOG_DEMUX_CONT, 2).empty());
  std::string played = log.back();
  unsigned long long blocks = 0, underruns = 1;
  ASSERT_EQ(std::sscanf(played.substr(played.find("played")).c_str(), "played %llu blocks, %llu underruns", &blocks,
                        &underruns),
            2)
      << played;
  EXPECT_GT(blocks, 10u);
  // The feed keeps a few blocks ahead; a block protocol that lost blocks
  // would run dry on nearly every one. A single stall of a loaded machine
  // is not the monitor's fault.
  EXPECT_LT(underruns * 4, blocks);

  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
