// Sortiva in the real SynaptraServer, from its own program folder: spikes
// that the test plug-in writes into Sortiva's input come out of "Main"
// sorted, with the unit definitions this process sent through "Config".

#include "SortivaProgram.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>
#include <tuple>

namespace {

using namespace sortivatest;
using enginetest::poolVdps;
using enginetest::waitFor;
namespace p = vdp_param;

using SortivaServer = SortivaProgram;

TEST_F(SortivaServer, SortsEverySpikeOnceKeepsTrodeGroupsAndForwardsThrottleReports) {
  VDPStateMachine m;
  defineChains(m, {{.spikeSource = 5, .sortSource = 6}, {.spikeSource = 7, .sortSource = 8, .electrodeSource = 3}});
  auto server = Start(m);
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 10000);
  DefineTemplateUnits(api, 6, 4);
  DefineTemplateUnits(api, 8, 4, 4);
  const std::uint64_t from = main.GetVDPsWritten();
  StartData(api);

  // Single electrodes: five spikes of unit 1 per channel, one of no unit on
  // channels 2 and 4, a throttle report among them, in three blocks.
  std::map<std::pair<std::uint16_t, std::uint64_t>, int> expected;  // (channel, ts) -> unit
  std::vector<std::vector<Bytes>> blocks(3);
  for (int k = 0; k < 5; ++k)
    for (std::uint16_t ch = 1; ch <= 4; ++ch) {
      const std::uint64_t ts = 1000 + 100 * std::uint64_t(k) + ch;
      blocks[std::size_t(k % 3)].push_back(spikeVdp(5, ch, ts, true));
      expected[{ch, ts}] = 1;
    }
  for (std::uint16_t ch : {2, 4}) {
    blocks[2].push_back(spikeVdp(5, ch, 9000 + ch, false));
    expected[{ch, 9000 + ch}] = 0;
  }
  const Bytes throttle = throttleVdp(5, 3, 0.25f);
  blocks[1].insert(blocks[1].begin() + 2, throttle);
  for (const auto& b : blocks) {
    const Bytes r = forwardRequest(5, b);
    ASSERT_EQ(Send(api, r), ConfigAPI::kReplyAck);
  }
  // A tetrode: a group of unit 1, then one that matches no unit.
  std::vector<Bytes> groups;
  for (bool ofUnit : {true, false})
    for (std::uint16_t ch = 1; ch <= 4; ++ch) groups.push_back(spikeVdp(7, ch, ofUnit ? 5000 : 6000, ofUnit, 4));
  const Bytes r = forwardRequest(7, groups);
  ASSERT_EQ(Send(api, r), ConfigAPI::kReplyAck);

  std::vector<Bytes> out;
  ASSERT_TRUE(waitFor(
      [&] {
        out = poolVdps(main, from);
        return spikesOf(out, 6).size() >= expected.size() && spikesOf(out, 8).size() >= 8;
      },
      10000));
  // A last look a little later: nothing arrives twice.
  waitFor([] { return false; }, 200);
  out = poolVdps(main, from);

  std::map<std::pair<std::uint16_t, std::uint64_t>, int> seen;
  for (const Bytes& s : spikesOf(out, 6)) {
    const std::pair<std::uint16_t, std::uint64_t> key{byteorder::loadLe16(&s[4]), byteorder::loadLe64(&s[8])};
    EXPECT_EQ(seen.count(key), 0u) << "twice: channel " << key.first << " ts " << key.second;
    seen[key] = s[6];
    ASSERT_TRUE(expected.count(key)) << "unexpected: channel " << key.first << " ts " << key.second;
    const Bytes sent = spikeVdp(5, key.first, key.second, expected[key] == 1);
    EXPECT_TRUE(std::equal(sent.begin() + 16, sent.end(), s.begin() + 16)) << "the waveform goes out unchanged";
  }
  EXPECT_EQ(seen, expected);

  // The group: four consecutive VDPs in "Main", one timestamp, one unit.
  std::vector<Bytes> trode;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i][0] == VDPTYPE_SPIKE && out[i][1] == 8) {
      trode.push_back(out[i]);
      positions.push_back(i);
    }
  ASSERT_EQ(trode.size(), 8u);
  for (std::size_t g = 0; g < 2; ++g) {
    for (std::size_t j = 0; j < 4; ++j) {
      const Bytes& v = trode[4 * g + j];
      SCOPED_TRACE("group " + std::to_string(g) + " electrode " + std::to_string(j + 1));
      EXPECT_EQ(positions[4 * g + j], positions[4 * g] + j) << "the group stays together";
      EXPECT_EQ(byteorder::loadLe16(&v[4]), j + 1);
      EXPECT_EQ(v[7], 4);
      EXPECT_EQ(byteorder::loadLe64(&v[8]), g == 0 ? 5000u : 6000u);
      EXPECT_EQ(v[6], g == 0 ? 1 : 0);
    }
  }

  // The throttle report, byte for byte, once.
  const auto reports = enginetest::ofKind(out, VDPTYPE_ERRVAR, 5);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], throttle);

  EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
