#include "vornlib/os/WaitRecord.h"

#include "vornlib/os/WaiterFifo.h"

#include <bit>

namespace os::wait_record {

void init(std::byte* rec, Kind kind, std::uint32_t st, std::uint32_t maximum, Binding b) {
  u32(rec, kKind).store(static_cast<std::uint32_t>(kind));
  binding(rec).store(b);
  state(rec).store(st);
  u32(rec, kMaximum).store(maximum);
  announced(rec).store(0);
  for (std::size_t i = 0; i < kSlotCount; ++i) slot(rec, i).store(0);
  u32(rec, kMagic).store(kMagicValue);
}

Kind kindOf(std::byte* rec) { return static_cast<Kind>(u32(rec, kKind).load(std::memory_order_relaxed)); }

bool isValid(std::byte* rec, std::size_t size, unsigned accepted) {
  if (size < kBytes || u32(rec, kMagic).load() != kMagicValue) return false;
  std::uint32_t k = u32(rec, kKind).load();
  if (k < 1 || k > 3 || !(accepted & (1u << k))) return false;
  if (static_cast<Kind>(k) == Kind::Semaphore) return u32(rec, kMaximum).load() >= 1;
  return state(rec).load() <= 1;
}

bool isSignalled(std::byte* rec) { return state(rec).load() != 0; }

bool tryConsume(std::byte* rec) {
  switch (kindOf(rec)) {
    case Kind::ManualEvent: return state(rec).load() != 0;
    case Kind::AutoEvent: return state(rec).load() != 0 && state(rec).exchange(0) != 0;
    case Kind::Semaphore: {
      std::uint32_t c = state(rec).load();
      while (c != 0)
        if (state(rec).compare_exchange_weak(c, c - 1)) return true;
      return false;
    }
  }
  return false;
}

namespace {

// Whoever marks the slot as releasing owns its bit until the slot is free
// again: so a late clear can never take the bit of the slot's next waiter.
void release(std::byte* rec, std::size_t i, std::uint64_t key) {
  std::uint64_t expected = key;
  if (!slot(rec, i).compare_exchange_strong(expected, key | kReleasingMark)) return;
  announced(rec).fetch_and(~(std::uint64_t{1} << i));
  expected = key | kReleasingMark;
  slot(rec, i).compare_exchange_strong(expected, 0);
}

int claimFree(std::byte* rec, std::uint64_t key) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    std::uint64_t expected = 0;
    if (!slot(rec, i).compare_exchange_strong(expected, key)) continue;
    announced(rec).fetch_or(std::uint64_t{1} << i);
    return static_cast<int>(i);
  }
  return -1;
}

// A waiter killed between claiming a slot and setting its bit (or between
// clearing the bit and freeing the slot) leaves a slot without bit: the
// setters never see it, so its FIFO is checked here when the table is full.
bool reclaimDeadSlots(std::byte* rec, const std::string& folder) {
  bool any = false;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    std::uint64_t k = slot(rec, i).load();
    if (k == 0 || (k & kReleasingMark) || !waiterIsGone(folder, k)) continue;
    release(rec, i, k);
    any = true;
  }
  return any;
}

}  // namespace

int announce(std::byte* rec, const std::string& folder, std::uint64_t key) {
  int i = claimFree(rec, key);
  if (i >= 0 || !reclaimDeadSlots(rec, folder)) return i;
  return claimFree(rec, key);
}

void withdraw(std::byte* rec, int i, std::uint64_t key) {
  if (i >= 0) release(rec, static_cast<std::size_t>(i), key);
}

bool wakeAnnounced(std::byte* rec, const std::string& folder) {
  bool foundDead = false;
  for (std::uint64_t bits = announced(rec).load(); bits != 0; bits &= bits - 1) {
    auto i = static_cast<std::size_t>(std::countr_zero(bits));
    std::uint64_t k = slot(rec, i).load();
    // Free or being released: that waiter is leaving and checks the state itself.
    if (k == 0 || (k & kReleasingMark)) continue;
    if (wakeWaiter(folder, k) != WakeOutcome::Dead) continue;
    release(rec, i, k);
    foundDead = true;
  }
  return foundDead;
}

int announcedCount(std::byte* rec) { return std::popcount(announced(rec).load()); }

}  // namespace os::wait_record
