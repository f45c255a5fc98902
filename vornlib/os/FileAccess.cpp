/*
 * Opens existing files, reads their status, and gives access to their bytes either by copying with
 * pread or through a shared mapping. System failures are logged here and returned as a FileError.
 * Mapping::map asks fileStatus for the current size before it maps, and the resulting Mapping owns
 * the range until unmap, a move or its destructor.
 */
#include "vornlib/os/FileAccess.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace os {

const char* toString(FileError e) {
  switch (e) {
    case FileError::NotFound: return "no such file";
    case FileError::AccessDenied: return "access denied";
    case FileError::NotRegular: return "not a regular file";
    case FileError::StatFailed: return "cannot read the file's status";
    case FileError::ReadFailed: return "cannot read the file";
    case FileError::MapFailed: return "cannot map the file";
    case FileError::BeyondEnd: return "range beyond the end of the file";
    case FileError::Failed: return "file failure";
  }
  return "unknown file error";
}

namespace {

FileError openError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return FileError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return FileError::AccessDenied;
    // open reports a folder this way only when write access is asked for; opened read-only it
    // succeeds, and FileStatus::regular tells it apart.
    case EISDIR: return FileError::NotRegular;
    default: return FileError::Failed;
  }
}

std::int64_t nanoseconds(const struct statx_timestamp& t) {
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

Result<Fd, FileError> openExistingFile(const std::string& path, bool readOnly) {
  // A writable Mapping needs a descriptor opened with readOnly false, because a shared writable
  // mapping requires O_RDWR.
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  auto r = sysCall("open", [&] { return ::open(path.c_str(), flags); });
  if (r.failed()) {
    // A missing file is returned without a log entry; other failures are logged as well.
    if (r.err != ENOENT) OS_WARN("Cannot open %s: %s", path.c_str(), errnoText(r.err).c_str());
    return Unexpected{openError(r.err)};
  }
  return Fd(static_cast<int>(r.value));
}

Result<FileStatus, FileError> fileStatus(int fd) {
  struct statx st {};
  // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
  auto r = sysCall("statx", [&] {
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st);
  });
  if (r.failed()) {
    OS_WARN("Cannot read the status of descriptor %d: %s", fd, errnoText(r.err).c_str());
    return Unexpected{FileError::StatFailed};
  }
  FileStatus s;
  s.size = st.stx_size;
  s.regular = S_ISREG(st.stx_mode);
  s.times.creation = nanoseconds((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
  s.times.lastAccess = nanoseconds(st.stx_atime);
  s.times.lastWrite = nanoseconds(st.stx_mtime);
  return s;
}

// Leaves the descriptor's file position alone. Asked for 100 bytes with 60 left, it gets 60, then
// 0 at the end of the file, and returns 60; a failure discards the count of what was already read.
Result<std::size_t, FileError> readAt(int fd, std::uint64_t offset, void* buffer, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    auto r = sysCall("pread", [&] {
      return ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    });
    if (r.failed()) {
      OS_WARN("Cannot read %zu bytes at %llu of descriptor %d: %s", length - done,
              static_cast<unsigned long long>(offset + done), fd, errnoText(r.err).c_str());
      return Unexpected{FileError::ReadFailed};
    }
    if (r.value == 0) break;
    done += static_cast<std::size_t>(r.value);
  }
  return done;
}

Mapping::Mapping(Mapping&& o) noexcept
    : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}

Mapping& Mapping::operator=(Mapping&& o) noexcept {
  if (this != &o) {
    unmap();
    m_data = std::exchange(o.m_data, nullptr);
    m_size = std::exchange(o.m_size, 0);
  }
  return *this;
}

Mapping::~Mapping() { unmap(); }

Result<Mapping, FileError> Mapping::map(int fd, std::uint64_t offset, std::size_t length, bool writable) {
  // mmap refuses an empty range, and data() of a valid mapping must not be null.
  if (length == 0 || offset % kMapGranularity != 0) return Unexpected{FileError::MapFailed};
  // The size is read anew on each call, since the file may have changed. The check below compares
  // length with what is left, because offset + length could wrap: size 100,000 and offset 65,536
  // leave 34,464 bytes.
  auto st = fileStatus(fd);
  if (!st) return Unexpected{st.error()};
  // Pages wholly past the end would fault on the first touch.
  if (offset > st->size || length > st->size - offset) return Unexpected{FileError::BeyondEnd};
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  void* p = ::mmap(nullptr, length, prot, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    OS_WARN("Cannot map %zu bytes at %llu of descriptor %d: %s", length, static_cast<unsigned long long>(offset),
            fd, errnoText(errno).c_str());
    return Unexpected{FileError::MapFailed};
  }
  // The mapping no longer depends on fd, which the caller may close.
  Mapping m;
  m.m_data = static_cast<std::uint8_t*>(p);
  m.m_size = length;
  return m;
}

// Clearing both fields makes a second call, or the destructor after it, do nothing.
void Mapping::unmap() {
  if (!m_data) return;
  if (::munmap(m_data, m_size) != 0) OS_WARN("munmap failed: %s", errnoText(errno).c_str());
  m_data = nullptr;
  m_size = 0;
}

}  // namespace os
