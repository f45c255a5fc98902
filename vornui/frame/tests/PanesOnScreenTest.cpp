// Panes of the three window kinds, docked, floated, tabbed and auto-hidden
// through the frame's own operations: each one's colour shows where its dock is.

#include "FramePanes.h"

#include "support/TestEnv.h"
#include "vornui/frame/VornDockingPane.h"
#include "vornui/frame/VornMainFrame.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using frame_test::Kind;
using frame_test::StartOffscreenApplication;
using frame_test::TestPane;

class PanesOnScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartOffscreenApplication();
  }
  void SetUp() override {
    m_frame = std::make_unique<CVornMainFrame>(128);
    ASSERT_TRUE(m_frame->Create());
    m_frame->resize(1200, 900);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
  }

  TestPane* Make(QColor colour, Kind kind, const char* name) { return new TestPane(1, colour, kind, name); }

  static void Settle() {
    for (int i = 0; i < 5; ++i) QTest::qWait(10);
  }

  // Qt moves the tabs that are not selected out of sight instead of hiding them.
  static bool InSight(TestPane* pane) {
    return pane->GetView() && pane->GetView()->isVisible() && !pane->GetView()->visibleRegion().isEmpty();
  }

  // The colour at the middle of the pane's view, grabbed from the window the
  // view is on (the frame when docked, the floating window otherwise).
  static QColor ColourAtView(TestPane* pane) {
    QWidget* view = pane->GetView();
    if (!view || !view->isVisible()) return QColor();
    QWidget* top = view->window();
    const QImage image = top->grab().toImage();
    const QPoint at = view->mapTo(top, view->rect().center());
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio)));
  }

  testsupport::UserFoldersForTest m_folders;
  std::unique_ptr<CVornMainFrame> m_frame;
};

TEST_F(PanesOnScreen, DockedFloatingAndTabbedPanesShowTheirColourWhereTheirDockIs) {
  TestPane* left = Make(Qt::red, Kind::Plain, "Left");
  TestPane* right = Make(Qt::green, Kind::WithToolbar, "Right");
  TestPane* floating = Make(Qt::blue, Kind::WithViewClass, "Floating");
  TestPane* tabbed = Make(Qt::yellow, Kind::Plain, "Tabbed");
  m_frame->AddPane(left, CVornMainFrame::kLeft);
  m_frame->AddPane(right, CVornMainFrame::kRight);
  m_frame->ShowPane(floating);
  m_frame->AddPane(tabbed, CVornMainFrame::kBottom);
  Settle();

  EXPECT_EQ(m_frame->dockWidgetArea(left->GetDockingPane()), Qt::LeftDockWidgetArea);
  EXPECT_EQ(m_frame->dockWidgetArea(right->GetDockingPane()), Qt::RightDockWidgetArea);
  ASSERT_TRUE(floating->GetDockingPane()->isFloating());
  // The docked panes sit on the frame, on their sides.
  EXPECT_EQ(left->GetView()->window(), m_frame.get());
  EXPECT_LT(left->GetView()->mapTo(m_frame.get(), QPoint(0, 0)).x(), m_frame->width() / 2);
  EXPECT_GT(right->GetView()->mapTo(m_frame.get(), QPoint(0, 0)).x(), m_frame->width() / 2);
  EXPECT_EQ(ColourAtView(left), QColor(Qt::red));
  EXPECT_EQ(ColourAtView(right), QColor(Qt::green));
  EXPECT_EQ(ColourAtView(floating), QColor(Qt::blue));
  EXPECT_EQ(ColourAtView(tabbed), QColor(Qt::yellow));
  EXPECT_NE(floating->GetView()->window(), m_frame.get());

  // Tabbed beside the left pane: one of the two shows there at a time.
  m_frame->AttachPane(tabbed, left);
  Settle();
  ASSERT_EQ(m_frame->tabifiedDockWidgets(left->GetDockingPane()),
            QList<QDockWidget*>{tabbed->GetDockingPane()});
  TestPane* front = InSight(tabbed) ? tabbed : left;
  TestPane* back = front == tabbed ? left : tabbed;
  EXPECT_FALSE(InSight(back));
  EXPECT_EQ(ColourAtView(front), front == tabbed ? QColor(Qt::yellow) : QColor(Qt::red));
  back->m_hints.clear();
  back->GetDockingPane()->raise();
  Settle();
  ASSERT_TRUE(InSight(back));
  EXPECT_FALSE(InSight(front));
  EXPECT_EQ(ColourAtView(back), back == tabbed ? QColor(Qt::yellow) : QColor(Qt::red));
  // Shown again, it redraws.
  EXPECT_EQ(back->Codes(), std::vector<int>{19});

  // Docked to the top through the pane's context menu.
  m_frame->SetContextPane(right);
  ASSERT_TRUE(m_frame->Commands().Execute(46096));
  Settle();
  EXPECT_EQ(m_frame->dockWidgetArea(right->GetDockingPane()), Qt::TopDockWidgetArea);
  EXPECT_LT(right->GetView()->mapTo(m_frame.get(), QPoint(0, 0)).y(), m_frame->height() / 2);
  EXPECT_EQ(ColourAtView(right), QColor(Qt::green));
}

TEST_F(PanesOnScreen, AnAutoHiddenPaneLeavesAButtonThatSlidesItOutAndBack) {
  TestPane* hidden = Make(Qt::magenta, Kind::Plain, "Side");
  TestPane* stays = Make(Qt::cyan, Kind::Plain, "Stays");
  m_frame->AddPane(hidden, CVornMainFrame::kRight);
  m_frame->AddPane(stays, CVornMainFrame::kLeft);
  Settle();
  ASSERT_EQ(ColourAtView(hidden), QColor(Qt::magenta));

  m_frame->AutoHidePane(hidden);
  Settle();
  CVornDockingPane* dock = hidden->GetDockingPane();
  EXPECT_TRUE(dock->IsAutoHidden());
  EXPECT_FALSE(dock->isVisible());
  // The button is on the right edge, where the pane was docked.
  QToolButton* button = nullptr;
  for (QToolBar* bar : m_frame->findChildren<QToolBar*>())
    for (QToolButton* b : bar->findChildren<QToolButton*>())
      if (b->text() == "Side") {
        button = b;
        EXPECT_EQ(m_frame->toolBarArea(bar), Qt::RightToolBarArea);
      }
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(ColourAtView(stays), QColor(Qt::cyan));

  QTest::mouseClick(button, Qt::LeftButton);
  Settle();
  ASSERT_TRUE(dock->isVisible());
  EXPECT_EQ(ColourAtView(hidden), QColor(Qt::magenta));
  // Out at the right edge of the client area, as wide as the pane's default.
  QWidget* client = m_frame->centralWidget();
  EXPECT_EQ(dock->geometry().right(), client->mapToGlobal(QPoint(client->width() - 1, 0)).x());
  EXPECT_EQ(dock->geometry().top(), client->mapToGlobal(QPoint(0, 0)).y());

  // Auto-hiding it again closes the slide-out; ShowPane slides it out again.
  m_frame->AutoHidePane(hidden);
  Settle();
  EXPECT_FALSE(dock->isVisible());
  EXPECT_TRUE(dock->IsAutoHidden());
  m_frame->ShowPane(hidden);
  Settle();
  EXPECT_TRUE(dock->isVisible());

  // Docked again through the context menu, the button goes.
  m_frame->SetContextPane(hidden);
  ASSERT_TRUE(m_frame->Commands().Execute(46098));
  Settle();
  EXPECT_FALSE(dock->IsAutoHidden());
  EXPECT_EQ(m_frame->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
  EXPECT_EQ(ColourAtView(hidden), QColor(Qt::magenta));
  bool buttonLeft = false;
  for (QToolButton* b : m_frame->findChildren<QToolButton*>())
    if (b->text() == "Side" && b->isVisible()) buttonLeft = true;
  EXPECT_FALSE(buttonLeft);
}

// Opens the context menu with a right click sent to `target` at `at`, and
// gives back the texts of the menu that showed (sub-menu items after ">").
std::vector<QString> RightClickMenu(QWidget* target, QPoint at) {
  std::vector<QString> texts;
  QTimer::singleShot(0, [&texts] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      texts.push_back(a->text());
      if (a->menu())
        for (QAction* sub : a->menu()->actions()) texts.push_back(">" + sub->text());
    }
    menu->close();
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
  QCoreApplication::sendEvent(target, &e);
  return texts;
}

TEST_F(PanesOnScreen, RightClickOnAPaneOrItsTabOpensTheContextMenuForIt) {
  TestPane* a = Make(Qt::red, Kind::WithToolbar, "First");
  TestPane* b = Make(Qt::green, Kind::Plain, "Second");
  m_frame->AddPane(a, CVornMainFrame::kLeft);
  m_frame->AddPane(b, CVornMainFrame::kLeft);
  Settle();
  const std::vector<QString> expected{"Toggle Toolbar", "Hide Window Title Bars", "Float and Center", "Dock To",
                                      ">Top", ">Bottom", ">Left", ">Right"};
  EXPECT_EQ(RightClickMenu(a->GetDockingPane(), QPoint(5, 5)), expected);
  EXPECT_EQ(m_frame->GetContextPane(), a);

  m_frame->AttachPane(b, a);
  Settle();
  TestPane* selected = InSight(a) ? a : b;
  QTabBar* bar = nullptr;
  for (QTabBar* t : m_frame->findChildren<QTabBar*>())
    if (t->isVisible() && t->count() == 2) bar = t;
  ASSERT_NE(bar, nullptr);
  m_frame->SetContextPane(nullptr);
  const QPoint at = bar->mapTo(m_frame.get(), bar->tabRect(bar->currentIndex()).center());
  EXPECT_EQ(RightClickMenu(m_frame.get(), at), expected);
  EXPECT_EQ(m_frame->GetContextPane(), selected);
}

}  // namespace
