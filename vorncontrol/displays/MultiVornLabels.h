#pragma once
// The MultiVorn window's texts and where they go, without drawing: row and
// scope labels, the time axis, the status line and the empty-display hint.
// Texts are UTF-8 (the micro sign is U+00B5).

#include "vorncontrol/displays/MultiVornRows.h"

#include <string>
#include <vector>

// Where a text's anchor point sits on the text.
enum class MultiVornAlign {
  kTopLeft,
  kTopRight,
  kBaselineLeft,
  kBaselineRight,
  kBaselineCentre,
  kBottomCentre,
};

struct MultiVornText {
  std::string text;
  int x = 0, y = 0;
  MultiVornAlign align = MultiVornAlign::kTopLeft;
  bool operator==(const MultiVornText&) const = default;
};

// A tick of the time axis, from (x, 24) up to (x, 12).
struct MultiVornAxisTick {
  int x = 0;
  bool operator==(const MultiVornAxisTick&) const = default;
};

struct MultiVornAxis {
  MultiVornRect fill;                 // background of the strip
  std::vector<MultiVornText> labels;  // "0s", the three quarters, the width
  std::vector<MultiVornAxisTick> ticks;
};

inline constexpr const char* kMultiVornEmptyHint =
    "To add channels, right-click in another view and 'Add to MultiVorn,' or use the 'MVX' column in the "
    "Properties Spreadsheet.";
inline constexpr const char* kMultiVornCollectingText = "Collecting for auto-magnify";

// "%.2f V", "%.2f mV" or "%.2f µV" of value for units 0, 1, 2.
std::string MultiVornVoltageText(double value, int unit);
// "%d Hz".
std::string MultiVornHzText(int hz);
// "%ds" when value is within 0.1 of its integer part, else with the given
// decimals ("%.2fs" for the quarters, "%.1fs" for the width).
std::string MultiVornSecondsText(double value, int decimals);

// The labels of a row in its rectangle (inScope false) or in its scope box
// (true), in drawing order.
std::vector<MultiVornText> MultiVornRowLabels(const MultiVornRow& row, const MultiVornSettings& settings,
                                              bool inScope);
// The unit labels of a spike row's cells (with counts when withCounts).
std::vector<MultiVornText> MultiVornUnitLabels(const MultiVornRow& row, const MultiVornSettings& settings,
                                               bool withCounts);

MultiVornAxis MultiVornAxisLabels(const MultiVornRect& traces, double sweepSecs);

// The status line: counts of spike, continuous and event rows.
std::string MultiVornStatusText(int spike, int continuous, int event, bool collecting);
// Its fill rectangle and the text's top-left point.
MultiVornRect MultiVornStatusFill(int splitX, int tracesTop);
MultiVornText MultiVornStatusLabel(const MultiVornRect& client, const std::string& text);

// The empty display's hint at the client's centre, bottom-centre aligned.
MultiVornText MultiVornEmptyHintLabel(const MultiVornRect& client);
