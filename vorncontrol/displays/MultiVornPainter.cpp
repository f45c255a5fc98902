/*
 * Paints rows of live signals as sweeps that run left to right over a surface keeping its earlier
 * picture, so each pass draws just the new data. DrawRows walks the rows in display order, picks a
 * drawing path by type and empties the row's batch afterwards; AdvanceWithoutData moves the bars
 * on when no batch is there to draw. Progress lives in each MultiVornRowData: the sweep's start,
 * the next column to erase, and the last point or unfinished column. Erasing has to come before
 * drawing on every path, or the new trace would be wiped. SetColors must run before BuildUnitPens,
 * which derives its shades from the unit colours.
 */
#include "vorncontrol/displays/MultiVornPainter.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace {

// The lowest byte is red, then green, then blue, so 0x0000FF is pure red; the top byte is ignored.
QColor ToColor(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Same byte order as ToColor, but as a plain opaque pixel value that can be written straight into
// an image's scan line.
QRgb ToRgb(std::uint32_t c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Factors below 1 darken towards black, each component rounded: 128 at 0.3 gives 38. The clamp
// keeps larger factors from passing 255.
QColor Scaled(const QColor& c, double f) {
  const auto comp = [f](int v) { return std::clamp(int(v * f + 0.5), 0, 255); };
  return QColor(comp(c.red()), comp(c.green()), comp(c.blue()));
}

// Right and bottom are exclusive, so 10..20 becomes 11..19 and the one-pixel frame stays
// untouched. A box two pixels wide or less has nothing left inside, so the result needs an empty
// test before it is divided by or drawn in.
GridRect Inset(const GridRect& r) { return {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}; }

}  // namespace

void MultiVornPainter::SetColors(const MultiVornColors& colors) {
  m_colors = colors;
  m_bk = ToColor(colors.background);
  m_signal = ToColor(colors.signal);
  m_sel = ToColor(colors.sel);
  m_grid = ToColor(colors.grid);
  m_invalid = ToColor(colors.invalid);
  for (std::size_t u = 0; u < m_units.size(); ++u) m_units[u] = ToColor(colors.units[u]);
  // A pen of width 0 is cosmetic in Qt: one pixel wide under any transform.
  m_signalPen = QPen(m_signal, 0);
  m_gridPen = QPen(m_grid, 0);
  // Follows the loop that fills m_units, since UnitColor reads from it. The shade and envelope
  // colours are not updated here; they keep the old palette until BuildUnitPens runs.
  for (int u = 0; u < kMultiVornUnits; ++u) m_unitPens[std::size_t(u)] = QPen(UnitColor(u), 0);
}

// The outline is lifted so that it stays visible against a dark fill: at 30 percent the fill has
// 0.30 of the unit's colour and the outline 0.30 * 0.67 + 0.33 = 0.53. At 100 percent the two are
// equal.
void MultiVornPainter::BuildUnitPens(int shadePercent) {
  const double s = shadePercent * 0.01;
  for (int u = 0; u < kMultiVornUnits; ++u) {
    const QColor c = UnitColor(u);
    m_shade[std::size_t(u)] = Scaled(c, s);
    m_envelope[std::size_t(u)] = Scaled(c, s * 0.67 + 0.33);
    m_envelopePens[std::size_t(u)] = QPen(m_envelope[std::size_t(u)], 0);
    m_shadeBrushes[std::size_t(u)] = QBrush(m_shade[std::size_t(u)]);
  }
}

QColor MultiVornPainter::UnitColor(int unit) const {
  return unit >= 0 && unit < int(m_units.size()) ? m_units[std::size_t(unit)] : m_invalid;
}

void MultiVornPainter::Fill(QPainter& painter, const QRect& r, const QColor& color) {
  if (!r.isEmpty()) painter.fillRect(r, color);
}

// Pixels y0 .. y1 - 1 of column x.
void MultiVornPainter::VLine(QPainter& painter, int x, int y0, int y1, const QColor& color) {
  if (y1 > y0) painter.fillRect(QRect(x, y0, 1, y1 - y0), color);
}

namespace {

// The result may lie outside the row, so callers clip it. The clamp comes before the cast because
// converting a double beyond the range of int is undefined. With the left edge at 100 and 400
// ticks a pixel, a time 2000 ticks into the sweep gives 105.
int TimeToX(const MultiVornScan& scan, const MultiVornRowData& row, double t) {
  const double x = row.view.rect.left + (t - double(row.sweepStart)) / scan.Sweep().ticksPerPixel;
  return int(std::clamp(x, -1e9, 1e9));
}

int SampleToY(const MultiVornRowData& row, float v) {
  const double y = row.yCentre - double(v) * row.yScale;
  const GridRect& r = row.view.rect;
  // Written as a negation so that NaN, which fails every comparison, lands here too and is put on
  // the centre line; values above the row stop at its top pixel.
  if (!(y >= r.top)) return std::isnan(y) ? int(row.yCentre) : r.top;
  if (y >= r.bottom - 1) return r.bottom - 1;
  return int(y);
}

}  // namespace

// Clears from row.erasePos through the column of target and puts the bar one column further. With
// erasePos at 100 and target in column 104, columns 100 to 104 are cleared and the bar stands at
// 105. That is where the next call starts clearing, so the bar leaves no trail. A target behind
// erasePos clears nothing and just redraws the bar.
void MultiVornPainter::EraseAheadTo(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row,
                                    double target) {
  const GridRect& r = row.view.rect;
  // A negative position means that no column of this sweep is cleared yet.
  if (row.erasePos < 0) row.erasePos = r.left;
  const int x = std::min(TimeToX(scan, row, target), r.right - 1);
  if (x >= row.erasePos) {
    Fill(painter, QRect(row.erasePos, r.top + 1, x - row.erasePos + 1, r.bottom - r.top - 1), m_bk);
    row.erasePos = x + 1;
  }
  // The sweep is cleared to its right edge, so there is no column left for a bar; the next call
  // begins at the left again.
  if (row.erasePos >= r.right) {
    row.erasePos = -1;
    return;
  }
  VLine(painter, row.erasePos, r.top + 1, r.bottom, m_sel);
}

// With ownEnd the bar follows the row's own last data, otherwise the latest time of the whole
// batch, so rows without new events move along with the others.
void MultiVornPainter::EraseAhead(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row, bool ownEnd) {
  EraseAheadTo(painter, scan, row, double(ownEnd ? row.lastTs : scan.BatchLatest()));
}

// x0 is the unrounded position of the first sample; rounding it beforehand would shift the later
// ones. At one pixel a sample or more the samples are joined by lines, below that they are
// gathered into columns. Both ways leave their end state in the row, so the next batch continues
// without a seam.
void MultiVornPainter::DrawSamples(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row,
                                   const float* a, std::size_t n, double x0) {
  (void)scan;
  const GridRect& r = row.view.rect;
  const double p = row.pixelsPerSample;
  if (n == 0 || r.right <= r.left) return;
  if (p >= 1) {
    m_points.clear();
    // Joins this batch to the last point of the previous one. lastX is -1 after a sweep change,
    // which keeps a line from running back across the row.
    if (row.lastX >= 0) m_points.emplace_back(row.lastX, row.lastY);
    for (std::size_t i = 0; i < n; ++i) {
      const int x = std::clamp(int(x0 + double(i) * p), r.left, r.right - 1);
      m_points.emplace_back(x, SampleToY(row, a[i]));
    }
    painter.setPen(m_signalPen);
    // A polyline of one point has no segment to draw, so a lone sample is set as a pixel.
    if (m_points.size() == 1)
      painter.fillRect(QRect(m_points[0], QSize(1, 1)), m_signal);
    else
      painter.drawPolyline(m_points.data(), int(m_points.size()));
    row.lastX = m_points.back().x();
    row.lastY = m_points.back().y();
    return;
  }
  // Several samples a pixel: one min/max line a column.
  for (std::size_t i = 0; i < n; ++i) {
    const int x = int(x0 + double(i) * p);
    // A column is drawn when a sample falls into another one, so the last column stays pending in
    // the row across batches. At 0.25 pixels a sample from x0 = 100, samples 0 to 3 gather in
    // column 100 and sample 4 draws it.
    if (row.columnX == -1 || x != row.columnX) {
      if (row.columnX >= r.left && row.columnX < r.right) {
        // Screen y grows downwards, so the maximum gives the top. VLine leaves out its end row,
        // hence the + 1, which also gives a flat column one pixel.
        const int top = SampleToY(row, row.columnMax), bottom = SampleToY(row, row.columnMin);
        VLine(painter, row.columnX, top, bottom + 1, m_signal);
      }
      row.columnX = x;
      row.columnMin = row.columnMax = a[i];
      continue;
    }
    row.columnMin = std::min(row.columnMin, a[i]);
    row.columnMax = std::max(row.columnMax, a[i]);
  }
}

// A batch can lie inside the current sweep, cross its end or start after it. The first case goes
// straight to the last two calls; the others first move the sweep on through restart.
void MultiVornPainter::DrawContinuousRow(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row) {
  std::size_t s = row.samples.size();
  if (s == 0) return;
  const MultiVornSweep& sweep = scan.Sweep();
  const double tps = double(row.ticksPerSample);
  double f = double(row.firstTs);
  const float* a = row.samples.data();
  // Everything that ties new data to the old sweep is dropped together: the bar, the joining
  // point, the open column and the spectrogram's last column.
  const auto restart = [&row](std::int64_t start) {
    row.sweepStart = start;
    row.erasePos = -1;
    row.lastX = row.lastY = -1;
    row.columnX = -1;
    if (row.spectrogram) row.spectrogram->lastImageX = -1;
  };
  double end = double(row.sweepStart) + sweep.ticks;
  if (f > end) {
    // Later than this sweep: a new one starts, its own ticks a whole number.
    std::int64_t start = std::int64_t(end + 0.5);
    // Skips whole sweeps after a gap so that sweep boundaries keep their spacing. With sweeps of
    // 1000 ticks from 0 and data at 3500, start goes from 1000 to 3000 and the data begins halfway
    // across.
    if (f > double(start) + sweep.ticks)
      start += std::int64_t(std::floor((f - double(start)) / sweep.ticks) * sweep.ticks);
    restart(start);
  } else if (end - f < tps * double(s - 1)) {
    // Number of samples up to the sweep's end, the first included. With 100 ticks left and 40
    // ticks a sample, those at 0, 40 and 80 fit, so k is 3.
    const std::size_t k = std::min(s, std::size_t((end - f) / tps) + 1);
    EraseAhead(painter, scan, row, true);
    DrawSamples(painter, scan, row, a, k, row.view.rect.left + (f - double(row.sweepStart)) / sweep.ticksPerPixel);
    // The new sweep starts at the old one's end and not at the next sample, so no time is lost
    // between sweeps.
    restart(std::int64_t(double(row.sweepStart) + sweep.ticks + 0.5));
    f += double(k) * tps;
    a += k;
    s -= k;
    if (s == 0) return;
  }
  // The new sweep's bar starts at the left too: what it will cover goes first.
  EraseAhead(painter, scan, row, true);
  DrawSamples(painter, scan, row, a, s, row.view.rect.left + (f - double(row.sweepStart)) / sweep.ticksPerPixel);
}

// Draws entries from up to but not including to, for the sweep set in row.sweepStart; the caller
// splits the batch at sweep ends. Entries with a unit above the row's unit count are skipped.
void MultiVornPainter::DrawTicks(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row,
                                 std::size_t from, std::size_t to, MultiVornDrawSettings& settings) {
  const GridRect& r = row.view.rect;
  const int height = r.bottom - r.top;
  const bool spike = row.view.vdpType == VDPTYPE_SPIKE;
  const int units = row.view.unitCount;
  double m = 0;
  int mi = 0;
  if (spike && settings.unitTimelines) {
    // One lane more than there are units, because unit 0 has its own.
    m = double(height) / (units + 1);
    mi = int(m + 0.5);
    // Lanes of three pixels or less are given up. The settings belong to the caller, so the rows
    // drawn after this one go without lanes too.
    if (mi <= 3) settings.unitTimelines = false;
  }
  const bool lanes = spike && settings.unitTimelines;
  const int g = height > 15 ? 1 : 0;
  const int n = row.samplesPerSpike;
  for (std::size_t i = from; i < to; ++i) {
    const int u = row.units[i];
    if (u > units) continue;
    const int x = TimeToX(scan, row, double(row.times[i]));
    if (x < r.left || x >= r.right) continue;
    int top = r.top, bottom = r.bottom, gap = g;
    if (lanes) {
      gap = mi > 15 ? 1 : 0;
      // Multiplying the unrounded lane height keeps rounding errors from adding up: at 12.5 pixels
      // a lane the tops are 0, 13, 25 and 38, where steps of 13 would put the last at 39.
      top = r.top + int(u * m + 0.5);
      bottom = top + mi;
    }
    int y0 = top + gap, y1 = bottom - gap;
    if (spike && settings.tickMode == 1) {
      float lo = 0, hi = 0;
      // Waveforms lie end to end in samples, n for each spike. If this one is not complete, lo and
      // hi stay 0 and the tick is a single pixel at the lane's middle.
      if (n > 0 && (i + 1) * std::size_t(n) <= row.samples.size()) {
        const float* w = row.samples.data() + i * std::size_t(n);
        lo = *std::min_element(w, w + n);
        hi = *std::max_element(w, w + n);
      }
      const double mid = (top + bottom) * 0.5, h = (bottom - top - gap) * 0.5 * row.view.magnification;
      // The tick reaches from the waveform's maximum, which is higher on screen, to its minimum.
      // In a lane of 0..20 with gap 1 and magnification 1, a swing from -1 to 1 covers pixels 1 to
      // 19.
      y0 = std::max(top + 1, int(mid - h * hi + 0.5));
      y1 = std::min(bottom - 1, int(mid - h * lo + 0.5)) + 1;
    }
    VLine(painter, x, y0, y1, UnitColor(u));
  }
}

void MultiVornPainter::DrawEventRow(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row,
                                    MultiVornDrawSettings& settings, double now) {
  const MultiVornSweep& sweep = scan.Sweep();
  const auto sweepEnd = [&] { return std::int64_t(double(row.sweepStart) + sweep.ticks + 0.5); };
  const double latest = double(scan.BatchLatest());
  if (row.times.empty()) {
    // No time is known yet, so there is nowhere to move the bar.
    if (scan.BatchLatest() == 0) return;
    if (latest > double(sweepEnd())) {
      const std::int64_t end = sweepEnd();
      // Clears the rest of the old sweep before the start moves, since the same time would map to
      // the left edge afterwards.
      EraseAheadTo(painter, scan, row, double(end));
      row.sweepStart = end;
      row.erasePos = -1;
    }
    EraseAheadTo(painter, scan, row, latest);
    return;
  }
  if (!IsEmptyRect(row.view.scopeBox) && settings.showScopes) {
    if (settings.perUnitScopes)
      DrawUnitScopes(painter, scan, row, settings, now);
    else
      DrawScope(painter, row, settings, now);
  }
  // Events older than the current sweep get no tick, though their waveforms have already gone to
  // the scope.
  std::size_t i = 0;
  const std::size_t n = row.times.size();
  while (i < n && row.times[i] < std::uint64_t(std::max<std::int64_t>(0, row.sweepStart))) ++i;
  // Each turn finishes one sweep: it finds the first event past the end, clears and draws what
  // comes before it, and starts the next sweep. When the remaining events all fit, the loop leaves
  // them to the two calls below it.
  while (i < n) {
    const std::int64_t end = sweepEnd();
    std::size_t j = i;
    while (j < n && std::int64_t(row.times[j]) <= end) ++j;
    if (j == n) break;
    EraseAheadTo(painter, scan, row, double(end));
    DrawTicks(painter, scan, row, i, j, settings);
    row.sweepStart = end;
    const double next = double(row.times[j]);
    if (next > double(end) + sweep.ticks)
      row.sweepStart += std::int64_t(std::floor((next - double(end)) / sweep.ticks) * sweep.ticks);
    row.erasePos = -1;
    if (row.spectrogram) row.spectrogram->lastImageX = -1;
    i = j;
  }
  // The row's last event can be later than the batch's latest time; taking the larger keeps its
  // tick out of the area still to be erased.
  EraseAheadTo(painter, scan, row, std::max(latest, double(row.lastTs)));
  DrawTicks(painter, scan, row, i, n, settings);
}

void MultiVornPainter::Waveform(QPainter& painter, const float* a, int n, const GridRect& box, double magnification,
                                int unit) {
  // At least two samples are needed, as the spacing divides by n - 1. The first sample sits on the
  // left column and the last on the right one.
  if (n < 2 || n > kMultiVornMaxScopeSamples || IsEmptyRect(box)) return;
  const int right = box.right - 1, bottom = box.bottom - 1;
  m_points.clear();
  for (int i = 0; i < n; ++i) {
    const int x = box.left + int(i * double(right - box.left) / (n - 1) + 0.5);
    // At magnification 1, a sample of 1 reaches the top and -1 the bottom; the factor is negative
    // because y grows downwards. Larger values are clipped to the box, and non-finite ones go to
    // its middle.
    const double yv = a[i] * (box.top - bottom) * 0.5 * magnification + (box.top + bottom) * 0.5 + 0.5;
    const int y = std::isfinite(yv) ? int(std::clamp(yv, double(box.top), double(bottom))) : (box.top + bottom) / 2;
    m_points.emplace_back(x, y);
  }
  painter.setPen(unit >= 0 && unit < kMultiVornUnits ? m_unitPens[std::size_t(unit)] : m_unitPens.back());
  painter.drawPolyline(m_points.data(), int(m_points.size()));
}

void MultiVornPainter::DrawScope(QPainter& painter, MultiVornRowData& row, const MultiVornDrawSettings& settings,
                                 double now) {
  const GridRect box = Inset(row.view.scopeBox);
  // With rapid update each batch replaces the one before; otherwise waveforms pile up until the
  // interval has passed or row.scopeErase asks for a fresh box.
  bool erase = settings.scopeRapidUpdate;
  if (!erase && (row.scopeErase || now - row.lastScopeErase >= settings.scopeEraseInterval)) {
    erase = true;
    row.lastScopeErase = now;
    row.scopeErase = false;
  }
  if (erase) Fill(painter, QRect(box.left, box.top, box.right - box.left, box.bottom - box.top), m_bk);
  const int n = row.samplesPerSpike;
  for (std::size_t i = 0; i < row.times.size(); ++i)
    if ((i + 1) * std::size_t(n) <= row.samples.size())
      Waveform(painter, row.samples.data() + i * std::size_t(n), n, box, row.view.magnification, row.units[i]);
}

void MultiVornPainter::DrawUnitScopes(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row,
                                      const MultiVornDrawSettings& settings, double now) {
  // Marks the cells cleared in this pass, so a unit with several spikes is cleared once and its
  // waveforms overlay each other.
  m_cellClean.fill(false);
  if (!settings.scopeRapidUpdate && now - row.lastScopeErase >= settings.scopeEraseInterval) {
    row.scopeErase = true;
    row.lastScopeErase = now;
  }
  if (row.scopeErase) {
    const GridRect& b = row.view.scopeBox;
    Fill(painter, QRect(b.left, b.top, b.right - b.left, b.bottom - b.top), m_bk);
    row.scopeErase = false;
    row.lastScopeErase = now;
    // The whole box was wiped, so no cell needs clearing again and all frames have to be redrawn.
    m_cellClean.fill(true);
  }
  const int n = row.samplesPerSpike;
  const int window = scan.Settings().rollingWindow;
  for (std::size_t i = 0; i < row.times.size(); ++i) {
    const int u = row.units[i];
    if (u > row.view.unitCount || u >= kMultiVornUnits) continue;
    const GridRect cell = Inset(row.view.unitCells[std::size_t(u)]);
    if (IsEmptyRect(cell)) continue;
    // A cell is cleared when its unit's first spike of the batch comes up, so units without new
    // spikes keep their last picture. The envelope goes in before the waveforms, which would
    // otherwise be hidden under its fill.
    if (!m_cellClean[std::size_t(u)] && settings.scopeRapidUpdate) {
      Fill(painter, QRect(cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top), m_bk);
      if (settings.showUnitVariance) DrawVarianceEnvelope(painter, row, u, cell, window, settings.varianceSigmas);
      m_cellClean[std::size_t(u)] = true;
    }
    if ((i + 1) * std::size_t(n) <= row.samples.size())
      Waveform(painter, row.samples.data() + i * std::size_t(n), n, cell, row.view.magnification, u);
  }
  painter.setPen(m_gridPen);
  painter.setBrush(Qt::NoBrush);
  for (int u = 0; u < kMultiVornUnits; ++u) {
    const GridRect& c = row.view.unitCells[std::size_t(u)];
    // Width and height are one less because drawRect's outline covers one pixel more than the size
    // it is given.
    if (m_cellClean[std::size_t(u)] && !IsEmptyRect(c))
      painter.drawRect(QRect(c.left, c.top, c.right - c.left - 1, c.bottom - c.top - 1));
  }
}

void MultiVornPainter::DrawVarianceEnvelope(QPainter& painter, const MultiVornRowData& row, int unit,
                                            const GridRect& cell, int window, double sigmas) {
  const MultiVornUnitStats& s = row.stats[std::size_t(unit)];
  const int n = row.statsSamples;
  // The variance below divides by window - 1, which needs a full window of spikes and a window of
  // at least two.
  if (s.count < std::uint64_t(window) || n < 2 || n > kMultiVornMaxScopeSamples || s.mean.size() != std::size_t(n) ||
      window < 2)
    return;
  const int right = cell.right - 1, bottom = cell.bottom - 1;
  // The centre and scale match those in Waveform, so the band lines up with the traces drawn over
  // it.
  const double o = (cell.top + bottom + 1) * 0.5;
  const double k = (cell.top - bottom) * 0.5 * row.view.magnification;
  const auto clampY = [&](double y) { return std::isfinite(y) ? std::clamp(y, -1e6, 1e6) : o; };
  // One closed outline: the lower edge runs left to right in slots 0 to n - 1, the upper edge
  // comes back in n to 2n - 1, and the first point is repeated. For n = 32, sample 0 fills slots 0
  // and 63.
  m_points.resize(std::size_t(2 * n + 1));
  for (int i = 0; i < n; ++i) {
    const int x = cell.left + int(i * double(right - cell.left) / (n - 1) + 0.5);
    // For a summed square of 0.49 and a window of 50 the deviation is 0.1, so three sigmas put the
    // edges 0.3 from the mean.
    const double sd = std::sqrt(s.m2[std::size_t(i)] / (window - 1)) * sigmas;
    const double m = s.mean[std::size_t(i)];
    m_points[std::size_t(i)] = QPoint(x, std::min(bottom, int(clampY((m - sd) * k + o))));
    m_points[std::size_t(2 * n - 1 - i)] = QPoint(x, std::max(cell.top, int(clampY((m + sd) * k + o))));
  }
  m_points[std::size_t(2 * n)] = m_points[0];
  painter.setPen(m_envelopePens[std::size_t(unit)]);
  painter.setBrush(m_shadeBrushes[std::size_t(unit)]);
  painter.drawPolygon(m_points.data(), int(m_points.size()));
  painter.setBrush(Qt::NoBrush);
}

// The spectrogram's columns into the back buffer, low frequencies at the bottom.
class MultiVornPainter::ColumnSink final : public MultiVornSpectrogram::ColumnSink {
 public:
  // Holds references only, so a sink must not outlive the row and painter it was made for;
  // DrawSpectrogram keeps it for a single Draw call.
  ColumnSink(MultiVornPainter& owner, QPainter& painter, const MultiVornSpectrogram& spectrogram, const GridRect& rect)
      : m_owner(owner), m_painter(painter), m_spectrogram(spectrogram), m_rect(rect) {}
  void Column(int x, const float* bins, const SpectrogramBins& range) override {
    const int pixels = m_rect.bottom - m_rect.top;
    auto& colours = m_owner.m_colours;
    // The buffer only grows, so rows of different heights share it without reallocating at every
    // column.
    if (colours.size() < std::size_t(pixels)) colours.resize(std::size_t(pixels));
    m_spectrogram.MapColumnColours(bins, colours.data(), range.b0, range.b1, pixels);
    QImage& column = m_owner.m_column;
    if (column.height() != pixels) column = QImage(1, pixels, QImage::Format_RGB32);
    for (int k = 0; k < pixels; ++k)
      reinterpret_cast<QRgb*>(column.scanLine(pixels - 1 - k))[0] = ToRgb(colours[std::size_t(k)]);
    m_painter.drawImage(x, m_rect.top, column);
  }
  void Cursor(int x) override {
    if (x >= m_rect.left && x < m_rect.right) m_owner.VLine(m_painter, x, m_rect.top + 1, m_rect.bottom - 1, m_owner.m_sel);
  }

 private:
  MultiVornPainter& m_owner;
  QPainter& m_painter;
  const MultiVornSpectrogram& m_spectrogram;
  const GridRect& m_rect;
};

void MultiVornPainter::DrawSpectrogram(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row) {
  // A first time of 0 counts as no data.
  if (!row.spectrogram || row.firstTs == 0) return;
  MultiVornSpectrogram& spectrogram = scan.Spectrogram();
  ColumnSink sink(*this, painter, spectrogram, row.view.rect);
  spectrogram.Draw(*row.spectrogram, row.Rate(), double(row.firstTs), double(row.lastTs), row.sweepStart,
                   scan.Sweep().ticks, scan.Sweep().ticksPerPixel, row.view.rect, row.erasePos, sink);
}

void MultiVornPainter::DrawSpectralGraph(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row,
                                         const MultiVornDrawSettings& settings) {
  MultiVornSpectrogram& spectrogram = scan.Spectrogram();
  if (!row.spectrogram || spectrogram.FramesOf(*row.spectrogram) == 0 || IsEmptyRect(row.view.scopeBox)) return;
  const GridRect inset = Inset(row.view.scopeBox);
  Fill(painter, QRect(inset.left, inset.top, inset.right - inset.left, inset.bottom - inset.top), m_bk);
  // Prepared labels are laid out for one font, so a font change measures the text again and throws
  // them all away.
  if (m_textHeight < 0 || !(m_graphFont == painter.font())) {
    m_graphFont = painter.font();
    m_textHeight = QFontMetrics(m_graphFont).boundingRect(QStringLiteral("1234567890")).height();
    m_peakLabels.clear();
  }
  const int th = m_textHeight;
  // Keeps a strip of one and a quarter text heights free below the graph: 15 pixels for a height
  // of 12.
  const int margin = int(th * 1.25 + 0.5);
  const int base = inset.bottom - 1 - margin;
  int peak = -1;
  const int n = spectrogram.GraphPoints(*row.spectrogram, row.Rate(), inset, base, margin, settings.clientLeft, peak);
  if (n < 2) return;
  const auto& points = spectrogram.Points();
  // The three extra points take the curve down to the base line at the right, back to the left and
  // up to its start, so it can be filled as a polygon.
  m_points.resize(std::size_t(n) + 3);
  for (int i = 0; i < n; ++i) m_points[std::size_t(i)] = QPoint(points[std::size_t(i)].x, points[std::size_t(i)].y);
  m_points[std::size_t(n)] = QPoint(inset.right - 1, base - 1);
  m_points[std::size_t(n) + 1] = QPoint(inset.left, base - 1);
  m_points[std::size_t(n) + 2] = m_points[0];
  painter.setPen(m_signalPen);
  if (spectrogram.Settings().fillGraph)
    painter.setBrush(m_graphBrush);
  else
    painter.setBrush(Qt::NoBrush);
  painter.drawPolygon(m_points.data(), n + 3);
  painter.setBrush(Qt::NoBrush);
  PeakLabel& label = m_peakLabels[row.view.key];
  const int hz = spectrogram.PeakHz(peak, row.Rate());
  // Text layout is costly, so each row keeps its label and lays it out again only when the peak's
  // rounded value changes.
  if (label.hz != hz) {
    label.hz = hz;
    label.text.setText(QStringLiteral("pk:%1 Hz").arg(hz));
    label.text.prepare(QTransform(), painter.font());
  }
  painter.drawStaticText(QPoint(inset.right - 4 - int(label.text.size().width() + 0.5), inset.top + 1), label.text);
}

void MultiVornPainter::DrawRows(QPainter& painter, MultiVornScan& scan, const std::vector<std::uint32_t>& order,
                                MultiVornDrawSettings& settings, double now) {
  // Empties the batch once it is drawn; otherwise the next pass would draw it a second time.
  const auto done = [](MultiVornRowData& row) {
    row.samples.clear();
    row.times.clear();
    row.units.clear();
  };
  // Without a valid sweep, times cannot be mapped to pixels. The data is still dropped, so it does
  // not pile up until the sweep becomes valid.
  if (!scan.Sweep().Valid()) {
    scan.ForEachRow(done);
    scan.ClearUpdated();
    return;
  }
  m_overlays.clear();
  for (const std::uint32_t key : order) {
    MultiVornRowData* row = scan.Find(key);
    if (!row || IsEmptyRect(row->view.rect)) continue;
    switch (row->view.vdpType) {
      case VDPTYPE_ANALOG_DEMUX_CONT:
        if (row->IsSpectrogramRow()) {
          DrawSpectrogram(painter, scan, *row);
          if (settings.showScopes) DrawSpectralGraph(painter, scan, *row, settings);
        } else {
          DrawContinuousRow(painter, scan, *row);
        }
        break;
      case VDPTYPE_SPIKE: DrawEventRow(painter, scan, *row, settings, now); break;
      case VDPTYPE_DIGITAL:
      case VDPTYPE_DIGITALBIT:
        if (row->view.overlay) {
          // Held back until the other rows are done, because their erasing would cut through the
          // lines. The continue also skips done, as the times are still needed.
          m_overlays.push_back(row);
          continue;
        }
        DrawEventRow(painter, scan, *row, settings, now);
        break;
      default: break;
    }
    done(*row);
  }
  for (MultiVornRowData* row : m_overlays) {
    // Across every row, in the selection colour.
    for (const std::uint64_t t : row->times) {
      const int x = TimeToX(scan, *row, double(t));
      if (x >= row->view.rect.left && x < row->view.rect.right) VLine(painter, x, 26, settings.overlayBottom - 2, m_sel);
    }
    done(*row);
  }
  scan.ClearUpdated();
}

void MultiVornPainter::AdvanceWithoutData(QPainter& painter, MultiVornScan& scan,
                                          const std::vector<std::uint32_t>& order, std::uint64_t latest) {
  if (!scan.Sweep().Valid()) return;
  // Set before the loop, since EraseAhead takes its target from the scan's batch range.
  scan.SetBatchRange(scan.BatchLatest(), latest);
  for (const std::uint32_t key : order) {
    MultiVornRowData* row = scan.Find(key);
    if (!row || IsEmptyRect(row->view.rect)) continue;
    // Continuous rows follow their own data only (none came this pass).
    const bool own = row->view.vdpType == VDPTYPE_ANALOG_DEMUX_CONT;
    EraseAhead(painter, scan, *row, own);
    const double end = double(row->sweepStart) + scan.Sweep().ticks;
    if (double(latest) >= end) {
      row->sweepStart = std::int64_t(end);
      row->erasePos = -1;
      // For rows that follow the batch, end is now the new sweep's start and maps to the left
      // edge: the first column is cleared and the bar stands in the second.
      EraseAheadTo(painter, scan, *row, own ? double(row->lastTs) : end);
    }
  }
}
