/*
 * Produces the display's labels as data: each is a text, an anchor point and an alignment, and
 * nothing is drawn here. MultiVornRowLabels chooses by the kind of row and by whether the scope
 * box or the label area is being filled, drawing on helpers for voltages and units. The axis,
 * status and hint functions stand apart from the rows, and no state is kept between calls.
 */
#include "vorncontrol/displays/MultiVornLabels.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[160];
  va_list args;
  va_start(args, format);
  // Longer output is cut to 159 characters and still terminated.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

bool NearWhole(double value) { return std::fabs(value - double(int(value))) < 0.1; }

void AddVoltageLines(std::vector<MultiVornText>& out, const MultiVornRow& row, const MultiVornRect& r, bool lower) {
  // A magnification of 0 shows 0 rather than dividing by it. A voltValue of 100 at magnification 4
  // in unit 1 reads "+25.00 mV".
  const double value = row.magnification != 0 ? double(row.voltValue) / row.magnification : 0;
  const std::string text = MultiVornVoltageText(value, row.voltUnit);
  out.push_back({"+" + text, r.right - 4, r.top + 1, MultiVornAlign::kTopRight});
  if (lower) out.push_back({"-" + text, r.right - 4, r.bottom - 4, MultiVornAlign::kBaselineRight});
}

}  // namespace

std::string MultiVornVoltageText(double value, int unit) {
  switch (unit) {
    case 0: return Format("%.2f V", value);
    case 2: return Format("%.2f \u00B5V", value);
    // Unit 1 and any unlisted value read as millivolts.
    default: return Format("%.2f mV", value);
  }
}

std::string MultiVornHzText(int hz) { return Format("%d Hz", hz); }

// Just above a whole number the decimals are dropped: 2.05 gives "2s", while 2.25 with two
// decimals gives "2.25s".
std::string MultiVornSecondsText(double value, int decimals) {
  if (NearWhole(value)) return Format("%ds", int(value + 0.5));
  return Format("%.*fs", decimals, value);
}

// Slot 0 carries the "u" label and slots 1 to unitCount the letters from 'a', so the row's arrays
// must hold unitCount + 1 entries. A lone slot 0 gets no label without counts, and its bare number
// or percentage with them.
std::vector<MultiVornText> MultiVornUnitLabels(const MultiVornRow& row, const MultiVornSettings& settings,
                                               bool withCounts) {
  std::vector<MultiVornText> out;
  if (!row.IsSpike()) return out;
  const int units = row.unitCount;
  if (!withCounts && units == 0) return out;
  std::uint64_t total = 0;
  // The total includes slots that have no cell and are skipped below, so the percentages shown
  // need not add up to 100.
  for (int i = 0; i <= units; ++i) total += row.unitSpikeCounts[std::size_t(i)];
  for (int i = 0; i <= units; ++i) {
    const std::uint32_t count = row.unitSpikeCounts[std::size_t(i)];
    const MultiVornRow::Cell cell = row.unitCell[std::size_t(i)];
    // A negative cell index means no place in the grid; it must be caught before it indexes
    // unitGrid.
    if (count == 0 || cell.row < 0 || cell.col < 0) continue;
    const MultiVornRect& box = row.unitGrid[std::size_t(cell.row)][std::size_t(cell.col)];
    const char letter = char('a' + i - 1);
    std::string text;
    if (!withCounts) {
      text = i == 0 ? std::string("u") : std::string(1, letter);
    } else if (settings.m_bShowUnitCountsAsPercent) {
      // Rounds to the nearest percent: 30 of 120 gives 25, 2 of 3 gives 67.
      const int pct = total ? int(double(count) * 100.0 / double(total) + 0.5) : 0;
      text = units == 0 ? Format("%d%%", pct) : i == 0 ? Format("u:%d%%", pct) : Format("%c:%d%%", letter, pct);
    } else {
      const int n = int(count);
      text = units == 0 ? Format("%d", n) : i == 0 ? Format("u:%d", n) : Format("%c:%d", letter, n);
    }
    out.push_back({std::move(text), box.right - 4, box.bottom - 5, MultiVornAlign::kBaselineRight});
  }
  return out;
}

std::vector<MultiVornText> MultiVornRowLabels(const MultiVornRow& row, const MultiVornSettings& settings,
                                              bool inScope) {
  std::vector<MultiVornText> out;
  const MultiVornRect& r = inScope ? row.scopeBox : row.labelRect;
  if (r.IsEmpty()) return out;
  if (!inScope) {
    out.push_back({row.IsEvent() && row.overlay ? row.name + " (OVERLAY)" : row.name, r.left + 4, r.top + 1,
                   MultiVornAlign::kTopLeft});
  }
  // A spectrogram row shows frequencies only and returns before the voltage and unit labels.
  if (row.ShowsSpectrogram()) {
    const int lo = int(settings.m_minFreq + 0.5f), hi = int(settings.m_maxFreq + 0.5f);
    // Rounds the mean of the unrounded limits: 0 and 125 give (125 + 1) x 0.5 = 63.
    const int mid = int((double(settings.m_minFreq) + double(settings.m_maxFreq) + 1) * 0.5);
    if (inScope) {
      out.push_back({MultiVornHzText(lo), r.left + 4, r.bottom - 4, MultiVornAlign::kBaselineLeft});
      out.push_back({MultiVornHzText(mid), (r.left + r.right + 1) / 2, r.bottom - 4, MultiVornAlign::kBaselineCentre});
      out.push_back({MultiVornHzText(hi), r.right - 4, r.bottom - 4, MultiVornAlign::kBaselineRight});
    } else {
      out.push_back({MultiVornHzText(hi), r.right - 4, r.top + 1, MultiVornAlign::kTopRight});
      out.push_back({MultiVornHzText(lo), r.right - 4, r.bottom - 4, MultiVornAlign::kBaselineRight});
    }
    return out;
  }
  // A scope gets just the upper voltage, and only for spike rows. The label area gets both signs,
  // for continuous rows, or for spike rows in tick mode 1 without individual unit timelines.
  if (inScope) {
    if (row.IsSpike()) AddVoltageLines(out, row, r, false);
  } else if (row.IsContinuous() ||
             (row.IsSpike() && !settings.m_bShowIndividualUnitTimelines && settings.m_tickMode == 1)) {
    AddVoltageLines(out, row, r, true);
  }
  if (row.IsSpike() && settings.m_bShowScopes && settings.m_bShowIndividualUnitScopes) {
    // Outside the scope, counts are off whatever the setting says, leaving just the letters.
    auto units = MultiVornUnitLabels(row, settings, inScope && settings.m_bShowUnitSpikeCounts);
    out.insert(out.end(), std::make_move_iterator(units.begin()), std::make_move_iterator(units.end()));
  }
  return out;
}

// Ticks stand at the inner quarters; the two ends have labels only. With left = 50, a width of 400
// and a 5 s sweep, the first tick is at x = 150 with "1.25s", and the end reads "5s".
MultiVornAxis MultiVornAxisLabels(const MultiVornRect& traces, double sweepSecs) {
  MultiVornAxis axis;
  axis.fill = {traces.left, 0, traces.right, MultiVornLayout::kAxisHeight};
  axis.labels.push_back({"0s", traces.left + 4, 20, MultiVornAlign::kBaselineLeft});
  for (int i = 1; i <= 3; ++i) {
    const double value = i * sweepSecs * 0.25;
    const int x = traces.left + int(i * traces.Width() * 0.25 + 0.5);
    axis.ticks.push_back({x});
    axis.labels.push_back({MultiVornSecondsText(value, 2), x + 4, 20, MultiVornAlign::kBaselineLeft});
  }
  axis.labels.push_back({MultiVornSecondsText(sweepSecs, 1), traces.right - 4, 20, MultiVornAlign::kBaselineRight});
  return axis;
}

// Collecting hides the counts. Combinations without a wording of their own, such as events alone
// or no channels at all, reach the last line, where zeros are written out: "0 spike, 0 cont, 2
// event".
std::string MultiVornStatusText(int spike, int continuous, int event, bool collecting) {
  if (collecting) return kMultiVornCollectingText;
  const int s = spike, c = continuous, e = event;
  if (s > 0 && c == 0 && e == 0) return s == 1 ? std::string("1 spike chan") : Format("%d spike chans", s);
  if (s > 0 && c > 0 && e == 0) return Format("%d spike, %d continuous", s, c);
  if (s > 0 && e > 0 && c == 0) return Format("%d spike, %d event", s, e);
  if (c > 0 && s == 0 && e == 0) return c == 1 ? std::string("1 continuous chan") : Format("%d continuous chans", c);
  return Format("%d spike, %d cont, %d event", s, c, e);
}

// Leaves a two-pixel margin on each side: splitX = 200 and tracesTop = 30 fill from (2, 2) to
// (198, 28).
MultiVornRect MultiVornStatusFill(int splitX, int tracesTop) { return {2, 2, splitX - 2, tracesTop - 2}; }

MultiVornText MultiVornStatusLabel(const MultiVornRect& client, const std::string& text) {
  return {text, client.left + 4, client.top + 4, MultiVornAlign::kTopLeft};
}

// The anchor is the centre of the client area, and the text's bottom edge rests on it.
MultiVornText MultiVornEmptyHintLabel(const MultiVornRect& client) {
  return {kMultiVornEmptyHint, (client.left + client.right) / 2, (client.top + client.bottom) / 2,
          MultiVornAlign::kBottomCentre};
}
