// The GL test pane in the real main frame against the real server on the
// demo (a single-electrode lane and a tetrode lane): titled by its channel's
// tetrode, following the current source only to another trodality, drawing
// its points, and its snapshot commands: the update handlers only look for
// the sample set, Take Snapshot makes it and takes the snapshot, Perform PCA
// goes to Sortiva and comes back, Perform Sorting defines units; without a
// set both say so.

#include "GlPicture.h"
#include "GlTestPane.h"

#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/prompts/Prompts.h"

#include "vorncontrol/core/tests/RealServerFixture.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace gltest {
namespace {

using enginetest::DemoTopology;
using View = CVornControlOGLView;

class GlPaneServer : public clienttest::RealServerFixture {
 protected:
  static void SetUpTestSuite() { StartApplication(); }
  void SetUp() override {
    DemoTopology demo;
    demo.sourcesPerStage = 2;
    demo.trodality = 4;
    demo.firstTrodeLane = 1;
    demo.templateUnits = false;
    // Spikes many times a second on every channel.
    demo.threshold = -0.03f;
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    m_mainFrame = std::make_unique<CMainFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_mainFrame, 10000);
    m_mainFrame->SetApp(m_app.get());
    ASSERT_TRUE(m_mainFrame->Create());
    m_mainFrame->resize(1100, 800);
    m_mainFrame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_mainFrame.get()));
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
    ASSERT_TRUE(WaitFor([&] { return m_app->IsTopologyValid(); }));
  }
  void TearDown() override {
    if (m_mainFrame) m_mainFrame->SetApp(nullptr);
    m_app.reset();
    m_mainFrame.reset();
    RealServerFixture::TearDown();
  }
  // The frame's event loop runs the data timer and the posted messages.
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 30000) { return QTest::qWaitFor(pred, timeoutMs); }

  // As a menu shows the command: the view's update handler on an item.
  struct Shown {
    bool enabled = false;
    QString text;
  };
  Shown Update(int command) {
    QAction item;
    item.setEnabled(false);
    HostMessageEvent update(HostMessageEvent::kUpdateCommandUi, std::uintptr_t(command),
                            reinterpret_cast<std::intptr_t>(&item));
    update.setAccepted(false);
    QCoreApplication::sendEvent(m_view, &update);
    EXPECT_TRUE(update.isAccepted()) << command;
    return {item.isEnabled(), item.text()};
  }
  // As a menu item picked: the command goes to the view.
  void Send(int command) {
    HostMessageEvent message(command, 0, 0);
    message.setAccepted(false);
    QCoreApplication::sendEvent(m_view, &message);
    EXPECT_TRUE(message.isAccepted()) << command;
  }
  std::vector<std::string> Prompts() const {
    std::vector<std::string> texts;
    for (const vornui::PromptRequest& r : m_prompts.Requests()) texts.push_back(r.text);
    return texts;
  }
  bool ServerHoldsPCA(std::uint8_t source, std::uint16_t ch) {
    auto lock = m_app->GetStateMachine().Acquire();
    return m_app->GetStateMachine().FindParam(source, ch, vdp_param::SORT_PCA, 0) != nullptr;
  }
  QString DockTitle() const { return m_pane->GetDockingPane()->windowTitle(); }

  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  std::unique_ptr<CMainFrame> m_mainFrame;
  GlTestPane* m_pane = nullptr;
  GlTestView* m_view = nullptr;
};

TEST_F(GlPaneServer, TitledByItsTetrodeFollowingOtherTrodalitiesAndItsSnapshotCommandsReachTheServer) {
  const std::uint8_t tetrodes = m_demo.Source(DemoTopology::kSorted, 1);
  const std::uint8_t tetrodeSpikes = m_demo.Source(DemoTopology::kThreshold, 1);
  const std::uint8_t singles = m_demo.Source(DemoTopology::kSorted, 0);
  ASSERT_EQ(m_app->GetTrodality(tetrodes), 4);
  ASSERT_EQ(m_app->GetTrodality(singles), 1);

  m_pane = new GlTestPane();
  m_pane->ControlOptions().m_bSelectedSrcFollowsCurrent = false;
  m_mainFrame->AddPaneSized(m_pane, QSize(420, 360), CVornMainFrame::kLeft);
  ASSERT_TRUE(WaitFor([&] { return m_pane->View() && m_pane->View()->isVisible() && m_pane->View()->paints > 0; }));
  m_view = m_pane->View();
  ASSERT_TRUE(m_view->HasContext());

  // --- the title and the selection ---
  ASSERT_TRUE(m_view->SetSource(tetrodes));
  m_view->SetChannel(6);
  const QString name = QString::fromUtf8(m_app->GetSourceName(tetrodes));
  ASSERT_FALSE(name.isEmpty());
  EXPECT_EQ(DockTitle(), name + " Channels 5-8 - GL Test");
  EXPECT_EQ(m_view->Trodality(), 4);
  EXPECT_EQ(m_view->ChannelCount(), m_app->GetSourceChannelCount(tetrodes));
  EXPECT_EQ(m_pane->Chain().sorter, tetrodes) << "the chain is resolved for the new source";

  // The current channel changing to the pane's own changes nothing, not
  // even the title; another channel of the next tetrode retitles it.
  m_pane->GetDockingPane()->setWindowTitle("kept");
  m_app->SelectSourceChannel(tetrodes, 6);
  EXPECT_EQ(DockTitle(), "kept");
  m_app->SelectSourceChannel(tetrodes, 10);
  EXPECT_EQ(m_pane->GetChannel(), 10);
  EXPECT_EQ(DockTitle(), name + " Channels 9-12 - GL Test");

  // Not following: a current source of the view's trodality leaves it where
  // it is, one of another trodality is taken over.
  m_app->SetCurrentSource(tetrodeSpikes);
  ASSERT_EQ(m_app->GetCurrentSourceOfKind(VDPCATEGORY_SPIKE), tetrodeSpikes);
  EXPECT_EQ(m_pane->GetSourceId(), tetrodes);
  m_app->SetCurrentSource(singles);
  EXPECT_EQ(m_pane->GetSourceId(), singles);
  EXPECT_EQ(m_view->Trodality(), 1);
  EXPECT_TRUE(DockTitle().startsWith(QString::fromUtf8(m_app->GetSourceName(singles)) + " Channel "))
      << DockTitle().toStdString();
  EXPECT_TRUE(m_pane->Revalidate());

  ASSERT_TRUE(m_view->SetSource(tetrodes));
  m_view->SetChannel(6);
  EXPECT_EQ(DockTitle(), name + " Channels 5-8 - GL Test");

  // The channel windows' keys: N and P step the current channel, which the
  // view follows; S toggles Show Snapshot; space asks for a full redraw.
  m_app->SelectSourceChannel(tetrodes, 6);
  ASSERT_EQ(m_pane->GetSourceId(), tetrodes);
  m_view->setFocus();
  struct Key {
    char key;
    std::function<bool()> done;
  };
  const Key keys[] = {
      {'N', [&] { return m_pane->GetChannel() == 7 && m_app->GetCurrentChannel(tetrodes) == 7; }},
      {'P', [&] { return m_pane->GetChannel() == 6; }},
      {'S', [&] { return m_mainFrame->IsShowSnapshot(); }},
      {'s', [&] { return !m_mainFrame->IsShowSnapshot(); }},
      {' ', [&] { return m_view->IsFullRedrawNeeded(); }},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(std::string(1, k.key));
    m_view->ClearFullRedrawNeeded();
    QTest::keyClick(m_view, k.key);
    EXPECT_TRUE(WaitFor(k.done, 5000));
  }
  EXPECT_EQ(DockTitle(), name + " Channels 5-8 - GL Test");

  // The context menu: the channel windows' menu, opened at the click.
  QTest::mouseClick(m_view, Qt::RightButton, {}, QPoint(100, 80));
  QMenu* menu = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
                      5000));
  QStringList items;
  for (QAction* a : menu->actions()) items << a->text();
  EXPECT_EQ(items, (QStringList{"Erase", "Show Options..."}));
  EXPECT_EQ(menu->pos(), m_view->mapToGlobal(QPoint(105, 85)));
  menu->close();

  // The view draws in the frame: its points where the projection puts them.
  const QImage picture = m_view->grabFramebuffer();
  QDir().mkpath(GL_ARTEFACT_DIR);
  picture.save(QString(GL_ARTEFACT_DIR) + "/gl_pane_in_frame.png");
  int shown = 0;
  for (const KnownPoint& p : kKnownPoints)
    if (const std::optional<Pixel> at = Project(*m_view, p.at)) {
      ++shown;
      EXPECT_TRUE(ColourNear(picture, *at, Rgb(p.color))) << Hex(picture.pixel(int(at->x), int(at->y)));
    }
  EXPECT_GT(shown, 0);

  // --- without a sample set (the frame's layout gave the source one) ---
  if (m_app->FindSpikeSampleSet(tetrodes)) {
    ASSERT_TRUE(m_app->GetSpikeMgr().RemoveSpikeSampleSet(tetrodes));
  }
  ASSERT_EQ(m_app->FindSpikeSampleSet(tetrodes), nullptr);
  const Shown take = Update(View::kTakeSnapshot);
  EXPECT_TRUE(take.enabled) << "a spike source can have a set: the command makes it";
  EXPECT_EQ(take.text, "Take Snapshot (Channel 6)");
  EXPECT_TRUE(Update(View::kForwardSnapshot).enabled);
  EXPECT_FALSE(Update(View::kPerformPca).enabled);
  EXPECT_FALSE(Update(View::kPerformSorting).enabled);
  EXPECT_FALSE(Update(View::kStopSnapshot).enabled);
  EXPECT_EQ(Update(View::kPerformSorting).text, "Sort the Current Snapshot (Channel 6)");
  EXPECT_EQ(m_app->FindSpikeSampleSet(tetrodes), nullptr) << "showing the commands made no set";
  Send(View::kPerformPca);
  Send(View::kPerformSorting);
  EXPECT_EQ(Prompts(), (std::vector<std::string>{View::kNoSnapshotText, View::kNoSnapshotText}));
  EXPECT_EQ(m_app->FindSpikeSampleSet(tetrodes), nullptr);

  // --- Take Snapshot makes the set; its PCA waits for the command ---
  ASSERT_FALSE(m_mainFrame->IsShowSnapshot());
  Send(View::kTakeSnapshot);
  SpikeSampleSet* set = m_app->FindSpikeSampleSet(tetrodes);
  ASSERT_NE(set, nullptr) << m_lines.Tail();
  EXPECT_TRUE(m_mainFrame->IsShowSnapshot());
  // The snapshot is the command's to take, its PCA the next command's.
  set->GetSpikeOptions()->m_bDoPCAInitial = false;
  set->GetSpikeOptions()->m_eSnapshotMode = 1;
  set->GetSpikeOptions()->m_dSecsBeforeSnapshot = 3600;
  set->GetSpikeOptions()->m_dSpikeCollectTimeoutSecs = 3600;
  ASSERT_TRUE(WaitFor([&] { return !set->AreAnalysesRunning(); }));
  // Collection started as the snapshot pane starts it.
  ASSERT_EQ(m_app->CollectSnapshot(tetrodes, 0, false, true), set);
  ASSERT_TRUE(WaitFor([&] { return set->GetStoreCount(6, false) >= 200 && !set->AreAnalysesRunning(); }))
      << set->GetStoreCount(6, false) << " spikes live\n" << m_lines.Tail();
  ASSERT_TRUE(WaitFor([&] { return Update(View::kTakeSnapshot).enabled; })) << "collection state "
                                                                            << set->GetCollectionState(0);
  Send(View::kTakeSnapshot);
  EXPECT_GE(set->GetStoreCount(6, true), 200u);
  EXPECT_EQ(set->GetTrodeCollectionState(6), 2);
  ASSERT_TRUE(WaitFor([&] { return !set->AreAnalysesRunning(); }));
  EXPECT_FALSE(set->HasPCA(6));

  // --- Perform PCA: computed here, acknowledged by Sortiva ---
  EXPECT_EQ(Update(View::kPerformPca).text, "Perform PCA on the Current Snapshot (Channel 6)");
  ASSERT_TRUE(Update(View::kPerformPca).enabled);
  Send(View::kPerformPca);
  ASSERT_TRUE(WaitFor([&] { return set->HasPCA(6) && ServerHoldsPCA(tetrodes, 6); })) << m_lines.Tail();
  EXPECT_TRUE(Update(View::kShowSnapshotData).enabled) << "the channel holds a PCA";

  // --- Perform Sorting: units defined on the tetrode ---
  ASSERT_EQ(m_app->GetUnitCount(tetrodes, 5), 0);
  ASSERT_TRUE(Update(View::kPerformSorting).enabled);
  Send(View::kPerformSorting);
  ASSERT_TRUE(WaitFor([&] { return m_app->GetUnitCount(tetrodes, 5) >= 1; })) << m_lines.Tail();
  EXPECT_EQ(Prompts().size(), 2u) << "no further message: " << Prompts().back();
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

}  // namespace
}  // namespace gltest
