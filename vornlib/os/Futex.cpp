#include "vornlib/os/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace os {

// Not the private variants: the word may lie in memory mapped by several
// processes.
void futexWait(std::uint32_t* word, std::uint32_t expected, int timeoutMs) {
  timespec ts{};
  timespec* limit = nullptr;
  if (timeoutMs >= 0) {
    ts.tv_sec = timeoutMs / 1000;
    ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1'000'000;
    limit = &ts;
  }
  (void)::syscall(SYS_futex, word, FUTEX_WAIT, expected, limit, nullptr, 0);
}

void futexWake(std::uint32_t* word, int count) { (void)::syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0); }

}  // namespace os
