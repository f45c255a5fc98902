#pragma once
// Samples of one continuous channel in pages of type 66, up to 65535 i16
// samples each. A page's samples follow on at the channel's ticks a sample;
// a block that starts later than the next sample would begins a new page.

#include "kv2libs/kv2writer/KV2ChannelConsolidator.h"

#include <cstdint>

class KV2AnalogConsolidator : public KV2ChannelConsolidator {
 public:
  KV2AnalogConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel, double ticksPerSample);

  void AddSamples(std::int64_t timestamp, const float* samples, std::uint64_t count);
  void AddSamples(std::int64_t timestamp, const std::int16_t* samples, std::uint64_t count);

  void WritePage() override;
  void WriteIndex() override;
  std::uint64_t GetPendingBytes() const override { return 2 * std::uint64_t(m_inPage); }

  double GetTicksPerSample() const { return m_ticksPerSample; }
  std::uint64_t GetSamplesWritten() const { return m_written; }

 private:
  // Cut to whole ticks.
  std::int64_t Ticks(std::uint64_t samples) const { return std::int64_t(double(samples) * m_ticksPerSample); }
  template <class Sample>
  void Append(std::int64_t timestamp, const Sample* samples, std::uint64_t count);
  template <class Sample>
  void CopyIn(const Sample* samples, std::uint32_t n);
  void NoteStored();

  std::uint8_t m_source;
  std::uint16_t m_channel;
  double m_ticksPerSample;
  std::uint32_t m_inPage = 0;
  std::int64_t m_pageFirst = 0;
  std::uint64_t m_written = 0;
};
