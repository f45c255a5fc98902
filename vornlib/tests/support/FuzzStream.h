#pragma once
// What the fuzz tests of the mirrored state share: a seeded source of draws,
// byte flips over a whole stream, and feeding each VDP of a stream in a block
// of exactly its size, so the sanitizers catch a read one byte past it.

#include "vornlib/packets/Vdp.h"

#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

class FuzzRandom {
 public:
  explicit FuzzRandom(std::uint32_t seed) : m_rng(seed) {}

  std::uint32_t Below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(m_rng); }
  bool Chance(std::uint32_t oneIn) { return Below(oneIn) == 0; }

  // Flips bytes anywhere, length words included; the walk then ends at the
  // first VDP that no longer fits.
  void Mutate(std::vector<std::uint8_t>& all) {
    const std::uint32_t flips = 1 + Below(8);
    for (std::uint32_t i = 0; i < flips && !all.empty(); ++i)
      all[Below(std::uint32_t(all.size()))] ^= std::uint8_t(1 + Below(255));
  }

 private:
  std::mt19937 m_rng;
};

template <class Fn>
void ForEachExactVdp(const std::vector<std::uint8_t>& all, Fn&& fn) {
  vdp::Walker walker(all);
  while (auto v = walker.next()) {
    const std::vector<std::uint8_t> exact(v->begin(), v->end());
    fn(reinterpret_cast<const VDPHeader*>(exact.data()));
  }
}

}  // namespace testsupport
