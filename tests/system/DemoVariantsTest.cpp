// The demo chain in the variants the client's tests run on: a tetrode lane
// through the thresholder and the sorter, alone or beside a single-electrode
// lane, the acquisition stand-in at the head in place of Emulo, a
// thresholder whose rate limit bites, and the keyboard-event and user-data
// devices beside the chain. Each runs in the
// real server with every stream whole in "Main".

#include "DemoSystem.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpDefs.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <cstring>
#include <set>

namespace {

using namespace systemtest;
using enginetest::Bytes;
using enginetest::DemoTopology;

constexpr auto kReadFor = std::chrono::seconds(2);

class DemoVariants : public DemoSystem {
 protected:
  // The flow of a variant: every stream whole, the report and what "Main"
  // held of the run; `during` acts while data runs.
  void Run(const DemoTopology& demo, const std::function<void()>& during = {}) {
    ASSERT_EQ(demo.Check(), "");
    if (demo.head == DemoTopology::kHardwareHead) {
      m_program.InstallPlugin(HARDWARE_STANDIN_MODULE, "KestraVoltara.so");
      m_program.InstallBeside(TEST_TIMING_MODULE, "KestraVoltara.so");
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    DataPool main;
    ASSERT_TRUE(main.Open("Main", 0, false, false));
    auto reader = StartReader();
    const std::uint64_t from = main.GetVDPsWritten();
    ASSERT_NO_FATAL_FAILURE(StartData());
    if (during) during();
    std::this_thread::sleep_for(kReadFor);
    const std::uint64_t written = StopData();
    m_report = StopReader(reader);
    ExpectWhole(m_report, written, "the reader of Main");
    ExpectNoLosses();
    m_main = enginetest::poolVdps(main, from);
    ShutDown();
  }
  std::vector<Bytes> Sorted() const {
    return enginetest::ofKind(m_main, VDPTYPE_SPIKE, m_demo.Source(DemoTopology::kSorted, 0));
  }

  ReaderReport m_report;
  std::vector<Bytes> m_main;
};

// A trode's spike is one VDP an electrode, in order, of one timestamp; every
// trode of the lane crosses at the falling edges.
void ExpectWholeTrodes(const std::vector<Bytes>& spikes, int trodes) {
  ASSERT_FALSE(spikes.empty());
  std::set<int> seen;
  for (std::size_t i = 0; i + 4 <= spikes.size(); i += 4) {
    const std::uint16_t first = byteorder::loadLe16(&spikes[i][4]);
    ASSERT_EQ((first - 1) % 4, 0) << "spike " << i << " starts inside a trode";
    seen.insert((first - 1) / 4);
    for (std::size_t k = 0; k < 4; ++k) {
      const Bytes& s = spikes[i + k];
      ASSERT_EQ(s[7], 4) << "spike " << i + k << " does not name its trode's size";
      ASSERT_EQ(byteorder::loadLe16(&s[4]), first + k) << "spike " << i + k;
      ASSERT_EQ(byteorder::loadLe64(&s[8]), byteorder::loadLe64(&spikes[i][8])) << "spike " << i + k;
    }
  }
  EXPECT_EQ(spikes.size() % 4, 0u) << "a trode cut short";
  EXPECT_EQ(seen.size(), std::size_t(trodes));
}

TEST_F(DemoVariants, ATetrodeLaneSortsWholeTrodes) {
  DemoTopology demo;
  demo.trodality = 4;
  demo.templateUnits = false;
  ASSERT_NO_FATAL_FAILURE(Run(demo));
  ExpectWholeTrodes(Sorted(), demo.channels / 4);
}

TEST_F(DemoVariants, ASingleElectrodeLaneBesideATetrodeLane) {
  DemoTopology demo;
  demo.channels = 8;
  demo.sourcesPerStage = 2;
  demo.trodality = 4;
  demo.firstTrodeLane = 1;
  ASSERT_NO_FATAL_FAILURE(Run(demo));
  ExpectWholeTrodes(enginetest::ofKind(m_main, VDPTYPE_SPIKE, demo.Source(DemoTopology::kSorted, 1)),
                    demo.LaneChannels(1) / 4);
  // The single lane sorts each electrode on its own, by its stored templates.
  const std::vector<Bytes> single = Sorted();
  ASSERT_FALSE(single.empty()) << m_report.text;
  std::set<int> channels;
  for (const Bytes& s : single) {
    ASSERT_EQ(s[7], 1) << "a single electrode's spike names a trode";
    channels.insert(byteorder::loadLe16(&s[4]));
  }
  EXPECT_EQ(channels.size(), std::size_t(demo.LaneChannels(0)));
  EXPECT_TRUE(std::any_of(single.begin(), single.end(), [](const Bytes& s) { return s[6] == 1; }))
      << "no spike matched the stored unit";
}

TEST_F(DemoVariants, TheAcquisitionStandInFeedsTheChain) {
  DemoTopology demo;
  demo.head = DemoTopology::kHardwareHead;
  demo.templateUnits = false;
  ASSERT_NO_FATAL_FAILURE(Run(demo));
  EXPECT_FALSE(Sorted().empty()) << "the stand-in's square wave crosses the threshold\n" << m_report.text;
}

TEST_F(DemoVariants, ALowRateLimitThrottlesTheThresholder) {
  DemoTopology demo;
  demo.rateLimit = 20;
  demo.threshold = -0.05f;  // the noise crosses it far more often than 20 times a second
  ASSERT_NO_FATAL_FAILURE(Run(demo));
  const std::vector<Bytes> status =
      enginetest::ofKind(m_main, VDPTYPE_ERRVAR, m_demo.Source(DemoTopology::kThreshold, 0));
  ASSERT_FALSE(status.empty()) << "no rate-limit report reached Main\n" << m_report.text;
  bool throttled = false;
  for (const Bytes& s : status) {
    ASSERT_EQ(byteorder::loadLe16(&s[4]), vdp_param::THROTTLE_SPIKES);
    const float kept = std::bit_cast<float>(byteorder::loadLe32(&s[16]));
    EXPECT_GE(kept, 0.0f);
    EXPECT_LE(kept, 1.0f);
    throttled = throttled || kept < 1.0f;
  }
  EXPECT_TRUE(throttled) << "every report kept every spike";
}

TEST_F(DemoVariants, KeyboardEventsAndUserCommentsReachMain) {
  DemoTopology demo;
  demo.keyboardEvents = true;
  demo.userData = true;
  ASSERT_NO_FATAL_FAILURE(Run(demo, [&] {
    EXPECT_EQ(m_api->SendCmd(vdp_param::KBEVENT_REQ, demo.KeyboardSource(), 3, 1, 0, VDPSUBTYPE_REQ),
              ConfigAPI::kReplyAck);
    EXPECT_EQ(m_api->SendCmdString(vdp_param::USER_COMMENT, demo.UserDataSource(), 1, "electrode moved", 0),
              ConfigAPI::kReplyAck);
  }));
  const std::vector<Bytes> events = enginetest::ofKind(m_main, VDPTYPE_DIGITALBIT, demo.KeyboardSource());
  ASSERT_EQ(events.size(), 1u) << m_report.text;
  EXPECT_EQ(byteorder::loadLe16(&events[0][4]), 3);
  const std::vector<Bytes> comments = enginetest::ofKind(m_main, VDPTYPE_NONSYNAPTRAVALUES, demo.UserDataSource());
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&comments[0][16]), "electrode moved");
  EXPECT_EQ(byteorder::loadLe16(&comments[0][4]), 1) << "the comments channel";
}

}  // namespace
