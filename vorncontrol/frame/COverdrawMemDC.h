#pragma once
// The persistent back buffer of a two-dimensional display: an image of the
// window's client size that keeps the last frame, so that a display draws
// only what is new each tick and everything only when the buffer was made
// anew. A painter is open on it for the current paint only.

#include <QImage>
#include <QPainter>
#include <QRect>

#include <memory>

class COverdrawMemDC {
 public:
  COverdrawMemDC() = default;
  ~COverdrawMemDC();
  COverdrawMemDC(const COverdrawMemDC&) = delete;
  COverdrawMemDC& operator=(const COverdrawMemDC&) = delete;

  bool IsValid() const { return m_bValid; }
  // Frees the image; the next Begin makes it anew.
  void Invalidate();
  // Opens the painter for a paint; when the buffer is not valid, first makes
  // an image covering rect (from the origin to its right and bottom edges).
  // True when the image was just made: everything must be drawn.
  bool Begin(const QRect& rect);
  // Closes the painter of the current paint.
  void End();
  bool IsPainting() const { return m_painter != nullptr; }
  // Copies the covered rectangle onto target.
  void CopyTo(QPainter& target) const;

  QImage& Image() { return m_image; }
  const QImage& Image() const { return m_image; }
  // Only while painting.
  QPainter& Painter() { return *m_painter; }
  const QRect& Rect() const { return m_rect; }

 private:
  QImage m_image;
  QRect m_rect;
  std::unique_ptr<QPainter> m_painter;
  bool m_bValid = false;
};
