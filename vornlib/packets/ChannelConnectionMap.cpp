#include "vornlib/packets/ChannelConnectionMap.h"

#include <algorithm>

ChannelConnectionMap::ChannelConnectionMap(std::uint16_t startCount, std::uint16_t endCount) {
  SetLinear(startCount, endCount, 1);
  m_firstEnd = 0;
}

void ChannelConnectionMap::BuildFrom(const vdp::SrcCxnDefReader& def) {
  const std::uint16_t s = def.startNumChannels();
  const std::uint16_t e = def.endNumChannels();
  const std::uint16_t f = def.mappingFactor();
  // Under a factor the end count was once taken as s, which piled every start
  // channel past s onto end channel s; the wider source bounds the map.
  if (f != 0) return SetLinear(s, std::max(s, e), f);
  if ((e == 0 || e == s) && def.lengthWords() == 0) return SetLinear(s, s, 1);
  std::vector<vdp::ChannelMapEntry> pairs(def.channelMapSize());
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = def.channelMapEntry(i);
  SetExplicit(s, e, pairs);
}

void ChannelConnectionMap::SetLinear(std::uint16_t startCount, std::uint16_t endCount, std::uint16_t firstEnd) {
  m_startCount = startCount;
  m_endCount = endCount;
  m_firstEnd = firstEnd;
  m_entries.clear();
  m_entries.reserve(startCount);
  for (std::uint32_t i = 1; i <= startCount; ++i) {
    const std::uint32_t end = std::min<std::uint32_t>(endCount, firstEnd + i - 1);
    m_entries.push_back({std::uint16_t(i), std::uint16_t(end)});
  }
  FillReverse();
}

void ChannelConnectionMap::SetExplicit(std::uint16_t startCount, std::uint16_t endCount,
                                       std::span<const vdp::ChannelMapEntry> pairs) {
  m_startCount = startCount;
  m_endCount = endCount;
  m_firstEnd = 0;
  m_entries.clear();
  // End channels outside the end source would index past the reverse table.
  for (const auto& p : pairs) {
    if (p.endChannel != 0 && p.endChannel <= endCount) m_entries.push_back(p);
  }
  SortKeepingLastOfEachStart(m_entries);
  FillReverse();
}

void ChannelConnectionMap::SetMapping(std::span<const std::uint16_t> startChannels) {
  m_firstEnd = 0;
  m_entries.clear();
  for (std::size_t i = 0; i < startChannels.size(); ++i)
    m_entries.push_back({startChannels[i], std::uint16_t(i + 1)});
  SortKeepingLastOfEachStart(m_entries);
  // The reverse table is the list itself: every end channel names its feeder.
  m_reverse.assign(startChannels.begin(), startChannels.end());
}

int ChannelConnectionMap::GetPayloadSize() const { return int(vdp::channelMapBytes(m_entries.size())); }

bool ChannelConnectionMap::WritePayload(VdpBuffer& vdp) const {
  const std::size_t bytes = vdp::channelMapBytes(m_entries.size());
  if (vdp.size() < vdp_layout::kPayload + bytes) return false;
  vdp::storeChannelMap(vdp.bytes().subspan(vdp_layout::kPayload, bytes), m_entries);
  return true;
}

void ChannelConnectionMap::SortKeepingLastOfEachStart(std::vector<vdp::ChannelMapEntry>& entries) {
  // Stable, so that among equal start channels the last one listed comes last.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.startChannel < b.startChannel; });
  auto sameStart = [](const auto& a, const auto& b) { return a.startChannel == b.startChannel; };
  std::reverse(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end(), sameStart), entries.end());
  std::reverse(entries.begin(), entries.end());
}

// In ascending start channel, so an end channel fed twice names the highest.
void ChannelConnectionMap::FillReverse() {
  m_reverse.assign(m_endCount, 0);
  for (const auto& p : m_entries) {
    if (p.endChannel != 0 && p.endChannel <= m_endCount) m_reverse[p.endChannel - 1u] = p.startChannel;
  }
}

std::uint16_t ChannelConnectionMap::EndChannelFor(std::uint16_t startChannel) const {
  const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), startChannel,
                                   [](const auto& p, std::uint16_t c) { return p.startChannel < c; });
  return it != m_entries.end() && it->startChannel == startChannel ? it->endChannel : 0;
}

std::uint16_t ChannelConnectionMap::StartChannelFor(std::uint16_t endChannel) const {
  if (endChannel == 0 || endChannel > m_reverse.size()) return 0;
  return m_reverse[endChannel - 1u];
}
