#include "kv2libs/kv2writer/KV2ChannelConsolidator.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Kv2Layout.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kPageBufferBytes = vdp_layout::kHeaderBytes + kv2_layout::kPageBufferPayloadBytes;

std::size_t recordBytes(std::size_t payloadBytes) {
  return std::size_t(VDPUnits(std::uint32_t(payloadBytes / 2))) * vdp_layout::kUnitBytes;
}

}  // namespace

KV2ChannelConsolidator::KV2ChannelConsolidator(IWriter* output)
    : m_output(output), m_page(new std::uint8_t[kPageBufferBytes]) {
  if (output == nullptr) throw std::runtime_error("invalid (null) file writer");
  std::memset(m_page.get(), 0, vdp_layout::kHeaderBytes);
}

void KV2ChannelConsolidator::NotePage(std::uint64_t position, std::int64_t firstTime, std::uint16_t items) {
  m_pagePositions.push_back(position);
  m_pageFirstTimes.push_back(firstTime);
  m_pageItems.push_back(items);
}

void KV2ChannelConsolidator::WritePageRecord(std::size_t payloadBytes, std::int64_t firstTime, std::uint16_t items) {
  const std::size_t bytes = recordBytes(payloadBytes);
  byteorder::storeLe16(m_page.get() + vdp_layout::kLengthWords, std::uint16_t(payloadBytes / 2));
  std::memset(m_page.get() + vdp_layout::kHeaderBytes + payloadBytes, 0,
              bytes - vdp_layout::kHeaderBytes - payloadBytes);
  NotePage(m_output->Tell(), firstTime, items);
  m_output->Write(m_page.get(), std::uint32_t(bytes));
}

void KV2ChannelConsolidator::WriteIndexRecords(std::uint8_t indexType, std::uint8_t source, std::uint16_t channel,
                                               std::int64_t total) {
  const std::size_t pages = m_pagePositions.size();
  if (m_output == nullptr || pages == 0) return;
  const std::size_t records = (pages + kv2_layout::kMaxIndexEntries - 1) / kv2_layout::kMaxIndexEntries;
  std::vector<std::uint8_t> record;
  for (std::size_t first = 0; first < pages; first += kv2_layout::kMaxIndexEntries) {
    const std::size_t k = std::min<std::size_t>(kv2_layout::kMaxIndexEntries, pages - first);
    const std::size_t payload = k * 2 * kv2_page::kIndexEntryWords;
    record.assign(recordBytes(payload), 0);
    std::uint8_t* r = record.data();
    r[vdp_layout::kType] = indexType;
    r[vdp_layout::kSourceId] = source;
    byteorder::storeLe16(r + vdp_layout::kLengthWords, std::uint16_t(payload / 2));
    byteorder::storeLe16(r + vdp_layout::kChannel, channel);
    byteorder::storeLe16(r + kv2_page::kIndexRecords, std::uint16_t(records));
    byteorder::storeLe64(r + kv2_page::kIndexTotal, std::uint64_t(total));
    std::uint8_t* positions = r + vdp_layout::kPayload;
    std::uint8_t* times = positions + 8 * k;
    std::uint8_t* counts = times + 8 * k;
    for (std::size_t i = 0; i < k; ++i) {
      byteorder::storeLe64(positions + 8 * i, m_pagePositions[first + i]);
      byteorder::storeLe64(times + 8 * i, std::uint64_t(m_pageFirstTimes[first + i]));
      byteorder::storeLe16(counts + 2 * i, m_pageItems[first + i]);
    }
    m_output->Write(record.data(), std::uint32_t(record.size()));
  }
}
