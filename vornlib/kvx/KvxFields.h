#pragma once
// Private to the KVX writer: stores of header fields and the conversions of
// state values into them. Every double becomes an integer through one of
// these, so a NaN or an absurd value saturates instead of being undefined.

#include "vornlib/base/ByteOrder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace kvx_fields {

template <class Int>
Int saturate(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = double(std::numeric_limits<Int>::min());
  constexpr double hi = double(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return Int(v);
}

// "+ 0.5 and cut".
template <class Int = std::int32_t>
Int cutHalfUp(double v) {
  return saturate<Int>(std::trunc(v + 0.5));
}
template <class Int = std::int32_t>
Int roundHalfAway(double v) {
  return saturate<Int>(std::round(v));
}
inline std::int64_t cutTicks(double v) { return saturate<std::int64_t>(std::trunc(v)); }

inline void putI32(std::uint8_t* at, std::int32_t v) { byteorder::storeLe32(at, std::uint32_t(v)); }
inline void putI16(std::uint8_t* at, std::int16_t v) { byteorder::storeLe16(at, std::uint16_t(v)); }
inline std::int32_t getI32(const std::uint8_t* at) { return std::int32_t(byteorder::loadLe32(at)); }
inline std::int16_t getI16(const std::uint8_t* at) { return std::int16_t(byteorder::loadLe16(at)); }
inline void putF64(std::uint8_t* at, double v) { byteorder::storeLe64(at, std::bit_cast<std::uint64_t>(v)); }
inline float getF32(const std::uint8_t* at) { return std::bit_cast<float>(byteorder::loadLe32(at)); }

// At most size bytes of the text; the field was zeroed, so a shorter text
// ends with a NUL and a full field has none.
inline void putText(std::uint8_t* at, std::size_t size, std::string_view text) {
  std::copy_n(text.begin(), std::min(size, text.size()), at);
}

// A sample in A/D counts: clamped to full scale, rounded half away from
// zero; NaN is silence. In double, where the product and the half are exact.
inline std::int16_t toCounts(float f) {
  double v = f == f ? double(f) : 0.0;
  v = v < -1.0 ? -1.0 : v;
  v = v > 1.0 ? 1.0 : v;
  v *= 32767.0;
  return std::int16_t(std::int32_t(v + (v < 0 ? -0.5 : 0.5)));
}

}  // namespace kvx_fields
