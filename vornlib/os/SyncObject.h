#pragma once
// What events and semaphores share: their record, either in a small named
// shared-memory object of the namespace or in ordinary memory of this process,
// and the folder where their waiters' FIFOs live. Waits take any of them.

#include "vornlib/os/Result.h"
#include "vornlib/os/SharedMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace os {

enum class SyncError {
  InvalidName,
  InvalidArgument,  // maximum 0, initial above maximum
  Namespace,
  NotFound,         // open-only, and no such live object
  WrongKind,        // the name belongs to an object of another kind
  NoMemory,
  TooMany,          // releasing would pass the semaphore's maximum
  NoHolders,        // no other handle of the named object is alive, or the one it is bound to is gone
  Failed,
};
const char* toString(SyncError e);

class SyncObject {
 public:
  SyncObject(SyncObject&& o) noexcept;
  SyncObject& operator=(SyncObject&& o) noexcept;
  SyncObject(const SyncObject&) = delete;
  SyncObject& operator=(const SyncObject&) = delete;
  ~SyncObject();

  bool isNamed() const { return m_shm.valid(); }
  // Named: whether this handle made the object (false: it existed already).
  bool created() const { return !isNamed() || m_shm.created(); }
  // Waiters announced in the record right now; for tests and diagnostics.
  int announcedWaiters() const;

  // How a kind of object makes its record; for Event and Semaphore.
  struct Params {
    std::uint32_t kind;
    std::uint32_t state;
    std::uint32_t maximum;
    unsigned acceptedKinds;  // bit 1 << kind of the record kinds this handle type takes
  };

 protected:
  struct alignas(64) LocalRecord {
    std::byte bytes[64 + 64 * 8];
  };
  enum class OpenMode { OpenExisting, OpenOrCreate };

  SyncObject() = default;
  static Result<SyncObject, SyncError> makeLocal(const Params& p);
  // bind: a handle that creates the record is the one it is bound to.
  static Result<SyncObject, SyncError> makeNamed(std::string_view name, OpenMode mode, const Params& p,
                                                 bool bind = false);

  // After a change that signals: true when a dead waiter was found.
  bool wakeAnnounced();
  // Asks the kernel: no other handle is alive, or the handle the record is
  // bound to has died (noted in the record, so other handles see it cheaply).
  bool holdersGone();
  // One load: the handle the record is bound to has closed, or was found dead.
  bool binderGone() const;
  bool boundElsewhere() const;

  std::byte* m_record = nullptr;

 private:
  friend class WaitItem;
  friend struct WaitAccess;

  // A binder that closes says so in the record before it lets go.
  void unbind();

  std::unique_ptr<LocalRecord> m_local;
  SharedMemory m_shm;
  std::string m_folder;
  int m_binderPid = 0;  // a forked child's copy of a binding handle is not the binder
};

}  // namespace os
