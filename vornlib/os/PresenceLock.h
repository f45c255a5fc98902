#pragma once
// Presence of a program ("VornusServer", "VornusIsRunning", the client's
// single-instance mutex): a lock file "p.<name>" in the namespace folder on
// which every holder keeps a shared lock for as long as it keeps the handle.
// The kernel drops the lock when the holder dies, so a crash never leaves the
// system looking alive, and a probe asks without taking a lock.

#include "vornlib/os/HolderLock.h"
#include "vornlib/os/Result.h"

#include <string>
#include <string_view>

namespace os {

enum class PresenceError { InvalidName, Namespace, ForeignOwner, Failed };
const char* toString(PresenceError e);

class PresenceLock {
 public:
  PresenceLock() = default;
  PresenceLock(PresenceLock&& o) noexcept = default;
  PresenceLock& operator=(PresenceLock&& o) noexcept;
  PresenceLock(const PresenceLock&) = delete;
  PresenceLock& operator=(const PresenceLock&) = delete;
  ~PresenceLock();

  // Creates or opens the named presence. `alreadyExisted` tells whether another
  // handle held it at that moment; of several programs starting at once exactly
  // one sees false.
  static Result<PresenceLock, PresenceError> create(std::string_view name, bool& alreadyExisted);
  // Does anyone hold it? Takes no lock.
  static bool exists(std::string_view name);

  bool valid() const { return m_holder.valid(); }
  void close();

 private:
  HolderLock m_holder;
  std::string m_nsName;
};

}  // namespace os
