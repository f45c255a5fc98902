#pragma once
// Literal VDP bytes for the dump and formatter tests: a zeroed buffer with
// values set at byte offsets, little-endian.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace testsupport {

class VdpBytes {
 public:
  explicit VdpBytes(std::uint8_t type, std::size_t size = 16) : m_b(size, 0) { m_b[0] = type; }

  VdpBytes& u8(std::size_t off, std::uint8_t v) { return put(off, v); }
  VdpBytes& u16(std::size_t off, std::uint16_t v) { return put(off, v); }
  VdpBytes& u32(std::size_t off, std::uint32_t v) { return put(off, v); }
  VdpBytes& i32(std::size_t off, std::int32_t v) { return put(off, v); }
  VdpBytes& u64(std::size_t off, std::uint64_t v) { return put(off, v); }
  VdpBytes& i64(std::size_t off, std::int64_t v) { return put(off, v); }
  VdpBytes& f32(std::size_t off, float v) { return put(off, v); }
  VdpBytes& f64(std::size_t off, double v) { return put(off, v); }
  // The characters only; the NUL is whatever the byte after them holds.
  VdpBytes& chars(std::size_t off, const char* text) {
    std::memcpy(m_b.data() + off, text, std::strlen(text));
    return *this;
  }
  VdpBytes& lengthWords(std::uint16_t words) { return u16(2, words); }

  std::span<const std::uint8_t> span() const { return m_b; }
  const std::vector<std::uint8_t>& bytes() const { return m_b; }

 private:
  template <class T>
  VdpBytes& put(std::size_t off, T v) {
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(m_b.data() + off, &v, sizeof v);
    return *this;
  }
  std::vector<std::uint8_t> m_b;
};

}  // namespace testsupport
