#pragma once
// A named ring of VDPs in shared memory: writers append whole VDPs under the
// pool's write lock and wake every reader; readers follow by 64-bit sequence
// number, each at its own pace, and see that they fell behind when their
// number is older than the oldest VDP held. Named objects: "<name>C" (held
// while opening), "<name>M" (the mapping), "<name>L", "<name>LR" (the
// lock) and "<name>E<n>" (reader events).
//
// Who may use a DataPool object, and for how long:
// - The write lock excludes other writers, never readers. A pin (what the
//   lock's AcquireRead and Pin take, the "read lock") keeps the VDPs from
//   its floor on from being dropped; taken through DataPoolReader it also
//   keeps this object's mapping in place.
// - Every use of the mapping through this object (a pin, a write lock, a
//   write, a read of the counters) counts as a user. Close lets no new user
//   in and waits until the users left (up to the lock time-out, else it
//   fails and the pool stays open); readers then see the pool closed.
// - Only the pool's owner closes or reopens it (the server's pool map, or
//   whoever opened it). The owner keeps the object for as long as anyone may
//   hold a pointer to it; replacing a pool reopens the same object on the
//   new mapping (Reopen), so every holder follows it. The generation tells a
//   holder that the mapping under it changed (a monitor then re-attaches);
//   users that arrive meanwhile wait for the new mapping.

#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolLock.h"
#include "vornlib/os/Event.h"
#include "vornlib/os/SharedMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class DataPool {
 public:
  DataPool() = default;
  ~DataPool();
  DataPool(const DataPool&) = delete;
  DataPool& operator=(const DataPool&) = delete;

  // capacity in units of 16 bytes; used only when this call creates the pool.
  bool Open(std::string_view name, std::uint32_t capacity, bool create, bool writer);
  // Waits for this object's users (pins and writes of every thread) to leave
  // and lets no new one in; false, and the pool stays open, when they do not
  // leave in time or the write lock is not granted (which excludes other
  // writers, not the readers of other processes, whose own mappings stay).
  // Wakes the readers, so that monitors see the pool closed.
  bool Close();
  // Closes the pool and opens name with capacity (creating it) as a writer
  // in the same object, so that every holder of the object follows. Users
  // that arrive meanwhile wait for the new mapping; the readers of the old
  // one are woken once it is open. False when the close or the open failed
  // (the pool is then closed when the open failed).
  bool Reopen(std::string_view name, std::uint32_t capacity);
  // Grows with every open: a holder that saw another value is on an older
  // mapping (or none).
  std::uint32_t GetGeneration() const { return m_generation.load(std::memory_order_acquire); }
  // Between the close and the open of a Reopen.
  bool IsBeingReplaced() const { return m_replacing.load(std::memory_order_acquire); }
  // For a holder that read up to cursor on the mapping of generation from:
  // moves cursor onto the current mapping's numbering (it goes on where a
  // Reopen found the mapping still held by others, and starts at 0 where it
  // made a fresh one) and returns how many VDPs the holder never got (what
  // it had not read of every mapping that went away). kUnknownLoss when the
  // replacements it missed are too many to tell; cursor is then 0.
  static constexpr std::uint64_t kUnknownLoss = ~std::uint64_t{0};
  std::uint64_t FollowReplacements(std::uint32_t from, std::uint64_t& cursor) const;
  // Auto-reset, created signalled; null when the lock's guard or the event
  // cannot be had. The caller owns it.
  std::unique_ptr<os::Event> CreateReaderEvent();

  bool WriteVDP(const void* vdp);
  // The caller holds the write lock.
  bool WriteVDPUnlocked(const void* vdp);
  // The caller holds the read lock (a pin: then only from its floor on) or
  // the write lock; valid while it does.
  const std::byte* GetVDPAt(std::uint64_t sequence) const;
  // For a reader pinned at floor: the VDP of that sequence when floor <=
  // sequence < VDPs written, else null. Reads only the VDPs written and the
  // sequence's own index entry, which no writer changes under the pin.
  const std::byte* GetPinnedVDPAt(std::uint64_t sequence, std::uint64_t floor) const {
    if (sequence < floor || !m_header) return nullptr;
    if (sequence >= pool_layout::u64<pool_layout::kVdpsWritten>(m_header).load(std::memory_order_acquire))
      return nullptr;
    const std::uint32_t entry = pool_layout::load32(m_entries, std::size_t(sequence % m_capacity) * 4);
    return m_units + pool_layout::kUnitBytes * entry;
  }
  // The same, for a sequence the caller knows to lie in [floor, written).
  const std::byte* GetPinnedVDPBelow(std::uint64_t sequence) const {
    const std::uint32_t entry = pool_layout::load32(m_entries, std::size_t(sequence % m_capacity) * 4);
    return m_units + pool_layout::kUnitBytes * entry;
  }
  // VDPs written, as a pinned reader sees it.
  std::uint64_t GetPublished() const {
    return m_header ? pool_layout::u64<pool_layout::kVdpsWritten>(m_header).load(std::memory_order_acquire) : 0;
  }
  // Whole VDPs from sequence into buffer: the count copied, -1 when sequence
  // is older than the oldest held, -2 for no buffer or no count, -3 when the
  // read lock is not granted in time (or the pool is closed).
  int ReadVDPs(std::uint64_t sequence, void* buffer, int maxCount, std::size_t maxBytes);
  // Wakes every reader; the caller holds the write lock.
  void NotifyReaders();
  // Room for n VDPs of m units each; the caller holds the write lock. Waits
  // (up to the lock time-out) while the room holds VDPs that a reader pinned;
  // null on refusal or time-out, the pool unchanged.
  std::byte* Reserve(std::uint32_t n, std::uint32_t m);

  // False from the moment a close begins.
  bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
  bool IsWriter() const { return m_writer.load(std::memory_order_relaxed); }
  bool IsCrossProcess() const;
  // A copy: a Reopen may rename the pool under the caller.
  std::string GetName() const;
  // Only for a caller that is a user already (it holds a pin or the write
  // lock through this object, or nobody can close the pool meanwhile);
  // otherwise lock through DataPoolWriter or DataPoolReader.
  DataPoolLock* GetLock() const { return m_lock.get(); }
  // Header fields; 0 when closed. The caller holds a lock where it matters.
  std::uint64_t GetVDPsWritten() const;
  std::uint32_t GetHeld() const;
  std::uint64_t GetFirst() const;
  // The header's totals and the data ring's fill, read without the pool's
  // lock (they only grow; a write caught halfway shows next time).
  struct Totals {
    std::uint64_t vdpsWritten = 0;
    std::uint64_t unitsWritten = 0;
    std::uint32_t dataCapacity = 0;
    std::uint32_t dataNext = 0;
  };
  Totals GetTotals() const;
  // For tests; valid while the caller keeps the pool open.
  std::byte* GetHeader() const { return m_header; }
  // For tests: a lock time-out shorter than the 5000 ms default, from now on.
  void SetLockTimeoutMs(int ms);

 private:
  friend class DataPoolReader;
  friend class DataPoolWriter;
  // A user of the mapping: false when the pool is closed or closing. With
  // wait, waits while the pool is being replaced (never from a thread that
  // is a user already: the close waits for that thread). Every true needs
  // one Leave.
  bool Enter(bool wait = true) const;
  void Leave() const { m_users.fetch_sub(1, std::memory_order_seq_cst); }
  bool awaitNoUsers();
  bool closeMapping(std::vector<os::Event>* keptEvents);
  bool openLocked(std::string_view name, std::uint32_t capacity, bool create, bool writer);
  void publishOpen();
  std::unique_ptr<os::Event> createReaderEventAsUser();
  // For a caller that is a user already.
  std::uint64_t writtenByUser() const;
  std::uint32_t heldByUser() const;
  bool openMapping(const std::string& name, std::uint32_t capacity, bool create, bool writer);
  bool ringsAtRest(std::byte* header, DataPoolLock& lock);
  std::byte* reserve(std::uint32_t n, std::uint32_t m, const std::byte* savedRing);

  std::unique_ptr<DataPoolLock> m_lock;
  os::SharedMemory m_mapping;
  std::byte* m_header = nullptr;
  std::byte* m_entries = nullptr;
  std::byte* m_units = nullptr;
  std::uint32_t m_capacity = 1;
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_replacing{false};
  std::atomic<bool> m_writer{false};
  std::atomic<std::uint32_t> m_generation{0};
  // The last replacements: the generation replaced, what it had written,
  // and whether its successor started empty.
  struct Replaced {
    std::uint32_t generation = 0;
    std::uint64_t written = 0;
    bool freshSuccessor = false;
  };
  static constexpr std::size_t kReplacedKept = 16;
  mutable std::mutex m_replacedLock;
  Replaced m_replaced[kReplacedKept];
  std::uint64_t m_writtenAtClose = 0;
  std::uint64_t m_eventsAtClose = 0;
  bool m_createdMapping = false;
  mutable std::atomic<int> m_users{0};
  // Open, Close and Reopen of this object, one at a time.
  std::mutex m_ownerLock;
  mutable std::mutex m_nameLock;
  std::string m_name;
  std::string m_eventPrefix;
  std::vector<os::Event> m_readerEvents;
  std::uint64_t m_eventCursor = 0;
  int m_lockTimeoutMs = DataPoolLock::kTimeoutMs;
};
