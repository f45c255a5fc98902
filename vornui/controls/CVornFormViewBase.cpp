/*
 * Opens the view's context menu at the pointer; without a menu id or a menu source the event goes
 * to QWidget.
 */
#include "vornui/controls/CVornFormViewBase.h"

#include "vornui/controls/ViewMenus.h"

#include <QContextMenuEvent>
#include <QMenu>

CVornFormViewBase::CVornFormViewBase(int templateId, QWidget* parent) : QWidget(parent), m_templateId(templateId) {
  setFocusPolicy(Qt::StrongFocus);
}

void CVornFormViewBase::contextMenuEvent(QContextMenuEvent* event) {
  if (m_contextMenuId == 0 || !m_menus) return QWidget::contextMenuEvent(event);
  // The menu key has no click position, so the menu opens 5 pixels inside the view's top left
  // corner.
  const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(contentsRect().topLeft() + QPoint(5, 5))
                                                                   : event->globalPos();
  if (m_openMenu) m_openMenu->close();
  m_openMenu = PopupViewMenu(*m_menus, m_contextMenuId, *this, at);
  if (m_openMenu) event->accept();
}
