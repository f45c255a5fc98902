// The customize sheets of the frame and of a pane: their pages, and options
// that take effect as soon as a box is ticked.

#include "FramePanes.h"

#include "support/TestEnv.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/frame/VornMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeySequenceEdit>
#include <QTreeWidget>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using frame_test::Kind;
using frame_test::TestPane;

// The sheets are modal, so checks cannot simply follow the command that opens one. WhenShown
// queues them to run inside the sheet's own event loop, and the two list helpers turn its pages
// and lists into plain vectors that can be compared whole.
class Customize : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt reads the platform name while the application is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // outlive this function.
    static int argc = 1;
    static char name[] = "vornui_frame_tests";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one that already exists is kept.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }

  // Runs `inside` on the modal sheet once it shows, then closes it.
  static void WhenShown(std::function<void(QDialog&)> inside, bool* ran) {
    // A zero timer fires when an event loop next runs, which here is the sheet's. Call this before
    // the command that opens the sheet, and keep ran alive until the timer has fired.
    QTimer::singleShot(0, [inside, ran] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // Without a modal dialog ran stays false, so a caller that checks it fails instead of
      // passing with its checks skipped.
      if (!d) return;
      // A failed ASSERT inside the callback returns from the callback only. Control still comes
      // back here and the sheet is closed, so the modal loop ends.
      inside(*d);
      *ran = true;
      d->reject();
    });
  }

  static std::vector<QString> PageTitles(QDialog& d) {
    std::vector<QString> titles;
    auto* tabs = d.findChild<QTabWidget*>();
    // Without a tab widget the result is empty, which fails the comparison in the caller instead
    // of reading through null.
    for (int i = 0; tabs && i < tabs->count(); ++i) titles.push_back(tabs->tabText(i));
    return titles;
  }

  static std::vector<QString> Items(QListWidget* list) {
    std::vector<QString> items;
    // A null list likewise gives an empty result.
    for (int i = 0; list && i < list->count(); ++i) items.push_back(list->item(i)->text());
    return items;
  }

  testsupport::UserFoldersForTest m_folders;
};

TEST_F(Customize, TheFramesSheetHasItsPagesAndItsOptionsApplyAtOnce) {
  CVornMainFrame frame(128);
  ASSERT_TRUE(frame.Create());
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  // The recorder has to exist before the reset button is clicked inside the sheet, so that the
  // question is recorded.
  vornui::RecordedPrompts prompts;
  bool ran = false;
  WhenShown(
      [&](QDialog& d) {
        // The frame hosts the user tools: their menu and their page.
        EXPECT_EQ(PageTitles(d), (std::vector<QString>{"Commands", "Keyboard", "Run Menu", "Options"}));
        auto* categories = d.findChild<QListWidget*>("Categories");
        EXPECT_EQ(Items(categories), (std::vector<QString>{"Run", "Window", "All Commands"}));
        ASSERT_NE(categories, nullptr);
        // Row 1 is Window. The command list depends on the chosen category, so it is read only
        // after this call.
        categories->setCurrentRow(1);
        const std::vector<QString> window = Items(d.findChild<QListWidget*>("Commands"));
        EXPECT_NE(std::find(window.begin(), window.end(), "Icy Grey"), window.end());

        // The boxes are found by object names that are numbers in text form, and all four pointers
        // are checked together before the first is used.
        auto* fullMenus = d.findChild<QCheckBox*>("46078");
        auto* afterDelay = d.findChild<QCheckBox*>("46079");
        auto* large = d.findChild<QCheckBox*>("46081");
        auto* under = d.findChild<QCheckBox*>("46068");
        ASSERT_TRUE(fullMenus && afterDelay && large && under);
        EXPECT_EQ(fullMenus->text(), "Always show full me&nus");
        EXPECT_TRUE(fullMenus->isChecked());
        // The delay box is greyed while full menus are always shown. The click below clears that
        // box, which frees this one and sets the frame's option to false while the sheet is still
        // open.
        EXPECT_FALSE(afterDelay->isEnabled());
        fullMenus->click();
        EXPECT_TRUE(afterDelay->isEnabled());
        EXPECT_FALSE(frame.BarOptions().alwaysShowFullMenus);
        ASSERT_NE(d.findChild<QLabel*>("46084"), nullptr);
        ASSERT_NE(d.findChild<QLabel*>("46083"), nullptr);

        auto* standard = frame.findChild<QToolBar*>("Standard");
        ASSERT_NE(standard, nullptr);
        // Taken before the click, because only growth is checked and not an exact size.
        const QSize smallIcons = standard->iconSize();
        large->click();
        EXPECT_GT(standard->iconSize().width(), smallIcons.width());
        under->click();
        EXPECT_EQ(standard->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_TRUE(frame.GuiOptions().m_bTextBelowToolbarIcons);

        // The keyboard page sets a command's keys.
        auto* shortcuts = d.findChild<QTreeWidget*>("Shortcuts");
        ASSERT_NE(shortcuts, nullptr);
        // Without further flags the search covers top-level rows and the first column. The size
        // check then makes index 0 valid and shows that the command is listed once.
        const QList<QTreeWidgetItem*> icy = shortcuts->findItems("Icy Grey", Qt::MatchExactly);
        ASSERT_EQ(icy.size(), 1);
        const QList<QTreeWidgetItem*> hide = shortcuts->findItems("Hide Window Title Bars", Qt::MatchExactly);
        ASSERT_EQ(hide.size(), 1);
        EXPECT_EQ(hide[0]->text(1), "Ctrl+T");
        // The row is made current first because the key edit, Assign and Remove are expected to
        // work on this command.
        shortcuts->setCurrentItem(icy[0]);
        d.findChild<QKeySequenceEdit*>("KeyEdit")->setKeySequence(QKeySequence("Ctrl+Shift+G"));
        d.findChild<QPushButton*>("Assign")->click();
        // The action itself has the new keys while the sheet is open, and the row's second column
        // follows.
        EXPECT_EQ(frame.Commands().Action(46009)->shortcut(), QKeySequence("Ctrl+Shift+G"));
        EXPECT_EQ(icy[0]->text(1), "Ctrl+Shift+G");
        d.findChild<QPushButton*>("Remove")->click();
        EXPECT_TRUE(frame.Commands().Action(46009)->shortcut().isEmpty());

        d.findChild<QPushButton*>("46080")->click();
        // One request in total, so none of the changes made earlier on the sheet asked a question.
        ASSERT_EQ(prompts.Requests().size(), 1u);
        EXPECT_EQ(prompts.Requests()[0].text, "Are you sure you want to reset the data?");
        EXPECT_EQ(prompts.Requests()[0].buttons, vornui::PromptButtons::YesNo);
        EXPECT_EQ(prompts.Requests()[0].defaultAnswer, vornui::PromptAnswer::No);
      },
      &ran);
  // Execute returns only after the callback has rejected the sheet, so ran can be read on the next
  // line.
  ASSERT_TRUE(frame.Commands().Execute(46004));
  EXPECT_TRUE(ran);
  frame.Commands().UpdateAll();
  // Box 46068 on the sheet and command 46005 show the same option, and closing with reject did not
  // undo it.
  EXPECT_TRUE(frame.Commands().Action(46005)->isChecked());
}

// Supplies a tools page, so that m_bShowToolsPage alone decides whether the page is shown. The
// parent owns the returned widget.
class ToolsFrame : public CVornMainFrame {
 public:
  ToolsFrame() : CVornMainFrame(128) {}

 protected:
  QWidget* CreateToolsPage(QWidget* parent) override { return new QWidget(parent); }
};

TEST_F(Customize, TheToolsPageShowsOnlyWhenTheFlagIsSet) {
  ToolsFrame frame;
  ASSERT_TRUE(frame.Create());
  // Both passes use the same frame, so the flag has to be read each time the sheet opens.
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    frame.m_bShowToolsPage = flag;
    // Declared inside the loop, so the second pass cannot succeed on the first pass's result.
    bool ran = false;
    std::vector<QString> titles;
    // The titles are copied out because the sheet is closed by the time they are compared.
    WhenShown([&](QDialog& d) { titles = PageTitles(d); }, &ran);
    ASSERT_TRUE(frame.Commands().Execute(35001));
    ASSERT_TRUE(ran);
    const std::vector<QString> withTools{"Commands", "Keyboard", "Tools", "Options"};
    const std::vector<QString> without{"Commands", "Keyboard", "Options"};
    // Tools stands where the plain frame has Run Menu; with the flag off neither page appears.
    EXPECT_EQ(titles, flag ? withTools : without);
  }
}

TEST_F(Customize, APanesSheetListsItsToolbarAndSetsItsIconsAtOnce) {
  CVornMainFrame frame(128);
  ASSERT_TRUE(frame.Create());
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  auto* pane = new TestPane(1, Qt::red, Kind::WithToolbar);
  frame.AddPane(pane, CVornMainFrame::kLeft);
  // The pane's inner window may appear some time after AddPane returns, and the action below is
  // looked up inside it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane->GetFrameWindow() != nullptr; }, 5000));
  QAction* customize = pane->GetFrameWindow()->findChild<QAction*>("35001");
  ASSERT_NE(customize, nullptr);
  bool ran = false;
  WhenShown(
      [&](QDialog& d) {
        EXPECT_EQ(PageTitles(d), (std::vector<QString>{"Commands", "Options"}));
        // The only category is the title passed to SetToolBar, and its only command is the action
        // that LoadToolBar added.
        EXPECT_EQ(Items(d.findChild<QListWidget*>("Categories")), std::vector<QString>{"Test Bar"});
        EXPECT_EQ(Items(d.findChild<QListWidget*>("Commands")), std::vector<QString>{"Go"});
        auto* under = d.findChild<QCheckBox*>("46068");
        auto* large = d.findChild<QCheckBox*>("46069");
        ASSERT_TRUE(under && large);
        EXPECT_EQ(large->text(), "Show Large Icons");
        EXPECT_FALSE(large->isChecked());
        large->click();
        // Read from the pane while the sheet is still open, which shows that no confirmation is
        // needed.
        EXPECT_TRUE(pane->GetLargeIcons());
        under->click();
        EXPECT_TRUE(pane->GetTextBelowIcons());
      },
      &ran);
  // As with Execute, this returns only after the sheet has closed.
  customize->trigger();
  EXPECT_TRUE(ran);
}

}  // namespace
