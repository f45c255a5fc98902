/*
 * Builds continuous packets byte by byte in little-endian order and decodes spike packets back
 * into plain structs, so that a test compares values instead of raw bytes. Both builders take the
 * same per-channel signal, and the scan-ordered one starts from the channel-ordered packet.
 * Capture appends what it is handed in call order; the spikes of one write stay adjacent in one
 * flat list, and the group sizes tell where each write ended.
 */
#pragma once
// Continuous packets as upstream sources write them, and a spike output
// that keeps what a detector writes.

#include "ThreshDetector.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Vdp.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace crestaltest {

using Bytes = std::vector<std::uint8_t>;
using Signal = std::vector<std::vector<float>>;  // per channel

// Type 63: each channel's samples after the other's.
inline Bytes demuxPacket(std::uint8_t source, const Signal& channels, std::uint64_t time) {
  // The first channel sets the sample count and the buffer size, so all channels must be equally
  // long.
  const std::size_t n = channels.empty() ? 0 : channels[0].size();
  const std::size_t floats = n * channels.size();
  Bytes v(VDPUnits(std::uint32_t(floats * 2)) * 16, 0);
  v[0] = VDPTYPE_ANALOG_DEMUX_CONT;
  v[1] = source;
  // The length counts 16-bit words, two per float: 4 channels of 20 samples give 160.
  byteorder::storeLe16(&v[2], std::uint16_t(floats * 2));
  byteorder::storeLe16(&v[4], std::uint16_t(channels.size()));
  byteorder::storeLe16(&v[6], std::uint16_t(n));
  byteorder::storeLe64(&v[8], time);
  std::size_t at = 16;
  for (const auto& ch : channels)
    for (float x : ch) {
      byteorder::storeLe32(&v[at], std::bit_cast<std::uint32_t>(x));
      at += 4;
    }
  return v;
}

// Type 64: scans of one sample per channel.
inline Bytes muxPacket(std::uint8_t source, const Signal& channels, std::uint64_t time) {
  // Both layouts hold equally many floats, so the size, length, channel and count fields carry
  // over and the loop overwrites every sample.
  Bytes v = demuxPacket(source, channels, time);
  v[0] = VDPTYPE_ANALOG_MUX_CONT;
  const std::size_t n = channels.empty() ? 0 : channels[0].size();
  std::size_t at = 16;
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& ch : channels) {
      byteorder::storeLe32(&v[at], std::bit_cast<std::uint32_t>(ch[i]));
      at += 4;
    }
  return v;
}

struct Spike {
  int channel;
  std::uint64_t time;
  int trodality;
  std::vector<float> samples;
};

class Capture : public SpikeOutput {
 public:
  void WriteSpikes(const std::uint8_t* vdps, int count, std::size_t bytes) override {
    groups.push_back(count);
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* v = vdps + std::size_t(i) * bytes;
      Spike s{byteorder::loadLe16(v + 4), byteorder::loadLe64(v + 8), v[7], {}};
      // Halving the word count gives the floats: 64 words are 32 samples.
      for (int k = 0; k < byteorder::loadLe16(v + 2) / 2; ++k)
        s.samples.push_back(std::bit_cast<float>(byteorder::loadLe32(v + 16 + 4 * k)));
      spikes.push_back(std::move(s));
    }
  }
  void WriteStatus(const std::uint8_t* vdp) override {
    statuses.push_back(std::bit_cast<float>(byteorder::loadLe32(vdp + 16)));
  }
  void Log(const std::string& line) override { logs.push_back(line); }

  std::vector<Spike> spikes;
  std::vector<int> groups;
  std::vector<float> statuses;
  std::vector<std::string> logs;
};

}  // namespace crestaltest
