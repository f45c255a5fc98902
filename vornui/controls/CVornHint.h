#pragma once
// A strip of text across the top of a display, centred on it and a little
// wider than its text. Its owner shows and hides it.

#include "vornui/controls/ControlGeometry.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>

class CVornHint : public QWidget {
 public:
  static constexpr int kControlId = 32771;

  explicit CVornHint(QWidget* parent = nullptr);

  // Becomes a hidden child of the parent, 20 pixels high, and centres.
  void ShowText(const QString& text, QWidget* parent);
  // Centres again only when the text's width changed; repaints.
  void SetText(const QString& text);
  // After the parent was resized.
  void Reposition();

  QString Text() const { return m_text; }
  void SetCentred(bool centred) { m_centred = centred; update(); }
  void SetColors(std::uint32_t background, std::uint32_t text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int TextWidth() const;
  int ParentWidth() const;
  void MoveTo(const ControlRect& r);

  bool m_centred = true;
  std::uint32_t m_background = 0xD4D4D4;  // RGB 212, 212, 212
  std::uint32_t m_textColor = 0;
  QString m_text;
  HintCentring m_centring;
};
