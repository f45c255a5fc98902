#pragma once
// The counter that governs each of a pool's two rings: {capacity, held,
// oldest, next, total committed}, kept in the pool header and changed only
// under the pool's write lock. A view over those 24 bytes; it holds no state.
// Inline: every VDP written goes through several of these.

#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/base/VornException.h"

#include <cstddef>
#include <cstdint>

class CircularBuffer {
 public:
  // fields: the ring counter in place (8-byte aligned).
  explicit CircularBuffer(std::byte* fields) : m_fields(fields) {}

  std::uint32_t Size() const { return pool_layout::load32(m_fields, pool_layout::kRingCapacity); }
  std::uint32_t Available() const { return pool_layout::load32(m_fields, pool_layout::kRingHeld); }
  std::uint32_t Free() const { return Size() - Available(); }
  std::uint32_t Oldest() const { return pool_layout::load32(m_fields, pool_layout::kRingOldest); }
  std::uint32_t Next() const { return pool_layout::load32(m_fields, pool_layout::kRingNext); }
  std::uint64_t Total() const { return pool_layout::load64(m_fields, pool_layout::kRingTotal); }

  // Adds items at the write end, first dropping the oldest when there is no
  // room; true when the write position wrapped to 0.
  bool CommitWrite(std::uint32_t items) {
    namespace pl = pool_layout;
    const std::uint32_t capacity = Size();
    VORN_ASSERT(items <= Size());
    std::uint32_t held = Available();
    if (capacity - held < items) {
      const std::uint32_t drop = held + items - capacity;
      pl::store32(m_fields, pl::kRingOldest, static_cast<std::uint32_t>((std::uint64_t(Oldest()) + drop) % capacity));
      held = capacity - items;
    }
    pl::store32(m_fields, pl::kRingHeld, held + items);
    pl::store64(m_fields, pl::kRingTotal, Total() + items);
    std::uint64_t next = std::uint64_t(Next()) + items;
    const bool wrapped = next >= capacity;
    if (wrapped) next -= capacity;
    pl::store32(m_fields, pl::kRingNext, static_cast<std::uint32_t>(next));
    return wrapped;
  }

  // Drops items from the oldest end.
  void Pop(std::uint32_t items) {
    namespace pl = pool_layout;
    VORN_ASSERT(items <= Available());
    if (items == 0) return;
    std::uint64_t oldest = std::uint64_t(Oldest()) + items;
    if (oldest >= Size()) oldest %= Size();
    pl::store32(m_fields, pl::kRingOldest, static_cast<std::uint32_t>(oldest));
    pl::store32(m_fields, pl::kRingHeld, Available() - items);
  }

  // Empty, with every position and the total at 0.
  void Reset() {
    namespace pl = pool_layout;
    pl::store32(m_fields, pl::kRingHeld, 0);
    pl::store32(m_fields, pl::kRingOldest, 0);
    pl::store32(m_fields, pl::kRingNext, 0);
    pl::store64(m_fields, pl::kRingTotal, 0);
  }

  // Writes a fresh counter of that capacity.
  void Init(std::uint32_t capacity) {
    pool_layout::store32(m_fields, pool_layout::kRingCapacity, capacity);
    Reset();
  }

 private:
  std::byte* m_fields;
};
