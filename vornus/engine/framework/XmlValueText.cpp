/*
 * Converts numbers with std::to_chars and std::from_chars and adds what from_chars does not
 * accept: leading white space, a plus sign and the 0x prefix. Both base parsers strip space and
 * sign first, work on the magnitude and put the sign back last. The float parser narrows the
 * result of the double parser, and the overflow test reuses the integer parser for exponents.
 */
#include "vornus/engine/framework/XmlValueText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Skips white space and one sign; true when the sign was a minus.
bool SkipSpaceAndSign(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  text.remove_prefix(i);
  return negative;
}

// Whether a number that from_chars found out of range is too large (rather
// than too small): the power of its first significant digit plus its
// exponent is positive. Ranges end near 1e308 and 1e-324, so the sign of that
// sum is enough.
bool IsOverflow(std::string_view number, bool hex) {
  // In hexadecimal "e" is a digit, so the exponent is marked by "p".
  const char expMark = hex ? 'p' : 'e';
  const std::size_t expAt = [&] {
    for (std::size_t i = 0; i < number.size(); ++i)
      if ((number[i] | 0x20) == expMark) return i;
    return number.size();
  }();
  long long power = 0;
  bool seenPoint = false, seenSignificant = false;
  for (std::size_t i = 0; i < expAt; ++i) {
    const char c = number[i];
    if (c == '.') { seenPoint = true; continue; }
    if (!seenSignificant && c != '0') seenSignificant = true;
    // Digits before the point raise the power, and zeros between the point and the first
    // significant digit lower it. "123.4e400" gives 3 + 400, too large; "0.001e-400" gives -2 -
    // 400, too small.
    if (seenSignificant && !seenPoint) ++power;
    if (!seenSignificant && seenPoint) --power;
  }
  const long long exponent = expAt < number.size() ? ParseXmlInt(number.substr(expAt + 1)) : 0;
  // A hexadecimal digit is worth four binary places, and the exponent after "p" counts powers of
  // two. The exponent was clamped to the int range, so the sum cannot overflow.
  return power * (hex ? 4 : 1) + exponent > 0;
}

}  // namespace

std::string FormatXmlReal(double value) {
  // Six digits with sign, point and exponent fit easily, so the error code needs no check.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, result.ptr);
}

int ParseXmlInt(std::string_view text) {
  const bool negative = SkipSpaceAndSign(text);
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    value = value * 10 + (c - '0');
    // Clamping at each digit keeps the product within long long however long the text is. Once at
    // the limit, more digits leave it there: "99999999999" gives INT_MAX.
    if (value > limit) value = limit;
  }
  return static_cast<int>(negative ? -value : value);
}

double ParseXmlReal(std::string_view text) {
  const bool negative = SkipSpaceAndSign(text);
  // from_chars accepts a minus of its own and would otherwise read a second sign.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return 0.0;  // "+-1" is not a number
  // A digit or point must follow the prefix. "0xg" is therefore parsed as decimal and gives the 0
  // before the "x".
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x' &&
                   (IsHexDigit(text[2]) || text[2] == '.');
  if (hex) text.remove_prefix(2);
  double value = 0.0;
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format);
  if (error == std::errc::invalid_argument) return 0.0;
  if (error == std::errc::result_out_of_range) {
    // On a range error end still points past the number, so text after it does not reach
    // IsOverflow.
    const std::string_view number(text.data(), std::size_t(end - text.data()));
    value = IsOverflow(number, hex) ? std::numeric_limits<double>::max() : 0.0;
  }
  return negative ? -value : value;
}

float ParseXmlFloat(std::string_view text) {
  const double value = ParseXmlReal(text);
  constexpr double kMax = std::numeric_limits<float>::max();
  // Infinity and NaN are not clamped and pass through the cast; a finite 1e300 becomes the largest
  // float.
  if (std::isfinite(value) && value > kMax) return std::numeric_limits<float>::max();
  if (std::isfinite(value) && value < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}
