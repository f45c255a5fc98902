#include "vornui/controls/ControlGeometry.h"

ControlRect HintCentring::Place(int textWidth, int parentWidth) {
  const int half = static_cast<int>(0.6 * textWidth);  // truncated, as the strip is drawn
  return ControlRect{parentWidth / 2 - half, 0, 2 * half, kHeight};
}

bool HintCentring::Update(int textWidth, int parentWidth, ControlRect& place) {
  if (textWidth == m_lastWidth) return false;
  place = Force(textWidth, parentWidth);
  return true;
}

ControlRect HintCentring::Force(int textWidth, int parentWidth) {
  m_lastWidth = textWidth;
  return Place(textWidth, parentWidth);
}

namespace grid_geometry {

ControlRect SpinItemValueArea(const ControlRect& valueArea) {
  ControlRect r = valueArea;
  r.width = r.width > kSpinReserve ? r.width - kSpinReserve : 0;
  return r;
}

ControlRect SpinControl(const ControlRect& row) {
  return ControlRect{row.x + row.width - kSpinWidth, row.y, kSpinWidth, row.height};
}

ControlRect ToggleButton(const ControlRect& row, const ControlRect& valueArea, int level, bool fullRow) {
  ControlRect r = valueArea;
  if (fullRow) {
    const int indent = kIndentPerLevel * level;
    r = ControlRect{row.x + indent, row.y, row.width > indent ? row.width - indent : 0, row.height};
  }
  r.height = r.height > 0 ? r.height - 1 : 0;
  return r;
}

}  // namespace grid_geometry
