/*
 * Builds lookup tables indexed by old id, either dense or steered by requested pairs, and checks
 * tables for collisions. Pairs are validated before anything is written, so a bad request yields
 * an empty table. Lists must ascend: sizing reads the last element and lookup is a binary search.
 */
#include "vornlib/state/IdRenumbering.h"

#include <algorithm>
#include <bitset>

namespace id_renumbering {

namespace {

std::size_t sizeFor(std::span<const std::uint8_t> definedAscending) {
  return definedAscending.empty() ? 0 : std::size_t(definedAscending.back()) + 1;
}

bool isDefined(std::span<const std::uint8_t> definedAscending, std::uint8_t id) {
  return id != 0 && std::binary_search(definedAscending.begin(), definedAscending.end(), id);
}

bool pairsAreSound(std::span<const std::uint8_t> definedAscending, std::span<const Pair> pairs) {
  std::bitset<256> olds, news;
  for (const auto& [from, to] : pairs) {
    if (!isDefined(definedAscending, from) || to == 0 || olds.test(from) || news.test(to)) return false;
    olds.set(from);
    news.set(to);
  }
  return true;
}

}  // namespace

Table Compact(std::span<const std::uint8_t> definedAscending) {
  Table table(sizeFor(definedAscending), 0);
  std::uint8_t next = 1;
  for (std::uint8_t id : definedAscending) {
    if (id != 0) table[id] = next++;
  }
  return table;
}

Table FromPairs(std::span<const std::uint8_t> definedAscending, std::span<const Pair> pairs) {
  if (definedAscending.empty() || !pairsAreSound(definedAscending, pairs)) return {};
  Table table(sizeFor(definedAscending), 0);
  std::bitset<256> taken;
  for (const auto& [from, to] : pairs) {
    // In range because pairsAreSound required every old id to be in the list.
    table[from] = to;
    taken.set(to);
  }
  unsigned candidate = 1;
  // With ids 1, 2, 5 and pair (5, 1), 1 becomes 2 and 2 becomes 3.
  for (std::uint8_t id : definedAscending) {
    if (id == 0 || table[id] != 0) continue;
    while (taken.test(candidate)) ++candidate;
    table[id] = std::uint8_t(candidate++);
  }
  return table;
}

bool IsInjective(const Table& table) {
  std::bitset<256> seen;
  for (std::uint8_t id : table) {
    // Zero marks an unmapped slot, so repeats of it are no collision.
    if (id == 0) continue;
    if (seen.test(id)) return false;
    seen.set(id);
  }
  return true;
}

}  // namespace id_renumbering
