// The three processing plug-ins in the real server, from a settings file:
// Emulo's square wave (40 kHz, 32 channels) feeding Crestal (threshold
// -0.15) feeding Sortiva, with one template unit per channel sent from this
// process. Emulo's blocks also go into "Main", so the test finds every
// crossing in them and looks for it, sorted, in Sortiva's output.

#include "SortivaProgram.h"
#include "vornus/engine/framework/DevSettings.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>
#include <thread>

namespace {

using namespace sortivatest;
using enginetest::poolVdps;
namespace p = vdp_param;

constexpr std::uint16_t kChannels = 32;
constexpr float kThreshold = -0.15f;
constexpr int kPreThreshold = 8;

class SortivaChain : public SortivaProgram {
 protected:
  SortivaChain() {
#if defined(EMULO_MODULE) && defined(CRESTAL_MODULE)
    m_program.InstallPlugin(EMULO_MODULE, "Emulo.so");
    m_program.InstallPlugin(CRESTAL_MODULE, "Crestal.so");
#endif
  }
};

// The keys of the two plug-ins' settings that the chain sets.
struct EmuloXml : DevSettings {
  EmuloXml() {
    RegisterInt("m_genMethod", &method);
    RegisterFloat("m_dSqWvFreq", &frequency);
    RegisterFloat("m_dNoiseAmpl", &noise);
  }
  int method = 1;           // square wave
  float frequency = 100.0f;  // a level change every 10 ms
  float noise = 0.0f;
};
struct CrestalXml : DevSettings {
  CrestalXml() {
    RegisterFloat("m_defaultThresh", &threshold);
    RegisterBool("m_bEnableThrottling", &throttling);
  }
  float threshold = kThreshold;
  bool throttling = false;
};

// What Crestal cuts at a fall of the square wave: the high level before it,
// the low level from the first sample below the threshold on.
std::vector<float> fallWave(std::uint16_t) {
  std::vector<float> w(kSamples, -0.25f);
  std::fill_n(w.begin(), kPreThreshold, 0.25f);
  return w;
}

using Crossing = std::pair<std::uint16_t, std::uint64_t>;  // channel, time

// The crossings in Emulo's blocks (of any length, channel after channel): a
// sample below the threshold after one at or above it, timed one tick after
// the sample before it; true for those whose whole window lies in the blocks.
std::map<Crossing, bool> crossingsIn(const std::vector<Bytes>& blocks) {
  std::map<Crossing, bool> crossings;
  if (blocks.size() < 2) return crossings;
  auto samplesOf = [](const Bytes& b) { return byteorder::loadLe16(&b[6]); };
  const std::uint64_t tick = (byteorder::loadLe64(&blocks[1][8]) - byteorder::loadLe64(&blocks[0][8])) / samplesOf(blocks[0]);
  const std::uint64_t end = byteorder::loadLe64(&blocks.back()[8]) + samplesOf(blocks.back()) * tick;
  std::map<std::uint16_t, float> previous;
  for (const Bytes& b : blocks) {
    EXPECT_EQ(byteorder::loadLe16(&b[4]), kChannels);
    const std::uint16_t perBlock = samplesOf(b);
    const std::uint64_t t0 = byteorder::loadLe64(&b[8]);
    for (std::uint16_t c = 1; c <= kChannels; ++c)
      for (std::uint16_t i = 0; i < perBlock; ++i) {
        float x;
        std::memcpy(&x, &b[16 + 4 * ((c - 1) * std::size_t(perBlock) + i)], 4);
        const auto last = previous.find(c);
        const std::uint64_t t = t0 + i * tick;
        if (last != previous.end() && last->second >= kThreshold && x < kThreshold)
          crossings[{c, t - tick + 1}] = t + (kSamples - kPreThreshold + 1) * tick <= end;
        previous[c] = x;
      }
  }
  return crossings;
}

TEST_F(SortivaChain, EveryCrossingOfTheSquareWaveIsSortedOnceIntoUnitOne) {
#if !defined(EMULO_MODULE) || !defined(CRESTAL_MODULE)
  GTEST_SKIP() << "Emulo and Crestal are not in this tree";
#endif
  VDPStateMachine m;
  enginetest::define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = 2048, .name = "Main"}).value());
  enginetest::defineDevice(m, 500, 1, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "Emulo");
  for (auto [device, source, name] : {std::tuple<std::uint16_t, std::uint8_t, const char*>{600, 2, "Thresholding"},
                                      {700, 3, "Sorting"}}) {
    enginetest::define(m, vdp::buildDevDef({.numChannels = kChannels, .numParts = 1, .deviceId = device, .name = name})
                              .value());
    defineSource(m, device, source, VDPTYPE_SPIKE, kChannels, name);
    connect(m, std::uint8_t(source - 1), source, kChannels);
  }
  enginetest::define(m, vdp::buildDataPoolCxnDef({.startSourceId = 3, .endDataPoolId = 1}));
  EmuloXml emulo;
  CrestalXml crestal;
  enginetest::define(m, enginetest::devSettingsVdp(500, emulo.ToXml()));
  enginetest::define(m, enginetest::devSettingsVdp(600, crestal.ToXml()));
  auto server = Start(m);
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 10000);
  // A sample off in the alignment still matches: 0.5² is below 0.1² × 32.
  DefineTemplateUnits(api, 3, kChannels, 1, fallWave, 0.1f);
  const std::uint64_t from = main.GetVDPsWritten();
  std::vector<Bytes> out;  // read as it comes, so a slow wait cannot lap Main
  auto collect = [&] {
    std::vector<Bytes> more = poolVdps(main, from + out.size());
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  auto sorted = [&] {
    std::set<Crossing> seen;
    for (const Bytes& s : spikesOf(out, 3)) seen.insert({byteorder::loadLe16(&s[4]), byteorder::loadLe64(&s[8])});
    return seen;
  };
  StartData(api);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  collect();
  // A stop leaves what is still on its way down the chain unprocessed: the
  // crossings of the blocks so far are awaited while the data runs.
  const auto crossings = crossingsIn(enginetest::ofKind(out, VDPTYPE_ANALOG_DEMUX_CONT, 1));
  int whole = 0;
  for (const auto& [key, complete] : crossings) whole += complete;
  ASSERT_GE(whole, 20 * kChannels) << "a fall every 20 ms on every channel";
  auto missing = [&] {
    const std::set<Crossing> seen = sorted();
    int n = 0;
    for (const auto& [key, complete] : crossings)
      if (complete && !seen.count(key)) ++n;
    return n;
  };
  enginetest::waitFor(
      [&] {
        collect();
        return missing() == 0;
      },
      10000);
  StopData(api);
  collect();
  EXPECT_EQ(missing(), 0) << "of " << whole << " crossings";

  // Whatever was sorted, up to the stop, was sorted once at a crossing.
  const auto all = crossingsIn(enginetest::ofKind(out, VDPTYPE_ANALOG_DEMUX_CONT, 1));
  std::set<Crossing> seen;
  for (const Bytes& s : spikesOf(out, 3)) {
    const Crossing key{byteorder::loadLe16(&s[4]), byteorder::loadLe64(&s[8])};
    EXPECT_TRUE(seen.insert(key).second) << "twice: channel " << key.first << " ts " << key.second;
    EXPECT_TRUE(all.count(key)) << "no crossing at channel " << key.first << " ts " << key.second;
    EXPECT_EQ(s[6], 1) << "channel " << key.first << " ts " << key.second;
  }

  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
