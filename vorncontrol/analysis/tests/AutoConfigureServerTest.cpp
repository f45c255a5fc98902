// Auto-configure against the real server while data runs (Emulo -> Divaro
// -> Crestal -> Sortiva, the wide band in "Main" too), the client on the
// frame without a window whose queue and data timer the test runs: the wide
// band's snapshots set Emulo's gains, the spike band's Crestal's thresholds,
// the spike snapshots that follow Sortiva's PCA; the status and the progress
// window follow every step, and a cancel in mid-collection ends it at once.

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"

#include "AutoConfigFrame.h"
#include "RealServerFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace clienttest {
namespace {

using enginetest::DemoTopology;

constexpr const char* kPleaseWait = "Please Wait...";
constexpr const char* kCollectingCont = "Collecting Continuous Snapshot...";
constexpr const char* kAnalysingCont = "Analyzing Continuous Snapshot...";
constexpr const char* kCollectingSpike = "Collecting Spike Snapshot...";
constexpr const char* kAnalysingSpike = "Analyzing Spike Snapshot...";

// What the window showed over time: a text set again unchanged is not seen.
std::vector<std::string> Shown(const std::vector<std::string>& texts) {
  std::vector<std::string> shown;
  for (const std::string& t : texts)
    if (shown.empty() || shown.back() != t) shown.push_back(t);
  return shown;
}

class AutoConfigureServer : public RealServerFixture {
 protected:
  static void SetUpTestSuite() { StartCoreApplication(); }

  // Both bands get a snapshot set as an operator would set them up: gain
  // from the wide band, thresholds from the spike band.
  void Connect(double collectSecs) {
    DemoTopology demo;
    demo.channels = 8;
    demo.widebandToMain = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    m_app = std::make_unique<CVornControlApp>(m_ac, 10000);
    m_ac.Attach(m_app.get());
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
    ContSampleSet* wb = m_app->GetContSampleSet(Wideband());
    ContSampleSet* spkc = m_app->GetContSampleSet(SpikeBand());
    ASSERT_NE(wb, nullptr);
    ASSERT_NE(spkc, nullptr);
    wb->GetOptions()->m_dCollectForSecs = collectSecs;
    wb->GetOptions()->m_bDoAutoThresh = false;
    spkc->GetOptions()->m_dCollectForSecs = collectSecs;
    spkc->GetOptions()->m_bDoAutoGain = false;
    SpikeSampleSet* spikes = m_app->GetSpikeSampleSet(Sorted());
    ASSERT_NE(spikes, nullptr);
    spikes->GetSpikeOptions()->m_dSpikeCollectTimeoutSecs = 3;
  }
  void TearDown() override {
    m_ac.Attach(nullptr);
    RealServerFixture::TearDown();
  }
  std::uint8_t Wideband() const { return m_demo.Source(DemoTopology::kEmulo, 0); }
  std::uint8_t SpikeBand() const { return m_demo.Source(DemoTopology::kSpikeBand, 0); }
  std::uint8_t Thresholder() const { return m_demo.Source(DemoTopology::kThreshold, 0); }
  std::uint8_t Sorted() const { return m_demo.Source(DemoTopology::kSorted, 0); }

  // The frame's queue and timer, as the program's event loop runs them.
  bool RunUntil(const std::function<bool()>& pred, int timeoutMs = 120000) {
    return enginetest::waitFor([&] {
      QCoreApplication::processEvents();
      return pred();
    }, timeoutMs);
  }
  bool RunToEnd() {
    return RunUntil([&] { return m_app->GetAutoConfiguring() == 0 && !m_ac.IsAutoConfigProgressOpen(); });
  }
  std::vector<std::uint8_t> ServerPCA(std::uint16_t ch) {
    auto lock = m_app->GetStateMachine().Acquire();
    const VDPHeader* vdp = m_app->GetStateMachine().FindParam(Sorted(), ch, vdp_param::SORT_PCA, 0);
    if (vdp == nullptr) return {};
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    return {b, b + vdp::sizeBytes(b)};
  }

  AutoConfigFrame m_ac;
};

TEST_F(AutoConfigureServer, PassesSetGainsAndThresholdsThenTheSpikeSnapshotsSendTheirPCA) {
  ASSERT_NO_FATAL_FAILURE(Connect(0.25));
  m_ac.VrcOptions().m_iReqNumContPasses = 2;
  VDPStateMachine& mirror = m_app->GetStateMachine();
  std::vector<std::vector<std::uint8_t>> pcaBefore;
  for (std::uint16_t ch = 1; ch <= m_demo.channels; ++ch) {
    ASSERT_EQ(mirror.GetGain(Wideband(), ch), 1.0f) << ch;
    ASSERT_EQ(mirror.GetThreshold(Thresholder(), ch), m_demo.threshold) << ch;
    pcaBefore.push_back(ServerPCA(ch));
  }

  m_app->OnAutoConfigure();
  EXPECT_EQ(m_app->GetAutoConfiguring(), 1);
  EXPECT_TRUE(m_ac.Progress().open);
  ASSERT_TRUE(RunToEnd()) << m_lines.Tail();

  // The first pass moved the gains from 1 by far more than 5 %: a second.
  EXPECT_EQ(m_app->GetAutoConfigPasses(), 2);
  // A spike analysis may end before an update reads the sets (the status
  // is what the sets hold when it is read): then its 5 passes unseen.
  EXPECT_THAT(m_ac.Statuses(), testing::AnyOf(testing::ElementsAre(1, 2, 0, 1, 2, 0, 4, 5, 0),
                                              testing::ElementsAre(1, 2, 0, 1, 2, 0, 4, 0)));
  EXPECT_EQ(m_app->GetSnapshotStatus(), 0);
  std::vector<std::string> texts{kPleaseWait, kCollectingCont, kAnalysingCont, kPleaseWait, kCollectingCont,
                                 kAnalysingCont, kPleaseWait, kCollectingSpike, kAnalysingSpike, kPleaseWait};
  if (m_ac.Statuses().size() == 8) texts.erase(texts.end() - 2);
  EXPECT_EQ(Shown(m_ac.Progress().texts), texts);
  EXPECT_EQ(m_ac.Progress().closed, 1);
  EXPECT_TRUE(m_ac.Options().m_bShowAutoConfDlg);
  // What the plug-ins acknowledged is what the mirror holds: each gain
  // brings the square wave's peak to 0.7, each threshold left the default.
  ASSERT_TRUE(RunUntil([&] {
    for (std::uint16_t ch = 1; ch <= m_demo.channels; ++ch)
      if (ServerPCA(ch).empty() || ServerPCA(ch) == pcaBefore[ch - 1u]) return false;
    return true;
  })) << m_lines.Tail();
  for (std::uint16_t ch = 1; ch <= m_demo.channels; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_GE(mirror.GetGain(Wideband(), ch), 0.7f / 0.3f);
    EXPECT_LE(mirror.GetGain(Wideband(), ch), 0.7f / 0.25f);
    EXPECT_LT(mirror.GetThreshold(Thresholder(), ch), 0.0f);
    EXPECT_NE(mirror.GetThreshold(Thresholder(), ch), m_demo.threshold);
  }
  EXPECT_EQ(m_lines.Count("failed for channel"), 0) << m_lines.Tail();

  // Again, on gains that are right now: one pass is enough.
  m_ac.ClearStatuses();
  m_app->OnAutoConfigure();
  ASSERT_TRUE(RunToEnd()) << m_lines.Tail();
  EXPECT_EQ(m_app->GetAutoConfigPasses(), 1);
  EXPECT_THAT(m_ac.Statuses(),
              testing::AnyOf(testing::ElementsAre(1, 2, 0, 4, 5, 0), testing::ElementsAre(1, 2, 0, 4, 0)));
  EXPECT_EQ(m_ac.Progress().shown, 2);
  EXPECT_EQ(m_ac.Progress().closed, 2);
}

TEST_F(AutoConfigureServer, ACancelDuringCollectionEndsItAndStartsTheSpikeSnapshots) {
  // Collections far longer than the test waits for them.
  ASSERT_NO_FATAL_FAILURE(Connect(600));
  m_ac.Options().m_bAutoSpikeSnapshotCollection = true;
  SpikeSampleSet* spikes = m_app->FindSpikeSampleSet(Sorted());
  spikes->GetSpikeOptions()->m_dSpikeCollectTimeoutSecs = 3600;
  m_app->OnAutoConfigure();
  ASSERT_TRUE(RunUntil([&] { return m_app->GetSnapshotStatus() == 1; }));
  ContSampleSet* wb = m_app->FindContSampleSet(Wideband());
  ASSERT_EQ(wb->GetCollectionState(0), 1);
  m_ac.ClearStatuses();

  m_app->OnCancelAutoConfigure();
  EXPECT_EQ(m_app->GetAutoConfiguring(), 0);
  EXPECT_NE(wb->GetCollectionState(0), 1);
  EXPECT_NE(m_app->FindContSampleSet(SpikeBand())->GetCollectionState(0), 1);
  ASSERT_TRUE(RunUntil([&] { return !m_ac.IsAutoConfigProgressOpen(); }));
  ASSERT_FALSE(m_ac.Statuses().empty());
  EXPECT_EQ(m_ac.Statuses().front(), 0);
  EXPECT_TRUE(spikes->IsTrodeCollecting(0));
  // No further pass: the stopped collections' analyses end, the spike
  // collection goes on.
  ASSERT_TRUE(RunUntil([&] { return m_app->GetSnapshotStatus() == 4; })) << m_lines.Tail();
  EXPECT_EQ(m_app->GetAutoConfigPhase(), 0);
  EXPECT_EQ(m_app->GetAutoConfigPasses(), 0);
  EXPECT_EQ(m_ac.Progress().closed, 1);
  EXPECT_TRUE(m_ac.Options().m_bShowAutoConfDlg);
}

}  // namespace
}  // namespace clienttest
