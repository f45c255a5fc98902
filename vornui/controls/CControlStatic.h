#pragma once
// A caption on a toolbar, written along the bar: turned on a vertical
// (left or right) bar.

#include <QString>
#include <QWidget>

class CControlStatic : public QWidget {
 public:
  explicit CControlStatic(const QString& caption, QWidget* parent = nullptr);

  QString Caption() const { return m_caption; }
  bool IsVertical() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FollowBar();
  void OnBarTurned();

  QString m_caption;
};
