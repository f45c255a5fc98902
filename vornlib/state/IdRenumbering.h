#pragma once
// Renumbering tables for source and pool ids: entry [old id] holds the new
// id, 0 for an id that is not defined. The state collector and the topology
// rewrite their records through the same table, so both name the same ids.
// Id 0 is never renumbered: for sources it is the system.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace id_renumbering {

using Table = std::vector<std::uint8_t>;
using Pair = std::pair<std::uint8_t, std::uint8_t>;  // (old id, new id)

// Numbers the defined ids 1, 2, 3, ... in ascending order; empty without any.
// Id 0 in the list is skipped.
Table Compact(std::span<const std::uint8_t> definedAscending);

// The pairs' sources get their new ids and every other defined id the lowest
// ids the pairs leave free, in ascending old id. Empty when nothing is
// defined, and when the pairs are unsound: an old id that is not defined, a
// new id of 0, or two pairs with one old or one new id would merge or drop
// sources.
Table FromPairs(std::span<const std::uint8_t> definedAscending, std::span<const Pair> pairs);

// No two old ids share a new one; a table that merges ids is never applied.
bool IsInjective(const Table& table);

// What a stored id becomes: 0 stays 0; an id the table does not map (past
// its end included, as a 16-bit display id may be) gives 0, which tells the
// caller to drop the record.
inline std::uint16_t Renumbered(const Table& table, std::uint16_t old) {
  if (old == 0) return 0;
  return old < table.size() ? table[old] : 0;
}

}  // namespace id_renumbering
