#pragma once
// Little-endian loads and stores at a byte address, for every layout that
// leaves the process (packets, pool headers, files). memcpy, never a pointer
// cast: the bytes may sit at any alignment, and g++ folds this to one move.

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace byteorder {

namespace detail {
template <class T>
constexpr T fromLe(T v) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) return v;
  else if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(v));
  else return T(__builtin_bswap64(v));
}
template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return fromLe(v);
}
template <class T>
void store(void* p, T v) {
  v = fromLe(v);  // the swap is its own inverse
  std::memcpy(p, &v, sizeof v);
}
}  // namespace detail

inline std::uint8_t load8(const void* p) { return *static_cast<const std::uint8_t*>(p); }
inline std::uint16_t loadLe16(const void* p) { return detail::load<std::uint16_t>(p); }
inline std::uint32_t loadLe32(const void* p) { return detail::load<std::uint32_t>(p); }
inline std::uint64_t loadLe64(const void* p) { return detail::load<std::uint64_t>(p); }
inline void store8(void* p, std::uint8_t v) { *static_cast<std::uint8_t*>(p) = v; }
inline void storeLe16(void* p, std::uint16_t v) { detail::store(p, v); }
inline void storeLe32(void* p, std::uint32_t v) { detail::store(p, v); }
inline void storeLe64(void* p, std::uint64_t v) { detail::store(p, v); }

// The 48-bit time of the parameter packets is stored high part first: a
// 16-bit word holding bits 32-47, then a 32-bit word holding bits 0-31. It is
// not a plain 48-bit little-endian number.
inline constexpr std::uint64_t kTime48Mask = (std::uint64_t(1) << 48) - 1;
inline std::uint64_t loadTime48(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::uint64_t(loadLe16(b)) << 32 | loadLe32(b + 2);
}
// Bits above 47 do not fit the field and are dropped.
inline void storeTime48(void* p, std::uint64_t t) {
  auto* b = static_cast<std::uint8_t*>(p);
  storeLe16(b, std::uint16_t(t >> 32));
  storeLe32(b + 2, std::uint32_t(t));
}

// Span forms: the offset is checked against the span in debug and sanitizer
// builds. Readers check their lengths up front; these catch the slip.
using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

inline std::uint8_t load8(Bytes b, std::size_t off) {
  assert(off + 1 <= b.size() && "read past the buffer");
  return b[off];
}
inline std::uint16_t loadLe16(Bytes b, std::size_t off) {
  assert(off + 2 <= b.size() && "read past the buffer");
  return loadLe16(b.data() + off);
}
inline std::uint32_t loadLe32(Bytes b, std::size_t off) {
  assert(off + 4 <= b.size() && "read past the buffer");
  return loadLe32(b.data() + off);
}
inline std::uint64_t loadLe64(Bytes b, std::size_t off) {
  assert(off + 8 <= b.size() && "read past the buffer");
  return loadLe64(b.data() + off);
}
inline std::uint64_t loadTime48(Bytes b, std::size_t off) {
  assert(off + 6 <= b.size() && "read past the buffer");
  return loadTime48(b.data() + off);
}
inline void store8(MutableBytes b, std::size_t off, std::uint8_t v) {
  assert(off + 1 <= b.size() && "write past the buffer");
  b[off] = v;
}
inline void storeLe16(MutableBytes b, std::size_t off, std::uint16_t v) {
  assert(off + 2 <= b.size() && "write past the buffer");
  storeLe16(b.data() + off, v);
}
inline void storeLe32(MutableBytes b, std::size_t off, std::uint32_t v) {
  assert(off + 4 <= b.size() && "write past the buffer");
  storeLe32(b.data() + off, v);
}
inline void storeLe64(MutableBytes b, std::size_t off, std::uint64_t v) {
  assert(off + 8 <= b.size() && "write past the buffer");
  storeLe64(b.data() + off, v);
}
inline void storeTime48(MutableBytes b, std::size_t off, std::uint64_t t) {
  assert(off + 6 <= b.size() && "write past the buffer");
  storeTime48(b.data() + off, t);
}

}  // namespace byteorder
