#pragma once
// The counter that governs each of a pool's two rings: {capacity, held,
// oldest, next, total committed}, kept in the pool header and changed only
// under the pool's write lock. A view over those 24 bytes; it holds no state.

#include <cstddef>
#include <cstdint>

class CircularBuffer {
 public:
  // fields: the ring counter in place (8-byte aligned).
  explicit CircularBuffer(std::byte* fields) : m_fields(fields) {}

  std::uint32_t Size() const;
  std::uint32_t Available() const;
  std::uint32_t Free() const { return Size() - Available(); }
  std::uint32_t Oldest() const;
  std::uint32_t Next() const;
  std::uint64_t Total() const;

  // Adds items at the write end, first dropping the oldest when there is no
  // room; true when the write position wrapped to 0.
  bool CommitWrite(std::uint32_t items);
  // Drops items from the oldest end.
  void Pop(std::uint32_t items);
  // Empty, with every position and the total at 0.
  void Reset();
  // Writes a fresh counter of that capacity.
  void Init(std::uint32_t capacity);

 private:
  std::byte* m_fields;
};
