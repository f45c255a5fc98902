/*
 * Works out control positions with plain integer arithmetic. Apart from the text width that
 * HintCentring keeps, results depend only on the arguments, so drawing and hit testing agree as
 * long as both use the same constants.
 */
#include "vornui/controls/ControlGeometry.h"

ControlRect HintCentring::Place(int textWidth, int parentWidth) {
  // Text 51 wide gives 30, not 30.6; under a parent 400 wide the strip starts at 170 and is 60
  // wide.
  const int half = static_cast<int>(0.6 * textWidth);  // truncated, as the strip is drawn
  return ControlRect{parentWidth / 2 - half, 0, 2 * half, kHeight};
}

bool HintCentring::Update(int textWidth, int parentWidth, ControlRect& place) {
  // The stored width starts at -1, so the first measured text counts as a change. On false, place
  // is left untouched.
  if (textWidth == m_lastWidth) return false;
  place = Force(textWidth, parentWidth);
  return true;
}

ControlRect HintCentring::Force(int textWidth, int parentWidth) {
  m_lastWidth = textWidth;
  return Place(textWidth, parentWidth);
}

ControlSize CaptionControlSize(int captionWidth, int captionHeight, bool verticalBar) {
  constexpr int kAcross = 22;
  const int across = captionHeight > kAcross ? captionHeight : kAcross;
  if (verticalBar) return ControlSize{across, captionWidth};
  return ControlSize{captionWidth, across};
}

namespace color_popup {

ControlRect CellRect(int index) {
  // Index 10 is column 2, row 1, so its cell starts at (40, 22).
  return ControlRect{kMargin + index % kColumns * kCell, kMargin + index / kColumns * kCell, kCell, kCell};
}

int CellAt(int x, int y) {
  // Tested before dividing: integer division rounds towards zero, so a point in the margin would
  // otherwise fall into column or row 0.
  if (x < kMargin || y < kMargin) return -1;
  const int column = (x - kMargin) / kCell;
  const int row = (y - kMargin) / kCell;
  if (column >= kColumns || row >= kRows) return -1;
  return row * kColumns + column;
}

int Width() { return 2 * kMargin + kColumns * kCell; }

int Height(bool withMoreColorsRow) { return 2 * kMargin + kRows * kCell + (withMoreColorsRow ? kMoreColorsRow : 0); }

int Move(int index, int dx, int dy) {
  int column = index % kColumns + dx;
  int row = index / kColumns + dy;
  // Clamped, not wrapped: right from index 7 stays at 7 and does not go on to 8 in the next row.
  column = column < 0 ? 0 : column >= kColumns ? kColumns - 1 : column;
  row = row < 0 ? 0 : row >= kRows ? kRows - 1 : row;
  return row * kColumns + column;
}

}  // namespace color_popup

namespace grid_geometry {

ControlRect SpinItemValueArea(const ControlRect& valueArea) {
  ControlRect r = valueArea;
  // An area 100 wide keeps 83; one of 17 or less becomes 0, never negative.
  r.width = r.width > kSpinReserve ? r.width - kSpinReserve : 0;
  return r;
}

ControlRect SpinControl(const ControlRect& row) {
  return ControlRect{row.x + row.width - kSpinWidth, row.y, kSpinWidth, row.height};
}

ControlRect ToggleButton(const ControlRect& row, const ControlRect& valueArea, int level, bool fullRow) {
  ControlRect r = valueArea;
  if (fullRow) {
    // At level 2 the indent is 28, so a row 200 wide leaves a button 172 wide.
    const int indent = kIndentPerLevel * level;
    r = ControlRect{row.x + indent, row.y, row.width > indent ? row.width - indent : 0, row.height};
  }
  r.height = r.height > 0 ? r.height - 1 : 0;
  return r;
}

}  // namespace grid_geometry
