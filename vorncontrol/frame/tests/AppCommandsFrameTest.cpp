// The application's commands on the real main frame, on the offscreen
// display: their actions take their state from the application's rules when
// a menu opens, and an item picked from a menu reaches the application.

#include "vorncontrol/frame/CMainFrame.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vornlib/os/PresenceLock.h"
#include "vornui/about/CKorvanAboutDlg.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"

#include "support/StateVdps.h"
#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using frame_test::TestPane;

// Answers "Rename Channels..." with OK, as a user who renamed one.
class RenamingFrame : public CMainFrame {
 public:
  // Returns at once without a dialog, so no event loop blocks the test; the counter tells it that
  // the command arrived.
  bool ShowRenameChannelsDialog() override {
    ++renameShown;
    return true;
  }
  int renameShown = 0;
};

// Joins a real frame and application and plays the server by writing states into the application.
// The tests then work the menus with mouse and keys, because the items' states are only brought up
// to date when a menu opens.
class AppCommandsFrame : public testsupport::NamespacedTest {
 protected:
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  void SetUp() override {
    m_frame = std::make_unique<RenamingFrame>();
    // The application takes the frame by reference, so the frame is made first and learns the
    // application's address through SetApp before Create.
    m_app = std::make_unique<CVornControlApp>(*m_frame, 100);
    m_frame->SetApp(m_app.get());
    ASSERT_TRUE(m_frame->Create());
    m_frame->resize(1200, 800);
    m_frame->show();
    // The menu clicks need a window that is really on the display.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    // The fixture keeps a plain pointer to read the recorded codes and never deletes the pane
    // itself.
    m_hints = new TestPane(33001, Qt::red);
    m_frame->AddPane(m_hints, CVornMainFrame::kLeft);
  }
  // The frame still holds the application's address from SetUp, so it is destroyed before the
  // application.
  void TearDown() override {
    m_hints = nullptr;
    m_frame.reset();
    m_app.reset();
  }
  // The title must match the menu's text with its ampersand, such as "&File"; null when there is
  // no such menu.
  QAction* MenuOf(const QString& title) {
    for (QAction* a : m_frame->menuBar()->actions())
      if (a->text() == title) return a;
    return nullptr;
  }
  // Opens the menu as a user does; the items' states are those it shows.
  QMenu* OpenMenu(const QString& title) {
    QMenuBar* bar = m_frame->menuBar();
    QAction* menuAction = MenuOf(title);
    EXPECT_NE(menuAction, nullptr) << title.toStdString();
    if (!menuAction) return nullptr;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menuAction).center());
    QMenu* menu = menuAction->menu();
    // A menu that stays closed for ten seconds fails the test, but the menu is returned all the
    // same.
    EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 10000));
    return menu;
  }
  void CloseMenu(QMenu* menu) {
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 10000));
  }
  // The action is read while the menu is open, when its state is fresh. A missing menu gives
  // false, but OpenMenu has recorded a failure by then, so an EXPECT_FALSE cannot hide it.
  bool ShownEnabled(const QString& title, int command) {
    QMenu* menu = OpenMenu(title);
    if (!menu) return false;
    const bool enabled = m_frame->Commands().Action(command)->isEnabled();
    CloseMenu(menu);
    return enabled;
  }
  // Puts a state parameter into the application's state machine as a configuration record, so that
  // no server is needed.
  void MirrorServerState(std::uint32_t state) {
    const testsupport::Bytes b = testsupport::cfg(0, vdp::kVornusStateParam, state);
    m_app->GetStateMachine().Write(testsupport::hdr(b));
  }

  // Declared ahead of the frame and the application, so the folders and the recorded prompts exist
  // before them and outlast them.
  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  std::unique_ptr<RenamingFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  TestPane* m_hints = nullptr;
};

}  // namespace

// Walks one command at a time through the states that switch it, checking both sides of each
// switch.
TEST_F(AppCommandsFrame, MenuItemsShowTheApplicationsRules) {
  // Nothing defined yet: Start Data cannot run.
  EXPECT_FALSE(ShownEnabled("&Data", ClientFrame::kStartData));
  MirrorServerState(3);
  EXPECT_TRUE(ShownEnabled("&Data", ClientFrame::kStartData));
  {
    // The server's device settings dialog is open.
    bool existed = false;
    // Holding this named lock stands for the open dialog. It is released at the end of the block,
    // and Start Data must then be enabled again.
    auto dialog = os::PresenceLock::create("VornusIsDisplayingDevSettingsDlg", existed);
    ASSERT_TRUE(dialog.ok());
    EXPECT_FALSE(ShownEnabled("&Data", ClientFrame::kStartData));
  }
  EXPECT_TRUE(ShownEnabled("&Data", ClientFrame::kStartData));

  EXPECT_FALSE(ShownEnabled("&Configure", app_cmd::kAutoConfigure));
  EXPECT_FALSE(ShownEnabled("&Configure", app_cmd::kCancelAutoConfigure));
  EXPECT_TRUE(ShownEnabled("&File", app_cmd::kFileOpen));
  // State 7 turns the rules round: automatic configuration becomes available and opening a file
  // does not.
  m_app->SetServerState(7);
  EXPECT_TRUE(ShownEnabled("&Configure", app_cmd::kAutoConfigure));
  EXPECT_FALSE(ShownEnabled("&File", app_cmd::kFileOpen));
  EXPECT_TRUE(ShownEnabled("&Configure", app_cmd::kRenameChannels));
}

// The newest file comes first, so rat12, added last, is entry 1 and rat11 moves to entry 2.
TEST_F(AppCommandsFrame, RecentFilesShowAsNumberedEntriesAndTheLastUsedFollowsThem) {
  EXPECT_FALSE(ShownEnabled("&File", app_cmd::kOpenLastUsedVrc));
  m_app->AddRecentDocument("/data/rat11.vrc");
  m_app->AddRecentDocument("/data/rat12.vrc");
  QMenu* menu = OpenMenu("&File");
  ASSERT_NE(menu, nullptr);
  CommandRouter& c = m_frame->Commands();
  EXPECT_TRUE(c.Action(app_cmd::kOpenLastUsedVrc)->isEnabled());
  EXPECT_EQ(c.Action(app_cmd::kFirstRecentFile)->text(), "&1 /data/rat12.vrc");
  EXPECT_EQ(c.Action(app_cmd::kFirstRecentFile + 1)->text(), "&2 /data/rat11.vrc");
  EXPECT_TRUE(c.Action(app_cmd::kFirstRecentFile + 1)->isVisible());
  // Two files fill two entries; the third action exists but stays hidden.
  EXPECT_FALSE(c.Action(app_cmd::kFirstRecentFile + 2)->isVisible());
  CloseMenu(menu);
  m_app->SetServerState(7);
  // The menu is opened afresh because the change of state alone does not show in the actions. The
  // first entry stays enabled in state 7, while the second and the last used file do not.
  menu = OpenMenu("&File");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(c.Action(app_cmd::kFirstRecentFile)->isEnabled());
  EXPECT_FALSE(c.Action(app_cmd::kFirstRecentFile + 1)->isEnabled());
  EXPECT_FALSE(c.Action(app_cmd::kOpenLastUsedVrc)->isEnabled());
  CloseMenu(menu);
}

TEST_F(AppCommandsFrame, AnItemPickedFromAMenuReachesTheApplication) {
  QMenu* menu = OpenMenu("&Configure");
  ASSERT_NE(menu, nullptr);
  QAction* item = m_frame->Commands().Action(app_cmd::kRenameChannels);
  // The click goes to the item's place in the open menu, so the whole way from menu to application
  // is tested, not just the action.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_frame->renameShown == 1; }, 10000));
  // The application told the panes that the channels' names changed.
  const std::vector<int> codes = m_hints->Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 20), 1);
  // The application has no Help command to offer.
  EXPECT_EQ(m_frame->Commands().Action(app_cmd::kHelp), nullptr);
  QAction* help = MenuOf("&Help");
  ASSERT_NE(help, nullptr);
  const QList<QAction*> items = help->menu()->actions();
  // Stops the test here if the count differs, since items[0] needs an entry.
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0], m_frame->Commands().Action(app_cmd::kAbout));
}

TEST_F(AppCommandsFrame, AboutFromTheHelpMenuShowsTheAboutBoxWithTheProgramsBuildDate) {
  // The box is modal: looked at, then closed with its OK, from the event
  // loop it runs.
  QString buildLine;
  bool sawBox = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // Matching the dialog's id keeps the timer from pressing Return in some other modal window.
    if (!modal || modal->objectName() != QString::number(CKorvanAboutDlg::kDialogId)) return;
    sawBox = true;
    // Without the label buildLine stays empty, and the comparison at the end fails.
    if (auto* line = modal->findChild<QLabel*>(QString::number(CKorvanAboutDlg::kBuildLineId))) buildLine = line->text();
    QTest::keyClick(modal, Qt::Key_Return);
  });
  // Started before the click, because the modal box holds up the test's own code until it is
  // closed.
  poll.start(20);
  QMenu* menu = OpenMenu("&Help");
  ASSERT_NE(menu, nullptr);
  QAction* item = m_frame->Commands().Action(app_cmd::kAbout);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  // Both conditions are needed: no modal widget is active before the box appears either.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sawBox && QApplication::activeModalWidget() == nullptr; }, 10000));
  // The expected date is the modification time of the test's own executable, the program running
  // here.
  const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
  EXPECT_EQ(buildLine, "Built on " + built.toString("MMM d yyyy"));
}
