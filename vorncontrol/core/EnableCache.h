#pragma once
// Per source, what is known of each channel's ENABLE: -1 unknown, 0
// disabled, 1 enabled (an acknowledged value byte is kept as it came). An
// array is made with the source's channel count and made anew whenever that
// count changes, so a source that grows by a re-definition is never indexed
// past its array.

#include <array>
#include <cstdint>
#include <vector>

class EnableCache {
 public:
  static constexpr std::int16_t kUnknown = -1;

  // The source's entries sized for channels, all unknown when new or
  // resized; null for a source without channels.
  std::int16_t* Entries(std::uint8_t source, std::uint16_t channels);
  // Every entry of the source unknown (made when missing).
  void Reset(std::uint8_t source, std::uint16_t channels);
  bool Has(std::uint8_t source) const { return !m_entries[source].empty(); }
  std::size_t Size(std::uint8_t source) const { return m_entries[source].size(); }
  void Clear();

 private:
  std::array<std::vector<std::int16_t>, 256> m_entries;
};
