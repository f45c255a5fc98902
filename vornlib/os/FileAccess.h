#pragma once
// Files read and written by position: opening an existing file, its size and
// times, reads at an offset, and windows of it mapped into memory. A mapping
// of a file that another process truncates faults (SIGBUS) on the next touch
// of a page past the new end, whatever was checked before; readers of files
// they do not control therefore read windows with readAt instead.

#include "vornlib/os/Fd.h"
#include "vornlib/os/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

enum class FileError {
  NotFound,
  AccessDenied,
  NotRegular,   // a folder, device or pipe: nothing to map or walk
  StatFailed,
  ReadFailed,
  MapFailed,
  BeyondEnd,    // the range asked for is not (or no longer) inside the file
  Failed,
};
const char* toString(FileError e);

// Nanoseconds since 1970 (UTC). Creation is the birth time where the file
// system records one, else the last status change.
struct FileTimes {
  std::int64_t creation = 0;
  std::int64_t lastAccess = 0;
  std::int64_t lastWrite = 0;
};

struct FileStatus {
  std::uint64_t size = 0;
  bool regular = false;
  FileTimes times;
};

// Offsets of mapped windows are multiples of this: 64 KiB, a multiple of every
// Linux page size, so that a window of three granules holds the largest VDP
// wherever it starts.
inline constexpr std::size_t kMapGranularity = 64 * 1024;

// Opens an existing file (never creates one), close-on-exec.
Result<Fd, FileError> openExistingFile(const std::string& path, bool readOnly);
Result<FileStatus, FileError> fileStatus(int fd);
// Reads up to length bytes at offset, fewer only at the end of the file.
Result<std::size_t, FileError> readAt(int fd, std::uint64_t offset, void* buffer, std::size_t length);

// A range of a file mapped shared: what is written through it reaches the file.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& o) noexcept;
  Mapping& operator=(Mapping&& o) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  // offset: a multiple of kMapGranularity. Refused when the range reaches past
  // the file's current end.
  static Result<Mapping, FileError> map(int fd, std::uint64_t offset, std::size_t length, bool writable);

  std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  bool valid() const { return m_data != nullptr; }
  void unmap();

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

}  // namespace os
