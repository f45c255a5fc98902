// The control pane base against the real server on the demo chain (Emulo,
// Divaro, Crestal, Sortiva), one server for the suite: the chain a spike-band
// pane resolves, and the snapshot commands an operator gives from a window's
// menu on the sorted spikes while data runs.

#include "vorncontrol/frame/CVornControlPane.h"
#include "vorncontrol/frame/CVornControlWnd.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "support/ChildProcess.h"
#include "support/DemoTopology.h"
#include "support/ProgramFolder.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <optional>

namespace {

using enginetest::DemoTopology;
constexpr int kTestView = 39002;
// ShowMenu registers its menu under this id and then gives the window the same id. Both must use
// one value, or the window would not open the test's menu.
constexpr int kSnapshotMenu = 39148;

// A pane on one fixed source that keeps a list of the notification codes it is sent, so that a
// test can wait for a notice that arrives while data runs.
class ServerTestPane : public CVornControlPane {
 public:
  ServerTestPane(int kind, std::uint8_t source) : CVornControlPane(kTestView, kind) {
    ControlOptions().m_idSrc = source;
    // The tests read the chain and menus of the source given here, so the pane must not move when
    // another source becomes current.
    ControlOptions().m_bSelectedSrcFollowsCurrent = false;
  }
  QString TypeName() const override { return QStringLiteral("Control Server Test"); }
  QWidget* CreateView(QWidget* parent) override { return new CVornControlWnd(this, parent); }
  void OnNotify(CVornPane* sender, int code, std::uintptr_t argument) override {
    // The code is noted first and then handed to the base, so the list is complete even if a test
    // looks at it while the base is still reacting.
    codes.push_back(code);
    CVornControlPane::OnNotify(sender, code, argument);
  }
  // The list grows as long as the pane lives. A test that waits for a code clears it just before
  // the action, or an older notice could end the wait too early.
  std::vector<int> codes;
};

// The server, the frame and the application, for the whole suite.
struct System {
  // Members are built in this order and destroyed in reverse, so the namespace and the user
  // folders are in place before the server and the client objects, and outlive them.
  testsupport::TestNamespace ns;
  testsupport::UserFoldersForTest folders;
  vornui::RecordedPrompts prompts;
  DemoTopology demo;
  enginetest::ProgramFolder program;
  // Empty until Start launches the process. Stop checks it, so a start that failed earlier can
  // still be torn down.
  std::optional<testsupport::ChildProcess> server;
  std::unique_ptr<CMainFrame> frame;
  std::unique_ptr<CVornControlApp> app;
  std::unique_ptr<ConfigAPI> other;
  // Set as the last step of Start. A failed ASSERT only leaves Start itself, so this flag is how
  // SetUp learns that the system is incomplete.
  bool ready = false;

  void Start() {
    program.InstallPlugin(EMULO_PLUGIN, "Emulo.so");
    program.InstallPlugin(DIVARO_PLUGIN, "Divaro.so");
    program.InstallPlugin(CRESTAL_PLUGIN, "Crestal.so");
    program.InstallPlugin(SORTIVA_PLUGIN, "Sortiva.so");
    const std::string vrc = program.Path() + "/demo.vrc";
    // Both files are written from the same demo object that later gives the tests their source
    // ids, so the ids they compare with are those of the topology the server loads.
    ASSERT_TRUE(enginetest::writeDemoVrs(program.Path() + "/demo.vrs", demo));
    ASSERT_TRUE(enginetest::writeDemoVrc(vrc, demo));
    server.emplace(program.StartServer({"--no-autoload", vrc}));
    // The client must not connect before the server has its definitions and can be reached, so
    // both waits come before the frame and the application are made.
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForLine(*server, "Define completed."));
    ASSERT_TRUE(enginetest::ProgramFolder::WaitForServer());
    frame = std::make_unique<CMainFrame>();
    app = std::make_unique<CVornControlApp>(*frame, 10000);
    // The application was built with a reference to the frame, and the frame now gets a pointer
    // back. Stop has to cut that pointer before it destroys either of them.
    frame->SetApp(app.get());
    ASSERT_TRUE(frame->Create());
    frame->resize(1000, 700);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    ASSERT_EQ(app->ConnectToServer(), 0);
    // Arming and starting go through a second connection, so the application under test learns of
    // each new state from the server and not from a call of its own.
    other = std::make_unique<ConfigAPI>(nullptr, 10000);
    constexpr std::uint16_t kArmParameter = 98;
    ASSERT_EQ(other->SetCfg(kArmParameter, 0, 0, 0), ConfigAPI::kReplyAck);
    // Data start is requested only after the application itself reports state 6. The same wait for
    // state 7 then shows that it followed the start as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->GetServerState() == 6; }, 20000));
    ASSERT_EQ(other->StartData(), ConfigAPI::kReplyAck);
    // The frame's data timer runs the ticks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->GetServerState() == 7; }, 20000));
    ready = true;
  }
  void Stop() {
    // The frame lets go of the application before it is destroyed, and both clients are gone
    // before the server is told to end. The null checks allow for a Start that stopped halfway.
    if (frame) frame->SetApp(nullptr);
    frame.reset();
    app.reset();
    other.reset();
    if (server) {
      // The interrupt asks the server to shut down by itself. An exit code other than 0, or none
      // within 20 seconds, fails the suite.
      server->kill(SIGINT);
      EXPECT_EQ(server->waitExit(20000), 0) << "the server did not end cleanly";
    }
  }
};

// Starting a server is slow, so the tests share one System. What they leave in the frame, the
// application and the prompt list stays for the next one, which is why each test closes its pane
// and counts prompts from a starting value.
class ControlPaneServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt needs its application object before a widget is created, and Start creates the main
    // frame.
    frame_test::StartOffscreenApplication();
    s_system = std::make_unique<System>();
    s_system->Start();
  }
  static void TearDownTestSuite() {
    if (s_system) s_system->Stop();
    s_system.reset();
  }
  // A fatal failure here makes gtest skip the test body, so no test reaches through the empty
  // frame or application pointers of a failed start.
  void SetUp() override { ASSERT_TRUE(s_system && s_system->ready) << "the system did not start"; }

  static CMainFrame& Frame() { return *s_system->frame; }
  static CVornControlApp& App() { return *s_system->app; }
  static std::uint8_t Source(DemoTopology::Stage stage) { return s_system->demo.Source(stage, 0); }
  static ServerTestPane* AddPane(int kind, std::uint8_t source) {
    auto* pane = new ServerTestPane(kind, source);
    Frame().AddPane(pane, CVornMainFrame::kLeft);
    // The window may appear only after events have run. This is an EXPECT because ASSERT cannot be
    // used in a function that returns a value, so the pane is returned even after a timeout.
    EXPECT_TRUE(QTest::qWaitFor([pane] { return pane->GetWnd() != nullptr; }, 10000));
    return pane;
  }
  // The window's commands in a menu of the test's own, opened as a right
  // click opens it; its items by command id.
  static std::map<int, QAction*> ShowMenu(CVornControlWnd* wnd, QMenu*& menu) {
    using W = CVornControlWnd;
    CVornMainFrame::MenuResource::SubMenu sub{
        QStringLiteral("Snapshot"),
        {W::kShowSnapshotData, W::kTakeSnapshot, W::kForwardSnapshot, W::kStopSnapshot, W::kPerformPca}};
    Frame().SetMenuResource(kSnapshotMenu, {{sub}});
    wnd->SetContextMenuId(kSnapshotMenu);
    const QPoint at = wnd->rect().center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, wnd->mapToGlobal(at));
    QApplication::sendEvent(wnd, &e);
    menu = nullptr;
    // The condition also assigns the menu. If no popup opens within 10 seconds the pointer stays
    // null and the returned map is empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                                10000));
    std::map<int, QAction*> items;
    if (menu)
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) items[a->data().toInt()] = a;
    return items;
  }
  static void Pick(QMenu* menu, QAction* item) {
    // A real click at the item's place runs the menu's own mouse handling, which triggering the
    // action directly would bypass.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QCoreApplication::processEvents();
  }
  static void Close(QMenu* menu) {
    if (menu) menu->close();
    QCoreApplication::processEvents();
  }
  // A command as the frame hands a view the item an operator picked.
  static void Command(CVornControlWnd* wnd, int command) {
    HostMessageEvent message(command, 0, 0);
    // Events start out accepted in Qt, so the flag is cleared first. Only then does the check
    // after sending prove that the window handled the command.
    message.setAccepted(false);
    QCoreApplication::sendEvent(wnd, &message);
    EXPECT_TRUE(message.isAccepted()) << command;
  }
  static const std::vector<vornui::PromptRequest>& Prompts() { return s_system->prompts.Requests(); }

  static inline std::unique_ptr<System> s_system;
};

}  // namespace

TEST_F(ControlPaneServer, ASpikeBandPaneResolvesGainThresholderAndSorterOnTheDemoChain) {
  ServerTestPane* pane = AddPane(3, Source(DemoTopology::kSpikeBand));
  // As after a new topology.
  Frame().NotifyPanesExcept(vorn_notify::kDefinitionsChanged, static_cast<CVornPane*>(nullptr), 0);
  const PaneSourceChain& chain = pane->Chain();
  EXPECT_EQ(chain.gain, Source(DemoTopology::kEmulo));
  EXPECT_EQ(chain.thresholder, Source(DemoTopology::kThreshold));
  EXPECT_EQ(chain.sorter, Source(DemoTopology::kSorted));
  // Crestal's spikes do not go into "Main": Sortiva's stand for them.
  EXPECT_EQ(chain.listedThresholder, Source(DemoTopology::kSorted));
  // Only membership is checked here: the spike entry has to be one of the pool's listed sources,
  // while the other entries are compared with exact stages.
  EXPECT_TRUE(App().GetPoolSources().Contains(chain.spike));
  EXPECT_TRUE(pane->Revalidate());
  EXPECT_EQ(pane->GetDockingPane()->windowTitle(),
            QStringLiteral("'SPKC' Channel %1").arg(App().GetCurrentChannel(Source(DemoTopology::kSpikeBand))));
  Frame().ClosePane(pane);
}

TEST_F(ControlPaneServer, SnapshotCommandsOnTheSortedSpikesCollectTakeAndAnalyse) {
  using W = CVornControlWnd;
  const std::uint8_t spk = Source(DemoTopology::kSorted);
  constexpr std::uint16_t kChannel = 3;
  ServerTestPane* pane = AddPane(1, spk);
  pane->SetChannel(kChannel);
  auto* wnd = pane->GetWnd();
  // No set yet: data start made one, which the operator deleted.
  App().DeleteSpikeSampleSet(spk);
  ASSERT_EQ(App().FindSpikeSampleSet(spk), nullptr);

  QMenu* menu = nullptr;
  std::map<int, QAction*> items = ShowMenu(wnd, menu);
  EXPECT_TRUE(items[W::kForwardSnapshot]->isEnabled());
  EXPECT_EQ(items[W::kForwardSnapshot]->text(), "Start Forward Snapshot Collection (Channel 3)");
  EXPECT_TRUE(items[W::kTakeSnapshot]->isEnabled());
  EXPECT_FALSE(items[W::kPerformPca]->isEnabled());
  Close(menu);
  EXPECT_EQ(App().FindSpikeSampleSet(spk), nullptr) << "a menu made a set";

  // Sent straight to the window, past the disabled menu item, to show that the handler checks for
  // a set by itself and answers with a prompt.
  Command(wnd, W::kPerformPca);
  ASSERT_FALSE(Prompts().empty());
  EXPECT_EQ(Prompts().back().text, "No Snapshot is defined for this Source");

  // Forward collection makes the set and collects the channel's next spikes.
  if (Frame().IsShowSnapshot()) Frame().OnShowSnapshot();
  items = ShowMenu(wnd, menu);
  Pick(menu, items[W::kForwardSnapshot]);
  SpikeSampleSet* set = App().FindSpikeSampleSet(spk);
  ASSERT_NE(set, nullptr);
  // Forward collection leaves the frame on live data. Only Take Snapshot, further down, switches
  // it to the snapshot.
  EXPECT_FALSE(Frame().IsShowSnapshot());
  EXPECT_EQ(set->GetCollectionState(kChannel), 1);
  // With false the count is of live spikes, with true of the snapshot. Thirty live spikes alone do
  // not satisfy PCA, as the next prompt shows, and after the take the snapshot must hold at least
  // these 30.
  ASSERT_TRUE(QTest::qWaitFor([&] { return set->GetStoreCount(kChannel, false) >= 30; }, 30000));
  Command(wnd, W::kPerformPca);
  EXPECT_EQ(Prompts().back().text, "You must take a spike snapshot of this channel before performing PCA.");

  // Take Snapshot: the live spikes become the snapshot, shown.
  pane->codes.clear();
  items = ShowMenu(wnd, menu);
  ASSERT_TRUE(items[W::kTakeSnapshot]->isEnabled());
  EXPECT_EQ(items[W::kTakeSnapshot]->text(), "Take Snapshot (Channel 3)");
  Pick(menu, items[W::kTakeSnapshot]);
  EXPECT_GE(set->GetStoreCount(kChannel, true), 30u);
  EXPECT_TRUE(Frame().IsShowSnapshot());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return std::find(pane->codes.begin(), pane->codes.end(), spikeset_hint::kSnapshotTaken) != pane->codes.end(); },
      10000));

  // PCA of the channel, which Sortiva acknowledges; then the snapshot data
  // can be shown for it.
  const std::size_t asked = Prompts().size();
  items = ShowMenu(wnd, menu);
  ASSERT_TRUE(items[W::kPerformPca]->isEnabled());
  Pick(menu, items[W::kPerformPca]);
  // An unchanged number of prompts means the command was accepted. The result comes back later
  // from the server, hence the wait that follows.
  EXPECT_EQ(Prompts().size(), asked);
  EXPECT_TRUE(QTest::qWaitFor([&] { return set->HasPCA(kChannel); }, 30000));
  items = ShowMenu(wnd, menu);
  EXPECT_TRUE(items[W::kShowSnapshotData]->isEnabled());
  // Checked because the frame has been showing the snapshot since Take Snapshot switched it on.
  EXPECT_TRUE(items[W::kShowSnapshotData]->isChecked());
  Close(menu);
  Frame().ClosePane(pane);
}
