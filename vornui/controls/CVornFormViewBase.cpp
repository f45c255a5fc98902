#include "vornui/controls/CVornFormViewBase.h"

#include "vornui/controls/ViewMenus.h"

#include <QContextMenuEvent>
#include <QMenu>

CVornFormViewBase::CVornFormViewBase(int templateId, QWidget* parent) : QWidget(parent), m_templateId(templateId) {
  setFocusPolicy(Qt::StrongFocus);
}

void CVornFormViewBase::contextMenuEvent(QContextMenuEvent* event) {
  if (m_contextMenuId == 0 || !m_menus) return QWidget::contextMenuEvent(event);
  QMenu* menu = m_menus->CreateContextMenu(m_contextMenuId, this);
  if (!menu) return;
  // Goes when closed, or with the view.
  menu->setParent(this, menu->windowFlags());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  UpdateBeforeShow(menu);
  if (m_openMenu) m_openMenu->close();
  m_openMenu = menu;
  const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(contentsRect().topLeft() + QPoint(5, 5))
                                                                   : event->globalPos();
  menu->popup(at);
  event->accept();
}

void CVornFormViewBase::UpdateBeforeShow(QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    if (m_menus) m_menus->UpdateMenu(*menu, this);
  });
  for (QAction* action : menu->actions())
    if (QMenu* sub = action->menu()) UpdateBeforeShow(sub);
}
