/*
 * Measures its text in its own font, lets HintCentring work out the strip's place, and moves
 * there. HintCentring remembers the last text width, so new text of equal width is repainted
 * without a move.
 */
#include "vornui/controls/CVornHint.h"

#include "vornui/controls/ColorRef.h"

#include <QFontMetrics>
#include <QPainter>

CVornHint::CVornHint(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::number(kControlId));
  hide();
}

void CVornHint::ShowText(const QString& text, QWidget* parent) {
  // A child must be hidden before it is reparented, or it shows at once.
  hide();
  setParent(parent);
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(8);
  // The font and the parent must be set before the placing below, which measures with both.
  setFont(f);
  resize(ParentWidth(), HintCentring::kHeight);
  m_text = text;
  MoveTo(m_centring.Force(TextWidth(), ParentWidth()));
}

void CVornHint::SetText(const QString& text) {
  m_text = text;
  ControlRect r;
  if (m_centring.Update(TextWidth(), ParentWidth(), r)) MoveTo(r);
  update();
}

// Forced, because the text's width is unchanged here and Update would report no move.
void CVornHint::Reposition() { MoveTo(m_centring.Force(TextWidth(), ParentWidth())); }

void CVornHint::SetColors(std::uint32_t background, std::uint32_t text) {
  m_background = background;
  m_textColor = text;
  update();
}

int CVornHint::TextWidth() const { return QFontMetrics(font()).horizontalAdvance(m_text); }

int CVornHint::ParentWidth() const { return parentWidget() ? parentWidget()->contentsRect().width() : width(); }

void CVornHint::MoveTo(const ControlRect& r) { setGeometry(r.x, r.y, r.width, r.height); }

void CVornHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(m_background));
  p.setPen(ToQColor(m_textColor));
  p.setFont(font());
  const QFontMetrics fm(font());
  // With text 100 wide the strip is 120 wide, so the text starts at 60 - 50 = 10.
  const int x = m_centred ? width() / 2 - fm.horizontalAdvance(m_text) / 2 : 3;
  p.drawText(x, 3 + fm.ascent(), m_text);
}
