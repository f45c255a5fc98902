// The frame's rules without a window: the recording panes' texts and
// colours, file sizes and time spans, readouts, blink and colour helpers,
// the rate limit's hold and the window placement that is applied.

#include "vorncontrol/frame/StatusTexts.h"

#include <gtest/gtest.h>

using namespace status_texts;

namespace {

// Builds a recording that was resumed 100 s after its start with 40 s already on file. The name,
// size and frame count are filled in whatever the state, so a blank pane in a test comes from the
// state and not from missing data.
Recording Seen(int state, double start = 0, bool waiting = false) {
  Recording r;
  r.serverState = state;
  r.waitingForTimeOrigin = waiting;
  r.fileName = "dat001.kvx";
  r.start = start;
  r.lastStartOrResume = start + 100;
  r.recordedBefore = 40;
  r.fileBytes = 45000;
  r.frames = 2;
  return r;
}

}  // namespace

TEST(StatusTexts, RecordingStateTextAndColourFollowTheServerState) {
  struct Row {
    const char* label;
    Recording r;
    // State 7 expects an empty pane in the default colour. The two rows with state 8 differ only
    // in the waiting flag, which changes both text and colour.
    Pane state;
  } rows[] = {
      {"DataRunning", Seen(7), {}},
      {"Recording", Seen(8), {"Recording", kRecordingColor}},
      {"WaitingForTimeOrigin", Seen(8, 0, true), {"Waiting...", kWaitingColor}},
      {"Paused", Seen(9), {"Paused", kPausedColor}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(RecordingState(row.r), row.state);
    EXPECT_EQ(DataFile(row.r).color, row.state.color);
    // The file name is expected exactly where the state pane has text, so state 7 hides it
    // although the recording carries one.
    EXPECT_EQ(DataFile(row.r).text, row.state.text.empty() ? "" : "dat001.kvx");
  }
}

TEST(StatusTexts, TimesStayEmptyForARecordingThisClientDidNotStart) {
  // With start 0 both times are blank, even though lastStartOrResume is 100 and recordedBefore is
  // 40.
  for (int state : {7, 8, 9}) {
    SCOPED_TRACE(state);
    EXPECT_EQ(Elapsed(Seen(state), 5000).text, "");
    EXPECT_EQ(Recorded(Seen(state), 5000).text, "");
  }
  // Only the text is blank: the colour still follows the state, so comparing with an empty Pane
  // would fail here.
  EXPECT_EQ(Elapsed(Seen(8), 5000).color, kRecordingColor);
  EXPECT_EQ(Recorded(Seen(9), 5000).color, kPausedColor);
}

TEST(StatusTexts, RecordedTimeStandsStillWhilePausedAndElapsedRunsOn) {
  // Started at 1000, resumed at 1100 after 40 s recorded.
  EXPECT_EQ(Elapsed(Seen(8, 1000), 1200).text, "00:03:20");
  // 40 s from before plus 1200 - 1100 = 100 s since the resume gives 140 s. In state 9 only the
  // stored 40 s count, whatever the current time.
  EXPECT_EQ(Recorded(Seen(8, 1000), 1200).text, "00:02:20");
  EXPECT_EQ(Elapsed(Seen(9, 1000), 1300).text, "00:05:00");
  EXPECT_EQ(Recorded(Seen(9, 1000), 1200).text, "00:00:40");
  EXPECT_EQ(Recorded(Seen(9, 1000), 1300).text, "00:00:40");
}

TEST(StatusTexts, TimeSpansCountDaysFromADayOn) {
  EXPECT_EQ(FormatTimeSpan(0), "00:00:00");
  // The fraction is cut off; rounding up would already show a full day.
  EXPECT_EQ(FormatTimeSpan(86399.9), "23:59:59");
  EXPECT_EQ(FormatTimeSpan(86400), "1:00:00:00");
  EXPECT_EQ(FormatTimeSpan(3 * 86400 + 3661), "3:01:01:01");
}

TEST(StatusTexts, FileSizesInKiloMegaAndGigabytes) {
  // Units are decimal and chosen from the byte count before rounding, so 999999999 stays in
  // megabytes and reads 1000.00M. Kilobytes are truncated (999999 gives 999K), while the larger
  // units round to two decimals.
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "000K"},           {45000, "045K"},       {999999, "999K"},
      {1000000, "1.00M"},    {999999999, "1000.00M"}, {1000000000, "1.00G"},
      {12345678901ull, "12.35G"}};
  for (const auto& [bytes, text] : rows) EXPECT_EQ(FormatFileSize(bytes), text) << bytes;
  EXPECT_EQ(FileSize(Seen(8)).text, "045K");
  EXPECT_EQ(FileSize(Seen(7)), Pane{});
  EXPECT_EQ(Frames(Seen(9)), (Pane{"Frames: 2", kPausedColor}));
  EXPECT_EQ(Frames(Seen(6)), Pane{});
}

TEST(StatusTexts, ReadoutsByUnitAndBlankValues) {
  // The micro sign spelled as its UTF-8 bytes, so the expected texts do not depend on the encoding
  // of this source.
  const std::string micro = "\xC2\xB5";
  EXPECT_EQ(FormatTime(1.5, 0), "t: 1.500 min");
  EXPECT_EQ(FormatTime(12019.765, 1), "t: 12019.765 sec");
  EXPECT_EQ(FormatTime(2, 2), "t: 2.000 mSec");
  EXPECT_EQ(FormatTime(250, 3), "t: 250.000 " + micro + "Sec");
  EXPECT_EQ(FormatVoltage(1.234, 0), "V: 1.23 V");
  EXPECT_EQ(FormatVoltage(1929.765, 1), "V: 1929.77 mV");
  EXPECT_EQ(FormatVoltage(-12.5, 2), "V: -12.50 " + micro + "V");
  EXPECT_EQ(FormatFrequency(99.94), "f: 99.9 Hz");
  for (int unit : {0, 1, 2, 3}) {
    EXPECT_EQ(FormatTime(kBlank, unit), "");
    EXPECT_EQ(FormatVoltage(kBlank, unit), "");
  }
  EXPECT_EQ(FormatFrequency(kBlank), "");
  EXPECT_EQ(DisplayPaused(true), (Pane{"** Display Paused **", kPausedColor}));
  EXPECT_EQ(DisplayPaused(false), Pane{});
}

TEST(StatusTexts, BlinkStartsAtTheHighlightAndFadesBackOverTwentyTicks) {
  const std::uint32_t normal = Rgb(0, 0, 0);
  double phase = 1.0;  // as constructed
  phase = AdvanceBlinkPhase(phase);
  EXPECT_EQ(BlinkColor(kPausedColor, normal, phase), kPausedColor);
  int ticks = 0;
  std::uint32_t last = 0;
  // The body runs before the check because phase 0.0 both begins and ends a cycle. The limit of
  // 100 ends the loop if the phase never returns to exactly 0.0.
  do {
    last = BlinkColor(kPausedColor, normal, phase);
    phase = AdvanceBlinkPhase(phase);
    ++ticks;
  } while (phase != 0.0 && ticks < 100);
  EXPECT_EQ(ticks, 20);
  EXPECT_EQ(last, Rgb(11, 11, 0));  // 240 x 0.05, truncated: nearly back to normal
}

TEST(StatusTexts, ColourBlendClampsAndTruncatesAndInvertFlipsEachComponent) {
  // The factor is the first colour's share: 255 x 0.5 = 127.5 is cut to 127. Factors above 1 give
  // the first colour, those below 0 the second.
  EXPECT_EQ(ColorBlend(Rgb(255, 0, 100), Rgb(0, 255, 0), 0.5), Rgb(127, 127, 50));
  EXPECT_EQ(ColorBlend(Rgb(255, 0, 100), Rgb(0, 255, 0), 2.0), Rgb(255, 0, 100));
  EXPECT_EQ(ColorBlend(Rgb(255, 0, 100), Rgb(0, 255, 0), -1.0), Rgb(0, 255, 0));
  EXPECT_EQ(ColorInvert(Rgb(255, 128, 0)), Rgb(0, 127, 255));
}

TEST(StatusTexts, DropsPaneShowsDropsElseTheRateLimitHeld2001MsAfterItEnds) {
  // One pane takes all the updates, since it remembers earlier ones; the calls must stay in order
  // of their millisecond times.
  DropsPane pane;
  using C = DropsPane::Change;
  using Colour = DropsPane::Colour;
  EXPECT_EQ(pane.Update(0, 0.5f, 10000), (C{"RateLimit: 50%", Colour::RateLimit}));
  EXPECT_EQ(pane.Update(0, 0.876f, 10500), (C{"RateLimit: 88%", Colour::RateLimit}));
  // Back to 1 at 11000: the text stays until 13001.
  EXPECT_EQ(pane.Update(0, 1.0f, 11000), std::nullopt);
  // The hold counts from the update at 11000 that first saw 1.0, not from the last limited one at
  // 10500, which would have expired by now. No value means the pane is left as it is.
  EXPECT_EQ(pane.Update(0, 1.0f, 13000), std::nullopt);
  EXPECT_EQ(pane.Update(0, 1.0f, 13001), (C{"", Colour::Normal}));
  // Drops win over a rate limit active at the same moment, and the colour is left alone.
  EXPECT_EQ(pane.Update(7, 0.5f, 13100), (C{"Drops : 7", Colour::Keep}));
}

TEST(StatusTexts, PlacementIsAppliedOnlyWithEdgesOnTheScreenInOrder) {
  struct Row {
    const char* label;
    // The last four values are left, right, top and bottom, in that order; the second is the show
    // command. Equal edges are refused, as are a negative left and a right edge of 9000, while
    // 8191 still passes.
    Placement p;
    bool usable;
  } rows[] = {
      {"Default", Placement{}, true},
      {"RightEdge9000", Placement{0, 1, 0, 0, 0, 0, 10, 9000, 10, 600}, false},
      {"EdgesAt8191", Placement{0, 1, 0, 0, 0, 0, 0, 8191, 0, 8191}, true},
      {"NegativeLeft", Placement{0, 1, 0, 0, 0, 0, -1, 800, 0, 600}, false},
      {"LeftNotBeforeRight", Placement{0, 1, 0, 0, 0, 0, 800, 800, 0, 600}, false},
      {"TopNotAboveBottom", Placement{0, 1, 0, 0, 0, 0, 0, 800, 600, 600}, false},
      {"ShowCmd11", Placement{0, 11, 0, 0, 0, 0, 0, 800, 0, 600}, true},
      {"ShowCmd12", Placement{0, 12, 0, 0, 0, 0, 0, 800, 0, 600}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsUsable(row.p), row.usable) << row.label;
}
