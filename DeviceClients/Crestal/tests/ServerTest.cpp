// The real SynaptraServer in a program folder of the test's own, with
// Crestal.so installed and the tests' plug-in standing for the continuous
// source that feeds it (device 584, source 3, into Crestal's source 5).
// This process has that plug-in write the continuous packets into Crestal's
// input pool, a private pool of the server, and reads what Crestal writes
// into "Main".

#include "CrestalPackets.h"
#include "CrestalSettings.h"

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

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace enginetest;
using crestaltest::Signal;
namespace p = vdp_param;

constexpr std::uint8_t kUpstream = 3;
constexpr std::uint8_t kCrestal = 5;
constexpr int kChannels = 4;
constexpr int kPacket = 40;  // samples per channel: 1 ms at 40 kHz

// The number between prefix and suffix in a line, if the line has one.
std::optional<std::uint64_t> numberIn(const std::string& line, const std::string& prefix, const std::string& suffix) {
  for (std::size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
    std::uint64_t value = 0;
    const char* first = line.data() + at + prefix.size();
    const auto [last, error] = std::from_chars(first, line.data() + line.size(), value);
    if (error == std::errc() && std::string_view(last, line.data() + line.size()).starts_with(suffix)) return value;
  }
  return std::nullopt;
}

class CrestalServer : public testsupport::NamespacedTest {
 protected:
  CrestalServer() : m_folder(m_program.Path()) {
    m_program.InstallPlugin(CRESTAL_MODULE, "Crestal.so");
    m_program.InstallPlugin(std::string(SYNAPTRA_TEST_MODULE_DIR) + "/Lowpass.so", "Lowpass.so");
#ifdef EMULO_MODULE
    m_program.InstallPlugin(EMULO_MODULE, "Emulo.so");
#endif
  }
  ~CrestalServer() override {
    if (!m_server) return;
    m_server->kill(SIGTERM);
    if (HasFailure()) {
      // The server's own account of what it did is the quickest diagnosis.
      for (std::string line = m_server->readLine(2000); !line.empty(); line = m_server->readLine(2000))
        m_log.push_back(line);
      for (const std::string& line : m_log) std::fprintf(stderr, "server: %s\n", line.c_str());
    }
    m_server->waitExit();
  }

  // Main, the continuous source feeding Crestal and Crestal writing into
  // Main; with tetrodes an electrode device (trodality 4) ahead of them;
  // with emulo an Emulo source of its own (source 7) writing into Main.
  void Run(const std::string& crestalSettings, bool tetrodes = false, bool emulo = false) {
    VDPStateMachine m;
    define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 256, .name = "Main"}).value());
    if (tetrodes) {
      define(m, vdp::buildDevDef({.numChannels = kChannels, .numParts = 1, .deviceId = 52, .name = "Tetrode"}).value());
      define(m, vdp::buildSrcDef({.sourceId = 1, .deviceId = 52, .dataType = VDPTYPE_ANALOG_DEMUX_CONT,
                                  .numChannels = kChannels, .name = "Tetrode source"})
                    .value());
    }
    defineDevice(m, 584, kUpstream, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "Global Filters");
    defineDevice(m, 600, kCrestal, VDPTYPE_SPIKE, kChannels, "Simple Thresholding");
    if (tetrodes)
      define(m, vdp::buildSrcCxnDef({.startSourceId = 1, .endSourceId = kUpstream, .startNumChannels = kChannels,
                                     .mappingFactor = 1, .endNumChannels = kChannels, .channelMap = {}})
                    .value());
    define(m, vdp::buildSrcCxnDef({.startSourceId = kUpstream, .endSourceId = kCrestal, .startNumChannels = kChannels,
                                   .mappingFactor = 1, .endNumChannels = kChannels, .channelMap = {}})
                  .value());
    if (emulo) defineDevice(m, 500, 7, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "Emulo");
    if (!crestalSettings.empty()) define(m, devSettingsVdp(600, crestalSettings.c_str()));
    const std::string vrs = m_folder + "/crestal.vrs";
    writeVrs(vrs, m);

    m_server.emplace(m_program.StartServer({"--no-autoload", vrs}));
    ASSERT_TRUE(ProgramFolder::WaitForLine(*m_server, "Define completed.", &m_log));
    ASSERT_TRUE(ProgramFolder::WaitForServer());
    m_api.emplace(nullptr, 5000);
    ASSERT_TRUE(m_main.Open("Main", 0, false, false));
  }

  // Data started: the reply comes before the clients are armed and started,
  // the state report after.
  void StartData() {
    DataPool config;
    ASSERT_TRUE(config.Open("Config", 0, false, false));
    const std::uint64_t state = config.GetVDPsWritten();
    ASSERT_EQ(m_api->StartData(), ConfigAPI::kReplyAck);
    ASSERT_TRUE(waitForServerState(config, state, 7));
    ASSERT_TRUE(ProgramFolder::WaitForLine(*m_server, "Crestal Source 5 using", &m_log));
    // The server's clock rate gives the ticks of a sample.
    for (const std::string& line : m_log)
      if (const auto rate = numberIn(line, "Using timestamp frequency of ", " Hz")) m_tick = *rate / 40000;
    ASSERT_GT(m_tick, 0u);
    m_from = m_main.GetVDPsWritten();
  }

  // Packets of 1 ms from time 1 s on, sample g of channel c being f(c, g),
  // up to 50 a request.
  void Write(int packets, const std::function<float(int, int)>& f) {
    std::vector<Bytes> block;
    for (int i = 0; i < packets; ++i, m_sample += kPacket) {
      Signal s(kChannels, std::vector<float>(kPacket));
      for (int c = 0; c < kChannels; ++c)
        for (int k = 0; k < kPacket; ++k) s[std::size_t(c)][std::size_t(k)] = f(c, m_sample + k);
      block.push_back(crestaltest::demuxPacket(kUpstream, s, Time(m_sample)));
      if (block.size() == 50 || i + 1 == packets) {
        ASSERT_NO_FATAL_FAILURE(Feed(block));
        block.clear();
      }
    }
  }
  // The upstream plug-in writes them into Crestal's input, inside the server.
  void Feed(const std::vector<Bytes>& vdps) {
    const Bytes request = forwardRequest(kUpstream, vdps);
    ASSERT_EQ(m_api->SendRequest(reinterpret_cast<const VDPHeader*>(request.data())), ConfigAPI::kReplyAck);
  }
  std::uint64_t Time(int sample) const { return 40000 * m_tick + std::uint64_t(sample) * m_tick; }
  std::vector<Bytes> Out(std::uint8_t type) { return ofKind(poolVdps(m_main, m_from), type, kCrestal); }
  bool Logged(const std::string& text) const {
    for (const std::string& line : m_log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  ProgramFolder m_program;
  const std::string m_folder;
  std::optional<testsupport::ChildProcess> m_server;
  std::vector<std::string> m_log;
  std::optional<ConfigAPI> m_api;
  DataPool m_main;
  std::uint64_t m_tick = 0;
  std::uint64_t m_from = 0;
  int m_sample = 0;
};

std::uint64_t errVarTime(const Bytes& v) {
  return std::uint64_t(byteorder::loadLe16(&v[10])) << 32 | byteorder::loadLe32(&v[12]);
}
float errVarValue(const Bytes& v) { return std::bit_cast<float>(byteorder::loadLe32(&v[16])); }

TEST_F(CrestalServer, EveryCrossingGoesOutOnceWithItsTime) {
  ASSERT_NO_FATAL_FAILURE(Run(""));
  ASSERT_NO_FATAL_FAILURE(StartData());
  EXPECT_TRUE(Logged("Crestal is Arming with trodality 1"));
  // Single-sample dips to -0.5 on each channel, 300 samples apart; a last
  // one on channel 1 marks the end.
  auto dip = [](int c, int g) { return g >= 100 && (g - 100 - 37 * c) % 300 == 0 && g - 100 >= 37 * c; };
  constexpr int kPackets = 50, kMarker = kPackets * kPacket + 10;
  ASSERT_NO_FATAL_FAILURE(Write(kPackets + 2, [&](int c, int g) {
    return (g < kPackets * kPacket && dip(c, g)) || (c == 0 && g == kMarker) ? -0.5f : 0.01f;
  }));
  std::set<std::pair<int, std::uint64_t>> expected;
  for (int c = 0; c < kChannels; ++c)
    for (int g = 0; g < kPackets * kPacket; ++g)
      if (dip(c, g)) expected.insert({c + 1, Time(g - 1) + 1});
  const std::uint64_t marker = Time(kMarker - 1) + 1;
  expected.insert({1, marker});

  std::vector<Bytes> spikes;
  ASSERT_TRUE(waitFor(
      [&] {
        spikes = Out(VDPTYPE_SPIKE);
        return !spikes.empty() && byteorder::loadLe64(&spikes.back()[8]) == marker;
      },
      10000))
      << spikes.size() << " spikes";
  std::set<std::pair<int, std::uint64_t>> seen;
  for (const Bytes& s : spikes) {
    EXPECT_TRUE(seen.insert({byteorder::loadLe16(&s[4]), byteorder::loadLe64(&s[8])}).second) << "twice";
    EXPECT_EQ(s[7], 1);
    EXPECT_EQ(byteorder::loadLe16(&s[2]), 64) << "32 float samples";
    // The dip sits after the 8 pre-threshold samples.
    EXPECT_EQ(std::bit_cast<float>(byteorder::loadLe32(&s[16 + 4 * 8])), -0.5f);
  }
  EXPECT_EQ(seen, expected);
  // Below the limit every evaluation announces that all is kept.
  for (const Bytes& e : Out(VDPTYPE_ERRVAR)) {
    EXPECT_EQ(byteorder::loadLe16(&e[4]), p::THROTTLE_SPIKES);
    EXPECT_EQ(errVarValue(e), 1.0f);
  }
  EXPECT_EQ(m_api->StopData(), ConfigAPI::kReplyAck);
}

TEST_F(CrestalServer, ThresholdsInTheNoiseAreLimitedToTheAnnouncedFraction) {
  CrestalSettings settings;
  settings.m_maxPerChanSpikeRate = 110;
  ASSERT_NO_FATAL_FAILURE(Run(settings.ToXml()));
  ASSERT_NO_FATAL_FAILURE(StartData());
  // "Noise" reaching -0.1 every 100 samples (400 Hz a channel), which the
  // default threshold of -0.15 does not see; the command moves it into it.
  EXPECT_EQ(m_api->SendCmdFloat(p::THRESHOLD, kCrestal, 0, -0.05f, 0), ConfigAPI::kReplyAck);
  EXPECT_EQ(m_api->SendCmdFloat(p::THRESHOLD, kCrestal, 9, -0.05f, 0), ConfigAPI::kReplyRefused)
      << "no channel 9";
  auto noisy = [](int c, int g) { return g % 100 == 7 * c + 3; };
  ASSERT_NO_FATAL_FAILURE(Write(1200, [&](int c, int g) { return noisy(c, g) ? -0.1f : 0.0f; }));

  // Evaluations every 250 ms of data: the first starts counting, the second
  // engages (nothing dropped yet, nothing said), the later ones announce.
  std::vector<Bytes> status;
  ASSERT_TRUE(waitFor([&] { return (status = Out(VDPTYPE_ERRVAR)).size() >= 3; }, 10000)) << status.size();
  for (const Bytes& e : status) {
    EXPECT_EQ(byteorder::loadLe16(&e[4]), p::THROTTLE_SPIKES);
    EXPECT_EQ(e[1], kCrestal);
    EXPECT_EQ(errVarValue(e), 0.25f) << "110 Hz of 400 Hz: 5 of 20";
  }
  // What was kept between two announcements is the announced share.
  const std::uint64_t from = errVarTime(status[0]), to = errVarTime(status[2]);
  int kept = 0, crossings = 0;
  for (const Bytes& s : Out(VDPTYPE_SPIKE))
    if (const std::uint64_t t = byteorder::loadLe64(&s[8]); t >= from && t < to) ++kept;
  for (int g = 0; g < m_sample; ++g)
    for (int c = 0; c < kChannels; ++c)
      if (const std::uint64_t t = Time(g - 1) + 1; noisy(c, g) && t >= from && t < to) ++crossings;
  ASSERT_GT(crossings, 600);
  EXPECT_NEAR(double(kept) / crossings, 0.25, 0.02) << kept << " of " << crossings;
  EXPECT_EQ(m_api->StopData(), ConfigAPI::kReplyAck);
}

TEST_F(CrestalServer, TetrodeGroupGoesOutAsFourConsecutiveVdps) {
  ASSERT_NO_FATAL_FAILURE(Run("", true));
  ASSERT_NO_FATAL_FAILURE(StartData());
  EXPECT_TRUE(Logged("Crestal is Arming with trodality 4"));
  ASSERT_NO_FATAL_FAILURE(Write(4, [](int c, int g) { return c == 2 && g == 50 ? -0.5f : 0.0f; }));

  std::vector<Bytes> all;
  ASSERT_TRUE(waitFor([&] { return ofKind(all = poolVdps(m_main, m_from), VDPTYPE_SPIKE, kCrestal).size() >= 4; },
                      10000));
  std::size_t first = 0;
  while (all[first][0] != VDPTYPE_SPIKE) ++first;
  ASSERT_LE(first + 4, all.size());
  for (std::size_t j = 0; j < 4; ++j) {
    const Bytes& s = all[first + j];
    SCOPED_TRACE(j);
    EXPECT_EQ(s[0], VDPTYPE_SPIKE);
    EXPECT_EQ(s[1], kCrestal);
    EXPECT_EQ(byteorder::loadLe16(&s[4]), j + 1);
    EXPECT_EQ(s[6], 0) << "unsorted";
    EXPECT_EQ(s[7], 4);
    EXPECT_EQ(byteorder::loadLe64(&s[8]), Time(50)) << "the time of the crossing sample";
    EXPECT_EQ(std::bit_cast<float>(byteorder::loadLe32(&s[16 + 4 * 8])), j == 2 ? -0.5f : 0.0f);
  }
  EXPECT_EQ(ofKind(all, VDPTYPE_SPIKE, kCrestal).size(), 4u);
  EXPECT_EQ(m_api->StopData(), ConfigAPI::kReplyAck);
}

// The counters of a totals line: "name 3, other name 0, ...".
std::map<std::string, std::uint64_t> lossFields(const std::string& line) {
  std::map<std::string, std::uint64_t> out;
  const std::string list = line.substr(line.rfind(": ") + 2);
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t next = std::min(list.find(", ", at), list.size());
    const std::string field = list.substr(at, next - at);
    const std::size_t space = field.rfind(' ');
    std::uint64_t value = 0;
    if (space != std::string::npos &&
        std::from_chars(field.data() + space + 1, field.data() + field.size(), value).ec == std::errc())
      out[field.substr(0, space)] = value;
    at = next + 2;
  }
  return out;
}

enum class Induce { MalformedPacket, HoldUpEmulo };
struct LossCase {
  const char* label;
  Induce induce;
  const char* occurrence;  // the line logged for each loss
  const char* counter;     // its counter in the totals
  bool once;               // exactly one occurrence (else at least one)
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.label; }

class CrestalServerLosses : public CrestalServer, public ::testing::WithParamInterface<LossCase> {};

// Each loss is logged where it happens, counted once, shows in the running
// totals the statistics log when a counter grows and in the totals at Data
// Stop; nothing else is counted. (A lapped monitor needs its writer in the
// same process: the engine's DeviceClient tests induce it.)
TEST_P(CrestalServerLosses, EveryLossIsLoggedOnceAndCountedInTheTotals) {
  const LossCase& c = GetParam();
#ifndef EMULO_MODULE
  if (c.induce == Induce::HoldUpEmulo) GTEST_SKIP() << "Emulo is not in this tree";
#endif
  ASSERT_NO_FATAL_FAILURE(Run("", false, c.induce == Induce::HoldUpEmulo));
  ASSERT_NO_FATAL_FAILURE(StartData());
  ASSERT_NO_FATAL_FAILURE(Write(2, [](int, int) { return 0.0f; }));
  std::uint64_t induced = 0;  // the amount the counter must show, 0: the lines' count
  switch (c.induce) {
    case Induce::MalformedPacket: {
      // Wider than the source: refused, and the first of its kind logged.
      ASSERT_NO_FATAL_FAILURE(Feed({crestaltest::demuxPacket(
          kUpstream, Signal(kChannels + 1, std::vector<float>(kPacket)), Time(m_sample))}));
      induced = 1;
      break;
    }
    case Induce::HoldUpEmulo:
      // Once Emulo writes, the whole server stands still for longer than
      // Emulo may catch up.
      ASSERT_TRUE(waitFor([&] { return m_main.GetVDPsWritten() > m_from; }, 10000));
      m_server->kill(SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      m_server->kill(SIGCONT);
      break;
  }
  std::string running;
  ASSERT_TRUE(ProgramFolder::WaitForLine(*m_server, std::string("Losses of the acquisition chain: "), &m_log))
      << "no running totals";
  running = m_log.back();
  EXPECT_GT(lossFields(running)[c.counter], 0u) << running;
  ASSERT_EQ(m_api->StopData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(ProgramFolder::WaitForLine(*m_server, "Losses of the acquisition chain at Data Stop", &m_log));
  const auto totals = lossFields(m_log.back());

  std::uint64_t lines = 0, amounts = 0;
  for (const std::string& line : m_log) {
    if (line.find(c.occurrence) == std::string::npos) continue;
    ++lines;
    amounts += numberIn(line, "lost ", " VDPs").value_or(0);
  }
  if (c.once) {
    EXPECT_EQ(lines, 1u);
  } else {
    EXPECT_GE(lines, 1u);
  }
  const std::uint64_t expected = induced ? induced : amounts ? amounts : lines;
  EXPECT_EQ(totals.at(c.counter), expected) << m_log.back();
  for (const auto& [name, value] : totals) {
    if (name != c.counter && !(c.induce == Induce::HoldUpEmulo && name == "dropped samples")) {
      EXPECT_EQ(value, 0u) << name << " in " << m_log.back();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Induced, CrestalServerLosses,
    ::testing::Values(LossCase{"MalformedPacket", Induce::MalformedPacket, "is wider than the source",
                               "malformed packets", true},
                      LossCase{"EmuloBacklog", Induce::HoldUpEmulo, "fell behind by", "dropped backlogs", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
