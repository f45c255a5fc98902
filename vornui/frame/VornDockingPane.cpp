#include "vornui/frame/VornDockingPane.h"

#include "vornui/frame/VornMainFrame.h"

#include <QCloseEvent>
#include <QContextMenuEvent>

CVornDockingPane::CVornDockingPane(CVornMainFrame* frame, std::uint32_t id, CVornPane* pane)
    : QDockWidget(frame), m_frame(frame), m_id(id), m_pane(pane) {
  setObjectName(QString::number(id));
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Also fires when its tab is selected, which a show event does not.
  connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible && m_pane) m_frame->OnDockingPaneShown(this);
  });
}

void CVornDockingPane::SetOptions(int options) {
  m_options = options;
  QDockWidget::DockWidgetFeatures f = features();
  f.setFlag(QDockWidget::DockWidgetClosable, !(options & 0x1));
  setFeatures(f);
}

void CVornDockingPane::closeEvent(QCloseEvent* e) {
  QDockWidget::closeEvent(e);
  if (e->isAccepted() && m_pane) m_frame->OnDockingPaneClosed(this);
}

void CVornDockingPane::contextMenuEvent(QContextMenuEvent* e) {
  if (!m_pane) return QDockWidget::contextMenuEvent(e);
  m_frame->OnPaneContextMenu(m_pane, e->globalPos());
  e->accept();
}
