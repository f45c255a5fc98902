// The Crestal client in an engine of the test process: the engine arms the
// topology (its pools; the tests' plug-in stands for devices 584 and 600),
// and the client under test is driven through its control-cycle operations
// and its command handlers.

#include "Crestal.h"
#include "CrestalPackets.h"
#include "ThreshSource.h"

#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/VornusOptions.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace enginetest;
namespace p = vdp_param;

constexpr std::uint8_t kSource = 5;

// Each test calls Define first, may then write Cfgs or commands into the engine's state, and arms
// the client, which reads them. The client is built by hand and driven directly, apart from the
// module the engine loads for device 600.
class CrestalClient : public EngineFixture {
 protected:
  CrestalClient() {
    m_host->GetOptions().m_bServerEmulEnabled2 = true;
    InitWithSmallPools();
    InstallModule("Lowpass.so", "Lowpass.so");
    // The same plug-in is installed under both names, so the engine finds a module for the
    // thresholder too.
    InstallModule("Lowpass.so", "Crestal.so");
  }
  // The client was built on the engine's app, so it has to go before the base fixture takes the
  // engine down.
  ~CrestalClient() override { m_client.reset(); }

  // The filter (source 3) feeding the thresholder (source 5); the engine
  // armed, then the client under test defined and its defaults reported.
  void Define(int channels, const std::string& xml = "", bool withSource = true) {
    VDPStateMachine m;
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 64, .name = "Main"}).value());
    defineDevice(m, 584, 3, VDPTYPE_ANALOG_DEMUX_CONT, std::uint16_t(channels), "LP");
    if (withSource) {
      defineDevice(m, 600, kSource, VDPTYPE_SPIKE, std::uint16_t(channels), "TH");
      define(m, vdp::buildSrcCxnDef({.startSourceId = 3, .endSourceId = kSource,
                                     .startNumChannels = std::uint16_t(channels), .mappingFactor = 1,
                                     .endNumChannels = std::uint16_t(channels), .channelMap = {}})
                    .value());
    } else {
      // A device with no source and no connection, which leaves the client nothing to run.
      define(m, vdp::buildDevDef({.numChannels = 4, .numParts = 1, .deviceId = 600, .name = "TH"}).value());
    }
    const std::string path = m_folder + "/crestal.vrs";
    writeVrs(path, m);
    // A client of an earlier Define watches the "Config" pool that this one
    // replaces: it goes first, as the engine's own clients do.
    m_client.reset();
    ASSERT_TRUE(m_app->OpenDocumentFile(path));
    // The engine arms before the client exists, because ArmSource looks up input pools that the
    // engine makes. An ASSERT here ends only this helper, so callers wrap Define in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(m_app->Arm());
    m_client = std::make_unique<Crestal>(m_app.get());
    ASSERT_EQ(m_client->Define(600, xml.c_str()), 0);
    ASSERT_TRUE(m_client->ReportDefaults());
  }
  // Writes straight into the engine's state, past HandleConfig. ArmSource reads the value, so the
  // call belongs between Define and the client's Arm.
  void WriteCfg(std::uint16_t parameter, std::uint32_t value) {
    const VdpBuffer v = vdp::buildCfg({.sourceId = kSource, .parameterId = parameter, .value = vdp::cfgWords(value)});
    State().Write(reinterpret_cast<const VDPHeader*>(v.data()));
  }
  void WriteCmd(std::uint16_t parameter, std::uint16_t channel, std::vector<std::uint8_t> value) {
    // Sent with VDPSUBTYPE_ACK, as a command already accepted; the value reaches the detector only
    // through the next arming.
    const Bytes v = cmdRequest(kSource, parameter, channel, std::move(value), VDPSUBTYPE_ACK);
    State().Write(reinterpret_cast<const VDPHeader*>(v.data()));
  }
  // Usable only after a Define that included the source, since the result of the lookup is
  // dereferenced unchecked.
  ThreshSource& Source() { return *m_client->FindThreshSource(kSource); }
  bool Logged(const std::string& text) const {
    VornLog* log = m_app->GetLog();
    // Searches everything logged so far, earlier rows of a looping test included, so each row
    // needs a text of its own.
    for (int i = 0; i <= log->newest.load(); ++i)
      if (std::string(log->GetEntryMessage(i)).find(text) != std::string::npos) return true;
    return false;
  }
  // A missing XML becomes an empty string, because a std::string cannot be built from a null
  // pointer.
  std::string Settings() { return m_client->GetSettingsXml() ? m_client->GetSettingsXml() : ""; }

  std::unique_ptr<Crestal> m_client;
};

std::vector<std::uint8_t> floatBytes(float v) {
  std::vector<std::uint8_t> b(4);
  // The bits go in low byte first: -0.5 is 0xBF000000 and becomes 00 00 00 BF.
  byteorder::storeLe32(b.data(), std::bit_cast<std::uint32_t>(v));
  return b;
}

TEST_F(CrestalClient, ArmTakesThresholdsAndEnablesFromTheStateCollector) {
  ASSERT_NO_FATAL_FAILURE(Define(4, "<Settings><m_defaultThresh>-0.2</m_defaultThresh></Settings>"));
  WriteCmd(p::THRESHOLD, 2, floatBytes(-0.3f));
  // Below 0.0009 in magnitude, so ClampThreshold turns it into -0.0009 and the positive sign is
  // lost.
  WriteCmd(p::THRESHOLD, 3, floatBytes(0.0001f));
  WriteCmd(p::THRESHOLD, 4, {1, 0});  // one word: too short to count
  WriteCmd(p::ENABLE, 3, {0});
  ASSERT_TRUE(m_client->Arm());
  ASSERT_TRUE(Source().IsArmed());
  ThreshDetector& d = Source().Detector();
  // Commands number channels from 1 and the detector from 0, so this is channel 1, which had no
  // command. Getting -0.2 and not -0.15 shows that the reported default was found, not the
  // fallback in thresholdAt.
  EXPECT_EQ(d.Threshold(0), -0.2f) << "the default the client reported";
  EXPECT_EQ(d.Threshold(1), -0.3f);
  EXPECT_EQ(d.Threshold(2), -0.0009f);
  EXPECT_EQ(d.Threshold(3), -0.2f);
  EXPECT_TRUE(d.Enabled(0));
  EXPECT_FALSE(d.Enabled(2));
  EXPECT_TRUE(d.SourceEnabled());
  EXPECT_TRUE(Logged("Crestal Device Client arming..."));
  EXPECT_TRUE(Logged("Crestal Source 5 using 32 SamplesPerSpike"));
  EXPECT_TRUE(Logged("Crestal Source 5 using 8 PreThresholdSamples"));
}

TEST_F(CrestalClient, ArmStoresTheAutomaticRateLimitInTheSettings) {
  struct Row {
    int channels, trodality;
    const char* stored;
  };
  for (const Row& r : {Row{32, 1, "1500"}, Row{384, 4, "200"}}) {
    SCOPED_TRACE(r.channels);
    // Every row needs a new client: the limit is computed only while the setting is 0, so the
    // first row's 1500 would otherwise remain for the second.
    ASSERT_NO_FATAL_FAILURE(Define(r.channels));
    WriteCfg(p::TRODALITY, std::uint32_t(r.trodality));
    ASSERT_TRUE(m_client->Arm());
    EXPECT_TRUE(Source().IsArmed());
    // The opening tag and the closing bracket pin the whole number, so 200 does not match 2000.
    EXPECT_NE(Settings().find(std::string("<m_maxPerChanSpikeRate>") + r.stored + "<"), std::string::npos)
        << Settings();
  }
}

TEST_F(CrestalClient, TrodalitiesThatCannotBeCutAreRefusedAtArm) {
  struct Row {
    int channels, trodality;
    const char* logged;
  };
  // Each row fails one rule alone: 4 channels leave a remainder of 1 when divided by 3, while 66
  // divides evenly by 33, which is above kMaxTrodality of 32.
  for (const Row& r : {Row{4, 3, "has 4 channels, which a trodality of 3 does not divide"},
                       Row{66, 33, "has a trodality of 33"}}) {
    SCOPED_TRACE(r.trodality);
    ASSERT_NO_FATAL_FAILURE(Define(r.channels));
    WriteCfg(p::TRODALITY, std::uint32_t(r.trodality));
    EXPECT_TRUE(m_client->Arm()) << "the client arms; the source stays unarmed";
    EXPECT_FALSE(Source().IsArmed());
    EXPECT_TRUE(Logged(r.logged));
    // The client starts although its only source is unarmed; ThreshSource::StartData returns
    // before it touches the worker.
    EXPECT_TRUE(m_client->StartData());
  }
}

TEST_F(CrestalClient, ArmingWithoutSourcesKeepsTheSettings) {
  ASSERT_NO_FATAL_FAILURE(Define(4, "<Settings><m_defaultThresh>-0.4</m_defaultThresh></Settings>", false));
  ASSERT_TRUE(m_client->Arm());
  EXPECT_TRUE(Logged("No Sources on Crestal Device - shutting down"));
  EXPECT_NE(Settings().find("<m_defaultThresh>-0.4"), std::string::npos) << "they go into the next save";
  EXPECT_TRUE(m_client->Shutdown());
  // Shutdown drops the settings, so whoever saves them has to fetch the XML before it.
  EXPECT_EQ(m_client->GetSettingsXml(), nullptr);
}

TEST_F(CrestalClient, ArmWithoutDefineFailsAndOnlyDeviceSixHundredIsServed) {
  Crestal client(m_app.get());
  EXPECT_FALSE(client.Arm());
  EXPECT_TRUE(Logged("WARNING : Crestal Device Client not Defined!"));
  // A refused Define leaves no settings behind, as the null XML below shows.
  EXPECT_EQ(client.Define(601, ""), -1);
  EXPECT_EQ(client.GetSettingsXml(), nullptr);
}

// One command with the reply byte and the complete detector state expected after it, so a change
// to the wrong channel is caught too. sourceEnabled has a default, and only the row that silences
// the source names it.
struct CommandCase {
  const char* label;
  std::uint8_t source;
  std::uint16_t parameter;
  std::uint16_t channel;
  std::vector<std::uint8_t> value;
  std::uint8_t reply;
  std::vector<float> thresholds;
  std::vector<bool> enabled;
  bool sourceEnabled = true;
};

TEST_F(CrestalClient, CommandsChangeThresholdsAndEnablesInPlace) {
  const std::vector<float> start{-0.15f, -0.15f, -0.15f, -0.15f};
  const std::vector<bool> all{true, true, true, true};
  // Channel 0 addresses all channels for a threshold but the source's own flag for an enable. The
  // rows expect 252 for a channel above the four or a missing value, and 254 for a parameter the
  // handler does not take.
  const CommandCase cases[] = {
      {"ZeroForAllBecomesTheSmallestNegative", kSource, p::THRESHOLD, 0, floatBytes(0.0f), 0,
       {-0.0009f, -0.0009f, -0.0009f, -0.0009f}, all},
      {"TinyPositiveBecomesTheSmallestNegative", kSource, p::THRESHOLD, 2, floatBytes(0.0005f), 0,
       {-0.15f, -0.0009f, -0.15f, -0.15f}, all},
      {"OneChannel", kSource, p::THRESHOLD, 4, floatBytes(0.3f), 0, {-0.15f, -0.15f, -0.15f, 0.3f}, all},
      {"ThresholdAboveTheChannels", kSource, p::THRESHOLD, 5, floatBytes(-0.3f), 252, start, all},
      {"ThresholdWithoutItsValue", kSource, p::THRESHOLD, 1, {}, 252, start, all},
      {"DisableOneChannel", kSource, p::ENABLE, 3, {0}, 0, start, {true, true, false, true}},
      {"SilenceTheSource", kSource, p::ENABLE, 0, {0}, 0, start, all, false},
      {"EnableAboveTheChannels", kSource, p::ENABLE, 9, {0}, 252, start, all},
      {"OtherParameter", kSource, p::GAIN, 1, floatBytes(2.0f), 254, start, all},
      {"SourceNotHeld", 7, p::THRESHOLD, 1, floatBytes(-0.3f), 0, start, all},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Defined and armed afresh for each row, so one command's changes do not reach the next.
    ASSERT_NO_FATAL_FAILURE(Define(4));
    ASSERT_TRUE(m_client->Arm());
    Bytes request = cmdRequest(c.source, c.parameter, c.channel, c.value);
    // HandleCommand returns true for refused commands as well; the outcome is written into byte 6
    // of the request itself.
    ASSERT_TRUE(m_client->HandleCommand(reinterpret_cast<VDPHeader*>(request.data())));
    EXPECT_EQ(request[6], c.reply);
    ThreshDetector& d = Source().Detector();
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(d.Threshold(ch), c.thresholds[std::size_t(ch)]) << ch;
      // Silencing the source leaves the channels' own enable bits alone, which is why that row
      // still expects all four set.
      EXPECT_EQ(d.Enabled(ch), c.enabled[std::size_t(ch)]) << ch;
    }
    EXPECT_EQ(d.SourceEnabled(), c.sourceEnabled);
  }
}

TEST_F(CrestalClient, SpikeWindowConfigIsAcceptedForTheNextArming) {
  ASSERT_NO_FATAL_FAILURE(Define(4));
  // Window sizes come as Cfgs that ArmSource reads, so accepting them needs no armed detector. A
  // threshold is changed by command, and its Cfg is turned down.
  for (const auto& [parameter, reply] : {std::pair{p::SAMPLES_PER_VDP, 0}, std::pair{p::PRETHRESHOLD_SAMPLES, 0},
                                         std::pair{p::THRESHOLD, 254}}) {
    Bytes request = cfgRequest(kSource, parameter);
    request[6] = VDPSUBTYPE_NACK_NA;  // as the routing hands a source's Cfg over
    m_client->HandleConfig(reinterpret_cast<VDPHeader*>(request.data()));
    EXPECT_EQ(request[6], reply) << parameter;
  }
}

// Stop and Start again on the kept input pool, whose first-run block was
// still unread at the Stop (the worker was not scheduled in a run that
// short): the second run's spikes are its own, never the tail's.
TEST_F(CrestalClient, ARestartedRunNeverReadsThePreviousRunsUnreadTail) {
  constexpr int kChannels = 4;
  ASSERT_NO_FATAL_FAILURE(Define(kChannels));
  auto arm = [&] {
    ASSERT_TRUE(m_app->Arm());
    ASSERT_TRUE(m_client->Arm());
    // Main becomes the only output pool, so the test can read the spikes there. It is set after
    // the client's Arm, on the source that will run.
    Source().m_outputPools = {&Main()};
  };
  // 200 samples at rest, crossing at sample 40 on the channels given.
  auto block = [&](std::vector<int> crossing) {
    crestaltest::Signal channels(kChannels, std::vector<float>(200, 0.0f));
    // The channels given count from 0. One sample of -0.5 passes the default -0.15, and sample 40
    // leaves room for 8 samples before it and the rest of a 32-sample window after it, so one
    // block yields finished spikes.
    for (int c : crossing) channels[std::size_t(c)][40] = -0.5f;
    return crestaltest::demuxPacket(3, channels, 0);
  };
  ASSERT_NO_FATAL_FAILURE(arm());
  DataPool* input = m_app->GetInputDataPool(kSource);
  ASSERT_NE(input, nullptr);
  // StartData is not called in this first run, so the block is sure to be unread at the Stop.
  ASSERT_TRUE(input->WriteVDP(block({0, 1, 2, 3}).data()));
  ASSERT_TRUE(m_client->StopData());

  ASSERT_NO_FATAL_FAILURE(arm());
  // With a new pool there would be no unread tail, and the test would pass without proving
  // anything.
  ASSERT_EQ(m_app->GetInputDataPool(kSource), input) << "the connection keeps its pool";
  // Taken before the start, so that only VDPs written from here on are searched.
  const std::uint64_t before = Main().GetVDPsWritten();
  ASSERT_TRUE(m_client->StartData());
  ASSERT_TRUE(input->WriteVDP(block({1}).data()));
  std::vector<Bytes> spikes;
  // The worker runs on its own thread, so the spike has to be waited for.
  ASSERT_TRUE(waitFor([&] {
    spikes = ofKind(poolVdps(Main(), before), VDPTYPE_SPIKE, kSource);
    return !spikes.empty();
  }));
  EXPECT_TRUE(m_client->StopData());
  // The old block comes first in the pool and crosses on all four channels, so reading it would
  // give further spikes or one on channel 1. Index 1 in the block is channel 2 in the spike.
  ASSERT_EQ(spikes.size(), 1u);
  EXPECT_EQ(byteorder::loadLe16(&spikes[0][4]), 2) << "the second run's only crossing, on channel 2";
}

}  // namespace
