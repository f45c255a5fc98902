/*
 * Collects spikes in a page buffer laid out as three arrays, times, units and waveforms, each with
 * room for a full page. Both AddSpike overloads check the waveform, place it in the next free slot
 * and leave the rest to Stored, which writes the page once it is full. WritePage first closes the
 * gaps of a partly filled page.
 */
#include "kv2libs/kv2writer/KV2SpikeConsolidator.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Kv2Layout.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kTimesBegin = vdp_layout::kPayload;

}  // namespace

// The capacity and the two offsets build on members initialised before them, so the declaration
// order matters. With 32 samples a spike takes 74 bytes, 131070 / 74 gives 1771 spikes, and units
// and waveforms begin 14168 and 17710 bytes into the payload.
KV2SpikeConsolidator::KV2SpikeConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel,
                                           std::uint16_t samples)
    : KV2ChannelConsolidator(output),
      m_source(source),
      m_channel(channel),
      m_samples(samples),
      m_capacity(std::uint32_t(kv2_layout::kMaxPagePayloadBytes / (2 * std::size_t(samples) + 10))),
      m_unitsBegin(kTimesBegin + 8 * std::size_t(m_capacity)),
      m_wavesBegin(m_unitsBegin + 2 * std::size_t(m_capacity)) {
  m_page[vdp_layout::kType] = VDPTYPE_SPIKECHANWAVELONGVALUESSHORT;
  m_page[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(m_page.get() + vdp_layout::kChannel, channel);
  byteorder::storeLe16(m_page.get() + kv2_page::kSpikeSamples, samples);
}

void KV2SpikeConsolidator::CheckWaveform(const void* samples, std::uint32_t count) const {
  if (count != m_samples || (m_samples > 0 && samples == nullptr)) throw std::runtime_error("invalid waveform");
}

void KV2SpikeConsolidator::AddSpike(std::int64_t timestamp, std::uint8_t unit, const float* samples,
                                    std::uint32_t count) {
  CheckWaveform(samples, count);
  if (count > 0) KV2ConvertSamples(samples, WaveAt(m_pending), count);
  Stored(timestamp, unit);
}

void KV2SpikeConsolidator::AddSpike(std::int64_t timestamp, std::uint8_t unit, const std::int16_t* samples,
                                    std::uint32_t count) {
  CheckWaveform(samples, count);
  if (count > 0) std::memcpy(WaveAt(m_pending), samples, 2 * std::size_t(count));
  Stored(timestamp, unit);
}

// Runs after the waveform is in place, because raising m_pending moves on to the next slot and may
// write the page.
void KV2SpikeConsolidator::Stored(std::int64_t timestamp, std::uint8_t unit) {
  NoteLatest(timestamp);
  if (m_pending == 0) m_firstPending = timestamp;
  byteorder::storeLe64(m_page.get() + kTimesBegin + 8 * std::size_t(m_pending), std::uint64_t(timestamp));
  byteorder::storeLe16(UnitAt(m_pending), unit);
  ++m_unitCounts[unit];
  ++m_pending;
  if (m_pending >= m_capacity) WritePage();
  ++m_added;
}

void KV2SpikeConsolidator::WritePage() {
  if (m_pending == 0) return;
  const std::uint32_t n = m_pending;
  // Times stay where they are; units and waveforms move down behind them.
  const std::size_t units = kTimesBegin + 8 * std::size_t(n);
  const std::size_t waves = units + 2 * std::size_t(n);
  // Units go first, as the waveforms' new place can cover the units' old one. On a full page both
  // moves copy onto themselves.
  std::memmove(m_page.get() + units, m_page.get() + m_unitsBegin, 2 * std::size_t(n));
  std::memmove(m_page.get() + waves, m_page.get() + m_wavesBegin, 2 * std::size_t(m_samples) * n);
  byteorder::storeLe16(m_page.get() + kv2_page::kSpikeCount, std::uint16_t(n));
  m_pending = 0;
  const std::size_t payload = std::size_t(n) * (std::size_t(m_samples) + kv2_page::kSpikeItemWords) * 2;
  WritePageRecord(payload, m_firstPending, std::uint16_t(n));
  byteorder::storeLe16(m_page.get() + kv2_page::kSpikeCount, 0);
}

void KV2SpikeConsolidator::WriteIndex() {
  WriteIndexRecords(VDPTYPE_SPIKECHANNELINDEX, m_source, m_channel, std::int64_t(m_added));
}

// The payload size the pending spikes will have once the gaps are closed, by the same formula as
// in WritePage.
std::uint64_t KV2SpikeConsolidator::GetPendingBytes() const {
  return (std::uint64_t(m_samples) + kv2_page::kSpikeItemWords) * m_pending * 2;
}
