/*
 * Works out which channel sits in which cell of a scrolling grid, where that cell lies in pixels,
 * and how thresholds and magnifications map to positions in it. Channels count from 1, with 0 for
 * none or all; ChannelToIndex and IndexToCell lead from a channel to a cell of the page, HitTest
 * and CellToChannel lead back. Channel count, trodality and columns determine m_totalRows, which
 * bounds the rows and the first row, so columns are set before rows and scrolling comes last.
 * Layout choices and the source magnification live in the options object, which is held by pointer
 * and must outlive its use here.
 */
#include "vorncontrol/frame/GridGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Also bounds trodality, rows and scroll steps, which keeps their sums far inside int.
constexpr int kMaxChannels = 65535;  // channels are 16-bit
constexpr float kMinMagnification = 0.01f;
constexpr int kThresholdGrabPixels = 4;

// Truncating float to pixel conversion that saturates: a hostile
// magnification or threshold must not reach an out-of-range int conversion.
int Px(double v) {
  // Only NaN differs from itself; clamp would pass it through to the int conversion, which is
  // undefined for it.
  if (!(v == v)) return 0;
  // A limit of 1e9 fits an int and leaves room to add a margin or a row offset afterwards.
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// Zero, negative, tiny and non-finite values become 1, so ThresholdFromPoint can divide by the
// result.
float UsableMagnification(float x) { return std::isfinite(x) && x >= kMinMagnification ? x : 1.0f; }

// Returns a reference, so the getters and setters share one choice of field. Trodalities other
// than 2 and 4 share the unsuffixed pair.
template <class Options>
auto& CellsField(Options& o, int t, bool x) {
  if (t == 2) return x ? o.m_iDisplayedCellsX_2 : o.m_iDisplayedCellsY_2;
  if (t == 4) return x ? o.m_iDisplayedCellsX_4 : o.m_iDisplayedCellsY_4;
  return x ? o.m_iDisplayedCellsX : o.m_iDisplayedCellsY;
}

int AutoColumns(int n) {
  switch (n) {
    case 32: case 48: case 96: case 128: return 8;
    case 192: return 16;
    case 384: return 24;
    case 512: return 32;
    // Near-square for other counts: 10 cells give 3 columns, and UpdateTotalRows then makes 4
    // rows.
    default: return static_cast<int>(std::sqrt(static_cast<double>(n)));
  }
}

// Entry 0 is unused, so the table has count + 1 entries. In-range values without a repeat must
// cover 1 to count: for count 3, {0,2,3,1} passes and {0,2,2,1} fails at the second 2.
bool IsPermutationTable(const std::vector<int>& table, int count) {
  if (count < 0 || table.size() != static_cast<std::size_t>(count) + 1) return false;
  std::vector<bool> seen(table.size(), false);
  for (int i = 1; i <= count; ++i) {
    const int v = table[i];
    if (v < 1 || v > count || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}

}  // namespace

int GridLayoutOptions::GetDisplayedCellsX(int t) const { return CellsField(*this, t, true); }
int GridLayoutOptions::GetDisplayedCellsY(int t) const { return CellsField(*this, t, false); }
void GridLayoutOptions::SetDisplayedCellsX(int value, int t) { CellsField(*this, t, true) = value; }
void GridLayoutOptions::SetDisplayedCellsY(int value, int t) { CellsField(*this, t, false) = value; }

GridGeometry::GridGeometry(GridLayoutOptions& options) : m_options(&options) {}

// Computes nothing anew: the top margin and cell sizes follow at the next UpdateCellSize.
void GridGeometry::SetOptions(GridLayoutOptions& options) { m_options = &options; }

void GridGeometry::SetTrodality(int t) {
  // At least 1, because the trodality is used as a divisor throughout.
  m_trodality = std::clamp(t, 1, kMaxChannels);
  UpdateTotalRows();
  ClampFirstRow();
}

bool GridGeometry::SetChannelCount(int count) {
  count = std::clamp(count, 0, kMaxChannels);
  if (count == m_channelCount) return false;
  m_channelCount = count;
  m_groupMagnification.resize(count, 1.0f);
  // The old tables have the wrong length for the new count, so any custom order falls back to the
  // identity.
  ResetCellMap();
  UpdateTotalRows();
  ClampFirstRow();
  return true;
}

void GridGeometry::Resize(int width, int height) {
  m_clientWidth = std::max(width, 0);
  m_clientHeight = std::max(height, 0);
  // With an empty client area the previous cell sizes stay in force.
  if (m_clientWidth != 0 && m_clientHeight != 0) UpdateCellSize();
}

void GridGeometry::UpdateCellSize() {
  m_topMargin = m_options->m_bShowTopScale ? kTopScaleHeight : 0;
  m_cellWidth = m_columns > 0 ? static_cast<float>(m_clientWidth) / static_cast<float>(m_columns) : 0.0f;
  const int cellsHeight = std::max(m_clientHeight - m_topMargin, 0);
  m_cellHeight = m_rows > 0 ? static_cast<float>(cellsHeight) / static_cast<float>(m_rows) : 0.0f;
}

bool GridGeometry::UpdateTotalRows() {
  int m = std::max(m_channelCount, 0);
  // An incomplete last trode is dropped: 10 channels at trodality 4 count as 2 cells.
  if (oneCellPerTrode) m /= m_trodality;
  // Rounds up, so 10 cells in 4 columns take (10 + 3) / 4 = 3 rows. Without channels the total is
  // 0.
  const int total = m_columns > 0 ? (m + m_columns - 1) / m_columns : 1;
  const bool changed = total != m_totalRows;
  m_totalRows = total;
  return changed;
}

bool GridGeometry::SetColumns(int n, bool store) {
  if (n < 1) return false;
  // Each paint walks every column: a count from a layout file is bounded.
  n = std::min(n, kMaxColumns);
  // Whole trodes per row, at least one: at trodality 4, 10 columns become 8 and 3 become 4.
  if (!oneCellPerTrode && !fixedColumns) n = std::min(m_trodality * std::max(n / m_trodality, 1), kMaxColumns);
  bool changed = n != m_columns;
  m_columns = n;
  if (store) m_options->SetDisplayedCellsX(n, m_trodality);
  // UpdateTotalRows stands first in the expression so that it runs even when the column count has
  // already changed.
  changed = UpdateTotalRows() || changed;
  if (changed) ClampFirstRow();
  UpdateCellSize();
  return changed;
}

void GridGeometry::SetRows(int n, bool store) {
  // At least one row even without channels (the cell height divides by it).
  n = std::max(std::min(n, m_totalRows), 1);
  // In a single column the channels of a trode are stacked, so rows are rounded to whole trodes:
  // at trodality 4, 6 rows become 4.
  if (!oneCellPerTrode && m_columns == 1 && !fixedRows) {
    n = m_trodality * std::max(n / m_trodality, 1);
    n = std::min(n, std::max(m_totalRows, 1));
  }
  if (store) m_options->SetDisplayedCellsY(n, m_trodality);
  m_rows = n;
  UpdateCellSize();
  // Showing more rows can pull the page back: with 12 in total and first row 10, 4 rows move the
  // first row to 8.
  ClampFirstRow();
}

void GridGeometry::AutoLayout(int channelCount) {
  if (oneCellPerTrode) channelCount /= m_trodality;
  if (channelCount <= 0) return;
  // Columns go first because SetRows limits the rows to the total that follows from them. All rows
  // then fit on one page; 96 cells give 8 by 12.
  SetColumns(AutoColumns(channelCount), true);
  SetRows(m_totalRows, true);
}

void GridGeometry::SetDisplayedCells(int rows, int columns, bool apply) {
  m_options->SetDisplayedCellsY(rows, m_trodality);
  m_options->SetDisplayedCellsX(columns, m_trodality);
  if (!apply) return;
  // Stores again what was really applied, after rounding and limits.
  SetColumns(columns, true);
  SetRows(rows, true);
}

// Judges the stored layout, not the live one, so a temporary ShowSingleTrode does not affect the
// answer.
bool GridGeometry::IsOneTrodeLayout() const {
  const int x = m_options->GetDisplayedCellsX(m_trodality);
  const int y = m_options->GetDisplayedCellsY(m_trodality);
  if (valueAxisHorizontal) return (y == 1 || y == m_trodality) && x == 1;
  return (x == 1 || x == m_trodality) && y == 1;
}

void GridGeometry::ShowSingleTrode(int channel) {
  // Not stored, so RestoreStoredLayout can bring back the former layout. At trodality 4 with one
  // cell per channel, SetColumns widens this to 4 columns unless columns are fixed.
  SetColumns(1, false);
  SetRows(1, false);
  ScrollToChannel(channel);
}

void GridGeometry::RestoreStoredLayout(int savedFirstRow) {
  const int x = m_options->GetDisplayedCellsX(m_trodality);
  const int y = m_options->GetDisplayedCellsY(m_trodality);
  // A stored size below 1 counts as no layout; the automatic one is then computed and stored.
  if (x < 1 || y < 1) {
    AutoLayout(m_channelCount);
  } else {
    SetColumns(x, false);
    SetRows(y, false);
  }
  SetFirstRow(savedFirstRow);
}

void GridGeometry::ClampFirstRow() {
  // The order matters: with 3 rows in total and 5 on the page this gives -2, which the next line
  // lifts to 0. m_endRow is one past the page and can exceed the total.
  if (m_firstRow + m_rows > m_totalRows) m_firstRow = m_totalRows - m_rows;
  if (m_firstRow < 0) m_firstRow = 0;
  m_endRow = m_firstRow + m_rows;
}

bool GridGeometry::SetFirstRow(int row) {
  const int before = m_firstRow;
  // Bounded before ClampFirstRow adds m_rows to it, so that the sum cannot overflow.
  m_firstRow = std::clamp(row, -kMaxChannels, kMaxChannels);
  ClampFirstRow();
  return m_firstRow != before;
}

bool GridGeometry::ScrollRows(int delta) {
  return SetFirstRow(m_firstRow + std::clamp(delta, -kMaxChannels, kMaxChannels));
}

bool GridGeometry::ScrollByWheel(int wheelDelta) {
  // The low 16 bits are read as signed, 120 to a notch, and a positive delta scrolls up: -240
  // moves 2 rows down, while 60 moves none.
  return ScrollRows(-(static_cast<std::int16_t>(wheelDelta) / 120));
}

bool GridGeometry::ScrollToChannel(int channel) {
  int column = 0;
  int row = 0;
  // Aims at the first channel of the trode. A row already on the page is left where it is, and the
  // result is false.
  if (!GetChannelGridPos(GroupFirstChannel(channel), column, row)) return false;
  if (row >= m_firstRow && row <= m_firstRow + m_rows - 1) return false;
  return SetFirstRow(row);
}

int GridGeometry::ChannelToIndex(int channel) const {
  if (channel < 1 || channel > m_channelCount) return -1;
  int i = channel - 1;
  if (oneCellPerTrode) i /= m_trodality;
  // The custom order applies only at trodality 1. Tables hold cells from 1, the index counts from
  // 0.
  if (m_trodality == 1 && !m_channelToCell.empty()) i = m_channelToCell[channel] - 1;
  return i;
}

bool GridGeometry::IndexToCell(int index, int& column, int& row) const {
  if (index < 0 || m_columns < 1) return false;
  int gridColumn = index % m_columns;
  int gridRow = index / m_columns;
  // With 4 columns, index 6 is column 2, row 1; filled by columns with 3 rows in total, it is
  // column 2, row 0.
  if (!m_options->m_bRowMajor) {
    if (m_totalRows < 1) return false;
    gridColumn = index / m_totalRows;
    gridRow = index % m_totalRows;
  }
  if (gridColumn >= m_columns || gridRow < m_firstRow || gridRow >= m_endRow) return false;
  column = gridColumn;
  // The row handed out is relative to the page. On failure the outputs stay untouched.
  row = gridRow - m_firstRow;
  return true;
}

int GridGeometry::CellToChannel(int column, int row) const {
  if (column < 0 || column >= m_columns || row < 0 || row >= m_rows) return 0;
  const int gridRow = row + m_firstRow;
  std::int64_t p = column + std::int64_t{m_columns} * gridRow;
  if (!m_options->m_bRowMajor) {
    // The page can be taller than the grid; filled by columns, such a row would otherwise run into
    // the next column's channels.
    if (gridRow >= m_totalRows) return 0;
    p = gridRow + std::int64_t{m_totalRows} * column;
  }
  std::int64_t k = p + 1;
  const auto size = static_cast<std::int64_t>(m_cellToChannel.size());
  if (m_trodality == 1 && k < size) {
    const int v = m_cellToChannel[static_cast<std::size_t>(k)];
    // A zero entry means no mapping, and the plain cell number stands.
    if (v != 0 && v < size) k = v;
  }
  // Names the trode by its first channel: at trodality 4, cell 3 gives channel 9.
  if (oneCellPerTrode) k = std::int64_t{m_trodality} * (k - 1) + 1;
  return k > m_channelCount ? 0 : static_cast<int>(k);
}

// Truncating each edge rather than the width lets neighbours share an edge without gaps: a width
// of 12.5 puts edges at 0, 12, 25 and 37.
int GridGeometry::CellEdgeX(int i) const { return Px(static_cast<float>(i) * m_cellWidth); }

int GridGeometry::CellEdgeY(int i) const { return m_topMargin + Px(static_cast<float>(i) * m_cellHeight); }

bool GridGeometry::GetCellRect(int column, int row, GridRect& rect) const {
  if (column < 0 || column >= m_columns || row < 0 || row >= m_rows) return false;
  rect = {CellEdgeX(column), CellEdgeY(row), CellEdgeX(column + 1), CellEdgeY(row + 1)};
  return true;
}

bool GridGeometry::GetChannelRect(int channel, GridRect& rect) const {
  int column = 0;
  int row = 0;
  return IndexToCell(ChannelToIndex(channel), column, row) && GetCellRect(column, row, rect);
}

bool GridGeometry::IsChannelOnPage(int channel) const {
  int column = 0;
  int row = 0;
  return IndexToCell(ChannelToIndex(channel), column, row);
}

// Gives the row in the whole grid, whatever the scroll position, which is what ScrollToChannel
// needs.
bool GridGeometry::GetChannelGridPos(int channel, int& column, int& row) const {
  const int i = ChannelToIndex(channel);
  if (i < 0 || m_columns < 1) return false;
  if (m_options->m_bRowMajor) {
    row = i / m_columns;
    column = i % m_columns;
    return true;
  }
  if (m_totalRows < 1) return false;
  column = i / m_totalRows;
  row = i % m_totalRows;
  return true;
}

int GridGeometry::HitTest(GridPoint p) const {
  if (m_cellWidth <= 0 || m_cellHeight <= 0) return 0;
  // The half pixel matches the truncated edges: at width 12.5, x = 12 gives 12.5 / 12.5 = 1, the
  // cell whose left edge is 12.
  const int column = Px((p.x + 0.5) / m_cellWidth);
  const int row = Px((p.y + 0.5 - m_topMargin) / m_cellHeight);
  return CellToChannel(column, row);
}

bool GridGeometry::IsVisibleSourceChannel(std::uint32_t arg, int idSrc) const {
  // Bits 16 to 23 hold the source, the low 16 the channel: 0x00020005 is channel 5 of source 2.
  // Channel 0 addresses them all and counts as visible.
  if (static_cast<int>((arg >> 16) & 0xffu) != idSrc) return false;
  const int channel = static_cast<int>(arg & 0xffffu);
  return channel == 0 || IsChannelOnPage(channel);
}

bool GridGeometry::IsCellDisabled(int column, int row, bool wholeTrode, const std::function<bool(int)>& enabled) const {
  const int ch = CellToChannel(column, row);
  // An empty cell does not count as disabled. For a whole trode, one enabled channel is enough to
  // keep the cell enabled.
  if (ch == 0) return false;
  if (m_trodality <= 1 || (!oneCellPerTrode && !wholeTrode)) return !enabled(ch);
  const int last = std::min(ch + m_trodality - 1, m_channelCount);
  for (int c = ch; c <= last; ++c) {
    if (enabled(c)) return false;
  }
  return true;
}

void GridGeometry::ResetCellMap() {
  const std::size_t n = m_channelCount < 0 ? 0 : static_cast<std::size_t>(m_channelCount) + 1;
  m_channelToCell.resize(n);
  for (std::size_t i = 0; i < n; ++i) m_channelToCell[i] = static_cast<int>(i);
  m_cellToChannel = m_channelToCell;
}

bool GridGeometry::SetChannelCellMap(const std::vector<int>& channelToCell) {
  return SetMapAndInverse(channelToCell, m_channelToCell, m_cellToChannel);
}

bool GridGeometry::SetCellChannelMap(const std::vector<int>& cellToChannel) {
  return SetMapAndInverse(cellToChannel, m_cellToChannel, m_channelToCell);
}

bool GridGeometry::SetMapAndInverse(const std::vector<int>& table, std::vector<int>& map, std::vector<int>& inverse) const {
  // Checked before anything is written, so a refused table leaves both maps as they were.
  if (!IsPermutationTable(table, m_channelCount)) return false;
  map = table;
  map[0] = 0;
  inverse.assign(table.size(), 0);
  // {0,2,3,1} yields the inverse {0,3,1,2}; both must change together, or hit tests and drawing
  // positions disagree.
  for (int i = 1; i <= m_channelCount; ++i) inverse[table[i]] = i;
  return true;
}

int GridGeometry::GroupFirstChannel(int channel) const {
  if (channel < 1) return 0;
  // At trodality 4, channel 6 gives 5 / 4 * 4 + 1 = 5.
  return (channel - 1) / m_trodality * m_trodality + 1;
}

float GridGeometry::GetMagnification(int channel) const {
  const int g = GroupFirstChannel(channel);
  if (!m_options->m_bUsePerChMagnification || g == 0) return UsableMagnification(m_options->m_fMagnificationForSrc);
  // The slot read belongs to the group's first channel, which is never above channel, so this
  // check covers it.
  if (m_groupMagnification.size() < static_cast<std::size_t>(channel)) return 1.0f;
  return UsableMagnification(m_groupMagnification[g - 1]);
}

int GridGeometry::SetMagnification(int channel, float x) {
  x = UsableMagnification(x);
  const int g = GroupFirstChannel(channel);
  if (m_options->m_bUsePerChMagnification) StoreGroupMagnification(channel, x);
  // The source value follows even with per-channel magnification, so it holds the last one set.
  m_options->m_fMagnificationForSrc = x;
  return g;
}

void GridGeometry::StoreGroupMagnification(int channel, float x) {
  const int g = GroupFirstChannel(channel);
  if (g < 1 || channel > m_channelCount || static_cast<std::size_t>(channel) > m_groupMagnification.size()) return;
  // Stored as given; GetMagnification replaces unusable values on reading.
  m_groupMagnification[g - 1] = x;
}

void GridGeometry::ResetMagnification(bool alsoSource) {
  if (alsoSource) m_options->m_fMagnificationForSrc = 1.0f;
  std::fill(m_groupMagnification.begin(), m_groupMagnification.end(), 1.0f);
}

int GridGeometry::ThresholdLineInCell(const GridRect& cell, float thr, float m) const {
  // The range -1 to 1 spans the cell at magnification 1, with 0 in the middle. In a cell 100 high,
  // 0.5 lies 25 below the top; larger products fall outside the cell.
  const double mt = static_cast<double>(m) * thr;
  if (valueAxisHorizontal) return cell.left + Px(m_cellWidth * (mt + 1) * 0.5);
  return cell.top + Px(m_cellHeight * (1 - mt) * 0.5);
}

// A trode stacked in one column: the current channel's cell lies lower.
int GridGeometry::TrodeRowOffset(int currentChannel) const {
  if (m_trodality == 1 || m_rows < 2 || currentChannel < 1) return 0;
  // At trodality 4, channel 7 is the third of its trode and lies 2 cells down.
  return Px(static_cast<double>((currentChannel - 1) % m_trodality) * m_cellHeight);
}

int GridGeometry::ThresholdLinePos(int currentChannel, float thr) const {
  const double mt = static_cast<double>(GetMagnification(currentChannel)) * thr;
  if (valueAxisHorizontal) return Px((mt + 1) * m_cellWidth * 0.5);
  return m_topMargin + Px((1 - mt) * m_cellHeight * 0.5) + TrodeRowOffset(currentChannel);
}

bool GridGeometry::IsOnThresholdLine(GridPoint p, int currentChannel, float thr) const {
  const int pos = ThresholdLinePos(currentChannel, thr);
  // Grabs up to 3 pixels on either side of the line.
  return std::abs((valueAxisHorizontal ? p.x : p.y) - pos) < kThresholdGrabPixels;
}

float GridGeometry::ThresholdFromPoint(GridPoint p, int currentChannel) const {
  const double m = GetMagnification(currentChannel);
  double v = 0;
  if (valueAxisHorizontal) {
    if (m_cellWidth <= 0) return 0;
    v = (2.0 * p.x / m_cellWidth - 1) / m;
  } else {
    if (m_cellHeight <= 0) return 0;
    const int y = p.y - TrodeRowOffset(currentChannel);
    // Inverts ThresholdLinePos: with height 100, no top margin and magnification 1, y = 25 gives
    // -0.5 + 1 = 0.5.
    v = (2.0 * (m_topMargin - y) / m_cellHeight + 1) / m;
  }
  return static_cast<float>(std::clamp(v, -1.0, 1.0));
}

bool GridGeometry::DragGridSize(GridPoint& start, GridPoint now, bool store) {
  const int dx = (now.x - start.x) / kDragStepPixels;
  const int dy = (now.y - start.y) / kDragStepPixels;
  bool columnsChanged = false;
  if (dx != 0 && !fixedColumns) {
    // Columns rounded to whole trodes grow by a trode per step.
    const std::int64_t step = oneCellPerTrode ? dx : std::int64_t{dx} * m_trodality;
    // A result below 1 is allowed here because SetColumns refuses it and keeps the current
    // columns.
    const std::int64_t n = std::clamp<std::int64_t>(m_columns + step, -1, kMaxColumns);
    columnsChanged = SetColumns(static_cast<int>(n), store);
  }
  int newRows = m_rows;
  if (dy != 0 && !fixedRows) {
    // Dragging down makes cells taller, so it takes rows away, one trode's worth per step.
    newRows = static_cast<int>(std::clamp<std::int64_t>(m_rows - std::int64_t{dy} * m_trodality, 1, kMaxChannels));
  }
  // start stays put when nothing changed, so small moves add up to a full step.
  if (newRows == m_rows && !columnsChanged) return false;
  SetRows(newRows, store);
  start = now;
  return true;
}

bool GridGeometry::DragScroll(GridPoint& start, GridPoint now) {
  const int d = (start.y - now.y) / kDragStepPixels;
  if (d == 0) return false;
  start = now;
  // One row per call however far the mouse went. Dragging up moves to later rows.
  SetFirstRow(m_firstRow + (d < 0 ? -1 : 1));
  return true;
}

void MagnificationDrag::Begin(int y, float magnification) {
  value = magnification;
  lastY = y;
}

float MagnificationDrag::Move(int y) {
  // Adds 0.005 per pixel, so 100 pixels down add 0.5. The floor applies to the kept value, so
  // turning back takes effect at once.
  value = std::max(value + static_cast<float>(y - lastY) * 0.005f, GridGeometry::kMinDraggedMagnification);
  lastY = y;
  return value;
}

float MagnificationDrag::Release(int y) {
  value = std::max(value - static_cast<float>(y - lastY) * 0.005f, GridGeometry::kMinDraggedMagnification);
  return value;
}

GridRect ZoomFrameRect(const GridRect& start, const GridRect& end, int step) {
  // Step 0 gives start and step 10 gives end. Multiplying before dividing keeps small distances
  // moving: from 5 to 0, step 3 gives 5 - 15 / 10 = 4.
  auto at = [step](int s, int e) { return s - step * (s - e) / 10; };
  return {at(start.left, end.left), at(start.top, end.top), at(start.right, end.right), at(start.bottom, end.bottom)};
}
