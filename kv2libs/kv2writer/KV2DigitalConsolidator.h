#pragma once
// Events of one event channel in pages of type 90, 13107 each; the
// recording's start, stop, pause and resume actions, the same way, in pages
// of type 89 of source 0 and channel 0.

#include "kv2libs/kv2writer/KV2ChannelConsolidator.h"

#include <cstdint>

class KV2DigitalConsolidator : public KV2ChannelConsolidator {
 public:
  KV2DigitalConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel);

  void AddEvent(std::int64_t timestamp, std::uint16_t value);

  void WritePage() override;
  void WriteIndex() override;
  std::uint64_t GetPendingBytes() const override { return 10 * std::uint64_t(m_pending); }

  std::int32_t GetEventsAdded() const { return m_added; }

 protected:
  KV2DigitalConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel, std::uint8_t pageType,
                         std::uint8_t indexType);

 private:
  std::uint8_t m_source;
  std::uint16_t m_channel;
  std::uint8_t m_indexType;
  std::uint32_t m_pending = 0;
  std::int64_t m_firstPending = 0;
  std::int32_t m_added = 0;
};

class KV2StartStopConsolidator : public KV2DigitalConsolidator {
 public:
  explicit KV2StartStopConsolidator(IWriter* output);
};
