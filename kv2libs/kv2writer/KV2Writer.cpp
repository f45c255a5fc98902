/*
 * Lays out the file through one output: header records, pages from the per-channel builders,
 * channel indexes, and finally the totals and spike headers rewritten in place. WriteHeaders has
 * to come first, because it notes the positions that RewriteHeaders seeks to and the rates without
 * which AnalogBuilder returns null. SetTotal changes only m_totals in memory; the values reach the
 * file with the next RewriteHeaders. Builders are created on a channel's first use and write
 * through m_output, so their writes pass the checkpoint cut as well.
 */
#include "kv2libs/kv2writer/KV2Writer.h"

#include "vornlib/base/ByteOrder.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

namespace ch = kv2_page::channel;
namespace sp = kv2_page::spike_header;

IWriter* required(IWriter* output) {
  if (output == nullptr) throw std::runtime_error("invalid (null) file writer");
  return output;
}

}  // namespace

// Only a write that starts exactly at the armed position cuts, and it does so once. Header
// rewrites at lower positions pass through and leave the cut armed.
void KV2Writer::CheckpointCut::Write(const void* buffer, std::uint32_t bytes) {
  if (m_armed && m_output->Tell() == m_at) {
    m_output->SetEndOfFile();
    m_armed = false;
  }
  m_output->Write(buffer, bytes);
}

KV2Writer::KV2Writer(IWriter* output)
    : m_output(required(output)),
      m_record(new std::uint8_t[vdp_layout::kHeaderBytes + kv2_layout::kPageBufferPayloadBytes]),
      m_startStop(&m_output) {}

void KV2Writer::WriteRecord(std::uint8_t type, std::uint8_t source, std::uint16_t channel,
                            std::span<const std::uint8_t> payload) {
  const std::size_t bytes = std::size_t(VDPUnits(std::uint32_t(payload.size() / 2))) * vdp_layout::kUnitBytes;
  // Clears the whole record, so that header fields not set below and any padding behind the
  // payload go out as zero.
  std::memset(m_record.get(), 0, bytes);
  m_record[vdp_layout::kType] = type;
  m_record[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(m_record.get() + vdp_layout::kLengthWords, std::uint16_t(payload.size() / 2));
  byteorder::storeLe16(m_record.get() + vdp_layout::kChannel, channel);
  std::memcpy(m_record.get() + vdp_layout::kPayload, payload.data(), payload.size());
  m_output.Write(m_record.get(), std::uint32_t(bytes));
}

void KV2Writer::WriteHeaders(const Version& version, const FileHeader& fileHeader, const KV2ChannelHeaders& headers) {
  m_timestampFrequency = std::bit_cast<double>(byteorder::loadLe64(&fileHeader[kv2_page::header::kTimestampFreq]));
  Version v = version;
  v[vdp_layout::kType] = VDPTYPE_VERSION;
  m_output.Write(v.data(), std::uint32_t(v.size()));
  // Has to follow the Version record directly, because RewriteHeaders finds it at a fixed
  // position.
  WriteRecord(VDPTYPE_FILEINDEX, 0, 0, m_totals);
  WriteRecord(VDPTYPE_FILEHEADER, 0, 0, fileHeader);
  auto sourceOf = [](const KV2ChannelHeaders::Payload& p) { return std::uint8_t(byteorder::loadLe32(&p[ch::kSource])); };
  auto channelOf = [](const KV2ChannelHeaders::Payload& p) {
    return std::uint16_t(byteorder::loadLe32(&p[ch::kChannel]));
  };
  m_spikeHeaders.clear();
  for (const auto& p : headers.spike) {
    // Tell is read before the record is written, so adding the payload offset gives the place
    // where RewriteHeaders later puts the payload alone.
    m_spikeHeaders.push_back({sourceOf(p), channelOf(p), m_output.Tell() + vdp_layout::kPayload, p});
    WriteRecord(VDPTYPE_SPIKECHANNELHEADER, sourceOf(p), channelOf(p), p);
  }
  m_rates.clear();
  for (const auto& p : headers.analog) {
    WriteRecord(VDPTYPE_ANALOGCHANNELHEADER, sourceOf(p), channelOf(p), p);
    const double rate = std::bit_cast<double>(byteorder::loadLe64(&p[kv2_page::analog_header::kSamplingRate]));
    // Timestamp ticks per sample: 40000 ticks a second and 1000 samples a second give 40. A
    // channel without a positive rate gets no entry, and so no builder later.
    if (m_timestampFrequency > 0 && rate > 0) m_rates[{sourceOf(p), channelOf(p)}] = m_timestampFrequency / rate;
  }
  for (const auto& p : headers.digital) WriteRecord(VDPTYPE_DIGITALCHANNELHEADER, sourceOf(p), channelOf(p), p);
}

void KV2Writer::WriteAllPages() {
  m_spikes.WriteAllPages();
  m_analogs.WriteAllPages();
  m_digitals.WriteAllPages();
  m_nonNatives.WriteAllPages();
  m_startStop.WritePage();
}

void KV2Writer::WriteAllIndexes() {
  m_spikes.WriteAllIndexes();
  m_analogs.WriteAllIndexes();
  m_digitals.WriteAllIndexes();
  m_nonNatives.WriteAllIndexes();
  m_startStop.WriteIndex();
}

void KV2Writer::SetTotal(std::size_t offset, std::uint64_t value) { byteorder::storeLe64(&m_totals[offset], value); }

// Leaves the output positioned among the headers; a caller that goes on writing data must seek
// back first.
void KV2Writer::RewriteHeaders() {
  m_output.Seek(kv2_layout::kFileIndexPosition);
  WriteRecord(VDPTYPE_FILEINDEX, 0, 0, m_totals);
  for (SpikeHeader& h : m_spikeHeaders) {
    const KV2SpikeConsolidator* builder = m_spikes.Find(h.source, h.channel);
    // A channel without spikes keeps the header it was first given.
    if (builder == nullptr || builder->GetSpikesAdded() == 0) continue;
    const auto& counts = builder->GetUnitCounts();
    std::uint32_t highest = 0;
    for (std::uint32_t unit = 0; unit < 255; ++unit) {
      byteorder::storeLe64(&h.payload[sp::kSpikeCounts + 8 * unit], counts[unit]);
      // The highest unit number in use, not how many are in use: spikes in units 0, 1 and 3 give
      // 3.
      if (counts[unit] != 0) highest = unit;
    }
    // Unit 255 marks invalid spikes: counted, never the highest unit.
    byteorder::storeLe64(&h.payload[sp::kSpikeCounts + 8 * 255], counts[255]);
    byteorder::storeLe32(&h.payload[sp::kUnitCount], highest);
    // Only ever switched on: a flag already set in the header stays set when all spikes are in
    // unit 0.
    if (highest > 0) byteorder::storeLe32(&h.payload[sp::kSortEnabled], 1);
    m_output.Seek(h.payloadPosition);
    m_output.Write(h.payload.data(), std::uint32_t(h.payload.size()));
  }
}

std::int64_t KV2Writer::GetLatestTimestamp() const {
  std::int64_t latest = m_startStop.GetLatestTimestamp();
  for (std::int64_t t : {m_spikes.GetLatestTimestamp(), m_analogs.GetLatestTimestamp(),
                         m_digitals.GetLatestTimestamp(), m_nonNatives.GetLatestTimestamp()})
    latest = std::max(latest, t);
  return latest;
}

std::uint64_t KV2Writer::GetPendingBytes() const {
  return m_spikes.GetPendingBytes() + m_analogs.GetPendingBytes() + m_digitals.GetPendingBytes() +
         m_nonNatives.GetPendingBytes() + m_startStop.GetPendingBytes();
}

// The cache holds plain pointers, while m_analogs owns the builders. A null result is not cached,
// so a channel without a rate is looked up again each time.
KV2AnalogConsolidator* KV2Writer::AnalogBuilder(std::uint8_t source, std::uint16_t channel) {
  std::vector<KV2AnalogConsolidator*>& cached = m_analogByChannel[source];
  if (channel < cached.size() && cached[channel] != nullptr) return cached[channel];
  const auto rate = m_rates.find({source, channel});
  if (rate == m_rates.end()) return nullptr;
  KV2AnalogConsolidator* b = m_analogs.Find(source, channel);
  if (b == nullptr)
    b = m_analogs.Insert(source, channel,
                         std::make_unique<KV2AnalogConsolidator>(&m_output, source, channel, rate->second));
  // The channel number is the index, so channel 32 needs 33 entries.
  if (channel >= cached.size()) cached.resize(std::size_t(channel) + 1, nullptr);
  cached[channel] = b;
  return b;
}

// The sample count matters only when the channel's first spike creates the builder; afterwards the
// existing one is returned whatever the count.
KV2SpikeConsolidator* KV2Writer::SpikeBuilder(std::uint8_t source, std::uint16_t channel, std::uint16_t samples) {
  if (KV2SpikeConsolidator* b = m_spikes.Find(source, channel)) return b;
  return m_spikes.Insert(source, channel, std::make_unique<KV2SpikeConsolidator>(&m_output, source, channel, samples));
}

KV2DigitalConsolidator* KV2Writer::DigitalBuilder(std::uint8_t source, std::uint16_t channel) {
  if (KV2DigitalConsolidator* b = m_digitals.Find(source, channel)) return b;
  return m_digitals.Insert(source, channel, std::make_unique<KV2DigitalConsolidator>(&m_output, source, channel));
}

KV2NonSynaptraConsolidator* KV2Writer::NonNativeBuilder(std::uint8_t source, std::uint16_t channel) {
  if (KV2NonSynaptraConsolidator* b = m_nonNatives.Find(source, channel)) return b;
  return m_nonNatives.Insert(source, channel,
                             std::make_unique<KV2NonSynaptraConsolidator>(&m_output, source, channel));
}

void KV2Writer::Finalize() {
  WriteAllPages();
  // Taken between pages and indexes, as the index area begins where the last page ends.
  SetTotal(kv2_page::kTotalsChannelIndexArea, m_output.Tell());
  WriteAllIndexes();
  RewriteHeaders();
}
