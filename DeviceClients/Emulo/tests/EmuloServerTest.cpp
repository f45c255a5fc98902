// Emulo.so in the real SynaptraServer, loaded from the DeviceClients folder
// of a program folder of the test's own; this process reads "Main" as a
// client does.

#include "EmuloGenerator.h"
#include "EmuloSettings.h"

#include "support/ChildProcess.h"
#include "support/DdtFile.h"
#include "support/EngineFixture.h"
#include "support/ProgramFolder.h"
#include "support/TestNamespace.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace enginetest;

// The one source both tests define. The same three constants feed the definition written to the
// .vrs file and the checks on the blocks, so the two sides cannot drift apart.
constexpr std::uint8_t kSource = 1;
constexpr int kChannels = 32;
constexpr double kRate = 40000.0;

// Samples lie channel after channel behind a 16-byte header: in a block of 480 samples, sample 0
// of channel 1 is at byte 16 + 480 * 4 = 1936. There is no bounds check, so callers compare the
// block's size with its sample count or stay within that count.
float sampleOf(const Bytes& block, int samples, int channel, int k) {
  float v;
  std::memcpy(&v, block.data() + 16 + (static_cast<std::size_t>(channel) * samples + k) * 4, 4);
  return v;
}

class EmuloServer : public testsupport::NamespacedTest {
 protected:
  EmuloServer() { m_program.InstallPlugin(EMULO_MODULE, "Emulo.so"); }

  // Emulo (device 500) with one source of 32 channels at 40 kHz into "Main",
  // large enough to hold some seconds of its data.
  std::string WriteVrs(const EmuloSettings& settings) {
    VDPStateMachine m;
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 2048, .name = "Main"}).value());
    defineDevice(m, 500, kSource, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "Emulo");
    define(m, vdp::buildCfg({.sourceId = kSource, .parameterId = vdp_param::SAMPLING_FREQ, .value = vdp::cfgDouble(kRate)}));
    // The cast lets ToXml be called through the const reference.
    define(m, devSettingsVdp(500, const_cast<EmuloSettings&>(settings).ToXml()));
    const std::string path = m_program.Path() + "/emulo.vrs";
    writeVrs(path, m);
    return path;
  }

  // Starts data, polls the pool until the blocks hold at least the wanted samples per channel, and
  // stops data again. The result is what the last successful poll saw, so it can exceed the
  // request. ASSERT macros need a void function, so failures here are EXPECTs and the callers
  // check for an empty result.
  std::vector<Bytes> RunUntil(testsupport::ChildProcess& server, std::uint64_t samples) {
    EXPECT_TRUE(ProgramFolder::WaitForLine(server, "Define completed."));
    EXPECT_TRUE(ProgramFolder::WaitForServer());
    DataPool main;
    EXPECT_TRUE(main.Open("Main", 0, false, false));
    ConfigAPI api(nullptr, 5000);
    // Taken before StartData, so that the first block is included and whatever the pool held
    // earlier is not.
    const std::uint64_t before = main.GetVDPsWritten();
    EXPECT_EQ(api.StartData(), ConfigAPI::kReplyAck);
    std::vector<Bytes> blocks;
    // Each poll reads everything since the start again and counts from zero, so no block is
    // counted twice.
    EXPECT_TRUE(waitFor([&] {
      blocks = ofKind(poolVdps(main, before), VDPTYPE_ANALOG_DEMUX_CONT, kSource);
      std::uint64_t n = 0;
      for (const Bytes& b : blocks) n += byteorder::loadLe16(&b[6]);
      return n >= samples;
    }, 20000));
    EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);
    return blocks;
  }

  ProgramFolder m_program;
};

TEST_F(EmuloServer, WritesContiguousSquareWaveBlocksOfEveryChannel) {
  EmuloSettings settings;
  settings.m_genMethod = emulo::kSquareWave;
  settings.m_dSqWvFreq = 10.0f;
  settings.m_dNoiseAmpl = 0.05f;
  auto server = m_program.StartServer({"--no-autoload", WriteVrs(settings)});
  // 150 ms of data at least: past the first toggle of the square wave.
  const auto blocks = RunUntil(server, 6000);
  ASSERT_FALSE(blocks.empty());
  DataPool config;
  ASSERT_TRUE(config.Open("Config", 0, false, false));

  // Replaying the definitions from the "Config" pool gives this process the timestamp rate the
  // server works with, from which the ticks per sample follow.
  VDPStateMachine state;
  for (const Bytes& v : poolVdps(config)) state.Write(reinterpret_cast<const VDPHeader*>(v.data()));
  const double tsFreq = state.GetCollector().GetRate(0);
  const auto ticks = emulo::TicksPerSample(tsFreq, kRate);
  const int maxSamples = emulo::SamplesPerBlock(kRate, kChannels);
  ASSERT_EQ(maxSamples, 480);

  std::uint64_t expectedTs = byteorder::loadLe64(&blocks[0][8]);
  EXPECT_EQ(expectedTs, 0u) << "the first block starts at the start of data";
  int highs = 0, lows = 0, gaps = 0;
  for (const Bytes& b : blocks) {
    const int samples = byteorder::loadLe16(&b[6]);
    ASSERT_EQ(byteorder::loadLe16(&b[4]), kChannels);
    ASSERT_GE(samples, 1);
    ASSERT_LE(samples, maxSamples);
    // The length field counts 16-bit words and a float takes two: a full block has 480 * 32 * 2 =
    // 30720 words.
    ASSERT_EQ(byteorder::loadLe16(&b[2]), samples * kChannels * 2);
    ASSERT_EQ(b.size(), emulo::BlockBytes(samples, kChannels));
    const std::uint64_t ts = byteorder::loadLe64(&b[8]);
    // A gap only where a worker fell too far behind to catch up (a machine
    // loaded beyond reason), and never an overlap.
    if (ts != expectedTs) {
      ASSERT_GT(ts, expectedTs) << "blocks never overlap";
      ++gaps;
    }
    // The expectation follows the timestamp really found, so one gap is counted once and does not
    // mark all later blocks.
    expectedTs = ts + static_cast<std::uint64_t>(samples * ticks);
    for (int k = 0; k < samples; ++k) {
      // The level comes from the sample's timestamp and not from its place in the run, so the
      // check still holds after a gap.
      const float level = emulo::SquareLevel(10.0, tsFreq, ts + static_cast<std::uint64_t>(k * ticks));
      (level > 0 ? highs : lows)++;
      const float first = sampleOf(b, samples, 0, k);
      ASSERT_NEAR(first, level, 0.0501f) << "at " << ts + k * ticks;
      // The noise must be the same on every channel, hence exact equality here, while channel 0
      // may differ from the level by the noise amplitude of 0.05 plus a little rounding.
      for (int c = 1; c < kChannels; ++c) ASSERT_EQ(sampleOf(b, samples, c, k), first);
    }
  }
  EXPECT_GT(highs, 0);
  EXPECT_GT(lows, 0);
  if (gaps > 0) {
    EXPECT_TRUE(ProgramFolder::WaitForLine(server, "Emulo Source 1 fell behind by", nullptr, 2000))
        << gaps << " gaps without a word in the log";
  }

  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

// The file named in the settings of the .vrs, 16 channels on 32.
TEST_F(EmuloServer, ReplaysTheFileOfItsSettings) {
  const std::string path = m_program.DataFolder() + "/ramp.ddt";
  writeDdt(path, ddtHeader(16, 432, 12), ddtRamp(16, 500));
  EmuloSettings settings;
  settings.m_genMethod = emulo::kPlayDdt;
  settings.m_strDDTPath = path;
  auto server = m_program.StartServer({"--no-autoload", WriteVrs(settings)});
  // Twice the 500 frames of the file, so at least one wrap must show up in the blocks.
  const auto blocks = RunUntil(server, 1000);
  ASSERT_FALSE(blocks.empty());
  // A block that would run past the end of the file starts again at its
  // first frame.
  int position = 0;
  bool looped = false;
  for (const Bytes& b : blocks) {
    const int samples = byteorder::loadLe16(&b[6]);
    // With blocks of 480 samples, the second would end at frame 960, past 500, so it starts at
    // frame 0 and frames 480 to 499 are left out of that pass.
    if (position + samples > 500) {
      position = 0;
      looped = true;
    }
    // Channels 17 to 32 repeat file channels 1 to 16. For c = 17 at frame 205 the file value is 2
    // * 100 + 5 = 205, replayed as 205 / 2048.
    for (int k = 0; k < samples; ++k, ++position)
      for (int c = 0; c < kChannels; ++c)
        ASSERT_EQ(sampleOf(b, samples, c, k), float((c % 16 + 1) * 100 + position % 100) / 2048)
            << "channel " << c + 1 << " frame " << position;
  }
  EXPECT_TRUE(looped);
  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
