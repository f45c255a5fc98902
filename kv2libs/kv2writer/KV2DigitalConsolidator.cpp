/*
 * Gathers timestamped 16-bit values of one channel and writes them as pages holding all the times,
 * then all the values. AddEvent writes a page as soon as it is full; a partial page waits for a
 * call to WritePage, which must come before WriteIndex. The start/stop channel uses the same code
 * with its own record types and with source and channel 0.
 */
#include "kv2libs/kv2writer/KV2DigitalConsolidator.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Kv2Layout.h"

#include <cstring>

namespace {

constexpr std::uint32_t kPageEvents = kv2_layout::kMaxEventPageEvents;
// Times and values stand as a full page holds them; a page that is not full
// moves its values down behind its times when it is written.
constexpr std::size_t kTimesBegin = vdp_layout::kPayload;
constexpr std::size_t kValuesBegin = kTimesBegin + 8 * std::size_t(kPageEvents);

}  // namespace

KV2DigitalConsolidator::KV2DigitalConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel)
    : KV2DigitalConsolidator(output, source, channel, VDPTYPE_DIGITALLONGTSTHENVALUES, VDPTYPE_DIGITALCHANNELINDEX) {}

KV2DigitalConsolidator::KV2DigitalConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel,
                                               std::uint8_t pageType, std::uint8_t indexType)
    : KV2ChannelConsolidator(output), m_source(source), m_channel(channel), m_indexType(indexType) {
  m_page[vdp_layout::kType] = pageType;
  m_page[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(m_page.get() + vdp_layout::kChannel, channel);
}

void KV2DigitalConsolidator::AddEvent(std::int64_t timestamp, std::uint16_t value) {
  NoteLatest(timestamp);
  // The page's first time is that of the first event added, even if a later one is earlier.
  if (m_pending == 0) m_firstPending = timestamp;
  byteorder::storeLe64(m_page.get() + kTimesBegin + 8 * std::size_t(m_pending), std::uint64_t(timestamp));
  byteorder::storeLe16(m_page.get() + kValuesBegin + 2 * std::size_t(m_pending), value);
  ++m_pending;
  // A full page is written at once, so the next event has room in both arrays.
  if (m_pending >= kPageEvents) WritePage();
  ++m_added;
}

void KV2DigitalConsolidator::WritePage() {
  if (m_pending == 0) return;
  const std::uint32_t n = m_pending;
  m_pending = 0;
  // With 3 events the values move to 24 bytes after the start of the times. In a nearly full page
  // the two ranges overlap, hence memmove; in a full one the values are already in place.
  std::memmove(m_page.get() + kTimesBegin + 8 * std::size_t(n), m_page.get() + kValuesBegin, 2 * std::size_t(n));
  byteorder::storeLe16(m_page.get() + kv2_page::kEventCount, std::uint16_t(n));
  WritePageRecord(std::size_t(n) * kv2_page::kEventItemWords * 2, m_firstPending, std::uint16_t(n));
}

// The total counts events as they are added, those still pending included.
void KV2DigitalConsolidator::WriteIndex() { WriteIndexRecords(m_indexType, m_source, m_channel, m_added); }

KV2StartStopConsolidator::KV2StartStopConsolidator(IWriter* output)
    : KV2DigitalConsolidator(output, 0, 0, VDPTYPE_STARTSTOPTSTHENVALUES, VDPTYPE_STARTSTOPDIGITALCHANNELINDEX) {}
