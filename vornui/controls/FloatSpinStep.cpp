/*
 * Steps the text of a spin edit by parsing its leading number, applying the step rule and printing
 * the result with two decimals; unreadable text counts as 0, and no state is kept between clicks.
 */
#include "vornui/controls/FloatSpinStep.h"

#include <charconv>
#include <cmath>
#include <cstddef>

float StepFloatSpin(const FloatSpinSteps& steps, float value, int delta) {
  if (delta > 0) {
    value += value >= steps.threshold ? steps.largeStep : steps.smallStep;
  } else if (delta < 0) {
    // Strict here but not on the way up: with kMagSpinSteps, 2.0 goes up to 2.25 but down to 1.9,
    // and 0.1 stays at 0.1 on a step down.
    if (value > steps.threshold)
      value -= steps.largeStep;
    else if (value > steps.smallStep)
      value -= steps.smallStep;
  }
  // <= rather than <: a typed "-0" must not come back as "-0.00".
  return value <= 0.0f ? 0.0f : value;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

float ParseLeadingReal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // from_chars takes a minus but no plus sign.
  bool negate = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negate = text[i] == '-';
    ++i;
  }
  // from_chars would accept a minus here, so "+-5" would otherwise read as -5.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0.0f;
  float value = 0.0f;
  const char* first = text.data() + i;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return 0.0f;
  if (ec != std::errc() || end == first) return 0.0f;
  // "inf" and "nan" would stick in the edit for good.
  if (!std::isfinite(value)) return 0.0f;
  return negate ? -value : value;
}

std::string FormatTwoDecimals(float value) {
  // 64 characters hold any finite float: the largest has 39 digits before the point.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buffer, end);
}

std::string StepFloatSpinText(const FloatSpinSteps& steps, std::string_view text, int delta) {
  return FormatTwoDecimals(StepFloatSpin(steps, ParseLeadingReal(text), delta));
}
