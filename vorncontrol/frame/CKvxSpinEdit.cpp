/*
 * Spin editors for table cells, one for integers or On/Off and one for decimals, with the
 * delegates that create them. The line edit's text is the value: each step reads it, works out the
 * next value, writes it back and tells the owner. stepBy leads to the subclass's Spin, which asks
 * the owner for the range first and then makes the cell current. The delegates give an editor its
 * cell, range and owner, and carry text between model and editor.
 */
#include "vorncontrol/frame/CKvxSpinEdit.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kOn = "On";
constexpr const char* kOff = "Off";

// As the text's leading integer reads (0 when there is none), within int.
std::int64_t ReadInteger(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Reading stops at the first character that doesn't fit: "12abc" gives 12. Numbers too long for
  // 64 bits saturate, and the clamp then brings them to int.
  const long long v = std::strtoll(bytes.constData(), nullptr, 10);
  return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

// The text's leading decimal number, 0 when there is none; empty for a text
// that reads as infinite or not a number, which no cell can hold.
std::optional<float> ReadDecimal(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const double v = std::strtod(bytes.constData(), nullptr);
  // strtod accepts "inf" and "nan" as words. The bound lies just below the largest float, so the
  // cast can't overflow.
  if (!std::isfinite(v) || std::fabs(v) > 3.4e38) return std::nullopt;
  return float(v);
}

// A multiple of the step past value; step 1 gives value ± 1.
std::int64_t StepToMultiple(std::int64_t value, std::int64_t step, bool up) {
  // Integer division rounds toward zero, so quotients below zero need 1 taken off. With step 5, 7
  // goes up to 10 and down to 5, -7 goes up to -5, and 10 goes to 15 or 5, never staying put. The
  // step must not be 0.
  auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  if (up) return (floorDiv(value, step) + 1) * step;
  return -(floorDiv(-value, step) + 1) * step;
}

}  // namespace

// ---- shared ----

CKvxSpinBase::CKvxSpinBase(QWidget* parent) : QAbstractSpinBox(parent) {
  setFrame(false);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setKeyboardTracking(true);
}

QString CKvxSpinBase::Text() const { return lineEdit()->text(); }

void CKvxSpinBase::SetText(const QString& text) { lineEdit()->setText(text); }

void CKvxSpinBase::stepBy(int steps) {
  // Only the direction counts: Page Up, which Qt passes as 10 steps, moves one step too.
  if (steps != 0) Spin(steps > 0);
}

bool CKvxSpinBase::ActivateCell() {
  QAbstractItemView* view = nullptr;
  // The editor's direct parent is the view's viewport, so the search climbs until it meets the
  // view itself.
  for (QWidget* w = parentWidget(); w && !view; w = w->parentWidget()) view = qobject_cast<QAbstractItemView*>(w);
  // Outside a table there is no cell to check, and spinning is allowed.
  if (!view || !view->model()) return true;
  // The editor's row and column count from 1, the model's from 0.
  const QModelIndex index = view->model()->index(m_nRow - 1, m_nColumn - 1, view->rootIndex());
  if (!index.isValid() || !(index.flags() & Qt::ItemIsEditable)) return false;
  if (view->currentIndex() != index) view->setCurrentIndex(index);
  return true;
}

void CKvxSpinBase::WriteSpunText(const QString& text) {
  lineEdit()->setText(text);
  // QLineEdit::setText clears the line edit's own modified mark, so spun changes need this flag.
  m_bModified = true;
  lineEdit()->selectAll();
}

// ---- integer ----

CKvxSpinEdit::CKvxSpinEdit(QWidget* parent) : CKvxSpinBase(parent) {}

void CKvxSpinEdit::Range(int& minimum, int& maximum, int& step) {
  minimum = m_nMin;
  maximum = m_nMax;
  step = 1;
  // The owner may replace the editor's own limits and step. It is asked on each call, so a range
  // can depend on the cell's current state.
  if (m_pOwner) m_pOwner->GetSpinRange(Row(), Column(), minimum, maximum, step);
}

bool CKvxSpinEdit::IsOnOffMode() {
  int minimum, maximum, step;
  Range(minimum, maximum, step);
  return minimum == 0 && maximum == 1 && step == 1;
}

void CKvxSpinEdit::Spin(bool up) {
  int minimum, maximum, step;
  Range(minimum, maximum, step);
  if (!isEnabled() || !ActivateCell()) return;
  const QString text = Text();
  // Comes after ActivateCell: a read-only editor still makes its cell current but keeps its text.
  if (isReadOnly()) return;

  std::int64_t value, old;
  QString written;
  // Both arrows toggle, whatever their direction; a text that is neither word is left alone.
  if (minimum == 0 && maximum == 1 && step == 1) {
    if (text == kOff) {
      old = 0;
      value = 1;
    } else if (text == kOn) {
      old = 1;
      value = 0;
    } else {
      return;
    }
    written = value ? kOn : kOff;
  } else {
    // An empty cell starts from the start value if there is one, else from 0.
    value = text.isEmpty() && m_startValue ? *m_startValue : ReadInteger(text);
    old = value;
    // A step below 1 from an owner would never move.
    const std::int64_t s = std::max(step, 1);
    // With step 5 and maximum 9, up from 7 aims at 10 and is held to 9. A value already at or past
    // the limit stays as it is. 64 bits keep INT_MAX plus a step from overflowing.
    if (up && value < maximum)
      value = std::min<std::int64_t>(s == 1 ? value + 1 : StepToMultiple(value, s, true), maximum);
    else if (!up && value > minimum)
      value = std::max<std::int64_t>(s == 1 ? value - 1 : StepToMultiple(value, s, false), minimum);
    written = QString::number(value);
  }
  // The text is written even if the value stays, which turns "007" into "7"; the owner hears only
  // of real changes.
  WriteSpunText(written);
  if (m_pOwner && value != old) m_pOwner->OnSpinValueChanged(Row(), Column(), int(value));
}

void CKvxSpinEdit::keyPressEvent(QKeyEvent* e) {
  if (IsOnOffMode()) {
    // Skips the spin box's own handling, so keys can neither type into an On/Off cell nor step it;
    // QWidget leaves the event for the parent.
    QWidget::keyPressEvent(e);
    return;
  }
  CKvxSpinBase::keyPressEvent(e);
}

void CKvxSpinEdit::keyReleaseEvent(QKeyEvent* e) {
  if (IsOnOffMode()) {
    QWidget::keyReleaseEvent(e);
    return;
  }
  CKvxSpinBase::keyReleaseEvent(e);
}

// ---- decimal ----

bool IsSingleFloatFormat(const std::string& format) {
  // Format passes exactly one double to snprintf, so the text must hold exactly one float
  // conversion. "%.2f mV" and "%g%%" pass; "%d", "%s", "%*f" and a text without a conversion
  // don't.
  int conversions = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // "%%" prints a percent sign and takes no argument. In the flag loop below, strchr would also
    // match a zero character, hence the extra test there.
    if (++i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0", format[i]) && format[i] != '\0') ++i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    }
    if (i >= format.size() || !std::strchr("eEfFgG", format[i])) return false;
    ++conversions;
  }
  return conversions == 1;
}

CKvxSpinEditFloat::CKvxSpinEditFloat(QWidget* parent) : CKvxSpinBase(parent) {}

void CKvxSpinEditFloat::SetFormat(const std::string& format) {
  m_strFormat = IsSingleFloatFormat(format) ? format : kDefaultFormat;
}

QString CKvxSpinEditFloat::Format(float value) const {
  char text[512];
  // Longer results are cut to 511 characters.
  std::snprintf(text, sizeof text, m_strFormat.c_str(), double(value));
  return QString::fromUtf8(text);
}

void CKvxSpinEditFloat::Spin(bool up) {
  // limit is the size at which steps change from 0.1 to 1; the owner may replace it along with the
  // range.
  float minimum = m_fMin, maximum = m_fMax, limit = 3.0f;
  if (m_pOwner) m_pOwner->GetSpinRange(Row(), Column(), minimum, maximum, limit);
  if (!isEnabled() || !ActivateCell()) return;
  const QString previous = Text();
  if (isReadOnly()) return;

  const std::optional<float> read = previous.isEmpty() && m_startValue ? m_startValue : ReadDecimal(previous);
  if (!read) return;
  const float old = *read;
  float value = old;
  // At exactly the limit, up takes the coarse step and down the fine one.
  if (up && value < maximum) {
    // The size counts without its sign. With a limit of 3, 2.9 goes up to 3 and 3 up to 4, while 3
    // goes down to 2.9 and 4 down to 3.
    value += std::fabs(value) < limit - 1e-7f ? 0.1f : 1.0f;
    if (value >= maximum) value = maximum;
  } else if (!up && value > minimum) {
    value -= std::fabs(value) <= limit + 1e-7f ? 0.1f : 1.0f;
    if (value <= minimum) value = minimum;
  }
  WriteSpunText(Format(value));
  // The owner sees the value after it is on display and can refuse it with -1, which puts the
  // previous text back.
  if (m_pOwner && value != old && m_pOwner->OnSpinValueChanged(Row(), Column(), value) == -1) {
    SetText(previous);
    lineEdit()->selectAll();
  }
}

// ---- delegates ----

void CKvxSpinDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // The cast relies on createEditor returning a CKvxSpinBase; a delegate with another editor must
  // override both data methods.
  static_cast<CKvxSpinBase*>(editor)->SetText(index.data(Qt::EditRole).toString());
}

void CKvxSpinDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  // The model receives the text as typed, not a number, and no range is applied here.
  model->setData(index, static_cast<CKvxSpinBase*>(editor)->Text(), Qt::EditRole);
}

CKvxSpinEditDelegate::CKvxSpinEditDelegate(CKvxSpinEditOwner* owner, int minimum, int maximum, QObject* parent)
    : CKvxSpinDelegate(parent), m_pOwner(owner), m_nMin(minimum), m_nMax(maximum) {}

QWidget* CKvxSpinEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
  auto* spin = new CKvxSpinEdit(parent);
  // Cells count from 1 in the editor; ActivateCell takes the 1 off again.
  spin->SetCell(index.row() + 1, index.column() + 1);
  spin->SetRange(m_nMin, m_nMax);
  spin->SetOwner(m_pOwner);
  return spin;
}


CKvxSpinEditFloatDelegate::CKvxSpinEditFloatDelegate(CKvxSpinEditFloatOwner* owner, float minimum, float maximum,
                                                     std::string format, QObject* parent)
    : CKvxSpinDelegate(parent), m_pOwner(owner), m_fMin(minimum), m_fMax(maximum), m_strFormat(std::move(format)) {}

QWidget* CKvxSpinEditFloatDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& index) const {
  auto* spin = new CKvxSpinEditFloat(parent);
  spin->SetCell(index.row() + 1, index.column() + 1);
  spin->SetRange(m_fMin, m_fMax);
  // SetFormat checks the text, so a delegate made with an unusable format shows its values in the
  // default one.
  spin->SetFormat(m_strFormat);
  spin->SetOwner(m_pOwner);
  return spin;
}

