#include "vornlib/base/VornLog.h"

#include "vornlib/os/OsLog.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

// A registration. Nodes stay put while a delivery is inside their OnMessage
// (busy > 0); a removed node is unlinked by whoever sees it idle last.
struct VornLog::SubscriberNode {
  VornLogSubscriber* subscriber;
  SubscriberNode* next = nullptr;
  int busy = 0;      // deliveries inside OnMessage, on any thread
  int removers = 0;  // RemoveSubscriber calls waiting for it
  bool removed = false;
};

struct VornLog::Delivery {
  int level;
  const char* file;
  int line;
  const os::LocalTime* time;
  const char* message;
  int slot;
  int newest;
};

namespace {

std::atomic<VornLog*> g_moduleLog{nullptr};

// The location of SetLocation, per thread, tagged with the log it was meant for.
struct RecordedLocation {
  const VornLog* log;
  char file[VornLog::kFileChars + 1];
  int line;
  int level;
};
thread_local RecordedLocation t_location{};

// Deliveries in progress on this thread, innermost first: a subscriber that
// removes itself from inside OnMessage must not wait for its own call.
struct DeliveryFrame {
  const void* node;
  DeliveryFrame* outer;
};
thread_local DeliveryFrame* t_deliveries = nullptr;

int deliveriesOnThisThread(const void* node) {
  int n = 0;
  for (const DeliveryFrame* f = t_deliveries; f; f = f->outer)
    if (f->node == node) ++n;
  return n;
}

// newest counts past the ring size and must not overflow int: step back by a
// multiple of the ring size, so the slots keep rotating and the ring stays full.
constexpr std::int64_t kRollback = std::int64_t(VornLog::size) * (INT_MAX / VornLog::size / 2);

int nextEntryNumber(int current) {
  std::int64_t next = std::int64_t(current) + 1;
  if (next > INT_MAX) next -= kRollback;
  if (next < 0) next = 0;  // a pane that set newest below -1
  return static_cast<int>(next);
}

int slotOf(int i) {
  int slot = i % VornLog::size;
  return slot < 0 ? slot + VornLog::size : slot;
}

void copyText(char* out, std::size_t outSize, const char* text) {
  std::size_t n = text ? strnlen(text, outSize - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

void warningSink(const char* file, int line, const char* message) {
  if (VornLog* log = GetVornLog()) log->LogAt(file, line, 0, "%s", message);
}

}  // namespace

VornLog* GetVornLog() { return g_moduleLog.load(std::memory_order_acquire); }

void FormatVornLogTime(const os::LocalTime& time, char* out, std::size_t outSize) {
  double x = time.second + time.milliseconds * 0.001;
  int whole = static_cast<int>(x);
  int hundredths = static_cast<int>((x - whole) * 100);
  int fields[4] = {time.hour, time.minute, whole, hundredths};
  // Every entry is stamped: digits written by hand save about a quarter of a
  // log call against snprintf, which stays for out-of-range records.
  if (outSize < 12 || fields[0] > 99 || fields[1] > 99 || fields[2] > 99) {
    std::snprintf(out, outSize, "%02d:%02d:%02d.%02d", fields[0], fields[1], fields[2], fields[3]);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    out[3 * i] = char('0' + fields[i] / 10);
    out[3 * i + 1] = char('0' + fields[i] % 10);
    out[3 * i + 2] = i < 2 ? ':' : i == 2 ? '.' : '\0';
  }
}

VornLog::VornLog() : m_entries(new Entry[size]) {
  // The first reading of the time zone allocates; do it here, not in a log call.
  os::localTimeNow();
  VornLog* none = nullptr;
  if (g_moduleLog.compare_exchange_strong(none, this, std::memory_order_acq_rel))
    os::setLogSink(&warningSink);
}

VornLog::~VornLog() {
  VornLog* self = this;
  if (g_moduleLog.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel))
    os::setLogSink(nullptr);
  for (SubscriberNode* n = m_head; n;) delete std::exchange(n, n->next);
}

void VornLog::SetLocation(const char* file, int line, int level) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  t_location.log = this;
  copyText(t_location.file, sizeof t_location.file, file);
  t_location.line = line;
  t_location.level = level;
}

int VornLog::Log(const char* format, ...) {
  if (!enabled.load(std::memory_order_relaxed)) return 0;
  int level = t_location.log == this ? t_location.level : 0;
  va_list args;
  va_start(args, format);
  Append(level, format, args);
  va_end(args);
  return 0;
}

int VornLog::LogAt(const char* file, int line, int level, const char* format, ...) {
  if (!enabled.load(std::memory_order_relaxed)) return 0;
  char cut[kFileChars + 1];
  copyText(cut, sizeof cut, file);
  va_list args;
  va_start(args, format);
  Emit(cut, line, level, format, args);
  va_end(args);
  return 0;
}

int VornLog::Append(int level, const char* format, va_list args) {
  bool mine = t_location.log == this;
  return Emit(mine ? t_location.file : "", mine ? t_location.line : 0, level, format, args);
}

int VornLog::Emit(const char* file, int line, int level, const char* format, va_list args) {
  if (!format) return 0;
  char message[kMessageChars + 1];
  int formatted = std::vsnprintf(message, sizeof message, format, args);
  if (formatted <= 0) return 0;  // empty, or a conversion that failed
  std::size_t length = formatted > kMessageChars ? kMessageChars : std::size_t(formatted);

  os::LocalTime now = os::localTimeNow();
  char time[kTimeBytes] = {};
  FormatVornLogTime(now, time, sizeof time);

  Delivery d{level, file, line, &now, message, 0, 0};
  Store(level, time, message, length, d.slot, d.newest);
  Notify(d);
  return 0;
}

void VornLog::Store(int level, const char* time, const char* message, std::size_t length,
                    int& slot, int& stored) {
  if (level > threshold.load(std::memory_order_relaxed)) {
    stored = newest.load(std::memory_order_acquire);
    // Truncating division on purpose: -1 while the log is empty.
    slot = stored % size;
    return;
  }
  std::lock_guard lock(m_ringLock);
  int next = nextEntryNumber(newest.load(std::memory_order_relaxed));
  Entry& e = m_entries[slotOf(next)];
  e.level = level;
  std::memcpy(e.time, time, kTimeBytes);
  std::memcpy(e.message, message, length);
  e.message[length] = '\0';
  // Published after the texts, so a reader of newest finds the entry complete.
  newest.store(next, std::memory_order_release);
  stored = next;
  slot = slotOf(next);
}

void VornLog::Notify(const Delivery& d) {
  if (m_liveSubscribers.load(std::memory_order_relaxed) == 0) return;
  std::unique_lock lock(m_subscribersLock);
  for (SubscriberNode* n = m_head; n;) {
    if (n->removed) {
      n = n->next;
      continue;
    }
    ++n->busy;
    lock.unlock();
    DeliveryFrame frame{n, t_deliveries};
    t_deliveries = &frame;
    try {
      n->subscriber->OnMessage(d.level, d.file, d.line, d.time, d.message, d.slot, d.newest);
    } catch (...) {
      // A failing pane must not take the logging thread down with it.
    }
    t_deliveries = frame.outer;
    lock.lock();
    SubscriberNode* next = n->next;
    --n->busy;
    if (n->removed) {
      if (n->busy == 0 && n->removers == 0) Unlink(n);
      m_subscriberIdle.notify_all();
    }
    n = next;
  }
}

void VornLog::AddSubscriber(VornLogSubscriber* subscriber) {
  auto* node = new SubscriberNode{subscriber};
  std::lock_guard lock(m_subscribersLock);
  (m_tail ? m_tail->next : m_head) = node;
  m_tail = node;
  m_liveSubscribers.fetch_add(1, std::memory_order_relaxed);
}

void VornLog::RemoveSubscriber(VornLogSubscriber* subscriber) {
  std::unique_lock lock(m_subscribersLock);
  SubscriberNode* n = m_head;
  while (n && (n->removed || n->subscriber != subscriber)) n = n->next;
  if (!n) return;
  n->removed = true;
  m_liveSubscribers.fetch_sub(1, std::memory_order_relaxed);
  int own = deliveriesOnThisThread(n);
  ++n->removers;
  m_subscriberIdle.wait(lock, [&] { return n->busy == own; });
  --n->removers;
  // With calls of this thread still inside it, the last of them unlinks it.
  if (n->busy == 0 && n->removers == 0) Unlink(n);
}

// Called with m_subscribersLock held.
void VornLog::Unlink(SubscriberNode* node) {
  SubscriberNode* prev = nullptr;
  for (SubscriberNode* n = m_head; n != node; n = n->next) prev = n;
  (prev ? prev->next : m_head) = node->next;
  if (m_tail == node) m_tail = prev;
  delete node;
}

void VornLog::Clear() {
  std::lock_guard lock(m_ringLock);
  newest.store(-1, std::memory_order_release);
}

const VornLog::Entry& VornLog::EntryAt(int i) const { return m_entries[slotOf(i)]; }

int VornLog::GetEntryLevel(int i) const { return EntryAt(i).level; }
const char* VornLog::GetEntryTime(int i) const { return EntryAt(i).time; }
const char* VornLog::GetEntryCode(int i) const { return EntryAt(i).code; }
const char* VornLog::GetEntryMessage(int i) const { return EntryAt(i).message; }

namespace {

// Only the used bytes: a copy per shown row must stay cheap under the lock.
void copyEntry(const VornLogEntry& from, VornLogEntry& to) {
  to.level = from.level;
  copyText(to.time, sizeof to.time, from.time);
  copyText(to.code, sizeof to.code, from.code);
  copyText(to.message, sizeof to.message, from.message);
}

}  // namespace

VornLogEntry VornLog::CopyEntry(int i) const {
  VornLogEntry copy;
  std::lock_guard lock(m_ringLock);
  copyEntry(EntryAt(i), copy);
  return copy;
}

int VornLog::CopyEntries(int first, int last, std::vector<VornLogEntry>& out) const {
  std::lock_guard lock(m_ringLock);
  int current = newest.load(std::memory_order_relaxed);
  std::int64_t from = std::max<std::int64_t>({first, std::int64_t(current) - (size - 1), 0});
  std::int64_t to = std::min(last, current);
  if (from > to) return 0;
  std::size_t start = out.size();
  out.resize(start + std::size_t(to - from + 1));
  for (std::int64_t i = from; i <= to; ++i) copyEntry(EntryAt(int(i)), out[start + std::size_t(i - from)]);
  return int(to - from + 1);
}
