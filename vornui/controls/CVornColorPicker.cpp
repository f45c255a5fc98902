/*
 * A click on the button opens a pop-up placed just under it, built for the current colour. The
 * pop-up takes its cell positions from color_popup and its colours from kStandardColors, both by
 * the same index. A pick comes back through Selected, which updates the button and then tells its
 * owner through ColorChanged.
 */
#include "vornui/controls/CVornColorPicker.h"

#include "vornui/controls/ColorRef.h"
#include "vornui/controls/ControlGeometry.h"
#include "vornui/controls/StandardColors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace cp = color_popup;

namespace {

QRect ToQRect(const ControlRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// Gives -1 for a colour outside the table; the pop-up's constructor then puts the focus on swatch
// 0.
int IndexOf(std::uint32_t color) {
  auto it = std::find(kStandardColors.begin(), kStandardColors.end(), color);
  return it == kStandardColors.end() ? -1 : static_cast<int>(it - kStandardColors.begin());
}

}  // namespace

CXTPColorPopup::CXTPColorPopup(std::uint32_t current, QWidget* owner)
    : QFrame(owner, Qt::Popup), m_moreColorsRow(cp::kMoreColorsRow), m_focus(std::max(0, IndexOf(current))) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::Box);
}

// The grid is 8 * 18 + 2 * 4 = 152 wide and 98 high; with the 27-pixel row the height is 125, in
// the shortened pop-up 98.
void CXTPColorPopup::Create(const QPoint& topLeft) {
  setGeometry(topLeft.x(), topLeft.y(), cp::Width(), cp::Height(false) + m_moreColorsRow);
}

void CXTPColorPopup::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  for (int i = 0; i < int(kStandardColors.size()); ++i) {
    const QRect cell = ToQRect(cp::CellRect(i));
    // Of a cell's pixels 0 to 17 the fill takes 2 to 15 and the outline 1 and 16, since drawRect
    // reaches one pixel past the rectangle.
    p.fillRect(cell.adjusted(2, 2, -2, -2), ToQColor(kStandardColors[i]));
    p.setPen(i == m_focus ? Qt::black : Qt::gray);
    p.drawRect(cell.adjusted(1, 1, -2, -2));
  }
  if (m_moreColorsRow > 0)
    p.drawText(QRect(0, cp::Height(false), width(), m_moreColorsRow), Qt::AlignCenter, tr("More Colors..."));
}

void CXTPColorPopup::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (!rect().contains(at)) {
    close();
    return;
  }
  const int index = cp::CellAt(at.x(), at.y());
  // A release on the margin or on the row below the swatches gives -1 and leaves the pop-up open.
  if (index >= 0) Pick(index);
}

void CXTPColorPopup::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: m_focus = cp::Move(m_focus, -1, 0); break;
    case Qt::Key_Right: m_focus = cp::Move(m_focus, 1, 0); break;
    case Qt::Key_Up: m_focus = cp::Move(m_focus, 0, -1); break;
    case Qt::Key_Down: m_focus = cp::Move(m_focus, 0, 1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Pick(m_focus);
    case Qt::Key_Escape: close(); return;
    default: return QFrame::keyPressEvent(event);
  }
  // Reached only after an arrow key: the focus frame moves, and no colour is sent until Enter.
  update();
}

void CXTPColorPopup::Pick(int index) {
  m_focus = index;
  // Sent before close(), which lets Qt delete the pop-up because of WA_DeleteOnClose.
  emit Selected(kStandardColors[index]);
  close();
}

CXTColorPopupEx::CXTColorPopupEx(std::uint32_t current, QWidget* owner) : CXTPColorPopup(current, owner) {
  // The row below the swatches goes: the displays offer the swatches only.
  m_moreColorsRow -= kShortenedBy;
}

CVornColorPicker::CVornColorPicker(QWidget* parent) : QToolButton(parent) {
  setMinimumSize(32, 20);
  connect(this, &QToolButton::clicked, this, &CVornColorPicker::OpenPopup);
}

void CVornColorPicker::SetColor(std::uint32_t color) {
  m_color = color;
  update();
}

void CVornColorPicker::OpenPopup() {
  if (m_popup) m_popup->close();
  auto* popup = new CXTColorPopupEx(m_color, this);
  popup->Create(mapToGlobal(rect().bottomLeft() + QPoint(0, 1)));
  connect(popup, &CXTPColorPopup::Selected, this, [this](std::uint32_t color) {
    // SetColor itself emits nothing, so ColorChanged is heard for picks and not for colours set by
    // code.
    SetColor(color);
    emit ColorChanged(color);
  });
  // The guarded pointer turns null when the pop-up is deleted, so the next opening can test it.
  m_popup = popup;
  popup->show();
  popup->setFocus(Qt::PopupFocusReason);
}

void CVornColorPicker::paintEvent(QPaintEvent* event) {
  QToolButton::paintEvent(event);
  QPainter p(this);
  const QRect swatch = rect().adjusted(5, 5, -5, -5);
  p.fillRect(swatch, ToQColor(m_color));
  p.setPen(Qt::black);
  p.drawRect(swatch.adjusted(0, 0, -1, -1));
}
