// Layouts on an offscreen display: the saved layouts and their commands,
// unusable layout files and texts, and the program's settings file. The
// layout across a restart is the harness's test (vornui/tests).

#include "LayoutProgram.h"

#include "support/TestEnv.h"
#include "vornui/core/SettingsFile.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace layout_test;
using frame_test::StartOffscreenApplication;

// The program's default tools in the shared tools list's text.
constexpr const char* kDefaultTools = "1 : (Default,,default_tool,) ";

// Drives ProgramFrame through saving, loading and resetting its layouts and settings, and compares
// the panes, tools and options that result. A test usually saves a state, changes it, then loads,
// so that a value that matches must have come from the file or text. Frames are locals of the test
// bodies, so they are gone before the fixture's folders and before TearDown empties the tools
// list. Most tests switch off m_bSaveLayoutOnDestroy to keep one frame's panes out of the next
// one's start.
class FrameLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartOffscreenApplication();
  }
  // The tools list is the process's: each test starts with it empty.
  void SetUp() override { CToolsList::Instance().Assign({}); }
  void TearDown() override { CToolsList::Instance().Assign({}); }

  // A frame as the program starts it: the layout file is read while it is created.
  std::unique_ptr<ProgramFrame> Start() {
    auto frame = std::make_unique<ProgramFrame>();
    // EXPECT because ASSERT needs a void function; a failed Create is reported, but the test goes
    // on with the frame.
    EXPECT_TRUE(frame->Create());
    frame->resize(1000, 800);
    return frame;
  }
  static void Show(CVornMainFrame& frame) {
    frame.ShowMainWindow(1);
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QTest::qWait(30);
  }
  static TestPane* Add(CVornMainFrame& frame, int command, int direction) {
    TestPane* pane = MakePane(command);
    frame.AddPane(pane, direction);
    return pane;
  }
  // A set hides duplicates, so tests that must notice a pane made twice also compare
  // Panes().size().
  static std::set<int> Commands(CVornMainFrame& frame) {
    std::set<int> commands;
    for (CVornPane* pane : frame.Panes()) commands.insert(pane->GetViewCommandId());
    return commands;
  }
  static void Write(const std::string& path, const QByteArray& text) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  static QByteArray Read(const std::string& path) {
    QFile f(QString::fromStdString(path));
    // A file that cannot be opened reads as empty, just like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A saved layout of the default panes and one more of that command.
  std::string LayoutTextWith(int command) {
    auto frame = Start();
    frame->m_bSaveLayoutOnDestroy = false;
    // Add makes the pane through MakePane, not through the frame's CreatePane, so even command 99
    // can be put into a layout that the program cannot load again.
    Add(*frame, command, CVornMainFrame::kBottom);
    std::string text;
    frame->SaveLayoutToString(text);
    return text;
  }

  testsupport::UserFoldersForTest m_folders;
};

TEST_F(FrameLayout, SavedLayoutsAreAppliedByCommandAndMissingOrUnusableOnesAreTold) {
  // Records the prompts instead of showing them. The counts below are running totals over the
  // whole test.
  vornui::RecordedPrompts prompts;
  auto frame = Start();
  frame->m_bSaveLayoutOnDestroy = false;
  Show(*frame);
  CommandRouter& c = frame->Commands();

  // Nothing saved as layout 2 yet: the panes stay.
  ASSERT_TRUE(c.Execute(46015));
  ASSERT_EQ(prompts.Requests().size(), 1u);
  EXPECT_EQ(prompts.Requests()[0].text, "Saved layout does not exist!");
  EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));

  Add(*frame, 3, CVornMainFrame::kTop);
  ASSERT_TRUE(c.Execute(46065));
  ASSERT_TRUE(QFile::exists(QString::fromStdString(frame->LayoutFile1())));
  // Added after the save, so loading layout 1 has to drop it again.
  Add(*frame, 4, CVornMainFrame::kTop);
  ASSERT_TRUE(c.Execute(46014));
  EXPECT_EQ(prompts.Requests().size(), 1u);
  EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2, 3}));
  EXPECT_EQ(frame->FindPaneByCommand(3)->GetDockingPane()->GetId(), 103u);

  // Layout 2 names a pane this program cannot make: twice, so that the
  // default tools would pile up if they were added each time.
  Add(*frame, 99, CVornMainFrame::kTop);
  ASSERT_TRUE(c.Execute(46066));
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(c.Execute(46015));
    // The first attempt brings the total to 2, the second to 3, which is the count the later
    // checks expect to stay unchanged.
    ASSERT_EQ(prompts.Requests().size(), 2u + attempt);
    EXPECT_EQ(prompts.Requests().back().text, "Unable to load the requested layout!");
    // Pane 3 was in the file too and could be made, but one bad pane discards the whole layout in
    // favour of the default.
    EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));
    EXPECT_EQ(frame->Panes().size(), 2u);
    EXPECT_TRUE(frame->m_bLayoutUnusable);
  }
  EXPECT_EQ(frame->Tools(), kDefaultTools);
  QTest::qWait(10);  // the discarded docking panes are deleted
  for (CVornDockingPane* dock : frame->findChildren<CVornDockingPane*>())
    EXPECT_NE(dock->GetPane(), nullptr) << dock->GetId();

  // A file the user picks: Cancel does nothing, a chosen one is written and applied.
  ASSERT_TRUE(c.Execute(46012));
  ASSERT_TRUE(c.Execute(46013));
  EXPECT_EQ(prompts.Requests().size(), 3u);
  const std::string chosen = m_folders.data() + "/chosen.xml";
  prompts.QueueSavePath(chosen);
  prompts.QueueOpenPath(chosen);
  Add(*frame, 6, CVornMainFrame::kTop);
  ASSERT_TRUE(c.Execute(46012));
  ASSERT_TRUE(QFile::exists(QString::fromStdString(chosen)));
  // With the frame emptied, panes 1, 2 and 6 can come back from the chosen file alone.
  frame->RemoveAllPanes();
  ASSERT_TRUE(c.Execute(46013));
  EXPECT_EQ(prompts.Requests().size(), 3u);
  EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2, 6}));
  // Two each: the cancelled request and the one that got a path.
  ASSERT_EQ(prompts.SaveRequests().size(), 2u);
  ASSERT_EQ(prompts.OpenRequests().size(), 2u);
  const vornui::SaveFileRequest& save = prompts.SaveRequests()[0];
  EXPECT_EQ(save.filter, "XML Layout Files (*.xml);;All Files (*.*)");
  EXPECT_EQ(save.defaultSuffix, "xml");
  EXPECT_EQ(save.defaultName, "");
  EXPECT_FALSE(save.confirmOverwrite);
  EXPECT_EQ(prompts.OpenRequests()[0].filter, save.filter);

  // Reset to default.
  Add(*frame, 3, CVornMainFrame::kTop);
  // The default layout has already been made earlier in this test, so the reset is measured as a
  // difference.
  const int defaults = frame->m_defaultLayouts;
  ASSERT_TRUE(c.Execute(46011));
  EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));
  EXPECT_EQ(frame->m_defaultLayouts, defaults + 1);
}

TEST_F(FrameLayout, AnUnusableLayoutFileAtStartGivesTheDefaultLayout) {
  const std::string known = LayoutTextWith(3);
  const std::string unknown = LayoutTextWith(99);
  // The largest id that leaves room for one more, and the first that does not.
  auto withId = [&](const char* id) {
    QByteArray text = QByteArray::fromStdString(known);
    const QByteArray from = "<Id>103</Id>";
    // Without a match the replacement would do nothing and the case would quietly test the
    // unchanged text.
    EXPECT_TRUE(text.contains(from));
    return text.replace(from, QByteArray("<Id>") + id + "</Id>");
  };
  // The next id shows where numbering stands after the load: one above the highest id in use. The
  // default panes end at 102, giving 103; a loaded 103 gives 104; 2147483746 gives 2147483747. An
  // id of 2147483747 in a file is already refused. Text that is not XML also ends in the default
  // layout, but without the unusable flag.
  struct Case {
    const char* name;
    QByteArray text;
    bool unusable;
    std::set<int> commands;
    std::uint32_t nextId;
  } cases[] = {
      {"known panes", QByteArray::fromStdString(known), false, {1, 2, 3}, 104},
      {"unknown pane", QByteArray::fromStdString(unknown), true, {1, 2}, 103},
      {"not XML", "this is <not a layout", false, {1, 2}, 103},
      {"id 2^31 + 98", withId("2147483746"), false, {1, 2, 3}, 2147483747u},
      {"id 2^31 + 99", withId("2147483747"), true, {1, 2}, 103},
      {"id 2^32 - 1", withId("4294967295"), true, {1, 2}, 103},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Start() is no use here, because the file must be in place before Create reads it.
    auto frame = std::make_unique<ProgramFrame>();
    frame->m_bSaveLayoutOnDestroy = false;
    Write(frame->LayoutFile(), k.text);
    ASSERT_TRUE(frame->Create());
    EXPECT_EQ(frame->m_bLayoutUnusable, k.unusable);
    EXPECT_EQ(Commands(*frame), k.commands);
    EXPECT_EQ(frame->Panes().size(), k.commands.size());
    EXPECT_EQ(frame->Tools(), kDefaultTools);
    // Adds a second pane for command 1 just to read its id, so it has to come after the checks on
    // the panes.
    EXPECT_EQ(Add(*frame, 1, CVornMainFrame::kLeft)->GetDockingPane()->GetId(), k.nextId);
  }
}

TEST_F(FrameLayout, LayoutTextsRoundTripAndAFailedOneLeavesTheDefaultNotNothing) {
  const std::string unknown = LayoutTextWith(99);
  auto frame = Start();
  frame->m_bSaveLayoutOnDestroy = false;
  Add(*frame, 3, CVornMainFrame::kBottom);
  Add(*frame, 4, CVornMainFrame::kRight);
  // Command bar options and keys, and theme 6, which is the file's default.
  frame->Commands().Action(46067)->setShortcut(QKeySequence("Ctrl+K"));
  frame->Commands().Action(46005)->setShortcut(QKeySequence("Ctrl+Shift+B"));
  frame->ToggleTextBelowIcons();
  frame->ApplyTheme(frame_rules::Theme::KorvanBlueVista);
  std::string text;
  frame->SaveLayoutToString(text);
  ASSERT_TRUE(QByteArray::fromStdString(text).startsWith("<?xml"));
  // A theme equal to the default is left out of the text, so loading must restore it from the
  // key's absence.
  EXPECT_FALSE(QByteArray::fromStdString(text).contains("VornGUITheme"));
  const std::map<std::uint32_t, Place> saved = Places(*frame);
  // Everything saved above is changed here, so that the load below has to bring back each value.
  frame->Commands().Action(46067)->setShortcut(QKeySequence("Ctrl+T"));
  frame->Commands().Action(46005)->setShortcut(QKeySequence());
  frame->ToggleTextBelowIcons();
  frame->ApplyTheme(frame_rules::Theme::KorvanBlue);

  // Not XML: the panes as they are.
  frame->LoadLayoutFromString("<Settings><DockingPane>");
  // The unclosed elements make the text malformed, and the load must leave ids, areas and tabs as
  // they were.
  EXPECT_EQ(Places(*frame), saved);

  frame->LoadLayoutFromString(unknown);
  // Panes 3 and 4 are gone now, so the next load has to build them again rather than find them in
  // place.
  EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));
  EXPECT_EQ(frame->Tools(), kDefaultTools);

  frame->LoadLayoutFromString(text);
  EXPECT_EQ(Places(*frame), saved);
  EXPECT_EQ(frame->GetPaneCounter(), 4);
  EXPECT_EQ(frame->Commands().Action(46067)->shortcut(), QKeySequence("Ctrl+K"));
  EXPECT_EQ(frame->Commands().Action(46005)->shortcut(), QKeySequence("Ctrl+Shift+B"));
  EXPECT_TRUE(frame->BarOptions().textUnderIcons);
  Show(*frame);
  // Checked after Show. KorvanBlue was set before the load, so this value shows that the missing
  // key reset the theme.
  EXPECT_EQ(frame->GetPaintTheme(), int(frame_rules::Theme::KorvanBlueVista));
}

TEST_F(FrameLayout, ThePlacementIsWrittenWithItsMaximisedPositionAndAppliedAtShow) {
  // Outlives the first frame, so the placement reaches the second one through this text.
  std::string text;
  {
    auto frame = Start();
    frame->m_bSaveLayoutOnDestroy = false;
    Show(*frame);
    frame->setGeometry(QRect(40, 50, 700, 500));
    QTest::qWait(20);
    frame->SaveLayoutToString(text);
  }
  for (const char* key : {"<VornWindowPos_ptMaxPosition_x>-1<", "<VornWindowPos_ptMaxPosition_y>-1<"})
    EXPECT_TRUE(QByteArray::fromStdString(text).contains(key)) << key;
  auto frame = Start();
  frame->m_bSaveLayoutOnDestroy = false;
  frame->LoadLayoutFromString(text);
  EXPECT_EQ(frame->Placement().maxX, -1);
  // Start sized this frame to 1000 by 800, so a width of 700 must come from the text.
  EXPECT_EQ(frame->Placement().right - frame->Placement().left, 700);
  Show(*frame);
  EXPECT_EQ(frame->normalGeometry().size(), QSize(700, 500));
}

TEST_F(FrameLayout, TheSettingsFileKeepsTheProgramsOptionsAndNewSettingsResetsThem) {
  vornui::RecordedPrompts prompts;
  auto frame = Start();
  frame->m_bSaveLayoutOnDestroy = false;
  frame->m_appOption = 9;
  frame->m_appText = "kept";
  ASSERT_TRUE(frame->SaveSettings());
  // Neither the saved values nor the defaults, so the load has to supply what is checked next.
  frame->m_appOption = 0;
  frame->m_appText.clear();
  EXPECT_TRUE(frame->LoadSettings());
  EXPECT_EQ(frame->m_appOption, 9);
  EXPECT_EQ(frame->m_appText, "kept");

  frame->NewSettings();
  EXPECT_TRUE(prompts.Requests().empty());
  EXPECT_EQ(Read(frame->SettingsFile()), SettingsFile::EmptyText());
  // 5 and "none" are the defaults that ExchangeApp passes for keys the file lacks.
  EXPECT_EQ(frame->m_appOption, 5);
  EXPECT_EQ(frame->m_appText, "none");
  // Loading the empty file must overwrite this 1 with the default, not leave it because the key is
  // missing.
  frame->m_appOption = 1;
  EXPECT_TRUE(frame->LoadSettings());
  EXPECT_EQ(frame->m_appOption, 5);

  // A settings file that cannot be replaced: told, and the options stay.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(frame->SettingsFile())));
  // A directory under the settings file's name makes opening it for writing fail. The file has to
  // be removed first, or mkdir would fail.
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(frame->SettingsFile())));
  // Differs from the default 5, so a reset that went ahead despite the failure would show.
  frame->m_appOption = 7;
  frame->NewSettings();
  ASSERT_EQ(prompts.Requests().size(), 1u);
  EXPECT_EQ(prompts.Requests()[0].text, "Cannot open new settings file!");
  EXPECT_EQ(frame->m_appOption, 7);
  EXPECT_FALSE(frame->SaveSettings());
}

}  // namespace
