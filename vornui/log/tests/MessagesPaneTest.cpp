// The Messages pane in a real frame: made by the frame's pane factory from
// its view command, docked at the bottom, and showing rows live while
// threads log.

#include "vornui/log/MessagesPane.h"

#include "support/TestEnv.h"
#include "vornlib/os/Profile.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A program's frame, as small as the pane needs: its factory knows the
// Messages pane, and the view command opens the one pane of its kind.
class MessagesFrame : public CVornMainFrame {
 public:
  explicit MessagesFrame(VornLog* log) : CVornMainFrame(128), m_log(log) {
    // Both flags are cleared in the constructor, so they are already off when a test calls
    // Create(). The tests count on a frame without a Messages pane, because the first view command
    // has to reach CreatePane.
    m_bLoadLayoutOnCreate = false;
    m_bSaveLayoutOnDestroy = false;
  }
  // Ids that CreatePane was asked for, in order. A second request for a pane that is already open
  // would show up here as a second entry.
  std::vector<int> m_asked;

 protected:
  // The id is noted before it is judged, so refused ids are recorded too. For an id other than the
  // Messages view's the result is null, which the command handler below checks before it calls
  // AddPane.
  CVornPane* CreatePane(int commandId, std::uint32_t) override {
    m_asked.push_back(commandId);
    return commandId == CMessagesPane::kViewCommand ? new CMessagesPane(m_log) : nullptr;
  }
  void OnFrameCreated() override {
    Commands().Add(CMessagesPane::kViewCommand, CMessagesPane::kTitle, CMessagesPane::kPrompt);
    // Looks for an open pane first and leaves after showing it, so CreatePane runs only when there
    // is none. The handler captures this, so it must not run after the frame is gone.
    Commands().OnCommand(CMessagesPane::kViewCommand, [this] {
      if (CVornPane* open = FindPaneByCommand(CMessagesPane::kViewCommand)) return ShowPane(open);
      if (CVornPane* pane = CreatePane(CMessagesPane::kViewCommand, 0)) AddPane(pane, kBottom);
    });
  }

 private:
  // Not owned. The log is a member of the fixture and the frame a local of the test body, so the
  // frame goes first.
  VornLog* m_log;
};

// GoogleTest builds a new fixture object for each test, so each one logs into its own VornLog and
// the row counts below don't include entries of another test.
class MessagesPaneInFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to come before the QApplication is made, since Qt picks its platform plugin during that
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv for as long as it lives, which
    // is longer than this function runs.
    static int argc = 1;
    static char name[] = "vornui_log_tests";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so an existing one is reused. It is not
    // deleted here and stays for the tests that follow.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }

  testsupport::UserFoldersForTest m_folders;
  VornLog m_log;
};

TEST_F(MessagesPaneInFrame, TheFrameMakesItFromItsCommandAndItsRowsFollowThreadsLive) {
  MessagesFrame frame(&m_log);
  ASSERT_TRUE(frame.Create());
  frame.resize(900, 700);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

  QAction* command = frame.Commands().Action(CMessagesPane::kViewCommand);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->text(), "Messages");
  EXPECT_EQ(command->statusTip(), "Show Messages View");
  ASSERT_TRUE(frame.Commands().Execute(CMessagesPane::kViewCommand));
  ASSERT_TRUE(frame.Commands().Execute(CMessagesPane::kViewCommand));  // the one pane is shown again
  // One entry after two runs of the command: the second run found the open pane and did not ask
  // the factory again.
  EXPECT_EQ(frame.m_asked, std::vector<int>{CMessagesPane::kViewCommand});

  auto* pane = dynamic_cast<CMessagesPane*>(frame.FindPaneByCommand(CMessagesPane::kViewCommand));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(frame.Panes().size(), 1u);
  CVornDockingPane* dock = pane->GetDockingPane();
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->GetId(), 101u);
  EXPECT_EQ(dock->windowTitle(), "Messages");
  EXPECT_EQ(frame.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
  // The control need not exist as soon as the command returns, so events are processed for up to 5
  // seconds until it does.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane->GetLogCtl() != nullptr; }, 5000));
  CLogMessagesCtl* ctl = pane->GetLogCtl();
  EXPECT_EQ(pane->GetView(), ctl);
  EXPECT_EQ(dock->widget(), ctl) << "a pane without toolbar or view class sits in its dock directly";
  EXPECT_TRUE(ctl->isVisible());

  // Each thread logs half its entries, then waits until the list shows rows
  // before it logs the rest: rows must come while threads still log, with
  // the GUI thread only taking events.
  std::atomic<bool> rowsShown{false};
  std::vector<std::thread> threads;
  // Each thread gets its own copy of t but shares rowsShown by reference, so the threads must be
  // joined before that local goes. There is no ASSERT before the joins either: an early return
  // would destroy joinable threads, which ends the program.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t, &rowsShown] {
      for (int s = 0; s < 150; ++s) {
        // At this point the thread has logged s = 0 to 74, which is 75 entries.
        if (s == 75) {
          // The deadline keeps a list that never shows rows from hanging the test: the threads go
          // on after 10 seconds, and the check on rowsWhileLogging fails instead.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!rowsShown.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_log.LogAt("t.cpp", s, 0, "T%d S%d", t, s);
      }
    });
  int rowsWhileLogging = 0;
  // Entries are numbered from 0, so 4 threads with 150 entries each end at 599.
  while (m_log.newest.load() < 599) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The count is taken before rowsShown is set. The threads are still held at their half then,
    // which gives the upper bound of 4 * 75 = 300 rows.
    if (!rowsShown.load() && ctl->RowCount() > 0) {
      rowsWhileLogging = ctl->RowCount();
      rowsShown = true;
    }
  }
  for (auto& th : threads) th.join();
  EXPECT_GT(rowsWhileLogging, 0);
  EXPECT_LE(rowsWhileLogging, 300) << "only the first halves were logged";
  // The joins only prove that all entries are logged. The last rows still have to reach the list
  // through events, so this polls until no update is waiting and all 600 are there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !ctl->UpdatePending() && ctl->RowCount() == 600; }, 10000))
      << ctl->RowCount();
  // Row 599 is the last one. Which thread logged it changes from run to run, so only the leading T
  // of the format is compared.
  EXPECT_EQ(ctl->model()->index(599, 1).data().toString().left(1), "T");

  // Closing the pane takes its control along; the log keeps no dead subscriber.
  frame.ClosePane(pane);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame.FindPaneByCommand(CMessagesPane::kViewCommand), nullptr);
  // Logs once more with the pane closed and then runs events, so a notification still aimed at the
  // old control would come up here.
  m_log.LogAt("t.cpp", 1, 0, "after");
  QCoreApplication::processEvents();
}

TEST_F(MessagesPaneInFrame, TheControlsContextMenuIsTheFramesWithItsCommandsComingToTheControl) {
  MessagesFrame frame(&m_log);
  ASSERT_TRUE(frame.Create());
  frame.resize(900, 700);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  ASSERT_TRUE(frame.Commands().Execute(CMessagesPane::kViewCommand));
  auto* pane = dynamic_cast<CMessagesPane*>(frame.FindPaneByCommand(CMessagesPane::kViewCommand));
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane->GetLogCtl() != nullptr; }, 5000));
  CLogMessagesCtl* ctl = pane->GetLogCtl();
  for (int i = 0; i < 3; ++i) m_log.LogAt("t.cpp", i, 0, "entry %d", i);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->RowCount() == 3; }, 5000));

  // A right click on the rows, as the window system delivers it.
  auto open = [&]() -> QMenu* {
    // An item view paints its rows on its viewport, so the event goes there. It carries the point
    // twice, relative to the viewport and on the screen.
    QWidget* rows = ctl->viewport();
    const QPoint at(20, 10);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, rows->mapToGlobal(at));
    QApplication::sendEvent(rows, &e);
    QMenu* menu = nullptr;
    // The condition stores the popup in menu while it polls, so the pointer is set as soon as one
    // is open and stays null if none comes within 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                                5000));
    return menu;
  };
  auto item = [](QMenu* menu, const QString& text) -> QAction* {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  };
  auto click = [](QMenu* menu, QAction* a) {
    // Clicks the middle of the item's rectangle in menu coordinates, so the action runs by way of
    // the menu as it does for a user, not by a direct trigger().
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    QApplication::processEvents();
  };

  QMenu* menu = open();
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(menu, ctl->ContextMenu()) << "the frame's menu, not the control's own";
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  EXPECT_EQ(texts, QStringList({"Erase", "Pause", "Show Debug Messages", "Select and Copy All",
                                "Save Log To File...", "Mail Log to Korvan..."}));
  EXPECT_FALSE(item(menu, "Show Debug Messages")->isEnabled());
  EXPECT_FALSE(item(menu, "Pause")->isChecked());
  click(menu, item(menu, "Pause"));
  // The list stops at the pause entry, once that has come.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ctl->Follower().paused(); }, 5000));

  // The menu is opened afresh, so its check mark has to come from the control's present state.
  menu = open();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(item(menu, "Pause")->isChecked()) << "the control's state";
  click(menu, item(menu, "Erase"));
  EXPECT_EQ(ctl->RowCount(), 0);
}

TEST_F(MessagesPaneInFrame, TheMailAddressIsTheProgramsSavedSetting) {
  // The same name as argv[0] in SetUpTestSuite. The profile saved under it must be the one the
  // control reads, or the second check would find no address.
  const std::string program = "vornui_log_tests";
  EXPECT_EQ(CLogMessagesCtl(&m_log).MailAddress(), "") << "none saved";
  auto profile = os::Profile::load(program);
  ASSERT_TRUE(profile);
  profile.value().setString(vornui::kMailSection, vornui::kMailAddressKey, "help@example.org");
  ASSERT_TRUE(profile.value().save());
  // A new control is made for each check, so this address can't come from something the first one
  // kept.
  EXPECT_EQ(CLogMessagesCtl(&m_log).MailAddress(), "help@example.org");
}

}  // namespace
