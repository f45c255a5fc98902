/*
 * Keeps a list of owned items in step with the rows of a tree: a row carries a pointer to its
 * item, and the item points back to its row and grid. Typed text lands in the row, then
 * OnItemEdited hands it to the item's SetValue, which may normalise it before OnValueChanged
 * stores, shows and reports it. Painting the grid calls OnPlace, so in-place controls follow
 * scrolling and collapsing, and m_openEditor lets a control commit an unfinished edit.
 */
#include "vornui/controls/VornPropertyGrid.h"

#include "vornui/controls/SpinItemValue.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cassert>

namespace {
constexpr int kCaptionColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kItemRole = Qt::UserRole + 1;
}  // namespace

// The value editor: a line edit over the value cell, short of the room
// that the item keeps for its own control.
class PropertyGridDelegate : public QStyledItemDelegate {
 public:
  explicit PropertyGridDelegate(VornPropertyGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    m_grid->m_openEditor = editor;
    // An editor is deleted some time after it closes, and another may be open by then, so only a
    // matching pointer is cleared.
    connect(editor, &QObject::destroyed, m_grid, [grid = m_grid, editor] {
      if (grid->m_openEditor == editor) grid->m_openEditor = nullptr;
    });
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // Edit the item's own text, not what the cell shows.
    auto* line = qobject_cast<QLineEdit*>(editor);
    PropertyGridItem* item = m_grid->ItemOf(m_grid->itemFromIndex(index));
    if (line && item) return line->setText(item->GetValue());
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    PropertyGridItem* item = m_grid->ItemOf(m_grid->itemFromIndex(index));
    const int reserve = item && index.column() == kValueColumn ? item->ValueRightReserve() : 0;
    if (reserve == 0) return QStyledItemDelegate::paint(painter, option, index);
    // The cell as usual without its text, then the text short of the room
    // that the item's own control takes.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    QStyle* style = m_grid->style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, m_grid);
    QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, m_grid);
    // With a cell ending at x = 199 and a reserve of 20, the text ends at 179 at the latest.
    r.setRight(std::min(r.right(), opt.rect.right() - reserve));
    const bool selected = opt.state & QStyle::State_Selected;
    const QString shown = opt.fontMetrics.elidedText(text, opt.textElideMode, std::max(0, r.width()));
    style->drawItemText(painter, r, int(opt.displayAlignment), opt.palette, true, shown,
                        selected ? QPalette::HighlightedText : QPalette::Text);
  }
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override {
    QRect r = option.rect;
    if (PropertyGridItem* item = m_grid->ItemOf(m_grid->itemFromIndex(index)))
      r.setWidth(std::max(0, r.width() - item->ValueRightReserve()));
    editor->setGeometry(r);
  }

 private:
  VornPropertyGrid* m_grid;
};

PropertyGridItem::PropertyGridItem(const QString& caption, const QString& value)
    : m_caption(caption), m_value(value) {}

PropertyGridItem::~PropertyGridItem() = default;

void PropertyGridItem::SetValue(const QString& value) { OnValueChanged(value); }

// Stores first because Refresh shows the stored text, and reports last so that listeners read the
// new one. It reports even when the text is unchanged; without a grid it only stores.
void PropertyGridItem::OnValueChanged(const QString& value) {
  m_value = value;
  Refresh();
  if (m_grid) m_grid->ReportValueChanged(this);
}

void PropertyGridItem::SetReadOnly(bool readOnly) {
  m_readOnly = readOnly;
  Refresh();
}

// Counts the rows above this one in the tree: 0 at the top level or without a row, 1 under a
// top-level category.
int PropertyGridItem::GetIndent() const {
  int level = 0;
  for (QTreeWidgetItem* p = m_node ? m_node->parent() : nullptr; p; p = p->parent()) ++level;
  return level;
}

void PropertyGridItem::Refresh() {
  if (!m_node || !m_grid) return;
  // setText and setFlags can emit itemChanged; the flag makes OnItemEdited ignore it, or the
  // item's own writes would come back as edits.
  m_grid->m_refreshing = true;
  m_node->setText(kCaptionColumn, m_caption);
  m_node->setText(kValueColumn, DisplayText());
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (IsTextEditable()) flags |= Qt::ItemIsEditable;
  m_node->setFlags(flags);
  m_grid->m_refreshing = false;
}

PropertyGridItemNumber::PropertyGridItemNumber(const QString& caption, int value)
    : PropertyGridItem(caption, spin_item::FormatInt(value)), m_number(value) {}

void PropertyGridItemNumber::SetValue(const QString& value) {
  m_number = spin_item::ParseInt(value);
  OnValueChanged(spin_item::FormatInt(m_number));
}

// Goes through the virtual SetValue so that an override, such as one that writes a bound variable,
// sees this change too.
void PropertyGridItemNumber::SetNumber(int number) { SetValue(spin_item::FormatInt(number)); }

PropertyGridItemDouble::PropertyGridItemDouble(const QString& caption, double value, const QString& format)
    : PropertyGridItem(caption, spin_item::FormatReal(format, value)), m_double(value), m_format(format) {}

void PropertyGridItemDouble::SetValue(const QString& value) {
  m_double = spin_item::ParseReal(value);
  OnValueChanged(spin_item::FormatReal(m_format, m_double));
}

// The number passes through text, so the stored value has the format's precision: with "%.2f",
// 1.239 becomes 1.24.
void PropertyGridItemDouble::SetDouble(double value) { SetValue(spin_item::FormatReal(m_format, value)); }

VornPropertyGrid::VornPropertyGrid(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(2);
  setHeaderHidden(true);
  // A hidden header does not stretch its sections: the grid sets them.
  header()->setSectionResizeMode(QHeaderView::Fixed);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  setItemDelegate(new PropertyGridDelegate(this));
  connect(this, &QTreeWidget::currentItemChanged, this, &VornPropertyGrid::OnCurrentChanged);
  connect(this, &QTreeWidget::itemChanged, this, &VornPropertyGrid::OnItemEdited);
}

VornPropertyGrid::~VornPropertyGrid() {
  // Items outlive their rows for a moment: let them drop their controls first.
  for (auto& item : m_items) {
    item->OnDetached();
    item->m_grid = nullptr;
    item->m_node = nullptr;
  }
}

PropertyGridItem* VornPropertyGrid::AddItem(std::unique_ptr<PropertyGridItem> item, PropertyGridItem* parent) {
  PropertyGridItem* raw = item.get();
  auto* node = parent && parent->m_node ? new QTreeWidgetItem(parent->m_node) : new QTreeWidgetItem(this);
  // Stored as a PropertyGridItem* because ItemOf casts the void* back to exactly that type; a
  // derived pointer could hold another address.
  node->setData(kCaptionColumn, kItemRole, QVariant::fromValue(static_cast<void*>(raw)));
  raw->m_node = node;
  raw->m_grid = this;
  m_items.push_back(std::move(item));
  // Refresh and OnAttached come after the row and grid pointers are set; Refresh does nothing
  // without them.
  raw->Refresh();
  if (parent) parent->m_node->setExpanded(true);
  raw->OnAttached();
  return raw;
}

void VornPropertyGrid::RemoveItem(PropertyGridItem* item) {
  auto it = std::find_if(m_items.begin(), m_items.end(), [item](const auto& p) { return p.get() == item; });
  if (it == m_items.end()) return;
  // Its rows go with it, so its items must too.
  while (QTreeWidgetItem* child = item->m_node->child(0)) {
    RemoveItem(ItemOf(child));
    assert(item->m_node->child(0) != child && "every row is added with its item");
  }
  // Removing the children erased entries from m_items, which can invalidate the first iterator.
  it = std::find_if(m_items.begin(), m_items.end(), [item](const auto& p) { return p.get() == item; });
  item->OnDetached();
  // Deleting the row can change the current row and so call OnDeselect on this item, which must
  // still exist; hence the erase comes last.
  delete item->m_node;
  m_items.erase(it);
}

PropertyGridItem* VornPropertyGrid::ItemOf(const QTreeWidgetItem* node) const {
  if (!node) return nullptr;
  return static_cast<PropertyGridItem*>(node->data(kCaptionColumn, kItemRole).value<void*>());
}

void VornPropertyGrid::CommitEdit() {
  QWidget* editor = m_openEditor;
  if (!editor) return;
  // commitData writes the typed text to the row, and from there it reaches SetValue through
  // OnItemEdited before the editor closes.
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

namespace {
ControlRect ToControlRect(const QRect& r) { return ControlRect{r.x(), r.y(), r.width(), r.height()}; }
}  // namespace

// The cell's rectangle starts after the indentation, so it is widened to the whole viewport. A row
// under a collapsed parent gives height 0. The item must have a row.
ControlRect VornPropertyGrid::RowRect(const PropertyGridItem* item) const {
  const QRect cell = visualItemRect(item->m_node);
  return ToControlRect(QRect(0, cell.y(), viewport()->width(), cell.height()));
}

ControlRect VornPropertyGrid::ValueRect(const PropertyGridItem* item) const {
  return ToControlRect(visualRect(indexFromItem(item->m_node, kValueColumn)));
}

void VornPropertyGrid::ReportValueChanged(PropertyGridItem* item) { emit ValueChanged(item, item->GetValue()); }

void VornPropertyGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // Cleared now, not on destruction, so that CommitEdit does not pick up an editor that is already
  // closing.
  if (editor == m_openEditor) m_openEditor = nullptr;
  QTreeWidget::closeEditor(editor, hint);
}

void VornPropertyGrid::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  const int width = viewport()->width();
  setColumnWidth(kCaptionColumn, width / 2);
  // The rest goes to the value column: a width of 301 gives 150 and 151.
  setColumnWidth(kValueColumn, width - width / 2);
}

void VornPropertyGrid::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  // Covers items out of sight too, since they must hide their controls. OnPlace must not add or
  // remove items while this loop runs.
  for (auto& item : m_items) item->OnPlace();
}

bool VornPropertyGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  return QTreeWidget::edit(index.isValid() ? index.siblingAtColumn(kValueColumn) : index, trigger, event);
}

void VornPropertyGrid::OnCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  // The old item goes first, so its control is hidden before the new one's appears; either row may
  // be null.
  if (PropertyGridItem* old = ItemOf(previous)) old->OnDeselect();
  if (PropertyGridItem* now = ItemOf(current)) now->OnSelect();
}

void VornPropertyGrid::OnItemEdited(QTreeWidgetItem* node, int column) {
  if (m_refreshing || column != kValueColumn) return;
  PropertyGridItem* item = ItemOf(node);
  if (!item) return;
  item->SetValue(node->text(kValueColumn));
}
