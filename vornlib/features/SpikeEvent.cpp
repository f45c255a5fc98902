/*
 * Follows the length word of each VDP to the next, storing an offset only after header and payload
 * fit, and sets m_ok last, so a cut event stays not ok.
 */
#include "vornlib/features/SpikeEvent.h"

SpikeEvent::SpikeEvent(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {
  if (bytes.size() < vdp_layout::kHeaderBytes) return;
  const int g = bytes[vdp_layout::kTrodality];
  m_trodality = g == 0 ? 1 : g;
  std::size_t off = 0;
  for (int i = 0; i < m_trodality; ++i) {
    if (bytes.size() - off < vdp_layout::kHeaderBytes) return;
    const std::size_t lengthWords = byteorder::loadLe16(bytes.data() + off + vdp_layout::kLengthWords);
    // Only header and payload are read; the padding of the last VDP may be cut.
    if (bytes.size() - off < vdp_layout::kHeaderBytes + 2 * lengthWords) return;
    m_offsets[std::size_t(i)] = std::uint32_t(off);
    off += VDPUnits(std::uint32_t(lengthWords)) * vdp_layout::kUnitBytes;
    // Keeps off within the bytes, so the next pass's unsigned subtraction cannot wrap.
    if (off > bytes.size()) off = bytes.size();
  }
  m_size = off;
  m_ok = true;
}

int SpikeEvent::indexOfElectrode(int e) const {
  for (int i = 0; i < m_trodality; ++i)
    if (electrodeOf(i) == e) return i;
  return -1;
}
