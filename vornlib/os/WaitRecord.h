#pragma once
// Private to the layer. The record of an event or semaphore, the same in
// shared memory (named) and in ordinary memory (process-local):
//
//   offset  size  field
//        0   u32  magic "SYNW"
//        4   u32  kind: 1 auto-reset event, 2 manual-reset event, 3 semaphore
//        8   u32  state: event 0/1, semaphore count
//       12   u32  maximum count (semaphore)
//       16   u64  announced: bit i set while slot i holds a waiter to wake
//       24   u32  binding: 0 none, 1 bound to its creating handle, 2 that handle is gone
//       64   u64  slots[64]: waiter keys, 0 when free
//
// Setting or releasing changes the state and loads `announced`; only when a
// bit is set does it write to the waiters' FIFOs. A waiter claims a slot,
// sets its bit and only then checks the state; all of it seq_cst, so either
// the setter sees the bit or the waiter sees the state.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace os::wait_record {

constexpr std::size_t kMagic = 0;
constexpr std::size_t kKind = 4;
constexpr std::size_t kState = 8;
constexpr std::size_t kMaximum = 12;
constexpr std::size_t kAnnounced = 16;
constexpr std::size_t kBinding = 24;
constexpr std::size_t kSlots = 64;
constexpr std::size_t kSlotCount = 64;
constexpr std::size_t kBytes = kSlots + kSlotCount * 8;
constexpr std::size_t kAlignment = 64;

constexpr std::uint32_t kMagicValue = 0x574e5953;  // "SYNW" little-endian

enum class Kind : std::uint32_t { AutoEvent = 1, ManualEvent = 2, Semaphore = 3 };
enum Binding : std::uint32_t { kUnbound = 0, kBound = 1, kBinderGone = 2 };

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(kState % 4 == 0 && kMaximum % 4 == 0 && kKind % 4 == 0 && kBinding % 4 == 0, "u32 fields misaligned");
static_assert(kAnnounced % 8 == 0 && kSlots % 8 == 0, "u64 fields misaligned");
static_assert(kSlotCount == 64, "one announced bit per slot");

inline std::atomic_ref<std::uint32_t> u32(std::byte* rec, std::size_t off) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(rec + off));
}
inline std::atomic_ref<std::uint64_t> u64(std::byte* rec, std::size_t off) {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(rec + off));
}
inline std::atomic_ref<std::uint32_t> state(std::byte* rec) { return u32(rec, kState); }
inline std::atomic_ref<std::uint64_t> announced(std::byte* rec) { return u64(rec, kAnnounced); }
inline std::atomic_ref<std::uint32_t> binding(std::byte* rec) { return u32(rec, kBinding); }
inline std::atomic_ref<std::uint64_t> slot(std::byte* rec, std::size_t i) { return u64(rec, kSlots + 8 * i); }

void init(std::byte* rec, Kind kind, std::uint32_t state, std::uint32_t maximum, Binding binding = kUnbound);
// An existing record of one of `accepted` kinds (bit 1 << kind) with sane fields.
bool isValid(std::byte* rec, std::size_t size, unsigned accepted);
Kind kindOf(std::byte* rec);

// Consumes the signal where the kind consumes (auto-reset, semaphore); true
// when the object was signalled.
bool tryConsume(std::byte* rec);
bool isSignalled(std::byte* rec);

// The slot now holding `key`, or -1 when every slot is taken by a live waiter.
int announce(std::byte* rec, const std::string& folder, std::uint64_t key);
void withdraw(std::byte* rec, int slot, std::uint64_t key);

// After a change that signals: writes to every announced waiter, releases the
// slots of those that died. True when a dead waiter was found.
bool wakeAnnounced(std::byte* rec, const std::string& folder);

int announcedCount(std::byte* rec);

}  // namespace os::wait_record
