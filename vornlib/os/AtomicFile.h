#pragma once
// A file replaced whole or not at all: written to a temporary file beside
// the target, flushed to disk, then renamed over it. A full disk or a crash
// leaves the old file as it was; a symbolic link at the target is replaced,
// never followed.

#include "vornlib/os/Result.h"

#include <cstddef>
#include <string>

namespace os {

class AtomicFile {
 public:
  // The error is a text for the user, with the path and the reason. mode:
  // the new file's permissions (0644 for shared files, 0600 for private).
  static Result<AtomicFile, std::string> create(const std::string& path, unsigned mode = 0644);

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  // False once any write has failed; later writes do nothing.
  bool write(const void* data, std::size_t bytes);
  // Flushes, closes and renames; the target is untouched on failure.
  Result<void, std::string> commit();

 private:
  AtomicFile(int fd, std::string path, std::string temporary);
  void discard();

  int m_fd = -1;
  std::string m_path;
  std::string m_temporary;
  std::string m_error;
};

}  // namespace os
