#pragma once
// A robust, process-shared mutex placed in storage that the caller owns (a
// record in shared memory, or ordinary memory), for structures that keep their
// own guard beside their data, and the storage of named mutexes. When an owner dies the next
// locker gets the Abandoned result; the mutex is made consistent, and the
// caller repairs what it guards.

#include "vornlib/os/NamedMutex.h"

#include <cstddef>

namespace os {

class RobustMutex {
 public:
  static constexpr std::size_t kStorageBytes = 64;
  static constexpr std::size_t kStorageAlign = 8;

  // Builds the mutex in place; once, before anyone else can reach it.
  static void construct(void* storage, bool recursive = false);
  explicit RobustMutex(void* storage) : m_storage(storage) {}

  LockResult lock(long timeoutMs = NamedMutex::kInfinite);
  bool unlock();

 private:
  void* m_storage;
};

}  // namespace os
