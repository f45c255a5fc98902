/*
 * Places a process-shared robust pthread mutex in the caller's storage, then locks and unlocks it
 * there. A lock spins briefly, then gives up, sleeps without limit or sleeps until a deadline, as
 * timeoutMs asks. Both Locked and Abandoned leave the caller owning the mutex, so both need an
 * unlock().
 */
#include "vornlib/os/RobustMutex.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"
#include "vornlib/os/ThreadIdentity.h"

#include <ctime>
#include <pthread.h>

namespace os {

namespace {
constexpr int kSpinTries = 200;
}  // namespace

// Callers reserve a fixed number of bytes, so a platform with a larger mutex must stop the build
// before construct() overruns them.
static_assert(sizeof(pthread_mutex_t) <= RobustMutex::kStorageBytes);
static_assert(alignof(pthread_mutex_t) <= RobustMutex::kStorageAlign);

void RobustMutex::construct(void* storage, bool recursive) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(static_cast<pthread_mutex_t*>(storage), &a);
  pthread_mutexattr_destroy(&a);
}

LockResult RobustMutex::lock(long timeoutMs) {
  auto* m = static_cast<pthread_mutex_t*>(m_storage);
  // Held for a few dozen nanoseconds at a time: trying a while is far cheaper
  // than sleeping in the kernel, and a locker that never sleeps spares the
  // unlocker its wake-up call too.
  int e = EBUSY;
  for (int i = 0; i < kSpinTries && e == EBUSY; ++i) {
    e = pthread_mutex_trylock(m);
    if (e == EBUSY) cpuRelax();
  }
  if (e != EBUSY) {
  } else if (timeoutMs == 0) {
    e = ETIMEDOUT;
  } else if (timeoutMs < 0) {
    e = pthread_mutex_lock(m);
  } else {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (timeoutMs % 1000) * 1000000L;
    // Carries whole seconds, since tv_nsec must stay below one billion: 1500 ms added to 10.7 s
    // gives 11 s and 1200000000 ns, which becomes 12.2 s.
    if (until.tv_nsec >= 1000000000L) until.tv_sec += 1, until.tv_nsec -= 1000000000L;
    e = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
  }
  switch (e) {
    case 0: return LockResult::Locked;
    case ETIMEDOUT: return LockResult::Timeout;
    case EOWNERDEAD:
      // The lock is already held here. Unlocking without this call would leave the mutex unusable
      // for good.
      pthread_mutex_consistent(m);
      return LockResult::Abandoned;
    default:
      OS_WARN("Lock of a robust mutex failed: %s", errnoText(e).c_str());
      return LockResult::Failed;
  }
}

bool RobustMutex::unlock() {
  int e = pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_storage));
  if (e == 0) return true;
  OS_WARN("Unlock of a robust mutex failed: %s", errnoText(e).c_str());
  return false;
}

}  // namespace os
