/*
 * Converts the locked-channel map to its option text and back; parsing keeps the entries read
 * before the first malformed group and drops what follows it.
 */
#include "vorncontrol/core/LockedChannels.h"

#include <cstdio>

LockedChannelMap ParseLockedChannels(const std::string& text) {
  LockedChannelMap locks;
  int count = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%d :%n", &count, &used) != 1) return locks;
  const char* p = text.c_str() + used;
  for (int i = 0; i < count; ++i) {
    int source = 0, first = 0, last = 0, n = 0;
    if (std::sscanf(p, " (%d,%d,%d)%n", &source, &first, &last, &n) != 3) break;
    p += n;
    // Tested before the narrowing casts, because source 257 would otherwise wrap to 1 and lock
    // another source.
    const bool inRange = source > 0 && source < 256 && first >= 0 && first <= 0xFFFF && last >= 0 && last <= 0xFFFF;
    if (inRange) locks[std::uint8_t(source)] = {std::uint16_t(first), std::uint16_t(last)};
  }
  return locks;
}

std::string FormatLockedChannels(const LockedChannelMap& locks) {
  std::string entries;
  int count = 0;
  char group[48];
  for (const auto& [source, range] : locks) {
    // Skipped entries stay out of the count too, so the count matches the groups written.
    if (source == 0) continue;
    std::snprintf(group, sizeof group, "(%d,%d,%d) ", source, range.first, range.second);
    entries += group;
    ++count;
  }
  return std::to_string(count) + " : " + entries;
}
