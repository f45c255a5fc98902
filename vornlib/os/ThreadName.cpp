#include "vornlib/os/ThreadName.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <sys/prctl.h>

namespace os {

const char* toString(ThreadNameError e) {
  switch (e) {
    case ThreadNameError::Failed: return "cannot name the thread";
  }
  return "unknown thread name error";
}

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string kernelThreadName(std::string_view name) {
  if (name.size() <= kMaxThreadNameBytes) return std::string(name);
  std::size_t end = kMaxThreadNameBytes;
  // A half character would show as garbage in every tool that lists threads.
  while (end > 0 && isContinuationByte(name[end])) --end;
  return std::string(name.substr(0, end));
}

Result<void, ThreadNameError> setThreadName(std::string_view name) {
  const std::string cut = kernelThreadName(name);
  auto r = sysCall("prctl", [&] { return ::prctl(PR_SET_NAME, cut.c_str(), 0, 0, 0); });
  if (r.failed()) {
    OS_WARN("Cannot name the thread '%s': %s", cut.c_str(), errnoText(r.err).c_str());
    return Unexpected{ThreadNameError::Failed};
  }
  return {};
}

std::string threadNameOfCallingThread() {
  char buf[kMaxThreadNameBytes + 1] = {};
  // PR_GET_NAME cannot fail for the calling thread with a 16-byte buffer.
  ::prctl(PR_GET_NAME, buf, 0, 0, 0);
  return buf;
}

}  // namespace os
