// Sortiva on a hardware system of the tests: the stand-in module of device
// 552 and the test timing module ("KestraVoltara.so" beside the server) in
// the real server's program folder. The pulse output follows the selection
// of source, channel and unit; a large system wakes its readers in batches.

#include "SortivaProgram.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/os/Wait.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

namespace {

using namespace sortivatest;
using enginetest::poolVdps;
using enginetest::waitFor;
namespace p = vdp_param;

class SortivaHardware : public SortivaProgram {
 protected:
  SortivaHardware() {
    m_program.InstallPlugin(HARDWARE_STANDIN_MODULE, "KestraVoltara.so");
    m_program.InstallBeside(TEST_TIMING_MODULE, "KestraVoltara.so");
    m_program.Env().push_back("TEST_PLUGIN_TRACE=" + Traced());
  }

  std::string Traced() const { return m_program.Path() + "/trace.txt"; }
  int Pulses() const {
    std::ifstream in(Traced());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "pulse";
    return n;
  }
};

TEST_F(SortivaHardware, PulsesOnlyForTheSelectedSourceChannelAndUnit) {
  VDPStateMachine m;
  defineChains(m, {{.spikeSource = 5, .sortSource = 6}, {.spikeSource = 7, .sortSource = 8}}, 32);
  auto server = Start(m);
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 10000);
  DefineTemplateUnits(api, 6, 4);
  DefineTemplateUnits(api, 8, 4);
  // The selection: channel 2 and unit 1 of source 6. Sortiva answers it
  // itself, which the framework would otherwise do for it.
  auto select = [&](std::uint8_t source, std::uint16_t channel, std::uint8_t unit) {
    ASSERT_EQ(api.SendCmdByte(p::SELECT_SRCCHAN, source, channel, 1, 0), ConfigAPI::kReplyAck);
    ASSERT_EQ(api.SendCmd(p::SELECT_UNIT, source, channel, unit, unit, VDPSUBTYPE_REQ), ConfigAPI::kReplyAck);
  };
  select(6, 2, 1);
  const std::uint64_t from = main.GetVDPsWritten();
  StartData(api);

  std::uint64_t ts = 100;
  auto spikes = [&](std::uint8_t source, std::uint16_t channel, bool ofUnit, int n) {
    std::vector<Bytes> v;
    for (int k = 0; k < n; ++k) v.push_back(spikeVdp(source, channel, ts++, ofUnit));
    return v;
  };
  std::vector<Bytes> toSource5 = spikes(5, 2, true, 3);  // the selected ones
  for (const Bytes& b : spikes(5, 3, true, 2)) toSource5.push_back(b);
  for (const Bytes& b : spikes(5, 2, false, 2)) toSource5.push_back(b);
  ASSERT_EQ(Send(api, forwardRequest(5, toSource5)), ConfigAPI::kReplyAck);
  ASSERT_EQ(Send(api, forwardRequest(7, spikes(7, 2, true, 4))), ConfigAPI::kReplyAck) << "another source";
  ASSERT_TRUE(waitFor([&] {
    const auto out = poolVdps(main, from);
    return spikesOf(out, 6).size() >= 7 && spikesOf(out, 8).size() >= 4;
  }));
  EXPECT_EQ(Pulses(), 3);

  // Selected on the other source: its spikes pulse, the first source's not.
  select(8, 2, 1);
  ASSERT_EQ(Send(api, forwardRequest(7, spikes(7, 2, true, 2))), ConfigAPI::kReplyAck);
  ASSERT_EQ(Send(api, forwardRequest(5, spikes(5, 2, true, 2))), ConfigAPI::kReplyAck);
  ASSERT_TRUE(waitFor([&] {
    const auto out = poolVdps(main, from);
    return spikesOf(out, 6).size() >= 9 && spikesOf(out, 8).size() >= 6;
  }));
  EXPECT_EQ(Pulses(), 5);
  // Unit 0 is never a pulse.
  select(8, 2, 0);
  ASSERT_EQ(Send(api, forwardRequest(7, spikes(7, 2, false, 2))), ConfigAPI::kReplyAck);
  ASSERT_TRUE(waitFor([&] { return spikesOf(poolVdps(main, from), 8).size() >= 8; }));
  EXPECT_EQ(Pulses(), 5);

  EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

// Counts the wake-ups of one reader of "Main" while spikes stream through
// Sortiva in blocks, one request after the other.
struct WakeCount {
  int requests = 0;
  int wakes = 0;
  double seconds = 0.0;
  std::size_t spikes = 0;
};

class SortivaBatching : public SortivaHardware, public ::testing::WithParamInterface<int> {};

TEST_P(SortivaBatching, ReadersAreWokenPerSpikeUpTo288HardwareChannelsAndAboutEvery10MsAbove) {
  const int hardwareChannels = GetParam();
  const bool large = hardwareChannels > 288;
  VDPStateMachine m;
  defineChains(m, {{.spikeSource = 5, .sortSource = 6}}, std::uint16_t(hardwareChannels));
  auto server = Start(m);
  DataPool main;
  ASSERT_TRUE(main.Open("Main", 0, false, false));
  ConfigAPI api(nullptr, 10000);
  DefineTemplateUnits(api, 6, 4);
  StartData(api);
  const std::uint64_t from = main.GetVDPsWritten();

  auto event = main.CreateReaderEvent();
  ASSERT_TRUE(event);
  std::atomic<bool> counting{true};
  std::atomic<int> wakes{0};
  (void)os::waitForSingle(*event, 0);  // created signalled
  std::thread reader([&] {
    while (counting.load())
      if (os::waitForSingle(*event, 50).kind == os::WaitResult::Kind::Signalled) ++wakes;
  });
  // Joined on every way out of the test, a failed assertion too.
  struct Join {
    std::atomic<bool>& counting;
    std::thread& t;
    ~Join() {
      counting = false;
      t.join();
    }
  } join{counting, reader};

  WakeCount c;
  std::uint64_t ts = 1;
  // At most 4000 blocks a second, so that "Main" holds them all.
  constexpr double kBlocksPerSecond = 4000.0;
  const double start = GetSeconds();
  for (double now = start; now - start < 1.0; now = GetSeconds()) {
    if (c.requests > (now - start) * kBlocksPerSecond) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    std::vector<Bytes> block;
    for (int k = 0; k < 10; ++k) block.push_back(spikeVdp(5, std::uint16_t(1 + k % 4), ts++, true));
    ASSERT_EQ(Send(api, forwardRequest(5, block)), ConfigAPI::kReplyAck);
    ++c.requests;
  }
  c.seconds = GetSeconds() - start;
  c.wakes = wakes.load();
  // Every spike arrives, the last ones too: the flush thread wakes for them.
  std::vector<Bytes> out;
  // Only Sortiva writes into "Main": its count tells, without copying them.
  ASSERT_TRUE(waitFor([&] { return main.GetVDPsWritten() - from >= ts - 1; }, 20000))
      << main.GetVDPsWritten() - from << " of " << ts - 1;
  out = spikesOf(poolVdps(main, from), 6);
  std::set<std::uint64_t> seen;
  for (const Bytes& s : out) EXPECT_TRUE(seen.insert(byteorder::loadLe64(&s[8])).second);
  EXPECT_EQ(seen.size(), std::size_t(ts - 1));

  const double perSecond = c.wakes / c.seconds;
  std::cout << hardwareChannels << " hardware channels: " << c.requests << " blocks of 10 spikes, " << c.wakes
            << " reader wake-ups in " << c.seconds << " s (" << perSecond << "/s)\n";
  if (large) {
    EXPECT_GE(c.wakes, 1);
    EXPECT_LE(perSecond, 250.0) << "about 100 a second";
  } else {
    // Every block wakes the reader; a loaded machine may merge a few.
    EXPECT_GE(c.wakes, c.requests / 4);
  }

  EXPECT_EQ(api.StopData(), ConfigAPI::kReplyAck);
  server.kill(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(HardwareChannels, SortivaBatching, ::testing::Values(288, 300));

}  // namespace
