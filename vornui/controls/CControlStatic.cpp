/*
 * Draws a caption along the toolbar that holds it and sizes itself to match. The parent's
 * orientation is looked up afresh at each size query and paint, so the only state is the caption.
 */
#include "vornui/controls/CControlStatic.h"

#include "vornui/controls/ControlGeometry.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QToolBar>

CControlStatic::CControlStatic(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption) {
  // The parent is set in the base constructor, before this class's event() can run, so the first
  // bar is followed from here.
  FollowBar();
}

bool CControlStatic::IsVertical() const {
  auto* bar = qobject_cast<QToolBar*>(parentWidget());
  return bar && bar->orientation() == Qt::Vertical;
}

QSize CControlStatic::sizeHint() const {
  const QFontMetrics fm(font());
  const ControlSize s = CaptionControlSize(fm.horizontalAdvance(m_caption), fm.height(), IsVertical());
  return QSize(s.width, s.height);
}

bool CControlStatic::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) FollowBar();
  return QWidget::event(event);
}

void CControlStatic::FollowBar() {
  auto* bar = qobject_cast<QToolBar*>(parentWidget());
  if (!bar) return;
  // UniqueConnection keeps repeated calls for the same bar from stacking up connections.
  connect(bar, &QToolBar::orientationChanged, this, &CControlStatic::OnBarTurned, Qt::UniqueConnection);
}

void CControlStatic::OnBarTurned() {
  updateGeometry();
  update();
}

void CControlStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  if (!IsVertical()) return p.drawText(rect(), Qt::AlignCenter, m_caption);
  // Read from top to bottom, as a caption on a bar at the side.
  p.translate(width(), 0);
  // After the turn x runs down and y runs left: in a widget 22 wide and 60 high, (60, 22) lands at
  // (0, 60).
  p.rotate(90);
  p.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, m_caption);
}
