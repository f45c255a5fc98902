/*
 * Turns host messages and mouse events into work on a table view and its model: selection,
 * clipboard exchange, printing, and making a double-clicked row's channel current. Messages enter
 * through event(), which hands update requests to OnUpdateCommand and command ids to OnCommand;
 * what those decline goes on to Qt. Nothing is painted until OnInitialUpdate has run, from a host
 * message or else from the first show. Printing and preview both end in PrintCells and share one
 * printer object kept by the view.
 */
#include "vorncontrol/frame/COGGridView.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/frame/CMainFrame.h"
#include "vornui/controls/ViewMenus.h"
#include "vornui/core/HostMessageEvent.h"
#include "vornui/prompts/Prompts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelection>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <algorithm>
#include <vector>

namespace {

// Menu 195: the spreadsheets' one context menu.
void RegisterGridMenu(CVornMainFrame& frame) {
  frame.Commands().Add(COGGridView::kSelectAll, QStringLiteral("Select All"));
  CVornMainFrame::MenuResource::SubMenu menu{QStringLiteral("Grid"), {COGGridView::kSelectAll}};
  frame.SetMenuResource(COGGridView::kContextMenu, {{menu}});
}

// Both ends are inclusive, so the default with bottom and right at -1 is the empty range, while a
// single cell has equal ends.
struct CellRange {
  int top = 0, left = 0, bottom = -1, right = -1;
  bool IsEmpty() const { return bottom < top || right < left; }
};

// Cells (2,1) and (4,3) give rows 2 to 4 and columns 1 to 3. The rectangle can take in cells that
// are not selected, so OnCut tests each one again.
CellRange BoundingRange(const QModelIndexList& cells) {
  CellRange r;
  if (cells.isEmpty()) return r;
  r = {cells.front().row(), cells.front().column(), cells.front().row(), cells.front().column()};
  for (const QModelIndex& i : cells) {
    r.top = std::min(r.top, i.row());
    r.bottom = std::max(r.bottom, i.row());
    r.left = std::min(r.left, i.column());
    r.right = std::max(r.right, i.column());
  }
  return r;
}

}  // namespace

COGGridView::COGGridView(QWidget* parent) : QTableView(parent) {
  // The menu opens on the right button itself.
  setContextMenuPolicy(Qt::PreventContextMenu);
  // A row header is a cell of the grid: its double click counts.
  connect(verticalHeader(), &QHeaderView::sectionDoubleClicked, this, [this](int) { OnCellDoubleClicked(); });
}

COGGridView::~COGGridView() = default;

// Null also when the main frame is of another class or has no application attached.
CVornControlApp* COGGridView::App() {
  auto* frame = dynamic_cast<CMainFrame*>(CVornMainFrame::Instance());
  return frame ? frame->GetApp() : nullptr;
}

void COGGridView::OnInitialUpdate() {
  // Qt's wheel scrolls the grid from the start; the rest is the same at
  // every initial update.
  for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
    QFont font = header->font();
    font.setWeight(QFont::Normal);
    header->setFont(font);
    // Selected rows keep their headers' weight.
    header->setHighlightSections(false);
  }
  // Releases paintEvent. The update after it is needed because paints that came earlier were
  // dropped.
  m_bInitialised = true;
  viewport()->update();
}

void COGGridView::showEvent(QShowEvent* e) {
  QTableView::showEvent(e);
  // An override of OnInitialUpdate must call the base, which alone sets the flag; otherwise the
  // grid stays blank and each show runs the update again.
  if (!m_bInitialised) OnInitialUpdate();
}

void COGGridView::paintEvent(QPaintEvent* e) {
  // Before the initial update the model may still be filling.
  if (!m_bInitialised) return;
  QTableView::paintEvent(e);
}

void COGGridView::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  viewport()->update();
}

void COGGridView::RegisterContextMenu() {
  CVornMainFrame* frame = CVornMainFrame::Instance();
  // A view given another menu id gets no registration here; its id is still the one that pops up.
  if (frame && m_nContextMenuId == kContextMenu) RegisterGridMenu(*frame);
}

void COGGridView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    RegisterContextMenu();
    if (CVornMainFrame* frame = CVornMainFrame::Instance())
      PopupViewMenu(*frame, m_nContextMenuId, *this, e->globalPosition().toPoint() + QPoint(5, 5));
  }
  QTableView::mousePressEvent(e);
}

void COGGridView::mouseDoubleClickEvent(QMouseEvent* e) {
  QTableView::mouseDoubleClickEvent(e);
  if (indexAt(e->position().toPoint()).isValid()) OnCellDoubleClicked();
}

void COGGridView::OnCellDoubleClicked() {
  if (!model() || !selectionModel()) return;
  // A row counts here when its cells are selected in every column, so one selected cell of a wider
  // grid does not pass. With 5 columns exactly 5 selected cells are required; a sixth in another
  // row stops the command.
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.size() != 1) return;
  // Nothing but that row.
  if (selectionModel()->selectedIndexes().size() != model()->columnCount(rootIndex())) return;
  // Channels count from 1: model row 0 makes channel 1 current.
  if (CVornControlApp* app = App()) app->SetCurrentChannel(std::uint16_t(rows.front().row() + 1));
}

void COGGridView::OnSelectAll() {
  if (!model() || !selectionModel()) return;
  const int rows = model()->rowCount(rootIndex()), columns = model()->columnCount(rootIndex());
  // An empty model has no corner cells, and row or column -1 would give an invalid index.
  if (rows <= 0 || columns <= 0) return;
  const QItemSelection all(model()->index(0, 0, rootIndex()), model()->index(rows - 1, columns - 1, rootIndex()));
  selectionModel()->select(all, QItemSelectionModel::ClearAndSelect);
}

bool COGGridView::IsEditable(const QModelIndex& index) const {
  return index.isValid() && (model()->flags(index) & Qt::ItemIsEditable);
}

void COGGridView::OnCut() {
  if (!model() || !selectionModel()) return;
  const QModelIndexList cells = selectionModel()->selectedIndexes();
  const CellRange r = BoundingRange(cells);
  if (r.IsEmpty()) return;
  QString text;
  for (int row = r.top; row <= r.bottom; ++row) {
    for (int column = r.left; column <= r.right; ++column) {
      if (column > r.left) text += '\t';
      const QModelIndex i = model()->index(row, column, rootIndex());
      // An unselected cell leaves its field empty but keeps its tab, so the columns stay aligned.
      // Selecting A at (0,0) and B at (1,1) gives A, tab, newline, tab, B, newline.
      if (selectionModel()->isSelected(i)) text += i.data(Qt::DisplayRole).toString();
    }
    text += '\n';
  }
  // The text is complete before any cell is emptied. Read-only cells are copied too but keep their
  // content.
  QApplication::clipboard()->setText(text);
  for (const QModelIndex& i : cells)
    if (IsEditable(i)) model()->setData(i, QString(), Qt::EditRole);
}

void COGGridView::OnPaste() {
  if (!model()) return;
  QModelIndex start = currentIndex();
  if (selectionModel()) {
    // A selection moves the start to the upper left corner of its bounding range; the current cell
    // counts when nothing is selected.
    const CellRange r = BoundingRange(selectionModel()->selectedIndexes());
    if (!r.IsEmpty()) start = model()->index(r.top, r.left, rootIndex());
  }
  if (!start.isValid()) return;
  QString text = QApplication::clipboard()->text();
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The last newline ends a row and does not begin another. Left in, it would split off an empty
  // line and blank the cell below the pasted block.
  if (text.endsWith('\n')) text.chop(1);
  if (text.isEmpty()) return;
  const int rows = model()->rowCount(rootIndex()), columns = model()->columnCount(rootIndex());
  const QStringList lines = text.split('\n');
  // What reaches past the grid is dropped: five lines pasted at row 8 of 10 fill rows 8 and 9.
  for (int l = 0; l < lines.size() && start.row() + l < rows; ++l) {
    const QStringList fields = lines[l].split('\t');
    for (int f = 0; f < fields.size() && start.column() + f < columns; ++f) {
      const QModelIndex i = model()->index(start.row() + l, start.column() + f, rootIndex());
      // A read-only cell still uses up its field, so the fields after it land in their own
      // columns.
      if (IsEditable(i)) model()->setData(i, fields[f], Qt::EditRole);
    }
  }
}

bool COGGridView::SetUpPrinter(QPrinter& printer, bool direct) {
  // Direct printing asks nothing, so it works even where no box can be shown.
  if (direct) return true;
  if (!vornui::MessageBoxPrompts::CanShowBoxes()) return false;
  QPrintDialog dialog(&printer, this);
  return dialog.exec() == QDialog::Accepted;
}

void COGGridView::OnPrint(bool direct) {
  // Kept after the first use, so that a later direct print finds the settings chosen in the
  // dialog.
  if (!m_pPrinter) m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (SetUpPrinter(*m_pPrinter, direct)) PrintCells(*m_pPrinter);
}

void COGGridView::OnPrintPreview() {
  if (!vornui::MessageBoxPrompts::CanShowBoxes()) return;
  if (!m_pPrinter) m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
  QPrintPreviewDialog preview(m_pPrinter.get(), this);
  // The preview can ask for the pages repeatedly, so PrintCells must leave the model unchanged.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) { PrintCells(*printer); });
  preview.exec();
}

bool COGGridView::PrintCells(QPrinter& printer) {
  QPainter p;
  if (!p.begin(&printer)) return false;
  const QAbstractItemModel* m = model();
  // Without a model both counts are zero, m is not used again, and the page holds just the empty
  // corner cell.
  const int rows = m ? m->rowCount(rootIndex()) : 0, columns = m ? m->columnCount(rootIndex()) : 0;
  const QRect page = p.viewport();
  // Binding the font to the printer makes the metrics, and the padding and row height taken from
  // them, printer pixels.
  p.setFont(QFont(font(), p.device()));
  const QFontMetrics metrics = p.fontMetrics();
  const int pad = metrics.averageCharWidth();
  const int rowHeight = metrics.height() + pad;

  // Column widths as on the screen, at the printer's resolution, shrunk to
  // the page when wider; the row headers' column first.
  const double scale = double(p.device()->logicalDpiX()) / std::max(1, logicalDpiX());
  // Slot 0 is the row headers' column; model column c sits at c + 1.
  std::vector<double> widths(std::size_t(columns) + 1);
  int headerWidth = metrics.horizontalAdvance(QStringLiteral("0000"));
  for (int r = 0; r < rows; ++r)
    headerWidth = std::max(headerWidth, metrics.horizontalAdvance(m->headerData(r, Qt::Vertical).toString()));
  widths[0] = headerWidth + 2 * pad;
  // At 96 dpi on the screen and 1200 on the printer the scale is 12.5, so an 80 pixel column
  // becomes 1000. A hidden column has width 0 and is counted as one pixel.
  for (int c = 0; c < columns; ++c) widths[std::size_t(c) + 1] = std::max(1, columnWidth(c)) * scale;
  double total = 0;
  for (double w : widths) total += w;
  if (total > page.width())
    for (double& w : widths) w *= page.width() / total;

  auto drawRow = [&](int y, auto textOf) {
    double x = page.left();
    for (int c = 0; c <= columns; ++c) {
      const QRectF cell(x, y, widths[std::size_t(c)], rowHeight);
      p.drawRect(cell);
      p.drawText(cell.adjusted(pad / 2.0, 0, -pad / 2.0, 0), Qt::AlignVCenter | Qt::AlignLeft, textOf(c));
      x += widths[std::size_t(c)];
    }
  };
  auto columnHeader = [&](int c) { return c == 0 ? QString() : m->headerData(c - 1, Qt::Horizontal).toString(); };
  int y = page.top();
  drawRow(y, columnHeader);
  y += rowHeight;
  for (int r = 0; r < rows; ++r) {
    // Tested before drawing, so that no row is split between pages. With the page top at 0, its
    // bottom at 1049 and rows 100 high, the header and nine rows fit; the tenth starts a new page
    // below a repeated header.
    if (y + rowHeight > page.bottom()) {
      printer.newPage();
      y = page.top();
      drawRow(y, columnHeader);
      y += rowHeight;
    }
    drawRow(y, [&](int c) {
      return c == 0 ? m->headerData(r, Qt::Vertical).toString()
                    : m->index(r, c - 1, rootIndex()).data(Qt::DisplayRole).toString();
    });
    y += rowHeight;
  }
  return p.end();
}

// True means that the id belongs to the view, even if there was nothing to do, such as a cut
// without a selection.
bool COGGridView::OnCommand(int id) {
  switch (id) {
    case kSelectAll:
      OnSelectAll();
      return true;
    case kCut:
      OnCut();
      return true;
    case kPaste:
      OnPaste();
      return true;
    case kPrint:
    case kPrintDirect:
      OnPrint(id == kPrintDirect);
      return true;
    case kPrintPreview:
      OnPrintPreview();
      return true;
    default:
      return false;
  }
}

bool COGGridView::OnUpdateCommand(int id, QAction* item) {
  const bool hasCells = model() && model()->rowCount(rootIndex()) > 0 && model()->columnCount(rootIndex()) > 0;
  bool enabled = true;
  switch (id) {
    case kSelectAll:
      enabled = hasCells;
      break;
    case kCut:
      enabled = selectionModel() && selectionModel()->hasSelection();
      break;
    case kPaste:
      enabled = hasCells && !QApplication::clipboard()->text().isEmpty();
      break;
    case kPrint:
    case kPrintDirect:
    case kPrintPreview:
      break;
    default:
      return false;
  }
  // Without an action the call still tells whether the id is one of the view's commands.
  if (item) item->setEnabled(enabled);
  return true;
}

bool COGGridView::event(QEvent* e) {
  if (HostMessageEvent* m = HostMessageEvent::Received(e)) {
    if (m->m_id == HostMessageEvent::kInitialUpdate) {
      OnInitialUpdate();
      return true;
    }
    // An update request carries the command id in m_wParam and the action in m_lParam; for other
    // messages the message id is itself the command.
    const bool handled = m->m_id == HostMessageEvent::kUpdateCommandUi
                             ? OnUpdateCommand(int(m->m_wParam), reinterpret_cast<QAction*>(m->m_lParam))
                             : OnCommand(m->m_id);
    e->setAccepted(handled);
    if (handled) return true;
  }
  return QTableView::event(e);
}
