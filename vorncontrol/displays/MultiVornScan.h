#pragma once
// The MultiVorn overview's data side without widgets: each tick's walk of
// the batch into the rows' new data (checked packets only), the sweeps'
// timing, auto-magnify peaks, and the per-unit rolling statistics the scope
// envelopes are drawn from. The window hands every row's geometry over after
// each layout (MultiVornRowView); the state kept across ticks lives here.

#include "vorncontrol/displays/BatchWalk.h"
#include "vorncontrol/displays/MultiVornRows.h"
#include "vorncontrol/frame/GridGeometry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class MultiVornSpectrogramRow;

inline constexpr int kMultiVornUnits = 64;
// Waveforms longer than this are counted and ticked but never drawn in a scope.
inline constexpr int kMultiVornMaxScopeSamples = 256;

inline bool IsEmptyRect(const GridRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// What the scan and the painter read of a row (the window's row record).
// Rectangles are half open: right and bottom lie just outside.
struct MultiVornRowView {
  std::uint32_t key = 0;
  std::uint8_t source = 0;
  std::uint16_t channel = 0;
  std::uint16_t vdpType = 0;  // 40 spike, 63 continuous, 80/83 event
  bool overlay = false;       // event rows: ticks across every row
  GridRect rect;              // the trace area; empty: not visible
  GridRect scopeBox;          // empty: none
  std::array<GridRect, kMultiVornUnits> unitCells{};  // per-unit scope cells
  int unitCount = 0;          // SORT_MAX_UNITS
  double magnification = 1;
  double rate = 40000;        // Hz; not positive and finite reads 40000
  bool spectrogram = false;   // shown as a spectrogram (slow continuous rows)
  std::uint64_t rowId = 0;    // a new id is a new row: its state starts again

  static MultiVornRowView Of(const MultiVornRow& row);
};

// Welford statistics of one unit's last `window` waveforms.
struct MultiVornUnitStats {
  std::vector<float> ring;  // (window + 1) waveforms
  std::size_t writePos = 0;
  std::size_t oldestPos = 0;
  std::uint64_t count = 0;
  std::vector<double> mean;
  std::vector<double> m2;
};

struct MultiVornRowData {
  MultiVornRowView view;
  // Derived at each sweep reset and magnification change.
  std::int64_t ticksPerSample = 1;
  double pixelsPerSample = 1;
  double yScale = 0;   // row height x magnification x 0.5
  double yCentre = 0;  // (top + bottom) x 0.5

  // This batch's new data.
  std::vector<float> samples;  // continuous samples, or spike waveforms back to back
  std::vector<std::uint64_t> times;
  std::vector<std::uint8_t> units;
  std::uint64_t firstTs = 0;  // 0: none
  std::uint64_t lastTs = 0;
  int samplesPerSpike = 0;

  // Sweep and drawing state.
  std::int64_t sweepStart = 0;
  int erasePos = -1;  // -1: the row's left at the next use
  int lastX = -1;     // last polyline point, -1 none
  int lastY = -1;
  int columnX = -1;   // min/max column being drawn, -1 none
  float columnMin = 0;
  float columnMax = 0;

  float peak = 0;  // auto-magnify

  double lastScopeErase = 0;  // seconds
  bool scopeErase = true;
  std::array<std::uint32_t, kMultiVornUnits> spikeCounts{};
  std::array<MultiVornUnitStats, kMultiVornUnits> stats;
  int statsWindow = 0;   // window the rings were sized for
  int statsSamples = 0;  // samples per spike they were sized for

  std::unique_ptr<MultiVornSpectrogramRow> spectrogram;  // slow continuous rows only
  bool inUpdated = false;

  // The row's rate, 40000 when it is not positive and finite.
  double Rate() const;

  bool IsSpectrogramRow() const;
  MultiVornRowData();
  ~MultiVornRowData();
  MultiVornRowData(const MultiVornRowData&) = delete;
  MultiVornRowData& operator=(const MultiVornRowData&) = delete;
};

struct MultiVornScanSettings {
  bool showUnitVariance = true;  // m_bShowUnitVariance
  bool countUnitSpikes = true;   // scopes shown with per-unit boxes
  int rollingWindow = 50;        // m_rollingVarianceWindowLength, 2 .. 1000
};

struct MultiVornSweep {
  double seconds = 5.0;
  double ticks = 0;  // seconds x timestamp frequency
  double ticksPerPixel = 1;
  double pixelsPerTick = 1;
  double timestampRate = 0;  // not positive: nothing is drawn
  bool Valid() const { return timestampRate > 0 && ticks > 0 && ticksPerPixel > 0; }
};

class MultiVornSpectrogram;

class MultiVornScan {
 public:
  MultiVornScan();
  ~MultiVornScan();

  // Rows: a new key starts a row, a known one takes the new geometry and
  // keeps its state. The order of the window's list is the drawing order.
  MultiVornRowData& SyncRow(const MultiVornRowView& view);
  // Every row of the layout (after each layout and magnification change);
  // rows no longer there leave, Order() follows the layout's order.
  void SyncLayout(const MultiVornLayout& layout);
  const std::vector<std::uint32_t>& Order() const { return m_order; }
  void RemoveRow(std::uint32_t key);
  void RemoveAllRows();
  MultiVornRowData* Find(std::uint32_t key);
  std::size_t RowCount() const { return m_rows.size(); }
  template <class F>
  void ForEachRow(F&& f) {
    for (auto& [key, row] : m_rows) f(*row);
  }

  // Settings; a changed window sizes every spike row's rings again.
  void SetSettings(const MultiVornScanSettings& settings);
  const MultiVornScanSettings& Settings() const { return m_settings; }

  MultiVornSpectrogram& Spectrogram() { return *m_spectrogram; }

  // The sweep over tracesWidth pixels, the timestamp rate taken anew, every
  // row restarted at latest; false (and nothing drawn) while the rate is
  // not positive.
  bool ResetSweep(double timestampRate, std::int64_t latest, int tracesWidth);
  // Faster (0.5) or Slower (2): the sweep's width scaled.
  void ScaleSweep(double factor, int tracesWidth);
  void AlignSweepStarts();
  MultiVornSweep& Sweep() { return m_sweep; }
  const MultiVornSweep& Sweep() const { return m_sweep; }
  // A row's pixels per sample, vertical scale and centre from its view.
  void UpdateRowScale(MultiVornRowData& row) const;

  // One tick's walk of the batch from its start; true when a row received data.
  bool Scan(BatchWalk& walk);
  const std::vector<std::uint32_t>& Updated() const { return m_updated; }
  void ClearUpdated();
  std::uint64_t BatchEarliest() const { return m_batchEarliest; }
  std::uint64_t BatchLatest() const { return m_batchLatest; }
  void SetBatchRange(std::uint64_t earliest, std::uint64_t latest) {
    m_batchEarliest = earliest;
    m_batchLatest = latest;
  }

  // Auto-magnify of kind 40 or 63.
  void StartAutoMagnify(int vdpType, double now);
  bool Collecting(int vdpType) const;
  double CollectStart(int vdpType) const;
  // The factor a row's peak asks for (0: none), then the kind stops collecting.
  double AutoMagnifyFactor(const MultiVornRowData& row, double fraction) const;
  void StopAutoMagnify(int vdpType);

  // Unit statistics.
  static void SizeUnitVarianceBuffers(MultiVornRowData& row, int window);
  static void UpdateUnitVariance(MultiVornRowData& row, int unit, const float* waveform, int window);
  static void RecomputeUnitVariance(MultiVornRowData& row, int unit, int window);
  void ResetSpikeCounts();
  // Rows in order up to the first invisible one: erase at the next scope drawing.
  static void ForceScopeErase(MultiVornRowData& row, double now, double interval);

 private:
  void ScanSpike(const std::uint8_t* vdp);
  void ScanCont(const std::uint8_t* vdp);
  void ScanEvent(const std::uint8_t* vdp);
  void MarkUpdated(MultiVornRowData& row);
  void Widen(std::uint64_t first, std::uint64_t last);

  MultiVornScanSettings m_settings;
  MultiVornSweep m_sweep;
  std::unordered_map<std::uint32_t, std::unique_ptr<MultiVornRowData>> m_rows;
  std::array<std::uint32_t, 256> m_sourceRows{};
  std::vector<std::uint32_t> m_updated;
  std::vector<std::uint32_t> m_order;
  std::vector<MultiVornRowData*> m_updatedRows;
  std::uint64_t m_batchEarliest = 0;
  std::uint64_t m_batchLatest = 0;
  bool m_collecting[2] = {false, false};  // spike, continuous
  double m_collectStart[2] = {0, 0};
  std::unique_ptr<MultiVornSpectrogram> m_spectrogram;
  bool m_loggedBadCont = false;
};
