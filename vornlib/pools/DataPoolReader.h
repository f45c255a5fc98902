#pragma once
// Holds a pin on a pool for its lifetime (on the stack, released on the
// thread that made it) and offers the pool's VDPs in place, valid while it
// lives. Writers never drop a VDP from the pinned floor on while it is held;
// they wait instead.

#include "vornlib/packets/DataReader.h"

#include <cstdint>

class DataPool;
class DataPoolLock;

class DataPoolReader : public DataReader {
 public:
  // Pins every VDP the pool holds now: a writer that would drop one waits.
  explicit DataPoolReader(DataPool& pool);
  // Pins from floor on (a reader that walks from a cursor); VDPs below it
  // may be overwritten meanwhile. GetFirst tells where reading may start:
  // floor, or later when floor was dropped already.
  DataPoolReader(DataPool& pool, std::uint64_t floor);
  ~DataPoolReader() override;
  DataPoolReader(const DataPoolReader&) = delete;
  DataPoolReader& operator=(const DataPoolReader&) = delete;

  // Whether the pin is held (granted unless the pool is closed or every pin
  // slot is taken, and not yet released). While it is, the pool's owner
  // cannot close the pool under this reader.
  bool IsLocked() const { return m_locked; }
  // Gives the pin up before the reader ends; nothing is readable afterwards.
  void Release();

  bool IsFile() override { return false; }
  // The first sequence readable through this reader, and the count from it
  // to the newest VDP (which grows while the reader lives).
  std::uint64_t GetFirst() override;
  int GetCount() override;
  const VDPHeader* GetVDP(std::uint64_t sequence) override;

  // Lets writers drop anything until Repin; what was read through the
  // reader is no longer valid. For a handler that must write into the same
  // pool: a write that would drop its own pin would wait for itself.
  void Unpin();
  // Pins again from floor on; false when no pin slot is free.
  bool Repin(std::uint64_t floor);

 private:
  void pin(std::uint64_t floor);

  DataPool& m_pool;
  DataPoolLock* m_lock = nullptr;
  // The pin, and with it this reader's use of the pool's mapping.
  bool m_locked = false;
  std::uint64_t m_floor = 0;
  // VDPs written when last looked at: the word every write changes is read
  // again only once the reader has caught up with it.
  std::uint64_t m_published = 0;
};

// Covers the read pin that a pool monitor's handler runs under (the reader
// OnVDP is handed): when the handler is left by an exception the pin is
// released at once, so the pool's writers are not held up while the
// exception travels to the thread's end. Leaves the pin alone otherwise, and
// for readers that hold none (files).
class DataPoolReadLockGuard {
 public:
  explicit DataPoolReadLockGuard(DataReader& reader);
  ~DataPoolReadLockGuard();
  DataPoolReadLockGuard(const DataPoolReadLockGuard&) = delete;
  DataPoolReadLockGuard& operator=(const DataPoolReadLockGuard&) = delete;

 private:
  DataPoolReader* m_reader;
  int m_exceptions;
};
