// The snapshots' options go with the frame's settings file: what a client
// ends with is there at the next start, whether the frame closes with the
// application attached or, as the program does, after letting it go.

#include "vorncontrol/frame/CMainFrame.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/tests/ClientFixture.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace clienttest;

class SampleSetSettings : public testsupport::NamespacedTest {
 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  void TearDown() override { Close(false); }

  void Open() {
    m_frame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_frame, 100);
    m_frame->SetApp(m_app.get());
  }
  void Close(bool detachFirst) {
    if (detachFirst && m_frame) m_frame->SetApp(nullptr);
    m_frame.reset();
    m_app.reset();
  }
  void Define() {
    for (const Bytes& b : demoTopology(deviceCodes())) m_app->GetStateMachine().Write(testsupport::hdr(b));
    m_app->RebuildSourceLists();
  }

  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
};

TEST_F(SampleSetSettings, TheSnapshotsOptionsComeBackAtTheNextStart) {
  for (const bool detachFirst : {false, true}) {
    SCOPED_TRACE(detachFirst ? "application let go first" : "closed with the application");
    Open();
    Define();
    SpikeSampleSet* spikes = m_app->GetSpikeMgr().GetSpikeSampleSet(kSPK);
    ContSampleSet* band = m_app->GetContMgr().GetSampleSet(kSPKC);
    ASSERT_NE(spikes, nullptr);
    ASSERT_NE(band, nullptr);
    spikes->GetOptions()->m_dCollectForSecs = detachFirst ? 12.5 : 17.5;
    band->GetOptions()->m_fThreshSigmas = 5.25f;
    // The last start's set of another source is gone by now.
    m_app->GetSpikeMgr().RemoveSpikeSampleSet(kSPKT);
    Close(detachFirst);

    // Before any topology: the sets as they were saved.
    Open();
    std::vector<std::uint8_t> spikeSources, contSources;
    m_app->GetSpikeSampleSetSources(spikeSources);
    m_app->GetContSampleSetSources(contSources);
    EXPECT_EQ(spikeSources, std::vector<std::uint8_t>{kSPK});
    EXPECT_EQ(contSources, std::vector<std::uint8_t>{kSPKC});
    ASSERT_NE(m_app->FindSpikeSampleSet(kSPK), nullptr);
    ASSERT_NE(m_app->FindContSampleSet(kSPKC), nullptr);
    EXPECT_EQ(m_app->FindSpikeSampleSet(kSPK)->GetOptions()->m_dCollectForSecs, detachFirst ? 12.5 : 17.5);
    EXPECT_EQ(m_app->FindContSampleSet(kSPKC)->GetOptions()->m_fThreshSigmas, 5.25f);
    // For the next round: a set of another source, which the next save drops.
    Define();
    ASSERT_NE(m_app->GetSpikeMgr().GetSpikeSampleSet(kSPKT), nullptr);
    Close(false);
  }
}

TEST_F(SampleSetSettings, AFrameThatNeverHadAnApplicationKeepsTheSavedSnapshots) {
  Open();
  Define();
  ASSERT_NE(m_app->GetSpikeMgr().GetSpikeSampleSet(kSPK), nullptr);
  Close(false);
  // A frame alone, opened and closed.
  { CMainFrame alone; }
  Open();
  EXPECT_NE(m_app->FindSpikeSampleSet(kSPK), nullptr);
}

}  // namespace
