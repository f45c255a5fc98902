#pragma once
// The MultiVorn window's rows without a window: how a channel becomes a row
// (and when it is refused), the rows' order, heights, scrolling, the layout
// of rows, scope boxes and unit cells, and the geometry of the mouse's
// drags. The window takes its lock around every call that changes rows and
// draws from the rectangles; the scan keeps its per-row state by key.

#include "vorncontrol/displays/MultiVornOptions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class VDPStateMachine;
class PoolSourceList;

// Left, top inclusive; right, bottom exclusive.
struct MultiVornRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const MultiVornRect&) const = default;
};

enum MultiVornKind : int { kMvKindOther = 0, kMvKindSpike = 1, kMvKindEvent = 2, kMvKindContinuous = 3 };

constexpr std::uint32_t MultiVornKey(std::uint8_t source, std::uint16_t channel) {
  return std::uint32_t(channel) << 16 | 0xFF00u | source;
}

// FNV-1a over the key's four bytes, least significant first.
struct MultiVornKeyHash {
  std::size_t operator()(std::uint32_t key) const noexcept;
};

struct MultiVornRow {
  static constexpr int kMaxUnits = 64;
  static constexpr int kMaxUnitGrid = 8;
  static constexpr std::size_t kMaxNameChars = 15;
  // At most this rate a continuous row can show a spectrogram.
  static constexpr std::uint32_t kMaxSpectrogramRate = 5000;
  // A rate that is not positive and finite reads as this.
  static constexpr double kFallbackRate = 40000.0;

  std::uint16_t channel = 0;
  std::uint8_t source = 0;
  std::uint8_t unitCount = 0;    // spike rows: SORT_MAX_UNITS of the channel
  std::uint16_t dataType = 0;    // 40 spike, 63 continuous, 80/83 event
  int kind = kMvKindOther;
  bool overlay = false;          // event rows: ticks across every row

  MultiVornRect rect, scopeBox, labelRect;
  // Spike rows: the unit boxes (grid rows × columns) and each unit's cell.
  int unitGridRows = 0, unitGridCols = 0;
  std::array<std::array<MultiVornRect, kMaxUnitGrid>, kMaxUnitGrid> unitGrid{};
  struct Cell {
    std::int8_t row = -1, col = -1;
  };
  std::array<Cell, kMaxUnits> unitCell{};
  bool scopeErase = true;
  std::array<std::uint32_t, kMaxUnits> unitSpikeCounts{};
  double lastScopeEraseTime = 0;  // seconds, of the caller's clock

  std::int32_t trodality = 1;
  std::int32_t samplesPerSpike = 0;
  std::uint32_t rate = 0;          // Hz, rounded
  std::uint64_t ticksPerSample = 1;
  double magnification = 1.0;
  double pixelsPerSample = 0;
  double vScale = 0;               // row height × magnification × 0.5
  double vCentre = 0;              // (top + bottom) × 0.5
  std::uint64_t sweepStart = 0;    // timestamp ticks

  std::string name;                // at most 15 characters
  float voltValue = 0;             // half range at magnification 1
  int voltUnit = 1;                // 0 V, 1 mV, 2 µV

  bool spectrogram = false;

  // Unique for the row's life (a channel removed and added again, or made
  // again at data start, gets a new one), so per-row state kept by key
  // elsewhere can tell a new row.
  std::uint64_t id = 0;
  // Bumped every time a layout places the row (the spectrogram restarts
  // its columns then).
  std::uint32_t layoutSerial = 0;

  std::uint32_t Key() const { return MultiVornKey(source, channel); }
  bool IsSpike() const { return dataType == 40; }
  bool IsContinuous() const { return dataType == 63; }
  bool IsEvent() const { return kind == kMvKindEvent; }
  // A continuous row slow enough for a spectrogram keeps its buffers.
  bool CanShowSpectrogram() const { return IsContinuous() && rate <= kMaxSpectrogramRate; }
  bool ShowsSpectrogram() const { return spectrogram && CanShowSpectrogram(); }
  // Rows that own a scope box in the scope column.
  bool HasScope() const { return IsSpike() || ShowsSpectrogram(); }
};

// What the client's state says about a channel the window is asked to show.
enum class MultiVornAddResult {
  kAdded,
  kAlreadyShown,  // true to the caller; nothing changes
  kRefused,       // disabled, unknown source, channel beyond the source
  kTrodeRefused,  // the caller shows kTrodeMessage
};
inline constexpr const char* kMultiVornTrodeMessage = "This version does not support stereotrode or tetrode channels.";
inline bool MultiVornAccepted(MultiVornAddResult r) {
  return r == MultiVornAddResult::kAdded || r == MultiVornAddResult::kAlreadyShown;
}

// Reads the row of (source, channel) from the mirrored state, under its
// lock; the result's row is filled only when it is kAdded.
struct MultiVornProbe {
  MultiVornAddResult result = MultiVornAddResult::kRefused;
  MultiVornRow row;
  bool gainCapable = false;  // the source's device type has the gain capability
  float inputSpan = 0;       // max - min of the source's input voltage range
};
MultiVornProbe ProbeMultiVornChannel(const VDPStateMachine& state, std::uint8_t source, std::uint16_t channel,
                                     double timestampFrequency);

// The name of a source (empty for an unknown one), as the client gives it.
using MultiVornSourceNames = std::function<std::string_view(std::uint8_t source)>;

// Vertical scroll requests (the scroll bar's codes).
enum class MultiVornScroll { kLineUp, kLineDown, kPageUp, kPageDown, kThumbPosition, kThumbTrack, kTop, kBottom, kEnd };

class MultiVornLayout {
 public:
  static constexpr int kAxisHeight = 24;
  static constexpr int kMinColumnWidth = 16;  // both sides of the split
  static constexpr int kMaxFitRows = 64;
  static constexpr float kInitialContHeight = 48, kInitialSpikeHeight = 96, kInitialEventHeight = 16;
  static constexpr double kMaxMagnification = 1000.0;

  MultiVornLayout();
  ~MultiVornLayout();
  MultiVornLayout(const MultiVornLayout&) = delete;
  MultiVornLayout& operator=(const MultiVornLayout&) = delete;

  MultiVornSettings settings;

  // --- Rows ---------------------------------------------------------
  // The rows in display order; pointers stay valid until the row leaves.
  const std::vector<std::unique_ptr<MultiVornRow>>& Rows() const { return m_rows; }
  int RowCount() const { return int(m_rows.size()); }
  MultiVornRow* Find(std::uint32_t key) const;
  MultiVornRow* Find(std::uint8_t source, std::uint16_t channel) const { return Find(MultiVornKey(source, channel)); }
  int IndexOf(const MultiVornRow* row) const;  // -1 when not a row
  int CountOfKind(int kind) const;
  int CountOfSource(std::uint8_t source) const { return m_sourceRows[source]; }
  bool SourceHasGain(std::uint8_t source) const { return m_sourceGain[source]; }
  float SourceSpan(std::uint8_t source) const { return m_sourceSpan[source]; }

  // Adds the channel before `before` (null: at the end) when the state
  // allows; `now` starts the row's scope erase clock, `latestTimestamp` its
  // sweep when there is no first row to follow.
  MultiVornAddResult AddChannel(const VDPStateMachine& state, std::uint8_t source, std::uint16_t channel,
                                const MultiVornRow* before, double now, std::uint64_t latestTimestamp);
  // The probed row into the lists (the probe's result must be kAdded).
  MultiVornRow* Insert(const MultiVornProbe& probe, const MultiVornRow* before, double now,
                       std::uint64_t latestTimestamp);
  bool RemoveChannel(std::uint8_t source, std::uint16_t channel);
  void RemoveAllChannels();

  // Data start: rows whose samples per spike or trodality (spike) or whose
  // rounded rate (continuous) changed are made again at the end; their
  // keys, in the order re-created.
  std::vector<std::uint32_t> RecheckRows(const VDPStateMachine& state, double now, std::uint64_t latestTimestamp);

  // --- Order --------------------------------------------------------
  bool SwapRows(const MultiVornRow* a, const MultiVornRow* b);
  void MoveToTop(const MultiVornRow* row);
  void MoveToBottom(const MultiVornRow* row);
  // The source's rows, in GroupBySource's order, first or last; the other
  // rows keep their order.
  void MoveSourceToTop(std::uint8_t source, const MultiVornSourceNames& names) { MoveSource(source, true, names); }
  void MoveSourceToBottom(std::uint8_t source, const MultiVornSourceNames& names) { MoveSource(source, false, names); }
  void GroupBySource(const MultiVornSourceNames& names);
  // Sorts any list of rows as GroupBySource does.
  static void GroupBySource(std::vector<MultiVornRow*>& rows, const MultiVornSourceNames& names);
  void GroupAssociatedChannels(int acquisitionChannelCount);
  // The sources (1..32, defined, in the pool list, other than the row's,
  // named SPK, WB, SPKC or FP) whose channel of the row's number the
  // command adds.
  static std::vector<std::uint8_t> AssociatedSources(const MultiVornRow& row, const PoolSourceList& pool,
                                                     const MultiVornSourceNames& names);

  // --- Heights and magnification --------------------------------------
  void ResetHeights();
  void EqualiseHeights();
  // Fit mode: the kind's weight; else its free and effective height (type 0
  // all three). Types: 40 spike, 63 continuous, 80/83 event.
  void MagnifyKind(int dataType, double factor);
  // The per-kind taller/shorter commands: free height, effective height and
  // weight of the kind together.
  void ScaleKind(int kind, double factor);
  // "Show Less/More Channels": every free height.
  void ScaleFreeHeights(double factor);
  // Keeps the magnification outside 0.1..1000 and always recomputes the scales.
  void SetRowMagnification(MultiVornRow& row, double factor);
  // The rows a magnification of `factor` reaches: Shift alone every row of
  // the source, Ctrl alone the current row, else every spike and continuous
  // row (of the source only when sourceOnly and source != 0). Each gets the
  // factor and its scope due for erasing at `now`. Empty for a factor
  // outside 0 < f <= 1000.
  std::vector<MultiVornRow*> SetMagnification(std::uint8_t source, std::uint16_t channel, double factor,
                                              bool sourceOnly, bool shift, bool ctrl, double now);
  float FreeHeight(int kind) const;
  float EffectiveHeight(int kind) const;
  float FitWeight(int kind) const;

  // --- Layout -------------------------------------------------------
  // Places rows, scope boxes and unit cells in the client rectangle; false
  // without rows. (source, channel) is the client's current channel.
  bool Layout(const MultiVornRect& client, std::uint8_t currentSource, std::uint16_t currentChannel);
  void LayoutUnitBoxes(MultiVornRow& row) const;
  const MultiVornRect& Client() const { return m_client; }
  const MultiVornRect& Traces() const { return m_traces; }
  const MultiVornRect& ScopeColumn() const { return m_scopeColumn; }
  int SplitX() const { return m_splitX; }  // -1 without a scope column
  int LastRowBottom() const { return m_lastBottom; }
  int ScopeRowCount() const { return m_scopeRows; }
  bool NeedsScopeColumn() const;

  // The timestamp rate, taken at every sweep reset: rows' ticks per sample
  // (at least 1) and the ticks per pixel follow it.
  void SetTimestampFrequency(double frequency);
  double TimestampFrequency() const { return m_tsFrequency; }
  double TicksPerPixel() const { return m_ticksPerPixel; }
  // Nothing can be drawn while this is false.
  bool HasTimeBase() const { return m_tsFrequency > 0 && m_traces.Width() > 0; }

  // --- Scrolling ----------------------------------------------------
  int FirstVisible() const { return m_firstVisible; }
  int LastVisible() const { return m_lastVisible; }
  void SetFirstVisible(int index) { m_firstVisible = index; }
  void InvalidateLastVisible() { m_lastVisible = -1; }
  // Then the caller lays out again.
  void Scroll(MultiVornScroll code, int position = 0);
  // Wheel without Shift and Ctrl outside fit mode: one row down for
  // delta <= -120, else one up; true when the first row changed.
  bool WheelScroll(int delta);

  // --- Mouse --------------------------------------------------------
  // The row whose rectangle (widened to the client's left edge with
  // wholeWidth) or scope box holds the point.
  MultiVornRow* HitTest(int x, int y, bool wholeWidth) const;
  MultiVornRow* FindCurrentRow(std::uint8_t source, std::uint16_t channel) const { return Find(source, channel); }
  bool NearSplit(int x) const { return m_splitX >= 0 && (x > m_splitX ? x - m_splitX : m_splitX - x) <= 3; }
  // The split dragged to x: the fraction of the client width that keeps
  // both columns at least kMinColumnWidth wide.
  void SetSplitFromX(int x);
  // A row drag over (x, y): swaps the dragged row with the row under the
  // point; true when it swapped. The caller lays out again, then asks
  // DragWarpY.
  bool DragOver(const MultiVornRow* dragged, int x, int y);
  // After the relayout: the y to move the pointer to (the dragged row's
  // vertical middle) when the point is not over it, else -1.
  int DragWarpY(const MultiVornRow* dragged, int x, int y) const;

 private:
  MultiVornRow* Adopt(std::unique_ptr<MultiVornRow> row, const MultiVornRow* before);
  void MoveSource(std::uint8_t source, bool toTop, const MultiVornSourceNames& names);
  int HeightIndex(int kind) const;
  float RowHeight(const MultiVornRow& row, bool featured) const;

  std::vector<std::unique_ptr<MultiVornRow>> m_rows;
  std::unordered_map<std::uint32_t, MultiVornRow*, MultiVornKeyHash> m_map;
  std::array<int, 4> m_kindCounts{};
  std::array<std::int32_t, 256> m_sourceRows{};
  std::array<bool, 256> m_sourceGain{};
  std::array<float, 256> m_sourceSpan{};

  MultiVornRect m_client, m_traces, m_scopeColumn;
  int m_splitX = -1;
  int m_lastBottom = 0;
  int m_scopeRows = 0;
  // Index 0 continuous, 1 spike, 2 event.
  std::array<float, 3> m_freeHeight{kInitialContHeight, kInitialSpikeHeight, kInitialEventHeight};
  std::array<float, 3> m_effHeight{kInitialContHeight, kInitialSpikeHeight, kInitialEventHeight};
  int m_firstVisible = 0;
  int m_lastVisible = 0;
  double m_tsFrequency = 0;
  double m_ticksPerPixel = 0;
  std::uint64_t m_nextRowId = 1;
};
