#pragma once
// Free space on the file system that holds a path, as an unprivileged user
// sees it (the blocks reserved for root are not counted). Recording uses it to
// refuse a start that would run out of disk.

#include "vornlib/os/Result.h"

#include <cstdint>
#include <string>

namespace os {

enum class DiskSpaceError {
  NotFound,      // the path does not exist
  Failed,
};
const char* toString(DiskSpaceError e);

Result<std::uint64_t, DiskSpaceError> freeBytesFor(const std::string& path);

}  // namespace os
