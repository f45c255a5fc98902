#include "vornlib/base/VornClock.h"

#include "vornlib/os/Clock.h"

#include <atomic>
#include <cstdint>

namespace {
// Atomic only so that a late InitHighResTimer is not a data race with readers.
std::atomic<std::int64_t> g_frequency{0};
}  // namespace

bool InitHighResTimer() {
  g_frequency.store(0, std::memory_order_relaxed);
  g_frequency.store(os::counterFrequency(), std::memory_order_relaxed);
  return g_frequency.load(std::memory_order_relaxed) != 0;
}

double GetSeconds() {
  std::int64_t frequency = g_frequency.load(std::memory_order_relaxed);
  // Before InitHighResTimer the quotient would be inf or NaN, and a NaN
  // time-out never expires: fall back to the counter's fixed frequency.
  if (frequency == 0) frequency = os::kCounterFrequency;
  return static_cast<double>(os::counterNow()) / static_cast<double>(frequency);
}
