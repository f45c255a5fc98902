#pragma once
// Draws the continuous display's sweeps into a back buffer: the touched
// channels of a tick (clear bands, band lines, the trace as a polyline or
// one min/max column a pixel, spike ticks, threshold line, selection marks,
// cursor line) and the snapshot's cells. Colours arrive as plain values of
// the colour options (red in the low byte); the window wires the rest in.

#include "vorncontrol/displays/ContChannelSweep.h"

#include <QColor>
#include <QPainter>
#include <QPoint>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

struct ContSweepColors {
  static constexpr std::size_t kUnits = 27;
  std::uint32_t signal = 0;
  std::uint32_t grid = 0;      // zero lines, the label strip's edge
  std::uint32_t chanGrid = 0;  // cell lines
  std::uint32_t sel = 0;       // cursor, selection marks
  std::uint32_t thr = 0;
  std::uint32_t invalid = 0;   // ticks of units above 26
  std::array<std::uint32_t, kUnits> units{};
};

// The pane's and window's state a draw reads.
struct ContSweepView {
  // Band lines: client height div rows at least 20 draws the cell lines.
  int clientHeight = 0;
  int rows = 1;
  float cellHeight = 0;
  int topMargin = 0;
  bool singleChannelMode = false;
  bool showThreshold = true;         // m_bShowThresh
  int labelStripWidth = 0;           // x0: in grid view with labels and no user names, else 0
  int tickHeight = 0;                // 0: no ticks
  double ticksPerPixel = 1000;       // P
  std::int64_t ticksPerSample = 25;  // T
  double timestampRate = 1000000;    // R
  std::function<bool(int channel, GridRect& rect)> channelRect;
  std::function<std::uint32_t(int channel)> channelColor;
  std::function<double(int channel)> magnification;
  std::function<double(int channel)> threshold;  // of the thresholder source
  std::function<bool(int channel)> isCurrentChannel;
};

class ContSweepPainter {
 public:
  void SetColors(const ContSweepColors& colors);
  const ContSweepColors& Colors() const { return m_colors; }

  // The touched channels of the tick that set gathered, each record then
  // keeping its last sample. Returns the width of the last trace rectangle
  // drawn (0 when none), which a master publishes.
  int DrawTouched(QPainter& painter, ContSweepSet& set, const ContSweepView& view);
  // One record's new samples into its trace rectangle.
  void DrawChannelTrace(QPainter& painter, const GridRect& rect, ContChannelSweep& record,
                        const ContSweepView& view);

  // A live paint's data part: a slave's alignment to the master's last
  // publication (none yet: nothing drawn, P kept), the tick's gathering, the
  // touched channels drawn, a master's publication. traceWidth is the width
  // of this window's trace rectangles (a slave's P is the published width
  // divided by it). view.ticksPerPixel is the pane's P and changes for a
  // slave; returns whether anything was drawn.
  enum SweepMode { kStandalone = 0, kMaster = 1, kSlave = 2 };
  bool DrawLive(QPainter& painter, ContSweepSet& set, BatchWalk& walk, const ContGatherParams& gather,
                ContSweepView& view, int sweepMode, SharedSweep& shared, int traceWidth);

  // One snapshot cell; view's total, number shown and first shown are set
  // (the horizontal scroll bar reads them). Nothing for cells too wide.
  void DrawSnapshotChannel(QPainter& painter, const GridRect& rect, const float* values, int collected,
                           std::uint32_t channelColor, double magnification, double s, SnapshotScroll& view);

 private:
  class Sink;
  static QRect PainterBounds(QPainter& painter);
  void DrawTrace(QPainter& painter, const GridRect& rect, ContChannelSweep& record, const ContSweepView& view,
                 const QRect& bounds);
  void Fill(QPainter& painter, int x, int y, int w, int h, const QColor& color) const;

  ContSweepColors m_colors;
  QColor m_signal, m_grid, m_chanGrid, m_sel, m_thr, m_invalid;
  std::array<QColor, ContSweepColors::kUnits> m_units;
  QPen m_signalPen;
  std::vector<QPoint> m_points;
  std::vector<SnapshotPoint> m_snapshotPoints;
  QRect m_clip;  // the trace rectangle within the painter's own clip: fills are cut to it by hand
};
