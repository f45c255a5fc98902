// The customize sheet's tools page with real widgets and typed input.

#include "vornui/tools/CCustomizeToolsPage.h"

#include "vornui/tools/tests/QtTestApp.h"
#include "vornui/tools/tests/RecordingPrompts.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ToolsPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { toolstest::EnsureApplication(); }

  ToolsPage() {
    // The list is filled before the page is built, since the page takes its rows from it at
    // construction.
    m_list.ToolsFromText("2 : (Utility,%1,/opt/util,/home/u) (Explorer,%2,explorer,) ");
    m_page = std::make_unique<CCustomizeToolsPage>(m_list, &m_prompts);
    m_page->show();
  }

  template <class W>
  W* Control(int id) {
    // The controls carry their decimal id as object name, so 14405 is looked up as "14405". The
    // widget type must match as well.
    W* w = m_page->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  QListWidget* Rows() { return Control<QListWidget>(CCustomizeToolsPage::kListId); }
  QLineEdit* Edit(int id) { return Control<QLineEdit>(id); }
  QStringList EditTexts() {
    // The order is command, arguments, directory, which differs from the record text, where the
    // arguments come before the command.
    return {Edit(14405)->text(), Edit(14406)->text(), Edit(14407)->text()};
  }
  void Type(int id, const QString& text) {
    Edit(id)->setFocus();
    // Sends one key event per character at the cursor, so the page's checks run on each keystroke
    // as they do for a user.
    QTest::keyClicks(Edit(id), text);
  }
  std::string ListText() const { return m_list.ToolsToText(); }

  CToolsList m_list;
  toolstest::RecordingPrompts m_prompts;
  // Declared last and so destroyed first: the page may write to m_list while it is destroyed, and
  // it holds a pointer to m_prompts.
  std::unique_ptr<CCustomizeToolsPage> m_page;
};

}  // namespace

TEST_F(ToolsPage, ShowsTheSelectedRowsToolAndDisablesTheFieldsWithoutOne) {
  ASSERT_EQ(Rows()->count(), 2);
  EXPECT_EQ(Rows()->item(0)->text(), "Utility");
  EXPECT_EQ(Rows()->currentRow(), 0);
  EXPECT_EQ(EditTexts(), (QStringList{"/opt/util", "%1", "/home/u"}));
  Rows()->setCurrentRow(1);
  EXPECT_EQ(EditTexts(), (QStringList{"explorer", "%2", ""}));
  // Row -1 is Qt's way of saying that no row is current.
  Rows()->setCurrentRow(-1);
  EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
  for (int id : {14402, 14403, 14404}) EXPECT_FALSE(Control<QLabel>(id)->isEnabled()) << id;
  for (int id : {14405, 14406, 14407}) EXPECT_FALSE(Edit(id)->isEnabled()) << id;
}

TEST_F(ToolsPage, RefusesParametersWithCommasOrParenthesesAndKeepsTheToolsValues) {
  for (const char* bad : {"(", ",", ")"}) {
    SCOPED_TRACE(bad);
    // Cleared on each round so that the count below covers a single refused character. The edit
    // falls back to "%1" each time, which gives the next round the same start.
    m_prompts.messages.clear();
    Type(14406, bad);
    ASSERT_EQ(m_prompts.messages.size(), 1);
    EXPECT_EQ(m_prompts.messages.back(), "The tool parameters may not contain commas or parentheses");
    EXPECT_EQ(Edit(14406)->text(), "%1") << "the edit shows what the tool keeps";
  }
  m_page->Apply();
  EXPECT_EQ(ListText(), "2 : (Utility,%1,/opt/util,/home/u) (Explorer,%2,explorer,) ");
}

TEST_F(ToolsPage, EditsReachTheListOnlyWhenThePageApplies) {
  Edit(14405)->clear();
  Type(14405, "/usr/bin/sorter");
  // Typed at the end of the existing "%1", giving "%1 -q". The program field was cleared first and
  // is therefore replaced as a whole.
  Type(14406, " -q");
  EXPECT_EQ(ListText(), "2 : (Utility,%1,/opt/util,/home/u) (Explorer,%2,explorer,) ");
  m_page->Apply();
  EXPECT_EQ(ListText(), "2 : (Utility,%1 -q,/usr/bin/sorter,/home/u) (Explorer,%2,explorer,) ");
}

TEST_F(ToolsPage, BrowseChoosesTheProgramAndTheFolderThroughThePromptService) {
  auto browse = [&](int edit) {
    // Each browse button is named after the edit it fills: "browse14405" for the program,
    // "browse14407" for the folder.
    auto* button = m_page->findChild<QPushButton*>(QString("browse%1").arg(edit));
    ASSERT_NE(button, nullptr) << edit;
    QTest::mouseClick(button, Qt::LeftButton);
  };
  // Cancel leaves the row as it is.
  browse(14405);
  EXPECT_EQ(EditTexts(), (QStringList{"/opt/util", "%1", "/home/u"}));
  m_prompts.openAnswer = "/usr/local/bin/a tool";
  browse(14405);
  m_prompts.openAnswer = "/data/run 1";
  browse(14407);
  EXPECT_EQ(EditTexts(), (QStringList{"/usr/local/bin/a tool", "%1", "/data/run 1"}));
  // The cancelled request is recorded too, so index 1 is the second program request and index 2
  // the folder request. Both start from the value the edit held at that moment.
  ASSERT_EQ(m_prompts.openRequests.size(), 3u);
  EXPECT_FALSE(m_prompts.openRequests[1].folder);
  EXPECT_EQ(m_prompts.openRequests[1].initial, "/opt/util");
  EXPECT_TRUE(m_prompts.openRequests[2].folder);
  EXPECT_EQ(m_prompts.openRequests[2].initial, "/home/u");
  m_page->Apply();
  EXPECT_EQ(ListText(), "2 : (Utility,%1,/usr/local/bin/a tool,/data/run 1) (Explorer,%2,explorer,) ");
}

TEST_F(ToolsPage, RowNamesWithCommasOrParenthesesAreRefused) {
  Rows()->item(1)->setText("Files, all");
  EXPECT_EQ(m_prompts.messages, QStringList{"The tool name may not contain commas or parentheses"});
  EXPECT_EQ(Rows()->item(1)->text(), "Explorer");
  Rows()->item(1)->setText("Files");
  // An accepted rename makes its row current. Row 0 was current before, so the edits now show the
  // second tool.
  EXPECT_EQ(Rows()->currentRow(), 1);
  EXPECT_EQ(EditTexts(), (QStringList{"explorer", "%2", ""}));

  QListWidgetItem* refused = m_page->NewRow();
  refused->setText("New (copy)");
  // The row is removed as soon as its name is refused, so the test does not touch the item pointer
  // again.
  EXPECT_EQ(Rows()->count(), 2) << "a refused new row goes";
  m_page->Apply();
  EXPECT_EQ(ListText(), "2 : (Utility,%1,/opt/util,/home/u) (Files,%2,explorer,) ");
}

TEST_F(ToolsPage, NewAndDeletedRowsChangeTheListWhenThePageApplies) {
  QTest::mouseClick(m_page->findChild<QPushButton*>("new"), Qt::LeftButton);
  ASSERT_EQ(Rows()->count(), 3);
  Rows()->item(2)->setText("Viewer");
  EXPECT_EQ(Rows()->currentRow(), 2);
  EXPECT_EQ(EditTexts(), (QStringList{"", "", ""}));
  // An empty tool is still a tool: its fields are blank but can be edited, unlike the state
  // without a current row.
  EXPECT_TRUE(Edit(14405)->isEnabled());
  Type(14405, "viewer");
  // Delete acts on the current row, so the first row is selected before the click.
  Rows()->setCurrentRow(0);
  QTest::mouseClick(m_page->findChild<QPushButton*>("delete"), Qt::LeftButton);
  EXPECT_EQ(Rows()->count(), 2);
  m_page->SetApplyOnDestroy();
  // Destroying the page applies the edits, as requested just before. The list outlives the page
  // and can be read afterwards.
  m_page.reset();
  EXPECT_EQ(ListText(), "2 : (Explorer,%2,explorer,) (Viewer,,viewer,) ");
}

TEST_F(ToolsPage, TheArgumentsMenuInsertsAtTheEndOfTheSelection) {
  QLineEdit* args = Edit(14406);
  args->setText("-a -b");
  // The insertion goes to offset 2, the end of the selection, and the selected "-a" stays: "-a -b"
  // becomes "-a%2 -b".
  args->setSelection(0, 2);  // "-a"
  m_page->ArgumentsMenu()->findChild<QAction*>("46103")->trigger();
  EXPECT_EQ(args->text(), "-a%2 -b");
  // Clears the selection, so the next insertion lands at the cursor, after "-b".
  args->setCursorPosition(args->text().size());
  m_page->ArgumentsMenu()->findChild<QAction*>("46102")->trigger();
  EXPECT_EQ(args->text(), "-a%2 -b%1");
  m_page->Apply();
  EXPECT_EQ(m_list.Tools()[0].arguments, "-a%2 -b%1");
}
