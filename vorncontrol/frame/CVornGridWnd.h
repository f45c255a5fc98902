#pragma once
// The inner window of every channel-grid display: one cell per channel (or
// trode) of the pane's source in rows and columns that page by rows and zoom
// into one channel. It keeps one GridGeometry on the pane's record and adds
// the drawing skeleton (background, grid lines, disabled marks, labels,
// threshold lines, selection frame), the title, magnification hints, the
// periodic erase and the user's side: mouse, wheel, scroll bar, zoom
// animation, drags, tips and the grid's commands.

#include "vorncontrol/frame/CVornControlWnd.h"
#include "vorncontrol/frame/CVornGridPane.h"
#include "vorncontrol/frame/GridGeometry.h"

#include <QCursor>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

class CVornTipWindow;
class QScrollBar;
class QTimer;

class CVornGridWnd : public CVornControlWnd {
 public:
  static constexpr int kZoomTimerId = 1078;
  static constexpr int kFirstEraseTimerId = 1079;
  static constexpr int kZoomPeriodMs = 10;
  static constexpr int kZoomSteps = 10;
  static constexpr int kTipDelayMs = 800;
  static constexpr int kScrollBarWidth = 16;
  // Hints the grid sends and answers.
  enum : int {
    kHintMagnification = 104,
    kHintEraseSource = 106,
    kHintZoomIn = 107,
    kHintZoomOut = 108,
  };
  // Commands of the grid window.
  enum : int {
    kResetMagnification = 32946,
    kShowThreshold = 32865,
    kShowSnapshot = 32997,
    kUninvalidateAll = 33108,
    kDisableChannel = 33112,
    kEditUnits = 33113,
  };
  enum ViewMode : int { kGrid = 0, kSingle = 1, kZoomingIn = 2, kZoomingOut = 3 };
  enum DragState : int { kNoDrag = 0, kDragGridSize = 1, kDragScroll = 2, kDragThreshold = 3, kDragMagnification = 4 };

  CVornGridWnd(CVornGridPane* pane, QWidget* parent);
  ~CVornGridWnd() override;

  // Takes the pane and its grid record, on which the geometry then works.
  void SetGridPane(CVornGridPane* pane);
  CVornGridPane::Options& GridOptions() const { return *m_options; }
  GridGeometry& Geometry() { return m_geometry; }
  const GridGeometry& Geometry() const { return m_geometry; }

  // The base's operations.
  void OnNotify(int code, std::uintptr_t argument) override;
  bool SetSource(std::uint8_t source) override;
  void SetChannel(std::uint16_t channel) override;
  void DrawAll(COverdrawMemDC& dc, bool full) override;
  void UpdateTitle() override;
  std::uint32_t GetChannelColor(std::uint16_t channel) const override;
  std::uint16_t GetChannel() const override;
  bool OnCommand(int command) override;
  bool OnUpdateCommand(int command, QAction& action) override;

  // Overridable by the displays, in this order.
  virtual void AutoLayout(int channelCount);
  virtual void ResetCellMap();
  virtual bool SetChannelCellMap(const std::vector<int>& table);
  virtual bool SetCellChannelMap(const std::vector<int>& table);
  virtual void ResetMagnification(bool alsoSource);
  virtual bool BlocksDoubleClickZoom() const { return false; }
  virtual void OnThresholdDragged() {}
  virtual bool DrawBackground(QPainter& dc);
  virtual bool IsGridView() const { return !IsSingleChannelMode(); }
  virtual bool DrawCells(QPainter& dc, bool full);
  virtual void DrawLabels(QPainter& dc, bool full);
  virtual void DrawGridLines(QPainter& dc);
  virtual void Erase();
  virtual int HitTest(QPoint point) const;
  virtual bool GetChannelGridPos(int channel, int& column, int& row) const;
  virtual void EndUnitEditing() {}
  virtual void BeginUnitEditing(bool /*newUnit*/) {}
  virtual bool CanEditUnits() const { return false; }

  // Layout.
  bool SetColumns(int n, bool store);
  void SetRows(int n, bool store);
  void SetDisplayedCells(int rows, int columns);
  bool IsOneTrodeLayout() const { return m_geometry.IsOneTrodeLayout(); }
  bool IsSingleChannelMode() const;
  void ScrollToChannel(int channel);
  void ClampFirstRow();
  void UpdateScrollBar();

  // Mapping.
  int CellToChannel(int column, int row) const { return m_geometry.CellToChannel(column, row); }
  bool GetCellRect(int column, int row, QRect& rect) const;
  bool GetChannelRect(int channel, QRect& rect) const;
  bool IsChannelOnPage(int channel) const { return m_geometry.IsChannelOnPage(channel); }
  bool IsVisibleSourceChannel(std::uint32_t argument) const;
  bool IsCellDisabled(int column, int row, bool wholeTrode) const;

  // Magnification of the channel's group.
  float GetMagnification(int channel) const { return m_geometry.GetMagnification(channel); }
  void SetMagnification(int channel, float value, bool broadcast);
  void StoreGroupMagnification(int channel, float value) { m_geometry.StoreGroupMagnification(channel, value); }

  // Threshold of the pane's thresholder source; the state's default
  // without one.
  float GetThreshold(int channel) const;
  bool IsOnThresholdLine(QPoint point) const;
  float ThresholdFromPoint(QPoint point) const;
  bool IsThresholdDragging() const { return m_dragState == kDragThreshold; }
  bool IsThresholdEditable() const;
  bool ShowsSnapshot() const;

  // Zoom.
  void SetViewMode(int mode);
  int ViewMode() const { return m_viewMode; }
  void ZoomToCurrentChannel();
  int ZoomStep() const { return m_zoomStep; }

  // Selection frame, disabled marks.
  void DrawCellFrame(QPainter& dc, int channel, bool erase);
  void DrawDisabledCells(QPainter& dc);

  // Display flags, set by each display before it is shown.
  void SetFixedColumns(bool fixed) { m_geometry.fixedColumns = fixed; }
  void SetFixedRows(bool fixed) { m_geometry.fixedRows = fixed; }
  void SetOneCellPerTrode(bool one) { m_geometry.oneCellPerTrode = one; }
  void SetValueAxisHorizontal(bool horizontal) { m_geometry.valueAxisHorizontal = horizontal; }
  bool m_bDrawsThresholdLines = true;
  bool m_bLabelsAndTips = true;
  bool m_bMagnificationDragAllowed = true;
  bool m_bZoomAllowed = true;
  bool m_bKeepBackground = false;
  bool m_bUnitDefinition = false;
  bool m_bNewUnit = false;
  bool m_bEditUnits = false;
  bool m_bSnapshotStale = true;
  QString m_strLabelSuffix;

  // State the displays and tests read.
  int DragState() const { return m_dragState; }
  int DataTickCount() const { return m_iDataTicks; }
  std::uint64_t EraseMark() const { return m_eraseMark; }
  int EraseTimerId() const { return m_iEraseTimerId; }
  bool IsEraseTimerRunning() const;
  bool IsDrawingIncomplete() const { return m_bDrawingIncomplete; }
  CVornTipWindow* TipWindow() const { return m_tip; }
  QScrollBar* ScrollBar() const { return m_scrollBar; }
  // Process-wide: the channel a hover tip was last prepared for.
  static int LastTippedChannel() { return s_lastTippedChannel; }
  static void ResetLastTippedChannel() { s_lastTippedChannel = 0; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

  void OnTimer(int id);
  void OnVScroll(int action);
  void ShowContextMenu(QPoint point);
  void SelectChannelAt(QPoint point);
  // The source in m_idSrc.
  std::uint8_t Source() const;
  // The frame's Show Snapshot flag.
  bool ShowsSnapshotFlag() const;
  // Frees the back buffer without asking for a repaint: the next one draws afresh.
  void InvalidateBackBufferQuietly() { BackBuffer().Invalidate(); }

 private:
  void OnLButtonDown(QMouseEvent* e);
  void OnRButtonDown(QMouseEvent* e);
  void OnLButtonUp(QMouseEvent* e);
  void OnRButtonUp(QMouseEvent* e);
  void OnLButtonDblClk(QMouseEvent* e);
  void DrawThresholdDragLine(int pos);
  void SetDragCursor();
  void StartEraseTimer(unsigned intervalSecs);
  void StopEraseTimer();
  void EndZoomAnimation();
  void ApplyStoredLayout();
  void DrawZoomFrame(QPainter& dc);
  void DrawThresholdLines(QPainter& dc);
  void CommitPendingThreshold();
  void Erase(bool timed);
  QString SourceName() const;
  bool ChannelEnabled(int channel) const;
  int CurrentChannelOfSource() const;

  CVornGridPane::Options* m_options;
  GridGeometry m_geometry;
  int m_viewMode = kGrid;
  int m_dragState = kNoDrag;
  QPoint m_dragStart;
  int m_lastThresholdPos = -1;
  MagnificationDrag m_magDrag;
  int m_zoomStep = 0;
  GridRect m_zoomStart;
  GridRect m_zoomEnd;
  int m_savedFirstRow = 0;
  int m_iDataTicks = 0;
  bool m_bDrawingIncomplete = false;
  std::uint16_t m_previousChannel = 0;
  std::uint64_t m_eraseMark = 0;
  bool m_bMouseTracked = false;
  unsigned m_eraseIntervalInForce = 0;
  int m_iEraseTimerId = 0;
  // A threshold drag's release waiting for the next data tick.
  bool m_bThresholdDragPending = false;
  QCursor m_resizeVertical{Qt::SizeVerCursor};
  QCursor m_resizeHorizontal{Qt::SizeHorCursor};
  QCursor m_scrollDrag{Qt::ClosedHandCursor};
  QCursor m_initialCursor;
  CVornTipWindow* m_tip = nullptr;
  QScrollBar* m_scrollBar = nullptr;
  QTimer* m_zoomTimer = nullptr;
  QTimer* m_eraseTimer = nullptr;

  static inline int s_lastTippedChannel = 0;
  static inline int s_nextEraseTimerId = kFirstEraseTimerId;
};
