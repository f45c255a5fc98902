// The main frame on an offscreen display: docking-pane ids, registry order,
// the broadcast and its sender, panes closed while a broadcast runs, themes,
// pane options and keys reaching a pane's inner view.

#include "FramePanes.h"

#include "support/TestEnv.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <climits>
#include <memory>

// LeakSanitizer looks this function up by its exact name, hence the C linkage, and ignores leaks
// whose stack passes through the named library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using frame_test::Kind;
using frame_test::StartOffscreenApplication;
using frame_test::TestPane;

// Gives each test a created but not yet shown frame. Tests that depend on real geometry, focus or
// keys call Show first; the others work on the registry and the broadcast alone.
class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartOffscreenApplication();
  }
  void SetUp() override {
    m_frame = std::make_unique<CVornMainFrame>(128);
    // A fatal failure in SetUp keeps the test body from running on a frame that was not created.
    ASSERT_TRUE(m_frame->Create());
    m_frame->resize(1000, 800);
  }
  // This runs after the body's locals are gone, so hooks and deleted flags that refer to them must
  // be finished with by then. The folders are a member and outlast the frame.
  void TearDown() override { m_frame.reset(); }

  void Show() {
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    // Gives queued work a turn after the window is exposed.
    QTest::qWait(20);
  }

  TestPane* Add(int command, QColor colour = Qt::red, Kind kind = Kind::Plain, int direction = CVornMainFrame::kLeft) {
    // The pane is handed to the frame, which deletes it on closing. The returned pointer is valid
    // only until then.
    auto* pane = new TestPane(command, colour, kind);
    m_frame->AddPane(pane, direction);
    return pane;
  }

  testsupport::UserFoldersForTest m_folders;
  std::unique_ptr<CVornMainFrame> m_frame;
};

TEST_F(Frame, FirstPaneIsOneHundredAndOneThenTheNextAfterTheLargestLayoutId) {
  TestPane* first = Add(1);
  EXPECT_EQ(first->GetDockingPane()->GetId(), 101u);
  EXPECT_EQ(first->GetDockingPane()->objectName(), "101");
  EXPECT_EQ(Add(1)->GetDockingPane()->GetId(), 102u);

  // Removing all panes also sets the counter back to 0, so numbering could start again at 101.
  m_frame->RemoveAllPanes();
  EXPECT_EQ(m_frame->GetPaneCounter(), 0);
  for (std::uint32_t id : {103u, 101u, 107u, 102u, 104u, 106u, 105u})
    ASSERT_TRUE(m_frame->RegisterPane(new TestPane(1, Qt::red), id)) << id;
  // The ids were registered out of order and ended with 105, yet the next is 108: the counter
  // follows the largest id, not the latest.
  EXPECT_EQ(Add(1)->GetDockingPane()->GetId(), 108u);
  EXPECT_EQ(m_frame->Panes().size(), 8u);
}

TEST_F(Frame, RegisterRefusesIdsTheCounterCannotReachAndIdsHeld) {
  ASSERT_TRUE(m_frame->RegisterPane(new TestPane(1, Qt::red), 150));
  // The counter is the id less 100. So 0 and 100 lie below the first usable id, 150 is already
  // held, INT_MAX + 100 would leave the counter no next value, and the last lies beyond its range.
  const std::uint32_t refused[] = {0u, 100u, 150u, std::uint32_t(INT_MAX) + 100u, 0xFFFFFFFFu};
  for (std::uint32_t id : refused) {
    // A refused pane stays with the caller, so the unique_ptr deletes it.
    auto pane = std::make_unique<TestPane>(1, Qt::red);
    EXPECT_FALSE(m_frame->RegisterPane(pane.get(), id)) << id;
    EXPECT_EQ(pane->GetDockingPane(), nullptr);
  }
  // 150 - 100 = 50: the refused ids left the counter alone.
  EXPECT_EQ(m_frame->GetPaneCounter(), 50);

  // The largest id that still leaves room for one more.
  ASSERT_TRUE(m_frame->RegisterPane(new TestPane(1, Qt::red), std::uint32_t(INT_MAX) + 99u));
  // The counter stood at INT_MAX - 1, so one more pane brings it to INT_MAX. The sum is done in
  // unsigned arithmetic and does not overflow.
  EXPECT_EQ(Add(1)->GetDockingPane()->GetId(), std::uint32_t(INT_MAX) + 100u);
}

TEST_F(Frame, FindPaneByCommandTakesTheFirstInRegistryOrder) {
  // 101 sits in bucket 16, 102 and 119 in bucket 0 (119 newer).
  TestPane* p101 = Add(33000);
  TestPane* p102 = Add(33000);
  Add(46063);
  EXPECT_EQ(m_frame->FindPaneByCommand(33000), p102);
  ASSERT_TRUE(m_frame->RegisterPane(new TestPane(33000, Qt::red), 119));
  // 119 and 102 share bucket 0 because both are multiples of 17, and the newer one stands first.
  EXPECT_EQ(m_frame->FindPaneByCommand(33000)->GetDockingPane()->GetId(), 119u);
  m_frame->ClosePane(m_frame->FindPane(119));
  m_frame->ClosePane(p102);
  // With 119 and 102 closed, the search passes 103, which has another command, and reaches 101 in
  // the last bucket. Neither closed pane may be touched from here on.
  EXPECT_EQ(m_frame->FindPaneByCommand(33000), p101);
  EXPECT_EQ(m_frame->FindPaneByCommand(1), nullptr);
}

TEST_F(Frame, NotifyPanesCutsTheSourceToItsLowByteAndReachesEveryPane) {
  TestPane* a = Add(1);
  TestPane* b = Add(2);
  m_frame->NotifyPanes(109, 300, 5);
  for (TestPane* p : {a, b}) {
    ASSERT_EQ(p->m_hints.size(), 1u);
    EXPECT_EQ(p->m_hints[0].code, 109);
    // A plain broadcast has no sender, so receivers see null here.
    EXPECT_EQ(p->m_hints[0].sender, nullptr);
    EXPECT_EQ(frame_rules::HintSource(std::uint32_t(p->m_hints[0].argument)), 44);
    EXPECT_EQ(frame_rules::HintChannel(std::uint32_t(p->m_hints[0].argument)), 5);
    // 300 is 0x12C, and its low byte 0x2C is 44. The channel 5 fits in the low 16 bits unchanged.
    EXPECT_EQ(p->m_hints[0].argument, (44u << 16) | 5u);
  }
  // This variant takes an argument that is already packed and passes it on as it is: source 3,
  // channel 7.
  m_frame->NotifyPanesPacked(14, 0x00030007);
  EXPECT_EQ(a->m_hints.back().argument, 0x00030007u);
}

TEST_F(Frame, TheSenderIsLeftOut) {
  TestPane* a = Add(1);
  TestPane* b = Add(2);
  TestPane* c = Add(3);
  // The second argument does two jobs: that pane is skipped, and the others are told it is the
  // sender.
  m_frame->NotifyPanesExcept(16, b, 0);
  EXPECT_EQ(a->Codes(), std::vector<int>{16});
  EXPECT_TRUE(b->Codes().empty());
  EXPECT_EQ(c->Codes(), std::vector<int>{16});
  EXPECT_EQ(a->m_hints[0].sender, b);
}

TEST_F(Frame, APaneClosedByAReceiverIsNotCalledAndDeletedAfterTheOutermostWalk) {
  // Registry order: 102, 103, 101 (buckets 0, 1, 16).
  bool deleted101 = false, deleted103 = false;
  auto* p101 = new TestPane(1, Qt::red, Kind::Plain, "One", &deleted101);
  m_frame->AddPane(p101, CVornMainFrame::kLeft);
  TestPane* p102 = Add(2);
  auto* p103 = new TestPane(3, Qt::red, Kind::Plain, "Three", &deleted103);
  m_frame->AddPane(p103, CVornMainFrame::kLeft);
  // Asserted because the rest depends on it: 102 has to be called first, while 103 and 101 are
  // still ahead in the outer walk.
  ASSERT_EQ(m_frame->Panes(), (std::vector<CVornPane*>{p102, p103, p101}));

  // 102 runs a nested broadcast (as a prompt's loop would deliver a posted
  // hint) whose receiver 103 closes 101 and itself.
  p102->m_onHint = [&](int code) {
    // Only code 13 starts the inner broadcast. 102 receives 40 as well, and without this test it
    // would broadcast again without end.
    if (code == 13) m_frame->NotifyPanes(40, 0, 0);
  };
  p103->m_onHint = [&](int code) {
    if (code != 40) return;
    m_frame->ClosePane(p101);
    m_frame->ClosePane(p103);
    // 103 is still running its own hook at this point, so deleting it now would destroy the
    // function being executed. Closing only takes a pane out of the walk; deletion waits.
    EXPECT_FALSE(deleted101);
    EXPECT_FALSE(deleted103);
  };
  m_frame->NotifyPanes(13, 0, 0);

  // Both walks have ended, so the closed panes are deleted by the time the outer call returns.
  EXPECT_TRUE(deleted101);
  EXPECT_TRUE(deleted103);
  EXPECT_EQ(m_frame->Panes(), std::vector<CVornPane*>{p102});
  EXPECT_EQ(m_frame->FindPane(101), nullptr);
  // 102 got each code once: 13 from the outer walk and 40 from the inner one.
  EXPECT_EQ(p102->Codes(), (std::vector<int>{13, 40}));

  // The frame goes on walking what is left.
  m_frame->NotifyPanes(16, 0, 0);
  EXPECT_EQ(p102->Codes(), (std::vector<int>{13, 40, 16}));
}

TEST_F(Frame, PanesClosedByRemoveAllDuringAWalkAreNotCalled) {
  bool deletedFirst = false, deletedSecond = false;
  int firstCalls = 0;
  auto* first = new TestPane(2, Qt::red, Kind::Plain, "Earlier", &deletedFirst);
  m_frame->AddPane(first, CVornMainFrame::kLeft);  // 101, bucket 16
  auto* second = new TestPane(1, Qt::red, Kind::Plain, "Later", &deletedSecond);
  // 118 % 17 = 16, the same bucket as 101.
  ASSERT_TRUE(m_frame->RegisterPane(second, 118));  // bucket 16, newer, so first
  ASSERT_EQ(m_frame->Panes(), (std::vector<CVornPane*>{second, first}));
  first->m_onHint = [&](int) { ++firstCalls; };
  second->m_onHint = [&](int) {
    m_frame->RemoveAllPanes();
    // The pane whose hook is running was removed too, and has to stay alive until the walk ends.
    EXPECT_FALSE(deletedSecond);
  };
  m_frame->NotifyPanes(17, 0, 0);
  // The earlier pane was still waiting its turn when it was removed, so the walk has to check each
  // pane before calling it.
  EXPECT_EQ(firstCalls, 0);
  EXPECT_TRUE(deletedFirst);
  EXPECT_TRUE(deletedSecond);
  EXPECT_TRUE(m_frame->Panes().empty());
  EXPECT_EQ(m_frame->GetPaneCounter(), 0);
}

TEST_F(Frame, StoredThemeThreeAppliesIcyGreyAndTellsThePanes) {
  TestPane* pane = Add(1);
  struct Case {
    int stored, paint, checkedCommand;
  };
  // Stored 2, 4 and 6 are painted as they are, while 3 and 0 both become 4. The third number is
  // the one theme command that should be checked.
  const Case cases[] = {{3, 4, 46009}, {6, 6, 46062}, {2, 2, 46010}, {4, 4, 46009}, {0, 4, 46009}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Cleared so that the last hint read below belongs to this pass.
    pane->m_hints.clear();
    m_frame->GuiOptions().m_iTheme = c.stored;
    // Changing the stored number alone is not enough; this call turns it into the paint theme and
    // tells the panes.
    m_frame->ShowMainWindow(1);
    EXPECT_EQ(m_frame->GetPaintTheme(), c.paint);
    // Check marks come from the update handlers, so these run before the marks are read.
    m_frame->Commands().UpdateAll();
    for (int id : {46010, 46062, 46009})
      EXPECT_EQ(m_frame->Commands().Action(id)->isChecked(), id == c.checkedCommand) << id;
    ASSERT_FALSE(pane->m_hints.empty());
    EXPECT_EQ(pane->m_hints.back().code, 10);
    EXPECT_EQ(pane->m_hints.back().argument, 0u);
  }
  // The theme commands themselves.
  ASSERT_TRUE(m_frame->Commands().Execute(46062));
  EXPECT_EQ(m_frame->GetPaintTheme(), 6);
  ASSERT_TRUE(m_frame->Commands().Execute(46009));
  EXPECT_EQ(m_frame->GetPaintTheme(), 4);
}

TEST_F(Frame, ShowMainWindowUsesTheCallersShowCommandUntilAPlacementWasLoaded) {
  // False means no placement had been loaded. The caller's value 1 was used and, as checked below,
  // kept in the placement.
  EXPECT_FALSE(m_frame->ShowMainWindow(1));
  EXPECT_TRUE(m_frame->isVisible());
  EXPECT_FALSE(m_frame->isMaximized());
  EXPECT_EQ(m_frame->Placement().showCmd, 1);

  // A reference to the frame's own record, so filling it in here has the effect of a loaded
  // placement.
  VornWindowPlacement& p = m_frame->Placement();
  p.maxX = -1;
  p.maxY = -1;
  p.left = 20;
  p.top = 30;
  p.right = 720;
  p.bottom = 530;
  p.showCmd = 1;
  // The caller asks for 3, but the record says 1 and wins, so the window is not maximized.
  EXPECT_TRUE(m_frame->ShowMainWindow(3));
  QTest::qWait(20);
  EXPECT_FALSE(m_frame->isMaximized());
  // 720 - 20 = 700 wide and 530 - 30 = 500 high.
  EXPECT_EQ(m_frame->geometry().size(), QSize(700, 500));
}

TEST_F(Frame, SetNotCloseableFalseReplacesTheCaptionMenuButton) {
  Show();
  TestPane* pane = Add(1, Qt::red, Kind::WithToolbar);
  QTest::qWait(20);
  ASSERT_NE(pane->GetFrameWindow(), nullptr);
  CVornDockingPane* dock = pane->GetDockingPane();
  EXPECT_EQ(dock->GetOptions(), CVornPane::kCaptionMenuButton);
  EXPECT_TRUE(dock->features().testFlag(QDockWidget::DockWidgetClosable));

  // The caption's menu button toggles the pane's toolbar.
  auto* menuButton = dock->findChild<QToolButton*>("CaptionMenuButton");
  ASSERT_NE(menuButton, nullptr);
  EXPECT_FALSE(pane->IsToolbarVisible());
  menuButton->click();
  EXPECT_TRUE(pane->IsToolbarVisible());
  // With this switched off the button stays, but a click leaves the toolbar as it was.
  m_frame->m_bToggleToolbarFromCaption = false;
  menuButton->click();
  EXPECT_TRUE(pane->IsToolbarVisible());

  pane->SetNotCloseable(true);
  EXPECT_EQ(dock->GetOptions(), CVornPane::kCaptionMenuButton);
  pane->SetNotCloseable(false);
  // The new value replaces the old one instead of being added to it, which is why the caption
  // button goes together with the close feature.
  EXPECT_EQ(dock->GetOptions(), CVornPane::kNoCloseable);
  EXPECT_FALSE(dock->features().testFlag(QDockWidget::DockWidgetClosable));
  // Gives the event loop a turn before the button is searched for.
  QTest::qWait(10);
  EXPECT_EQ(dock->findChild<QToolButton*>("CaptionMenuButton"), nullptr);

  // A pane without a toolbar gets no caption menu button.
  TestPane* plain = Add(2);
  QTest::qWait(20);
  ASSERT_NE(plain->GetView(), nullptr);
  // Options are 0 once the view exists, so having a view is not what brings the button; the
  // toolbar is.
  EXPECT_EQ(plain->GetDockingPane()->GetOptions(), 0);
}

TEST_F(Frame, AKeyPressedInAPaneReachesItsInnerView) {
  Show();
  for (Kind kind : {Kind::WithToolbar, Kind::WithViewClass}) {
    SCOPED_TRACE(int(kind));
    TestPane* pane = Add(1, Qt::red, kind);
    QTest::qWait(20);
    QWidget* window = pane->GetFrameWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(pane->View(), nullptr);
    // The key goes to the pane's window, not to the view, so it arrives only if the window passes
    // it on.
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_Left, Qt::ShiftModifier);
    // Unchanged, the modifier's own key events included.
    EXPECT_EQ(pane->View()->m_keysDown, (std::vector<int>{Qt::Key_A, Qt::Key_Shift, Qt::Key_Left}));
    // Shift is pressed before Left and released after it, so the two lists end in opposite order.
    EXPECT_EQ(pane->View()->m_keysUp, (std::vector<int>{Qt::Key_A, Qt::Key_Left, Qt::Key_Shift}));
    EXPECT_EQ(pane->View()->m_texts.front(), "a");
  }
}

TEST_F(Frame, ToolbarStateFollowsTheRecordAndAPaneWithoutToolbarIgnoresIt) {
  Show();
  TestPane* bar = Add(1, Qt::red, Kind::WithToolbar);
  TestPane* plain = Add(2);
  QTest::qWait(20);
  ASSERT_NE(bar->GetToolBar(), nullptr);
  // The record's default hides the toolbar.
  EXPECT_FALSE(bar->IsToolbarVisible());
  bar->ToggleToolbar();
  EXPECT_TRUE(bar->IsToolbarVisible());

  // No toolbar means nothing to toggle: the call is harmless and the state still reads as hidden.
  plain->ToggleToolbar();
  EXPECT_FALSE(plain->IsToolbarVisible());
  EXPECT_FALSE(plain->GetLargeIcons());
  EXPECT_FALSE(plain->GetTextBelowIcons());

  // The pane context menu's toggle acts on the right-clicked pane only.
  EXPECT_FALSE(m_frame->Commands().Execute(46087));
  m_frame->SetContextPane(plain);
  EXPECT_FALSE(m_frame->Commands().Execute(46087));
  m_frame->SetContextPane(bar);
  EXPECT_TRUE(m_frame->Commands().Execute(46087));
  // The toolbar was shown by the first toggle, so this one hides it.
  EXPECT_FALSE(bar->IsToolbarVisible());

  // Writing to the record does not move the toolbar by itself; ApplyToolbarState carries the
  // values over.
  bar->GetOptions()->m_bShowToolbar = true;
  bar->GetOptions()->m_eToolbarPos = CVornPane::kLeft;
  bar->GetOptions()->m_bShowTextBelowIcons = true;
  bar->ApplyToolbarState();
  EXPECT_TRUE(bar->IsToolbarVisible());
  EXPECT_EQ(bar->GetToolbarPos(), CVornPane::kLeft);
  EXPECT_TRUE(bar->GetTextBelowIcons());
  // An unknown place counts as the top.
  bar->GetOptions()->m_eToolbarPos = 7;
  bar->ApplyToolbarState();
  EXPECT_EQ(bar->GetToolbarPos(), CVornPane::kTop);
}

TEST_F(Frame, PaneOptionsCarryTheLiveToolbarStateAndComeBackApplied) {
  Show();
  TestPane* saved = Add(1, Qt::red, Kind::WithToolbar);
  TestPane* plain = Add(2);
  QTest::qWait(20);
  ASSERT_NE(saved->GetToolBar(), nullptr);
  saved->SetToolbarVisible(true);
  saved->SetTextBelowIcons(true);
  saved->SetLargeIcons(true);
  // The toolbar is moved through Qt, behind the pane's back, so the right side can reach the
  // record only if storing reads the live position.
  static_cast<QMainWindow*>(saved->GetFrameWindow())->addToolBar(Qt::RightToolBarArea, saved->GetToolBar());

  SettingsDocument doc;
  SettingsExchange store = SettingsExchange::ForStoring(doc);
  SettingsExchange paneSection = store.Section("Saved");
  saved->ExchangeOptions(paneSection);
  EXPECT_TRUE(saved->GetOptions()->m_bShowToolbar);
  EXPECT_EQ(saved->GetOptions()->m_eToolbarPos, CVornPane::kRight);
  EXPECT_TRUE(saved->GetOptions()->m_bShowTextBelowIcons);
  EXPECT_TRUE(saved->GetOptions()->m_bShowLargeIcons);
  // Without a toolbar every toolbar field is stored as 0.
  plain->GetOptions()->m_bShowToolbar = true;
  plain->GetOptions()->m_eToolbarPos = 3;
  SettingsExchange plainSection = store.Section("Plain");
  plain->ExchangeOptions(plainSection);
  EXPECT_FALSE(plain->GetOptions()->m_bShowToolbar);
  EXPECT_EQ(plain->GetOptions()->m_eToolbarPos, 0);

  TestPane* loaded = Add(3, Qt::blue, Kind::WithToolbar);
  QTest::qWait(20);
  ASSERT_NE(loaded->GetToolBar(), nullptr);
  // Hidden before loading, so the state checked below can only come from the document.
  EXPECT_FALSE(loaded->IsToolbarVisible());
  SettingsExchange load = SettingsExchange::ForLoading(doc);
  SettingsExchange loadSection = load.Section("Saved");
  // The same call as for storing; the direction comes from how the exchange was made. Loading also
  // applies the values, with no separate ApplyToolbarState call.
  loaded->ExchangeOptions(loadSection);
  EXPECT_TRUE(loaded->IsToolbarVisible());
  EXPECT_EQ(loaded->GetToolbarPos(), CVornPane::kRight);
  EXPECT_TRUE(loaded->GetTextBelowIcons());
  EXPECT_TRUE(loaded->GetLargeIcons());
}

TEST_F(Frame, ContextCommandsDoNothingWithoutARightClickedPane) {
  Show();
  TestPane* pane = Add(1);
  QTest::qWait(20);
  // Remembered to show that the commands that do run leave the pane where it was.
  const bool floating = pane->GetDockingPane()->isFloating();
  // Float, Right and Toggle Toolbar are greyed; Top, Bottom and Left run and do nothing.
  for (int id : {46095, 46099, 46087}) EXPECT_FALSE(m_frame->Commands().Execute(id)) << id;
  for (int id : {46096, 46097, 46098}) EXPECT_TRUE(m_frame->Commands().Execute(id)) << id;
  EXPECT_EQ(pane->GetDockingPane()->isFloating(), floating);
  EXPECT_EQ(m_frame->dockWidgetArea(pane->GetDockingPane()), Qt::LeftDockWidgetArea);

  // With a context pane set, the command refused above now runs and moves the pane to the right.
  m_frame->SetContextPane(pane);
  EXPECT_TRUE(m_frame->Commands().Execute(46099));
  EXPECT_EQ(m_frame->dockWidgetArea(pane->GetDockingPane()), Qt::RightDockWidgetArea);
  EXPECT_TRUE(m_frame->Commands().Execute(46097));
  EXPECT_EQ(m_frame->dockWidgetArea(pane->GetDockingPane()), Qt::BottomDockWidgetArea);
}

TEST_F(Frame, FloatAndCenterPlacesThePaneOnTheClientArea) {
  Show();
  TestPane* pane = Add(1);
  QTest::qWait(20);
  m_frame->SetContextPane(pane);
  ASSERT_TRUE(m_frame->Commands().Execute(46095));
  // The pane left the docks; give the client area a known height.
  struct Case {
    int clientHeight, top, bottom;
  };
  // For 600 the pane is centred: (600 - 400) / 2 = 100, ending at 500. For 300 the same sum gives
  // -50, so the top is held at 10 and the bottom lands at 360, which leaves a height of 350.
  for (const Case& c : {Case{600, 100, 500}, Case{300, 10, 360}}) {
    SCOPED_TRACE(c.clientHeight);
    QWidget* client = m_frame->centralWidget();
    // The frame grows or shrinks by the difference between the wanted and the current client
    // height, which works as long as the bars around the client keep their size.
    m_frame->resize(1000, m_frame->height() + c.clientHeight - client->height());
    QTest::qWait(20);
    ASSERT_EQ(client->height(), c.clientHeight);
    // Run again on a pane that is already floating, so that it is placed anew for the changed
    // client area.
    ASSERT_TRUE(m_frame->Commands().Execute(46095));
    QTest::qWait(20);
    CVornDockingPane* dock = pane->GetDockingPane();
    ASSERT_TRUE(dock->isFloating());
    // A floating dock's geometry is in screen coordinates, so it is mapped into the client area
    // before it is compared.
    const QPoint topLeft = client->mapFromGlobal(dock->geometry().topLeft());
    EXPECT_EQ(topLeft.y(), c.top);
    EXPECT_EQ(topLeft.y() + dock->geometry().height(), c.bottom);
    // Half of the width 420 is 210, which puts the middle of the pane on the middle of the client.
    EXPECT_EQ(topLeft.x(), client->width() / 2 - 210);
    EXPECT_EQ(dock->geometry().width(), 420);
  }
}

TEST_F(Frame, FocusInAPaneMakesItTheActivePane) {
  Show();
  TestPane* a = Add(1);
  TestPane* b = Add(2, Qt::green, Kind::Plain, CVornMainFrame::kRight);
  QTest::qWait(20);
  // Widgets get focus events only in the active window.
  m_frame->activateWindow();
  b->View()->setFocus();
  QTest::qWait(20);
  EXPECT_EQ(m_frame->GetActivePane(), b);
  // Going back to the first pane shows that the active pane follows focus and is not simply the
  // one added last.
  a->View()->setFocus();
  QTest::qWait(20);
  EXPECT_EQ(m_frame->GetActivePane(), a);
}

TEST_F(Frame, ShowPaneFloatsADockedPaneWhereItIsAndANewPaneCentred) {
  Show();
  TestPane* docked = Add(1, Qt::red, Kind::Plain, CVornMainFrame::kRight);
  QTest::qWait(20);
  CVornDockingPane* dock = docked->GetDockingPane();
  // A docked widget's geometry is relative to the frame, so its corner is mapped to the screen,
  // the coordinates it has once it floats.
  const QRect before(dock->mapToGlobal(QPoint(0, 0)), dock->size());
  m_frame->ShowPane(docked);
  QTest::qWait(20);
  EXPECT_TRUE(dock->isFloating());
  EXPECT_EQ(dock->geometry(), before);

  // Not registered yet: registered now, floated at the centre of the client area.
  auto* fresh = new TestPane(2, Qt::green);
  m_frame->ShowPane(fresh);
  QTest::qWait(20);
  ASSERT_NE(fresh->GetDockingPane(), nullptr);
  EXPECT_EQ(fresh->GetDockingPane()->GetId(), 102u);
  EXPECT_TRUE(fresh->GetDockingPane()->isFloating());
  QWidget* client = m_frame->centralWidget();
  const QPoint centre = client->mapFromGlobal(fresh->GetDockingPane()->geometry().center());
  // One pixel is allowed for rounding when the centre is computed in whole numbers.
  EXPECT_LE(std::abs(centre.x() - client->width() / 2), 1);
  EXPECT_EQ(fresh->GetDockingPane()->width(), 420);
}

TEST_F(Frame, ClosingADockingPaneClosesThePane) {
  Show();
  bool deleted = false;
  auto* pane = new TestPane(1, Qt::red, Kind::Plain, "Closed", &deleted);
  m_frame->AddPane(pane, CVornMainFrame::kLeft);
  QTest::qWait(20);
  m_frame->SetActivePane(pane);
  // The pane is deleted before close returns, so neither it nor its dock may be used after this
  // line.
  pane->GetDockingPane()->close();
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(m_frame->Panes().empty());
  // The frame has to drop its active pane as well, or it would keep a pointer to a deleted one.
  EXPECT_EQ(m_frame->GetActivePane(), nullptr);
  // Lets work that was queued while closing run while the frame still exists.
  QTest::qWait(20);
}

// Fails every revalidation, so RemoveInvalidPanes has to pick it out.
class Invalid : public TestPane {
 public:
  using TestPane::TestPane;
  bool Revalidate() override { return false; }
};

TEST_F(Frame, RemoveInvalidPanesClosesAndNamesThem) {
  Add(1);
  m_frame->AddPane(new Invalid(2, Qt::red, Kind::Plain, "Gone One"), CVornMainFrame::kLeft);
  Add(3);
  m_frame->AddPane(new Invalid(4, Qt::red, Kind::Plain, "Gone Two"), CVornMainFrame::kLeft);
  // Filled beforehand to show that the call replaces the text instead of adding to it.
  std::string names = "stale";
  EXPECT_TRUE(m_frame->RemoveInvalidPanes(names));
  // The names come in registry order, each followed by a newline. The invalid panes are 102 and
  // 104, in buckets 0 and 2, so 102 is named first.
  EXPECT_EQ(names, "Gone One\nGone Two\n");
  EXPECT_EQ(m_frame->Panes().size(), 2u);
  // With nothing left to remove the result is false, and the old names are cleared.
  EXPECT_FALSE(m_frame->RemoveInvalidPanes(names));
  EXPECT_EQ(names, "");
}

}  // namespace
