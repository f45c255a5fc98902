#pragma once
// Sizes of the VDPs that the pool exchange test streams, a function of the
// sequence number so that writer and reader agree without talking: mostly
// 1 to 9 units (16 to 144 bytes), every 70th from 1024 units up to the
// largest valid VDP, every 4096th exactly the largest. About 1 GB per 10^6.

#include "vornlib/packets/Vdp.h"

#include <cstdint>

namespace testsupport {

inline std::uint32_t exchangeUnits(std::uint64_t seq) {
  std::uint64_t h = (seq + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  if (seq % 4096 == 4095) return vdp::kMaxUnits;
  if (seq % 70 == 69) return 1024 + static_cast<std::uint32_t>(h % (vdp::kMaxUnits - 1024 + 1));
  return 1 + static_cast<std::uint32_t>(h % 9);
}

// Room the writer keeps free: a VDP that does not fit before the end of the
// ring starts again at its front, wasting up to one largest VDP.
inline constexpr std::uint32_t kExchangeSlackUnits = vdp::kMaxUnits;

}  // namespace testsupport
