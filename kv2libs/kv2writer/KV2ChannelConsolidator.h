#pragma once
// The base of the page builders: one channel's items gathered in memory,
// written as page records when a page is full, at a checkpoint or at the
// end, and the list of the written pages, from which the channel's index
// records are written last.

#include "kv2libs/kv2writer/IWriter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class KV2ChannelConsolidator {
 public:
  explicit KV2ChannelConsolidator(IWriter* output);
  KV2ChannelConsolidator(const KV2ChannelConsolidator&) = delete;
  KV2ChannelConsolidator& operator=(const KV2ChannelConsolidator&) = delete;
  virtual ~KV2ChannelConsolidator() = default;

  virtual void WritePage() {}
  virtual void WriteIndex() {}
  virtual std::uint64_t GetPendingBytes() const { return 0; }

  // The greatest item time added so far, relative to the origin.
  std::int64_t GetLatestTimestamp() const { return m_latest; }
  std::size_t GetPageCount() const { return m_pagePositions.size(); }

 protected:
  void NoteLatest(std::int64_t t) {
    if (t > m_latest) m_latest = t;
  }
  void NotePage(std::uint64_t position, std::int64_t firstTime, std::uint16_t items);
  // The channel's index records, 7281 pages each at most; nothing without pages.
  void WriteIndexRecords(std::uint8_t indexType, std::uint8_t source, std::uint16_t channel, std::int64_t total);
  // Writes the page record in m_page (header and payloadBytes), zero-padded
  // to whole 16-byte units, after noting it in the page list.
  void WritePageRecord(std::size_t payloadBytes, std::int64_t firstTime, std::uint16_t items);

  IWriter* m_output;
  // One page record: header and payload; its memory is touched only as
  // items arrive, so idle channels cost address space, not memory.
  std::unique_ptr<std::uint8_t[]> m_page;

 private:
  std::int64_t m_latest = 0;
  std::vector<std::uint64_t> m_pagePositions;
  std::vector<std::int64_t> m_pageFirstTimes;
  std::vector<std::uint16_t> m_pageItems;
};

// Float samples scaled to ±1.0 as i16 counts: beyond ±1 the full scale,
// else rounded half away from zero; not-a-number gives 0. The product is
// taken in double, where it is exact.
inline std::int16_t KV2ConvertSample(float x) {
  const float c = x >= -1.0f ? (x <= 1.0f ? x : 1.0f) : (x < -1.0f ? -1.0f : 0.0f);
  const double v = double(c) * 32767.0;
  return std::int16_t(v < 0 ? v - 0.5 : v + 0.5);
}
// The same for n samples, stored as little-endian i16 at out (any alignment).
void KV2ConvertSamples(const float* in, std::uint8_t* out, std::size_t n);
