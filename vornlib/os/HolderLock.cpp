/*
 * Tracks the holders of a named object through locks on its holder file, so that the kernel
 * answers whether anyone is left. A LifetimeLock must stay alive from open through hold, and again
 * around releaseIsLast, because probing, changing the lock and unlinking are separate steps. open
 * tries to write-lock the whole file to see whether the caller is alone, hold turns that into
 * shared locks, and releaseIsLast repeats the write-lock test to decide on removal.
 */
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

// OFD locks; they belong to the open file description, so two handles in one
// process exclude each other like two processes do. Length 0: to the end.
constexpr off_t kBinderByte = 1;

int setOfdLock(int fd, short type, off_t start = 0, off_t length = 0) {
  // The OFD commands require l_pid to be 0, which the empty braces see to.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &fl);
}

// Asks whether a write lock could be placed. That conflicts with shared and exclusive locks alike,
// so a lock of any other open file description shows up, while those taken through this fd do not.
// The kernel sets l_type to F_UNLCK when nothing is in the way.
bool someoneElseLocks(int fd, off_t start = 0, off_t length = 0) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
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
  // The owner is read from the open descriptor, not from the path, so the file checked is the file
  // returned.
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
  return takeInFolder(folder.value());
}

Result<LifetimeLock, HolderError> LifetimeLock::takeInFolder(const std::string& folder) {
  auto fd = openOwnedFile(folder + "/.lifetime", O_RDWR | O_CREAT);
  if (!fd) return Unexpected{fd.error()};
  // Waits until the current holder lets go. Each take opens the file anew, so a thread that takes
  // the lock twice would wait for itself.
  auto r = sysCall("flock", [&] { return ::flock(fd->get(), LOCK_EX); });
  if (r.failed()) {
    OS_WARN("Cannot lock %s/.lifetime: %s", folder.c_str(), errnoText(r.err).c_str());
    return Unexpected{HolderError::Failed};
  }
  return LifetimeLock(std::move(fd.value()), folder);
}

Result<HolderLock, HolderError> HolderLock::open(const LifetimeLock& lifetime, const std::string& fileName,
                                                 bool& alone) {
  HolderLock h;
  h.m_path = lifetime.folder() + "/" + fileName;
  auto fd = openOwnedFile(h.m_path, O_RDWR | O_CREAT);
  if (!fd) return Unexpected{fd.error()};
  h.m_fd = std::move(fd.value());
  // On success the write lock stays in place until hold() reduces it; on failure this handle has
  // no lock yet and hold() takes the shared one directly.
  alone = setOfdLock(h.m_fd.get(), F_WRLCK) == 0;
  return h;
}

bool HolderLock::hold(bool bind) {
  // Shared first, then the rest of the probe lock let go: no moment without a lock.
  const off_t held = bind ? kBinderByte + 1 : kBinderByte;
  // `held` is 2 with bind and 1 without: that many bytes from 0 become shared, and the range from
  // `held` to the end is unlocked.
  if (setOfdLock(m_fd.get(), F_RDLCK, 0, held) == 0 && setOfdLock(m_fd.get(), F_UNLCK, held) == 0) return true;
  OS_WARN("Cannot hold %s: %s", m_path.c_str(), errnoText(errno).c_str());
  return false;
}

bool HolderLock::othersHold() const { return m_fd.valid() && someoneElseLocks(m_fd.get()); }

bool HolderLock::binderHolds() const { return m_fd.valid() && someoneElseLocks(m_fd.get(), kBinderByte, 1); }

bool HolderLock::releaseIsLast() {
  if (!m_fd.valid()) return false;
  // The handle's own shared lock is converted and does not stand in the way; only locks of others
  // make this fail. The unlink comes before the reset, while the write lock is still held.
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
