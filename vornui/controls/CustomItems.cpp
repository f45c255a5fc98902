/*
 * Lays live widgets over property grid rows: a toggle button, or a pair of arrows for the number
 * items. The grid drives them through OnSelect, OnAttached, OnPlace and OnDetached, and a widget
 * is created on the viewport the first time its row needs it, then only moved, shown or hidden. A
 * spin click travels through Stepped and OnSpin to SetValue, which reparses the stepped text,
 * updates the grid and then writes the bound variable if there is one.
 */
#include "vornui/controls/CustomItems.h"

#include "vornui/controls/SpinItemValue.h"

#include <QKeyEvent>
#include <QToolButton>

namespace {

QRect ToQRect(const ControlRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// A row under a collapsed category has no place on screen.
bool RowShown(const PropertyGridItem& item) { return item.GetGrid()->RowRect(&item).height > 0; }

// Both null checks matter: with no current row, currentItem() is null and would equal the null
// node of an unattached item.
bool IsSelected(const PropertyGridItem& item) {
  return item.GetGrid() && item.Node() && item.GetGrid()->currentItem() == item.Node();
}

}  // namespace

CInplaceButton::CInplaceButton(QWidget* parent) : QPushButton(parent) {
  setObjectName(QString::number(kControlId));
  setFlat(true);
  setCheckable(true);
  setFocusPolicy(Qt::NoFocus);
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(12);
  setFont(f);
}

SpinArrows::SpinArrows(QWidget* parent) : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
  m_up->setArrowType(Qt::UpArrow);
  m_down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {m_up, m_down}) b->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::StrongFocus);
  connect(m_up, &QToolButton::clicked, this, [this] { emit Stepped(1); });
  connect(m_down, &QToolButton::clicked, this, [this] { emit Stepped(-1); });
}

void SpinArrows::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up) return emit Stepped(1);
  if (event->key() == Qt::Key_Down) return emit Stepped(-1);
  // Other keys go to the base class, which ignores them so that the parent gets its turn.
  QWidget::keyPressEvent(event);
}

void SpinArrows::resizeEvent(QResizeEvent*) {
  // The lower arrow takes the odd pixel: a height of 17 gives 8 and 9.
  const int half = height() / 2;
  m_up->setGeometry(0, 0, width(), half);
  m_down->setGeometry(0, half, width(), height() - half);
}

CCustomItemButton::CCustomItemButton(const QString& text, bool fullRow, bool state)
    : PropertyGridItem(fullRow ? QString() : text), m_text(text), m_state(state), m_fullRow(fullRow) {}

// The viewport owns the button too and may have deleted it already; the QPointer is then null and
// the delete does nothing.
CCustomItemButton::~CCustomItemButton() { delete m_button; }

// Changes the state without reporting it: setChecked does not emit clicked, so OnClicked does not
// run.
void CCustomItemButton::SetState(bool state) {
  m_state = state;
  if (m_button) m_button->setChecked(state);
}

void CCustomItemButton::OnDetached() {
  if (m_button) m_button->hide();
}

void CCustomItemButton::Place() {
  VornPropertyGrid* grid = GetGrid();
  if (!grid || !Node() || !RowShown(*this)) {
    if (m_button) m_button->hide();
    return;
  }
  if (!m_button) {
    m_button = new CInplaceButton(grid->viewport());
    m_button->setText(m_text);
    m_button->setChecked(m_state);
    QObject::connect(m_button, &QPushButton::clicked, m_button, [this] { OnClicked(); });
  }
  const QRect r = ToQRect(grid_geometry::ToggleButton(grid->RowRect(this), grid->ValueRect(this), GetIndent(), m_fullRow));
  if (m_button->geometry() != r) m_button->setGeometry(r);
  m_button->show();
}

// The value text stays as it is; passing it to OnValueChanged makes the grid emit ValueChanged,
// and a listener finds the new state in GetState().
void CCustomItemButton::OnClicked() {
  m_state = !m_state;
  m_button->setChecked(m_state);
  OnValueChanged(GetValue());
}

SpinItemControl::~SpinItemControl() { delete m_arrows; }

void SpinItemControl::Show(PropertyGridItem& item) {
  VornPropertyGrid* grid = item.GetGrid();
  if (!grid || !RowShown(item) || !grid_geometry::ShowsSpin(IsSelected(item), item.GetReadOnly())) return Hide();
  if (!m_arrows) {
    m_arrows = new SpinArrows(grid->viewport());
    QObject::connect(m_arrows, &SpinArrows::Stepped, m_arrows, [this](int delta) { OnSpin(delta); });
  }
  const QRect r = ToQRect(grid_geometry::SpinControl(grid->RowRect(&item)));
  if (m_arrows->geometry() != r) m_arrows->setGeometry(r);
  m_arrows->show();
}

void SpinItemControl::Hide() {
  if (m_arrows) m_arrows->hide();
}

void SpinItemControl::Detach() { Hide(); }

CCustomItemSpin::CCustomItemSpin(const QString& caption, int value, int* bound)
    : PropertyGridItemNumber(caption, value), m_bound(bound) {}

void CCustomItemSpin::SetValue(const QString& value) {
  PropertyGridItemNumber::SetValue(value);
  if (m_bound) *m_bound = GetNumber();
}

void CCustomItemSpin::OnPlace() { Show(*this); }

void CCustomItemSpin::OnSpin(int delta) {
  // Commit first so that the step starts from the typed text: with 5 stored and 12 in the open
  // editor, a click up gives 13, not 6.
  if (GetGrid()) GetGrid()->CommitEdit();
  SetValue(spin_item::StepInt(GetNumber(), delta));
}

CCustomItemFloatSpin::CCustomItemFloatSpin(const QString& caption, float value, const QString& format, float* bound)
    : PropertyGridItemDouble(caption, value, format), m_bound(bound) {}

void CCustomItemFloatSpin::SetValue(const QString& value) {
  PropertyGridItemDouble::SetValue(value);
  if (m_bound) *m_bound = static_cast<float>(GetDouble());
}

void CCustomItemFloatSpin::OnPlace() { Show(*this); }

void CCustomItemFloatSpin::OnSpin(int delta) {
  if (GetGrid()) GetGrid()->CommitEdit();
  SetValue(spin_item::StepReal(GetFormat(), GetDouble(), delta));
}
