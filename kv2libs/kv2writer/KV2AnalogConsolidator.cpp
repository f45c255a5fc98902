/*
 * Gathers one channel's samples in the page buffer and writes a page when it is full or when a
 * block starts later than expected. Both AddSamples overloads run through Append, which splits
 * blocks over pages, while CopyIn converts or copies the samples to the fill position. The index
 * lists only pages already written, so WritePage has to come before WriteIndex or the last partial
 * page is left out.
 */
#include "kv2libs/kv2writer/KV2AnalogConsolidator.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Kv2Layout.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kPageSamples = kv2_layout::kMaxAnalogPageSamples;

}  // namespace

KV2AnalogConsolidator::KV2AnalogConsolidator(IWriter* output, std::uint8_t source, std::uint16_t channel,
                                             double ticksPerSample)
    : KV2ChannelConsolidator(output), m_source(source), m_channel(channel), m_ticksPerSample(ticksPerSample) {
  // These header fields are the same for each page of the channel and are set once; WritePage
  // fills in the count and first time.
  m_page[vdp_layout::kType] = VDPTYPE_ANALOG_DEMUX_VALUES_SHORT;
  m_page[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(m_page.get() + vdp_layout::kChannel, channel);
}

void KV2AnalogConsolidator::AddSamples(std::int64_t timestamp, const float* samples, std::uint64_t count) {
  Append(timestamp, samples, count);
}

void KV2AnalogConsolidator::AddSamples(std::int64_t timestamp, const std::int16_t* samples, std::uint64_t count) {
  Append(timestamp, samples, count);
}

template <>
void KV2AnalogConsolidator::CopyIn(const float* samples, std::uint32_t n) {
  KV2ConvertSamples(samples, m_page.get() + vdp_layout::kPayload + 2 * std::size_t(m_inPage), n);
  m_inPage += n;
  NoteStored();
}

template <>
void KV2AnalogConsolidator::CopyIn(const std::int16_t* samples, std::uint32_t n) {
  std::memcpy(m_page.get() + vdp_layout::kPayload + 2 * std::size_t(m_inPage), samples, 2 * std::size_t(n));
  m_inPage += n;
  NoteStored();
}

// A block that starts early is stored as following on: the channel's latest
// time is where its last sample lies in the page.
void KV2AnalogConsolidator::NoteStored() { NoteLatest(m_pageFirst + Ticks(m_inPage - 1)); }

template <class Sample>
void KV2AnalogConsolidator::Append(std::int64_t t, const Sample* samples, std::uint64_t count) {
  // An empty block says nothing about the channel's times.
  if (count == 0) return;
  // The last sample lies count - 1 steps after the first: 5 samples from 1000 at 40 ticks end at
  // 1160.
  NoteLatest(t + Ticks(count - 1));
  while (count > 0) {
    // A pass takes one page's worth at most, so it fills the current page and starts no more than
    // one other, which it cannot fill.
    const auto n = std::uint32_t(std::min<std::uint64_t>(count, kPageSamples));
    if (m_inPage == 0) {
      m_pageFirst = t;
    } else if (t > m_pageFirst + Ticks(m_inPage)) {
      // A gap: a page holds only samples that follow on. A block that starts
      // early is taken as following on.
      WritePage();
      m_pageFirst = t;
    }
    const std::uint32_t room = kPageSamples - m_inPage;
    if (n > room) {
      CopyIn(samples, room);
      WritePage();
      // The new page's time comes from the block, not from the old page, so the shift of a block
      // that started early ends at the page boundary.
      m_pageFirst = t + Ticks(room);
      CopyIn(samples + room, n - room);
    } else {
      CopyIn(samples, n);
      if (m_inPage == kPageSamples) {
        WritePage();
        m_pageFirst = t + Ticks(n);
      }
    }
    count -= n;
    samples += n;
    t += Ticks(n);
  }
}

void KV2AnalogConsolidator::WritePage() {
  m_written += m_inPage;
  if (m_inPage == 0) return;
  const std::uint32_t n = m_inPage;
  // Cleared before the write, so samples whose write throws are not written again by a later call.
  m_inPage = 0;
  byteorder::storeLe16(m_page.get() + kv2_page::kAnalogCount, std::uint16_t(n));
  byteorder::storeLe64(m_page.get() + kv2_page::kAnalogFirstTime, std::uint64_t(m_pageFirst));
  WritePageRecord(2 * std::size_t(n), m_pageFirst, std::uint16_t(n));
}

void KV2AnalogConsolidator::WriteIndex() {
  WriteIndexRecords(VDPTYPE_ANALOGCHANNELINDEX, m_source, m_channel, std::int64_t(m_written));
}
