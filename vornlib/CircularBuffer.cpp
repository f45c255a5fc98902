/*
 * Does the arithmetic of a ring directly on the counter's bytes, so two views over the same fields
 * agree at once. Between calls held is at most the capacity, and next equals oldest plus held,
 * modulo the capacity. Committing may push oldest forward, popping moves it alone.
 */
#include "vornlib/CircularBuffer.h"

#include "vornlib/DataPoolLayout.h"
#include "vornlib/VornException.h"

namespace pl = pool_layout;

std::uint32_t CircularBuffer::Size() const { return pl::load32(m_fields, pl::kRingCapacity); }
std::uint32_t CircularBuffer::Available() const { return pl::load32(m_fields, pl::kRingHeld); }
std::uint32_t CircularBuffer::Oldest() const { return pl::load32(m_fields, pl::kRingOldest); }
std::uint32_t CircularBuffer::Next() const { return pl::load32(m_fields, pl::kRingNext); }
std::uint64_t CircularBuffer::Total() const { return pl::load64(m_fields, pl::kRingTotal); }

bool CircularBuffer::CommitWrite(std::uint32_t items) {
  VORN_ASSERT(items <= Size());
  // With capacity 10, held 8, oldest 3 and next 1, committing 5 drops 3: oldest becomes 6, held 5,
  // then 10, and next 6.
  if (Free() < items) {
    const std::uint32_t capacity = Size();
    const std::uint32_t drop = Available() + items - capacity;
    pl::store32(m_fields, pl::kRingOldest, static_cast<std::uint32_t>((std::uint64_t(Oldest()) + drop) % capacity));
    pl::store32(m_fields, pl::kRingHeld, capacity - items);
  }
  VORN_ASSERT(items <= Free());
  pl::store32(m_fields, pl::kRingHeld, Available() + items);
  pl::store64(m_fields, pl::kRingTotal, Total() + items);
  // Summed in 64 bits against overflow. One subtraction is enough, as neither part exceeds the
  // capacity; landing exactly on it counts as wrapped.
  std::uint64_t next = std::uint64_t(Next()) + items;
  const bool wrapped = next >= Size();
  if (wrapped) next -= Size();
  pl::store32(m_fields, pl::kRingNext, static_cast<std::uint32_t>(next));
  return wrapped;
}

void CircularBuffer::Pop(std::uint32_t items) {
  VORN_ASSERT(items <= Available());
  // Leaves before the modulo, which a capacity of 0 would not survive.
  if (items == 0) return;
  pl::store32(m_fields, pl::kRingOldest, static_cast<std::uint32_t>((std::uint64_t(Oldest()) + items) % Size()));
  pl::store32(m_fields, pl::kRingHeld, Available() - items);
}

void CircularBuffer::Reset() {
  pl::store32(m_fields, pl::kRingHeld, 0);
  pl::store32(m_fields, pl::kRingOldest, 0);
  pl::store32(m_fields, pl::kRingNext, 0);
  pl::store64(m_fields, pl::kRingTotal, 0);
}

void CircularBuffer::Init(std::uint32_t capacity) {
  pl::store32(m_fields, pl::kRingCapacity, capacity);
  Reset();
}
