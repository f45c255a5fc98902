/*
 * Saves a file by writing a temporary one in the same folder and renaming it over the target. The
 * calls go create, write as often as needed, then commit; the first write error is kept and makes
 * commit fail. Destroying the object without a successful commit removes the temporary file.
 */
#include "vornlib/os/AtomicFile.h"

#include "vornlib/os/SysCall.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x". The temporary file must share
// the target's folder because rename can't cross file systems.
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

AtomicFile::AtomicFile(int fd, std::string path, std::string temporary)
    : m_fd(fd), m_path(std::move(path)), m_temporary(std::move(temporary)) {}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : m_fd(o.m_fd), m_path(std::move(o.m_path)), m_temporary(std::move(o.m_temporary)), m_error(std::move(o.m_error)) {
  // The source gives up both descriptor and name, or its destructor would close and delete the
  // file now owned here.
  o.m_fd = -1;
  o.m_temporary.clear();
}

AtomicFile::~AtomicFile() { discard(); }

Result<AtomicFile, std::string> AtomicFile::create(const std::string& path, unsigned mode) {
  std::string temporary = folderOf(path) + "/.synaptra-save-XXXXXX";
  // mkostemp replaces the X's in place, so temporary holds the real name afterwards.
  auto r = sysCall("mkstemp", [&] { return ::mkostemp(temporary.data(), O_CLOEXEC); });
  if (r.failed()) return Unexpected{std::string("Cannot write into the folder of ") + path + ": " + errnoText(r.err)};
  ::fchmod(static_cast<int>(r.value), static_cast<mode_t>(mode));
  return AtomicFile(static_cast<int>(r.value), path, temporary);
}

bool AtomicFile::write(const void* data, std::size_t bytes) {
  if (!m_error.empty() || m_fd < 0) return false;
  const auto* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the rest is offered again.
  while (bytes > 0) {
    auto r = sysCall("write", [&] { return ::write(m_fd, p, bytes); });
    if (r.failed()) {
      m_error = "Cannot write " + m_path + ": " + errnoText(r.err);
      return false;
    }
    p += r.value;
    bytes -= static_cast<std::size_t>(r.value);
  }
  return true;
}

Result<void, std::string> AtomicFile::commit() {
  if (m_fd < 0) return Unexpected{std::string("Nothing to save for ") + m_path};
  if (m_error.empty()) {
    // Data is flushed before the rename, so a crash can't leave the new name on unwritten content.
    if (auto r = sysCall("fsync", [&] { return ::fsync(m_fd); }); r.failed())
      m_error = "Cannot write " + m_path + ": " + errnoText(r.err);
  }
  const int fd = m_fd;
  // Cleared before close, so discard can't close the same descriptor number twice.
  m_fd = -1;
  if (auto r = sysCall("close", [&] { return ::close(fd); }); r.failed() && m_error.empty())
    m_error = "Cannot write " + m_path + ": " + errnoText(r.err);
  if (m_error.empty()) {
    if (auto r = sysCall("rename", [&] { return ::rename(m_temporary.c_str(), m_path.c_str()); }); r.failed())
      m_error = "Cannot replace " + m_path + ": " + errnoText(r.err);
  }
  if (!m_error.empty()) {
    discard();
    return Unexpected{m_error};
  }
  m_temporary.clear();
  return {};
}

void AtomicFile::discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}

}  // namespace os
