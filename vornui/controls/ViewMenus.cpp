#include "vornui/controls/ViewMenus.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace {

// Each menu asks the view's handlers as it opens, its sub-menus included.
void UpdateBeforeShow(ViewMenus& menus, QMenu* menu, QWidget* view) {
  QObject::connect(menu, &QMenu::aboutToShow, view, [&menus, menu, view] { menus.UpdateMenu(*menu, view); });
  for (QAction* action : menu->actions())
    if (QMenu* sub = action->menu()) UpdateBeforeShow(menus, sub, view);
}

}  // namespace

QMenu* PopupViewMenu(ViewMenus& menus, int menuId, QWidget& view, const QPoint& globalPos) {
  QMenu* menu = menus.CreateContextMenu(menuId, &view);
  if (!menu) return nullptr;
  // Goes when closed, or with the view.
  menu->setParent(&view, menu->windowFlags());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  UpdateBeforeShow(menus, menu, &view);
  menu->popup(globalPos);
  return menu;
}
