#pragma once
// Private to the value formatters and the text dump: bounded reads of a VDP
// that came from outside. Every read is checked against the bytes the VDP
// may be read in; a value that does not fit comes back as none and prints as
// kShortMarker.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/Vdp.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <type_traits>

namespace vdp::dump {

using Bytes = std::span<const std::uint8_t>;

// Printed in place of a value that lies beyond the VDP's length or the buffer.
inline constexpr std::string_view kShortMarker = "<short>";

// The header and the m_wLength of payload, cut at the end of the buffer. The
// padding after the payload is not part of the value, whatever it holds.
inline Bytes readable(Bytes buffer) {
  if (buffer.size() < vdp_layout::kHeaderBytes) return buffer;
  const std::size_t own = vdp_layout::kHeaderBytes + 2 * std::size_t(lengthWords(buffer.data()));
  return buffer.first(std::min(buffer.size(), own));
}
inline Bytes readable(const void* vdp) {
  const auto* b = static_cast<const std::uint8_t*>(vdp);
  return Bytes(b, vdp_layout::kHeaderBytes + 2 * std::size_t(lengthWords(b)));
}

template <class T>
std::optional<T> load(Bytes vdp, std::size_t off) {
  static_assert(std::is_arithmetic_v<T>);
  if (off > vdp.size() || vdp.size() - off < sizeof(T)) return std::nullopt;
  using Raw = std::conditional_t<sizeof(T) == 1, std::uint8_t,
              std::conditional_t<sizeof(T) == 2, std::uint16_t,
              std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  Raw raw;
  if constexpr (sizeof(T) == 1) raw = byteorder::load8(vdp.data() + off);
  else if constexpr (sizeof(T) == 2) raw = byteorder::loadLe16(vdp.data() + off);
  else if constexpr (sizeof(T) == 4) raw = byteorder::loadLe32(vdp.data() + off);
  else raw = byteorder::loadLe64(vdp.data() + off);
  return std::bit_cast<T>(raw);
}

inline std::optional<std::uint64_t> loadTime48(Bytes vdp, std::size_t off) {
  if (off > vdp.size() || vdp.size() - off < 6) return std::nullopt;
  return byteorder::loadTime48(vdp.data() + off);
}

// The text from off up to its NUL, within at most field bytes; a text whose
// NUL lies beyond the VDP is cut at its end.
inline std::string_view textAt(Bytes vdp, std::size_t off, std::size_t field = std::string_view::npos) {
  if (off >= vdp.size()) return {};
  const std::size_t n = std::min(vdp.size() - off, field);
  const auto* start = reinterpret_cast<const char*>(vdp.data() + off);
  const void* nul = std::memchr(start, 0, n);
  return std::string_view(start, nul ? static_cast<const char*>(nul) - start : n);
}

template <class T>
void put(std::ostream& os, std::optional<T> v) {
  if (!v) {
    os << kShortMarker;
    return;
  }
  // Bytes are numbers here, never characters.
  if constexpr (std::is_same_v<T, std::uint8_t>) os << unsigned(*v);
  else os << *v;
}

}  // namespace vdp::dump
