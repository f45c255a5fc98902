/*
 * Keeps one array of enable values per source, created on first use by Entries.
 */
#include "vorncontrol/core/EnableCache.h"

#include <algorithm>

std::int16_t* EnableCache::Entries(std::uint8_t source, std::uint16_t channels) {
  if (channels == 0) return nullptr;
  std::vector<std::int16_t>& entries = m_entries[source];
  // A changed count discards old values too: growing from 4 to 8 channels leaves all 8 unknown.
  if (entries.size() != channels) entries.assign(channels, kUnknown);
  return entries.data();
}

void EnableCache::Reset(std::uint8_t source, std::uint16_t channels) {
  if (std::int16_t* entries = Entries(source, channels)) std::fill_n(entries, channels, kUnknown);
}

void EnableCache::Clear() {
  for (auto& entries : m_entries) entries.clear();
}
