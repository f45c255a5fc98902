#pragma once
// The readers/writer lock of a data pool, with writer preference: a reader
// that arrives while a writer waits waits too, and a finishing writer hands
// over to the next writer (oldest first) before any waiting reader.
//
// The lock survives the death of a holder or waiter. Its state lives in a
// record of its own: a robust mutex as the guard, the true counts, and one
// slot per holder or waiter naming its process and thread. Handing over sets
// the waiter's slot; semaphores only wake sleepers, and a woken waiter checks
// its slot under the guard, so a time-out withdraws exactly and a wake-up
// token meant for someone else grants nothing. A waiter that sleeps a slice
// without success reclaims the slots of dead processes; a dead writer's
// unpublished VDP is rolled back from the write journal. The four counters
// of the pool header mirror the counts on every change.
//
// For "Config" and "Main" the record is the named object "<name>L" shared by
// every process; for every other pool it is process-local, one per pool name
// and shared by every DataPool of that name in the process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class DataPoolLock {
 public:
  static constexpr int kTimeoutMs = 5000;

  struct Counts {
    std::uint32_t activeReaders = 0;
    std::uint32_t activeWriters = 0;
    std::uint32_t waitingReaders = 0;
    std::uint32_t waitingWriters = 0;
    bool operator==(const Counts&) const = default;
  };

  // header: the pool's mapped header, whose counters this lock mirrors and
  // whose rings it repairs after a dead writer. Null when the lock's objects
  // cannot be made.
  static std::unique_ptr<DataPoolLock> Create(std::string_view poolName, std::byte* header);
  static bool IsCrossProcessName(std::string_view poolName) { return poolName == "Config" || poolName == "Main"; }
  ~DataPoolLock();
  DataPoolLock(const DataPoolLock&) = delete;
  DataPoolLock& operator=(const DataPoolLock&) = delete;

  bool IsCrossProcess() const { return m_crossProcess; }
  // False when the lock is not granted within the time-out.
  bool AcquireRead();
  void ReleaseRead();
  bool AcquireWrite();
  void ReleaseWrite();
  // For tests: a shorter wait than kTimeoutMs.
  void SetTimeoutMs(int ms) { m_timeoutMs = ms; }

  // The guard alone, for short work on shared fields outside the rings
  // (reader-event numbers); never held while waiting for the lock.
  bool LockGuard();
  void UnlockGuard();

  // Around one VDP's write under the write lock: the journal that lets a
  // reclaimer undo it when this process dies before EndWrite.
  void BeginWrite(std::uint32_t units);
  void EndWrite();

  Counts GetCounts();

  // The record and its semaphores; defined where the lock is.
  struct Shared;

 private:
  DataPoolLock(bool crossProcess, std::byte* header) : m_crossProcess(crossProcess), m_header(header) {}

  bool acquire(bool write);
  void release(bool write);
  bool waitGranted(std::uint32_t slot, std::uint32_t granted);
  bool takeGuard();
  void admit();
  void withdraw(std::uint32_t slot);
  void reclaimDead(bool repairAll);
  void recount();
  void recoverJournal();
  void mirror();
  void wake(std::uint32_t grantedState, bool writers);
  int allocSlot(std::uint32_t state);
  int findSlot(std::uint32_t state) const;
  void freeSlot(std::uint32_t slot);

  bool m_crossProcess;
  std::byte* m_header;
  std::byte* m_record = nullptr;
  int m_timeoutMs = kTimeoutMs;
  // The record and the wake-up semaphores: this lock's own named objects, or
  // the process's entry for the pool name.
  std::shared_ptr<Shared> m_shared;
};
