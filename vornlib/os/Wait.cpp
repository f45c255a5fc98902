#include "vornlib/os/Wait.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"
#include "vornlib/os/ThreadIdentity.h"
#include "vornlib/os/WaitRecord.h"
#include "vornlib/os/WaiterFifo.h"

#include <poll.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace os {

namespace rec = wait_record;

struct WaitAccess {
  static std::byte* record(const WaitItem& w) { return w.m_sync ? w.m_sync->m_record : nullptr; }
  static const std::string& folder(const WaitItem& w) { return w.m_sync->m_folder; }
  static Timer* timer(const WaitItem& w) { return w.m_timer; }
  static int fd(const WaitItem& w) { return w.m_timer ? w.m_timer->m_fd.get() : w.m_fd; }
  static short events(const WaitItem& w) {
    if (w.m_timer) return POLLIN;
    return static_cast<short>((w.m_interest & kReadable ? POLLIN : 0) | (w.m_interest & kWritable ? POLLOUT : 0));
  }
  static bool consume(Timer& t) { return t.consume(); }
};

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// With a full slot table a waiter cannot be woken, so it looks this often.
constexpr std::chrono::nanoseconds kFallbackPoll = std::chrono::milliseconds(1);
// An announced waiter looks this often all the same: a setter that cannot
// open its FIFO (its descriptor table full) leaves it asleep otherwise. Ten
// wake-ups a second cost a sleeping thread about 20 us of CPU a second,
// nothing measurable on an idle system, and bound such a late wake-up well
// below any protocol time-out.
constexpr std::chrono::nanoseconds kRecheck = std::chrono::milliseconds(100);

void warnOnce(std::atomic<bool>& flag, const char* message) {
  if (!flag.exchange(true)) OS_WARN("%s (logged once)", message);
}

class Deadline {
 public:
  explicit Deadline(int timeoutMs)
      : m_infinite(timeoutMs < 0), m_end(Clock::now() + std::chrono::milliseconds(m_infinite ? 0 : timeoutMs)) {}
  bool passed() const { return !m_infinite && Clock::now() >= m_end; }
  // Time left for one poll, at most `cap` when cap > 0; false: no limit at all.
  bool left(std::chrono::nanoseconds cap, timespec& ts) const {
    if (m_infinite && cap.count() <= 0) return false;
    auto ns = m_infinite ? cap : std::max(std::chrono::nanoseconds(0), m_end - Clock::now());
    if (cap.count() > 0) ns = std::min(ns, cap);
    ts = {static_cast<time_t>(ns.count() / 1'000'000'000), static_cast<long>(ns.count() % 1'000'000'000)};
    return true;
  }

 private:
  bool m_infinite;
  Clock::time_point m_end;
};

// A spinning thread is not announced, so its setters skip the wake-up write
// (about 1.5 us each, which would otherwise bound a pool at well under a
// million VDPs per second). The budget: the full maxNs while waits are
// answered within it, a quarter of the last one after each miss, so an idle
// stream costs one spin and a short geometric tail, then nothing.
struct SpinState {
  std::int64_t maxNs = 0;
  std::int64_t budgetNs = 0;
};
thread_local SpinState t_spin;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Few cores: a spinner must leave its core to the setter it waits for.
bool fewCores() {
  static const bool few = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return true;
    return CPU_COUNT(&set) <= 2;
  }();
  return few;
}

int spinForObjects(std::span<const WaitItem> items, std::int64_t budgetNs);
void learnSpin(bool answered, std::int64_t waitedNs);

bool onlyObjects(std::span<const WaitItem> items) {
  for (const WaitItem& w : items)
    if (!WaitAccess::record(w)) return false;
  return true;
}

int consumeFirstObject(std::span<const WaitItem> items) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (rec::tryConsume(WaitAccess::record(items[i]))) return static_cast<int>(i);
  return -1;
}

bool anyObjectSignalled(std::span<const WaitItem> items) {
  for (const WaitItem& w : items)
    if (std::byte* r = WaitAccess::record(w); r && rec::isSignalled(r)) return true;
  return false;
}

// Waiter FIFOs live in one namespace folder: objects of two namespaces cannot
// share a wait.
bool commonFolder(std::span<const WaitItem> items, const std::string*& folder) {
  folder = nullptr;
  for (const WaitItem& w : items) {
    if (!WaitAccess::record(w)) continue;
    if (!folder) folder = &WaitAccess::folder(w);
    else if (*folder != WaitAccess::folder(w)) return false;
  }
  return true;
}

// The calling thread's announcements in the records it waits on, withdrawn
// on every way out of the wait.
class Announcements {
 public:
  Announcements(std::span<const WaitItem> items, const std::string* folder, WaiterFifo* fifo) : m_items(items) {
    static std::atomic<bool> warnedFull{false};
    if (!folder) return;
    m_complete = fifo != nullptr;
    if (!fifo) return;
    m_key = fifo->key();
    fifo->drain();
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::byte* r = WaitAccess::record(items[i]);
      m_slots[i] = r ? rec::announce(r, *folder, m_key) : -1;
      if (r && m_slots[i] < 0) m_complete = false;
    }
    if (!m_complete) warnOnce(warnedFull, "All waiter slots of an object are taken: waiting by polling");
  }
  ~Announcements() {
    if (m_key == 0) return;
    for (std::size_t i = 0; i < m_items.size(); ++i)
      if (m_slots[i] >= 0) rec::withdraw(WaitAccess::record(m_items[i]), m_slots[i], m_key);
  }
  Announcements(const Announcements&) = delete;
  Announcements& operator=(const Announcements&) = delete;
  // False: some object cannot wake this thread, which must poll.
  bool complete() const { return m_complete; }

 private:
  std::span<const WaitItem> m_items;
  std::uint64_t m_key = 0;
  bool m_complete = true;
  int m_slots[kMaxWaitItems] = {};
};

struct PollSet {
  pollfd fds[kMaxWaitItems + 1];
  int slotOf[kMaxWaitItems];  // item -> index in fds, -1 for objects
  nfds_t count = 0;
};

void buildPollSet(std::span<const WaitItem> items, WaiterFifo* fifo, PollSet& ps) {
  ps.fds[0] = {fifo ? fifo->fd() : -1, POLLIN, 0};  // poll skips a negative fd
  ps.count = 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ps.slotOf[i] = -1;
    if (WaitAccess::record(items[i])) continue;
    ps.slotOf[i] = static_cast<int>(ps.count);
    ps.fds[ps.count++] = {WaitAccess::fd(items[i]), WaitAccess::events(items[i]), 0};
  }
}

WaitResult firstSignalled(std::span<const WaitItem> items, const PollSet& ps) {
  static std::atomic<bool> warnedInvalid{false};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WaitItem& w = items[i];
    if (std::byte* r = WaitAccess::record(w)) {
      if (rec::tryConsume(r)) return WaitResult::signalled(static_cast<int>(i));
      continue;
    }
    short revents = ps.fds[ps.slotOf[i]].revents;
    if (revents & POLLNVAL) {
      warnOnce(warnedInvalid, "A wait was given a descriptor that is not open");
      return WaitResult::failed();
    }
    if (Timer* t = WaitAccess::timer(w)) {
      if ((revents & POLLIN) && WaitAccess::consume(*t)) return WaitResult::signalled(static_cast<int>(i));
      continue;
    }
    if (revents & (ps.fds[ps.slotOf[i]].events | POLLERR | POLLHUP)) return WaitResult::signalled(static_cast<int>(i));
  }
  return WaitResult::timeout();
}

int spinForObjects(std::span<const WaitItem> items, std::int64_t budgetNs) {
  const std::int64_t until = nowNs() + budgetNs;
  const unsigned yieldEvery = fewCores() ? 64 : 1024;
  for (unsigned i = 1;; ++i) {
    for (std::size_t k = 0; k < items.size(); ++k)
      if (std::byte* r = WaitAccess::record(items[k]); rec::isSignalled(r) && rec::tryConsume(r))
        return static_cast<int>(k);
    cpuRelax();
    if (i % 32 != 0) continue;
    if (nowNs() >= until) return -1;
    if (i % yieldEvery == 0) std::this_thread::yield();
  }
}

void learnSpin(bool answered, std::int64_t waitedNs) {
  SpinState& s = t_spin;
  if (answered && waitedNs <= s.maxNs) s.budgetNs = s.maxNs;
  else s.budgetNs /= 4;
}

WaitResult waitLoop(std::span<const WaitItem> items, WaiterFifo* fifo, bool wakeable, const Deadline& deadline) {
  static std::atomic<bool> warnedPoll{false};
  PollSet ps;
  buildPollSet(items, fifo, ps);
  const auto cap = !wakeable ? kFallbackPoll : fifo ? kRecheck : std::chrono::nanoseconds(0);
  for (;;) {
    const bool ready = anyObjectSignalled(items);
    // Retried on EINTR with the time left to the same deadline.
    auto r = sysCall("ppoll", [&] {
      timespec ts{0, 0};
      bool limited = ready || deadline.left(cap, ts);
      return ::ppoll(ps.fds, ps.count, limited ? &ts : nullptr, nullptr);
    });
    if (r.failed()) {
      warnOnce(warnedPoll, "A wait failed in poll");
      return WaitResult::failed();
    }
    // Drained before the states are checked: a wake-up written after the
    // check stays in the FIFO for the next poll.
    if (fifo && (ps.fds[0].revents & POLLIN)) fifo->drain();
    WaitResult res = firstSignalled(items, ps);
    if (res.kind != WaitResult::Kind::Timeout) return res;
    if (deadline.passed()) return res;
  }
}

}  // namespace

WaitResult waitForMultiple(std::span<const WaitItem> items, int timeoutMs) {
  static std::atomic<bool> warnedItems{false};
  static std::atomic<bool> warnedFolders{false};
  if (items.empty() || items.size() > kMaxWaitItems) {
    warnOnce(warnedItems, "A wait needs 1 to 64 objects");
    return WaitResult::failed();
  }
  const bool objects = onlyObjects(items);
  if (objects) {
    if (int i = consumeFirstObject(items); i >= 0) return WaitResult::signalled(i);
    if (timeoutMs == 0) return WaitResult::timeout();
  }
  // Only a wait on objects alone spins: a descriptor or timer is not seen
  // without a poll.
  const bool spins = objects && t_spin.maxNs > 0;
  const std::int64_t entered = spins ? nowNs() : 0;
  if (spins && t_spin.budgetNs > 0) {
    std::int64_t budget = t_spin.budgetNs;
    if (timeoutMs > 0) budget = std::min<std::int64_t>(budget, std::int64_t(timeoutMs) * 1'000'000);
    if (int i = spinForObjects(items, budget); i >= 0) {
      learnSpin(true, 0);
      return WaitResult::signalled(i);
    }
    // The spin counts against the time-out.
    if (timeoutMs > 0) timeoutMs = std::max(0, timeoutMs - static_cast<int>((nowNs() - entered) / 1'000'000));
  }
  const std::string* folder = nullptr;
  if (!commonFolder(items, folder)) {
    warnOnce(warnedFolders, "A wait cannot mix objects of two namespaces");
    return WaitResult::failed();
  }
  Deadline deadline(timeoutMs);
  WaiterFifo* fifo = folder ? WaiterFifo::forThisThread(*folder) : nullptr;
  WaitResult res;
  {
    Announcements announced(items, folder, fifo);
    res = waitLoop(items, fifo, announced.complete(), deadline);
  }
  if (spins) learnSpin(res.kind == WaitResult::Kind::Signalled, nowNs() - entered);
  return res;
}

WaitResult waitForMultiple(std::initializer_list<WaitItem> items, int timeoutMs) {
  return waitForMultiple(std::span<const WaitItem>(items.begin(), items.size()), timeoutMs);
}

WaitResult waitForSingle(const WaitItem& item, int timeoutMs) {
  return waitForMultiple(std::span<const WaitItem>(&item, 1), timeoutMs);
}

void setWaitSpin(std::int64_t maxNs) {
  if (maxNs < 0) maxNs = 0;
  if (t_spin.maxNs == maxNs) return;
  t_spin = {maxNs, maxNs};
}

std::int64_t waitSpin() { return t_spin.maxNs; }

}  // namespace os
