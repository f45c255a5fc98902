#pragma once
// Real input for the harness: mouse clicks on menus (a menu bar's, a
// context menu that blocks in its own loop, a torn-off one), keys, and a
// toolbar dragged off by its handle. Each returns false, with the reason,
// when the widgets it needs did not appear.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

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
// Opens path's menu from the menu bar and clicks its tear-off strip; the
// torn-off menu's window, or null.
QWidget* TearOff(QMenuBar& bar, const QStringList& path, QString& why);
// Clicks the item of that text in a torn-off menu's window.
bool ClickTornOffItem(QWidget& tornOff, const QString& text, QString& why);
// Presses the toolbar's handle, drags it off its row and on until it is
// this far from where it was, then lets go.
bool DragToolbarAway(QToolBar& bar, QPoint by, QString& why);

}  // namespace harness
