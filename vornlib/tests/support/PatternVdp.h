#pragma once
// VDPs whose every byte follows from a sequence number, so a reader can tell
// an intact VDP from a torn or misplaced one.

#include "vornlib/packets/Vdp.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

inline std::uint64_t patternWord(std::uint64_t seq, std::size_t i) {
  return (seq + 1) * 0x9E3779B97F4A7C15ull ^ (i * 0xD6E8FEB86659FD93ull);
}

// units >= 1: a type-80 VDP whose timestamp is seq and payload the pattern,
// into units * 16 bytes at out.
inline void fillPatternVdp(std::uint8_t* out, std::uint64_t seq, std::uint32_t units) {
  std::memset(out, 0, vdp_layout::kHeaderBytes);
  out[vdp_layout::kType] = VDPTYPE_DIGITAL;
  out[vdp_layout::kSourceId] = 1;
  byteorder::storeLe16(out + vdp_layout::kLengthWords, static_cast<std::uint16_t>((units - 1) * 8));
  byteorder::storeLe64(out + vdp_layout::kTimestamp, seq);
  for (std::size_t i = 0; i < (units - 1) * 2; ++i) {
    std::uint64_t w = patternWord(seq, i);
    std::memcpy(out + 16 + 8 * i, &w, 8);
  }
}

inline std::vector<std::uint8_t> patternVdp(std::uint64_t seq, std::uint32_t units) {
  std::vector<std::uint8_t> v(std::size_t(units) * 16);
  fillPatternVdp(v.data(), seq, units);
  return v;
}

// The sequence the VDP carries, or -1 when any byte breaks its pattern.
inline std::int64_t patternSequence(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (b[vdp_layout::kType] != VDPTYPE_DIGITAL) return -1;
  const std::uint32_t units = VDPUnits(vdp::lengthWords(b));
  const std::uint64_t seq = byteorder::loadLe64(b + vdp_layout::kTimestamp);
  for (std::size_t i = 0; i < (units - 1) * 2; ++i) {
    std::uint64_t w;
    std::memcpy(&w, b + 16 + 8 * i, 8);
    if (w != patternWord(seq, i)) return -1;
  }
  return static_cast<std::int64_t>(seq);
}

}  // namespace testsupport
