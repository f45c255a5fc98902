#pragma once
// Blocks of one non-native channel in pages of type 114, entries of a
// 16-byte header and the block's data, up to 131070 payload bytes a page
// (the most a 16-bit word count reaches); and the channel's first
// description record, written into the data area once.

#include "kv2libs/kv2writer/KV2ChannelConsolidator.h"
#include "vornlib/packets/Vdp.h"

#include <cstdint>

class KV2NonSynaptraConsolidator : public KV2ChannelConsolidator {
 public:
  KV2NonSynaptraConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel);

  // The most data words an entry may carry: it must fit an empty page.
  static constexpr std::uint32_t kMaxBlockWords = 65527;

  // Throws std::length_error for a block longer than kMaxBlockWords.
  void AddBlock(std::int64_t timestamp, const void* data, std::uint32_t lengthWords, std::uint16_t value);
  // The whole record, as received; later ones of the channel are ignored.
  void WriteDescription(const VDPHeader* description);

  void WritePage() override;
  void WriteIndex() override;
  std::uint64_t GetPendingBytes() const override { return m_used; }

  std::uint64_t GetDescriptionPosition() const { return m_descriptionPosition; }

 private:
  std::uint8_t m_source;
  std::uint16_t m_channel;
  std::uint32_t m_used = 0;
  std::uint32_t m_entries = 0;
  std::int64_t m_pageFirst = 0;
  std::uint64_t m_descriptionPosition = 0;
  bool m_descriptionWritten = false;
};
