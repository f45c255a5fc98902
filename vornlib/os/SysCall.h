#pragma once
// The one helper through which the layer makes system calls: retries EINTR and
// keeps errno with the name of the call, so failures can be logged once.

#include <cerrno>
#include <string>

namespace os {

struct SysResult {
  long value = 0;
  int err = 0;          // errno when failed
  const char* call = "";
  bool failed() const { return err != 0; }
};

// fn returns a long-convertible value; `failure` is the value that means failure
// (-1 for most calls). pthread-style calls return the error number instead: use
// sysCallErr for those.
template <class Fn>
SysResult sysCall(const char* name, Fn&& fn, long failure = -1) {
  for (;;) {
    errno = 0;
    long r = static_cast<long>(fn());
    if (r != failure) return {r, 0, name};
    if (errno == EINTR) continue;
    return {r, errno ? errno : EIO, name};
  }
}

template <class Fn>
SysResult sysCallErr(const char* name, Fn&& fn) {
  for (;;) {
    int e = fn();
    if (e == 0) return {0, 0, name};
    if (e == EINTR) continue;
    return {-1, e, name};
  }
}

std::string errnoText(int err);

}  // namespace os
