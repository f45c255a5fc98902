#pragma once
// Which channel of a connection's start source feeds which channel of its
// end source, both numbered from 1, and the reverse: for each end channel the
// start channel mapped to it. Built from a SrcCxnDef; displays and the
// server's channel mapper read it.

#include "vornlib/packets/VdpDefs.h"

#include <cstdint>
#include <span>
#include <vector>

class ChannelConnectionMap {
 public:
  ChannelConnectionMap() = default;
  // One to one, start channel i to end channel min(endCount, i), written out
  // entry by entry (first end channel 0).
  ChannelConnectionMap(std::uint16_t startCount, std::uint16_t endCount);

  void BuildFrom(const vdp::SrcCxnDefReader& def);
  // Start channel i to end channel min(endCount, firstEnd + i - 1), i = 1..startCount.
  void SetLinear(std::uint16_t startCount, std::uint16_t endCount, std::uint16_t firstEnd);
  // Pairs whose end channel lies outside 1..endCount are dropped; of two
  // pairs with one start channel the later wins.
  void SetExplicit(std::uint16_t startCount, std::uint16_t endCount, std::span<const vdp::ChannelMapEntry> pairs);

  // End channel i + 1 is fed by startChannels[i]; of a start channel listed
  // twice the last end channel is kept. The channel counts stay as they are.
  void SetMapping(std::span<const std::uint16_t> startChannels);

  // Bytes of the entries in a SrcCxnDef payload.
  int GetPayloadSize() const;
  // The entries, ascending by start channel, from byte 16 of vdp on; false
  // (nothing written) when the buffer is too short to hold them.
  bool WritePayload(VdpBuffer& vdp) const;

  std::uint16_t StartChannelCount() const { return m_startCount; }
  std::uint16_t EndChannelCount() const { return m_endCount; }
  // The mapping factor of a linear map; 0 for an explicit one.
  std::uint16_t FirstEndChannel() const { return m_firstEnd; }
  // Ascending by start channel, one entry per start channel.
  const std::vector<vdp::ChannelMapEntry>& Entries() const { return m_entries; }
  // Entry e - 1 is the start channel feeding end channel e; 0 for none.
  std::span<const std::uint16_t> ReverseTable() const { return m_reverse; }
  // 0 when the channel is not mapped.
  std::uint16_t EndChannelFor(std::uint16_t startChannel) const;
  std::uint16_t StartChannelFor(std::uint16_t endChannel) const;

 private:
  void FillReverse();
  static void SortKeepingLastOfEachStart(std::vector<vdp::ChannelMapEntry>& entries);

  std::uint16_t m_startCount = 0;
  std::uint16_t m_endCount = 0;
  std::uint16_t m_firstEnd = 0;
  std::vector<vdp::ChannelMapEntry> m_entries;
  std::vector<std::uint16_t> m_reverse;
};
