#pragma once
// The hover tip of the channel grids: a frameless pop-up owned by a grid
// window that shows one line of text after a delay while the mouse stays in
// a rectangle of its owner. Clicks that land on the tip reach the window
// under it, as if the tip were not there.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QTimer;

class CVornTipWindow : public QWidget {
 public:
  explicit CVornTipWindow(QWidget* owner);

  // A pop-up of the owner's; true once made.
  bool Create(QWidget* owner);
  void SetTipText(const QString& text);
  QString TipText() const { return m_text; }
  void SetMargin(QSize margin);
  // After delayMs the tip shows below the cursor at point (owner
  // coordinates) unless the mouse has left rect by then; it hides when the
  // mouse leaves rect or the owner.
  void ShowTipWindow(const QRect& rect, QPoint point, int delayMs);
  void HideTipWindow();
  bool IsPending() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ShowNow();
  // Hides the tip and hands the event to the widget under the cursor.
  void Reissue(QMouseEvent* e, bool asDoubleClick);

  QWidget* m_owner = nullptr;
  QString m_text;
  QSize m_margin{2, 2};
  QRect m_rect;
  QPoint m_point;
  QTimer* m_delay = nullptr;
};
