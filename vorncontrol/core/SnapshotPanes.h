#pragma once
// What the client core sees of a snapshot pane and of the snapshot option
// sheets, without widgets: the frame makes the panes and shows the sheets,
// the core decides what goes on them.

#include <cstdint>
#include <string>
#include <vector>

class SampleSet;

class ClientSnapshotPane {
 public:
  virtual ~ClientSnapshotPane() = default;
  // The kind of sample set it shows: 1 spike ("Spike Snapshot"), 2
  // zero-threshold ("Zero-Threshold Snapshot"), 3 continuous ("Peak
  // Histogram Snapshot").
  virtual int Kind() const = 0;
  virtual std::uint8_t GetSourceId() const = 0;
  virtual void SetSourceId(std::uint8_t source) = 0;
  // The pane's options sheet, opened at that page (0: the one it remembers);
  // true when the user accepted it.
  virtual bool ShowOptionsSheet(int page) = 0;
  // The set of the pane's source, made through the application when
  // missing, with the pane's settings applied; null when there is none.
  virtual SampleSet* AttachSampleSet() = 0;
};

// The pages of the snapshot option sheets.
enum class SnapshotOptionsPage {
  kSpikeSnapshot,
  kUnitFinding,
  kSortQuality,
  kContinuousSnapshot,
  kAutoGain,
  kAutoThreshold,
  kSources,
};

struct SnapshotOptionsSheet {
  std::string title;
  std::vector<SnapshotOptionsPage> pages;
  // Index into pages; 0 leaves the page the sheet remembers.
  int initialPage = 0;
  int kind = 0;
  std::uint8_t source = 0;
  // The set the pages edit.
  SampleSet* set = nullptr;
};

// The sheet of a kind's set for a source of that name: the spike sheet
// (kind 1) always has its four pages; the continuous sheet (kind 3) has the
// auto-gain page only for a name beginning "WB" where the hardware kind is
// not an amplifier's (4, 8), and the auto-threshold page only for a name
// beginning "SPKC". No pages for another kind.
SnapshotOptionsSheet MakeSnapshotOptionsSheet(int kind, const char* sourceName, int hardwareKind);

// What the source-choice dialog answers besides a source id (0: none).
inline constexpr int kSourceChoiceCancelled = -1;
