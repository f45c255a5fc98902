#pragma once
// Packets and rows of the MultiVorn tests: spikes with waveforms of any
// length, events, and rows placed by hand (no window, no layout).

#include "vorncontrol/displays/MultiVornScan.h"

#include "ContPackets.h"

#include <cstring>
#include <vector>

namespace mvpackets {

using contpackets::Batch;
using contpackets::Bytes;

// A spike whose payload holds `words` 16-bit words (the waveform's floats
// first, the rest zero), padded to whole 16-byte units.
inline Bytes spike(std::uint8_t source, std::uint16_t channel, std::uint8_t unit, std::uint64_t ts,
                   const std::vector<float>& wave, std::uint16_t words) {
  Bytes b(16 + (std::size_t(words) * 2 + 15) / 16 * 16, 0);
  b[0] = VDPTYPE_SPIKE;
  b[1] = source;
  std::memcpy(&b[2], &words, 2);
  std::memcpy(&b[4], &channel, 2);
  b[6] = unit;
  b[7] = 1;
  std::memcpy(&b[8], &ts, 8);
  const std::size_t floats = std::min<std::size_t>(wave.size(), words / 2);
  if (floats) std::memcpy(&b[16], wave.data(), floats * 4);
  return b;
}
inline Bytes spike(std::uint8_t source, std::uint16_t channel, std::uint8_t unit, std::uint64_t ts,
                   const std::vector<float>& wave) {
  return spike(source, channel, unit, ts, wave, std::uint16_t(wave.size() * 2));
}

inline Bytes event(std::uint8_t source, std::uint16_t channel, std::uint64_t ts, std::uint8_t type = VDPTYPE_DIGITAL) {
  Bytes b(16, 0);
  b[0] = type;
  b[1] = source;
  std::memcpy(&b[4], &channel, 2);
  std::memcpy(&b[8], &ts, 8);
  return b;
}

// One channel's samples as a type-63 block of n channels (the others zero).
inline Bytes cont(std::uint8_t source, std::uint16_t channels, std::uint16_t channel, std::uint64_t ts,
                  const std::vector<float>& samples) {
  return contpackets::contBlock(source, channels, std::uint16_t(samples.size()), ts, std::uint16_t(samples.size()),
                                [&](int k, int i) { return k == channel ? samples[std::size_t(i)] : 0.0f; });
}

inline MultiVornRowView rowView(std::uint8_t source, std::uint16_t channel, std::uint16_t type, GridRect rect,
                                double rate = 40000, int units = 0) {
  MultiVornRowView v;
  v.key = MultiVornKey(source, channel);
  v.source = source;
  v.channel = channel;
  v.vdpType = type;
  v.rect = rect;
  v.rate = rate;
  v.unitCount = units;
  v.rowId = v.key;
  return v;
}

}  // namespace mvpackets
