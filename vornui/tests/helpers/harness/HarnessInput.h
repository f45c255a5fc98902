#pragma once
// Real input for the harness: mouse clicks on menus (a menu bar's, a
// context menu that blocks in its own loop, a torn-off one), keys, and a
// toolbar dragged off by its handle. Each returns false, with the reason,
// when the widgets it needs did not appear.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace harness {

// Runs `open`, which makes a menu pop up (it may block in the menu's own
// loop), and clicks the items of path in that menu and its sub-menus.
bool PickFromPopup(const std::function<void()>& open, const QStringList& path, QString& why);
// Clicks the menu bar's menu of path[0], then the rest of the path in it.
bool PickFromMenuBar(QMenuBar& bar, const QStringList& path, QString& why);
// Right-clicks the widget at pos (its own coordinates) and picks path from
// the context menu that opens.
bool PickFromContextMenu(QWidget& widget, QPoint pos, const QStringList& path, QString& why);
// Opens the menu bar's menu of path[0] and the sub-menus of the rest; the
// last one opened, or null (with every menu closed).
QMenu* OpenMenuPath(QMenuBar& bar, const QStringList& path, QString& why);
void CloseMenus();
// "item text=<text, blanks as _> checked=<0|1> enabled=<0|1>" per item in sight.
QStringList DescribeMenu(const QMenu& menu);
// Opens path's menu from the menu bar and clicks its tear-off strip; the
// torn-off menu's window, or null.
QWidget* TearOff(QMenuBar& bar, const QStringList& path, QString& why);
// Clicks the item of that text in a torn-off menu's window.
bool ClickTornOffItem(QWidget& tornOff, const QString& text, QString& why);
// Presses the toolbar's handle, drags it off its row and on until it is
// this far from where it was, then lets go.
bool DragToolbarAway(QToolBar& bar, QPoint by, QString& why);

// Clicks the toolbar's button of that text.
bool ClickToolButton(QToolBar& bar, const QString& text, QString& why);
// The modal dialog that is open, or null.
QDialog* ModalDialog(QString& why);
// "dialog tabs=<titles> current=<title>" (blanks as _), then
// "check id=<name> checked=<0|1> enabled=<0|1>" per check box of the page shown.
QStringList DescribeDialog(QDialog& dialog);
// Clicks the tab of that title in the dialog's page list.
bool ClickDialogTab(QDialog& dialog, const QString& title, QString& why);
// Clicks the child of that object name (a check box on its box).
bool ClickNamed(QWidget& within, const QString& name, QString& why);

}  // namespace harness
