#include "vornlib/state/FormatChannelName.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr std::size_t kMaxNameChars = 1023;
// The pattern comes from packets: a width like "%99999d" must not make us
// build a huge string.
constexpr unsigned kMaxFieldDigits = 32;

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIntegerConversion(char c) { return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o'; }

// Reads a decimal field at pos; none when it exceeds the bound.
std::optional<unsigned> readNumber(std::string_view p, std::size_t& pos) {
  unsigned value = 0;
  while (pos < p.size() && isDigit(p[pos])) {
    value = value * 10 + unsigned(p[pos] - '0');
    if (value > kMaxFieldDigits) return std::nullopt;
    ++pos;
  }
  return value;
}

// The length of an accepted integer conversion starting at the '%' at pos, or 0.
std::size_t conversionLength(std::string_view p, std::size_t pos) {
  std::size_t at = pos + 1;
  while (at < p.size() && isFlag(p[at])) ++at;
  if (!readNumber(p, at)) return 0;
  if (at < p.size() && p[at] == '.') {
    ++at;
    if (!readNumber(p, at)) return 0;
  }
  if (at >= p.size() || !isIntegerConversion(p[at])) return 0;
  return at + 1 - pos;
}

// The conversion has been checked to be one printf integer conversion of
// bounded width, so it is safe to hand over with its one argument.
std::string formatOne(std::string_view conversion, std::uint16_t channel) {
  const std::string spec(conversion);
  char out[3 * kMaxFieldDigits + 8];
  const char last = spec.back();
  const int n = (last == 'd' || last == 'i') ? std::snprintf(out, sizeof out, spec.c_str(), int(channel))
                                             : std::snprintf(out, sizeof out, spec.c_str(), unsigned(channel));
  if (n <= 0) return {};
  return std::string(out, std::min(std::size_t(n), sizeof out - 1));
}

}  // namespace

std::string FormatChannelName(std::string_view pattern, std::uint16_t channel) {
  std::string name;
  bool filled = false;
  std::size_t pos = 0;
  while (pos < pattern.size() && name.size() < kMaxNameChars) {
    if (pattern[pos] != '%') {
      name += pattern[pos++];
      continue;
    }
    if (pos + 1 < pattern.size() && pattern[pos + 1] == '%') {
      name += '%';
      pos += 2;
      continue;
    }
    const std::size_t length = filled ? 0 : conversionLength(pattern, pos);
    if (length == 0) {
      name += pattern[pos++];
      continue;
    }
    name += formatOne(pattern.substr(pos, length), channel);
    filled = true;
    pos += length;
  }
  if (name.size() > kMaxNameChars) name.resize(kMaxNameChars);
  return name;
}
