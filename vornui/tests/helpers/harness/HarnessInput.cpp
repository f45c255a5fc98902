/*
 * Operates menus, toolbars and dialogs by sending mouse and key events to the widgets, so that Qt
 * handles them much as it would a user's input. Menu items are found by their visible text, and a
 * path of texts leads through nested sub-menus. Functions that can fail return false or null and
 * put the reason in why. Since Qt opens windows and moves bars through its event loop, most steps
 * wait for the visible result before going on. OpenMenuPath leaves its menus open on success, and
 * CloseMenus is there to dismiss them.
 */
#include "HarnessInput.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionToolBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

namespace harness {

namespace {

// Takes the text by value because remove changes it in place. Mnemonic marks go, so "&Tools" is
// matched as "Tools".
QString Plain(QString text) { return text.remove('&'); }

// Serves menu bars, menus and torn-off menus alike, since actions() belongs to QWidget. Of several
// items with the same text the first one wins; hidden items are not found.
QAction* ItemOf(const QWidget& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (!a->isSeparator() && a->isVisible() && Plain(a->text()) == text) return a;
  return nullptr;
}

// The move comes first so that the item is under the pointer and current before the press, as with
// a real mouse.
void ClickItem(QMenu* menu, QAction* item) {
  const QPoint at = menu->actionGeometry(item).center();
  QTest::mouseMove(menu, at);
  QTest::mouseClick(menu, Qt::LeftButton, {}, at);
}

// Clicks a sub-menu's item so that the sub-menu opens; the sub-menu, or null.
QMenu* OpenSubMenu(QMenu* menu, QAction* item, QString& why) {
  QMenu* sub = item->menu();
  if (!sub) {
    why = Plain(item->text()) + " has no sub-menu";
    return nullptr;
  }
  ClickItem(menu, item);
  // A click opens a sub-menu on some styles only; the arrow key on all.
  if (!QTest::qWaitFor([sub] { return sub->isVisible(); }, 300)) QTest::keyClick(menu, Qt::Key_Right);
  // The click gets 300 ms to open the sub-menu, then the Right key is sent, which acts on the item
  // the click made current. The long wait follows either way and returns at once if the sub-menu
  // is already visible.
  if (!QTest::qWaitFor([sub] { return sub->isVisible(); }, 10000)) {
    why = "sub-menu " + Plain(item->text()) + " did not open";
    return nullptr;
  }
  return sub;
}

// Clicks each item of path in turn: a sub-menu's item opens it, the last
// one is triggered.
bool ClickPath(QMenu* menu, const QStringList& path, QString& why) {
  // For the path Theme, Icy Grey the first pass opens the Theme sub-menu and makes it the current
  // menu; the second finds Icy Grey there and clicks it.
  for (int i = 0; i < path.size(); ++i) {
    QAction* item = ItemOf(*menu, path[i]);
    if (!item) {
      why = "no item " + path[i] + " in menu " + Plain(menu->title());
      // Closing the menu matters when it was opened with exec(), which does not return while the
      // menu stays open.
      menu->close();
      return false;
    }
    if (i + 1 == path.size()) {
      ClickItem(menu, item);
      return true;
    }
    QMenu* sub = OpenSubMenu(menu, item, why);
    if (!sub) return false;
    menu = sub;
  }
  return true;
}

}  // namespace

// The open callback may block until the menu closes, as QMenu::exec does, so the picking cannot
// simply follow the call. A timer does it instead, from whichever event loop is running at the
// time.
bool PickFromPopup(const std::function<void()>& open, const QStringList& path, QString& why) {
  bool done = false, ok = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    // Stopped before the clicks, because ClickPath processes events while it waits and another
    // tick would start a second pick in the middle of the first.
    poll.stop();
    ok = ClickPath(menu, path, why);
    done = true;
  });
  poll.start();
  open();
  // If open blocked, the pick is already done and this returns at once; if it did not, the timer
  // gets its chance to run during this wait.
  if (!QTest::qWaitFor([&] { return done; }, 15000)) {
    poll.stop();
    why = "no menu opened";
    return false;
  }
  return ok;
}

bool PickFromMenuBar(QMenuBar& bar, const QStringList& path, QString& why) {
  QAction* top = ItemOf(bar, path.value(0));
  if (!top || !top->menu()) {
    why = "no menu " + path.value(0) + " in the menu bar";
    return false;
  }
  // The bar's own item is clicked to open the popup, and only the rest of the path is looked up
  // inside it: Window, Theme, Icy Grey leaves Theme, Icy Grey.
  return PickFromPopup([&] { QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(top).center()); },
                       path.mid(1), why);
}

bool PickFromContextMenu(QWidget& widget, QPoint pos, const QStringList& path, QString& why) {
  return PickFromPopup(
      [&] {
        // What the window system sends for a right click: the press, then
        // the context menu event to the widget under the mouse.
        QWidget* target = widget.childAt(pos) ? widget.childAt(pos) : &widget;
        // Mouse events carry positions relative to the widget that receives them, so pos has to be
        // converted from the outer widget to the child under it.
        const QPoint local = target->mapFrom(&widget, pos);
        QTest::mousePress(target, Qt::RightButton, {}, local);
        QContextMenuEvent e(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
        // Delivered synchronously: if the handler runs the menu with exec(), the whole pick
        // happens inside this call and the release follows it.
        QApplication::sendEvent(target, &e);
        QTest::mouseRelease(target, Qt::RightButton, {}, local);
      },
      path, why);
}

QMenu* OpenMenuPath(QMenuBar& bar, const QStringList& path, QString& why) {
  QAction* top = ItemOf(bar, path.value(0));
  if (!top || !top->menu()) {
    why = "no menu " + path.value(0);
    return nullptr;
  }
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(top).center());
  QMenu* menu = top->menu();
  if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 10000)) {
    why = "menu " + path.value(0) + " did not open";
    return nullptr;
  }
  for (int i = 1; i < path.size(); ++i) {
    QAction* item = ItemOf(*menu, path[i]);
    QMenu* sub = item ? OpenSubMenu(menu, item, why) : nullptr;
    if (!sub) {
      // When the item exists but its sub-menu does not open, OpenSubMenu has already given the
      // reason, which is kept.
      if (!item) why = "no sub-menu " + path[i];
      CloseMenus();
      return nullptr;
    }
    menu = sub;
  }
  return menu;
}

void CloseMenus() {
  // Escape, as a user leaves menus: closing them from code leaves the menu
  // bar in its menu mode, where it takes the keys.
  for (int i = 0; i < 10 && QApplication::activePopupWidget(); ++i) {
    // Escape goes to the innermost popup and leaves one level at a time. Ten rounds bound the loop
    // should a popup stay open.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTest::qWait(5);
  }
}

QStringList DescribeMenu(const QMenu& menu) {
  QStringList lines;
  for (QAction* a : menu.actions()) {
    if (a->isSeparator() || !a->isVisible()) continue;
    // Spaces become underscores because the reader of these lines splits fields at white space:
    // "Text Below Icons" is reported as Text_Below_Icons.
    lines << QString("item text=%1 checked=%2 enabled=%3")
                 .arg(Plain(a->text()).replace(' ', '_'))
                 .arg(int(a->isChecked()))
                 .arg(int(a->isEnabled()));
  }
  return lines;
}

QWidget* TearOff(QMenuBar& bar, const QStringList& path, QString& why) {
  QMenu* menu = OpenMenuPath(bar, path, why);
  if (!menu) return nullptr;
  if (!menu->isTearOffEnabled()) {
    why = "menu " + path.last() + " has no tear-off strip";
    CloseMenus();
    return nullptr;
  }
  // The strip runs along the top inside the menu's frame.
  const int frame = menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu) +
                    menu->style()->pixelMetric(QStyle::PM_MenuVMargin, nullptr, menu);
  const int strip = menu->style()->pixelMetric(QStyle::PM_MenuTearoffHeight, nullptr, menu);
  // The middle of the strip: with a frame of 3 and a strip of 10 pixels the click lands at y = 3 +
  // 5 = 8.
  const QPoint at(menu->width() / 2, frame + strip / 2);
  QTest::mouseMove(menu, at);
  QTest::mouseClick(menu, Qt::LeftButton, {}, at);
  QWidget* torn = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        // Qt keeps the class of torn-off menus private, so the window is recognised by its class
        // name, and by the title it shares with the menu.
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->inherits("QTornOffMenu") && w->isVisible() && w->windowTitle() == menu->windowTitle()) torn = w;
        return torn != nullptr;
      },
      10000);
  if (!torn) why = "no torn-off window titled " + menu->windowTitle();
  return torn;
}

bool ClickTornOffItem(QWidget& tornOff, const QString& text, QString& why) {
  // A torn-off window is itself a QMenu, so its items can be clicked in the same way as those of
  // an ordinary menu.
  auto* menu = qobject_cast<QMenu*>(&tornOff);
  QAction* item = ItemOf(tornOff, text);
  if (!menu || !item) {
    why = "no item " + text + " in the torn-off menu";
    return false;
  }
  ClickItem(menu, item);
  return true;
}

bool DragToolbarAway(QToolBar& bar, QPoint by, QString& why) {
  if (!bar.isVisible() || !bar.isMovable()) {
    why = "the toolbar is not shown or cannot move";
    return false;
  }
  // Where the handle lies depends on the style, so the style is asked. It needs the Movable
  // feature to give a handle at all, and the orientation to choose the bar's edge.
  QStyleOptionToolBar option;
  option.initFrom(&bar);
  option.features = QStyleOptionToolBar::Movable;
  option.state |= bar.orientation() == Qt::Horizontal ? QStyle::State_Horizontal : QStyle::State_None;
  const QRect handle = bar.style()->subElementRect(QStyle::SE_ToolBarHandle, &option, &bar);
  if (handle.isEmpty()) {
    why = "the toolbar has no handle";
    return false;
  }
  const QPoint press = handle.center();
  // The path is kept in global coordinates because the bar itself moves during the drag; each step
  // converts back using the bar's position at that moment.
  const QPoint start = bar.mapToGlobal(press);
  QTest::mousePress(&bar, Qt::LeftButton, {}, press);
  // Off the bar's row first, so that the drag unplugs it rather than moving
  // it along its line; then on in steps, as a hand would.
  const QPoint offRow(0, -2 * bar.height());
  QTest::mouseMove(&bar, bar.mapFromGlobal(start + offRow));
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) {
    // Goes in a straight line from offRow to by. With a bar 30 high and by = (400, 200), offRow is
    // (0, -60); step 4 is at (200, 70) and step 8 exactly at (400, 200).
    QTest::mouseMove(&bar, bar.mapFromGlobal(start + offRow + (by - offRow) * i / steps));
    QTest::qWait(5);
  }
  const QPoint end = start + by;
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.mapFromGlobal(end));
  if (!QTest::qWaitFor([&bar] { return bar.isFloating(); }, 10000)) {
    why = "the toolbar did not float";
    return false;
  }
  return true;
}

bool ClickToolButton(QToolBar& bar, const QString& text, QString& why) {
  for (QAction* a : bar.actions()) {
    if (Plain(a->text()) != text) continue;
    QWidget* button = bar.widgetForAction(a);
    // A button can exist and still be hidden, for example when the bar is too short to show it;
    // that counts as not found.
    if (!button || !button->isVisible()) break;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
  }
  why = "no button " + text + " in sight on toolbar " + bar.objectName();
  return false;
}

QDialog* ModalDialog(QString& why) {
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  if (!dialog) why = "no dialog is open";
  return dialog;
}

QStringList DescribeDialog(QDialog& dialog) {
  QStringList lines;
  QStringList tabs;
  auto* pages = dialog.findChild<QTabWidget*>();
  for (int i = 0; pages && i < pages->count(); ++i) tabs << QString(pages->tabText(i)).replace(' ', '_');
  lines << QString("dialog tabs=%1 current=%2")
               .arg(tabs.join(','))
               .arg(pages ? QString(pages->tabText(pages->currentIndex())).replace(' ', '_') : QString("-"));
  // Only check boxes on the current tab page are listed, so another page must be opened first. A
  // dialog without tabs is searched as a whole and reports "-" as its current tab.
  QWidget* page = pages ? pages->currentWidget() : &dialog;
  for (QCheckBox* box : page->findChildren<QCheckBox*>())
    lines << QString("check id=%1 checked=%2 enabled=%3")
                 .arg(box->objectName())
                 .arg(int(box->isChecked()))
                 .arg(int(box->isEnabled()));
  return lines;
}

// The title must match the tab's text exactly, with its spaces, not in the underscored form that
// DescribeDialog prints.
bool ClickDialogTab(QDialog& dialog, const QString& title, QString& why) {
  auto* pages = dialog.findChild<QTabWidget*>();
  QTabBar* tabs = pages ? pages->tabBar() : nullptr;
  for (int i = 0; tabs && i < tabs->count(); ++i)
    if (tabs->tabText(i) == title) {
      QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
      // A click does not prove that the page changed, for instance on a disabled tab, so the
      // current index is checked.
      if (pages->currentIndex() == i) return true;
      why = "the tab did not open";
      return false;
    }
  why = "no tab " + title;
  return false;
}

bool ClickNamed(QWidget& within, const QString& name, QString& why) {
  auto* target = within.findChild<QWidget*>(name);
  if (!target || !target->isVisible()) {
    why = "no control " + name + " in sight";
    return false;
  }
  // A check box takes a click on its box or its text, not on empty space
  // beside them.
  QPoint at = target->rect().center();
  // Aims just past the middle of the indicator: 16 pixels wide gives x = 9, still inside the box.
  if (qobject_cast<QCheckBox*>(target))
    at = QPoint(target->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 1, target->height() / 2);
  QTest::mouseClick(target, Qt::LeftButton, {}, at);
  return true;
}

}  // namespace harness
