// What the frame hosts from the other window libraries: the user tools in
// its "&Run" menu, the tools page of its customize sheet, and views'
// context menus through its commands.

#include "support/TestEnv.h"
#include "support/TestNamespace.h"
#include "vornui/controls/CVornFormViewBase.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/frame/VornMainFrame.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/tools/CCustomToolsMenu.h"
#include "vornui/tools/CCustomizeToolsPage.h"
#include "vornui/tools/ToolsList.h"
#include "vornui/tools/tests/StandinRecord.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A frame with layout loading and saving turned off, so that no test depends on a layout left by
// another. Its active file is whatever path the test puts in m_activePath.
class HostFrame : public CVornMainFrame {
 public:
  HostFrame() : CVornMainFrame(128) {
    m_bLoadLayoutOnCreate = false;
    m_bSaveLayoutOnDestroy = false;
  }
  // Empty stands for no active file, which the tools' arguments must cope with too.
  std::string m_activePath;

 protected:
  std::string GetActiveFilePath() override { return m_activePath; }
};

// The tools list is one instance for the whole process, so it is emptied before and after each
// test; tools added by one test would otherwise show up in the next one's Run menu.
class FrameHosts : public testsupport::NamespacedTest {
 protected:
  static void SetUpTestSuite() {
    // The platform is read when the application object is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so all three are static.
    // An application made earlier in the process is reused, as there can be only one.
    static int argc = 1;
    static char name[] = "vornui_frame_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    // Done before Create, so that the frame starts with no tools.
    CToolsList::Instance().Assign({});
    ASSERT_TRUE(m_frame.Create());
    m_frame.resize(800, 600);
    m_frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_frame));
  }
  void TearDown() override { CToolsList::Instance().Assign({}); }

  QMenu* RunMenu() {
    // Matches the text with its ampersand, exactly as the menu bar stores it; null when there is
    // no such menu.
    for (QAction* a : m_frame.menuBar()->actions())
      if (a->menu() && a->text() == "&Run") return a->menu();
    return nullptr;
  }
  static QStringList VisibleTexts(QMenu& menu) {
    // Emitting the signal by hand makes the menu refresh its entries without being opened. Hidden
    // entries and separators are left out of the result.
    emit menu.aboutToShow();
    QStringList texts;
    for (QAction* a : menu.actions())
      if (a->isVisible() && !a->isSeparator()) texts << a->text();
    return texts;
  }
  // Opens the Run menu and clicks the entry of a tool as a user would (the
  // entries are made as the menu shows).
  void ClickTool(QMenu& menu, std::size_t tool) {
    // popup returns at once, where exec would wait in its own event loop and the click below would
    // never be sent.
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Guards the index on the next line. A failed ASSERT leaves only this helper, so the calling
    // test carries on to its own checks.
    ASSERT_LT(tool, m_frame.ToolsMenu()->ToolActions().size());
    QAction* item = m_frame.ToolsMenu()->ToolActions()[tool];
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
    QApplication::processEvents();
  }

  // Declared before the frame, so the folders are set up before it is constructed and outlive it.
  testsupport::UserFoldersForTest m_folders;
  HostFrame m_frame;
};

TEST_F(FrameHosts, TheRunMenuListsTheToolsAndRunsThemForTheActiveFile) {
  QMenu* run = RunMenu();
  ASSERT_NE(run, nullptr);
  ASSERT_NE(m_frame.ToolsMenu(), nullptr);
  const auto bar = m_frame.menuBar()->actions();
  // Guards the index below: with Window last, Run must be at size - 2.
  ASSERT_GE(bar.size(), 2);
  EXPECT_EQ(bar[bar.size() - 2], run->menuAction());
  EXPECT_EQ(bar.back()->text(), "&Window") << "the Run menu comes before the Window menu";
  EXPECT_TRUE(VisibleTexts(*run).isEmpty()) << "no tools, no entries";

  toolstest::StandinRecord record;
  CToolsList::Instance().AddTool("Recorder", testsupport::helperPath("tool_standin"), "-in %1 -dir %2");
  CToolsList::Instance().AddTool("Missing", "nosuchprogram", "-f %1 -g");
  // The second tool is listed although its program does not exist; that matters only when it is
  // run.
  EXPECT_EQ(VisibleTexts(*run), (QStringList{"Recorder", "Missing"}));

  // The space and the semicolon must not split the path: %1 has to arrive as one argument, and %2
  // as its directory, "/data".
  m_frame.m_activePath = "/data/my run;1.vrc";
  vornui::RecordedPrompts prompts;
  ClickTool(*run, 0);
  // The tool runs as a process of its own, so its arguments are waited for, not read straight
  // after the click.
  auto runs = record.Wait();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (toolstest::Args{"-in", "/data/my run;1.vrc", "-dir", "/data"}));
  EXPECT_TRUE(prompts.Requests().empty());

  m_frame.m_activePath.clear();
  ClickTool(*run, 1);
  ASSERT_EQ(prompts.Requests().size(), 1u);
  // With no active file %1 becomes nothing, so "-f %1 -g" turns into "-f  -g" with both spaces
  // kept, and the directory is empty.
  EXPECT_EQ(prompts.Requests()[0].text,
            "Unable to run tool\nTitle : Missing\nCommand : nosuchprogram\nArguments : -f  -g\nDirectory : ");
  EXPECT_EQ(prompts.Requests()[0].icon, vornui::PromptIcon::Error);
}

TEST_F(FrameHosts, TheCustomizeSheetEditsTheToolsAndTheRunMenuShowsItsPlaceholderMeanwhile) {
  CToolsList::Instance().AddTool("First", "/bin/true", "");
  CToolsList::Instance().AddTool("Second", "/bin/false", "%1");
  QMenu* run = RunMenu();
  ASSERT_NE(run, nullptr);
  bool ran = false;
  QStringList titles, whileOpen;
  // Executing the command below blocks until the sheet closes, so this is queued beforehand and
  // runs inside the sheet's event loop. If no sheet is up, ran stays false and the test fails on
  // that.
  QTimer::singleShot(0, [&] {
    auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!sheet) return;
    auto* tabs = sheet->findChild<QTabWidget*>();
    for (int i = 0; tabs && i < tabs->count(); ++i) titles << tabs->tabText(i);
    // Read here because the placeholder stands in for the tools only while the sheet is open.
    whileOpen = VisibleTexts(*run);
    auto* page = sheet->findChild<CCustomizeToolsPage*>();
    auto* list = page ? page->findChild<QListWidget*>(QString::number(CCustomizeToolsPage::kListId)) : nullptr;
    auto* remove = page ? page->findChild<QPushButton*>("delete") : nullptr;
    if (list && remove) {
      // The page is brought to the front first, since a click needs a visible button. Row 0 is
      // "First", so "Second" must be what remains.
      tabs->setCurrentWidget(page);
      list->setCurrentRow(0);
      QTest::mouseClick(remove, Qt::LeftButton);
    }
    ran = true;
    sheet->reject();  // the sheet has no OK: the page applies as it goes
  });
  ASSERT_TRUE(m_frame.Commands().Execute(35001));
  ASSERT_TRUE(ran);
  EXPECT_EQ(titles, (QStringList{"Commands", "Keyboard", "Run Menu", "Options"}));
  EXPECT_EQ(whileOpen, QStringList{"[Placeholder for Tools]"});
  // The removal must hold even though the sheet was closed with reject.
  ASSERT_EQ(CToolsList::Instance().Tools().size(), 1u);
  EXPECT_EQ(CToolsList::Instance().Tools()[0].title, "Second");
  EXPECT_EQ(VisibleTexts(*run), QStringList{"Second"});
}

// A view that handles one command of its context menu itself.
class CommandView : public CVornFormViewBase {
 public:
  CommandView() : CVornFormViewBase(130) {}
  std::vector<int> m_commands;

 protected:
  bool event(QEvent* e) override {
    // The type is compared before the cast, as other events are not HostMessageEvents. Accepting
    // and returning true marks 700 as taken; other commands go to the base class.
    if (e->type() == HostMessageEvent::Type() && static_cast<HostMessageEvent*>(e)->m_id == 700) {
      m_commands.push_back(700);
      e->accept();
      return true;
    }
    return CVornFormViewBase::event(e);
  }
};

TEST_F(FrameHosts, AViewsContextMenuComesFromTheFramesMenusWithItsCommandsAndStates) {
  CommandRouter& c = m_frame.Commands();
  std::vector<int> frameRan;
  c.Add(700, "Copy View");
  // The frame can run 700 as well, so the test would notice a command that reached both the view
  // and the frame.
  c.OnCommand(700, [&] { frameRan.push_back(700); });
  c.Add(701, "Clear All");
  c.OnCommand(701, [&] { frameRan.push_back(701); });
  c.Add(702, "Locked");
  c.OnUpdate(702, [](QAction& a) { a.setEnabled(false); });
  c.Add(703, "Follow")->setCheckable(true);
  c.OnUpdate(703, [](QAction& a) { a.setChecked(true); });
  // The 0 becomes the separator. 999 has no command behind it and sits in the second sub-menu,
  // which must not appear.
  m_frame.SetMenuResource(14002, {{{"Messages", {700, 0, 701, 702, 703}}, {"Other", {999}}}});
  EXPECT_EQ(m_frame.CreateContextMenu(1, nullptr), nullptr) << "no such menu resource";

  CommandView view;
  view.resize(200, 150);
  view.SetMenus(&m_frame);
  view.SetContextMenuId(14002);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Sends the event a right click would cause and hands back the menu while it is still open. Null
  // when none came up, so callers check before using it.
  auto open = [&] {
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(30, 30), view.mapToGlobal(QPoint(30, 30)));
    QApplication::sendEvent(&view, &e);
    QMenu* menu = view.OpenMenu();
    EXPECT_NE(menu, nullptr);
    if (menu) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    }
    return menu;
  };
  auto item = [](QMenu* menu, const QString& text) -> QAction* {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  };

  QMenu* menu = open();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
  EXPECT_EQ(texts, (QStringList{"Copy View", "-", "Clear All", "Locked", "Follow"})) << "the first sub-menu only";
  EXPECT_TRUE(item(menu, "Copy View")->isEnabled());
  EXPECT_FALSE(item(menu, "Locked")->isEnabled());
  EXPECT_TRUE(item(menu, "Follow")->isChecked());

  // The view takes the command it handles; the frame gets the one it does not.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item(menu, "Copy View")).center());
  QApplication::processEvents();
  EXPECT_EQ(view.m_commands, std::vector<int>{700});
  EXPECT_TRUE(frameRan.empty());
  // The click closed the first menu, so a new one is opened and the old pointer is not used again.
  menu = open();
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item(menu, "Clear All")).center());
  QApplication::processEvents();
  // Still the single 700 from before: the view saw 701 but did not take it.
  EXPECT_EQ(view.m_commands, std::vector<int>{700});
  EXPECT_EQ(frameRan, std::vector<int>{701});
}

}  // namespace
