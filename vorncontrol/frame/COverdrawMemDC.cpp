/*
 * Keeps a frame between paints in one image, with a painter opened on it for a single paint and
 * closed before the image is replaced or destroyed.
 */
#include "vorncontrol/frame/COverdrawMemDC.h"

#include <algorithm>

COverdrawMemDC::~COverdrawMemDC() { End(); }

void COverdrawMemDC::Invalidate() {
  End();
  m_bValid = false;
  m_image = QImage();
}

bool COverdrawMemDC::Begin(const QRect& rect) {
  End();
  bool full = false;
  if (!m_bValid) {
    m_rect = rect;
    // right() is inclusive: x 10 and width 100 end at 109, so 110 pixels are needed. The minimum
    // of 1 avoids a null image for an empty rect.
    const int w = std::max(1, rect.right() + 1), h = std::max(1, rect.bottom() + 1);
    m_image = QImage(w, h, QImage::Format_RGB32);
    m_image.fill(Qt::black);
    m_bValid = true;
    full = true;
  }
  m_painter = std::make_unique<QPainter>(&m_image);
  return full;
}

void COverdrawMemDC::End() {
  if (m_painter) m_painter->end();
  m_painter.reset();
}

void COverdrawMemDC::CopyTo(QPainter& target) const {
  if (!m_bValid) return;
  target.setCompositionMode(QPainter::CompositionMode_Source);
  target.drawImage(m_rect.topLeft(), m_image, m_rect);
}
