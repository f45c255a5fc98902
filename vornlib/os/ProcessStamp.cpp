#include "vornlib/os/ProcessStamp.h"

#include "vornlib/os/Fd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace os {

namespace {

// Field 22 of /proc/<pid>/stat; the command name (field 2) may hold spaces and
// parentheses, so fields are counted from the last ')'.
std::uint64_t startTimeOf(std::int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char buf[1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  char* p = std::strrchr(buf, ')');
  if (!p || p[1] != ' ') return 0;
  // A zombie has released everything it held: count it as gone.
  if (p[2] == 'Z' || p[2] == 'X') return 0;
  int field = 2;
  for (++p; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  return std::strtoull(p, nullptr, 10);
}

}  // namespace

ProcessStamp ProcessStamp::self() {
  static const ProcessStamp me = of(static_cast<std::int32_t>(::getpid()));
  // A forked child has another pid: do not hand out the parent's stamp.
  if (me.pid != ::getpid()) return of(static_cast<std::int32_t>(::getpid()));
  return me;
}

ProcessStamp ProcessStamp::of(std::int32_t pid) {
  std::uint64_t t = startTimeOf(pid);
  if (t == 0) return {};
  return {pid, t};
}

bool ProcessStamp::isAlive() const {
  if (pid <= 0) return false;
  return startTimeOf(pid) == startTime;
}

}  // namespace os
