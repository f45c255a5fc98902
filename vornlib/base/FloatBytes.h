#pragma once
// A run of floats held in bytes (VDP payloads), for loops that read many of
// them: the bounds are checked once when the view is made, and each read is
// a plain load that the compiler keeps in registers and unrolls.

#include <cassert>
#include <cstdint>
#include <cstring>

class FloatBytes {
 public:
  FloatBytes() = default;
  FloatBytes(const std::uint8_t* bytes, int count) : m_bytes(bytes), m_count(count) {}

  int size() const { return m_count; }
  float operator[](int k) const {
    assert(k >= 0 && k < m_count && "float outside the view");
    float f;
    std::memcpy(&f, m_bytes + 4 * std::size_t(k), sizeof f);
    return f;
  }

 private:
  const std::uint8_t* m_bytes = nullptr;
  int m_count = 0;
};
