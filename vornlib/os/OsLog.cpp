/*
 * Formats warnings and passes them to a process-wide sink, or to stderr while none is set; also
 * turns errno values into text.
 */
#include "vornlib/os/OsLog.h"

#include "vornlib/os/SysCall.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace os {

namespace {
std::atomic<LogSink> g_sink{nullptr};
}

std::string errnoText(int err) {
  char buf[128];
  // The GNU strerror_r may return a fixed string and leave buf untouched, so its return value is
  // what counts.
  return std::string(strerror_r(err, buf, sizeof buf));
}

void setLogSink(LogSink sink) { g_sink.store(sink); }

void logWarning(const char* file, int line, const char* format, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  // Loaded once, so a concurrent setLogSink cannot turn the pointer null between test and call.
  if (LogSink sink = g_sink.load()) {
    sink(file, line, msg);
    return;
  }
  std::fprintf(stderr, "%s\n", msg);
}

void debugOutput(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    auto r = sysCall("write", [&] { return ::write(STDERR_FILENO, text, left); });
    if (r.failed() || r.value <= 0) return;  // nowhere else to report it
    text += r.value;
    left -= static_cast<std::size_t>(r.value);
  }
}

}  // namespace os
