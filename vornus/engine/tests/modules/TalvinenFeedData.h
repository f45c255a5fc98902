#pragma once
// What the on-line client feed plug-in of the tests writes when data starts,
// shared with the tests that check what the older clients read: a 16-channel
// continuous source at 1 kHz, a 4-channel spike source and a 6-channel
// strobed event source, each VDP built from fixed formulas.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Vdp.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace talvinenfeed {

// Devices the plug-in serves, each under its module name.
inline constexpr std::uint16_t kContinuousDevice = 500;  // "Emulo.so"
inline constexpr std::uint16_t kSpikeDevice = 600;       // "Crestal.so"
inline constexpr std::uint16_t kEventDevice = 1000;      // "DigitalInput.so"
inline constexpr std::uint8_t kContinuousSource = 1;
inline constexpr std::uint8_t kSpikeSource = 2;
inline constexpr std::uint8_t kEventSource = 3;
inline constexpr std::uint16_t kContinuousChannels = 16;
inline constexpr std::uint16_t kSpikeChannels = 4;
inline constexpr std::uint16_t kEventChannels = 6;
inline constexpr double kContinuousRate = 1000.0;

inline constexpr std::uint64_t kFirstTimestamp = 5'000'000;
inline constexpr int kContinuousBlocks = 3;
inline constexpr int kSamplesPerBlock = 60;  // two records per channel: 56 and 4
inline constexpr int kSpikes = 9;            // the last one longer than a record holds
inline constexpr int kStrobes = 6;

using Bytes = std::vector<std::uint8_t>;

inline Bytes vdpOf(std::uint8_t type, std::uint8_t source, std::size_t payloadBytes) {
  Bytes v(16 + (payloadBytes + 15) / 16 * 16, 0);
  v[0] = type;
  v[1] = source;
  byteorder::storeLe16(&v[2], static_cast<std::uint16_t>(payloadBytes / 2));
  return v;
}
inline void putFloat(Bytes& v, std::size_t at, float f) { byteorder::storeLe32(&v[at], std::bit_cast<std::uint32_t>(f)); }

inline float continuousSample(int block, int channel, int i) {
  return float((channel * 7 + i + block * 3) % 200 - 100) / 128.0f;
}
// The server's timestamps run at 40 kHz: 40 ticks per sample at 1 kHz.
inline constexpr std::uint64_t kTicksPerSample = 40;
inline std::uint64_t blockTimestamp(int block) {
  return kFirstTimestamp + std::uint64_t(block) * kSamplesPerBlock * kTicksPerSample;
}
inline Bytes continuousVdp(int block) {
  Bytes v = vdpOf(VDPTYPE_ANALOG_DEMUX_CONT, kContinuousSource, 4u * kContinuousChannels * kSamplesPerBlock);
  byteorder::storeLe16(&v[4], kContinuousChannels);
  byteorder::storeLe16(&v[6], kSamplesPerBlock);
  byteorder::storeLe64(&v[8], blockTimestamp(block));
  for (int c = 0; c < kContinuousChannels; ++c)
    for (int i = 0; i < kSamplesPerBlock; ++i)
      putFloat(v, 16 + 4 * (std::size_t(c) * kSamplesPerBlock + i), continuousSample(block, c, i));
  return v;
}

inline int spikeSamples(int s) { return s == kSpikes - 1 ? 60 : 32; }
inline std::uint16_t spikeChannel(int s) { return std::uint16_t(s % kSpikeChannels + 1); }
inline std::uint8_t spikeUnit(int s) { return std::uint8_t(s % 3); }
inline std::uint64_t spikeTimestamp(int s) { return kFirstTimestamp + 1000 + std::uint64_t(s) * 37; }
inline float spikeSample(int s, int i) { return float((s * 5 + i * 3) % 64 - 32) / 64.0f; }
inline Bytes spikeVdp(int s) {
  Bytes v = vdpOf(VDPTYPE_SPIKE, kSpikeSource, 4u * spikeSamples(s));
  byteorder::storeLe16(&v[4], spikeChannel(s));
  v[6] = spikeUnit(s);
  v[7] = 1;
  byteorder::storeLe64(&v[8], spikeTimestamp(s));
  for (int i = 0; i < spikeSamples(s); ++i) putFloat(v, 16 + 4 * std::size_t(i), spikeSample(s, i));
  return v;
}

inline std::uint16_t strobeChannel(int e) { return std::uint16_t(e % kEventChannels + 1); }
inline std::uint16_t strobeValue(int e) { return std::uint16_t(1000 + 17 * e); }
inline std::uint64_t strobeTimestamp(int e) { return kFirstTimestamp + 2000 + std::uint64_t(e) * 11; }
inline Bytes strobeVdp(int e) {
  Bytes v = vdpOf(VDPTYPE_DIGITAL, kEventSource, 0);
  byteorder::storeLe16(&v[4], strobeChannel(e));
  byteorder::storeLe16(&v[6], strobeValue(e));
  byteorder::storeLe64(&v[8], strobeTimestamp(e));
  return v;
}

}  // namespace talvinenfeed
