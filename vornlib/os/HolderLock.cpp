#include "vornlib/os/HolderLock.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

const char* toString(HolderError e) {
  switch (e) {
    case HolderError::Namespace: return "namespace unusable";
    case HolderError::InvalidName: return "invalid object name";
    case HolderError::ForeignOwner: return "owned by another user";
    case HolderError::Failed: return "holder file failed";
  }
  return "unknown holder error";
}

namespace {

// OFD locks over the whole file; they belong to the open file description, so
// two handles in one process exclude each other like two processes do.
int setOfdLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl);
}

bool someoneElseLocks(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

Result<Fd, HolderError> openOwnedFile(const std::string& path, int flags) {
  auto r = sysCall("open", [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600); });
  if (r.failed()) {
    if (r.err != ENOENT) OS_WARN("Cannot open %s: %s", path.c_str(), errnoText(r.err).c_str());
    return Unexpected{HolderError::Failed};
  }
  Fd fd(static_cast<int>(r.value));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    OS_WARN("Refusing %s: owned by another user", path.c_str());
    return Unexpected{HolderError::ForeignOwner};
  }
  return fd;
}

}  // namespace

Result<LifetimeLock, HolderError> LifetimeLock::take(const Namespace& ns) {
  auto folder = ns.folder();
  if (!folder) return Unexpected{folder.error() == NamespaceError::ForeignOwner ? HolderError::ForeignOwner
                                                                                 : HolderError::Namespace};
  auto fd = openOwnedFile(folder.value() + "/.lifetime", O_RDWR | O_CREAT);
  if (!fd) return Unexpected{fd.error()};
  auto r = sysCall("flock", [&] { return ::flock(fd->get(), LOCK_EX); });
  if (r.failed()) {
    OS_WARN("Cannot lock %s/.lifetime: %s", folder.value().c_str(), errnoText(r.err).c_str());
    return Unexpected{HolderError::Failed};
  }
  return LifetimeLock(std::move(fd.value()), std::move(folder.value()));
}

Result<HolderLock, HolderError> HolderLock::open(const LifetimeLock& lifetime, const std::string& fileName,
                                                 bool& alone) {
  HolderLock h;
  h.m_path = lifetime.folder() + "/" + fileName;
  auto fd = openOwnedFile(h.m_path, O_RDWR | O_CREAT);
  if (!fd) return Unexpected{fd.error()};
  h.m_fd = std::move(fd.value());
  alone = setOfdLock(h.m_fd.get(), F_WRLCK) == 0;
  return h;
}

bool HolderLock::hold() {
  if (setOfdLock(m_fd.get(), F_RDLCK) == 0) return true;
  OS_WARN("Cannot hold %s: %s", m_path.c_str(), errnoText(errno).c_str());
  return false;
}

bool HolderLock::othersHold() const { return m_fd.valid() && someoneElseLocks(m_fd.get()); }

bool HolderLock::releaseIsLast() {
  if (!m_fd.valid()) return false;
  bool last = setOfdLock(m_fd.get(), F_WRLCK) == 0;
  if (last) ::unlink(m_path.c_str());
  m_fd.reset();
  return last;
}

bool fileIsHeld(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  return someoneElseLocks(fd.get());
}

}  // namespace os
