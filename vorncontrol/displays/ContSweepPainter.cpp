/*
 * Turns the trace steps that TraceChannel requests into Qt painting. A live paint goes from
 * DrawLive through gathering to DrawTouched, which hands each touched record to DrawTrace, where a
 * Sink receives the steps. DrawTrace sets m_clip for the channel before tracing, because the
 * Sink's fills are cut to it by hand. SetColors has to run before any drawing, since the brushes
 * and the pen are cached there. The snapshot path bypasses m_clip and relies on the painter's own
 * clip.
 */
#include "vorncontrol/displays/ContSweepPainter.h"

#include "vornui/controls/ColorRef.h"

#include <algorithm>
#include <cmath>

// Converts the plain values once, so that the many small fills of a tick use ready QColors. The
// pen holds a copy of the signal colour and so is rebuilt here too.
void ContSweepPainter::SetColors(const ContSweepColors& colors) {
  m_colors = colors;
  m_signal = ToQColor(colors.signal);
  m_grid = ToQColor(colors.grid);
  m_chanGrid = ToQColor(colors.chanGrid);
  m_sel = ToQColor(colors.sel);
  m_thr = ToQColor(colors.thr);
  m_invalid = ToQColor(colors.invalid);
  for (std::size_t u = 0; u < colors.units.size(); ++u) m_units[u] = ToQColor(colors.units[u]);
  // One pixel wide, the end point left to the next segment, as a polyline of lines.
  m_signalPen = QPen(m_signal, 0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

// Cuts the rectangle to m_clip, so callers may pass columns or rows that lie partly or wholly
// outside the channel; what lies wholly outside draws nothing.
void ContSweepPainter::Fill(QPainter& painter, int x, int y, int w, int h, const QColor& color) const {
  const QRect r = QRect(x, y, w, h) & m_clip;
  if (!r.isEmpty()) painter.fillRect(r, color);
}

// The trace's drawing requests onto the painter, inside the channel's rectangle.
class ContSweepPainter::Sink final : public ContTraceSink {
 public:
  // Keeps references to the rectangle and the view, so it must not outlive the DrawTrace call that
  // makes it. A rectangle from 100 to 180 gives m_h2 = 40 and m_mid = 140, the zero line.
  Sink(ContSweepPainter& owner, QPainter& painter, const GridRect& rect, const ContChannelSweep& record,
       const ContSweepView& view, double magnification)
      : m_owner(owner), m_painter(painter), m_rect(rect), m_view(view), m_channel(record.channel),
        m_h2((rect.bottom - rect.top) * 0.5), m_mid(rect.top + m_h2), m_mag(magnification) {}

  // Repaints columns from up to but not including to. The order matters: the background covers the
  // old trace, then the zero line and the cell lines go on top of it.
  void ClearBand(int from, int to) override {
    const int height = m_rect.bottom - m_rect.top;
    const QColor fill = m_view.channelColor ? ToQColor(m_view.channelColor(m_channel)) : QColor(Qt::black);
    m_owner.Fill(m_painter, from, m_rect.top, to - from, height, fill);
    m_owner.Fill(m_painter, from, PixelFloor(m_mid), to - from, 1, m_owner.m_grid);
    // The test on rows also guards the division. A client height of 600 draws the lines with 30
    // rows (20 each) but not with 31 (19).
    if (m_view.rows > 0 && m_view.clientHeight / m_view.rows >= 20) {
      // Only the cell lines that fall inside this rectangle can show.
      for (int i = 0; i <= m_view.rows; ++i) {
        // Each line is computed from i rather than by adding up heights, so truncation does not
        // accumulate: at a cell height of 33.4 the third line lies at 100, not 99.
        const int y = PixelTrunc(i * double(m_view.cellHeight)) + m_view.topMargin;
        if (y >= m_rect.top && y < m_rect.bottom) m_owner.Fill(m_painter, from, y, to - from, 1, m_owner.m_chanGrid);
      }
    }
  }

  void Samples(ContChannelSweep& record, std::size_t first, std::size_t count, double x, double s,
               const TraceY& y) override {
    const float* a = record.samples.data() + first;
    // From a step of one pixel a sample upwards the samples are joined by lines. Below that
    // several samples share a column, and one bar from the highest to the lowest row stands for
    // them.
    if (s >= 1) {
      auto& points = m_owner.m_points;
      points.clear();
      ForEachPolylinePoint(a, count, x, s, y, [&points](int px, int py) { points.emplace_back(px, py); });
      // Only lines need the painter's clip; everything else is clipped by hand,
      // which costs no allocation per channel.
      m_painter.save();
      m_painter.setClipRect(m_owner.m_clip);
      m_painter.setPen(m_owner.m_signalPen);
      m_painter.drawPolyline(points.data(), int(points.size()));
      m_painter.restore();
    } else {
      ForEachMinMaxColumn(record, a, count, x, s, y, [this](int column, int top, int bottom) {
        // Both rows are inclusive, hence the + 1: a column whose samples share one row still shows
        // one pixel.
        m_owner.Fill(m_painter, column, top, 1, bottom - top + 1, m_owner.m_signal);
      });
    }
  }

  // Ticks start one row below the top edge, so a tickHeight of 8 fills seven rows. Times and units
  // are parallel arrays with one entry a spike.
  void SpikeTicks(const ContChannelSweep& record, double origin) override {
    const int top = m_rect.top + 1, bottom = m_rect.top + m_view.tickHeight;
    for (std::size_t i = 0; i < record.spikeTimes.size(); ++i) {
      const std::uint8_t u = record.spikeUnits[i];
      const QColor& color = u < ContSweepColors::kUnits ? m_owner.m_units[u] : m_owner.m_invalid;
      // With P = 1000, a spike 2500 ticks after the origin lands two pixels right of the
      // rectangle's left edge. Fill drops those outside the channel.
      const int x = PixelFloor((double(record.spikeTimes[i]) - origin) / m_view.ticksPerPixel + m_rect.left);
      m_owner.Fill(m_painter, x, top, 1, bottom - top, color);
    }
  }

  // The callbacks are tested before use because calling an empty std::function throws. The
  // threshold line belongs to single-channel mode and the selection marks to the other mode, so
  // the two never appear together.
  void Overlay(int from, int to) override {
    if (m_view.showThreshold && m_view.singleChannelMode && m_view.threshold) {
      const double thr = m_view.threshold(m_channel);
      // Screen rows grow downwards, hence the minus: with m_h2 = 40, m_mid = 140 and magnification
      // 1, a threshold of 0.5 lies at row 120.
      m_owner.Fill(m_painter, from, PixelFloor(thr * -(m_mag * m_h2) + m_mid), to - from, 1, m_owner.m_thr);
    }
    if (!m_view.singleChannelMode && m_view.isCurrentChannel && m_view.isCurrentChannel(m_channel)) {
      m_owner.Fill(m_painter, from, m_rect.bottom - 1, to - 1 - from, 1, m_owner.m_sel);
      m_owner.Fill(m_painter, from, m_rect.top + 1, to - 1 - from, 1, m_owner.m_sel);
    }
  }

  void Cursor(int x) override { m_owner.Fill(m_painter, x, m_rect.top, 1, m_rect.bottom - m_rect.top, m_owner.m_sel); }

 private:
  ContSweepPainter& m_owner;
  QPainter& m_painter;
  const GridRect& m_rect;
  const ContSweepView& m_view;
  int m_channel;
  double m_h2, m_mid, m_mag;
};

namespace {

// Replaces only NaN and infinities, which would spoil the row arithmetic; zero and negative values
// pass unchanged.
double usableMagnification(double m) { return std::isfinite(m) ? m : 1.0; }

}  // namespace

// The clip is rounded outwards to whole pixels, then limited to the device.
QRect ContSweepPainter::PainterBounds(QPainter& painter) {
  const QRect device(0, 0, painter.device()->width(), painter.device()->height());
  return painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect() & device : device;
}

void ContSweepPainter::DrawChannelTrace(QPainter& painter, const GridRect& rect, ContChannelSweep& record,
                                        const ContSweepView& view) {
  DrawTrace(painter, rect, record, view, PainterBounds(painter));
}

void ContSweepPainter::DrawTrace(QPainter& painter, const GridRect& rect, ContChannelSweep& record,
                                 const ContSweepView& view, const QRect& bounds) {
  // GridRect excludes its right and bottom edges while this QRect constructor includes its
  // corners, hence the - 1. This must precede TraceChannel, whose sink fills against m_clip.
  m_clip = QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)) & bounds;
  ContTraceParams params;
  params.ticksPerPixel = view.ticksPerPixel;
  params.ticksPerSample = view.ticksPerSample;
  params.timestampRate = view.timestampRate;
  params.magnification = usableMagnification(view.magnification ? view.magnification(record.channel) : 1.0);
  params.tickHeight = view.tickHeight;
  Sink sink(*this, painter, rect, record, view, params.magnification);
  TraceChannel(record, rect, params, sink);
}

int ContSweepPainter::DrawTouched(QPainter& painter, ContSweepSet& set, const ContSweepView& view) {
  const QRect base = PainterBounds(painter);
  const int x0 = view.labelStripWidth;
  int lastWidth = 0;
  for (int k : set.Touched()) {
    ContChannelSweep& record = set.Record(k);
    // A touched record without samples is passed over entirely, AfterDraw included.
    if (record.samples.empty()) continue;
    GridRect r;
    if (view.channelRect && view.channelRect(k, r)) {
      // The trace starts right of the label strip, so the width returned leaves the strip out.
      r.left += x0;
      DrawTrace(painter, r, record, view, base);
      lastWidth = r.right - r.left;
    }
    // Runs for a channel without a rectangle as well, so its record is also cut back to its last
    // sample.
    set.AfterDraw(k, view.ticksPerSample);
  }
  // The last DrawTrace left m_clip narrowed to one channel, which would cut off the strip's edge
  // below.
  m_clip = base;
  // The strip's edge lies on the traces' first column: drawn after them, it
  // stands whether or not a sweep wrapped in this tick, so the picture does
  // not depend on how the data is split into ticks.
  if (x0 > 0) Fill(painter, x0, 0, 1, view.clientHeight, m_grid);
  return lastWidth;
}

bool ContSweepPainter::DrawLive(QPainter& painter, ContSweepSet& set, BatchWalk& walk, const ContGatherParams& gather,
                                ContSweepView& view, int sweepMode, SharedSweep& shared, int traceWidth) {
  // Alignment comes first because gathering and drawing must see the slave's new P. On failure the
  // tick's data is not gathered in this call.
  if (sweepMode == kSlave && !set.AlignSlave(shared, traceWidth, view.timestampRate, view.ticksPerPixel))
    return false;
  set.Gather(walk, gather);
  const bool touched = !set.Touched().empty();
  const int lastWidth = DrawTouched(painter, set, view);
  if (sweepMode == kMaster) set.PublishMaster(shared, lastWidth, view.ticksPerPixel);
  return touched;
}

void ContSweepPainter::DrawSnapshotChannel(QPainter& painter, const GridRect& rect, const float* values,
                                           int collected, std::uint32_t channelColor, double magnification,
                                           double s, SnapshotScroll& view) {
  const int width = rect.right - rect.left;
  // Layout decides before anything is painted, so a refused cell keeps the pixels it had.
  if (!view.Layout(collected, width, s)) return;
  const int h = rect.bottom - rect.top;
  // The cell's own rectangle: it starts at the label strip's edge in grid view.
  painter.fillRect(QRect(rect.left, rect.top, width, h), ToQColor(channelColor));
  // SnapshotPoints writes into this buffer directly, so it must have its full size beforehand;
  // only the first count entries are read afterwards.
  m_snapshotPoints.resize(SnapshotScroll::kMaxPoints);
  const int count =
      SnapshotPoints(values, view, rect, usableMagnification(magnification), s, m_snapshotPoints.data());
  m_points.clear();
  for (int i = 0; i < count; ++i) m_points.emplace_back(m_snapshotPoints[std::size_t(i)].x, m_snapshotPoints[std::size_t(i)].y);
  painter.setPen(m_signalPen);
  painter.drawPolyline(m_points.data(), int(m_points.size()));
}
