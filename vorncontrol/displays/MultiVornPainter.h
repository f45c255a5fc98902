#pragma once
// Draws the MultiVorn overview's new data into its back buffer: traces
// (polyline or one min/max column a pixel), spike and event ticks, scopes
// shared or per unit with their variance envelopes, spectrogram columns and
// the spectral graph, the erase bar and sweep cursor ahead of the data.
// Colours arrive as plain values of the colour options (red in the low byte).

#include "vorncontrol/displays/MultiVornScan.h"
#include "vorncontrol/displays/MultiVornSpectrogram.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QStaticText>

#include <array>
#include <unordered_map>
#include <cstdint>
#include <vector>

struct MultiVornColors {
  static constexpr std::size_t kUnitColors = 27;
  std::uint32_t background = 0;  // m_BkColor
  std::uint32_t signal = 0;      // m_SignalColor
  std::uint32_t sel = 0;         // m_SelColor
  std::uint32_t grid = 0;        // m_GridColor
  std::uint32_t invalid = 0;     // m_InvalidColor: units above 26
  std::array<std::uint32_t, kUnitColors> units{};  // "UnitColor_%d"
};

// The pane's settings a drawing pass reads.
struct MultiVornDrawSettings {
  bool showScopes = true;               // scope column shown
  bool perUnitScopes = true;            // per-unit boxes
  bool scopeRapidUpdate = true;         // m_bScopeRapidUpdate
  double scopeEraseInterval = 2;        // m_scopeEraseInterval, s
  bool showUnitVariance = true;         // m_bShowUnitVariance
  double varianceSigmas = 1;            // m_varianceEnvelopeSigmas
  bool unitTimelines = true;            // m_bShowIndividualUnitTimelines (may switch itself off)
  int tickMode = 0;                     // 1: bipolar amplitudes
  int overlayBottom = 0;                // bottom of the last placed row
  int clientLeft = 0;
};

class MultiVornPainter {
 public:
  void SetColors(const MultiVornColors& colors);
  // 64 envelope pens and brushes at shadePercent (m_envelopeShadePercent).
  void BuildUnitPens(int shadePercent);
  QColor UnitColor(int unit) const;
  const QColor& ShadeColor(int unit) const { return m_shade[std::size_t(unit)]; }
  const QColor& EnvelopeColor(int unit) const { return m_envelope[std::size_t(unit)]; }

  // The rows that the scan updated, in the window's order (keys); each
  // drawn row's new data emptied, the updated set too. now: seconds.
  void DrawRows(QPainter& painter, MultiVornScan& scan, const std::vector<std::uint32_t>& order,
                MultiVornDrawSettings& settings, double now);
  // A pass in which no displayed row received data: the sweep still advances.
  void AdvanceWithoutData(QPainter& painter, MultiVornScan& scan, const std::vector<std::uint32_t>& order,
                          std::uint64_t latest);

  void EraseAhead(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row, bool ownEnd);
  // The erase bar up to target's x (a bar waiting at -1 starts at the row's left).
  void EraseAheadTo(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row, double target);
  void DrawContinuousRow(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row);
  void DrawEventRow(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row, MultiVornDrawSettings& settings,
                    double now);
  void DrawScope(QPainter& painter, MultiVornRowData& row, const MultiVornDrawSettings& settings, double now);
  void DrawUnitScopes(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row,
                      const MultiVornDrawSettings& settings, double now);
  void DrawVarianceEnvelope(QPainter& painter, const MultiVornRowData& row, int unit, const GridRect& cell,
                            int window, double sigmas);
  void DrawSpectrogram(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row);
  void DrawSpectralGraph(QPainter& painter, MultiVornScan& scan, MultiVornRowData& row,
                         const MultiVornDrawSettings& settings);

 private:
  class ColumnSink;
  void Fill(QPainter& painter, const QRect& r, const QColor& color);
  void VLine(QPainter& painter, int x, int y0, int y1, const QColor& color);
  void DrawSamples(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row, const float* a,
                   std::size_t n, double x0);
  void DrawTicks(QPainter& painter, const MultiVornScan& scan, MultiVornRowData& row, std::size_t from,
                 std::size_t to, MultiVornDrawSettings& settings);
  void Waveform(QPainter& painter, const float* a, int n, const GridRect& box, double magnification, int unit);

  MultiVornColors m_colors;
  QColor m_bk, m_signal, m_sel, m_grid, m_invalid;
  std::array<QColor, MultiVornColors::kUnitColors> m_units;
  std::array<QColor, kMultiVornUnits> m_shade;
  std::array<QColor, kMultiVornUnits> m_envelope;
  // Made once: a pen or brush made per drawing allocates.
  QPen m_signalPen, m_gridPen;
  std::array<QPen, kMultiVornUnits> m_unitPens;
  std::array<QPen, kMultiVornUnits> m_envelopePens;
  std::array<QBrush, kMultiVornUnits> m_shadeBrushes;
  QBrush m_graphBrush{Qt::darkGray};
  struct PeakLabel {
    int hz = -2;
    QStaticText text;
  };
  std::unordered_map<std::uint32_t, PeakLabel> m_peakLabels;
  QFont m_graphFont;
  int m_textHeight = -1;  // of "1234567890" in m_graphFont  // by row key, laid out again when the peak moves
  std::vector<QPoint> m_points;
  std::vector<std::uint32_t> m_colours;
  std::array<bool, kMultiVornUnits> m_cellClean{};
  std::vector<MultiVornRowData*> m_overlays;
  QImage m_column;
};
