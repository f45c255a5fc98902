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
  EXPECT_TRUE(TickUntil([&] { return MirrorHolds(dump, mismatch); })) << mismatch;

  // The echo reaches the mirror through the tick that the wait lets run.
  EXPECT_TRUE(m_app->SetThreshold(thresholder, 3, -0.4f, true));
  EXPECT_TRUE(TickUntil([&] { return m_app->GetStateMachine().GetThreshold(thresholder, 3) == -0.4f; }));
}

TEST_F(ServerConnection, DataStartedElsewhereFillsTheMainBatch) {
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  StartData();

  const std::uint8_t spikeBand = m_demo.Source(DemoTopology::kSpikeBand, 0);
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  m_frame.hints.clear();
  EXPECT_TRUE(TickUntilMainCarries(spikeBand, sorted));
  EXPECT_GT(m_frame.Count(vorn_notify::kNewMainData), 0);
  EXPECT_NE(m_app->GetFirstTimestamp(), ~std::uint64_t(0));
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}
