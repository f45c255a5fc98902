/*
 * Caches the calling thread's identity in thread-local storage, filling it on first use and again
 * after a fork, when a handler in the child raises the counter that each cache is compared with.
 */
#include "vornlib/os/ThreadIdentity.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

namespace os {

namespace {

// Starts at 1 so that a fresh cache, at generation 0, does not match.
std::atomic<unsigned> g_forks{1};

void afterFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

struct Cache {
  unsigned generation = 0;
  ThreadIdentity id;
};

}  // namespace

const ThreadIdentity& currentThread() {
  static const bool registered = [] { return ::pthread_atfork(nullptr, nullptr, afterFork) == 0; }();
  (void)registered;
  thread_local Cache cache;
  const unsigned g = g_forks.load(std::memory_order_relaxed);
  if (cache.generation != g) {
    cache.id.process = ProcessStamp::self();
    cache.id.tid = static_cast<std::uint32_t>(::gettid());
    cache.generation = g;
  }
  return cache.id;
}

}  // namespace os
