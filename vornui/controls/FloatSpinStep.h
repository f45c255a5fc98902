#pragma once
// The step rule of the toolbar spin edits: a small step below a threshold,
// a large one from it on, never below zero. The value lives in the edit as
// text with two decimals, so the rule works on that text.

#include <string>
#include <string_view>

struct FloatSpinSteps {
  float threshold;
  float smallStep;
  float largeStep;
};

// The two edits that the displays put on their toolbars.
inline constexpr FloatSpinSteps kMagSpinSteps{2.0f, 0.1f, 0.25f};       // "Mag:"
inline constexpr FloatSpinSteps kSortMultSpinSteps{2.0f, 0.05f, 1.0f};  // "Sort Mult:"

// The value after one spin click (delta +1 up, -1 down).
float StepFloatSpin(const FloatSpinSteps& steps, float value, int delta);

// The leading real number of the text, 0 when there is none (as a C
// reader of numbers would take it, but independent of the locale).
float ParseLeadingReal(std::string_view text);

// "%.2f" of the value, with "." whatever the locale.
std::string FormatTwoDecimals(float value);

// One click applied to the edit's text: the new text.
std::string StepFloatSpinText(const FloatSpinSteps& steps, std::string_view text, int delta);
