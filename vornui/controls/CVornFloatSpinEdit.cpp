/*
 * Holds its number as the text of the edit, with no separate copy: reading parses the text and
 * setting formats it. Button and key steps pass from FloatSpinBox through its callback to Spin,
 * which asks the owner's handler before it changes the text itself.
 */
#include "vornui/controls/CVornFloatSpinEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace vornui_detail {

FloatSpinBox::FloatSpinBox(QWidget* parent, std::function<void(int)> onStep)
    : QAbstractSpinBox(parent), m_onStep(std::move(onStep)) {}

void FloatSpinBox::stepBy(int steps) {
  // A page key asks for ten steps: ten clicks, each told to the owner.
  const int delta = steps > 0 ? 1 : -1;
  // Steps of -3 give three calls with -1; zero steps give none.
  for (int i = 0; i != steps; i += delta) m_onStep(delta);
}

// Asks the current style, so the answer follows the style and the size of the edit.
QRect FloatSpinBox::ButtonRect(bool up) const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_SpinBox, &option, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown,
                                 this);
}

}  // namespace vornui_detail

CVornFloatSpinEdit::CVornFloatSpinEdit(int width, const QString& caption, float threshold, float smallStep,
                                       float largeStep, QWidget* parent)
    : QWidget(parent), m_steps{threshold, smallStep, largeStep} {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!caption.isEmpty()) {
    m_caption = new QLabel(caption, this);
    layout->addWidget(m_caption);
  }
  m_edit = new vornui_detail::FloatSpinBox(this, [this](int delta) { Spin(delta); });
  m_edit->setFixedWidth(width);
  m_edit->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  layout->addWidget(m_edit);
  // textEdited fires for typing but not for setText, so SetValue and SetText stay silent and Spin
  // has to emit Executed itself.
  connect(m_edit->Line(), &QLineEdit::textEdited, this, &CVornFloatSpinEdit::Executed);
}

float CVornFloatSpinEdit::GetValue() const { return ParseLeadingReal(m_edit->text().toStdString()); }

void CVornFloatSpinEdit::SetValue(float value) { SetText(QString::fromStdString(FormatTwoDecimals(value))); }

void CVornFloatSpinEdit::SetText(const QString& text) { m_edit->Line()->setText(text); }

QString CVornFloatSpinEdit::Text() const { return m_edit->text(); }

void CVornFloatSpinEdit::Spin(int delta) {
  // When the handler returns true, the text is left as the handler left it and Executed is not
  // emitted here.
  if (m_spinHandler && m_spinHandler(delta)) return;
  SetText(QString::fromStdString(StepFloatSpinText(m_steps, Text().toStdString(), delta)));
  emit Executed();
}
