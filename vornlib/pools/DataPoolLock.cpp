#include "vornlib/pools/DataPoolLock.h"

#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolRing.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Clock.h"
#include "vornlib/os/Futex.h"
#include "vornlib/os/Namespace.h"
#include "vornlib/os/RobustMutex.h"
#include "vornlib/os/Semaphore.h"
#include "vornlib/os/SharedMemory.h"
#include "vornlib/os/ThreadIdentity.h"
#include "vornlib/os/Wait.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ll = lock_layout;
namespace pl = pool_layout;

namespace {

enum SlotState : std::uint32_t { kFree = 0, kWaitWrite = 3, kActiveWrite = 4 };

// Sleeps are cut into slices; after each one the waiter looks for dead
// holders, so a crashed process costs the others one slice, not the time-out.
constexpr int kSliceMs = 20;
// A holder usually lets go within a microsecond or two (one VDP copied, or a
// reader's walk): spinning that long is far cheaper than sleeping and being
// woken (about 11 us across processes).
constexpr std::int64_t kSpinNs = 10'000;
constexpr int kYieldRounds = 20;
constexpr std::uint32_t kSemaphoreMax = 0x7FFFFFFF;

struct alignas(64) LocalBlock {
  std::byte bytes[ll::kRecordBytes];
};

void initRecord(std::byte* r) {
  std::memset(r, 0, ll::kRecordBytes);
  os::RobustMutex::construct(r + ll::kGuard);
  for (std::uint32_t i = 0; i < ll::kPinCount; ++i)
    pl::atRuntime<std::uint64_t>(r, ll::pin(i) + ll::kPinFloor).store(ll::kNoPin, std::memory_order_relaxed);
  pl::u32<ll::kMagic>(r).store(ll::kMagicValue);
}

std::atomic_ref<std::uint32_t> slotWord(std::byte* r, std::uint32_t s, std::size_t field) {
  return pl::atRuntime<std::uint32_t>(r, ll::slot(s) + field);
}
// The word a waiting writer sleeps on: its slot's state, which the grant changes.
std::uint32_t* slotStateWord(std::byte* r, std::uint32_t s) {
  return reinterpret_cast<std::uint32_t*>(r + ll::slot(s) + ll::kSlotState);
}
std::atomic_ref<std::uint64_t> slotWord64(std::byte* r, std::uint32_t s, std::size_t field) {
  return pl::atRuntime<std::uint64_t>(r, ll::slot(s) + field);
}
std::atomic_ref<std::uint32_t> pinWord(std::byte* r, std::uint32_t s, std::size_t field) {
  return pl::atRuntime<std::uint32_t>(r, ll::pin(s) + field);
}
std::atomic_ref<std::uint64_t> pinWord64(std::byte* r, std::uint32_t s, std::size_t field) {
  return pl::atRuntime<std::uint64_t>(r, ll::pin(s) + field);
}

std::uint32_t load(std::atomic_ref<std::uint32_t> w) { return w.load(std::memory_order_relaxed); }
void add(std::atomic_ref<std::uint32_t> w, std::int32_t d) {
  w.store(w.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(d), std::memory_order_relaxed);
}

std::int64_t nowMs() { return os::counterNow() / 1'000'000; }

}  // namespace

struct DataPoolLock::Shared {
  os::SharedMemory shm;
  std::unique_ptr<LocalBlock> local;
  std::optional<os::Semaphore> readSem;
  std::byte* record = nullptr;
};

// A thread keeps its pin slot from its first read until it ends or the lock
// closes, whichever comes first; the lock frees what is left at its close.
struct DataPoolLock::Pins {
  explicit Pins(DataPoolLock* l) : lock(l) {}
  // From the thread that ends: frees its slot unless the lock closed first.
  void release(std::uint32_t slot) {
    std::lock_guard<std::mutex> g(mutex);
    if (closed) return;
    lock->freePin(slot, true);
    slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
  }

  DataPoolLock* lock;
  std::mutex mutex;
  std::vector<std::uint32_t> slots;
  bool closed = false;
};

namespace {

// The calling thread's pins, one entry per lock it read through.
struct PinEntry {
  std::weak_ptr<DataPoolLock::Pins> owner;
  const DataPoolLock::Pins* key;
  std::uint32_t slot;
  std::uint32_t depth;
  std::uint64_t floor;
};

struct PinCache {
  ~PinCache() {
    for (PinEntry& e : entries)
      if (auto p = e.owner.lock()) p->release(e.slot);
  }
  PinEntry* find(const DataPoolLock::Pins* key) {
    for (std::size_t i = 0; i < entries.size();) {
      PinEntry& e = entries[i];
      // A closed lock's entry: its slot was freed at the close.
      if (e.owner.expired()) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (e.key == key) return &e;
      ++i;
    }
    return nullptr;
  }
  std::vector<PinEntry> entries;
};

thread_local PinCache t_pins;

// In-process locks by namespace and pool name: every DataPool of one private
// pool in this process must share one guard, or two opens would race on the
// counters.
std::mutex g_registryMutex;
std::map<std::string, std::weak_ptr<DataPoolLock::Shared>>& registry() {
  static std::map<std::string, std::weak_ptr<DataPoolLock::Shared>> r;
  return r;
}

}  // namespace

std::unique_ptr<DataPoolLock> DataPoolLock::Create(std::string_view poolName, std::byte* header) {
  const bool cross = IsCrossProcessName(poolName);
  std::unique_ptr<DataPoolLock> lock(new DataPoolLock(cross, header));
  lock->m_pins = std::make_shared<Pins>(lock.get());
  const std::string base(poolName);
  if (cross) {
    auto shared = std::make_shared<Shared>();
    auto shm = os::SharedMemory::open(base + "L", ll::kRecordBytes, os::SharedMemory::Mode::OpenOrCreate,
                                      [](void* p, std::size_t) { initRecord(static_cast<std::byte*>(p)); });
    auto rs = os::Semaphore::createNamed(base + "LR", 0, kSemaphoreMax);
    if (!shm || !rs) {
      VORN_LOG(0, "Cannot make the lock objects of pool %s", base.c_str());
      return nullptr;
    }
    auto* r = static_cast<std::byte*>(shm->data());
    if (shm->size() < ll::kRecordBytes || pl::u32<ll::kMagic>(r).load() != ll::kMagicValue) {
      VORN_LOG(0, "The lock record of pool %s is not one", base.c_str());
      return nullptr;
    }
    const bool fresh = shm->created();
    shared->shm = std::move(shm.value());
    shared->readSem.emplace(std::move(rs.value()));
    shared->record = r;
    lock->m_shared = std::move(shared);
    lock->m_record = r;
    // A new record means every earlier holder is gone: the header's counters
    // are leftovers.
    if (fresh) lock->startFresh();
    return lock;
  }
  auto ns = os::Namespace::current();
  if (!ns) return nullptr;
  const std::string key = ns->shmName(base + "L");
  std::lock_guard<std::mutex> g(g_registryMutex);
  auto& entry = registry()[key];
  auto shared = entry.lock();
  if (!shared) {
    shared = std::make_shared<Shared>();
    auto rs = os::Semaphore::create(0, kSemaphoreMax);
    if (!rs) return nullptr;
    shared->local = std::make_unique<LocalBlock>();
    shared->record = shared->local->bytes;
    initRecord(shared->record);
    shared->readSem.emplace(std::move(rs.value()));
    entry = shared;
    lock->m_record = shared->record;
    lock->m_shared = std::move(shared);
    lock->startFresh();
    return lock;
  }
  lock->m_record = shared->record;
  lock->m_shared = std::move(shared);
  return lock;
}

void DataPoolLock::startFresh() {
  const std::uint64_t first = pool_ring::FirstHeld(m_header);
  pl::u64<ll::kPendingFirst>(m_record).store(first);
  pl::u64<ll::kPinsCleared>(m_record).store(first);
  pl::u32<ll::kPinsActive>(m_record).store(0);
  mirror();
  mirrorReaders();
}

DataPoolLock::~DataPoolLock() {
  if (m_pins && m_record) {
    std::lock_guard<std::mutex> g(m_pins->mutex);
    for (std::uint32_t s : m_pins->slots) freePin(s, true);
    m_pins->slots.clear();
    m_pins->closed = true;
  }
  if (m_crossProcess || !m_shared) return;
  std::lock_guard<std::mutex> g(g_registryMutex);
  m_shared.reset();
  // Drop expired entries so that a later open of the name starts fresh.
  for (auto it = registry().begin(); it != registry().end();)
    it = it->second.expired() ? registry().erase(it) : std::next(it);
}

bool DataPoolLock::takeGuard() {
  switch (os::RobustMutex(m_record + ll::kGuard).lock()) {
    case os::LockResult::Locked: return true;
    case os::LockResult::Abandoned:
      // Its owner died between two changes: rebuild from the slots.
      VORN_LOG(0, "Pool lock guard abandoned by a dead process; repairing the lock");
      reclaimDead(true);
      return true;
    default: return false;
  }
}

bool DataPoolLock::LockGuard() { return takeGuard(); }
void DataPoolLock::UnlockGuard() { os::RobustMutex(m_record + ll::kGuard).unlock(); }

// ---- Readers: pins -------------------------------------------------------

bool DataPoolLock::AcquireRead() {
  std::uint64_t floor;
  return Pin(PendingFirst(), floor);
}

void DataPoolLock::ReleaseRead() { Unpin(); }

std::uint64_t DataPoolLock::PendingFirst() const {
  return pl::u64<ll::kPendingFirst>(m_record).load(std::memory_order_acquire);
}

bool DataPoolLock::Pin(std::uint64_t floor, std::uint64_t& floorOut) {
  PinEntry* e = t_pins.find(m_pins.get());
  if (!e) {
    const int s = claimPin();
    if (s < 0) {
      VORN_LOG(0, "Pool lock: no free pin slot for another reading thread");
      return false;
    }
    {
      std::lock_guard<std::mutex> g(m_pins->mutex);
      m_pins->slots.push_back(static_cast<std::uint32_t>(s));
    }
    t_pins.entries.push_back({m_pins, m_pins.get(), static_cast<std::uint32_t>(s), 0, ll::kNoPin});
    e = &t_pins.entries.back();
  }
  const std::uint64_t held = e->depth > 0 ? e->floor : ll::kNoPin;
  ++e->depth;
  if (held != ll::kNoPin && floor >= held) {
    floorOut = floor;
    return true;
  }
  if (held == ll::kNoPin) pl::u32<ll::kPinsActive>(m_record).fetch_add(1);
  // Paired with AwaitDrop: either the writer sees this floor or this load sees
  // the writer's drop. A nested pin may lower the floor, never above what the
  // outer one already holds.
  auto word = pinWord64(m_record, e->slot, ll::kPinFloor);
  auto pending = pl::u64<ll::kPendingFirst>(m_record);
  std::uint64_t f = floor;
  bool raised = false;
  word.store(f);
  for (;;) {
    const std::uint64_t p = pending.load();
    if (p <= f || f == held) break;
    f = std::min(p, held);
    word.store(f);
    raised = true;
  }
  // A writer may be waiting for exactly this floor to move.
  if (raised) wakePinWaiter();
  e->floor = f;
  floorOut = std::max(floor, f);
  return true;
}

void DataPoolLock::Unpin() {
  PinEntry* e = t_pins.find(m_pins.get());
  if (!e || e->depth == 0) {
    VORN_LOG(0, "Pool lock released by a thread that does not hold it");
    return;
  }
  if (--e->depth > 0) return;
  e->floor = ll::kNoPin;
  pinWord64(m_record, e->slot, ll::kPinFloor).store(ll::kNoPin);
  pl::u32<ll::kPinsActive>(m_record).fetch_sub(1);
  wakePinWaiter();
}

bool DataPoolLock::PinnedFloor(std::uint64_t& floor) const {
  PinEntry* e = t_pins.find(m_pins.get());
  if (!e || e->depth == 0) return false;
  floor = e->floor;
  return true;
}

void DataPoolLock::wakePinWaiter() {
  if (pl::u32<ll::kPinWaiter>(m_record).load() == 0) return;
  (void)m_shared->readSem->release(1);
}

int DataPoolLock::claimPin() {
  const os::ThreadIdentity& me = os::currentThread();
  const auto pid = static_cast<std::uint32_t>(me.process.pid);
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t s = 0; s < ll::kPinCount; ++s) {
      auto owner = pinWord(m_record, s, ll::kPinPid);
      std::uint32_t none = 0;
      if (owner.load(std::memory_order_relaxed) != 0 || !owner.compare_exchange_strong(none, pid)) continue;
      pinWord(m_record, s, ll::kPinTid).store(me.tid, std::memory_order_relaxed);
      pinWord64(m_record, s, ll::kPinStart).store(me.process.startTime, std::memory_order_release);
      // Writers scan up to here; raised before the slot's first floor.
      auto used = pl::u32<ll::kPinsUsed>(m_record);
      std::uint32_t u = used.load();
      while (u < s + 1 && !used.compare_exchange_weak(u, s + 1)) {
      }
      return static_cast<int>(s);
    }
    // Full: the slots of dead processes are free for the taking.
    if (!reclaimDeadPins(ll::kNoPin, true)) break;
  }
  return -1;
}

// The start time goes first: a reclaimer that reads a pid with start time 0
// sees a slot being taken or let go, and leaves it.
void DataPoolLock::freePin(std::uint32_t s, bool active) {
  auto word = pinWord64(m_record, s, ll::kPinFloor);
  if (active && word.load() != ll::kNoPin) {
    word.store(ll::kNoPin);
    pl::u32<ll::kPinsActive>(m_record).fetch_sub(1);
    wakePinWaiter();
  }
  pinWord64(m_record, s, ll::kPinStart).store(0, std::memory_order_relaxed);
  pinWord(m_record, s, ll::kPinTid).store(0, std::memory_order_relaxed);
  pinWord(m_record, s, ll::kPinPid).store(0, std::memory_order_release);
}

// Pins of dead processes below `below` (every slot of one when `all`).
bool DataPoolLock::reclaimDeadPins(std::uint64_t below, bool all) {
  const std::uint32_t used = pl::u32<ll::kPinsUsed>(m_record).load();
  const auto me = static_cast<std::uint32_t>(os::currentThread().process.pid);
  bool freed = false;
  for (std::uint32_t s = 0; s < used; ++s) {
    auto owner = pinWord(m_record, s, ll::kPinPid);
    std::uint32_t pid = owner.load(std::memory_order_acquire);
    if (pid == 0 || pid == me) continue;
    auto floor = pinWord64(m_record, s, ll::kPinFloor);
    std::uint64_t f = floor.load();
    if (!all && f >= below) continue;
    const std::uint64_t start = pinWord64(m_record, s, ll::kPinStart).load(std::memory_order_acquire);
    if (start == 0 || os::ProcessStamp{static_cast<std::int32_t>(pid), start}.isAlive()) continue;
    VORN_LOG(0, "Pool lock: reclaiming the pin of dead process %u", pid);
    // Two reclaimers may race here: only the one that clears the floor counts it.
    if (f != ll::kNoPin && floor.compare_exchange_strong(f, ll::kNoPin))
      pl::u32<ll::kPinsActive>(m_record).fetch_sub(1);
    pinWord64(m_record, s, ll::kPinStart).store(0, std::memory_order_relaxed);
    (void)owner.compare_exchange_strong(pid, 0);
    freed = true;
  }
  return freed;
}

bool DataPoolLock::pinBelow(std::uint64_t first) const {
  const std::uint32_t used = pl::u32<ll::kPinsUsed>(m_record).load();
  for (std::uint32_t s = 0; s < used; ++s)
    if (pinWord64(m_record, s, ll::kPinFloor).load() < first) return true;
  return false;
}

// ---- Writers: dropping pinned VDPs --------------------------------------

void DataPoolLock::mirrorReaders() {
  const std::uint32_t pinned = pl::u32<ll::kPinsActive>(m_record).load(std::memory_order_relaxed);
  auto shown = pl::u32<pl::kActiveReaders>(m_header);
  if (shown.load(std::memory_order_relaxed) != pinned) shown.store(pinned, std::memory_order_relaxed);
}

bool DataPoolLock::AwaitDrop(std::uint64_t newFirst) {
  const bool ok = awaitDrop(newFirst);
  mirrorReaders();
  return ok;
}

bool DataPoolLock::awaitDrop(std::uint64_t newFirst) {
  auto cleared = pl::u64<ll::kPinsCleared>(m_record);
  // Every pin taken since that check lies at or above it.
  if (newFirst <= cleared.load(std::memory_order_relaxed)) return true;
  auto pending = pl::u64<ll::kPendingFirst>(m_record);
  m_pendingBefore = pending.load(std::memory_order_relaxed);
  pending.store(newFirst);
  if (pl::u32<ll::kPinsActive>(m_record).load() != 0 && pinBelow(newFirst) && !waitForPins(newFirst))
    return false;
  cleared.store(newFirst, std::memory_order_relaxed);
  return true;
}

bool DataPoolLock::WriterWaitsForPins() const { return pl::u32<ll::kPinWaiter>(m_record).load() != 0; }

void DataPoolLock::CancelDrop() { pl::u64<ll::kPendingFirst>(m_record).store(m_pendingBefore); }

bool DataPoolLock::waitForPins(std::uint64_t newFirst) {
  std::uint64_t own;
  if (PinnedFloor(own) && own < newFirst) {
    VORN_LOG(0, "Pool lock: a write would drop a VDP that its own thread has pinned");
    return false;
  }
  const std::int64_t spinUntil = os::counterNow() + kSpinNs;
  for (int i = 1;; ++i) {
    if (!pinBelow(newFirst)) return true;
    os::cpuRelax();
    if (i % 64 == 0 && os::counterNow() >= spinUntil) break;
  }
  for (int i = 0; i < kYieldRounds; ++i) {
    std::this_thread::yield();
    if (!pinBelow(newFirst)) return true;
  }
  os::Semaphore& sem = *m_shared->readSem;
  auto waiter = pl::u32<ll::kPinWaiter>(m_record);
  const std::int64_t deadline = nowMs() + m_timeoutMs;
  std::int64_t nextScan = 0;
  bool ok = false;
  // Paired with the readers' unpin: either they see the flag or this sees
  // their floor move.
  waiter.store(1);
  for (;;) {
    if (!pinBelow(newFirst)) {
      ok = true;
      break;
    }
    const std::int64_t now = nowMs();
    if (now >= nextScan) {
      if (reclaimDeadPins(newFirst, false)) continue;
      nextScan = now + kSliceMs;
    }
    if (now >= deadline) break;
    const auto wait = std::min<std::int64_t>({kSliceMs, deadline - now, nextScan - now});
    (void)os::waitForSingle(sem, static_cast<int>(std::max<std::int64_t>(wait, 1)));
  }
  waiter.store(0);
  // Wake-ups that arrived after the last look would only wake the next wait.
  while (os::waitForSingle(sem, 0).kind == os::WaitResult::Kind::Signalled) {
  }
  return ok;
}

// ---- The write lock ------------------------------------------------------

bool DataPoolLock::AcquireWrite() {
  if (!takeGuard()) return false;
  const bool now = load(pl::u32<ll::kActiveWriters>(m_record)) == 0 && load(pl::u32<ll::kWaitingWriters>(m_record)) == 0;
  const int slot = allocSlot(now ? kActiveWrite : kWaitWrite);
  if (slot < 0) {
    UnlockGuard();
    VORN_LOG(0, "Pool lock: no free slot for another writer");
    return false;
  }
  add(now ? pl::u32<ll::kActiveWriters>(m_record) : pl::u32<ll::kWaitingWriters>(m_record), 1);
  mirror();
  UnlockGuard();
  if (now) return true;
  return waitGranted(static_cast<std::uint32_t>(slot));
}

bool DataPoolLock::waitGranted(std::uint32_t slot) {
  auto state = slotWord(m_record, slot, ll::kSlotState);
  const std::int64_t spinUntil = os::counterNow() + kSpinNs;
  for (int i = 1;; ++i) {
    if (state.load(std::memory_order_acquire) == kActiveWrite) return true;
    os::cpuRelax();
    if (i % 64 == 0 && os::counterNow() >= spinUntil) break;
  }
  for (int i = 0; i < kYieldRounds; ++i) {
    if (state.load(std::memory_order_acquire) == kActiveWrite) return true;
    std::this_thread::yield();
  }
  const std::int64_t start = nowMs();
  const std::int64_t deadline = start + m_timeoutMs;
  std::int64_t nextScan = start + kSliceMs;
  for (;;) {
    if (!takeGuard()) return false;
    slotWord(m_record, slot, ll::kSlotSleeping).store(0, std::memory_order_relaxed);
    const std::int64_t now = nowMs();
    if (state.load(std::memory_order_relaxed) != kActiveWrite && now >= nextScan) {
      reclaimDead(false);
      nextScan = now + kSliceMs;
    }
    if (state.load(std::memory_order_relaxed) == kActiveWrite) {
      UnlockGuard();
      return true;
    }
    if (now >= deadline) {
      withdraw(slot);
      UnlockGuard();
      return false;
    }
    slotWord(m_record, slot, ll::kSlotSleeping).store(1, std::memory_order_relaxed);
    UnlockGuard();
    // On the slot's own state: a grant made after the look above is seen
    // however the other waiters wake.
    const auto wait = std::min<std::int64_t>({kSliceMs, deadline - now, nextScan - now});
    os::futexWait(slotStateWord(m_record, slot), kWaitWrite, static_cast<int>(std::max<std::int64_t>(wait, 1)));
  }
}

void DataPoolLock::ReleaseWrite() {
  if (!takeGuard()) return;
  const int slot = findSlot(kActiveWrite);
  if (slot < 0) {
    UnlockGuard();
    VORN_LOG(0, "Pool lock released by a thread that does not hold it");
    return;
  }
  freeSlot(static_cast<std::uint32_t>(slot));
  add(pl::u32<ll::kActiveWriters>(m_record), -1);
  admit();
  mirror();
  UnlockGuard();
}

void DataPoolLock::withdraw(std::uint32_t slot) {
  freeSlot(slot);
  add(pl::u32<ll::kWaitingWriters>(m_record), -1);
  mirror();
}

// The oldest waiting writer, by ticket, is next.
void DataPoolLock::admit() {
  if (load(pl::u32<ll::kActiveWriters>(m_record)) != 0) return;
  if (load(pl::u32<ll::kWaitingWriters>(m_record)) == 0) return;
  const std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  int best = -1;
  std::uint64_t bestTicket = ~std::uint64_t(0);
  for (std::uint32_t s = 0; s < used; ++s) {
    if (load(slotWord(m_record, s, ll::kSlotState)) != kWaitWrite) continue;
    const std::uint64_t t = slotWord64(m_record, s, ll::kSlotTicket).load(std::memory_order_relaxed);
    if (t < bestTicket) best = static_cast<int>(s), bestTicket = t;
  }
  if (best < 0) return;
  const auto granted = static_cast<std::uint32_t>(best);
  slotWord(m_record, granted, ll::kSlotState).store(kActiveWrite, std::memory_order_release);
  add(pl::u32<ll::kWaitingWriters>(m_record), -1);
  add(pl::u32<ll::kActiveWriters>(m_record), 1);
  // Only the granted writer is woken: a token every sleeper could take was
  // often taken by another, and the granted one slept out its slice.
  if (load(slotWord(m_record, granted, ll::kSlotSleeping))) os::futexWake(slotStateWord(m_record, granted), 1);
}

void DataPoolLock::reclaimDead(bool repairAll) {
  const std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  const std::int32_t me = os::currentThread().process.pid;
  bool freed = false;
  for (std::uint32_t s = 0; s < used; ++s) {
    if (load(slotWord(m_record, s, ll::kSlotState)) == kFree) continue;
    const os::ProcessStamp p{static_cast<std::int32_t>(load(slotWord(m_record, s, ll::kSlotPid))),
                             slotWord64(m_record, s, ll::kSlotStart).load(std::memory_order_relaxed)};
    if (p.pid == me || p.isAlive()) continue;
    VORN_LOG(0, "Pool lock: reclaiming the slot of dead process %d", p.pid);
    freeSlot(s);
    freed = true;
  }
  if (reclaimDeadPins(ll::kNoPin, true)) freed = true;
  if (!freed && !repairAll && load(pl::u32<ll::kJournalState>(m_record)) == 0) return;
  recount();
  recoverJournal();
  admit();
  mirror();
}

void DataPoolLock::recount() {
  Counts c;
  std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  for (std::uint32_t s = 0; s < used; ++s) {
    switch (load(slotWord(m_record, s, ll::kSlotState))) {
      case kWaitWrite: ++c.waitingWriters; break;
      case kActiveWrite: ++c.activeWriters; break;
      default: break;
    }
  }
  while (used > 0 && load(slotWord(m_record, used - 1, ll::kSlotState)) == kFree) --used;
  pl::u32<ll::kSlotsInUse>(m_record).store(used, std::memory_order_relaxed);
  pl::u32<ll::kActiveWriters>(m_record).store(c.activeWriters, std::memory_order_relaxed);
  pl::u32<ll::kWaitingWriters>(m_record).store(c.waitingWriters, std::memory_order_relaxed);
}

// A journal still open with no live writer: its writer died between Reserve
// and the publish. Nobody holds the write lock now (a live writer would be
// active). The rollback touches counters only, so readers pinned meanwhile
// keep reading intact VDPs; the next writer waits for them as usual.
void DataPoolLock::recoverJournal() {
  if (load(pl::u32<ll::kJournalState>(m_record)) == 0) return;
  if (load(pl::u32<ll::kActiveWriters>(m_record)) != 0) return;
  const std::uint64_t before = pl::u64<ll::kJournalWritten>(m_record).load(std::memory_order_relaxed);
  if (pool_ring::Written(m_header) != before + 1) {
    VORN_LOG(0, "Pool lock: taking back the unfinished write of a dead writer");
    pool_ring::RollBack(m_header, m_record + ll::kJournalRing, load(pl::u32<ll::kJournalUnits>(m_record)));
  }
  // New readers pin at what is really held; whatever the dead writer dropped
  // without checking the pins is checked again by the next writer.
  auto pending = pl::u64<ll::kPendingFirst>(m_record);
  pending.store(std::max(pending.load(), pool_ring::FirstHeld(m_header)));
  pl::u32<ll::kPinWaiter>(m_record).store(0);
  pl::u32<ll::kJournalState>(m_record).store(0, std::memory_order_release);
}

void DataPoolLock::BeginWrite(std::uint32_t units) {
  std::memcpy(m_record + ll::kJournalRing, m_header + pl::kRingFields, pl::kRingFieldsBytes);
  pl::u32<ll::kJournalUnits>(m_record).store(units, std::memory_order_relaxed);
  pl::u64<ll::kJournalWritten>(m_record).store(pool_ring::Written(m_header), std::memory_order_relaxed);
  pl::u32<ll::kJournalState>(m_record).store(1, std::memory_order_release);
}

void DataPoolLock::EndWrite() { pl::u32<ll::kJournalState>(m_record).store(0, std::memory_order_release); }

const std::byte* DataPoolLock::JournalRing() const { return m_record + ll::kJournalRing; }

// Readers never wait, and pinned readers count themselves in the header.
void DataPoolLock::mirror() {
  pl::u32<pl::kActiveWriters>(m_header).store(load(pl::u32<ll::kActiveWriters>(m_record)), std::memory_order_relaxed);
  pl::u32<pl::kWaitingReaders>(m_header).store(0, std::memory_order_relaxed);
  pl::u32<pl::kWaitingWriters>(m_header).store(load(pl::u32<ll::kWaitingWriters>(m_record)), std::memory_order_relaxed);
}
int DataPoolLock::allocSlot(std::uint32_t state) {
  std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  std::uint32_t s = 0;
  while (s < used && load(slotWord(m_record, s, ll::kSlotState)) != kFree) ++s;
  if (s == used) {
    if (used == ll::kSlotCount) return -1;
    pl::u32<ll::kSlotsInUse>(m_record).store(used + 1, std::memory_order_relaxed);
  }
  const os::ThreadIdentity& me = os::currentThread();
  const std::uint64_t ticket = pl::u64<ll::kTicket>(m_record).load(std::memory_order_relaxed) + 1;
  pl::u64<ll::kTicket>(m_record).store(ticket, std::memory_order_relaxed);
  // Identity first: a slot whose state is set always names a process.
  slotWord(m_record, s, ll::kSlotTid).store(me.tid, std::memory_order_relaxed);
  slotWord(m_record, s, ll::kSlotPid).store(static_cast<std::uint32_t>(me.process.pid), std::memory_order_relaxed);
  slotWord64(m_record, s, ll::kSlotStart).store(me.process.startTime, std::memory_order_relaxed);
  slotWord64(m_record, s, ll::kSlotTicket).store(ticket, std::memory_order_relaxed);
  slotWord(m_record, s, ll::kSlotSleeping).store(0, std::memory_order_relaxed);
  slotWord(m_record, s, ll::kSlotState).store(state, std::memory_order_release);
  return static_cast<int>(s);
}

int DataPoolLock::findSlot(std::uint32_t state) const {
  const os::ThreadIdentity& me = os::currentThread();
  const std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  int ofProcess = -1;
  for (std::uint32_t s = 0; s < used; ++s) {
    if (load(slotWord(m_record, s, ll::kSlotState)) != state) continue;
    if (load(slotWord(m_record, s, ll::kSlotPid)) != static_cast<std::uint32_t>(me.process.pid)) continue;
    if (load(slotWord(m_record, s, ll::kSlotTid)) == me.tid) return static_cast<int>(s);
    ofProcess = static_cast<int>(s);
  }
  // A lock may be let go by another thread of the holder's process.
  return ofProcess;
}

void DataPoolLock::freeSlot(std::uint32_t slot) {
  slotWord(m_record, slot, ll::kSlotState).store(kFree, std::memory_order_release);
  std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  while (used > 0 && load(slotWord(m_record, used - 1, ll::kSlotState)) == kFree) --used;
  pl::u32<ll::kSlotsInUse>(m_record).store(used, std::memory_order_relaxed);
}

DataPoolLock::Counts DataPoolLock::GetCounts() {
  Counts c;
  if (!takeGuard()) return c;
  c.activeReaders = pl::u32<ll::kPinsActive>(m_record).load();
  mirrorReaders();
  c.activeWriters = load(pl::u32<ll::kActiveWriters>(m_record));
  c.waitingWriters = load(pl::u32<ll::kWaitingWriters>(m_record));
  UnlockGuard();
  return c;
}
