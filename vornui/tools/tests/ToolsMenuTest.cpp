// The Run menu on an offscreen display: its entries follow the tools list,
// and choosing one starts the tool as a real process.

#include "vornui/tools/CCustomToolsMenu.h"

#include "vornui/tools/ToolsList.h"
#include "vornui/tools/tests/QtTestApp.h"
#include "vornui/tools/tests/RecordingPrompts.h"
#include "vornui/tools/tests/StandinRecord.h"

#include "support/TestNamespace.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

// LeakSanitizer calls this hook by its name, hence the C linkage. Leaks with libfontconfig.so in
// their stack are ignored, and others are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

class ToolsMenu : public testsupport::NamespacedTest {
 protected:
  // Runs before the first fixture object is built. Qt needs its application object before a widget
  // exists, and m_menu is a widget member.
  static void SetUpTestSuite() { toolstest::EnsureApplication(); }

  ToolsMenu() {
    m_menu.addAction(QStringLiteral("Before"));
    // Created between the two plain actions, so the tests can see that the tools appear at this
    // position and not at the end. The lambda reads m_activePath when it is called, which lets a
    // test set the path after construction.
    m_tools = new CCustomToolsMenu(&m_menu, m_list, [this] { return m_activePath; }, &m_prompts);
    m_menu.addAction(QStringLiteral("After"));
  }

  QStringList VisibleTexts() {
    // Sends the signal that QMenu emits before it opens, so the entries are brought up to date
    // without a popup. A change to m_list shows in the texts only after this.
    emit m_menu.aboutToShow();
    QStringList texts;
    for (QAction* a : m_menu.actions())
      if (a->isVisible()) texts << a->text();
    return texts;
  }

  // Opens the menu and picks the visible entry of that row, as a user would.
  void Choose(int row) {
    m_menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_menu));
    // Rows count from 0 and a fresh popup has no active entry, so the first Down reaches row 0.
    // Row 2 takes three presses: Before, First, Recorder.
    for (int i = 0; i <= row; ++i) QTest::keyClick(&m_menu, Qt::Key_Down);
    QTest::keyClick(&m_menu, Qt::Key_Return);
  }

  CToolsList m_list;
  toolstest::RecordingPrompts m_prompts;
  std::string m_activePath;
  QMenu m_menu;
  CCustomToolsMenu* m_tools;
};

}  // namespace

TEST_F(ToolsMenu, ListsOneEntryPerToolInPlaceOfThePlaceholder) {
  EXPECT_EQ(VisibleTexts(), (QStringList{"Before", "After"})) << "an empty list shows nothing";
  m_list.AddTool("Utility", testsupport::helperPath("tool_standin"), "%1");
  m_list.AddTool("Missing", "/nonexistent/tool", "%2");
  EXPECT_EQ(VisibleTexts(), (QStringList{"Before", "Utility", "Missing", "After"}));
  // The tools share one command id, so the id alone cannot tell which tool was chosen.
  for (QAction* a : m_tools->ToolActions()) EXPECT_EQ(a->property("commandId").toInt(), 14301);
  EXPECT_FALSE(m_tools->ToolActions()[0]->icon().isNull()) << "a program that is found shows its icon";
  EXPECT_TRUE(m_tools->ToolActions()[1]->icon().isNull());

  // One tool takes the place of two. Entries left over from the previous opening would show up
  // here beside "Other".
  m_list.ToolsFromText("1 : (Other,,/bin/true,) ");
  EXPECT_EQ(VisibleTexts(), (QStringList{"Before", "Other", "After"})) << "the last expansion goes";

  // In customize mode the placeholder stands in for the tools, and leaving the mode brings the
  // entries back from the unchanged list.
  m_tools->SetCustomizeMode(true);
  EXPECT_EQ(VisibleTexts(), (QStringList{"Before", "[Placeholder for Tools]", "After"}));
  EXPECT_EQ(m_tools->Placeholder()->property("commandId").toInt(), 46003);
  m_tools->SetCustomizeMode(false);
  EXPECT_EQ(VisibleTexts(), (QStringList{"Before", "Other", "After"}));
}

TEST_F(ToolsMenu, ChoosingAnEntryStartsItsToolWithTheActiveFile) {
  toolstest::StandinRecord record;
  m_list.AddTool("First", "/bin/true", "");
  m_list.AddTool("Recorder", testsupport::helperPath("tool_standin"), "-in %1 -dir %2");
  m_activePath = "/data/my run;1.vrc";
  Choose(2);
  auto runs = record.Wait();
  ASSERT_EQ(runs.size(), 1u);
  // The path contains a space and a semicolon and still arrives as one argument, so the argument
  // text must be split without regard to what %1 expands to. %2 gives the directory part, "/data".
  EXPECT_EQ(runs[0], (toolstest::Args{"-in", "/data/my run;1.vrc", "-dir", "/data"}));
  EXPECT_TRUE(m_prompts.messages.isEmpty());
}

TEST_F(ToolsMenu, AToolThatCannotStartSaysSoAndTheMenuStays) {
  m_list.AddTool("Missing", "nosuchprogram", "-f %1 -g");
  Choose(1);
  ASSERT_EQ(m_prompts.messages.size(), 1);
  // No file is active, so %1 expands to nothing and leaves the two spaces between -f and -g. The
  // message shows the expanded arguments, not the stored text.
  EXPECT_EQ(m_prompts.messages[0],
            "Unable to run tool\nTitle : Missing\nCommand : nosuchprogram\nArguments : -f  -g\nDirectory : ");
  EXPECT_EQ(VisibleTexts(), (QStringList{"Before", "Missing", "After"}));
}
