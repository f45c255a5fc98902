#include "vornlib/os/WaiterFifo.h"

#include "vornlib/os/HolderLock.h"
#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace os {

namespace {

std::uint32_t randomNonce() {
  std::uint32_t n = 0;
  auto r = sysCall("getrandom", [&] { return ::getrandom(&n, sizeof n, 0); });
  if (r.failed() || r.value != sizeof n) n = static_cast<std::uint32_t>(::gettid()) * 2654435761u ^ static_cast<std::uint32_t>(::clock());
  n &= 0x7fffffffu;
  return n == 0 ? 1 : n;
}

void warnOnce(std::atomic<bool>& flag, const char* what, const std::string& path, int err) {
  if (flag.exchange(true)) return;
  OS_WARN("%s %s: %s (further failures not logged)", what, path.c_str(), errnoText(err).c_str());
}

bool isOurFifo(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid();
}

thread_local WaiterFifo t_fifo;

}  // namespace

std::string waiterFifoPath(const std::string& folder, std::uint64_t key) {
  char name[48];
  std::snprintf(name, sizeof name, "/w.%" PRIu32 ".%08" PRIx32, static_cast<std::uint32_t>(key >> 32),
                static_cast<std::uint32_t>(key));
  return folder + name;
}

WaiterFifo::~WaiterFifo() { remove(); }

void WaiterFifo::remove() {
  // A forked child inherited the parent's FIFO: the name is not the child's to remove.
  if (!m_path.empty() && m_pid == ::getpid()) ::unlink(m_path.c_str());
  m_read.reset();
  m_write.reset();
  m_path.clear();
  m_folder.clear();
  m_key = 0;
}

WaiterFifo* WaiterFifo::forThisThread(const std::string& folder) {
  WaiterFifo& f = t_fifo;
  if (f.m_key != 0 && f.m_pid == ::getpid() && f.m_folder == folder) return &f;
  if (f.m_pid != ::getpid()) {
    f.m_pid = 0;  // never unlink what the parent made
    f.m_path.clear();
  }
  f.remove();
  return f.make(folder) ? &f : nullptr;
}

bool WaiterFifo::make(const std::string& folder) {
  static std::atomic<bool> warned{false};
  // The cleaner of dead objects probes FIFOs under this lock: it must never
  // find this one made and not yet opened, and remove it.
  auto lifetime = LifetimeLock::takeInFolder(folder);
  if (!lifetime) return false;
  m_pid = ::getpid();
  auto tid = static_cast<std::uint64_t>(::gettid());
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::uint64_t key = tid << 32 | randomNonce();
    std::string path = waiterFifoPath(folder, key);
    if (::mkfifo(path.c_str(), 0600) != 0) {
      if (errno == EEXIST) continue;
      warnOnce(warned, "Cannot create waiter FIFO", path, errno);
      return false;
    }
    m_path = path;  // from here on remove() cleans up
    auto r = sysCall("open", [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW); });
    if (!r.failed()) m_read.reset(static_cast<int>(r.value));
    auto w = sysCall("open", [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW); });
    if (!w.failed()) m_write.reset(static_cast<int>(w.value));
    if (r.failed() || w.failed() || !isOurFifo(m_read.get())) {
      warnOnce(warned, "Cannot open waiter FIFO", path, r.failed() ? r.err : w.failed() ? w.err : EPERM);
      remove();
      return false;
    }
    m_folder = folder;
    m_key = key;
    return true;
  }
  warnOnce(warned, "No free waiter FIFO name in", folder, EEXIST);
  return false;
}

void WaiterFifo::drain() {
  char buf[64];
  while (::read(m_read.get(), buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) {
  }
}

namespace {

// A waiter that died leaves a FIFO without reader; writing to it would raise
// SIGPIPE. Ignored once, unless the program installed a handler of its own.
void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
  });
}

enum class OpenOutcome { Opened, Gone, Failed };

OpenOutcome openWriteEnd(const std::string& path, Fd& out) {
  static std::atomic<bool> warned{false};
  auto r = sysCall("open", [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW); });
  if (r.failed()) {
    if (r.err == ENXIO || r.err == ENOENT) return OpenOutcome::Gone;
    warnOnce(warned, "Cannot open waiter FIFO", path, r.err);
    return OpenOutcome::Failed;
  }
  out.reset(static_cast<int>(r.value));
  if (isOurFifo(out.get())) return OpenOutcome::Opened;
  warnOnce(warned, "Refusing waiter FIFO", path, EPERM);
  out.reset();
  return OpenOutcome::Failed;
}

// Write ends by waiter key. Ends of waiters that ended are swept out whenever
// a new end comes in (one poll over all), so a process that many short-lived
// waiters set keeps no descriptor of theirs; bounded all the same.
class WriteEnds {
 public:
  WakeOutcome wake(const std::string& folder, std::uint64_t key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ends.find(key);
    if (it == m_ends.end()) {
      Fd fd;
      OpenOutcome o = openWriteEnd(waiterFifoPath(folder, key), fd);
      if (o != OpenOutcome::Opened) return o == OpenOutcome::Gone ? WakeOutcome::Dead : WakeOutcome::Failed;
      sweep();
      it = m_ends.emplace(key, std::move(fd)).first;
    }
    return writeByte(it);
  }

 private:
  static constexpr std::size_t kMaxEnds = 64;

  WakeOutcome writeByte(std::unordered_map<std::uint64_t, Fd>::iterator it) {
    static std::atomic<bool> warned{false};
    const char byte = 1;
    auto r = sysCall("write", [&] { return ::write(it->second.get(), &byte, 1); });
    if (!r.failed() || r.err == EAGAIN) return WakeOutcome::Woken;  // EAGAIN: full, so readable already
    m_ends.erase(it);
    if (r.err == EPIPE) return WakeOutcome::Dead;
    warnOnce(warned, "Cannot wake waiter FIFO", "", r.err);
    return WakeOutcome::Failed;
  }

  // A write end whose reader is gone polls as POLLERR.
  void sweep() {
    if (m_ends.empty()) return;
    pollfd polls[kMaxEnds];
    nfds_t n = 0;
    for (auto& [key, fd] : m_ends)
      if (n < kMaxEnds) polls[n++] = {fd.get(), POLLOUT, 0};
    if (::poll(polls, n, 0) > 0) {
      nfds_t i = 0;
      for (auto it = m_ends.begin(); it != m_ends.end() && i < n; ++i) {
        const bool gone = polls[i].revents & (POLLERR | POLLNVAL);
        it = gone ? m_ends.erase(it) : std::next(it);
      }
    }
    if (m_ends.size() >= kMaxEnds) m_ends.clear();
  }

  std::mutex m_mutex;
  std::unordered_map<std::uint64_t, Fd> m_ends;
};

WriteEnds& writeEnds() {
  static WriteEnds* ends = new WriteEnds;  // never destroyed: setters may run during exit
  return *ends;
}

}  // namespace

WakeOutcome wakeWaiter(const std::string& folder, std::uint64_t key) {
  ignoreSigpipeOnce();
  return writeEnds().wake(folder, key);
}

bool waiterIsGone(const std::string& folder, std::uint64_t key) {
  Fd fd;
  return openWriteEnd(waiterFifoPath(folder, key), fd) == OpenOutcome::Gone;
}

}  // namespace os
