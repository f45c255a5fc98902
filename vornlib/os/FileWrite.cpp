/*
 * Wraps descriptor-based file work so that errors come back as errno values in the result. The
 * full-length reads and writes share one loop, transferFully, which tells a lambda how many bytes
 * are done and lets it make the next system call for the rest. The calls with an offset leave the
 * descriptor's position alone, while writeFully goes on from wherever the last write or seekFile
 * left it.
 */
#include "vornlib/os/FileWrite.h"

#include "vornlib/os/SysCall.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// `call(done)` must make one transfer that starts `done` bytes in. With 10 bytes wanted and calls
// that return 6 and then 4, it is called with 0 and 6 and the result is 10. If the second call
// fails instead, the result is 6 and its errno is dropped. A request for 0 bytes makes no call and
// succeeds.
template <class Call>
Result<std::size_t, int> transferFully(std::size_t bytes, Call&& call) {
  std::size_t done = 0;
  while (done < bytes) {
    auto r = call(done);
    if (r.failed()) {
      if (done == 0) return Unexpected{r.err};
      break;
    }
    // Zero means no progress, as pread reports at the end of the file; without this exit the loop
    // would never end.
    if (r.value == 0) break;
    done += static_cast<std::size_t>(r.value);
  }
  return done;
}

}  // namespace

Result<Fd, int> createFileForWriting(const std::string& path) {
  auto r = sysCall("open", [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); });
  if (r.failed()) return Unexpected{r.err};
  return Fd(static_cast<int>(r.value));
}

Result<TemporaryFile, int> createTemporaryFile(const std::string& folder, const std::string& prefix) {
  std::string name = folder;
  if (name.empty() || name.back() != '/') name += '/';
  name += prefix + "XXXXXX";
  // mkostemp overwrites the six X characters in place, so name must be writable and holds the real
  // path afterwards.
  auto r = sysCall("mkostemp", [&] { return ::mkostemp(name.data(), O_CLOEXEC); });
  if (r.failed()) return Unexpected{r.err};
  return TemporaryFile{Fd(static_cast<int>(r.value)), name};
}

Result<std::size_t, int> writeFully(int fd, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  return transferFully(bytes, [&](std::size_t done) {
    return sysCall("write", [&] { return ::write(fd, p + done, bytes - done); });
  });
}

Result<std::size_t, int> writeFullyAt(int fd, std::uint64_t offset, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  return transferFully(bytes, [&](std::size_t done) {
    // The file offset has to advance along with the buffer, since pwrite does not move a position
    // that the next call could go on from.
    return sysCall("pwrite", [&] { return ::pwrite(fd, p + done, bytes - done, off_t(offset + done)); });
  });
}

Result<std::size_t, int> readFullyAt(int fd, std::uint64_t offset, void* data, std::size_t bytes) {
  auto* p = static_cast<std::uint8_t*>(data);
  return transferFully(bytes, [&](std::size_t done) {
    return sysCall("pread", [&] { return ::pread(fd, p + done, bytes - done, off_t(offset + done)); });
  });
}

Result<std::uint64_t, int> filePosition(int fd) {
  auto r = sysCall("lseek", [&] { return ::lseek(fd, 0, SEEK_CUR); });
  if (r.failed()) return Unexpected{r.err};
  return std::uint64_t(r.value);
}

Result<void, int> seekFile(int fd, std::uint64_t position) {
  auto r = sysCall("lseek", [&] { return ::lseek(fd, off_t(position), SEEK_SET); });
  if (r.failed()) return Unexpected{r.err};
  return {};
}

Result<std::uint64_t, int> fileLength(int fd) {
  struct stat st {};
  auto r = sysCall("fstat", [&] { return ::fstat(fd, &st); });
  if (r.failed()) return Unexpected{r.err};
  return std::uint64_t(st.st_size);
}

Result<void, int> truncateFile(int fd, std::uint64_t length) {
  // A length beyond the present end extends the file with zero bytes.
  auto r = sysCall("ftruncate", [&] { return ::ftruncate(fd, off_t(length)); });
  if (r.failed()) return Unexpected{r.err};
  return {};
}

Result<void, int> syncFile(int fd) {
  auto r = sysCall("fdatasync", [&] { return ::fdatasync(fd); });
  if (r.failed()) return Unexpected{r.err};
  return {};
}

Result<void, int> closeFile(Fd& fd) {
  // Ownership leaves the Fd before close runs, so the same number cannot be closed again later,
  // when it may belong to another file. A negative number means there was nothing to close and
  // counts as success.
  const int raw = fd.release();
  if (raw < 0) return {};
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(raw) != 0) return Unexpected{errno ? errno : EIO};
  return {};
}

Result<void, int> removeFile(const std::string& path) {
  auto r = sysCall("unlink", [&] { return ::unlink(path.c_str()); });
  if (r.failed()) return Unexpected{r.err};
  return {};
}

}  // namespace os
