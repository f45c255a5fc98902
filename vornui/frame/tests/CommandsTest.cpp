// Commands by id with their update handlers, the manual, printing through
// the active pane, and the frame's menus.

#include "FramePanes.h"

#include "support/TestEnv.h"
#include "vornlib/base/ProgramLocator.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/CommandRouter.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using frame_test::Kind;
using frame_test::StartOffscreenApplication;
using frame_test::TestPane;

// Shared fixture for these tests. The application is created once for the suite because no widget
// may exist before it. m_folders is a member, so it is built anew before each test body and
// destroyed after the frames local to that body are gone.
class Commands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartOffscreenApplication();
  }
  testsupport::UserFoldersForTest m_folders;
};

TEST_F(Commands, UpdateHandlersRunBeforeAMenuShowsAndOnTheIdleTimer) {
  QWidget owner;
  CommandRouter router(&owner);
  // The update handler captures this flag by reference, so flipping it later changes what the next
  // update reports.
  bool enabled = false;
  int runs = 0, updates = 0;
  // Checkable is needed here: setChecked has no effect on an action that is not checkable, and the
  // handler below calls it.
  router.Add(500, "Thing")->setCheckable(true);
  router.OnCommand(500, [&] { ++runs; });
  router.OnUpdate(500, [&](QAction& a) {
    ++updates;
    a.setEnabled(enabled);
    a.setChecked(enabled);
  });
  EXPECT_EQ(router.Action(500)->text(), "Thing");
  // An id that was never added gives a null action, and executing it returns false.
  EXPECT_EQ(router.Action(501), nullptr);
  EXPECT_FALSE(router.Execute(501));

  // Execute asks the update handler first.
  EXPECT_FALSE(router.Execute(500));
  // The handler has just disabled the action, so Execute returned false without running the
  // command. Once the flag is true the same call enables the action and runs it once.
  EXPECT_EQ(runs, 0);
  enabled = true;
  EXPECT_TRUE(router.Execute(500));
  EXPECT_EQ(runs, 1);

  QMenu menu;
  menu.addAction(router.Action(500));
  router.WatchMenu(&menu);
  enabled = false;
  // Both Execute calls on 500 have already run the handler, so the count is compared with this
  // value, not with zero.
  const int before = updates;
  // exec runs its own event loop and returns only when the menu closes. The close therefore has to
  // be queued beforehand; without it the test would hang on the next line.
  QTimer::singleShot(0, &menu, [&] { menu.close(); });
  menu.exec(QPoint(10, 10));
  EXPECT_GT(updates, before);
  // The last Execute left the action enabled, so seeing it disabled shows that opening the menu
  // ran the handler.
  EXPECT_FALSE(router.Action(500)->isEnabled());

  enabled = true;
  router.StartIdleUpdates(5);
  // Nothing executes the command or opens a menu from here on, so only the idle timer can tick the
  // action. The wait gives up after 5000 milliseconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return router.Action(500)->isChecked(); }, 5000));
  EXPECT_TRUE(router.Action(500)->isEnabled());
  EXPECT_TRUE(router.Action(500)->isChecked());
}

// Stands between OpenManual and the desktop: the override records the path instead of starting a
// viewer, and m_openWorks chooses whether opening succeeds or fails.
class ManualFrame : public CVornMainFrame {
 public:
  ManualFrame() : CVornMainFrame(128) {}
  bool m_openWorks = true;
  std::vector<std::string> m_opened;

 protected:
  bool OpenDocument(const std::string& path) override {
    m_opened.push_back(path);
    return m_openWorks;
  }
};

TEST_F(Commands, TheManualOpensFromTheInstallationFolderOrSaysWhyNot) {
  ManualFrame frame;
  // The expected paths below append the file name directly to this string, so it must already end
  // with a separator.
  const std::string dir = ProgramLocator().GetInstallDir();
  ASSERT_FALSE(dir.empty());
  {
    // No manual named: the installation folder itself is no manual.
    vornui::RecordedPrompts none;
    frame.OpenManual();
    ASSERT_EQ(none.Requests().size(), 1u);
    EXPECT_EQ(none.Requests()[0].text, "Cannot find the manual at: " + dir);
    EXPECT_EQ(none.Requests()[0].icon, vornui::PromptIcon::Error);
  }
  vornui::RecordedPrompts prompts;

  frame.SetManualFile("NoSuchManual.pdf");
  frame.OpenManual();
  ASSERT_EQ(prompts.Requests().size(), 1u);
  EXPECT_EQ(prompts.Requests()[0].text, "Cannot find the manual at: " + dir + "NoSuchManual.pdf");
  // A missing file is reported before OpenDocument is reached, so nothing was recorded as opened.
  EXPECT_TRUE(frame.m_opened.empty());

  // This test program stands in for a manual that exists.
  frame.SetManualFile("vornui_frame_tests");
  frame.OpenManual();
  // Still the one request from the missing file: a manual that opens adds no message.
  EXPECT_EQ(prompts.Requests().size(), 1u);
  EXPECT_EQ(frame.m_opened, std::vector<std::string>{dir + "vornui_frame_tests"});

  // The file is still found, but opening it now fails, which leads to a different message from the
  // one for a missing file.
  frame.m_openWorks = false;
  frame.OpenManual();
  ASSERT_EQ(prompts.Requests().size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
  // rest of the message free.
  EXPECT_EQ(prompts.Requests()[1].text.rfind("Apparently Adobe Acrobat Reader is not installed on this system."
                                             "This is required to display the help file.\n",
                                             0),
            0u);
}

// Records the ids of the host messages it receives. The cast is valid because the event type is
// compared first; returning true marks the message as handled, and other events go on to QWidget.
class PrintView : public QWidget {
 public:
  explicit PrintView(QWidget* parent) : QWidget(parent) {}
  std::vector<int> m_got;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == HostMessageEvent::Type()) {
      m_got.push_back(static_cast<HostMessageEvent*>(e)->m_id);
      return true;
    }
    return QWidget::event(e);
  }
};

TEST_F(Commands, PrintGoesToTheActivePanesViewAndTheViewGetsItsInitialUpdate) {
  CVornMainFrame frame(128);
  ASSERT_TRUE(frame.Create());
  frame.resize(900, 700);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  auto* pane = new TestPane(1, Qt::red);
  PrintView* view = nullptr;
  // The factory stores the new view in a local of the test. It may run some time after AddPane
  // returns, so the test waits for the pointer instead of reading it at once.
  pane->SetViewClass([&view](QWidget* parent) { return view = new PrintView(parent); });
  frame.AddPane(pane, CVornMainFrame::kLeft);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view != nullptr; }, 5000));
  // This message came with the creation of the view, before a print command was run.
  EXPECT_EQ(view->m_got, std::vector<int>{0x0364});
  EXPECT_EQ(frame.GetActivePane(), pane);

  for (int id : {57607, 57608, 57609}) EXPECT_TRUE(frame.Commands().Execute(id));
  // 57607 and 57608 both arrive as 57607, while 57609 keeps its own id. The three commands thus
  // add 57607, 57607 and 57609 after the first message.
  EXPECT_EQ(view->m_got, (std::vector<int>{0x0364, 57607, 57607, 57609}));

  // A pane without a view class is not printed.
  auto* plain = new TestPane(2, Qt::green);
  frame.AddPane(plain, CVornMainFrame::kRight);
  ASSERT_TRUE(QTest::qWaitFor([&] { return plain->GetView() != nullptr; }, 5000));
  frame.SetActivePane(plain);
  frame.Commands().Execute(57607);
  // Four is the initial message plus the three commands above. With the plain pane active, the
  // command no longer falls back to the first pane's view.
  EXPECT_EQ(view->m_got.size(), 4u);
}

TEST_F(Commands, TheWindowMenuHoldsLayoutAndThemeWithTheirTexts) {
  CVornMainFrame frame(128);
  ASSERT_TRUE(frame.Create());
  EXPECT_EQ(frame.menuBar()->objectName(), "Menu Bar");
  QMenu* window = nullptr;
  // menu() is null for an entry without a submenu, so the assertion after the loop catches both a
  // missing entry and one that opens nothing.
  for (QAction* a : frame.menuBar()->actions())
    if (a->text() == "&Window") window = a->menu();
  ASSERT_NE(window, nullptr);
  QMenu* layout = nullptr;
  QMenu* theme = nullptr;
  for (QAction* a : window->actions()) {
    if (a->text() == "&Layout") layout = a->menu();
    if (a->text() == "&Theme") theme = a->menu();
  }
  ASSERT_NE(layout, nullptr);
  ASSERT_NE(theme, nullptr);
  EXPECT_TRUE(layout->isTearOffEnabled());
  // A torn-off menu becomes a window of its own and shows this title.
  EXPECT_EQ(layout->windowTitle(), "Layout");
  std::vector<QString> texts;
  // Separators are written as a dash so that their place in the order is compared too.
  for (QAction* a : theme->actions()) texts.push_back(a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, (std::vector<QString>{"Korvan Blue", "Korvan Blue Vista", "Icy Grey", "-",
                                         "Text Below Toolbar Icons", "Hide Window Title Bars"}));
  EXPECT_EQ(frame.Commands().Action(46067)->shortcut(), QKeySequence("Ctrl+T"));
  EXPECT_EQ(frame.Commands().Action(46095)->statusTip(), "Undock the window, float it at the center of the screen");
}

TEST_F(Commands, CtrlTHidesTheTitleBarsAndTextBelowIconsTogglesTheToolbars) {
  CVornMainFrame frame(128);
  ASSERT_TRUE(frame.Create());
  // Shortcuts are matched against the active window, so the frame has to be on screen before the
  // key clicks below.
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  auto* pane = new TestPane(1, Qt::red);
  frame.AddPane(pane, CVornMainFrame::kLeft);
  QTest::qWait(20);
  // A dock widget without a title bar widget draws its own title bar. Null therefore means the bar
  // is visible, and a widget set in its place is the hidden state.
  EXPECT_EQ(pane->GetDockingPane()->titleBarWidget(), nullptr);
  QTest::keyClick(&frame, Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(frame.AreTitleBarsHidden());
  ASSERT_NE(pane->GetDockingPane()->titleBarWidget(), nullptr);
  // A pane added now follows the setting.
  auto* later = new TestPane(2, Qt::red);
  frame.AddPane(later, CVornMainFrame::kRight);
  EXPECT_NE(later->GetDockingPane()->titleBarWidget(), nullptr);
  QTest::keyClick(&frame, Qt::Key_T, Qt::ControlModifier);
  EXPECT_FALSE(frame.AreTitleBarsHidden());
  EXPECT_EQ(pane->GetDockingPane()->titleBarWidget(), nullptr);
  // The second key press has to restore the stored option as well as the docks.
  EXPECT_FALSE(frame.GuiOptions().m_bHideTitleBars);

  ASSERT_TRUE(frame.Commands().Execute(46005));
  // The check mark is set by the update handler, so handlers are run here before it is read.
  frame.Commands().UpdateAll();
  EXPECT_TRUE(frame.Commands().Action(46005)->isChecked());
  EXPECT_TRUE(frame.GuiOptions().m_bTextBelowToolbarIcons);
  ASSERT_TRUE(frame.Commands().Execute(46005));
  frame.Commands().UpdateAll();
  EXPECT_FALSE(frame.Commands().Action(46005)->isChecked());
}

}  // namespace
