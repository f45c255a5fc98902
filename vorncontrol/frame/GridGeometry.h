#pragma once
// The channel grid's geometry without a window: cells from the client size,
// columns and rows, the channel shown in each cell and back, paging, the
// magnification of channel groups, the threshold line and the drags that
// change the layout. The grid window and every grid display build on it.

#include <cstdint>
#include <functional>
#include <vector>

struct GridPoint {
  int x = 0;
  int y = 0;
  bool operator==(const GridPoint&) const = default;
};

// Right and bottom are exclusive.
struct GridRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const GridRect&) const = default;
};

// The grid's part of the pane's option record; the grid pane's record
// derives from it so that the geometry reads and stores these fields in place.
struct GridLayoutOptions {
  int m_iDisplayedCellsX = -1;  // below 1: automatic
  int m_iDisplayedCellsY = -1;
  int m_iDisplayedCellsX_2 = -1;
  int m_iDisplayedCellsY_2 = -1;
  int m_iDisplayedCellsX_4 = -1;
  int m_iDisplayedCellsY_4 = -1;
  bool m_bRowMajor = true;
  bool m_bShowTopScale = false;
  bool m_bUsePerChMagnification = false;
  float m_fMagnificationForSrc = 1.0f;

  // The pair for stereotrodes (2), tetrodes (4) or single channels (any other).
  int GetDisplayedCellsX(int trodality) const;
  int GetDisplayedCellsY(int trodality) const;
  void SetDisplayedCellsX(int value, int trodality);
  void SetDisplayedCellsY(int value, int trodality);
};

class GridGeometry {
 public:
  static constexpr int kMaxColumns = 512;
  static constexpr int kTopScaleHeight = 18;
  static constexpr int kDragStepPixels = 30;
  static constexpr float kMinDraggedMagnification = 0.1f;

  explicit GridGeometry(GridLayoutOptions& options);
  GridGeometry(const GridGeometry&) = delete;
  GridGeometry& operator=(const GridGeometry&) = delete;
  void SetOptions(GridLayoutOptions& options);
  GridLayoutOptions& Options() const { return *m_options; }

  // Display flags set by each display before it is shown.
  bool fixedColumns = false;
  bool fixedRows = false;
  bool oneCellPerTrode = false;
  bool valueAxisHorizontal = false;

  // Counts below 1 count as 1 (a hostile TRODALITY would divide by zero).
  void SetTrodality(int t);
  int Trodality() const { return m_trodality; }
  // Returns whether the count changed; then the magnification table is
  // resized (new groups at 1) and the channel tables reset to identity.
  bool SetChannelCount(int count);
  int ChannelCount() const { return m_channelCount; }

  // Client area; a zero width or height keeps the last cell size.
  void Resize(int width, int height);
  int ClientWidth() const { return m_clientWidth; }
  int ClientHeight() const { return m_clientHeight; }

  // Layout. SetColumns returns whether the layout changed; store writes the
  // option record's pair for the trodality.
  bool SetColumns(int n, bool store);
  void SetRows(int n, bool store);
  void AutoLayout(int channelCount);
  // Stores both numbers; applies them when apply is set (not while zoomed).
  void SetDisplayedCells(int rows, int columns, bool apply);
  // Whether the stored pair shows a single trode.
  bool IsOneTrodeLayout() const;
  // One whole trode on the page, the stored pair untouched (the zoom-in).
  void ShowSingleTrode(int channel);
  // The stored pair again at the saved first row (the zoom-out).
  void RestoreStoredLayout(int savedFirstRow);

  int Columns() const { return m_columns; }
  int Rows() const { return m_rows; }
  int TotalRows() const { return m_totalRows; }
  int FirstRow() const { return m_firstRow; }
  int EndRow() const { return m_endRow; }
  int TopMargin() const { return m_topMargin; }
  float CellWidth() const { return m_cellWidth; }
  float CellHeight() const { return m_cellHeight; }

  // Paging. Each returns whether the first row changed.
  bool SetFirstRow(int row);
  bool ScrollRows(int delta);
  bool ScrollByWheel(int wheelDelta);
  bool ScrollToChannel(int channel);
  void ClampFirstRow();
  int FirstChannelOnPage() const { return CellToChannel(0, 0); }

  // Mapping between visible cells (column, row from the first visible row)
  // and 1-based channels; 0 is no channel. Column-major grids fill columns
  // of all total rows and scroll by rows like row-major ones, so that every
  // mapping below agrees with the others on a partly shown grid too.
  int CellToChannel(int column, int row) const;
  bool GetCellRect(int column, int row, GridRect& rect) const;
  bool GetChannelRect(int channel, GridRect& rect) const;
  bool IsChannelOnPage(int channel) const;
  // Position in the whole grid (rows counted from the top, not the page).
  bool GetChannelGridPos(int channel, int& column, int& row) const;
  int HitTest(GridPoint p) const;
  // Packed hint argument: source in bits 16-23, channel (0 = all) below.
  bool IsVisibleSourceChannel(std::uint32_t arg, int idSrc) const;
  // enabled(channel) is the server's ENABLE of the pane's source.
  bool IsCellDisabled(int column, int row, bool wholeTrode, const std::function<bool(int)>& enabled) const;
  // Grid line positions, i = 0 .. columns or 0 .. rows.
  int CellEdgeX(int i) const;
  int CellEdgeY(int i) const;

  // Channel tables (active at trodality 1 only). A table holds channel count
  // + 1 entries whose entries 1 .. count are a permutation; anything else is
  // refused and both tables stay as they were.
  void ResetCellMap();
  bool SetChannelCellMap(const std::vector<int>& channelToCell);
  bool SetCellChannelMap(const std::vector<int>& cellToChannel);

  // Magnification per channel group (trode); group 0 is the source.
  int GroupFirstChannel(int channel) const;
  float GetMagnification(int channel) const;
  // Returns the group whose value was set (the argument of the chain hint).
  int SetMagnification(int channel, float x);
  void StoreGroupMagnification(int channel, float x);
  void ResetMagnification(bool alsoSource);

  // Threshold line (thr normalised to the input range) for the current
  // channel in single-channel view, and its inverse.
  int ThresholdLineInCell(const GridRect& cell, float thr, float m) const;
  int ThresholdLinePos(int currentChannel, float thr) const;
  bool IsOnThresholdLine(GridPoint p, int currentChannel, float thr) const;
  float ThresholdFromPoint(GridPoint p, int currentChannel) const;

  // Grid-size drag: start moves to now when the layout changed.
  bool DragGridSize(GridPoint& start, GridPoint now, bool store);
  // Scroll drag: at most one row per call, start moves when it scrolls.
  bool DragScroll(GridPoint& start, GridPoint now);

 private:
  bool UpdateTotalRows();
  int ChannelToIndex(int channel) const;
  bool IndexToCell(int index, int& column, int& row) const;
  void UpdateCellSize();
  int TrodeRowOffset(int currentChannel) const;
  bool SetMapAndInverse(const std::vector<int>& table, std::vector<int>& map, std::vector<int>& inverse) const;

  GridLayoutOptions* m_options;
  int m_trodality = 1;
  int m_channelCount = -1;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  int m_columns = 0;
  int m_rows = 0;
  int m_totalRows = 1;
  int m_firstRow = 0;
  int m_endRow = 1;
  int m_topMargin = 0;
  float m_cellWidth = 0;
  float m_cellHeight = 0;
  std::vector<int> m_channelToCell;
  std::vector<int> m_cellToChannel;
  std::vector<float> m_groupMagnification;
};

// The right-button magnification drag: moving down by one pixel adds 0.005,
// never below 0.1; the release applies the last movement once more with the
// opposite sign.
struct MagnificationDrag {
  float value = 1.0f;
  int lastY = 0;
  void Begin(int y, float magnification);
  float Move(int y);
  float Release(int y);
};

// One frame of the zoom animation, step 0 .. 11 from start towards end.
GridRect ZoomFrameRect(const GridRect& start, const GridRect& end, int step);
