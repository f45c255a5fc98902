/*
 * Shows one line of text near the cursor once a single-shot timer runs out, and watches the owner
 * through an event filter to take it down again. ShowTipWindow records the rectangle and point,
 * the timer leads to ShowNow, and the filter keeps the point current or cancels both timer and
 * tip. Rectangle and point are in owner coordinates throughout. Presses that land on the tip go
 * through Reissue, which hides it before passing them on.
 */
#include "vorncontrol/frame/CVornTipWindow.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {
// Below the cursor's hot spot, clear of the pointer.
constexpr int kBelowCursor = 20;
}  // namespace

CVornTipWindow::CVornTipWindow(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAutoFillBackground(false);
  m_delay = new QTimer(this);
  m_delay->setSingleShot(true);
  connect(m_delay, &QTimer::timeout, this, [this] { ShowNow(); });
  // m_owner is still null here, so Create gets past its early return and installs the event
  // filter.
  Create(owner);
}

bool CVornTipWindow::Create(QWidget* owner) {
  if (m_owner == owner && owner != nullptr) return true;
  if (m_owner) m_owner->removeEventFilter(this);
  m_owner = owner;
  if (!m_owner) return false;
  m_owner->installEventFilter(this);
  return true;
}

void CVornTipWindow::SetTipText(const QString& text) {
  m_text = text;
  // A hidden tip needs no resize, since ShowNow measures the text again before showing.
  if (isVisible()) {
    resize(fontMetrics().horizontalAdvance(m_text) + 2 * m_margin.width() + 2,
           fontMetrics().height() + 2 * m_margin.height() + 2);
    update();
  }
}

void CVornTipWindow::SetMargin(QSize margin) { m_margin = margin; }

void CVornTipWindow::ShowTipWindow(const QRect& rect, QPoint point, int delayMs) {
  m_rect = rect;
  m_point = point;
  hide();
  if (delayMs <= 0)
    ShowNow();
  else
    m_delay->start(delayMs);
}

void CVornTipWindow::HideTipWindow() {
  m_delay->stop();
  hide();
}

bool CVornTipWindow::IsPending() const { return m_delay->isActive(); }

void CVornTipWindow::ShowNow() {
  if (!m_owner || !m_owner->isVisible()) return;
  const QPoint cursor = m_owner->mapFromGlobal(QCursor::pos());
  // Offscreen and in tests the system cursor does not follow synthetic
  // moves; the last point the owner reported stands for it then.
  const QPoint at = m_rect.contains(cursor) ? cursor : m_point;
  // The fallback point can lie outside the rectangle too, and then no tip appears.
  if (!m_rect.contains(at)) return;
  // Margins on both sides plus one pixel of frame on each: a text 40 wide with margin 2 gives 40 +
  // 4 + 2 = 46.
  resize(fontMetrics().horizontalAdvance(m_text) + 2 * m_margin.width() + 2,
         fontMetrics().height() + 2 * m_margin.height() + 2);
  move(m_owner->mapToGlobal(at + QPoint(0, kBelowCursor)));
  show();
  raise();
}

void CVornTipWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = QApplication::palette();
  p.fillRect(rect(), pal.color(QPalette::ToolTipBase));
  p.setPen(pal.color(QPalette::ToolTipText));
  // drawRect with a one-pixel pen covers one pixel more than the given size, so the frame is taken
  // one smaller to stay inside.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawText(rect().adjusted(1 + m_margin.width(), 1 + m_margin.height(), -1 - m_margin.width(), -1 - m_margin.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

bool CVornTipWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_owner) {
    switch (e->type()) {
      case QEvent::MouseMove: {
        const auto* m = static_cast<QMouseEvent*>(e);
        // Leaving the rectangle also stops a pending delay; inside it, the newest position
        // replaces the one given to ShowTipWindow.
        if (!m_rect.contains(m->position().toPoint())) HideTipWindow();
        else m_point = m->position().toPoint();
        break;
      }
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::WindowDeactivate:
        HideTipWindow();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void CVornTipWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
    Reissue(e, false);
    return;
  }
  QWidget::mousePressEvent(e);
}

void CVornTipWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    Reissue(e, false);
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void CVornTipWindow::mouseDoubleClickEvent(QMouseEvent* e) { Reissue(e, true); }

void CVornTipWindow::Reissue(QMouseEvent* e, bool asDoubleClick) {
  const QPointF global = e->globalPosition();
  // Hidden first, as widgetAt would otherwise find the tip itself.
  HideTipWindow();
  QWidget* under = QApplication::widgetAt(global.toPoint());
  if (!under || under == this) under = m_owner;
  if (!under) return;
  QMouseEvent again(asDoubleClick ? QEvent::MouseButtonDblClick : e->type(), under->mapFromGlobal(global), global,
                    e->button(), e->buttons(), e->modifiers());
  QCoreApplication::sendEvent(under, &again);
  e->accept();
}
