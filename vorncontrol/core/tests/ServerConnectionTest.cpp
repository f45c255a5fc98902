#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/pools/ClientCxn.h"
#include "vornlib/pools/ConfigAPI.h"

#include "RealServerFixture.h"

using namespace clienttest;
using enginetest::DemoTopology;

namespace {

class ServerConnection : public RealServerFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer({})); }
  // A state dump the test asks for and reads from "Config" itself: its
  // parameter records, each whole.
  std::vector<Bytes> ReadDump() {
    ClientCxn config;
    EXPECT_EQ(config.Open("Config", true, true), 0);
    ConfigAPI api(nullptr, 10000);
    EXPECT_EQ(api.RequestStateDump(), ConfigAPI::kReplyAck);
    std::vector<Bytes> records;
    std::vector<std::uint8_t> buffer(1 << 22);
    bool inDump = false, ended = false;
    enginetest::waitFor([&] {
      const int n = config.GetNexVDPs(buffer.data(), 1 << 18, buffer.size());
      vdp::Walker walk({buffer.data(), buffer.size()});
      for (int i = 0; i < n && !ended; ++i) {
        const auto v = walk.next();
        const VDPHeader h = vdp::loadHeader(v->data());
        const bool marker = h.m_cType == VDPTYPE_CFG && h.m_cSourceId == 0 && h.m_wChannel == vdp::kStateDumpMarkerParam &&
                            h.m_cSubType == VDPSUBTYPE_ACK;
        if (marker) {
          ended = inDump && (h.m_ts & 0xFFFFFFFF) == 0;
          inDump = (h.m_ts & 0xFFFFFFFF) == 1;
          continue;
        }
        if (inDump && (h.m_cType == VDPTYPE_CFG || h.m_cType == VDPTYPE_CMD)) records.emplace_back(v->begin(), v->end());
      }
      return ended;
    });
    EXPECT_TRUE(ended);
    return records;
  }
};

}  // namespace

TEST_F(ServerConnection, ConnectsMirrorsTheDumpAndSeesItsRequestsEchoed) {
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  EXPECT_EQ(m_lines.Count("Connecting..."), 1);
  EXPECT_EQ(m_lines.Count("Connected!"), 1);
  EXPECT_TRUE(m_app->IsDataReady());
  EXPECT_EQ(m_frame.timerPeriod, 100u);

  const std::uint8_t thresholder = m_demo.Source(DemoTopology::kThreshold, 0);
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  EXPECT_STREQ(m_app->GetSourceName(m_demo.Source(DemoTopology::kSpikeBand, 0)), "SPKC");
  EXPECT_EQ(m_app->GetSourceChannelCount(sorted), m_demo.channels);
  EXPECT_EQ(m_app->GetCurrentSource(), sorted);  // the first listed spike source

  // Every parameter record of a dump the test reads itself is in the mirror
  // as the dump has it, once the client's ticks have read as far (the
  // echoes of its own selection came after its dump).
  const std::vector<Bytes> dump = ReadDump();
  EXPECT_GT(dump.size(), 10u);
  std::string mismatch;
  auto mirrorHoldsDump = [&] {
    VDPStateMachine& mirror = m_app->GetStateMachine();
    auto lock = mirror.Acquire();
    for (const Bytes& record : dump) {
      const VDPHeader h = vdp::loadHeader(record.data());
      const VDPHeader* held = h.m_cType == VDPTYPE_CFG
                                  ? mirror.GetCollector().GetCfg(h.m_cSourceId, h.m_wChannel)
                                  : mirror.GetCollector().GetCmd(h.m_cSourceId, GetVDPChannel(record.data()),
                                                                 h.m_wChannel, h.m_cExtra);
      const auto* b = reinterpret_cast<const std::uint8_t*>(held);
      if (held == nullptr || Bytes(b, b + vdp::sizeBytes(held)) != record) {
        mismatch = "type " + std::to_string(h.m_cType) + " source " + std::to_string(h.m_cSourceId) +
                   " parameter " + std::to_string(h.m_wChannel) + (held ? " differs" : " missing");
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(TickUntil(mirrorHoldsDump)) << mismatch;

  // The echo reaches the mirror through the tick that the wait lets run.
  EXPECT_TRUE(m_app->SetThreshold(thresholder, 3, -0.4f, true));
  EXPECT_TRUE(TickUntil([&] { return m_app->GetStateMachine().GetThreshold(thresholder, 3) == -0.4f; }));
}

TEST_F(ServerConnection, DataStartedElsewhereFillsTheMainBatch) {
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  ConfigAPI other(nullptr, 10000);
  constexpr std::uint16_t kArmParameter = 98;
  ASSERT_EQ(other.SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
  ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() == 6; }));
  ASSERT_EQ(other.StartData(), ConfigAPI::kReplyAck);
  ASSERT_TRUE(TickUntil([&] { return m_app->GetServerState() == 7; }));

  const std::uint8_t spikeBand = m_demo.Source(DemoTopology::kSpikeBand, 0);
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  bool blocks = false, spikes = false;
  m_frame.hints.clear();
  EXPECT_TRUE(TickUntil([&] {
    const PoolReader* reader = m_app->GetMainPoolReader();
    vdp::Walker walk({reader->Buffer(), std::size_t(PoolReader::kMainUnits) * 16});
    for (std::uint32_t i = 0; i < reader->BatchVdps(); ++i) {
      const auto vdp = walk.next();
      if (!vdp) break;
      blocks |= (*vdp)[0] == VDPTYPE_ANALOG_DEMUX_CONT && (*vdp)[1] == spikeBand;
      spikes |= (*vdp)[0] == VDPTYPE_SPIKE && (*vdp)[1] == sorted;
    }
    return blocks && spikes;
  }));
  EXPECT_GT(m_frame.Count(vorn_notify::kNewMainData), 0);
  EXPECT_NE(m_app->GetFirstTimestamp(), ~std::uint64_t(0));
  ASSERT_EQ(other.StopData(), ConfigAPI::kReplyAck);
}
