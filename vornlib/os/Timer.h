#pragma once
// Periodic and one-shot ("waitable") timers on CLOCK_MONOTONIC, waitable
// together with events and descriptors. A wait that returns a timer consumes
// its expirations; expirations() still tells how many there were. A timer
// belongs to one thread: one waiter, which also arms it.

#include "vornlib/os/Fd.h"
#include "vornlib/os/Result.h"

#include <cstdint>

namespace os {

enum class TimerError { InvalidArgument, Failed };
const char* toString(TimerError e);

class Timer {
 public:
  static Result<Timer, TimerError> create();

  Timer(Timer&&) = default;
  Timer& operator=(Timer&&) = default;

  // Expires every periodMs, the first time one period from now.
  Result<void, TimerError> startPeriodic(std::uint32_t periodMs);
  // Expires dueMs from now (0: at once), then every periodMs.
  Result<void, TimerError> startPeriodicAfter(std::uint32_t dueMs, std::uint32_t periodMs);
  // Expires once, dueMs from now (0: at once).
  Result<void, TimerError> startOnce(std::uint32_t dueMs);
  // Stops it and drops expirations not yet taken.
  Result<void, TimerError> cancel();

  // Expirations since the last call, those a wait consumed included.
  std::uint64_t expirations();

 private:
  friend struct WaitAccess;
  explicit Timer(Fd fd) : m_fd(std::move(fd)) {}
  Result<void, TimerError> arm(std::uint64_t firstNs, std::uint64_t periodNs);
  // Takes what is pending; true when there was at least one expiration.
  bool consume();

  Fd m_fd;
  std::uint64_t m_taken = 0;
};

}  // namespace os
