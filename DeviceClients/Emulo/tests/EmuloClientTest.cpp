// The Emulo client in an engine of the test process: its requests, the
// replay of a .ddt file, what Arm keeps, and a dropped backlog.

#include "support/LogLines.h"
#include "CEmulo.h"

#include "support/DdtFile.h"
#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace enginetest;
namespace p = vdp_param;

// At 40 kHz this makes one tick per sample, so timestamps count samples; at 1000 Hz a sample lasts
// 40 ticks.
constexpr double kTimestampFreq = 40000.0;

// Command values travel as little-endian bytes, so the float goes through its bit pattern rather
// than a plain copy in host order.
std::vector<std::uint8_t> floatBytes(float v) {
  std::vector<std::uint8_t> b(4);
  byteorder::storeLe32(b.data(), std::bit_cast<std::uint32_t>(v));
  return b;
}

// Reads sample k of a channel counted from 0. A block is a 16-byte header with the samples per
// channel at byte 6, then the floats channel after channel: in a block of 12, channel 2, sample 3
// lies at 16 + (2 * 12 + 3) * 4 = 124.
float sampleOf(const Bytes& block, int channel, int k) {
  const int samples = byteorder::loadLe16(&block[6]);
  float v;
  std::memcpy(&v, block.data() + 16 + (static_cast<std::size_t>(channel) * samples + k) * 4, 4);
  return v;
}

using testsupport::LogLines;

class EmuloClient : public EngineFixture {
 protected:
  EmuloClient() {
    // Defined before any client arms, because Arm derives the ticks per sample from it.
    define(State(), vdp::buildCfg({.sourceId = 0, .parameterId = p::TIMESTAMP_FREQ,
                                   .value = vdp::cfgDouble(kTimestampFreq)}));
    m_app->GetLog()->AddSubscriber(&m_log);
  }
  ~EmuloClient() override {
    // The client goes first, while the app it was built on and the log subscriber both still
    // exist. The app belongs to the base fixture and outlives m_log, so its log has to forget
    // m_log before that member is destroyed.
    m_client.reset();
    m_app->GetLog()->RemoveSubscriber(&m_log);
  }

  // An Emulo source of that many channels and rate, as source 1 into "Main".
  void DefineSource(int channels, double rate) {
    const auto count = static_cast<std::uint16_t>(channels);
    define(State(), vdp::buildDevDef({.numChannels = count, .numParts = 1, .deviceId = kEmuloDeviceId, .name = "Emulo"}).value());
    define(State(), vdp::buildSrcDef({.sourceId = 1, .deviceId = kEmuloDeviceId, .dataType = VDPTYPE_ANALOG_DEMUX_CONT,
                                      .physicalStartingChan = 1, .numChannels = count, .name = "Emulo source"})
                        .value());
    define(State(), vdp::buildCfg({.sourceId = 1, .parameterId = p::SAMPLING_FREQ, .value = vdp::cfgDouble(rate)}));
  }

  // Defines the client, reports its defaults and arms it; the state holds
  // what "Config" announced, as the server's mirror would.
  CEmulo& Make(const EmuloSettings& settings) {
    m_client = std::make_unique<CEmulo>(m_app.get());
    // Any result from 0 up will do: Define gives 0 when it cannot load a replay file, and the test
    // whose file appears later still needs the client.
    EXPECT_GE(m_client->Define(kEmuloDeviceId, const_cast<EmuloSettings&>(settings).ToXml()), 0);
    // Marks the end of Config before the defaults go out, so only packets written from here on are
    // copied into the state.
    const std::uint64_t before = Config().GetVDPsWritten();
    EXPECT_TRUE(m_client->ReportDefaults());
    m_probe->Ask(cmdTextRequest(0, p::CHANNEL_NAME, 0xBEEF, "settle"), 0);
    for (const Bytes& v : poolVdps(Config(), before))
      // The probes' names are of source 0, which would stand for every source.
      if (v[1] != 0) State().Write(reinterpret_cast<const VDPHeader*>(v.data()));
    m_app->SetServerState(6);
    EXPECT_TRUE(m_client->Arm());
    return *m_client;
  }
  EmuloSource& Source1() { return *static_cast<EmuloSource*>(m_client->FindSource(1)); }
  // The status byte of the single reply. Without exactly one reply the result is -1, which no byte
  // can equal, so a missing or doubled reply fails the comparison.
  int Reply(const Bytes& request) {
    const auto replies = m_probe->Ask(request, 1);
    return replies.size() == 1 ? replies[0][6] : -1;
  }
  // Data blocks of source 1 alone, written to Main after the given packet count.
  std::vector<Bytes> Blocks(std::uint64_t after) { return ofKind(poolVdps(Main(), after), VDPTYPE_ANALOG_DEMUX_CONT, 1); }
  // Sums the samples per channel, not the values of all channels together.
  static std::uint64_t Samples(const std::vector<Bytes>& blocks) {
    std::uint64_t n = 0;
    for (const Bytes& b : blocks) n += byteorder::loadLe16(&b[6]);
    return n;
  }

  std::unique_ptr<CEmulo> m_client;
  LogLines m_log;
};

TEST_F(EmuloClient, AnswersItsRequests) {
  DefineSource(32, 1000);
  Make(EmuloSettings());
  const float nan = std::nanf("");
  struct Row {
    const char* label;
    Bytes request;
    int reply;
  };
  // The rows run in order on one source. Several refused values follow an accepted one for the
  // same parameter, so the checks after the loop also prove that a refusal keeps the earlier
  // value: the NaN gain must leave channel 5 at 2. Here 252 answers a bad channel or value, 250 a
  // channel given to a parameter of the whole source, and 254 a parameter the client does not
  // take.
  for (const Row& r : {
           Row{"gain of channel 0 changes nothing", cmdRequest(1, p::GAIN, 0, floatBytes(3.0f)), 0},
           Row{"gain of a channel", cmdRequest(1, p::GAIN, 5, floatBytes(2.0f)), 0},
           Row{"gain past the last channel", cmdRequest(1, p::GAIN, 33, floatBytes(2.0f)), 252},
           Row{"gain without value", cmdRequest(1, p::GAIN, 5), 252},
           Row{"gain not a number", cmdRequest(1, p::GAIN, 5, floatBytes(nan)), 252},
           Row{"enable of a channel", cmdIntRequest(1, p::ENABLE, 3, 0), 0},
           Row{"enable past the last channel", cmdIntRequest(1, p::ENABLE, 33, 1), 252},
           Row{"enable without value", cmdRequest(1, p::ENABLE, 0), 252},
           Row{"method", cmdIntRequest(1, p::EMULO_GENMETHOD, 0, 0), 0},
           Row{"method of a channel", cmdIntRequest(1, p::EMULO_GENMETHOD, 1, 0), 250},
           Row{"method unknown", cmdIntRequest(1, p::EMULO_GENMETHOD, 0, 9), 252},
           Row{"frequency", cmdRequest(1, p::EMULO_GENFREQ, 0, floatBytes(20.0f)), 0},
           Row{"frequency not a number", cmdRequest(1, p::EMULO_GENFREQ, 0, floatBytes(nan)), 252},
           Row{"noise", cmdRequest(1, p::EMULO_NOISE, 0, floatBytes(0.1f)), 0},
           Row{"logging", cmdIntRequest(1, p::LOGGING, 0, 1), 0},
           Row{"another parameter", cmdIntRequest(1, 20050, 0, 1), 254},
       }) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(Reply(r.request), r.reply);
  }
  EmuloSource& s = Source1();
  // The parameters are read under the source's own mutex, since requests change them.
  std::lock_guard<std::mutex> g(s.m_params);
  // Requests count channels from 1 and the arrays from 0, so channel 5 is entry 4. Entry 0 still
  // has its default gain because the request for channel 0 was accepted without effect.
  EXPECT_EQ(s.m_gains[4], 2.0f);
  EXPECT_EQ(s.m_gains[0], 1.0f);
  EXPECT_EQ(s.m_channelEnabled[2], 0);
  EXPECT_EQ(s.m_gen.method, emulo::kNoise);
  EXPECT_EQ(s.m_gen.frequency, 20.0);
  EXPECT_EQ(s.m_gen.noiseAmplitude, 0.1f);
  EXPECT_TRUE(s.m_log.load());
}

TEST_F(EmuloClient, AppliesGainsAndEnablesToItsBlocks) {
  DefineSource(4, 1000);
  // A second source on the same device, physical channels 5 to 8, shows which requests reach one
  // source and which reach both.
  define(State(), vdp::buildSrcDef({.sourceId = 2, .deviceId = kEmuloDeviceId, .dataType = VDPTYPE_ANALOG_DEMUX_CONT,
                                    .physicalStartingChan = 5, .numChannels = 4, .name = "Emulo 2"})
                      .value());
  EmuloSettings settings;
  // Without noise the wave is exactly -0.25 or 0.25, so the scaled samples can be compared for
  // equality.
  settings.m_dNoiseAmpl = 0;
  Make(settings);
  ASSERT_EQ(Reply(cmdRequest(1, p::GAIN, 2, floatBytes(2.0f))), 0);
  ASSERT_EQ(Reply(cmdIntRequest(1, p::ENABLE, 3, 0)), 0);
  ASSERT_EQ(Reply(cmdRequest(0, p::GAIN, 4, floatBytes(-1.0f))), 0) << "source 0: every source";
  // For an enable, channel 0 means the whole source, unlike the gain, where it changes nothing.
  ASSERT_EQ(Reply(cmdIntRequest(2, p::ENABLE, 0, 0)), 0);
  m_app->GetClock().Start(GetSeconds());
  const std::uint64_t start = Main().GetVDPsWritten();
  ASSERT_TRUE(m_client->StartData());
  // 24 samples per channel are 24 ms at 1000 Hz.
  ASSERT_TRUE(waitFor([&] { return Samples(Blocks(start)) >= 24; }));
  m_client->StopData();
  for (const Bytes& b : Blocks(start)) {
    for (int k = 0; k < byteorder::loadLe16(&b[6]); ++k) {
      const float v = sampleOf(b, 0, k);
      // The level may toggle during the run, so only its size is fixed here and the other channels
      // are compared with channel 0 of the same sample.
      ASSERT_EQ(std::fabs(v), 0.25f);
      EXPECT_EQ(sampleOf(b, 1, k), 2 * v);
      // A disabled channel keeps its place in the block and is sent as zeros; a disabled source,
      // checked after the loop, sends no block at all.
      EXPECT_EQ(sampleOf(b, 2, k), 0.0f);
      EXPECT_EQ(sampleOf(b, 3, k), -v);
    }
  }
  EXPECT_TRUE(ofKind(poolVdps(Main(), start), VDPTYPE_ANALOG_DEMUX_CONT, 2).empty()) << "source 2 is disabled";
  auto* second = static_cast<EmuloSource*>(m_client->FindSource(2));
  ASSERT_NE(second, nullptr);
  std::lock_guard<std::mutex> g(second->m_params);
  // The gain sent to source 0 is stored even in a source that is disabled.
  EXPECT_EQ(second->m_gains[3], -1.0f);
}

TEST_F(EmuloClient, AcceptsARateOnlyWhileDefinedOrArmed) {
  DefineSource(4, 1000);
  Make(EmuloSettings());
  EXPECT_EQ(Reply(cfgRequest(1, p::SAMPLING_FREQ)), 0);
  // Takes a well-formed rate request and overwrites its 8-byte value at offset 8 with the bits of
  // the wanted double, so NaN and infinity pass through unchanged.
  auto rate = [](double hz) {
    Bytes v = cfgRequest(1, p::SAMPLING_FREQ);
    byteorder::storeLe64(&v[8], std::bit_cast<std::uint64_t>(hz));
    return v;
  };
  // A rate its arithmetic cannot hold is refused: the next Arm would convert it.
  for (double hz : {std::nan(""), 1e12, -1e12, HUGE_VAL}) EXPECT_EQ(Reply(rate(hz)), 252) << hz;
  // 2147483647 is the largest int and so the highest rate still accepted.
  for (double hz : {40000.0, 2147483647.0}) EXPECT_EQ(Reply(rate(hz)), 0) << hz;
  m_app->SetServerState(7);
  // The same request that got 0 at the start of the test: the server state decides here, not the
  // value.
  EXPECT_EQ(Reply(cfgRequest(1, p::SAMPLING_FREQ)), 253);
}

TEST_F(EmuloClient, ArmsFromTheStateAndNamesItsChannels) {
  DefineSource(4, 1000);
  EmuloSettings settings;
  settings.m_genMethod = emulo::kNoise;
  settings.m_fMinADCVoltage = -2.5f;
  Make(settings);
  EmuloSource& s = Source1();
  // 1.2 timer periods of 10 ms at 1000 Hz are 12 samples, and 40000 ticks per second over 1000
  // samples give 40 ticks each.
  EXPECT_EQ(s.m_samplesPerBlock, 12);
  EXPECT_EQ(s.m_gen.ticksPerSample, 40);
  EXPECT_EQ(s.m_gen.method, emulo::kNoise) << "from the request the client made of its settings";
  const auto hold = State().Acquire();
  // The names come from ReportDefaults: Make copies what the client wrote to Config into the
  // state. Numbers are padded to two digits.
  EXPECT_EQ(State().GetChannelName(1, 1), "WB01");
  EXPECT_EQ(State().GetChannelName(1, 4), "WB04");
  EXPECT_EQ(State().GetInputVoltageRange(1, 0).lower, -2.5f);
}

TEST_F(EmuloClient, KeepsItsSettingsWhenArmedWithoutSources) {
  EmuloSettings settings;
  settings.m_dSqWvFreq = 33.0f;
  EmuloClient::m_client = std::make_unique<CEmulo>(m_app.get());
  // The order matters: Arm and GetSettingsXml are tried before Define, to show that neither works
  // without it.
  EXPECT_FALSE(m_client->Arm()) << "not defined";
  EXPECT_EQ(m_client->GetSettingsXml(), nullptr);
  ASSERT_EQ(m_client->Define(kEmuloDeviceId, settings.ToXml()), 4096);
  // A device id that is not the client's own is refused, and the settings read next are still
  // those of the first Define.
  EXPECT_EQ(m_client->Define(501, settings.ToXml()), -1);
  // Copied into a string before Arm, so the later comparison does not depend on the returned
  // pointer staying valid.
  const std::string xml = m_client->GetSettingsXml();
  ASSERT_TRUE(m_client->ReportDefaults());
  // Having no sources is no failure: Arm returns true, logs the shutdown and leaves the settings
  // readable.
  EXPECT_TRUE(m_client->Arm());
  EXPECT_EQ(m_log.Count("No Sources on Emulo Device - shutting down"), 1);
  ASSERT_NE(m_client->GetSettingsXml(), nullptr);
  EXPECT_EQ(m_client->GetSettingsXml(), xml);
  EXPECT_NE(xml.find("<m_dSqWvFreq>33</m_dSqWvFreq>"), std::string::npos) << xml;
}

TEST_F(EmuloClient, ReplaysASixteenChannelFileOnThirtyTwoChannels) {
  const std::string path = m_folder + "/ramp.ddt";
  // Written before Make, because Define already tries to load the file.
  writeDdt(path, ddtHeader(16), ddtRamp(16, 1000));
  DefineSource(32, 2000);
  EmuloSettings settings;
  settings.m_genMethod = emulo::kPlayDdt;
  settings.m_strDDTPath = path;
  Make(settings);
  EXPECT_EQ(m_log.Count("Emulo: DDT file '" + path + "' loaded, 16 channels"), 1);
  m_app->GetClock().Start(GetSeconds());
  const std::uint64_t start = Main().GetVDPsWritten();
  ASSERT_TRUE(m_client->StartData());
  // Past the end of the file once: 1000 frames.
  ASSERT_TRUE(waitFor([&] { return Samples(Blocks(start)) >= 1200; }, 10000));
  m_client->StopData();
  // A block that would run past the end of the file starts again at its
  // first frame.
  int position = 0, frames = 0;
  bool looped = false;
  for (const Bytes& b : Blocks(start)) {
    const int samples = byteorder::loadLe16(&b[6]);
    // Follows the replay position as the client must have moved it. At position 990 a block of 20
    // would need frame 1009, so it starts again at 0 and the last 10 frames are left out of that
    // round.
    if (position + samples > 1000) {
      position = 0;
      looped = true;
    }
    for (int k = 0; k < samples; ++k, ++position, ++frames)
      for (int c = 0; c < 32; ++c) {
        const int file = c % 16;
        // The ramp makes each sample tell its file channel and its frame modulo 100. For c = 17 at
        // position 250 the file channel is 1 and the value 2 * 100 + 50 = 250. Dividing by 32768
        // is exact in float.
        ASSERT_EQ(sampleOf(b, c, k), float((file + 1) * 100 + position % 100) / 32768)
            << "channel " << c + 1 << " frame " << position;
      }
  }
  EXPECT_GE(frames, 1200);
  EXPECT_TRUE(looped);
}

TEST_F(EmuloClient, RefusesAFileItCannotReplay) {
  const std::string path = m_folder + "/none.ddt";
  // The header claims no channels although samples for 16 follow, so the refusal rests on the
  // header alone.
  writeDdt(path, ddtHeader(0), ddtRamp(16, 10));
  EmuloSettings settings;
  settings.m_genMethod = emulo::kPlayDdt;
  settings.m_strDDTPath = path;
  m_client = std::make_unique<CEmulo>(m_app.get());
  // 0 tells a replay file that could not be loaded from the 4096 of a full success and the -1 of a
  // wrong device id.
  EXPECT_EQ(m_client->Define(kEmuloDeviceId, settings.ToXml()), 0) << "no channels to replay";
  EXPECT_EQ(m_log.Count("Could not load .ddt file!"), 1);
  EXPECT_FALSE(m_client->Reader().IsLoaded());
}

// A file that is not there yet: the workers try it again, quietly, and the
// replay starts once it appears.
TEST_F(EmuloClient, ReplayStartsWhenTheFileAppears) {
  const std::string path = m_folder + "/later.ddt";
  DefineSource(4, 2000);
  EmuloSettings settings;
  settings.m_genMethod = emulo::kPlayDdt;
  settings.m_strDDTPath = path;
  Make(settings);
  // Taken before data starts, so the check after the pause sees only what the workers add.
  const int failures = m_log.Count("Could not load .ddt file!");
  EXPECT_EQ(failures, 2) << "Define and Arm each tried it";
  m_app->GetClock().Start(GetSeconds());
  const std::uint64_t start = Main().GetVDPsWritten();
  ASSERT_TRUE(m_client->StartData());
  // Ten timer periods of 10 ms, time for the workers to try the file more than once.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Blocks(start).empty());
  EXPECT_EQ(m_log.Count("Could not load .ddt file!"), failures) << "a lasting failure is logged once";
  writeDdt(path, ddtHeader(2), ddtRamp(2, 100));
  ASSERT_TRUE(waitFor([&] { return !Blocks(start).empty(); }));
  m_client->StopData();
  EXPECT_EQ(m_log.Count("Emulo: DDT file '" + path + "' loaded, 2 channels"), 1);
  const auto blocks = Blocks(start);
  // The replay begins at the first frame of the file, whatever time has passed since the start.
  // With two file channels, source channel index 3 takes file channel 3 mod 2 = 1, whose ramp
  // starts at 200.
  EXPECT_EQ(sampleOf(blocks[0], 0, 0), 100.0f / 32768);
  EXPECT_EQ(sampleOf(blocks[0], 3, 0), 200.0f / 32768);
}

// A worker held up longer than it may catch up resumes at the current time;
// the gap is counted and logged once, and no burst is sent.
TEST_F(EmuloClient, CountsAndLogsADroppedBacklog) {
  DefineSource(1, 40000);
  EmuloSettings settings;
  // The level does not matter here; only timestamps and sample counts are compared.
  settings.m_dNoiseAmpl = 0;
  Make(settings);
  m_app->GetClock().Start(GetSeconds());
  const std::uint64_t start = Main().GetVDPsWritten();
  ASSERT_TRUE(m_client->StartData());
  ASSERT_TRUE(waitFor([&] { return !Blocks(start).empty(); }));
  // Stopping and restarting stands in for a worker that is held up: the clock runs on while
  // nothing is generated.
  m_client->StopData();
  const std::uint64_t beforeGap = Main().GetVDPsWritten();
  // Collected after the stop, so its last element is the final block before the gap.
  const auto before = Blocks(start);
  // 10,000 samples at 40 kHz are 250 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(m_client->StartData());
  ASSERT_TRUE(waitFor([&] { return !Blocks(beforeGap).empty(); }));
  m_client->StopData();
  EmuloSource& s = Source1();
  // A loaded machine may hold the worker up once more; each drop is logged.
  const std::uint64_t drops = s.m_drops.load();
  EXPECT_GE(drops, 1u);
  // DueSamples drops only a backlog above 10000 samples, so a single drop already exceeds that.
  EXPECT_GT(s.m_droppedSamples.load(), 10000u);
  EXPECT_EQ(m_log.Count("Emulo Source 1 fell behind by"), static_cast<int>(drops));
  // m_droppedSamples is a running total. After a second drop it may include samples lost later
  // than the first block after the gap, and the sum below would not hold.
  if (drops != 1) return;
  const Bytes& last = before.back();
  const auto after = Blocks(beforeGap);
  const Bytes& next = after.front();
  // Adding sample counts to a timestamp works because a sample is one tick here. A last block at
  // 4000 with 400 samples and 16000 dropped puts the next at 20400.
  EXPECT_EQ(byteorder::loadLe64(&next[8]),
            byteorder::loadLe64(&last[8]) + byteorder::loadLe16(&last[6]) + s.m_droppedSamples.load())
      << "the next block starts after the dropped samples";
  // 480 is the size of a full block for one channel at 40 kHz.
  EXPECT_LE(byteorder::loadLe16(&next[6]), 480) << "no catch-up burst";
}

}  // namespace
