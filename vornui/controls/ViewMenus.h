#pragma once
// What a view's context menu needs from the main frame: its menus by
// resource id, with their commands routed to the view, and the update
// handlers that enable and check their items. The frame implements it.

class QMenu;
class QPoint;
class QWidget;

class ViewMenus {
 public:
  virtual ~ViewMenus() = default;
  // A new menu holding the first sub-menu of the menu resource, its
  // commands going to view; null when there is no such menu. The caller
  // owns it.
  virtual QMenu* CreateContextMenu(int menuId, QWidget* view) = 0;
  // Before the menu (or one of its sub-menus) opens: enables and checks
  // its items against the view's handlers, including the first item of
  // each sub-menu; items that a handler removes are skipped.
  virtual void UpdateMenu(QMenu& menu, QWidget* view) = 0;
};

// Opens the first sub-menu of the menu resource at globalPos for view, its
// items updated by the view's handlers as it opens; the menu (deleted when
// closed), or null when there is no such menu.
QMenu* PopupViewMenu(ViewMenus& menus, int menuId, QWidget& view, const QPoint& globalPos);
