/*
 * Packs variable-length blocks into a page buffer and writes it as one record when the next block
 * does not fit or the page is exactly full. AddBlock appends; WritePage empties the buffer, and a
 * partly filled last page needs a call to it from outside. WriteIndex passes on the position at
 * which WriteDescription stored the channel's description, or 0 if there was none.
 */
#include "kv2libs/kv2writer/KV2NonSynaptraConsolidator.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Kv2Layout.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::uint32_t kPageBytes = std::uint32_t(kv2_layout::kMaxPagePayloadBytes);
// 16 header bytes and 2 * 65527 data bytes make exactly 131070, so the longest block fills an
// empty page.
static_assert(kv2_page::kEntryHeaderBytes + 2 * std::size_t(KV2NonSynaptraConsolidator::kMaxBlockWords) <= kPageBytes);

}  // namespace

KV2NonSynaptraConsolidator::KV2NonSynaptraConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel)
    : KV2ChannelConsolidator(output), m_source(source), m_channel(channel) {
  m_page[vdp_layout::kType] = VDPTYPE_NONSYNAPTRAVALUES_MULTI;
  m_page[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(m_page.get() + vdp_layout::kChannel, channel);
}

void KV2NonSynaptraConsolidator::AddBlock(std::int64_t t, const void* data, std::uint32_t lengthWords,
                                          std::uint16_t value) {
  // Checked before anything changes, so a rejected block leaves the page and its times as they
  // were.
  if (lengthWords > kMaxBlockWords) throw std::length_error("non-native block too long for a page");
  NoteLatest(t);
  const std::uint32_t entry = std::uint32_t(kv2_page::kEntryHeaderBytes) + 2 * lengthWords;
  if (m_entries == 0) m_pageFirst = t;
  if (m_used + entry > kPageBytes) {
    WritePage();
    // This block opens the new page: with 131040 bytes used, a 10-word block needs 36 and would go
    // past 131070.
    m_pageFirst = t;
  }
  std::uint8_t* e = m_page.get() + vdp_layout::kPayload + m_used;
  byteorder::storeLe16(e + kv2_page::kEntryLength, std::uint16_t(lengthWords));
  byteorder::storeLe16(e + kv2_page::kEntryValue, value);
  byteorder::storeLe32(e + 4, 0);
  byteorder::storeLe64(e + kv2_page::kEntryTime, std::uint64_t(t));
  if (lengthWords > 0) std::memcpy(e + kv2_page::kEntryHeaderBytes, data, 2 * std::size_t(lengthWords));
  m_used += entry;
  ++m_entries;
  if (m_used == kPageBytes) WritePage();
}

void KV2NonSynaptraConsolidator::WriteDescription(const VDPHeader* description) {
  if (m_output == nullptr || m_descriptionWritten) return;
  // Taken before the write, so it is where the record starts.
  m_descriptionPosition = m_output->Tell();
  m_descriptionWritten = true;
  m_output->Write(description, std::uint32_t(vdp::sizeBytes(description)));
}

void KV2NonSynaptraConsolidator::WritePage() {
  if (m_entries == 0) return;
  const std::uint32_t entries = m_entries;
  const std::uint32_t used = m_used;
  // Cleared before the write, so a write that throws does not leave the same entries to be written
  // again.
  m_entries = 0;
  m_used = 0;
  byteorder::storeLe16(m_page.get() + kv2_page::kNonNativeCount, std::uint16_t(entries));
  byteorder::storeLe64(m_page.get() + kv2_page::kNonNativeFirstTime, std::uint64_t(m_pageFirst));
  WritePageRecord(used, m_pageFirst, std::uint16_t(entries));
}

void KV2NonSynaptraConsolidator::WriteIndex() {
  WriteIndexRecords(VDPTYPE_NONSYNAPTRACHANNELINDEX, m_source, m_channel, std::int64_t(m_descriptionPosition));
}
