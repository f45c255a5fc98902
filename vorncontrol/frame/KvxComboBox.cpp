/*
 * Edits a grid cell through a drop-down list and reports the choice to the view behind the grid.
 * The delegate makes a combo for the edited cell, loads the cell's text into it and later writes
 * the chosen text to the model. The report to the view takes a separate path, straight from the
 * combo when an item is activated or the list closes.
 */
#include "vorncontrol/frame/KvxComboBox.h"

#include "vorncontrol/frame/COGGridView.h"

#include <QAbstractItemView>

// The cast gives null for a view that is no KvxComboBoxOwner, and OnChoice then does nothing.
KvxComboBox::KvxComboBox(COGGridView* grid, int controlId, int parameterId, QWidget* parent)
    : QComboBox(parent),
      m_pOwnerView(dynamic_cast<KvxComboBoxOwner*>(grid)),
      m_nControlId(controlId),
      m_nParameterId(parameterId) {
  setEditable(false);
  setObjectName(QString::number(controlId));
  view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A user's choice only: filling the list or setting the cell's text is none.
  connect(this, &QComboBox::activated, this, [this](int) { OnChoice(); });
}

// Closing the list without a new pick reports the current index again, which is -1 when nothing is
// selected.
void KvxComboBox::hidePopup() {
  QComboBox::hidePopup();
  OnChoice();
}

// Unrouted combos report every choice as a reference; routed ones ignore ids other than 250 and
// 252.
void KvxComboBox::OnChoice() {
  if (!m_pOwnerView) return;
  if (!m_bRouteByParameter) {
    m_pOwnerView->OnReferenceChoice(m_nRow, m_nColumn, currentIndex());
    return;
  }
  if (m_nParameterId == kDigitalReferenceParameter)
    m_pOwnerView->OnDigitalReferenceChoice(m_nRow, m_nColumn, currentIndex());
  else if (m_nParameterId == kReferenceParameter)
    m_pOwnerView->OnReferenceChoice(m_nRow, m_nColumn, currentIndex());
}

KvxComboBoxDelegate::KvxComboBoxDelegate(COGGridView* grid, int controlId, int parameterId, bool routeByParameter,
                                         QStringList choices, QObject* parent)
    : QStyledItemDelegate(parent),
      m_pGrid(grid),
      m_nControlId(controlId),
      m_nParameterId(parameterId),
      m_bRouteByParameter(routeByParameter),
      m_choices(std::move(choices)) {}

QWidget* KvxComboBoxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
  auto* combo = new KvxComboBox(m_pGrid, m_nControlId, m_nParameterId, parent);
  combo->SetRouteByParameter(m_bRouteByParameter);
  combo->SetCell(index.row() + 1, index.column() + 1);
  combo->addItems(m_choices);
  return combo;
}

void KvxComboBoxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<KvxComboBox*>(editor);
  const QSignalBlocker quiet(combo);
  // A text outside the choices selects nothing (-1), and setModelData then leaves the cell as it
  // was.
  combo->setCurrentIndex(combo->findText(index.data(Qt::EditRole).toString()));
}

void KvxComboBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* combo = static_cast<KvxComboBox*>(editor);
  if (combo->currentIndex() >= 0) model->setData(index, combo->currentText(), Qt::EditRole);
}
