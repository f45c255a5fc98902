#pragma once
// A button showing a colour that opens a pop-up of swatches below itself.
// The displays use the shortened pop-up, without its "More Colors..." row.

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <cstdint>

// The pop-up of 40 swatches: click, or arrows and Enter, pick one; Escape
// or a click outside closes it.
class CXTPColorPopup : public QFrame {
  Q_OBJECT

 public:
  CXTPColorPopup(std::uint32_t current, QWidget* owner);
  // Builds the window; call once, before it is shown.
  void Create(const QPoint& topLeft);
  int FocusIndex() const { return m_focus; }
  int MoreColorsRowHeight() const { return m_moreColorsRow; }

 signals:
  void Selected(std::uint32_t color);

 protected:
  // The room below the swatches; a subclass may lower it before Create.
  int m_moreColorsRow;

  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Pick(int index);

  int m_focus;
};

class CXTColorPopupEx : public CXTPColorPopup {
 public:
  static constexpr int kShortenedBy = 27;
  CXTColorPopupEx(std::uint32_t current, QWidget* owner);
};

class CVornColorPicker : public QToolButton {
  Q_OBJECT

 public:
  explicit CVornColorPicker(QWidget* parent = nullptr);

  std::uint32_t GetColor() const { return m_color; }
  void SetColor(std::uint32_t color);
  CXTPColorPopup* Popup() const { return m_popup; }

 signals:
  // The user picked a colour.
  void ColorChanged(std::uint32_t color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OpenPopup();

  std::uint32_t m_color = 0;
  QPointer<CXTPColorPopup> m_popup;
};
