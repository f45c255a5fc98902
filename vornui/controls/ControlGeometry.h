#pragma once
// Where the small controls go, in pixels, without widgets: the hint strip
// over its parent and the in-place controls of the property-grid items.

struct ControlRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const ControlRect&, const ControlRect&) = default;
};

// The hint strip's place: centred on the parent, 1.2 times the text wide.
// Moves only when the text's width changes, unless forced (a new parent
// width).
class HintCentring {
 public:
  static constexpr int kHeight = 20;
  static ControlRect Place(int textWidth, int parentWidth);

  // The new place when the strip must move, else false.
  bool Update(int textWidth, int parentWidth, ControlRect& place);
  ControlRect Force(int textWidth, int parentWidth);
  int LastWidth() const { return m_lastWidth; }

 private:
  int m_lastWidth = -1;
};

namespace grid_geometry {

inline constexpr int kSpinReserve = 17;   // kept free at the right of a spin item's value
inline constexpr int kSpinWidth = 15;
inline constexpr int kIndentPerLevel = 14;

// The value area as an item with a spin draws it.
ControlRect SpinItemValueArea(const ControlRect& valueArea);
// The spin control: at the right end of the row, as high as the row.
ControlRect SpinControl(const ControlRect& row);
// The toggle button: over the value area, or over the whole row indented
// by the item's level; one pixel less high, so the grid line stays.
ControlRect ToggleButton(const ControlRect& row, const ControlRect& valueArea, int level, bool fullRow);
// A spin control is there only for the selected item that can be changed.
inline bool ShowsSpin(bool selected, bool readOnly) { return selected && !readOnly; }

}  // namespace grid_geometry
