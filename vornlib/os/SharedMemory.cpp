/*
 * Opens, maps and removes named shared memory whose lifetime follows its holder files. open()
 * takes the namespace's lifetime lock, asks the holder lock whether anyone else is alive, then
 * maps the live object or creates a fresh one; close() unmaps and unlinks the name when the last
 * holder leaves. The later functions estimate how much memory new objects may take and sweep away
 * what dead processes left behind. The lifetime lock makes each check of the holders and the act
 * that follows it one step for other openers.
 */
#include "vornlib/os/SharedMemory.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace os {

const char* toString(ShmError e) {
  switch (e) {
    case ShmError::InvalidName: return "invalid object name";
    case ShmError::Namespace: return "namespace unusable";
    case ShmError::ForeignOwner: return "owned by another user";
    case ShmError::NotFound: return "no such object";
    case ShmError::SizeMismatch: return "object size does not fit";
    case ShmError::NoMemory: return "not enough memory to back the object";
    case ShmError::Failed: return "shared memory failed";
  }
  return "unknown shared-memory error";
}

namespace {

// Must match the "r." that removeDeadObjects() and namespaceInUse() look for in the folder.
constexpr const char* kHolderPrefix = "r.";

ShmError fromHolder(HolderError e) {
  switch (e) {
    case HolderError::ForeignOwner: return ShmError::ForeignOwner;
    case HolderError::InvalidName: return ShmError::InvalidName;
    case HolderError::Namespace: return ShmError::Namespace;
    case HolderError::Failed: return ShmError::Failed;
  }
  return ShmError::Failed;
}

struct Mapped {
  void* data;
  std::size_t size;
};

Result<Mapped, ShmError> mapFd(int fd, std::size_t size, const std::string& name) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    OS_WARN("Cannot map %s (%zu bytes): %s", name.c_str(), size, errnoText(errno).c_str());
    return Unexpected{errno == ENOMEM ? ShmError::NoMemory : ShmError::Failed};
  }
  return Mapped{p, size};
}

// Needs the lifetime lock held and no live holder of the name, because it begins by unlinking
// whatever bears it. Each later failure unlinks the new object again, so no half-made one stays
// behind for openLive() to find.
Result<Mapped, ShmError> createFresh(const std::string& shmName, std::size_t size) {
  ::shm_unlink(shmName.c_str());  // left by holders that all died
  // With O_EXCL the call fails rather than adopt an object that appeared after the unlink.
  auto r = sysCall("shm_open", [&] { return ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
  if (r.failed()) {
    OS_WARN("Cannot create %s: %s", shmName.c_str(), errnoText(r.err).c_str());
    return Unexpected{ShmError::Failed};
  }
  Fd fd(static_cast<int>(r.value));
  auto t = sysCall("ftruncate", [&] { return ::ftruncate(fd.get(), static_cast<off_t>(size)); });
  // posix_fallocate returns its error number instead of setting errno, so fe holds the reason
  // whichever of the two calls failed.
  int fe = t.failed() ? t.err : ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
  if (fe != 0) {
    ::shm_unlink(shmName.c_str());
    OS_WARN("Cannot back %s with %zu bytes: %s", shmName.c_str(), size, errnoText(fe).c_str());
    return Unexpected{fe == ENOSPC || fe == ENOMEM || fe == EFBIG ? ShmError::NoMemory : ShmError::Failed};
  }
  auto m = mapFd(fd.get(), size, shmName);
  if (!m) ::shm_unlink(shmName.c_str());
  return m;
}

// Maps the object at its real size, which may exceed the least asked for. The descriptor closes on
// return; the mapping outlives it.
Result<Mapped, ShmError> openLive(const std::string& shmName, std::size_t least) {
  auto r = sysCall("shm_open", [&] { return ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0); });
  if (r.failed()) return Unexpected{r.err == ENOENT ? ShmError::NotFound : ShmError::Failed};
  Fd fd(static_cast<int>(r.value));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{ShmError::Failed};
  // The mask 077 covers every permission of group and others: mode 0600 passes, 0640 is refused.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    OS_WARN("Refusing %s: owned by another user or open to others", shmName.c_str());
    return Unexpected{ShmError::ForeignOwner};
  }
  auto have = static_cast<std::size_t>(st.st_size);
  // Zero is refused even when least is 0, since mmap cannot map an empty range.
  if (have == 0 || have < least) {
    OS_WARN("Refusing %s: %zu bytes where at least %zu are needed", shmName.c_str(), have, least);
    return Unexpected{ShmError::SizeMismatch};
  }
  return mapFd(fd.get(), have, shmName);
}

}  // namespace

// The member initialisers leave m_data null, so the close() inside the assignment finds nothing to
// release.
SharedMemory::SharedMemory(SharedMemory&& o) noexcept { *this = std::move(o); }

SharedMemory& SharedMemory::operator=(SharedMemory&& o) noexcept {
  if (this == &o) return *this;
  // Gives up the object held so far before its fields are overwritten; afterwards its mapping and
  // holder could no longer be reached. Nulling the source's m_data below makes its own close() do
  // nothing, so the mapping is released once.
  close();
  m_data = std::exchange(o.m_data, nullptr);
  m_size = std::exchange(o.m_size, 0);
  m_created = o.m_created;
  m_bound = std::exchange(o.m_bound, false);
  m_name = std::move(o.m_name);
  m_shmName = std::move(o.m_shmName);
  m_holder = std::move(o.m_holder);
  m_nsName = std::move(o.m_nsName);
  return *this;
}

SharedMemory::~SharedMemory() { close(); }

Result<SharedMemory, ShmError> SharedMemory::open(std::string_view name, std::size_t size, Mode mode,
                                                  const Initialiser& init) {
  auto ns = Namespace::current();
  if (!ns) return Unexpected{ShmError::Namespace};
  return open(ns.value(), name, size, mode, init);
}

Result<SharedMemory, ShmError> SharedMemory::open(const Namespace& ns, std::string_view name, std::size_t size,
                                                  Mode mode, const Initialiser& init, Bind bind) {
  if (!isValidObjectName(name)) return Unexpected{ShmError::InvalidName};
  if (mode == Mode::OpenOrCreate && size == 0) return Unexpected{ShmError::SizeMismatch};
  // Held until open() returns, so finding no holder, creating the object and filling it cannot
  // interleave with another opener.
  auto lifetime = LifetimeLock::take(ns);
  if (!lifetime) return Unexpected{fromHolder(lifetime.error())};

  SharedMemory shm;
  shm.m_name = std::string(name);
  shm.m_shmName = ns.shmName(name);
  shm.m_nsName = ns.name();
  bool alone = false;
  auto holder = HolderLock::open(lifetime.value(), kHolderPrefix + shm.m_name, alone);
  if (!holder) return Unexpected{fromHolder(holder.error())};

  // Starts as NotFound so that an opener who is alone skips openLive() and goes straight to the
  // branch below.
  Result<Mapped, ShmError> mapped = Unexpected{ShmError::NotFound};
  if (!alone) mapped = openLive(shm.m_shmName, size);
  // Also creates when other holders live but the shared memory itself is gone. Any other error,
  // such as a size that does not fit, is returned and leaves the existing object in place.
  if (alone || (!mapped && mapped.error() == ShmError::NotFound)) {
    if (mode == Mode::OpenExisting) {
      holder->releaseIsLast();
      if (alone) ::shm_unlink(shm.m_shmName.c_str());  // a dead holder's leftover
      return Unexpected{ShmError::NotFound};
    }
    mapped = createFresh(shm.m_shmName, size);
    shm.m_created = mapped.ok();
  }
  if (!mapped) {
    holder->releaseIsLast();
    return Unexpected{mapped.error()};
  }
  // From here on m_data is set, so an early return releases the mapping and the holder through the
  // destructor.
  shm.m_data = mapped->data;
  shm.m_size = mapped->size;
  shm.m_holder = std::move(holder.value());
  if (shm.m_created && init) init(shm.m_data, shm.m_size);
  shm.m_bound = bind == Bind::IfCreated && shm.m_created;
  if (!shm.m_holder.hold(shm.m_bound)) return Unexpected{ShmError::Failed};
  return shm;
}

void SharedMemory::close() {
  // A null m_data marks a handle that was closed, moved from or never opened, so closing twice is
  // harmless.
  if (!m_data) return;
  ::munmap(m_data, m_size);
  m_data = nullptr;
  m_bound = false;
  auto ns = Namespace::named(m_nsName);
  if (ns) {
    auto lifetime = LifetimeLock::take(ns.value());
    if (m_holder.releaseIsLast()) ::shm_unlink(m_shmName.c_str());
  } else {
    // Without its namespace the holder is let go and the shared-memory name stays; createFresh()
    // or removeDeadObjects() unlinks it later.
    m_holder = HolderLock();
  }
}

namespace {

constexpr std::uint64_t kLeastSpareBytes = 512ull << 20;

std::optional<std::uint64_t> memAvailableBytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return std::nullopt;
  std::optional<std::uint64_t> bytes;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    // Matches just the line that begins with this label; the figure is in units of 1024 bytes. A
    // file without that line gives no result.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      bytes = static_cast<std::uint64_t>(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

std::optional<BackingMemory> backingMemory() {
  struct statvfs st {};
  if (::statvfs("/dev/shm", &st) != 0) return std::nullopt;
  const auto available = memAvailableBytes();
  if (!available) return std::nullopt;
  // f_bavail counts blocks open to ordinary users, in units of f_frsize rather than f_bsize.
  return BackingMemory{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize, *available};
}

// With 8 GiB free in shared memory, 6 GiB available and 2 GiB released, room is 8 GiB, spare is 2
// GiB and the result 6 GiB. Below 2 GiB of room the fixed 512 MiB is the larger margin: 1 GiB
// leaves 512 MiB, and 512 MiB or less leaves 0.
std::uint64_t backableBytes(const BackingMemory& memory, std::uint64_t released) {
  const std::uint64_t least = std::min(memory.shmFree, memory.available);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Stops at the largest value instead of wrapping round to a small one.
  const std::uint64_t room = least > kMax - released ? kMax : least + released;
  const std::uint64_t spare = std::max(kLeastSpareBytes, room / 4);
  return room > spare ? room - spare : 0;
}

namespace {

// Collects the names first, so callers can unlink entries without disturbing a directory scan in
// progress. A folder that cannot be opened counts as empty.
std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

bool fifoHasReader(const std::string& path) {
  // Opening a FIFO for writing without O_NONBLOCK would wait until a reader came.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;  // ENXIO: nobody waits on it any more
  ::close(fd);
  return true;
}

}  // namespace

// Sweeps twice under the lifetime lock: first the holder, presence and waiter files, then shared
// memory without a holder file. Returns 0 when the lock cannot be taken.
int removeDeadObjects(const Namespace& ns) {
  auto lifetime = LifetimeLock::take(ns);
  if (!lifetime) return 0;
  const std::string& folder = lifetime->folder();
  int removed = 0;
  for (const std::string& n : folderEntries(folder)) {
    std::string path = folder + "/" + n;
    bool dead = false;
    // A waiter file is judged by whether its FIFO has a reader, the other two by their file lock.
    // Names with other prefixes, such as .lifetime, stay.
    if (startsWith(n, "w.")) dead = !fifoHasReader(path);
    else if (startsWith(n, "r.") || startsWith(n, "p.")) dead = !fileIsHeld(path);
    if (!dead) continue;
    if (startsWith(n, "r.")) ::shm_unlink(ns.shmName(n.substr(2)).c_str());
    ::unlink(path.c_str());
    ++removed;
  }
  // Shared memory with no holder file at all (a crash between the two).
  std::string prefix = ns.shmPrefix().substr(1);
  for (const std::string& n : folderEntries("/dev/shm")) {
    if (!startsWith(n, prefix)) continue;
    std::string object = n.substr(prefix.size());
    // A holder file still present here was found held in the first sweep, so its object stays.
    if (::access((folder + "/r." + object).c_str(), F_OK) == 0) continue;
    ::shm_unlink(("/" + n).c_str());
    ++removed;
  }
  return removed;
}

bool namespaceInUse(const Namespace& ns) {
  std::string folder = ns.folderPath();
  for (const std::string& n : folderEntries(folder)) {
    std::string path = folder + "/" + n;
    if ((startsWith(n, "r.") || startsWith(n, "p.")) && fileIsHeld(path)) return true;
    if (startsWith(n, "w.") && fifoHasReader(path)) return true;
  }
  return false;
}

// The lock file goes last, since removeDeadObjects() needs it and rmdir takes an empty folder
// only. Anything left over makes rmdir fail and the result false; a folder already gone counts as
// removed.
bool removeNamespaceIfDead(const Namespace& ns) {
  if (namespaceInUse(ns)) return false;
  removeDeadObjects(ns);
  std::string folder = ns.folderPath();
  ::unlink((folder + "/.lifetime").c_str());
  return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

}  // namespace os
