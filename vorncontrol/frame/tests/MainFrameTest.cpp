// The client's main frame on the offscreen display, driven by real clicks
// and keys: the first start's layout, toolbars and tools, the Display
// toolbar's Show box, Display Pause with its blinking status pane (kept as
// a picture), Show Snapshot, the Messages view command, the catalogue, the
// close rule while recording and what a close saves for the next start.

#include "vorncontrol/displays/MultiVornPane.h"
#include "vorncontrol/frame/CMainFrame.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CVornControlMessagesPane.h"
#include "vornlib/os/Profile.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/tests/FramePanes.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/tools/ToolsList.h"

#include "support/TestEnv.h"
#include "support/TestNamespace.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// Drives a real main frame and its app through Qt's simulated mouse and keyboard, then checks the
// widgets, the recorded hints, the prompts and the stored profile. The fixture builds a fresh
// frame, app and hint-recording pane before each test and takes them down afterwards. Tests act
// through toolbar buttons, menus, keys or the app's server state, and read the outcome back from
// the frame or from the codes the pane collected. Frame and app refer to each other, so the order
// in which they are made and destroyed matters. The close test runs that cycle twice in one test
// to imitate a restart.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using frame_test::TestPane;

// The using-declaration in the public section makes CreatePane callable from the tests, whatever
// its access in the base class.
class TestFrame : public CMainFrame {
 public:
  using CMainFrame::CreatePane;
};

// Totals run from the pane's creation and are not reset between steps, so after three key presses
// a test expects 3, not 1.
int Count(const TestPane& pane, int code) {
  const std::vector<int> codes = pane.Codes();
  return int(std::count(codes.begin(), codes.end(), code));
}

// Null both when the action has no widget on this bar and when its widget is not a tool button;
// Click reports either case as a failure.
QToolButton* ButtonOf(QToolBar& bar, QAction* action) { return qobject_cast<QToolButton*>(bar.widgetForAction(action)); }

class MainFrame : public testsupport::NamespacedTest {
 protected:
  // Once for the suite, since a process can hold just one Qt application object while frames come
  // and go with each test.
  static void SetUpTestSuite() { frame_test::StartOffscreenApplication(); }
  void SetUp() override { MakeFrame(); }
  void TearDown() override {
    m_hints = nullptr;
    DestroyFrame();
  }

  // The frame comes first because the app's constructor takes a reference to it, and the frame
  // gets its app before Create. A failed ASSERT leaves this function only: from SetUp it also
  // keeps the test body from running, but a test that calls MakeFrame itself carries on.
  void MakeFrame() {
    m_frame = std::make_unique<TestFrame>();
    m_app = std::make_unique<CVornControlApp>(*m_frame, 100);
    m_frame->SetApp(m_app.get());
    ASSERT_TRUE(m_frame->Create());
    m_frame->resize(1200, 800);
    m_frame->show();
    // Clicks are aimed at widget geometry, so the window has to be laid out and on the display
    // before a test starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    // Handed to the frame in the next step and not deleted here. The fixture keeps a plain pointer
    // for reading the codes, which has to be cleared whenever the frame goes.
    m_hints = new TestPane(33001, Qt::red);
    m_frame->AddPane(m_hints, CVornMainFrame::kLeft);
  }
  // The frame goes while the app it was given by raw pointer still exists. A second call does
  // nothing, so a test may call this midway and TearDown can still follow.
  void DestroyFrame() {
    m_hints = nullptr;
    m_frame.reset();
    m_app.reset();
  }
  QToolBar& Bar(const char* name) {
    auto* bar = m_frame->findChild<QToolBar*>(name);
    EXPECT_NE(bar, nullptr) << name;
    return *bar;
  }
  void Click(const char* bar, int command) {
    QToolButton* button = ButtonOf(Bar(bar), m_frame->Commands().Action(command));
    ASSERT_NE(button, nullptr) << command;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Through the menu bar as a user does: the menu's title, then its item.
  void PickFromMenu(const QString& title, int command) {
    QMenuBar* bar = m_frame->menuBar();
    QAction* menuAction = nullptr;
    // The title is compared with its mnemonic mark, so callers pass "&View" and not "View".
    for (QAction* a : bar->actions())
      if (a->text() == title) menuAction = a;
    ASSERT_NE(menuAction, nullptr) << title.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menuAction).center());
    QMenu* menu = menuAction->menu();
    // The popup must be showing before the item's rectangle is asked for, as the second click is
    // aimed at the centre of that rectangle.
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 10000));
    QAction* item = m_frame->Commands().Action(command);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  }

  // Declared ahead of the frame and app, so it is constructed before them and destroyed after
  // them. It lasts for the whole test, which lets a second MakeFrame find what the first frame
  // saved.
  testsupport::UserFoldersForTest m_folders;
  vornui::RecordedPrompts m_prompts;
  std::unique_ptr<TestFrame> m_frame;
  std::unique_ptr<CVornControlApp> m_app;
  TestPane* m_hints = nullptr;
};

TEST_F(MainFrame, FirstStartShowsMessagesAutoHiddenAtTheBottomTheClientsToolbarsAndTheDefaultTools) {
  CVornPane* messages = m_frame->FindMessagesPane();
  ASSERT_NE(messages, nullptr);
  EXPECT_TRUE(messages->GetDockingPane()->IsAutoHidden());
  // The bar's object name ends in the numeric value of the dock area: the bottom area is 8, giving
  // "AutoHide8".
  auto* bottom = m_frame->findChild<QToolBar*>(QString("AutoHide%1").arg(int(Qt::BottomDockWidgetArea)));
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(m_frame->toolBarArea(bottom), Qt::BottomToolBarArea);
  EXPECT_FALSE(m_frame->HasSavedLayout());

  // Data, Configure and Display in one row to the right of Standard.
  QToolBar& standard = Bar("Standard");
  for (const char* name : {"Data", "Configure", "Display"}) {
    // Being in the same area is not enough for one row; the next check also rules out a line break
    // before the bar.
    EXPECT_EQ(m_frame->toolBarArea(&Bar(name)), m_frame->toolBarArea(&standard)) << name;
    EXPECT_FALSE(m_frame->toolBarBreak(&Bar(name))) << name;
  }
  QComboBox* show = m_frame->ShowCombo();
  ASSERT_NE(show, nullptr);
  QStringList items;
  for (int i = 0; i < show->count(); ++i) items << show->itemText(i);
  // The order is part of the contract, because the filter value follows the item's position:
  // "Sorted" is at index 3.
  EXPECT_EQ(items, QStringList({"All", "All Valid", "Unsorted", "Sorted", "Selected Unit", "Sel.Unit+Unsorted"}));
  EXPECT_EQ(show->width(), 120);

  std::vector<std::string> titles;
  for (const CToolRec& tool : CToolsList::Instance().Tools()) titles.push_back(tool.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Utility", "Offline Sorter", "Analysis", "Explorer"}));
}

TEST_F(MainFrame, ShowBoxSetsTheSpikeFilterAndRedrawsEveryPane) {
  QComboBox* show = m_frame->ShowCombo();
  show->setFocus();
  QTest::keyClick(show, Qt::Key_Down);
  QTest::keyClick(show, Qt::Key_Down);
  QTest::keyClick(show, Qt::Key_Down);
  // From index 0, three Down presses pass 1 and 2 and end at 3. Each step sends its own redraw
  // hint, hence three hints below rather than one for the final choice.
  EXPECT_EQ(m_frame->GetSpikeFilter(), 3);
  EXPECT_EQ(Count(*m_hints, 19), 3);
}

TEST_F(MainFrame, DisplayPauseBlinksItsPaneInYellowAndResumingRedrawsAll) {
  Click("Display", CMainFrame::kDisplayPause);
  EXPECT_TRUE(m_frame->IsDisplayPaused());
  EXPECT_EQ(Count(*m_hints, 19), 0);  // pausing redraws nothing
  QLabel* pane = m_frame->StatusPane(59206);
  ASSERT_NE(pane, nullptr);
  const QColor yellow(240, 240, 0);
  // The first blink tick shows the highlight.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane->palette().color(QPalette::WindowText) == yellow; }, 5000));
  EXPECT_EQ(pane->text(), "** Display Paused **");

  // Taken straight after the wait, before the event loop can run another blink tick and remove the
  // highlight. It is saved before the pixel check, so a failing run leaves its picture too.
  const QImage picture = m_frame->statusBar()->grab().toImage();
  QDir().mkpath(FRAME_ARTEFACT_DIR);
  picture.save(QString(FRAME_ARTEFACT_DIR) + "/display_paused_status_bar.png");
  // Widget coordinates are logical and image pixels are physical, so both position and size are
  // scaled: at a ratio of 2, a pane starting at x 100 starts at column 200.
  const QRect where(pane->mapTo(m_frame->statusBar(), QPoint(0, 0)) * picture.devicePixelRatio(),
                    pane->size() * picture.devicePixelRatio());
  int yellowPixels = 0;
  // QRect's bottom and right are the last pixels inside, so the loops include them: top 4 with
  // height 20 ends at 23. Just exact matches count; smoothed glyph edges blend with the background
  // and are left out.
  for (int y = where.top(); y <= where.bottom(); ++y)
    for (int x = where.left(); x <= where.right(); ++x)
      if (picture.pixelColor(x, y) == yellow) ++yellowPixels;
  EXPECT_GT(yellowPixels, 20) << "text pixels of the paused pane";

  Click("Display", CMainFrame::kDisplayPause);
  EXPECT_FALSE(m_frame->IsDisplayPaused());
  EXPECT_EQ(Count(*m_hints, 19), 1);
  EXPECT_EQ(pane->text(), "");
}

TEST_F(MainFrame, ShowSnapshotTwiceGivesTwoHintsAndLeavesTheFlagAsItWas) {
  Click("Display", CMainFrame::kShowSnapshot);
  EXPECT_TRUE(m_frame->IsShowSnapshot());
  Click("Display", CMainFrame::kShowSnapshot);
  EXPECT_FALSE(m_frame->IsShowSnapshot());
  EXPECT_EQ(Count(*m_hints, CMainFrame::kShowSnapshotToggled), 2);
}

TEST_F(MainFrame, MessagesCommandDocksThePaneAtTheBottomWithTheLogInIt) {
  PickFromMenu("&View", CMainFrame::kViewMessages);
  CVornControlMessagesPane* messages = m_frame->FindMessagesPane();
  ASSERT_NE(messages, nullptr);
  CVornDockingPane* dock = messages->GetDockingPane();
  ASSERT_TRUE(QTest::qWaitFor([dock] { return dock->isVisible(); }, 5000));
  EXPECT_FALSE(dock->IsAutoHidden());
  EXPECT_FALSE(dock->isFloating());
  EXPECT_EQ(m_frame->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
  ASSERT_NE(messages->GetLogWnd(), nullptr);
  EXPECT_TRUE(dock->isAncestorOf(messages->GetLogWnd()));
  // One pane of the kind, however often the command comes.
  PickFromMenu("&View", CMainFrame::kViewMessages);
  int panes = 0;
  // The comparison adds 1 for a matching pane and 0 for another.
  for (CVornPane* p : m_frame->Panes()) panes += p->GetViewCommandId() == CMainFrame::kViewMessages;
  EXPECT_EQ(panes, 1);
}

TEST_F(MainFrame, CreatePaneMakesOnlyWhatTheCatalogueHolds) {
  const std::size_t registered = m_frame->Panes().size();
  for (int command : {32823, 32793, 0, 46062}) EXPECT_EQ(m_frame->CreatePane(command, 200), nullptr) << command;
  // CreatePane does not add the pane to the frame, as the unchanged pane count at the end
  // confirms, so the test owns the result and must free it.
  std::unique_ptr<CVornPane> multiVorn(m_frame->CreatePane(CMainFrame::kViewMultiVorn, 200));
  ASSERT_NE(dynamic_cast<MultiVornPane*>(multiVorn.get()), nullptr);
  EXPECT_EQ(multiVorn->TypeName(), "MultiVorn");
  EXPECT_EQ(multiVorn->GetDefaultSize(), QSize(600, 600));
  std::unique_ptr<CVornPane> messages(m_frame->CreatePane(CMainFrame::kViewMessages, 200));
  ASSERT_NE(dynamic_cast<CVornControlMessagesPane*>(messages.get()), nullptr);
  EXPECT_EQ(messages->TypeName(), "Messages");
  EXPECT_EQ(messages->GetDefaultSize(), QSize(500, 200));
  EXPECT_EQ(m_frame->Panes().size(), registered);
}

TEST_F(MainFrame, MessagesPaneKeysComeBeforeTheBaseOnesAndGiveTheTicksLogging) {
  CVornControlMessagesPane pane;
  SettingsDocument document;
  SettingsExchange root = SettingsExchange::ForStoring(document);
  pane.GetOptions()->DoPropExchange(root);
  const QString xml = QString::fromUtf8(document.ToXml());
  const int config = xml.indexOf("LogConfigVDPs"), data = xml.indexOf("LogDataVDPs"),
            max = xml.indexOf("MaxDataVDPs"), debug = xml.indexOf("ShowDebugLevel");
  // A missing key gives -1. With the first position at least 0 and each later one strictly
  // greater, the chain proves that the four keys are present as well as in order.
  ASSERT_GE(config, 0);
  EXPECT_LT(config, data);
  EXPECT_LT(data, max);
  EXPECT_LT(max, debug);
  const VdpLogOptions defaults = pane.LogOptions();
  EXPECT_TRUE(defaults.config);
  EXPECT_FALSE(defaults.data);
  EXPECT_EQ(defaults.maxData, 3);
  // The tick logs what the frame's pane asks, nothing without one.
  EXPECT_TRUE(m_frame->GetVdpLogOptions().config);
  // A pane's own default has config logging on, so the false that follows shows the frame falling
  // back to no logging, not to those defaults.
  m_frame->ClosePane(m_frame->FindMessagesPane());
  EXPECT_FALSE(m_frame->GetVdpLogOptions().config);
}

TEST_F(MainFrame, StatusBarShowsTheRecordingStateWithoutTimesOfAnotherClientsRecording) {
  QLabel* state = m_frame->StatusPane(59201);
  struct Row {
    int serverState;
    const char* text;
    QColor colour;
  } rows[] = {{8, "Recording", QColor(51, 255, 0)}, {9, "Paused", QColor(240, 240, 0)}};
  for (const Row& row : rows) {
    m_app->SetServerState(row.serverState);
    EXPECT_EQ(state->text(), row.text);
    EXPECT_EQ(state->palette().color(QPalette::WindowText), row.colour);
    EXPECT_EQ(m_frame->StatusPane(59203)->text(), "");
    EXPECT_EQ(m_frame->StatusPane(59204)->text(), "");
  }
  m_app->SetServerState(7);
  EXPECT_EQ(state->text(), "");
  EXPECT_EQ(m_frame->StatusPane(59205)->text(), "");
  m_app->SetServerState(6);
  EXPECT_EQ(m_frame->StatusPane(59205)->text(), "Data not started");
}

TEST_F(MainFrame, CloseIsRefusedWhileRecordingAndALaterCloseSavesWhatTheNextStartRestores) {
  for (int recording : {8, 9}) {
    m_app->SetServerState(recording);
    m_frame->close();
    EXPECT_TRUE(m_frame->isVisible()) << recording;
  }
  // Two refused closes, one prompt each. This is fatal on failure because the next line indexes
  // the list.
  ASSERT_EQ(m_prompts.Requests().size(), 2u);
  EXPECT_EQ(m_prompts.Requests()[0].text, "Please stop recording before closing VornControl.");

  m_app->SetServerState(7);
  m_frame->Options().m_bGangTrodes = false;
  m_frame->ColorOptions().m_SignalColor = 0x123456;
  m_app->LockedChannels() = {{3, {1, 4}}, {5, {0, 0}}};
  m_frame->setGeometry(40, 60, 900, 700);
  // Read back instead of assumed, since the window system may adjust the requested geometry.
  const QRect placed = m_frame->geometry();
  m_frame->close();
  EXPECT_FALSE(m_frame->isVisible());
  DestroyFrame();

  auto profile = os::Profile::load(CMainFrame::kProfileName);
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile.value().integer("Window", "wasSaved", 0), 1);
  // The stored right edge is left plus width, one more than QRect::right(): left 40 and width 900
  // store 940, not 939.
  EXPECT_EQ(profile.value().integer("Window", "right", 0), placed.left() + placed.width());

  MakeFrame();
  EXPECT_FALSE(m_frame->Options().m_bGangTrodes);
  EXPECT_EQ(m_frame->ColorOptions().m_SignalColor, 0x123456u);
  // The text is the number of entries, then each as channel and its two values: the map {3: (1,4),
  // 5: (0,0)} becomes "2 : (3,1,4) (5,0,0) ", with a trailing space.
  EXPECT_EQ(m_frame->Options().m_strLockedChans, "2 : (3,1,4) (5,0,0) ");
  EXPECT_EQ(m_app->LockedChannels().at(3), (std::pair<std::uint16_t, std::uint16_t>{1, 4}));
  // Shrunk first, so that a restore that did nothing would fail the size check.
  m_frame->setGeometry(0, 0, 300, 200);
  m_frame->RestoreWindowPlacement();
  EXPECT_EQ(m_frame->geometry().size(), placed.size());
}

TEST_F(MainFrame, SavedPlacementWithARightEdgeOffTheScreenIsIgnored) {
  auto profile = os::Profile::load(CMainFrame::kProfileName);
  ASSERT_TRUE(profile.ok());
  // Just the right edge is out of range, so it alone must cause the refusal. The first pair spells
  // out its type so that the loop can deduce the type of the others.
  for (const auto& [key, value] : {std::pair<const char*, int>{"wasSaved", 1}, {"left", 10}, {"right", 9000},
                                   {"top", 10}, {"bottom", 600}})
    profile.value().setInteger("Window", key, value);
  ASSERT_TRUE(profile.value().save().ok());
  // Unlike the stored placement in each edge, so even a partly applied restore would show.
  m_frame->setGeometry(20, 30, 640, 480);
  const QRect before = m_frame->geometry();
  m_frame->RestoreWindowPlacement();
  EXPECT_EQ(m_frame->geometry(), before);
}

}  // namespace
