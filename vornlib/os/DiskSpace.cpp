/*
 * Asks statvfs about a path and turns the block count into bytes, logging a failure and mapping it
 * to NotFound or Failed.
 */
#include "vornlib/os/DiskSpace.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <sys/statvfs.h>

#include <limits>

namespace os {

const char* toString(DiskSpaceError e) {
  switch (e) {
    case DiskSpaceError::NotFound: return "no such path";
    case DiskSpaceError::Failed: return "cannot read the free space";
  }
  return "unknown disk-space error";
}

Result<std::uint64_t, DiskSpaceError> freeBytesFor(const std::string& path) {
  struct statvfs vfs {};
  auto r = sysCall("statvfs", [&] { return ::statvfs(path.c_str(), &vfs); });
  if (r.failed()) {
    OS_WARN("Cannot read the free space of \"%s\": %s", path.c_str(), errnoText(r.err).c_str());
    // ENOTDIR means that a parent in the path is not a folder, so the path cannot exist either.
    return Unexpected{r.err == ENOENT || r.err == ENOTDIR ? DiskSpaceError::NotFound : DiskSpaceError::Failed};
  }
  // f_bavail counts units of f_frsize, not f_bsize: 1,000 units of 4,096 give 4,096,000 bytes.
  std::uint64_t bytes = 0;
  // Saturate: a wrapped product would report a nearly full disk as empty.
  if (__builtin_mul_overflow(std::uint64_t(vfs.f_bavail), std::uint64_t(vfs.f_frsize), &bytes))
    return std::numeric_limits<std::uint64_t>::max();
  return bytes;
}

}  // namespace os
