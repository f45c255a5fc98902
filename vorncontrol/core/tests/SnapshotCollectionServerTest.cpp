// Spike snapshots begin by themselves on the real server: when data starts,
// and when a client connects while data runs, every spike source of the
// pool gets its set collecting; on a frame with snapshot panes each comes
// with its pane, once its options sheet is accepted.

#include "RealServerFixture.h"
#include "SnapshotPaneFrame.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"

namespace clienttest {
namespace {

class SnapshotCollectionServer : public RealServerFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer({})); }

  static std::vector<std::uint8_t> SpikeSources(CVornControlApp& app) {
    std::vector<std::uint8_t> sources;
    for (const std::uint8_t s : app.GetPoolSources().Sources())
      if (app.GetSourceKind(s) == 1) sources.push_back(s);
    return sources;
  }
};

TEST_F(SnapshotCollectionServer, DataStartAndAConnectionWhileDataRunsBeginEverySpikeSnapshot) {
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  const std::vector<std::uint8_t> spikeSources = SpikeSources(*m_app);
  ASSERT_FALSE(spikeSources.empty());
  for (const std::uint8_t s : spikeSources) EXPECT_EQ(m_app->FindSpikeSampleSet(s), nullptr) << int(s);

  StartData();
  for (const std::uint8_t s : spikeSources) {
    SCOPED_TRACE(int(s));
    SpikeSampleSet* set = m_app->FindSpikeSampleSet(s);
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->GetCollectionState(0), 0);
  }

  // The client ends; another, whose frame has snapshot panes, connects to
  // the running server: a pane and a collecting set for each spike source.
  m_app.reset();
  SnapshotPaneFrame<TimerFrame> frame;
  auto app = std::make_unique<CVornControlApp>(frame, 10000);
  CVornControlApp& second = *app;
  frame.app = &second;
  frame.answers.assign(spikeSources.size(), vornui::PromptAnswer::Ok);
  ASSERT_EQ(second.ConnectToServer(), 0);
  ASSERT_GE(second.GetServerState(), 7);
  std::vector<PaneRef> panes;
  for (const std::uint8_t s : spikeSources) panes.push_back({ClientFrame::kSpikeSnapshotPane, s});
  EXPECT_EQ(frame.Panes(), panes);
  EXPECT_EQ(frame.prompts,
            std::vector<std::string>(spikeSources.size(), SnapshotSheetQuestion(ClientFrame::kSpikeSnapshotPane)));
  for (const std::uint8_t s : spikeSources) {
    SCOPED_TRACE(int(s));
    SpikeSampleSet* set = second.FindSpikeSampleSet(s);
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->GetCollectionState(0), 0);
    EXPECT_EQ(set->GetOptions()->m_idSrc, s);
  }
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
  app.reset();
}

}  // namespace
}  // namespace clienttest
