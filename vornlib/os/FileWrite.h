#pragma once
// Files written through a descriptor: created or truncated, written at the
// current position or at an offset, moved in, cut, flushed to the disk, and
// private temporary files made in a given folder. Failures come back as the
// errno of the call, for callers that report the system's own error number.

#include "vornlib/os/Fd.h"
#include "vornlib/os/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// Created when missing, else emptied; mode 0644 before the umask.
Result<Fd, int> createFileForWriting(const std::string& path);

struct TemporaryFile {
  Fd fd;
  std::string path;
};
// A new file "<folder>/<prefix>XXXXXX" with a unique name, opened for reading
// and writing, mode 0600. Made in one call (mkstemp), so nobody can put a
// file or a link of their own under the name first.
Result<TemporaryFile, int> createTemporaryFile(const std::string& folder, const std::string& prefix);

// Writes all bytes at the current position, or as many as the file took
// before a failure: a short count means the rest did not fit. An error only
// when nothing was written.
Result<std::size_t, int> writeFully(int fd, const void* data, std::size_t bytes);
// The same at an offset, leaving the position alone.
Result<std::size_t, int> writeFullyAt(int fd, std::uint64_t offset, const void* data, std::size_t bytes);
// Up to bytes at an offset; fewer only at the end of the file.
Result<std::size_t, int> readFullyAt(int fd, std::uint64_t offset, void* data, std::size_t bytes);

Result<std::uint64_t, int> filePosition(int fd);
Result<void, int> seekFile(int fd, std::uint64_t position);
Result<std::uint64_t, int> fileLength(int fd);
// The file ends at length afterwards; the position is not moved.
Result<void, int> truncateFile(int fd, std::uint64_t length);
// What was written reaches the disk.
Result<void, int> syncFile(int fd);
// Closes and reports what close reports; the Fd is empty afterwards.
Result<void, int> closeFile(Fd& fd);
Result<void, int> removeFile(const std::string& path);

}  // namespace os
