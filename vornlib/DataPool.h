#pragma once
// A named ring of VDPs in shared memory: writers append whole VDPs under the
// pool's write lock and wake every reader; readers follow by 64-bit sequence
// number, each at its own pace, and see that they fell behind when their
// number is older than the oldest VDP held. Named objects: "<name>C" (held
// while opening), "<name>M" (the mapping), "<name>L", "<name>LR" (the
// lock) and "<name>E<n>" (reader events).

#include "vornlib/DataPoolLayout.h"
#include "vornlib/DataPoolLock.h"
#include "vornlib/os/Event.h"
#include "vornlib/os/SharedMemory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // False, and the pool stays open, when the write lock is not granted in time.
  bool Close();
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

  bool IsOpen() const { return m_header != nullptr; }
  bool IsWriter() const { return m_writer; }
  bool IsCrossProcess() const { return m_lock && m_lock->IsCrossProcess(); }
  const std::string& GetName() const { return m_name; }
  DataPoolLock* GetLock() const { return m_lock.get(); }
  // Header fields; 0 when closed. The caller holds a lock where it matters.
  std::uint64_t GetVDPsWritten() const;
  std::uint32_t GetHeld() const;
  std::uint64_t GetFirst() const { return GetVDPsWritten() - GetHeld(); }
  std::byte* GetHeader() const { return m_header; }
  // For tests: a lock time-out shorter than the 5000 ms default, from now on.
  void SetLockTimeoutMs(int ms);

 private:
  bool openMapping(const std::string& name, std::uint32_t capacity, bool create, bool writer);
  bool ringsAtRest(std::byte* header, DataPoolLock& lock);
  std::byte* reserve(std::uint32_t n, std::uint32_t m, const std::byte* savedRing);

  std::unique_ptr<DataPoolLock> m_lock;
  os::SharedMemory m_mapping;
  std::byte* m_header = nullptr;
  std::byte* m_entries = nullptr;
  std::byte* m_units = nullptr;
  std::uint32_t m_capacity = 1;
  bool m_writer = false;
  std::string m_name;
  std::string m_eventPrefix;
  std::vector<os::Event> m_readerEvents;
  std::uint64_t m_eventCursor = 0;
  int m_lockTimeoutMs = DataPoolLock::kTimeoutMs;
};
