#pragma once
// The packets of the continuous display's tests: type-63 blocks, spikes and
// a batch of them in a heap block of exactly their size, so that the address
// sanitizer catches any read past the batch.

#include "vorncontrol/displays/BatchWalk.h"

#include <cstring>
#include <memory>
#include <vector>

namespace contpackets {

using Bytes = std::vector<std::uint8_t>;

// n blocks of m floats, channel k's sample i value(k, i) (k from 1); mField
// is what the header says of m.
template <class Value>
Bytes contBlock(std::uint8_t source, std::uint16_t n, std::uint16_t m, std::uint64_t ts, std::uint16_t mField,
                Value&& value) {
  const std::size_t payload = std::size_t(n) * m * 4;
  Bytes b(16 + (payload + 15) / 16 * 16, 0);
  b[0] = VDPTYPE_ANALOG_DEMUX_CONT;
  b[1] = source;
  const auto words = std::uint16_t(payload / 2);
  std::memcpy(&b[2], &words, 2);
  std::memcpy(&b[4], &n, 2);
  std::memcpy(&b[6], &mField, 2);
  std::memcpy(&b[8], &ts, 8);
  for (std::uint16_t k = 0; k < n; ++k)
    for (std::uint16_t i = 0; i < m; ++i) {
      const float v = value(k + 1, i);
      std::memcpy(&b[16 + (std::size_t(k) * m + i) * 4], &v, 4);
    }
  return b;
}

inline Bytes spike(std::uint8_t source, std::uint16_t channel, std::uint8_t unit, std::uint64_t ts) {
  Bytes b(16, 0);
  b[0] = VDPTYPE_SPIKE;
  b[1] = source;
  std::memcpy(&b[4], &channel, 2);
  b[6] = unit;
  b[7] = 1;
  std::memcpy(&b[8], &ts, 8);
  return b;
}

// trailing: that many bytes more, counted as one packet more.
struct Batch {
  explicit Batch(const std::vector<Bytes>& vdps, std::size_t trailing = 0) {
    for (const Bytes& b : vdps) size += b.size();
    size += trailing;
    bytes = std::make_unique<std::uint8_t[]>(size);
    std::size_t at = 0;
    for (const Bytes& b : vdps) {
      std::memcpy(bytes.get() + at, b.data(), b.size());
      at += b.size();
    }
    count = std::uint32_t(vdps.size() + (trailing ? 1 : 0));
    walk.Reset({bytes.get(), size}, count);
  }
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::uint32_t count = 0;
  BatchWalk walk;
};

}  // namespace contpackets
