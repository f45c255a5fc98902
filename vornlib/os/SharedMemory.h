#pragma once
// A named shared-memory object of the namespace, mapped whole. The last holder
// to close it removes it; an object whose holders all died is replaced by the
// next opener. New objects are backed with posix_fallocate, so a size that the
// machine cannot back is refused here rather than crashing on first touch.

#include "vornlib/os/HolderLock.h"
#include "vornlib/os/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace os {

enum class ShmError {
  InvalidName,
  Namespace,
  ForeignOwner,
  NotFound,        // open without create, and no live object of that name
  SizeMismatch,    // existing object smaller than asked, or not what its creator made
  NoMemory,        // the memory to back it is not there
  Failed,
};
const char* toString(ShmError e);

class SharedMemory {
 public:
  enum class Mode { OpenExisting, OpenOrCreate };
  // BindIfCreated: a handle that creates the object is the one it is bound
  // to (see binderHolds()).
  enum class Bind { No, IfCreated };
  // Runs on a fresh object under the namespace's lifetime lock, before any
  // other process can open it.
  using Initialiser = std::function<void(void* data, std::size_t size)>;

  SharedMemory() = default;
  SharedMemory(SharedMemory&& o) noexcept;
  SharedMemory& operator=(SharedMemory&& o) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  // size: the size to create, and the least size an existing object must have.
  // With OpenExisting a size of 0 maps the existing object whatever its size.
  static Result<SharedMemory, ShmError> open(std::string_view name, std::size_t size, Mode mode,
                                             const Initialiser& init = {});
  static Result<SharedMemory, ShmError> open(const Namespace& ns, std::string_view name, std::size_t size,
                                             Mode mode, const Initialiser& init = {}, Bind bind = Bind::No);

  void* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  bool created() const { return m_created; }
  bool othersHold() const { return m_holder.othersHold(); }
  // This handle is the one the object is bound to.
  bool bound() const { return m_bound; }
  // Some other handle is the one the object is bound to, and it is open.
  bool binderHolds() const { return m_holder.binderHolds(); }
  const std::string& name() const { return m_name; }
  bool valid() const { return m_data != nullptr; }
  void close();

 private:
  void* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_created = false;
  bool m_bound = false;
  std::string m_name;
  std::string m_shmName;
  HolderLock m_holder;
  std::string m_nsName;
};

// What can back new shared memory: free space of the shared-memory file
// system, and the memory the kernel reports available. posix_fallocate on
// that file system succeeds beyond memory, so callers that make large
// objects check against both.
struct BackingMemory {
  std::uint64_t shmFree = 0;
  std::uint64_t available = 0;
};
// statvfs of /dev/shm and MemAvailable of /proc/meminfo; none when either
// cannot be read.
std::optional<BackingMemory> backingMemory();
// What new objects may take in all: the smaller figure plus what the caller
// frees before it makes them, less a margin the rest of the machine keeps
// (a quarter of that, at least 512 MiB).
std::uint64_t backableBytes(const BackingMemory& memory, std::uint64_t released);
inline bool fitsBackingMemory(std::uint64_t asked, std::uint64_t released, const BackingMemory& memory) {
  return asked <= backableBytes(memory, released);
}

// Removes every object of the namespace whose holders are all dead (holder
// files, shared memory, presence and waiter files that nobody holds).
// Returns the number removed.
int removeDeadObjects(const Namespace& ns);
// Removes the whole namespace (objects and folder) when no live process holds
// anything in it; false when something is still held.
bool removeNamespaceIfDead(const Namespace& ns);
// True when some object of the namespace is still held by a live process.
bool namespaceInUse(const Namespace& ns);

}  // namespace os
