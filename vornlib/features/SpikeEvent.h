#pragma once
// Checked view of one n-trode spike: n spike VDPs back to back, one per
// electrode, the trodality n in byte 7 of the first (0 counting as 1). Once
// made, every VDP of the event is known to lie within the bytes given, and
// samples are handed out only for what each VDP's own length holds. PCA and
// feature code read spikes only through it. Borrows the bytes.

#include "vornlib/base/FloatBytes.h"
#include "vornlib/packets/Vdp.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>

class SpikeEvent {
 public:
  static constexpr int kMaxTrodality = 255;

  // Not ok() when the bytes end before the event does.
  explicit SpikeEvent(std::span<const std::uint8_t> bytes);

  bool ok() const { return m_ok; }
  int trodality() const { return m_trodality; }
  // Bytes the event occupies, padding included.
  std::size_t sizeBytes() const { return m_size; }
  // L: the sample count of the first VDP, which the rules apply to all.
  int samplesPerElectrode() const { return sampleCount(0); }
  std::uint16_t channel() const { return channel(0); }
  std::int64_t timestamp() const {
    return std::int64_t(byteorder::loadLe64(vdp(0) + vdp_layout::kTimestamp));
  }

  std::uint8_t type(int index) const { return vdp(index)[vdp_layout::kType]; }
  std::uint16_t channel(int index) const { return byteorder::loadLe16(vdp(index) + vdp_layout::kChannel); }
  // ((channel - 1) mod trodality) + 1; 0 for channel 0, which no electrode has.
  int electrodeOf(int index) const {
    const int ch = channel(index);
    return ch == 0 ? 0 : (ch - 1) % m_trodality + 1;
  }
  // Position of the VDP of electrode e in the event; -1 when there is none.
  int indexOfElectrode(int e) const;
  // The samples the VDP holds: m_wLength / 2 floats.
  int sampleCount(int index) const { return byteorder::loadLe16(vdp(index) + vdp_layout::kLengthWords) / 2; }
  float sample(int index, int s) const {
    float f;
    std::memcpy(&f, vdp(index) + vdp_layout::kPayload + 4 * std::size_t(s), sizeof f);
    return f;
  }
  // All the samples the VDP holds, for the sorters' per-sample loops.
  FloatBytes samples(int index) const { return FloatBytes(vdp(index) + vdp_layout::kPayload, sampleCount(index)); }

 private:
  const std::uint8_t* vdp(int index) const {
    assert(m_ok && index >= 0 && index < m_trodality && "VDP outside the checked event");
    return m_bytes.data() + m_offsets[std::size_t(index)];
  }

  std::span<const std::uint8_t> m_bytes;
  std::array<std::uint32_t, kMaxTrodality> m_offsets;
  std::size_t m_size = 0;
  int m_trodality = 1;
  bool m_ok = false;
};
