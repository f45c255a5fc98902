#pragma once
// The 16-bit word the hardware DAC takes for one filtered sample: full scale
// 1.0 maps to 2047, values are clamped to +-2047, truncated toward zero and
// kept to the DAC's 15 bits.

#include <algorithm>
#include <cstdint>

namespace divaro {

inline std::uint16_t dacWord(float x) {
  const float scaled = std::clamp(x * 2047.0f, -2047.0f, 2047.0f);
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled) & 0x7FFF);
}

}  // namespace divaro
