// The application's requests and selection against the real server and its
// plug-ins: what leaves the client, as a reader of "Config" of the test's own
// sees it, what the plug-ins answer and what the echoes make of the mirror
// and the hints.

#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/os/PresenceLock.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/pools/ClientCxn.h"

#include "RealServerFixture.h"

using namespace clienttest;
using namespace vdp_param;
using enginetest::DemoTopology;

namespace {

// The requests and transaction packets written into "Config" from the
// moment it opens, in order; the replies left out.
class WrittenRequests {
 public:
  WrittenRequests() { EXPECT_EQ(m_config.Open("Config", true, true), 0); }
  std::vector<Sent> Take() {
    std::vector<Sent> sent;
    for (int n; (n = m_config.GetNexVDPs(m_buffer.data(), 1 << 14, m_buffer.size())) != 0;) {
      EXPECT_GT(n, 0) << "the reader of Config fell behind";
      if (n < 0) break;
      vdp::Walker walk({m_buffer.data(), m_buffer.size()});
      for (int i = 0; i < n; ++i) {
        const auto v = walk.next();
        const Bytes b(v->begin(), v->end());
        const VDPHeader h = vdp::loadHeader(b.data());
        if (h.m_cType == VDPTYPE_TRANSACTION || (h.m_cType == VDPTYPE_CMD && h.m_cSubType == VDPSUBTYPE_REQ))
          sent.push_back(sentOf(b));
      }
    }
    return sent;
  }

 private:
  ClientCxn m_config;
  std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(1 << 20);
};

class RealServerRequests : public RealServerFixture {
 protected:
  void Connect(const DemoTopology& demo) {
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    ASSERT_EQ(m_app->ConnectToServer(), 0);
  }
  // The parameter hints of the tick: 14 for the source's channels, 15, 136.
  // The feature spaces that connecting sends to every source (0) are
  // answered by each plug-in in its own time, so their echoes' 14 for
  // source 0 may come in any tick.
  std::vector<Hint> ParameterHintsOf(std::uint8_t source) const {
    std::vector<Hint> kept;
    for (const Hint& h : m_frame.hints)
      if ((h.code == vorn_notify::kChannelParamChanged && h.argument >> 16 == source) ||
          h.code == vorn_notify::kParamsChanged || h.code == vorn_notify::kFullRefresh)
        kept.push_back(h);
    return kept;
  }
};

Hint broadcast(int code, std::uint8_t source = 0, std::uint16_t channel = 0) {
  return {code, PackHintArgument(source, channel), false};
}

}  // namespace

TEST_F(RealServerRequests, GangedThresholdsReachTheWholeTetrodeAndComeBackInOneTick) {
  DemoTopology demo;
  demo.trodality = 4;
  demo.templateUnits = false;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t thresholder = demo.Source(DemoTopology::kThreshold, 0);
  ASSERT_EQ(m_app->GetTrodality(thresholder), 4);
  m_frame.m_options.m_bGangTrodes = true;
  WrittenRequests written;
  m_frame.hints.clear();

  EXPECT_TRUE(m_app->SetThreshold(thresholder, 6, -0.3f, true));
  EXPECT_EQ(written.Take(), (std::vector<Sent>{begin(thresholder, 0), cmd(THRESHOLD, thresholder, 5),
                                               cmd(THRESHOLD, thresholder, 6), cmd(THRESHOLD, thresholder, 7),
                                               cmd(THRESHOLD, thresholder, 8), end(thresholder, 0)}));
  // The wait's tick read the four echoes.
  for (std::uint16_t c = 5; c <= 8; ++c) EXPECT_EQ(m_app->GetStateMachine().GetThreshold(thresholder, c), -0.3f) << c;
  EXPECT_EQ(m_app->GetStateMachine().GetThreshold(thresholder, 4), demo.threshold);
  EXPECT_EQ(ParameterHintsOf(thresholder),
            (std::vector<Hint>{broadcast(vorn_notify::kChannelParamChanged, thresholder, 5),
                               broadcast(vorn_notify::kChannelParamChanged, thresholder, 6),
                               broadcast(vorn_notify::kChannelParamChanged, thresholder, 7),
                               broadcast(vorn_notify::kChannelParamChanged, thresholder, 8),
                               broadcast(vorn_notify::kParamsChanged), broadcast(vorn_notify::kFullRefresh)}));
}

TEST_F(RealServerRequests, ASeparatorsRefusalIsLoggedAsANack) {
  ASSERT_NO_FATAL_FAILURE(Connect({}));
  const std::uint8_t spikeBand = m_demo.Source(DemoTopology::kSpikeBand, 0);
  // Divaro refuses a channel beyond its source and takes one inside it.
  EXPECT_FALSE(m_app->SetDigitalReference(spikeBand, m_demo.channels + 1, 2));
  EXPECT_EQ(m_lines.Count("Nack occurred on attempt to set DIGITAL_REFERENCE!"), 1);
  EXPECT_TRUE(m_app->SetDigitalReference(spikeBand, 3, 2));
  EXPECT_TRUE(TickUntil([&] { return m_app->GetStateMachine().GetDigitalReference(spikeBand, 3) == 2; }));
  EXPECT_EQ(m_lines.Count("occurred on attempt to set"), 1);
}

namespace {

// The chain's head decides how far an enable travels and how fast the tick
// runs.
struct HeadCase {
  const char* label;
  DemoTopology::Head head;
  int hardwareKind;
  unsigned tickPeriodMs;
  bool enableFollowsTheChain;
};

class RealServerHeads : public RealServerRequests, public ::testing::WithParamInterface<HeadCase> {};

}  // namespace

TEST_P(RealServerHeads, EnablesTravelTheChainOnlyBelowAnAcquisitionDevice) {
  const HeadCase& c = GetParam();
  // Tetrodes: the chain begins at the electrodes, which no plug-in serves,
  // and an enable passes them by.
  DemoTopology demo;
  demo.head = c.head;
  demo.trodality = 4;
  demo.templateUnits = false;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  EXPECT_EQ(m_app->GetHardwareKind(), c.hardwareKind);
  EXPECT_EQ(m_frame.m_options.m_bFastUpdating, c.tickPeriodMs == 45);
  EXPECT_EQ(m_frame.timerPeriod, c.tickPeriodMs);

  const std::uint8_t wideBand = demo.Source(DemoTopology::kEmulo, 0);
  const std::uint8_t spikeBand = demo.Source(DemoTopology::kSpikeBand, 0);
  const std::uint8_t fieldPotential = demo.Source(DemoTopology::kFieldPotential, 0);
  const std::uint8_t thresholder = demo.Source(DemoTopology::kThreshold, 0);
  const std::uint8_t sorted = demo.Source(DemoTopology::kSorted, 0);
  // A digital reference on the spike band goes when its channel is disabled.
  ASSERT_TRUE(m_app->SetDigitalReference(spikeBand, 3, 2));
  ASSERT_TRUE(TickUntil([&] { return m_app->GetStateMachine().GetDigitalReference(spikeBand, 3) == 2; }));
  WrittenRequests written;

  EXPECT_TRUE(m_app->SetChannelEnable(false, sorted, 3));
  const std::vector<Sent> expected =
      c.enableFollowsTheChain
          ? std::vector<Sent>{cmd(ENABLE, sorted, 3), cmd(ENABLE, thresholder, 3), cmd(ENABLE, spikeBand, 3),
                              cmd(DIGITAL_REFERENCE, spikeBand, 3), cmd(ENABLE, wideBand, 3),
                              cmd(ENABLE, fieldPotential, 3)}
          : std::vector<Sent>{cmd(ENABLE, sorted, 3)};
  EXPECT_EQ(written.Take(), expected);
  // Every plug-in took its part: the echoes disable channel 3 where it was
  // sent, and nowhere else.
  std::vector<std::uint8_t> disabled;
  for (const Sent& s : expected)
    if (s.parameter == ENABLE) disabled.push_back(s.source);
  EXPECT_TRUE(TickUntil([&] {
    for (const std::uint8_t s : {wideBand, spikeBand, fieldPotential, thresholder, sorted}) {
      const bool off = std::find(disabled.begin(), disabled.end(), s) != disabled.end();
      if (m_app->IsChannelEnabled(s, 3) == off || !m_app->IsChannelEnabled(s, 4)) return false;
    }
    return true;
  }));
  EXPECT_EQ(m_app->GetStateMachine().GetDigitalReference(spikeBand, 3), c.enableFollowsTheChain ? 0 : 2);
  EXPECT_EQ(m_lines.Count("occurred on attempt to set"), 0);
}

INSTANTIATE_TEST_SUITE_P(, RealServerHeads,
                         ::testing::Values(HeadCase{"Emulo", DemoTopology::kEmuloHead, 1, 100, false},
                                           HeadCase{"AcquisitionStandIn", DemoTopology::kHardwareHead, 8, 45, true}),
                         [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.label); });

TEST_F(RealServerRequests, SelectingASortedChannelMovesItsChainAndOnlyAMasterTellsTheServer) {
  DemoTopology demo;
  demo.trodality = 4;
  demo.templateUnits = false;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t electrodes = demo.ElectrodeSource(0);
  const std::uint8_t wideBand = demo.Source(DemoTopology::kEmulo, 0);
  const std::uint8_t spikeBand = demo.Source(DemoTopology::kSpikeBand, 0);
  const std::uint8_t sorted = demo.Source(DemoTopology::kSorted, 0);
  ASSERT_EQ(m_app->GetCurrentSource(), sorted);
  WrittenRequests written;
  m_frame.hints.clear();

  // The electrodes at the chain's head follow in the client; no plug-in
  // serves them, so the server is not asked.
  EXPECT_TRUE(m_app->SelectSourceChannel(sorted, 6));
  EXPECT_EQ(written.Take(), (std::vector<Sent>{cmd(SELECT_SRCCHAN, sorted, 6), cmd(SELECT_SRCCHAN, spikeBand, 6),
                                               cmd(SELECT_SRCCHAN, wideBand, 6)}));
  EXPECT_EQ(m_frame.Count(vorn_notify::kCurrentChannel), 1);
  for (const std::uint8_t s : {sorted, spikeBand, wideBand, electrodes})
    EXPECT_EQ(m_app->GetCurrentChannel(s), 6) << int(s);
  EXPECT_EQ(m_lines.Count("occurred on attempt to set"), 0);

  m_frame.hints.clear();
  EXPECT_FALSE(m_app->SelectSourceChannel(sorted, 6));
  EXPECT_EQ(written.Take(), std::vector<Sent>{});
  EXPECT_EQ(m_frame.Count(vorn_notify::kCurrentChannel), 0);

  // A client of a server that is itself a network client changes only its
  // own selection.
  bool existed = false;
  auto netClient = os::PresenceLock::create("VornusIsClient", existed);
  ASSERT_TRUE(netClient.ok());
  EXPECT_TRUE(m_app->SelectSourceChannel(sorted, 7));
  m_app->SetCurrentUnit(1);
  EXPECT_EQ(written.Take(), std::vector<Sent>{});
  EXPECT_EQ(m_frame.Count(vorn_notify::kCurrentChannel), 1);
  for (const std::uint8_t s : {sorted, spikeBand, wideBand}) EXPECT_EQ(m_app->GetCurrentChannel(s), 7) << int(s);
  netClient.value().close();
  m_app->SetCurrentUnit(1);
  EXPECT_EQ(written.Take(), (std::vector<Sent>{cmd(SELECT_UNIT, sorted, 7, 1)}));
}
