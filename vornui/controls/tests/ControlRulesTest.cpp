// The controls' rules without a window: spin steps, number texts, where the
// hint strip and the in-place controls go, the shared sheet page.

#include "vornui/controls/ControlGeometry.h"
#include "vornui/controls/FloatSpinStep.h"
#include "vornui/controls/SavedSheetPage.h"
#include "vornui/controls/SpinItemValue.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// One row of the spin table: text is what the edit holds before the step, delta the direction (+1
// up, -1 down), expected the text after it. The label becomes part of the test's name, so it must
// be unique and made of letters and digits.
struct SpinCase {
  const char* label;
  const FloatSpinSteps* steps;
  const char* text;
  int delta;
  const char* expected;
};

class FloatSpinEditStep : public ::testing::TestWithParam<SpinCase> {};

TEST_P(FloatSpinEditStep, TakesTheSmallOrLargeStepAroundTheThreshold) {
  const SpinCase& c = GetParam();
  EXPECT_EQ(StepFloatSpinText(*c.steps, c.text, c.delta), c.expected);
}

// The rows pin down which step applies at 2.00: up takes the large one (2.00 + 0.25 = 2.25 for
// Mag, 2.00 + 1.00 = 3.00 for Sort Mult), down the small one (1.90 and 1.95). The starting value
// decides, not the result, so 2.01 goes down a whole 1.00 to 1.01. Down from a positive value at
// or below the small step keeps it, and a negative result becomes 0.00 without a sign.
INSTANTIATE_TEST_SUITE_P(
    MagAndSortMult, FloatSpinEditStep,
    ::testing::Values(
        SpinCase{"MagUpAtThresholdTakesLargeStep", &kMagSpinSteps, "2.00", 1, "2.25"},
        SpinCase{"MagDownAtThresholdTakesSmallStep", &kMagSpinSteps, "2.00", -1, "1.90"},
        SpinCase{"MagDownAtSmallStepStays", &kMagSpinSteps, "0.10", -1, "0.10"},
        SpinCase{"MagDownBelowSmallStepStays", &kMagSpinSteps, "0.05", -1, "0.05"},
        SpinCase{"MagUpBelowThreshold", &kMagSpinSteps, "1.00", 1, "1.10"},
        SpinCase{"MagDownAboveThreshold", &kMagSpinSteps, "2.25", -1, "2.00"},
        SpinCase{"SortMultDownAboveThreshold", &kSortMultSpinSteps, "2.50", -1, "1.50"},
        SpinCase{"SortMultDownAtThreshold", &kSortMultSpinSteps, "2.00", -1, "1.95"},
        SpinCase{"SortMultUpAtThreshold", &kSortMultSpinSteps, "2.00", 1, "3.00"},
        SpinCase{"SortMultUpBelowThreshold", &kSortMultSpinSteps, "1.95", 1, "2.00"},
        SpinCase{"SortMultDownFromLargeLandsBelowThreshold", &kSortMultSpinSteps, "2.01", -1, "1.01"},
        SpinCase{"TypedNegativeUpClampsToZero", &kMagSpinSteps, "-1", 1, "0.00"},
        SpinCase{"TypedNegativeZeroDownIsPlainZero", &kMagSpinSteps, "-0", -1, "0.00"},
        SpinCase{"NoNumberCountsAsZero", &kMagSpinSteps, "abc", 1, "0.10"},
        SpinCase{"TrailingTextIgnored", &kMagSpinSteps, " 2.00x", 1, "2.25"},
        SpinCase{"InfinityCountsAsZero", &kMagSpinSteps, "inf", 1, "0.10"},
        SpinCase{"TypedTextGetsTwoDecimals", &kSortMultSpinSteps, "3", 1, "4.00"}),
    [](const auto& info) { return std::string(info.param.label); });

struct ParseCase {
  const char* label;
  const char* text;
  float expected;
};

TEST(FloatSpinEditText, ReadsTheLeadingNumberWhateverFollows) {
  // Reading stops at the first character that cannot continue the number, so "2,5" gives 2. Text
  // without a leading number, "nan" and values too large for a float give 0. The expected values
  // are exact in binary, which is why a plain equality check is enough.
  const ParseCase cases[] = {
      {"Plain", "2.5", 2.5f},      {"LeadingBlanks", "  \t1.25", 1.25f}, {"PlusSign", "+0.75", 0.75f},
      {"Minus", "-3", -3.0f},      {"Exponent", "1e1", 10.0f},          {"CommaIsNotADecimal", "2,5", 2.0f},
      {"Empty", "", 0.0f},         {"DoubleSign", "+-1", 0.0f},         {"NotANumber", "nan", 0.0f},
      {"TooLarge", "1e99", 0.0f},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ParseLeadingReal(c.text), c.expected);
  }
  EXPECT_EQ(FormatTwoDecimals(0.125f), "0.12");  // exact binary value, rounded to even as printf does
  EXPECT_EQ(FormatTwoDecimals(1.0f / 3.0f), "0.33");
}

struct FormatCase {
  const char* label;
  const char* format;
  bool isReal;
};

TEST(SpinItemValue, AcceptsOnlyFormatsOfOneRealNumber) {
  // Exactly one real conversion must be present. "%%" prints a percent sign and takes no argument,
  // so it does not count, while "%*f" is refused because the star would take an extra argument for
  // the width.
  const FormatCase cases[] = {
      {"TwoDecimals", "%.2f", true},     {"WidthAndFlags", "%+08.3f", true}, {"LongDouble", "x=%5.1lf", true},
      {"Exponent", "%e", true},          {"PercentText", "%.1f%%", true},    {"Integer", "%d", false},
      {"String", "%s", false},           {"Two", "%f %f", false},           {"StarWidth", "%*f", false},
      {"NoConversion", "value", false},  {"Dangling", "%.2", false},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(spin_item::IsRealFormat(c.format), c.isReal);
  }
  // A refused format is not used for printing: the number still comes out as plain text.
  EXPECT_EQ(spin_item::FormatReal("%s", 0.5), "0.5");
  EXPECT_EQ(spin_item::FormatReal("%.1f%%", 12.26), "12.3%");
}

TEST(SpinItemValue, SpinClickAddsOneStepInTheItemsFormat) {
  EXPECT_EQ(spin_item::StepReal("%.2f", 0.5, 1), "0.51");
  EXPECT_EQ(spin_item::StepReal("%.2f", 0.5, -1), "0.49");
  // The step is 0.01 whatever the format's precision; three decimals only show it as -0.010.
  EXPECT_EQ(spin_item::StepReal("%.3f", 0.0, -1), "-0.010");
  EXPECT_EQ(spin_item::StepInt(5, 1), "6");
  EXPECT_EQ(spin_item::StepInt(0, -1), "-1");
  // At the ends of the int range a step keeps the value, where a plain addition would overflow.
  EXPECT_EQ(spin_item::StepInt(INT_MAX, 1), QString::number(INT_MAX));
  EXPECT_EQ(spin_item::StepInt(INT_MIN, -1), QString::number(INT_MIN));
}

TEST(SpinItemValue, TypedTextReadsItsLeadingNumber) {
  EXPECT_EQ(spin_item::ParseInt(" 12abc"), 12);
  EXPECT_EQ(spin_item::ParseInt("+3"), 3);
  EXPECT_EQ(spin_item::ParseInt("x"), 0);
  // Numbers beyond the int range stop at its nearest end instead of wrapping round.
  EXPECT_EQ(spin_item::ParseInt("99999999999"), INT_MAX);
  EXPECT_EQ(spin_item::ParseInt("-99999999999"), INT_MIN);
  EXPECT_EQ(spin_item::ParseReal(" 0.25 mV"), 0.25);
  EXPECT_EQ(spin_item::ParseReal("1,5"), 1.0);
  EXPECT_EQ(spin_item::ParseReal("inf"), 0.0);
}

TEST(HintCentring, CentresOnTheParentAtOnePointTwoTimesTheTextWidth) {
  EXPECT_EQ(HintCentring::Place(100, 400), (ControlRect{140, 0, 120, 20}));
  EXPECT_EQ(HintCentring::Place(101, 400), (ControlRect{140, 0, 120, 20}));  // 60.6 truncated
  // Half the strip is 0.6 * 102 = 61.2, cut to 61, and half the parent 401 / 2 = 200, so x is 200
  // - 61 = 139 and the width 2 * 61 = 122.
  EXPECT_EQ(HintCentring::Place(102, 401), (ControlRect{139, 0, 122, 20}));
  // A strip wider than its parent stays centred and starts at a negative x; it is not clipped.
  EXPECT_EQ(HintCentring::Place(500, 300), (ControlRect{-150, 0, 600, 20}));
  EXPECT_EQ(HintCentring::Place(0, 300), (ControlRect{150, 0, 0, 20}));
}

TEST(HintCentring, MovesOnlyWhenTheTextWidthChanges) {
  HintCentring c;
  ControlRect r;
  ASSERT_TRUE(c.Update(50, 200, r));
  EXPECT_EQ(r, (ControlRect{70, 0, 60, 20}));
  // Cleared so that a write by the refused update would show: on false the caller's rectangle must
  // stay as it was.
  r = ControlRect{};
  EXPECT_FALSE(c.Update(50, 400, r));  // same width, even on a wider parent
  EXPECT_EQ(r, ControlRect{});
  ASSERT_TRUE(c.Update(80, 400, r));
  EXPECT_EQ(r, (ControlRect{152, 0, 96, 20}));
  // Force places the strip even though the text width is still 80: half is 48, so x is 100 - 48 =
  // 52.
  EXPECT_EQ(c.Force(80, 200), (ControlRect{52, 0, 96, 20}));
  EXPECT_EQ(c.LastWidth(), 80);
}

TEST(SavedSheetPage, EverySheetOpensOnThePageLastConfirmedWhenItHasIt) {
  // The page is shared by the whole process, so the test starts from -1, nothing remembered, and
  // puts that back at the end for the tests after it.
  SavedSheetPage::Set(-1);
  EXPECT_EQ(SavedSheetPage::PageToOpen(4), 0);
  SavedSheetPage::Set(2);
  EXPECT_EQ(SavedSheetPage::PageToOpen(4), 2);
  EXPECT_EQ(SavedSheetPage::PageToOpen(3), 2);
  // Page 2 does not exist in a sheet of two pages, so the first page opens; the remembered value
  // itself is kept.
  EXPECT_EQ(SavedSheetPage::PageToOpen(2), 0);
  EXPECT_EQ(SavedSheetPage::PageToOpen(0), 0);
  SavedSheetPage::Set(-1);
}

TEST(PropertyGridGeometry, SpinAndButtonSitOverTheirRow) {
  namespace gg = grid_geometry;
  const ControlRect row{0, 40, 300, 20};
  const ControlRect value{150, 40, 150, 20};
  EXPECT_EQ(gg::SpinControl(row), (ControlRect{285, 40, 15, 20}));
  // The value gives up 17 columns, 15 for the arrows and 2 of gap: 150 - 17 = 133. A cell narrower
  // than that gets width 0, not a negative one.
  EXPECT_EQ(gg::SpinItemValueArea(value), (ControlRect{150, 40, 133, 20}));
  EXPECT_EQ(gg::SpinItemValueArea(ControlRect{0, 0, 10, 20}).width, 0);
  EXPECT_EQ(gg::ToggleButton(row, value, 2, false), (ControlRect{150, 40, 150, 19}));
  EXPECT_EQ(gg::ToggleButton(row, value, 0, true), (ControlRect{0, 40, 300, 19}));
  // A full-width button is indented 14 for each level, here 2 * 14 = 28, and loses the same from
  // its width: 300 - 28 = 272. The half-width button ignores the level and covers the value cell.
  EXPECT_EQ(gg::ToggleButton(row, value, 2, true), (ControlRect{28, 40, 272, 19}));
  EXPECT_FALSE(gg::ShowsSpin(true, true));
  EXPECT_FALSE(gg::ShowsSpin(false, false));
  EXPECT_TRUE(gg::ShowsSpin(true, false));
}

}  // namespace

namespace {

TEST(CaptionControlSize, IsTheCaptionTurnedAlongTheBarAndAtLeast22Across) {
  // The minimum of 22 applies to the text's height, before the sides are swapped for a vertical
  // bar, so the caption's length is never padded.
  EXPECT_EQ(CaptionControlSize(40, 14, false), (ControlSize{40, 22}));
  EXPECT_EQ(CaptionControlSize(40, 14, true), (ControlSize{22, 40}));
  EXPECT_EQ(CaptionControlSize(40, 30, false), (ControlSize{40, 30}));
  EXPECT_EQ(CaptionControlSize(40, 30, true), (ControlSize{30, 40}));
}

TEST(ColorPopupLayout, FindsTheSwatchUnderThePointAndMovesInsideTheGrid) {
  namespace cp = color_popup;
  EXPECT_EQ(cp::CellAt(4, 4), 0);
  EXPECT_EQ(cp::CellAt(3, 10), -1);
  // Swatches are 18 square, eight to a row, after a margin of 4. This x is 147, the last column of
  // swatch 7; one further, 148, is outside the grid.
  EXPECT_EQ(cp::CellAt(4 + 18 * 7 + 17, 4), 7);
  EXPECT_EQ(cp::CellAt(4 + 18 * 8, 4), -1);
  EXPECT_EQ(cp::CellAt(4 + 18, 4 + 18 * 4 + 5), 33);
  EXPECT_EQ(cp::CellAt(10, 4 + 18 * 5), -1);  // the row below the swatches
  // Hit testing and drawing must agree: the centre of each swatch's rectangle leads back to its
  // own index.
  for (int i = 0; i < 40; ++i) {
    const ControlRect r = cp::CellRect(i);
    EXPECT_EQ(cp::CellAt(r.x + r.width / 2, r.y + r.height / 2), i) << i;
  }
  EXPECT_EQ(cp::Move(0, -1, 0), 0);
  EXPECT_EQ(cp::Move(0, 0, -1), 0);
  // Moves stop at the edge and do not wrap to the next row; going down adds a row of eight, so 7
  // becomes 15.
  EXPECT_EQ(cp::Move(7, 1, 0), 7);
  EXPECT_EQ(cp::Move(7, 0, 1), 15);
  EXPECT_EQ(cp::Move(39, 0, 1), 39);
  EXPECT_EQ(cp::Height(true) - cp::Height(false), 27);
}

}  // namespace
