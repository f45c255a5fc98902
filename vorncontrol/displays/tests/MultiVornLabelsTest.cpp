/*
 * Checks the text, position and alignment of the labels drawn over a multi-channel display: status
 * line, time axis, unit counts, voltage or frequency scales, and the hint for an empty display.
 * Rows are built by hand and passed with the settings to free functions that return lists of
 * labels, so no painting is needed. The order within a list is part of what is checked. Most
 * positions are a few pixels inside the edges of the rectangle they belong to.
 */
#include "vorncontrol/displays/MultiVornLabels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drops position and alignment, so a test can compare the wording and order of a whole list at
// once.
std::vector<std::string> Texts(const std::vector<MultiVornText>& labels) {
  std::vector<std::string> texts;
  for (const auto& l : labels) texts.push_back(l.text);
  return texts;
}

// Index 0 of the counts is the unit labelled "u", index 1 is "a" and index 2 is "b". A row with
// two units therefore takes three counts.
MultiVornRow SpikeRowWithCounts(int units, std::vector<std::uint32_t> counts) {
  MultiVornLayout l;
  MultiVornRow row;
  row.dataType = 40;
  row.kind = kMvKindSpike;
  row.name = "SPK01";
  row.unitCount = std::uint8_t(units);
  row.rect = row.labelRect = {100, 24, 500, 120};
  row.scopeBox = {0, 24, 100, 120};
  // The unit cells are worked out from the unit count and the scope box, so both must be set
  // before this call.
  l.LayoutUnitBoxes(row);
  for (std::size_t i = 0; i < counts.size(); ++i) row.unitSpikeCounts[i] = counts[i];
  return row;
}

}  // namespace

TEST(MultiVornLabels, StatusTextByTheMixOfRows) {
  struct Case {
    int spike, cont, event;
    bool collecting;
    const char* text;
  };
  // A single kind gets its own wording with singular or plural, except events alone, which use the
  // three-part form. Spikes with one other kind list just those two. The other mixes list all
  // three kinds, zeros included, with continuous shortened to "cont". Collecting replaces the
  // counts altogether.
  const std::vector<Case> cases{
      {3, 0, 0, false, "3 spike chans"},
      {1, 0, 0, false, "1 spike chan"},
      {1, 2, 1, false, "1 spike, 2 cont, 1 event"},
      {2, 3, 0, false, "2 spike, 3 continuous"},
      {2, 0, 4, false, "2 spike, 4 event"},
      {0, 1, 0, false, "1 continuous chan"},
      {0, 5, 0, false, "5 continuous chans"},
      {0, 0, 2, false, "0 spike, 0 cont, 2 event"},
      {0, 2, 2, false, "0 spike, 2 cont, 2 event"},
      {3, 0, 0, true, "Collecting for auto-magnify"},
  };
  for (const Case& c : cases) EXPECT_EQ(MultiVornStatusText(c.spike, c.cont, c.event, c.collecting), c.text);
  // The fill keeps 2 pixels free on each side of the 150 by 24 area.
  EXPECT_EQ(MultiVornStatusFill(150, 24), (MultiVornRect{2, 2, 148, 22}));
  EXPECT_EQ(MultiVornStatusLabel({0, 0, 600, 600}, "x"), (MultiVornText{"x", 4, 4, MultiVornAlign::kTopLeft}));
}

TEST(MultiVornLabels, TimeAxisQuartersAndWidth) {
  struct Case {
    double secs;
    std::vector<std::string> texts;
  };
  // The inner labels are quarters of the sweep with two decimals, or none when the quarter is at
  // or close to a whole number. A sweep of 4.2 s has quarters of 1.05, 2.10 and 3.15 s, and the
  // first reads "1s". The last label is the sweep width itself without padding, so 2.5 stays
  // "2.5s" while an inner 2.50 keeps its zero.
  const std::vector<Case> cases{
      {5, {"0s", "1.25s", "2.50s", "3.75s", "5s"}},
      {40, {"0s", "10s", "20s", "30s", "40s"}},
      {2.5, {"0s", "0.62s", "1.25s", "1.88s", "2.5s"}},
      {4.2, {"0s", "1s", "2.10s", "3.15s", "4.2s"}},
  };
  const MultiVornRect traces{100, 24, 500, 600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    const MultiVornAxis axis = MultiVornAxisLabels(traces, c.secs);
    EXPECT_EQ(Texts(axis.labels), c.texts);
  }
  const MultiVornAxis axis = MultiVornAxisLabels(traces, 5);
  EXPECT_EQ(axis.fill, (MultiVornRect{100, 0, 500, 24}));
  // Just the three inner quarters have ticks. The traces are 400 pixels wide from x = 100, so the
  // ticks stand at 200, 300 and 400, each with its label 4 pixels to the right. The last label is
  // right-aligned 4 pixels inside the edge so that it does not run out of the display.
  ASSERT_EQ(axis.ticks.size(), 3u);
  EXPECT_EQ(axis.ticks[0].x, 200);
  EXPECT_EQ(axis.ticks[2].x, 400);
  EXPECT_EQ(axis.labels[0], (MultiVornText{"0s", 104, 20, MultiVornAlign::kBaselineLeft}));
  EXPECT_EQ(axis.labels[1], (MultiVornText{"1.25s", 204, 20, MultiVornAlign::kBaselineLeft}));
  EXPECT_EQ(axis.labels[4], (MultiVornText{"5s", 496, 20, MultiVornAlign::kBaselineRight}));
}

TEST(MultiVornLabels, UnitCountsAsPercentagesCountsOrLetters) {
  MultiVornSettings s;
  const MultiVornRow row = SpikeRowWithCounts(2, {10, 30, 60});
  struct Case {
    bool percent;
    bool withCounts;
    std::vector<std::string> texts;
  };
  // The counts add up to 100, so percentages and plain counts show the same numbers and differ by
  // the sign alone. Without counts the percent setting has no effect.
  const std::vector<Case> cases{
      {true, true, {"u:10%", "a:30%", "b:60%"}},
      {false, true, {"u:10", "a:30", "b:60"}},
      {true, false, {"u", "a", "b"}},
  };
  for (const Case& c : cases) {
    s.m_bShowUnitCountsAsPercent = c.percent;
    EXPECT_EQ(Texts(MultiVornUnitLabels(row, s, c.withCounts)), c.texts);
  }
  // A unit without spikes has no label; a row without units only its count.
  s.m_bShowUnitCountsAsPercent = true;
  // The silent unit "u" is dropped, and the shares are taken of the 20 spikes that remain: 5 is
  // 25% and 15 is 75%.
  EXPECT_EQ(Texts(MultiVornUnitLabels(SpikeRowWithCounts(2, {0, 5, 15}), s, true)),
            (std::vector<std::string>{"a:25%", "b:75%"}));
  EXPECT_EQ(Texts(MultiVornUnitLabels(SpikeRowWithCounts(0, {7}), s, true)), (std::vector<std::string>{"100%"}));
  EXPECT_TRUE(MultiVornUnitLabels(SpikeRowWithCounts(0, {7}), s, false).empty());
  // Placed at the cell's right - 4, bottom - 5 (2 units in 100 × 96: one column of three).
  const auto labels = MultiVornUnitLabels(row, s, true);
  EXPECT_EQ(labels[0].x, 96);
  EXPECT_EQ(labels[0].y, 24 + 32 - 5);
  EXPECT_EQ(labels[0].align, MultiVornAlign::kBaselineRight);
}

TEST(MultiVornLabels, VoltageScaleDividesByTheMagnification) {
  struct Case {
    float value;
    int unit;
    double magnification;
    const char* text;
  };
  // The unit codes are 0 for V, 1 for mV and 2 for µV. Magnifying a trace makes the same height
  // stand for less voltage, so 2.5 mV at a magnification of 2 is labelled 1.25 mV.
  const std::vector<Case> cases{
      {2.5f, 1, 2.0, "1.25 mV"},
      {500.0f, 2, 1.0, "500.00 \u00B5V"},
      {1.0f, 0, 4.0, "0.25 V"},
  };
  MultiVornSettings s;
  for (const Case& c : cases) {
    MultiVornRow row;
    row.dataType = 63;
    row.kind = kMvKindContinuous;
    row.name = "FP01";
    row.voltValue = c.value;
    row.voltUnit = c.unit;
    row.magnification = c.magnification;
    row.rect = row.labelRect = {100, 24, 500, 72};
    const auto labels = MultiVornRowLabels(row, s, false);
    ASSERT_EQ(labels.size(), 3u);
    // The name comes first, then the upper and lower scale. In a row from y = 24 to 72 the top
    // labels start one pixel down at 25, and the bottom baseline is 4 pixels up at 68.
    EXPECT_EQ(labels[0], (MultiVornText{"FP01", 104, 25, MultiVornAlign::kTopLeft}));
    EXPECT_EQ(labels[1], (MultiVornText{std::string("+") + c.text, 496, 25, MultiVornAlign::kTopRight}));
    EXPECT_EQ(labels[2], (MultiVornText{std::string("-") + c.text, 496, 68, MultiVornAlign::kBaselineRight}));
  }
  EXPECT_EQ(MultiVornVoltageText(1.5, 2), "1.50 \xC2\xB5V") << "the micro sign in UTF-8";
}

TEST(MultiVornLabels, WhichRowsShowWhichLabels) {
  MultiVornSettings s;
  MultiVornRow spike = SpikeRowWithCounts(1, {4, 4});
  spike.voltValue = 80;
  spike.voltUnit = 2;
  // Spike rows: no scale in the row with unit timelines; the unit letters, then
  // in the scope box the "+" scale and the counts.
  EXPECT_EQ(Texts(MultiVornRowLabels(spike, s, false)), (std::vector<std::string>{"SPK01", "u", "a"}));
  EXPECT_EQ(Texts(MultiVornRowLabels(spike, s, true)), (std::vector<std::string>{"+80.00 \u00B5V", "u:50%", "a:50%"}));
  // The settings changed from here on stay in force for the checks below, so the order of the
  // steps matters.
  s.m_bShowIndividualUnitTimelines = false;
  s.m_tickMode = 1;
  EXPECT_EQ(Texts(MultiVornRowLabels(spike, s, false)),
            (std::vector<std::string>{"SPK01", "+80.00 \u00B5V", "-80.00 \u00B5V", "u", "a"}));
  // Without separate unit scopes the counts disappear from the scope box, while its "+" scale
  // stays.
  s.m_bShowIndividualUnitScopes = false;
  EXPECT_EQ(Texts(MultiVornRowLabels(spike, s, true)), (std::vector<std::string>{"+80.00 \u00B5V"}));

  MultiVornRow evt;
  evt.dataType = 80;
  evt.kind = kMvKindEvent;
  evt.name = "KBD1";
  evt.overlay = true;
  evt.rect = evt.labelRect = {100, 24, 500, 40};
  EXPECT_EQ(Texts(MultiVornRowLabels(evt, s, false)), (std::vector<std::string>{"KBD1 (OVERLAY)"}));

  MultiVornRow slow;
  slow.dataType = 63;
  slow.kind = kMvKindContinuous;
  slow.name = "FP05";
  slow.rate = 1000;
  slow.spectrogram = true;
  slow.rect = slow.labelRect = {100, 24, 500, 72};
  slow.scopeBox = {0, 24, 100, 72};
  s.m_minFreq = 5;
  s.m_maxFreq = 200;
  const auto inRow = MultiVornRowLabels(slow, s, false);
  // In the row frequency runs upward, so the highest value is listed first and stands at the top.
  EXPECT_EQ(Texts(inRow), (std::vector<std::string>{"FP05", "200 Hz", "5 Hz"}));
  EXPECT_EQ(inRow[1].align, MultiVornAlign::kTopRight);
  const auto inScope = MultiVornRowLabels(slow, s, true);
  ASSERT_EQ(inScope.size(), 3u);
  EXPECT_EQ(inScope[0], (MultiVornText{"5 Hz", 4, 68, MultiVornAlign::kBaselineLeft}));
  // In the scope box frequency runs from left to right. The middle label is the mean of the two
  // limits, (5 + 200) / 2 = 102.5, shown rounded as 103, and it is centred at x = 50.
  EXPECT_EQ(inScope[1], (MultiVornText{"103 Hz", 50, 68, MultiVornAlign::kBaselineCentre}));
  EXPECT_EQ(inScope[2], (MultiVornText{"200 Hz", 96, 68, MultiVornAlign::kBaselineRight}));
  // A fast row is no spectrogram row whatever its flag.
  slow.rate = 40000;
  // The fast row also has three labels, so the count alone would not tell the two cases apart. The
  // second text shows that the frequency scale is gone.
  EXPECT_EQ(Texts(MultiVornRowLabels(slow, s, false)).size(), 3u);
  EXPECT_NE(Texts(MultiVornRowLabels(slow, s, false))[1], "200 Hz");
  // An unplaced row has no labels.
  slow.labelRect = {};
  EXPECT_TRUE(MultiVornRowLabels(slow, s, false).empty());
}

TEST(MultiVornLabels, EmptyDisplayHintAtTheCentre) {
  // The anchor is the centre of the 600 by 400 area, and bottom alignment puts the text above that
  // point.
  const MultiVornText hint = MultiVornEmptyHintLabel({0, 0, 600, 400});
  EXPECT_EQ(hint.text,
            "To add channels, right-click in another view and 'Add to MultiVorn,' or use the 'MVX' column in the "
            "Properties Spreadsheet.");
  EXPECT_EQ(hint.x, 300);
  EXPECT_EQ(hint.y, 200);
  EXPECT_EQ(hint.align, MultiVornAlign::kBottomCentre);
}
