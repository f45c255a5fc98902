#pragma once
// Who the calling thread is, across processes: its process stamp and its
// kernel thread id. Cached per thread (a system call costs more than a lock
// operation), and refreshed in a forked child.

#include "vornlib/os/ProcessStamp.h"

#include <cstdint>

namespace os {

struct ThreadIdentity {
  ProcessStamp process;
  std::uint32_t tid = 0;
};

const ThreadIdentity& currentThread();

// A pause for spin-waits: tells the core that this is a busy loop.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace os
