/*
 * Runs a timerfd whose expirations are counted in two places: the kernel holds those not yet read,
 * and m_taken those that consume() has read. expirations() reads the rest, returns the sum and
 * starts again from zero. Starting or cancelling clears m_taken as well, so an earlier run does
 * not count towards the next.
 */
#include "vornlib/os/Timer.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <sys/timerfd.h>
#include <unistd.h>

namespace os {

const char* toString(TimerError e) {
  switch (e) {
    case TimerError::InvalidArgument: return "invalid timer period";
    case TimerError::Failed: return "timer failed";
  }
  return "unknown timer error";
}

namespace {

// 64 bits wide, so products with a 32-bit millisecond count are too: the longest period is about
// 4.3e15 ns and does not overflow.
constexpr std::uint64_t kNsPerMs = 1'000'000;

// 1500 ms comes in as 1,500,000,000 ns and becomes 1 s and 500,000,000 ns; the kernel refuses a
// nanosecond part of a whole second or more.
timespec toTimespec(std::uint64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// A zero first expiry would disarm the timer: "at once" is 1 ns.
std::uint64_t firstExpiryNs(std::uint32_t dueMs) { return dueMs == 0 ? 1 : dueMs * kNsPerMs; }

}  // namespace

Result<Timer, TimerError> Timer::create() {
  auto r = sysCall("timerfd_create", [] { return ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); });
  if (r.failed()) {
    OS_WARN("Cannot create a timer: %s", errnoText(r.err).c_str());
    return Unexpected{TimerError::Failed};
  }
  return Timer(Fd(static_cast<int>(r.value)));
}

Result<void, TimerError> Timer::arm(std::uint64_t firstNs, std::uint64_t periodNs) {
  // The interval comes first in itimerspec, the reverse of this method's parameters.
  itimerspec spec{toTimespec(periodNs), toTimespec(firstNs)};
  auto r = sysCall("timerfd_settime", [&] { return ::timerfd_settime(m_fd.get(), 0, &spec, nullptr); });
  if (r.failed()) {
    OS_WARN("Cannot set a timer: %s", errnoText(r.err).c_str());
    return Unexpected{TimerError::Failed};
  }
  return {};
}

Result<void, TimerError> Timer::startPeriodic(std::uint32_t periodMs) {
  if (periodMs == 0) return Unexpected{TimerError::InvalidArgument};
  m_taken = 0;
  return arm(periodMs * kNsPerMs, periodMs * kNsPerMs);
}

Result<void, TimerError> Timer::startPeriodicAfter(std::uint32_t dueMs, std::uint32_t periodMs) {
  if (periodMs == 0) return Unexpected{TimerError::InvalidArgument};
  m_taken = 0;
  return arm(firstExpiryNs(dueMs), periodMs * kNsPerMs);
}

Result<void, TimerError> Timer::startOnce(std::uint32_t dueMs) {
  m_taken = 0;
  return arm(firstExpiryNs(dueMs), 0);
}

Result<void, TimerError> Timer::cancel() {
  m_taken = 0;
  return arm(0, 0);  // re-arming also drops the kernel's pending count
}

bool Timer::consume() {
  std::uint64_t n = 0;
  auto r = sysCall("read", [&] { return ::read(m_fd.get(), &n, sizeof n); });
  if (r.failed() || r.value != sizeof n) return false;  // EAGAIN: another wait took them
  m_taken += n;
  return n != 0;
}

// If a wait consumed 2 expirations and 1 more came since, this returns 3, and 0 when called again
// at once.
std::uint64_t Timer::expirations() {
  consume();
  std::uint64_t n = m_taken;
  m_taken = 0;
  return n;
}

}  // namespace os
