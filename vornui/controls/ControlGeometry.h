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

// A caption control on a toolbar: the caption's size, turned on a vertical
// bar, and at least 22 pixels across the bar.
struct ControlSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ControlSize&, const ControlSize&) = default;
};
ControlSize CaptionControlSize(int captionWidth, int captionHeight, bool verticalBar);

// The colour pop-up's swatches: 8 across, 5 down, with a margin round them.
namespace color_popup {
inline constexpr int kColumns = 8;
inline constexpr int kRows = 5;
inline constexpr int kCell = 18;
inline constexpr int kMargin = 4;
inline constexpr int kMoreColorsRow = 27;  // below the swatches; the shortened pop-up has none
ControlRect CellRect(int index);
// The swatch under the point, or -1.
int CellAt(int x, int y);
int Width();
int Height(bool withMoreColorsRow);
// The swatch that an arrow key moves to from index (dx, dy one of -1, 0, 1),
// staying inside the grid.
int Move(int index, int dx, int dy);
}  // namespace color_popup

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
