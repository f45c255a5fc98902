#include "vornlib/os/NamedMutex.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <ctime>
#include <pthread.h>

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
static_assert(sizeof(pthread_mutex_t) <= kObjectSize);

void initMutex(void* p, std::size_t) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(static_cast<pthread_mutex_t*>(p), &a);
  pthread_mutexattr_destroy(&a);
}

timespec deadlineAfter(long ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

}  // namespace

Result<NamedMutex, ShmError> NamedMutex::open(std::string_view name, SharedMemory::Mode mode) {
  auto shm = SharedMemory::open(name, kObjectSize, mode, initMutex);
  if (!shm) return Unexpected{shm.error()};
  return NamedMutex(std::move(shm.value()));
}

LockResult NamedMutex::lock(long timeoutMs) {
  if (!m_shm.valid()) return LockResult::Failed;
  auto* m = static_cast<pthread_mutex_t*>(m_shm.data());
  int e = 0;
  if (timeoutMs < 0) {
    e = pthread_mutex_lock(m);
  } else if (timeoutMs == 0) {
    e = pthread_mutex_trylock(m);
    if (e == EBUSY) e = ETIMEDOUT;
  } else {
    timespec until = deadlineAfter(timeoutMs);
    e = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
  }
  switch (e) {
    case 0: return LockResult::Locked;
    case ETIMEDOUT: return LockResult::Timeout;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      return LockResult::Abandoned;
    default:
      OS_WARN("Lock of mutex %s failed: %s", m_shm.name().c_str(), errnoText(e).c_str());
      return LockResult::Failed;
  }
}

bool NamedMutex::unlock() {
  if (!m_shm.valid()) return false;
  int e = pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_shm.data()));
  if (e == 0) return true;
  OS_WARN("Unlock of mutex %s failed: %s", m_shm.name().c_str(), errnoText(e).c_str());
  return false;
}

}  // namespace os
