#pragma once
// Bytes as lower-case hex text, the way tests and their helper processes
// pass VDPs to each other on a text line.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace testsupport {

inline std::string hexText(std::span<const std::uint8_t> bytes) {
  std::string s;
  char d[3];
  for (std::uint8_t c : bytes) {
    std::snprintf(d, sizeof d, "%02x", c);
    s += d;
  }
  return s;
}

}  // namespace testsupport
