#pragma once
// Byte layouts of a data pool's shared objects, little-endian, in place:
//
// The mapping "<name>M": a 136-byte header, the index ring (c entries of u32,
// each the unit position where one VDP begins) and the data ring (c units of
// 16 bytes, starting on a 16-byte boundary).
//
//   offset  size  field
//   0       4     magic "VorN"
//   4       4     version 0x01000000
//   8       4     lock: active readers: threads holding a pin (atomic)
//   12      4     lock: active writers (0/1)    } mirrors of the lock's own
//   16      4     lock: waiting readers: 0      } record, kept true on every
//   20      4     lock: waiting writers         } change of the lock
//   24      4     index ring offset: 136
//   28      4     0
//   32      24    index ring counter {capacity, held, oldest, next, u64 total}
//   56      4     data ring offset: 136 + 4c rounded up to 16
//   60      4     0
//   64      24    data ring counter {capacity, held, oldest, next, u64 total}
//   88      4     writers attached (atomic)
//   92      4     readers attached (atomic)
//   96      8     next reader-event number
//   104     8     units written
//   112     8     VDPs written: the sequence number of the next VDP
//   120     8     data wraps (+1 per wrap to 0, +1 more per tail skip)
//   128     8     index wraps
//
// The lock record "<name>L" (or a process-local block of the same layout):
//
//   0       64    guard: robust process-shared mutex
//   64      4     magic "VorL"
//   68      16    true counts: (unused), active writers, (unused), waiting writers
//   84      4     slots in use (one past the highest slot ever taken and not trimmed)
//   88      8     ticket counter (orders waiting writers)
//   96      4     write journal: 1 while a write is between its start and its publish
//   100     4     journal: units of the VDP being written
//   104     8     journal: VDPs written when the write started
//   112     104   journal: copy of header bytes 32-135 when the write started
//   216     8     pins cleared: the highest first sequence a writer has seen
//                 no pin below (writer-only)
//   256     32n   slots {u32 state, u32 tid, u32 pid, u32 sleeping, u64 start time, u64 ticket}
//   P       8     pending first: the oldest sequence the current or last write
//                 keeps (its own cache line; P = 256 + 32n)
//   P+64    4     a writer waits for pins (0/1)
//   P+68    4     pin slots in use (one past the highest ever claimed)
//   P+128   64m   pin slots {u64 floor (~0: not pinned), u32 pid, u32 tid,
//                 u64 start time}, one cache line each
//
// A reader pins the lowest sequence it will read; a writer drops nothing at
// or above a pin. With one index entry per VDP, the entry of sequence s sits
// at index position s mod capacity, so a pinned reader needs only the VDPs
// written and that entry.
//
// Every word that several processes touch is reached through std::atomic_ref
// here, so all access to shared bytes stays in this file.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pool_layout {

constexpr std::size_t kMagic = 0;
constexpr std::size_t kVersion = 4;
constexpr std::size_t kActiveReaders = 8;
constexpr std::size_t kActiveWriters = 12;
constexpr std::size_t kWaitingReaders = 16;
constexpr std::size_t kWaitingWriters = 20;
constexpr std::size_t kIndexOffset = 24;
constexpr std::size_t kIndexOffsetHigh = 28;
constexpr std::size_t kIndexRing = 32;
constexpr std::size_t kDataOffset = 56;
constexpr std::size_t kDataOffsetHigh = 60;
constexpr std::size_t kDataRing = 64;
constexpr std::size_t kWritersAttached = 88;
constexpr std::size_t kReadersAttached = 92;
constexpr std::size_t kNextReaderEvent = 96;
constexpr std::size_t kUnitsWritten = 104;
constexpr std::size_t kVdpsWritten = 112;
constexpr std::size_t kDataWraps = 120;
constexpr std::size_t kIndexWraps = 128;
constexpr std::size_t kHeaderBytes = 136;

// Fields of a ring counter, from the ring's offset.
constexpr std::size_t kRingCapacity = 0;
constexpr std::size_t kRingHeld = 4;
constexpr std::size_t kRingOldest = 8;
constexpr std::size_t kRingNext = 12;
constexpr std::size_t kRingTotal = 16;
constexpr std::size_t kRingBytes = 24;

// What a write journal saves: the rings and the totals (32 to 135).
constexpr std::size_t kRingFields = kIndexRing;
constexpr std::size_t kRingFieldsBytes = kHeaderBytes - kRingFields;

constexpr std::uint8_t kMagicBytes[4] = {'V', 'o', 'r', 'N'};
constexpr std::uint32_t kVersionValue = 0x01000000;
constexpr std::size_t kUnitBytes = 16;

constexpr std::uint64_t dataOffset(std::uint64_t capacity) { return (4 * capacity + 151) >> 4 << 4; }
constexpr std::uint64_t mappingSize(std::uint64_t capacity) { return dataOffset(capacity) + kUnitBytes * capacity; }
static_assert(mappingSize(2'000'000) == 40'000'144);
static_assert(dataOffset(1) == 144);
static_assert(dataOffset(10) == 176);

static_assert(std::endian::native == std::endian::little, "the pool is read in place; its words are little-endian");

template <class T>
constexpr bool kSharedWord = std::atomic_ref<T>::is_always_lock_free;
static_assert(kSharedWord<std::uint32_t> && kSharedWord<std::uint64_t>);

// The word at a fixed offset. The base is page-aligned (a mapping) or
// 64-byte aligned (a process-local record), so offset alignment is enough.
template <class T, std::size_t Off>
std::atomic_ref<T> at(std::byte* base) {
  static_assert(Off % alignof(T) == 0, "shared word not aligned");
  static_assert(kSharedWord<T>);
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + Off));
}
template <std::size_t Off>
std::atomic_ref<std::uint32_t> u32(std::byte* base) {
  return at<std::uint32_t, Off>(base);
}
template <std::size_t Off>
std::atomic_ref<std::uint64_t> u64(std::byte* base) {
  return at<std::uint64_t, Off>(base);
}
// A word at a computed offset (ring fields, index entries, slots): the caller
// keeps the offset aligned, which the asserts below guarantee for every use.
template <class T>
std::atomic_ref<T> atRuntime(std::byte* base, std::size_t off) {
  static_assert(kSharedWord<T>);
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + off));
}

static_assert(kIndexRing % 8 == 0 && kDataRing % 8 == 0 && kRingTotal % 8 == 0);
static_assert(kHeaderBytes % 4 == 0, "index entries are u32");

// Relaxed order is enough for the ring fields: the pool's lock orders them.
inline std::uint32_t load32(std::byte* base, std::size_t off) {
  return atRuntime<std::uint32_t>(base, off).load(std::memory_order_relaxed);
}
inline std::uint64_t load64(std::byte* base, std::size_t off) {
  return atRuntime<std::uint64_t>(base, off).load(std::memory_order_relaxed);
}
inline void store32(std::byte* base, std::size_t off, std::uint32_t v) {
  atRuntime<std::uint32_t>(base, off).store(v, std::memory_order_relaxed);
}
inline void store64(std::byte* base, std::size_t off, std::uint64_t v) {
  atRuntime<std::uint64_t>(base, off).store(v, std::memory_order_relaxed);
}

}  // namespace pool_layout

namespace lock_layout {

constexpr std::size_t kGuard = 0;
constexpr std::size_t kGuardBytes = 64;
constexpr std::size_t kMagic = 64;
constexpr std::size_t kActiveReaders = 68;
constexpr std::size_t kActiveWriters = 72;
constexpr std::size_t kWaitingReaders = 76;
constexpr std::size_t kWaitingWriters = 80;
constexpr std::size_t kSlotsInUse = 84;
constexpr std::size_t kTicket = 88;
constexpr std::size_t kJournalState = 96;
constexpr std::size_t kJournalUnits = 100;
constexpr std::size_t kJournalWritten = 104;
constexpr std::size_t kJournalRing = 112;
constexpr std::size_t kPinsCleared = 216;
constexpr std::size_t kSlots = 256;

constexpr std::size_t kSlotState = 0;
constexpr std::size_t kSlotTid = 4;
constexpr std::size_t kSlotPid = 8;
constexpr std::size_t kSlotSleeping = 12;
constexpr std::size_t kSlotStart = 16;
constexpr std::size_t kSlotTicket = 24;
constexpr std::size_t kSlotBytes = 32;

// Writers holding or waiting for the write lock at one time, over every
// thread of every process.
constexpr std::uint32_t kSlotCount = 1024;

constexpr std::size_t kPendingFirst = kSlots + kSlotCount * kSlotBytes;
// The true count of pinned readers, beside the word every pin reads anyway;
// the pool header's active-reader count mirrors it at each write, so readers
// never write the header line the writer works on.
constexpr std::size_t kPinsActive = kPendingFirst + 8;
constexpr std::size_t kPinWaiter = kPendingFirst + 64;
constexpr std::size_t kPinsUsed = kPinWaiter + 4;
constexpr std::size_t kPinSlots = kPendingFirst + 128;

constexpr std::size_t kPinFloor = 0;
constexpr std::size_t kPinPid = 8;
constexpr std::size_t kPinTid = 12;
constexpr std::size_t kPinStart = 16;
constexpr std::size_t kPinBytes = 64;
// Threads holding a slot at one time (a thread keeps its slot per pool lock).
constexpr std::uint32_t kPinCount = 256;
constexpr std::uint64_t kNoPin = ~std::uint64_t(0);

constexpr std::size_t kRecordBytes = kPinSlots + kPinCount * kPinBytes;
constexpr std::uint32_t kMagicValue = 0x4C726F56;  // "VorL" little-endian

static_assert(kJournalRing + pool_layout::kRingFieldsBytes <= kPinsCleared);
static_assert(kPinsCleared + 8 <= kSlots && kPinsCleared % 8 == 0);
static_assert(kSlots % 8 == 0 && kSlotBytes % 8 == 0 && kSlotStart % 8 == 0 && kSlotTicket % 8 == 0);
static_assert(kJournalWritten % 8 == 0 && kTicket % 8 == 0);
static_assert(kPendingFirst % 64 == 0 && kPinWaiter % 64 == 0 && kPinSlots % 64 == 0, "hot words on lines of their own");
static_assert(kPinBytes == 64 && kPinStart % 8 == 0 && kPinPid % 4 == 0 && kPinTid % 4 == 0);

inline std::size_t slot(std::uint32_t i) { return kSlots + std::size_t(i) * kSlotBytes; }
inline std::size_t pin(std::uint32_t i) { return kPinSlots + std::size_t(i) * kPinBytes; }

}  // namespace lock_layout
