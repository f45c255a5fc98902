/*
 * Keeps a recursive RobustMutex inside a shared-memory object that is opened by name. lock and
 * unlock wrap the mapped address anew on each call, so this class holds no lock state beyond the
 * mapping. Without a valid mapping, lock returns Failed and unlock returns false.
 */
#include "vornlib/os/NamedMutex.h"

#include "vornlib/os/RobustMutex.h"

namespace os {

const char* toString(LockResult r) {
  switch (r) {
    case LockResult::Locked: return "locked";
    case LockResult::Abandoned: return "abandoned";
    case LockResult::Timeout: return "timeout";
    case LockResult::Failed: return "failed";
  }
  return "unknown lock result";
}

namespace {

constexpr std::size_t kObjectSize = 4096;
// Stops the build should the mutex outgrow the object it is constructed in.
static_assert(RobustMutex::kStorageBytes <= kObjectSize);

// Recursive per thread, as callers of the original kernel mutex expect.
void initMutex(void* p, std::size_t) { RobustMutex::construct(p, true); }

}  // namespace

Result<NamedMutex, ShmError> NamedMutex::open(std::string_view name, SharedMemory::Mode mode) {
  auto shm = SharedMemory::open(name, kObjectSize, mode, initMutex);
  if (!shm) return Unexpected{shm.error()};
  return NamedMutex(std::move(shm.value()));
}

LockResult NamedMutex::lock(long timeoutMs) {
  if (!m_shm.valid()) return LockResult::Failed;
  return RobustMutex(m_shm.data()).lock(timeoutMs);
}

bool NamedMutex::unlock() { return m_shm.valid() && RobustMutex(m_shm.data()).unlock(); }

}  // namespace os
