// Auto-configure on a scripted status feed: the test starts and ends the
// sets' collections itself and posts the state changes as the sets would;
// the frame without a window carries them to the status update and the
// test runs the ticks. The progress window, its check box, a cancel and an
// auto-sort of the source in mid-sequence.

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"

#include "AutoConfigFrame.h"
#include "ClientFixture.h"

#include "vornlib/pools/ClientCxn.h"

#include <gtest/gtest.h>

namespace clienttest {
namespace {

class AutoConfigure : public ClientFixture {
 protected:
  static void SetUpTestSuite() { StartCoreApplication(); }
  void SetUp() override {
    ClientFixture::SetUp();
    ASSERT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    ASSERT_EQ(m_mainCxn.Open("Main", true, true), 0);
    ASSERT_EQ(m_configCxn.Open("Config", false, true), 0);
    m_app = std::make_unique<CVornControlApp>(m_ac, kReplyPolls);
    m_ac.Attach(m_app.get());
    m_app->AttachPools(m_mainCxn, m_configCxn);
    Define();
    m_app->SetCurrentSource(kSPK);
    m_spkc = m_app->GetContSampleSet(kSPKC);
    ASSERT_NE(m_spkc, nullptr);
  }
  void TearDown() override {
    m_ac.Attach(nullptr);
    m_app.reset();
    ClientFixture::TearDown();
  }
  // Runs the frame's queue: the posted status updates reach the application.
  void Deliver() { QCoreApplication::processEvents(); }
  // A set's state changed, as its own post would say.
  void Changed() {
    m_ac.PostToFrame(kMsgSnapshotStateChanged);
    Deliver();
  }
  // The continuous collections end without an analysis.
  void EndContinuous() {
    m_spkc->StopCollection(0, false);
    Changed();
  }
  SpikeSampleSet* Spikes() { return m_app->FindSpikeSampleSet(kSPK); }
  // The spike collections end, not analysed.
  void EndSpikes() {
    Spikes()->UpdateCollectionStates(0, false, false);
    Changed();
  }
  // Through the continuous pass (one) and the spike snapshots, which start
  // at the second step after it: the data tick's or a status update's.
  void RunOnePass() {
    Deliver();
    ASSERT_EQ(m_spkc->GetCollectionState(0), 1);
    ASSERT_EQ(m_app->GetAutoConfigPhase(), 1);
    EndContinuous();
    ASSERT_GE(m_app->GetAutoConfigPhase(), 2);
    for (int tick = 0; tick < 2 && m_app->GetAutoConfigPhase() < 4; ++tick) m_app->ProcessDataPools();
    ASSERT_EQ(m_app->GetAutoConfigPhase(), 4);
    ASSERT_NE(Spikes(), nullptr);
    EXPECT_TRUE(Spikes()->IsTrodeCollecting(0));
    Deliver();
    EndSpikes();
  }
  // Runs the queue until the status is that; false after 20 s (a broken
  // run only: the analyses of empty snapshots end at once).
  bool DeliverUntilStatus(int status) {
    for (int i = 0; i < 20000 && m_app->GetSnapshotStatus() != status; ++i) {
      Deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_app->GetSnapshotStatus() == status;
  }

  DataPool m_main;
  ClientCxn m_mainCxn;
  ClientCxn m_configCxn;
  AutoConfigFrame m_ac;
  ContSampleSet* m_spkc = nullptr;
};

// The window with the option set, none without; the check box decides the
// option when the window closes, and a window never shown leaves it.
TEST_F(AutoConfigure, OnePassShowsTheStepsAndTheCheckBoxDecidesTheNextWindow) {
  struct Case {
    bool show;
    bool tick;
    int shown;
    bool showAfter;
  } cases[] = {{true, false, 1, true}, {true, true, 1, false}, {false, false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "show " << c.show << " tick " << c.tick);
    m_ac.Options().m_bShowAutoConfDlg = c.show;
    m_ac.Progress() = {};
    m_ac.Progress().doNotShowAgain = c.tick;
    m_ac.ClearStatuses();
    m_ac.VrcOptions().m_iReqNumContPasses = 1;

    m_app->OnAutoConfigure();
    EXPECT_EQ(m_app->GetAutoConfiguring(), 1);
    EXPECT_EQ(m_app->GetAutoConfigPhase(), 1);
    EXPECT_EQ(m_ac.Progress().shown, c.shown);
    ASSERT_NO_FATAL_FAILURE(RunOnePass());

    EXPECT_EQ(m_app->GetAutoConfiguring(), 0);
    EXPECT_EQ(m_app->GetAutoConfigPasses(), 1);
    EXPECT_EQ(m_ac.Statuses(), (std::vector<int>{1, 0, 4, 0}));
    EXPECT_FALSE(m_ac.IsAutoConfigProgressOpen());
    EXPECT_EQ(m_ac.Progress().closed, c.shown);
    const std::vector<std::string> texts = {"Please Wait...", "Collecting Continuous Snapshot...", "Please Wait...",
                                            "Collecting Spike Snapshot...", "Please Wait..."};
    EXPECT_EQ(m_ac.Progress().texts, c.shown != 0 ? texts : std::vector<std::string>{});
    EXPECT_EQ(m_ac.Options().m_bShowAutoConfDlg, c.showAfter);
  }
}

// Without a gain moved by the pass, two passes asked for make one.
TEST_F(AutoConfigure, APassThatMovedNoGainIsTheLastOne) {
  m_ac.VrcOptions().m_iReqNumContPasses = 2;
  m_app->OnAutoConfigure();
  ASSERT_NO_FATAL_FAILURE(RunOnePass());
  EXPECT_EQ(m_app->GetAutoConfiguring(), 0);
  EXPECT_EQ(m_app->GetAutoConfigPasses(), 1);
}

TEST_F(AutoConfigure, CancelStopsTheCollectionsClosesTheWindowAndStartsTheSpikeSnapshots) {
  m_ac.Options().m_bAutoSpikeSnapshotCollection = true;
  m_app->OnAutoConfigure();
  Deliver();
  ASSERT_EQ(m_app->GetSnapshotStatus(), 1);
  ASSERT_TRUE(m_ac.IsAutoConfigProgressOpen());

  m_app->OnCancelAutoConfigure();
  EXPECT_EQ(m_app->GetAutoConfiguring(), 0);
  EXPECT_NE(m_spkc->GetCollectionState(0), 1);
  // Until the update the frame queues comes, the window stays.
  EXPECT_TRUE(m_ac.IsAutoConfigProgressOpen());
  Deliver();
  ASSERT_GE(m_ac.Statuses().size(), 2u);
  EXPECT_EQ(m_ac.Statuses()[1], 0);
  EXPECT_FALSE(m_ac.IsAutoConfigProgressOpen());
  EXPECT_EQ(m_ac.Progress().closed, 1);
  ASSERT_NE(Spikes(), nullptr);
  EXPECT_TRUE(Spikes()->IsTrodeCollecting(0));
  // The stopped collection's analysis ends; the spike collection goes on.
  ASSERT_TRUE(DeliverUntilStatus(4));
  // The ticks that follow step nothing.
  m_app->ProcessDataPools();
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetAutoConfigPhase(), 0);
  EXPECT_EQ(m_app->GetAutoConfigPasses(), 0);
  EXPECT_EQ(m_ac.Progress().shown, 1);
  EXPECT_TRUE(m_ac.Options().m_bShowAutoConfDlg);
}

// Auto Sort current Source ends a running auto-configure first and shows
// live data; with no snapshot spikes the sort itself says so.
TEST_F(AutoConfigure, AutoSortOfTheSourceEndsARunningSequenceFirst) {
  struct Case {
    bool forceLive;
    bool showingSnapshot;
    int switches;
  } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "force " << c.forceLive << " showing " << c.showingSnapshot);
    m_ac.Options().m_bForceLiveDuringAutoSortSource = c.forceLive;
    m_ac.showingSnapshot = c.showingSnapshot;
    m_ac.liveDataSwitches = 0;
    m_ac.Options().m_bShowAutoConfDlg = true;
    m_ac.Progress() = {};
    m_app->OnAutoConfigure();
    Deliver();
    ASSERT_EQ(m_app->GetSnapshotStatus(), 1);
    const int messages = m_lines.Count("You must take a spike snapshot before performing an autosort.");

    m_app->OnAutoSortSource();
    EXPECT_EQ(m_app->GetAutoConfiguring(), 0);
    EXPECT_EQ(m_app->GetAutoConfigPhase(), 0);
    EXPECT_EQ(m_app->GetSnapshotStatus(), 0);
    EXPECT_NE(m_spkc->GetCollectionState(0), 1);
    EXPECT_FALSE(m_ac.IsAutoConfigProgressOpen());
    EXPECT_EQ(m_ac.liveDataSwitches, c.switches);
    EXPECT_EQ(m_lines.Count("You must take a spike snapshot before performing an autosort."), messages + 1);
    // Nothing of the sequence is left for the updates and ticks.
    Deliver();
    m_app->ProcessDataPools();
    EXPECT_EQ(m_app->GetAutoConfigPhase(), 0);
    EXPECT_EQ(m_ac.Progress().shown, 1);
  }
}

// Collect and take snapshot commands by the current kind: the current
// continuous source's set only when it has one, the spike source's made.
TEST_F(AutoConfigure, SnapshotCommandsCollectOrTakeOnTheCurrentSource) {
  m_app->SetCurrentSource(kFP);
  m_app->OnCollectSnapshotForSource();
  EXPECT_EQ(m_app->FindContSampleSet(kFP), nullptr);
  m_app->SetCurrentSource(kSPKC);
  ASSERT_TRUE(m_app->SelectSourceChannel(kSPKC, 3));
  m_app->OnCollectSnapshotForChannel();
  EXPECT_EQ(m_spkc->GetCollectionState(3), 1);
  EXPECT_NE(m_spkc->GetCollectionState(2), 1);
  m_app->OnCollectSnapshotForSource();
  for (std::uint16_t ch = 1; ch <= kChannels; ++ch) EXPECT_EQ(m_spkc->GetCollectionState(ch), 1) << ch;

  m_app->SetCurrentSource(kSPK);
  ASSERT_EQ(Spikes(), nullptr);
  m_app->OnCollectSnapshotForSource();
  ASSERT_NE(Spikes(), nullptr);
  EXPECT_TRUE(Spikes()->IsTrodeCollecting(0));
  ASSERT_TRUE(m_app->SelectSourceChannel(kSPK, 5));
  m_app->OnTakeSnapshotForChannel();
  EXPECT_FALSE(Spikes()->IsTrodeCollecting(5));
  EXPECT_TRUE(Spikes()->IsTrodeCollecting(4));
  m_app->OnTakeSnapshotForSource();
  EXPECT_FALSE(Spikes()->IsTrodeCollecting(0));
}

}  // namespace
}  // namespace clienttest
