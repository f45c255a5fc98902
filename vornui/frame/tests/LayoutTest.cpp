// Layouts on an offscreen display: a frame closed and a new one started in
// its place, the saved layouts and their commands, unusable layout files and
// texts, and the program's settings file.

#include "FramePanes.h"

#include "support/TestEnv.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornui/core/SettingsFile.h"
#include "vornui/frame/Prompts.h"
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

namespace {

using frame_test::Kind;
using frame_test::TestPane;

// The colours of the pane kinds the program knows; any other command is a
// pane it cannot make.
const std::map<int, QColor> kKnown = {{1, QColor(200, 0, 0)},   {2, QColor(0, 160, 0)},   {3, QColor(0, 0, 200)},
                                      {4, QColor(200, 200, 0)}, {5, QColor(0, 200, 200)}, {6, QColor(200, 0, 200)},
                                      {7, QColor(90, 60, 30)}};

// A program's frame: panes 1 (left) and 2 (right) by default, tool "Default;".
class ProgramFrame : public CVornMainFrame {
 public:
  ProgramFrame() : CVornMainFrame(128) {}
  ~ProgramFrame() override { DestroyWindow(); }

  int m_defaultLayouts = 0;
  int m_appOption = 5;
  std::string m_appText = "none";

  std::string Tools() const { return GetToolsText(); }

 protected:
  void CreateDefaultLayout(bool) override {
    ++m_defaultLayouts;
    AddPane(Make(1), kLeft);
    AddPane(Make(2), kRight);
  }
  CVornPane* CreatePane(int command, std::uint32_t) override {
    return kKnown.count(command) ? Make(command) : nullptr;
  }
  void AddDefaultTools() override { SetToolsFromText(GetToolsText() + "Default;"); }
  void LoadAppSettings(SettingsExchange& root) override { ExchangeApp(root); }
  void SaveAppSettings(SettingsExchange& root) override { ExchangeApp(root); }

 private:
  static TestPane* Make(int command) {
    return new TestPane(command, kKnown.at(command), command == 5 ? Kind::WithToolbar : Kind::Plain,
                        QString("Pane %1").arg(command));
  }
  void ExchangeApp(SettingsExchange& root) {
    SettingsExchange section = root.Section("App");
    section.ExchangeI32("Option", m_appOption, 5);
    section.ExchangeString("Text", m_appText, "none");
  }
};

struct Place {
  int command;
  Qt::DockWidgetArea area;
  bool floating;
  bool autoHidden;
  std::set<std::uint32_t> tabbedWith;
  bool operator==(const Place&) const = default;
};

class Layout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vornui_frame_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
    TestPane::s_guiThread = std::this_thread::get_id();
  }

  // A frame as the program starts it: the layout file is read while it is created.
  std::unique_ptr<ProgramFrame> Start() {
    auto frame = std::make_unique<ProgramFrame>();
    EXPECT_TRUE(frame->Create());
    frame->resize(1000, 800);
    return frame;
  }
  static void Show(CVornMainFrame& frame) {
    frame.ShowMainWindow(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QTest::qWait(30);
  }
  static TestPane* Add(CVornMainFrame& frame, int command, int direction) {
    auto* pane =
        new TestPane(command, kKnown.count(command) ? kKnown.at(command) : Qt::gray,
                     command == 5 ? Kind::WithToolbar : Kind::Plain, QString("Pane %1").arg(command));
    frame.AddPane(pane, direction);
    return pane;
  }
  static std::map<std::uint32_t, Place> Places(CVornMainFrame& frame) {
    std::map<std::uint32_t, Place> places;
    for (CVornPane* pane : frame.Panes()) {
      CVornDockingPane* dock = pane->GetDockingPane();
      Place p{pane->GetViewCommandId(), dock->isFloating() || dock->IsAutoHidden() ? Qt::NoDockWidgetArea
                                                                                   : frame.dockWidgetArea(dock),
              dock->isFloating() && !dock->IsAutoHidden(), dock->IsAutoHidden(), {}};
      for (QDockWidget* other : frame.tabifiedDockWidgets(dock))
        p.tabbedWith.insert(static_cast<CVornDockingPane*>(other)->GetId());
      places[dock->GetId()] = p;
    }
    return places;
  }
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
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A saved layout of the default panes and one more of that command.
  std::string LayoutTextWith(int command) {
    auto frame = Start();
    frame->m_bSaveLayoutOnDestroy = false;
    Add(*frame, command, CVornMainFrame::kBottom);
    std::string text;
    frame->SaveLayoutToString(text);
    return text;
  }

  testsupport::UserFoldersForTest m_folders;
};

TEST_F(Layout, ARestartBringsBackThePanesTheirIdsPlacesAndOptions) {
  std::map<std::uint32_t, Place> before;
  std::string layoutFile;
  {
    auto frame = Start();
    layoutFile = frame->LayoutFile();
    // The first start: the default layout and tools.
    EXPECT_EQ(frame->m_defaultLayouts, 1);
    EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));
    EXPECT_EQ(frame->Tools(), "Default;");
    EXPECT_FALSE(frame->m_bLayoutUnusable);
    Show(*frame);

    Add(*frame, 3, CVornMainFrame::kRight);
    TestPane* floating = Add(*frame, 4, CVornMainFrame::kLeft);
    TestPane* tabA = Add(*frame, 5, CVornMainFrame::kBottom);
    TestPane* tabB = Add(*frame, 6, CVornMainFrame::kBottom);
    TestPane* hidden = Add(*frame, 7, CVornMainFrame::kRight);
    QTest::qWait(30);
    frame->SetContextPane(floating);
    ASSERT_TRUE(frame->Commands().Execute(46095));  // Float and Center
    frame->AttachPane(tabB, tabA);
    frame->AutoHidePane(hidden);
    tabA->GetDockingPane()->raise();
    ASSERT_NE(tabA->GetToolBar(), nullptr);
    tabA->SetToolbarVisible(true);
    tabA->SetTextBelowIcons(true);
    frame->ApplyTheme(frame_rules::Theme::IcyGrey);
    QTest::qWait(30);
    before = Places(*frame);
    ASSERT_EQ(before.size(), 7u);
    EXPECT_TRUE(before[104].floating);
    EXPECT_EQ(before[105].tabbedWith, std::set<std::uint32_t>{106});
    EXPECT_TRUE(before[107].autoHidden);
    EXPECT_EQ(before[103].area, Qt::RightDockWidgetArea);

    ASSERT_FALSE(QFile::exists(QString::fromStdString(layoutFile)));
    frame->close();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(layoutFile)));
  }
  EXPECT_TRUE(QString::fromStdString(layoutFile).endsWith("/vornui_frame_tests_gui.xml"));

  auto frame = Start();
  EXPECT_TRUE(frame->m_bLayoutLoaded);
  EXPECT_FALSE(frame->m_bLayoutUnusable);
  EXPECT_EQ(frame->m_defaultLayouts, 0);
  EXPECT_EQ(frame->Tools(), "Default;");
  Show(*frame);
  EXPECT_EQ(Places(*frame), before);
  EXPECT_EQ(frame->GetPaintTheme(), int(frame_rules::Theme::IcyGrey));
  auto* withBar = static_cast<TestPane*>(frame->FindPane(105));
  ASSERT_NE(withBar->GetToolBar(), nullptr);
  EXPECT_TRUE(withBar->IsToolbarVisible());
  EXPECT_TRUE(withBar->GetTextBelowIcons());

  // Each shown pane draws its colour where its dock is.
  const QImage shot = frame->grab().toImage();
  int seen = 0;
  for (CVornPane* pane : frame->Panes()) {
    auto* p = static_cast<TestPane*>(pane);
    CVornDockingPane* dock = p->GetDockingPane();
    if (dock->IsAutoHidden() || !p->View() || p->View()->visibleRegion().isEmpty()) continue;
    const QColor want = kKnown.at(p->GetViewCommandId());
    if (dock->isFloating()) {
      const QImage own = dock->grab().toImage();
      EXPECT_EQ(QColor(own.pixel(p->View()->mapTo(dock, p->View()->rect().center()))), want) << dock->GetId();
    } else {
      EXPECT_EQ(QColor(shot.pixel(p->View()->mapTo(frame.get(), p->View()->rect().center()))), want)
          << dock->GetId();
    }
    ++seen;
  }
  EXPECT_EQ(seen, 5);  // all but the auto-hidden one and the hidden tab of the pair

  EXPECT_EQ(Add(*frame, 1, CVornMainFrame::kLeft)->GetDockingPane()->GetId(), 108u);
}

TEST_F(Layout, SavedLayoutsAreAppliedByCommandAndMissingOrUnusableOnesAreTold) {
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
    ASSERT_EQ(prompts.Requests().size(), 2u + attempt);
    EXPECT_EQ(prompts.Requests().back().text, "Unable to load the requested layout!");
    EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));
    EXPECT_EQ(frame->Panes().size(), 2u);
    EXPECT_TRUE(frame->m_bLayoutUnusable);
  }
  EXPECT_EQ(frame->Tools(), "Default;");
  QTest::qWait(10);  // the discarded docking panes are deleted
  for (CVornDockingPane* dock : frame->findChildren<CVornDockingPane*>())
    EXPECT_NE(dock->GetPane(), nullptr) << dock->GetId();

  // Reset to default.
  Add(*frame, 3, CVornMainFrame::kTop);
  const int defaults = frame->m_defaultLayouts;
  ASSERT_TRUE(c.Execute(46011));
  EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));
  EXPECT_EQ(frame->m_defaultLayouts, defaults + 1);
}

TEST_F(Layout, AnUnusableLayoutFileAtStartGivesTheDefaultLayout) {
  const std::string known = LayoutTextWith(3);
  const std::string unknown = LayoutTextWith(99);
  // The largest id that leaves room for one more, and the first that does not.
  auto withId = [&](const char* id) {
    QByteArray text = QByteArray::fromStdString(known);
    const QByteArray from = "<Id>103</Id>";
    EXPECT_TRUE(text.contains(from));
    return text.replace(from, QByteArray("<Id>") + id + "</Id>");
  };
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
    auto frame = std::make_unique<ProgramFrame>();
    frame->m_bSaveLayoutOnDestroy = false;
    Write(frame->LayoutFile(), k.text);
    ASSERT_TRUE(frame->Create());
    EXPECT_EQ(frame->m_bLayoutUnusable, k.unusable);
    EXPECT_EQ(Commands(*frame), k.commands);
    EXPECT_EQ(frame->Panes().size(), k.commands.size());
    EXPECT_EQ(frame->Tools(), "Default;");
    EXPECT_EQ(Add(*frame, 1, CVornMainFrame::kLeft)->GetDockingPane()->GetId(), k.nextId);
  }
}

TEST_F(Layout, LayoutTextsRoundTripAndAFailedOneLeavesTheDefaultNotNothing) {
  const std::string unknown = LayoutTextWith(99);
  auto frame = Start();
  frame->m_bSaveLayoutOnDestroy = false;
  Add(*frame, 3, CVornMainFrame::kBottom);
  Add(*frame, 4, CVornMainFrame::kRight);
  std::string text;
  frame->SaveLayoutToString(text);
  ASSERT_TRUE(QByteArray::fromStdString(text).startsWith("<?xml"));
  const std::map<std::uint32_t, Place> saved = Places(*frame);

  // Not XML: the panes as they are.
  frame->LoadLayoutFromString("<Settings><DockingPane>");
  EXPECT_EQ(Places(*frame), saved);

  frame->LoadLayoutFromString(unknown);
  EXPECT_EQ(Commands(*frame), (std::set<int>{1, 2}));
  EXPECT_EQ(frame->Tools(), "Default;");

  frame->LoadLayoutFromString(text);
  EXPECT_EQ(Places(*frame), saved);
  EXPECT_EQ(frame->GetPaneCounter(), 4);
}

TEST_F(Layout, ThePlacementIsWrittenWithItsMaximisedPositionAndAppliedAtShow) {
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
  EXPECT_EQ(frame->Placement().right - frame->Placement().left, 700);
  Show(*frame);
  EXPECT_EQ(frame->normalGeometry().size(), QSize(700, 500));
}

TEST_F(Layout, TheSettingsFileKeepsTheProgramsOptionsAndNewSettingsResetsThem) {
  vornui::RecordedPrompts prompts;
  auto frame = Start();
  frame->m_bSaveLayoutOnDestroy = false;
  frame->m_appOption = 9;
  frame->m_appText = "kept";
  ASSERT_TRUE(frame->SaveSettings());
  frame->m_appOption = 0;
  frame->m_appText.clear();
  EXPECT_TRUE(frame->LoadSettings());
  EXPECT_EQ(frame->m_appOption, 9);
  EXPECT_EQ(frame->m_appText, "kept");

  frame->NewSettings();
  EXPECT_TRUE(prompts.Requests().empty());
  EXPECT_EQ(Read(frame->SettingsFile()), SettingsFile::EmptyText());
  EXPECT_EQ(frame->m_appOption, 5);
  EXPECT_EQ(frame->m_appText, "none");
  frame->m_appOption = 1;
  EXPECT_TRUE(frame->LoadSettings());
  EXPECT_EQ(frame->m_appOption, 5);

  // A settings file that cannot be replaced: told, and the options stay.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(frame->SettingsFile())));
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(frame->SettingsFile())));
  frame->m_appOption = 7;
  frame->NewSettings();
  ASSERT_EQ(prompts.Requests().size(), 1u);
  EXPECT_EQ(prompts.Requests()[0].text, "Cannot open new settings file!");
  EXPECT_EQ(frame->m_appOption, 7);
  EXPECT_FALSE(frame->SaveSettings());
}

}  // namespace
