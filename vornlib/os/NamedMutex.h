#pragma once
// A named mutex shared by the processes of the namespace: a robust,
// process-shared, recursive pthread mutex in a small shared-memory object. When
// its owner dies the next locker gets the lock with the Abandoned result, as
// callers of the original kernel mutex expect, and the mutex is usable again.

#include "vornlib/os/SharedMemory.h"

#include <string_view>

namespace os {

enum class LockResult { Locked, Abandoned, Timeout, Failed };
const char* toString(LockResult r);

class NamedMutex {
 public:
  static constexpr long kInfinite = -1;

  NamedMutex() = default;
  NamedMutex(NamedMutex&&) = default;
  NamedMutex& operator=(NamedMutex&&) = default;

  static Result<NamedMutex, ShmError> open(std::string_view name,
                                           SharedMemory::Mode mode = SharedMemory::Mode::OpenOrCreate);

  // Locked and Abandoned both mean the caller now owns the mutex; Abandoned says
  // that what it guards may have been left half-changed by a dead owner.
  LockResult lock(long timeoutMs = kInfinite);
  LockResult tryLock() { return lock(0); }
  bool unlock();
  bool valid() const { return m_shm.valid(); }
  bool othersHold() const { return m_shm.othersHold(); }

 private:
  explicit NamedMutex(SharedMemory shm) : m_shm(std::move(shm)) {}
  SharedMemory m_shm;
};

}  // namespace os
