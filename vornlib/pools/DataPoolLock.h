#pragma once
// The lock of a data pool. Writers exclude each other (oldest waiter first);
// readers never wait and never hold writers back as such: a reader pins the
// lowest sequence it will read, and a writer waits only when its write would
// drop a VDP at or above some pin. A reader that pins below what a write in
// progress drops finds its floor raised to that write's first kept sequence,
// so a waiting writer is delayed only by the pins it found.
//
// The lock survives the death of a holder or waiter. Its state lives in a
// record of its own: a robust mutex guarding the writers' counts and slots
// (one per writer holding or waiting, naming its process and thread), a write
// journal, and a table of pins (one slot per reading thread, kept by the
// thread, naming its process). Handing over sets the waiter's slot and wakes
// that writer alone, which sleeps on the slot's state word; the semaphore
// only wakes a writer waiting for pins, so a time-out withdraws exactly. A writer
// that sleeps a slice reclaims the slots and pins of dead processes; a dead
// writer's unpublished VDP is rolled back from the journal. The pool header's
// four counters stay true: active readers counts the pinned threads, waiting
// readers is always 0.
//
// For "Config" and "Main" the record is the named object "<name>L" shared by
// every process; for every other pool it is process-local, one per pool name
// and shared by every DataPool of that name in the process. The semaphore
// "<name>LR" wakes a writer waiting for pins.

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

  // header: the pool's mapped header, whose counters this lock keeps and
  // whose rings it repairs after a dead writer. Null when the lock's objects
  // cannot be made.
  static std::unique_ptr<DataPoolLock> Create(std::string_view poolName, std::byte* header);
  static bool IsCrossProcessName(std::string_view poolName) { return poolName == "Config" || poolName == "Main"; }
  ~DataPoolLock();
  DataPoolLock(const DataPoolLock&) = delete;
  DataPoolLock& operator=(const DataPoolLock&) = delete;

  bool IsCrossProcess() const { return m_crossProcess; }
  // A pin at the pool's current first VDP, so no write drops anything while
  // it is held. False only when no pin slot is free.
  bool AcquireRead();
  void ReleaseRead();
  // False when the write lock is not granted within the time-out.
  bool AcquireWrite();
  void ReleaseWrite();
  // For tests: a shorter wait than kTimeoutMs.
  void SetTimeoutMs(int ms) { m_timeoutMs = ms; }

  // Pins the calling thread at floor (nested pins of one thread keep the
  // lowest). floorOut: the sequence from which VDPs are safe to read, which
  // is floor or, when a write already drops VDPs from below floor, that
  // write's first kept sequence. False when no pin slot is free. Release with
  // Unpin on the same thread.
  bool Pin(std::uint64_t floor, std::uint64_t& floorOut);
  void Unpin();
  // The calling thread's pinned floor, when it holds a pin of this lock.
  bool PinnedFloor(std::uint64_t& floor) const;
  // Where a reader that wants every held VDP pins: the oldest sequence the
  // current or last write keeps.
  std::uint64_t PendingFirst() const;

  // The guard alone, for short work on shared fields outside the rings
  // (reader-event numbers); never held while waiting for the lock.
  bool LockGuard();
  void UnlockGuard();

  // Around one VDP's write under the write lock: the journal that lets a
  // reclaimer undo it when this process dies before EndWrite.
  void BeginWrite(std::uint32_t units);
  void EndWrite();
  // The ring counters as BeginWrite saved them (header bytes 32-135).
  const std::byte* JournalRing() const;

  // Under the write lock, before a write drops VDPs below newFirst: announces
  // the drop and waits until no pin lies below it, reclaiming the pins of
  // dead processes. False on time-out (or when the calling thread's own pin
  // is in the way); the caller takes its reservation back and calls
  // CancelDrop, which withdraws the announcement.
  bool AwaitDrop(std::uint64_t newFirst);
  void CancelDrop();
  // Whether a writer sleeps until some pin moves (for monitoring and tests).
  bool WriterWaitsForPins() const;

  Counts GetCounts();

  // The record and its semaphores; defined where the lock is.
  struct Shared;
  // The pin slots this lock's threads took; defined where the lock is.
  struct Pins;

 private:
  DataPoolLock(bool crossProcess, std::byte* header) : m_crossProcess(crossProcess), m_header(header) {}

  bool waitGranted(std::uint32_t slot);
  bool takeGuard();
  void admit();
  void withdraw(std::uint32_t slot);
  void reclaimDead(bool repairAll);
  bool reclaimDeadPins(std::uint64_t below, bool all);
  void startFresh();
  void recount();
  void recoverJournal();
  void mirror();
  int allocSlot(std::uint32_t state);
  int findSlot(std::uint32_t state) const;
  void freeSlot(std::uint32_t slot);
  int claimPin();
  void freePin(std::uint32_t pin, bool active);
  bool pinBelow(std::uint64_t first) const;
  bool waitForPins(std::uint64_t newFirst);
  void wakePinWaiter();
  void mirrorReaders();
  bool awaitDrop(std::uint64_t newFirst);

  bool m_crossProcess;
  std::byte* m_header;
  std::byte* m_record = nullptr;
  int m_timeoutMs = kTimeoutMs;
  // The record and the semaphores: this lock's own named objects, or the
  // process's entry for the pool name.
  std::shared_ptr<Shared> m_shared;
  std::shared_ptr<Pins> m_pins;
  // What the pending first was before AwaitDrop announced a new one.
  std::uint64_t m_pendingBefore = 0;
};
