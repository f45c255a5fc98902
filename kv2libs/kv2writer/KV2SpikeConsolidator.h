#pragma once
// Spikes of one spike channel, s samples a waveform, in pages of type 49:
// as many spikes as 131070 bytes hold, (2s + 10) bytes each. Counts the
// spikes of every unit for the channel's header.

#include "kv2libs/kv2writer/KV2ChannelConsolidator.h"

#include <array>
#include <cstdint>

class KV2SpikeConsolidator : public KV2ChannelConsolidator {
 public:
  KV2SpikeConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel, std::uint16_t samples);

  // Both throw std::runtime_error "invalid waveform" when count is not the
  // channel's samples a waveform, or samples are missing; nothing is kept then.
  void AddSpike(std::int64_t timestamp, std::uint8_t unit, const float* samples, std::uint32_t count);
  void AddSpike(std::int64_t timestamp, std::uint8_t unit, const std::int16_t* samples, std::uint32_t count);

  void WritePage() override;
  void WriteIndex() override;
  std::uint64_t GetPendingBytes() const override;

  std::uint16_t GetSamplesPerWaveform() const { return m_samples; }
  std::uint32_t GetCapacity() const { return m_capacity; }
  const std::array<std::uint64_t, 256>& GetUnitCounts() const { return m_unitCounts; }
  std::uint64_t GetSpikesAdded() const { return m_added; }

 private:
  void CheckWaveform(const void* samples, std::uint32_t count) const;
  std::uint8_t* UnitAt(std::uint32_t i) { return m_page.get() + m_unitsBegin + 2 * std::size_t(i); }
  std::uint8_t* WaveAt(std::uint32_t i) { return m_page.get() + m_wavesBegin + 2 * std::size_t(m_samples) * i; }
  void Stored(std::int64_t timestamp, std::uint8_t unit);

  std::uint8_t m_source;
  std::uint16_t m_channel;
  std::uint16_t m_samples;
  std::uint32_t m_capacity;
  // Items stand in the page buffer as a full page would hold them; a page
  // that is not full closes the gaps when it is written.
  std::size_t m_unitsBegin;
  std::size_t m_wavesBegin;
  std::uint32_t m_pending = 0;
  std::int64_t m_firstPending = 0;
  std::uint64_t m_added = 0;
  std::array<std::uint64_t, 256> m_unitCounts{};
};
