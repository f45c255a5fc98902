/*
 * Hands out the packets of one batch in order, as pointers into the caller's bytes, and turns a
 * continuous block's header into a ContBlock. Reset takes the bytes and the packet count, and Next
 * then moves an offset forward by each packet's own size until the count is used up or a packet
 * does not fit. Nothing is copied, so the packets and ContBlock::payload are valid only as long as
 * those bytes.
 */
#include "vorncontrol/displays/BatchWalk.h"

#include "vorncontrol/core/PoolReader.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornLog.h"

void BatchWalk::Reset(std::span<const std::uint8_t> bytes, std::uint32_t vdps) {
  m_bytes = bytes;
  m_count = vdps;
  Rewind();
}

void BatchWalk::Reset(const PoolReader& reader) {
  // The batch lies at the front of the reader's buffer; its packets tell
  // where it ends, and the walk checks each against the whole buffer.
  Reset(std::span<const std::uint8_t>(reader.Buffer(), reader.BufferBytes()), reader.BatchVdps());
}

void BatchWalk::Rewind() {
  m_remaining = m_count;
  m_offset = 0;
  m_truncated = false;
}

const std::uint8_t* BatchWalk::Next() {
  if (m_remaining == 0) return nullptr;
  const std::size_t left = m_bytes.size() - m_offset;
  const std::uint8_t* vdp = m_bytes.data() + m_offset;
  const std::size_t size = left >= vdp_layout::kHeaderBytes ? vdp::sizeBytes(vdp) : 0;
  if (size == 0 || size > left) {
    m_truncated = true;
    m_remaining = 0;
    // Neither Rewind nor Reset clears this flag, so one walk object logs the fault once in its
    // life, not once a tick.
    if (!m_loggedTruncation) {
      m_loggedTruncation = true;
      VORN_LOG(0, "Display: a packet runs past the end of the data batch; the rest of the batch is skipped");
    }
    return nullptr;
  }
  m_offset += size;
  --m_remaining;
  return vdp;
}

bool ReadContBlock(const std::uint8_t* vdp, ContBlock& block) {
  if (vdp[vdp_layout::kType] != VDPTYPE_ANALOG_DEMUX_CONT) return false;
  const std::uint32_t words = byteorder::loadLe16(vdp + vdp_layout::kLengthWords);
  const std::uint32_t n = byteorder::loadLe16(vdp + vdp_layout::kChannel);
  std::uint32_t m = byteorder::loadLe16(vdp + vdp_layout::kCount);
  if (n == 0) return false;
  // A block without a count gets it from its payload: 120 words are 60 floats, so 4 channels get
  // 15 samples each. The test above keeps n from being 0 here.
  if (m == 0) m = (words / 2) / n;
  // Two words a float: the blocks must lie inside the payload.
  if (std::uint64_t(n) * m * 2 > words) return false;
  block.source = vdp[vdp_layout::kSourceId];
  block.channels = std::uint16_t(n);
  block.samplesPerChannel = std::uint16_t(m);
  block.timestamp = byteorder::loadLe64(vdp + vdp_layout::kTimestamp);
  block.payload = vdp + vdp_layout::kPayload;
  return true;
}
