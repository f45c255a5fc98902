#include "vornlib/os/Clock.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <atomic>
#include <time.h>

namespace os {

namespace {

// The clock runs on every log entry, and the warning itself goes through the
// log: one warning, set before it is written, keeps that from recursing.
std::atomic<bool> g_warned{false};

void warnOnce(const char* call, int err) {
  if (g_warned.exchange(true)) return;
  OS_WARN("%s failed: %s", call, errnoText(err).c_str());
}

bool readClock(clockid_t id, timespec& ts) {
  SysResult r = sysCall("clock_gettime", [&] { return ::clock_gettime(id, &ts); });
  if (!r.failed()) return true;
  warnOnce(r.call, r.err);
  ts = {};
  return false;
}

// localtime_r takes a process-wide lock in the C library; log entries come
// many to a second, so each thread keeps the conversion of its last second.
struct LocalSecond {
  time_t utc = -1;
  tm local{};
};
thread_local LocalSecond t_lastSecond;

bool toLocal(time_t utc, tm& local) {
  if (t_lastSecond.utc == utc) {
    local = t_lastSecond.local;
    return true;
  }
  if (!::localtime_r(&utc, &local)) return false;
  t_lastSecond = {utc, local};
  return true;
}

}  // namespace

std::int64_t counterFrequency() {
  timespec res{};
  SysResult r = sysCall("clock_getres", [&] { return ::clock_getres(CLOCK_MONOTONIC, &res); });
  if (!r.failed()) return kCounterFrequency;
  warnOnce(r.call, r.err);
  return 0;
}

std::int64_t counterNow() {
  timespec ts{};
  readClock(CLOCK_MONOTONIC, ts);
  return std::int64_t(ts.tv_sec) * kCounterFrequency + ts.tv_nsec;
}

std::uint64_t tickCountMs() {
  return static_cast<std::uint64_t>(counterNow() / 1'000'000);
}

LocalTime localTimeNow() {
  timespec ts{};
  if (!readClock(CLOCK_REALTIME, ts)) return {};
  tm local{};
  if (!toLocal(ts.tv_sec, local)) {
    warnOnce("localtime_r", EOVERFLOW);
    return {};
  }
  LocalTime t;
  t.year = static_cast<std::uint16_t>(local.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(local.tm_mon + 1);
  t.dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  t.day = static_cast<std::uint16_t>(local.tm_mday);
  t.hour = static_cast<std::uint16_t>(local.tm_hour);
  t.minute = static_cast<std::uint16_t>(local.tm_min);
  t.second = static_cast<std::uint16_t>(local.tm_sec);
  t.milliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1'000'000);
  return t;
}

}  // namespace os
