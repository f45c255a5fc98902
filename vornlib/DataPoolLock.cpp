/*
 * Grants a pool's read and write locks through a record of slots and counters that a short-held
 * guard mutex protects. A request takes a slot stamped with its thread and process, and is either
 * active at once or waits until its slot's state changes. Whoever releases, gives up or clears
 * away the dead calls admit, which hands the lock on by changing the waiting slots. Slots are the
 * truth: counters can be rebuilt from them after a crash, and the pool header merely receives a
 * copy. Counters, slot allocation and grants are changed with the guard held.
 */
#include "vornlib/DataPoolLock.h"

#include "vornlib/DataPoolLayout.h"
#include "vornlib/DataPoolRing.h"
#include "vornlib/VornLog.h"
#include "vornlib/os/Clock.h"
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

namespace ll = lock_layout;
namespace pl = pool_layout;

namespace {

// These numbers stand in memory that other processes read, so they are part of the layout. Free
// has to be 0, because initRecord clears a new record to zeros.
enum SlotState : std::uint32_t { kFree = 0, kWaitRead = 1, kActiveRead = 2, kWaitWrite = 3, kActiveWrite = 4 };

// Sleeps are cut into slices; after each one the waiter looks for dead
// holders, so a crashed process costs the others one slice, not the time-out.
constexpr int kSliceMs = 20;
// A holder usually lets go within a microsecond or two (one VDP copied, or a
// reader's walk): spinning that long is far cheaper than sleeping and being
// woken (about 11 us across processes).
constexpr std::int64_t kSpinNs = 10'000;
constexpr int kYieldRounds = 20;
constexpr std::uint32_t kSemaphoreMax = 0x7FFFFFFF;

// Holds the record of an in-process lock. The alignment serves the mutex and the atomic words that
// are laid over the bytes.
struct alignas(64) LocalBlock {
  std::byte bytes[ll::kRecordBytes];
};

void initRecord(std::byte* r) {
  std::memset(r, 0, ll::kRecordBytes);
  os::RobustMutex::construct(r + ll::kGuard);
  // Stored last, so a record that carries the magic value has its zeroed slots and its guard in
  // place. Create refuses a mapping without it.
  pl::u32<ll::kMagic>(r).store(ll::kMagicValue);
}

std::atomic_ref<std::uint32_t> slotWord(std::byte* r, std::uint32_t s, std::size_t field) {
  return pl::atRuntime<std::uint32_t>(r, ll::slot(s) + field);
}
std::atomic_ref<std::uint64_t> slotWord64(std::byte* r, std::uint32_t s, std::size_t field) {
  return pl::atRuntime<std::uint64_t>(r, ll::slot(s) + field);
}

std::uint32_t load(std::atomic_ref<std::uint32_t> w) { return w.load(std::memory_order_relaxed); }
// A load and a store, not one atomic step: correct only while the caller holds the guard. A
// negative d wraps as unsigned and still subtracts, so 3 with -1 gives 2.
void add(std::atomic_ref<std::uint32_t> w, std::int32_t d) {
  w.store(w.load(std::memory_order_relaxed) + static_cast<std::uint32_t>(d), std::memory_order_relaxed);
}

}  // namespace

// Owns what one lock is built on. The record pointer leads into shm for a cross-process lock and
// into local otherwise, and is valid as long as this object lives.
struct DataPoolLock::Shared {
  os::SharedMemory shm;
  std::unique_ptr<LocalBlock> local;
  std::optional<os::Semaphore> readSem;
  std::optional<os::Semaphore> writeSem;
  std::byte* record = nullptr;
};

namespace {

// In-process locks by namespace and pool name: every DataPool of one private
// pool in this process must share one guard, or two opens would race on the
// counters.
std::mutex g_registryMutex;
// Weak entries let the last DataPoolLock of a name destroy the shared part. The map may be touched
// only under g_registryMutex.
std::map<std::string, std::weak_ptr<DataPoolLock::Shared>>& registry() {
  static std::map<std::string, std::weak_ptr<DataPoolLock::Shared>> r;
  return r;
}

}  // namespace

// Returns null when a system object cannot be had. The header must stay mapped for as long as the
// lock is used, since every change of the counters is copied into it.
std::unique_ptr<DataPoolLock> DataPoolLock::Create(std::string_view poolName, std::byte* header) {
  const bool cross = IsCrossProcessName(poolName);
  std::unique_ptr<DataPoolLock> lock(new DataPoolLock(cross, header));
  const std::string base(poolName);
  if (cross) {
    auto shared = std::make_shared<Shared>();
    auto shm = os::SharedMemory::open(base + "L", ll::kRecordBytes, os::SharedMemory::Mode::OpenOrCreate,
                                      [](void* p, std::size_t) { initRecord(static_cast<std::byte*>(p)); });
    auto rs = os::Semaphore::createNamed(base + "LR", 0, kSemaphoreMax);
    auto ws = os::Semaphore::createNamed(base + "LW", 0, kSemaphoreMax);
    if (!shm || !rs || !ws) {
      VORN_LOG(0, "Cannot make the lock objects of pool %s", base.c_str());
      return nullptr;
    }
    auto* r = static_cast<std::byte*>(shm->data());
    if (pl::u32<ll::kMagic>(r).load() != ll::kMagicValue) {
      VORN_LOG(0, "The lock record of pool %s is not one", base.c_str());
      return nullptr;
    }
    // Asked before the mapping is moved away in the next statement.
    const bool fresh = shm->created();
    shared->shm = std::move(shm.value());
    shared->readSem.emplace(std::move(rs.value()));
    shared->writeSem.emplace(std::move(ws.value()));
    shared->record = r;
    lock->m_shared = std::move(shared);
    lock->m_record = r;
    // A new record means every earlier holder is gone: the header's counters
    // are leftovers.
    if (fresh) lock->mirror();
    return lock;
  }
  auto ns = os::Namespace::current();
  if (!ns) return nullptr;
  const std::string key = ns->shmName(base + "L");
  // Held until the function returns: two threads opening the same name at once would otherwise
  // both find no entry and build two guards for one pool.
  std::lock_guard<std::mutex> g(g_registryMutex);
  auto& entry = registry()[key];
  auto shared = entry.lock();
  if (!shared) {
    shared = std::make_shared<Shared>();
    auto rs = os::Semaphore::create(0, kSemaphoreMax);
    auto ws = os::Semaphore::create(0, kSemaphoreMax);
    if (!rs || !ws) return nullptr;
    shared->local = std::make_unique<LocalBlock>();
    shared->record = shared->local->bytes;
    initRecord(shared->record);
    shared->readSem.emplace(std::move(rs.value()));
    shared->writeSem.emplace(std::move(ws.value()));
    entry = shared;
    // The record pointer is taken before shared is moved into the lock. mirror then needs it to
    // overwrite the header's old counters with zeros.
    lock->m_record = shared->record;
    lock->m_shared = std::move(shared);
    lock->mirror();
    return lock;
  }
  lock->m_record = shared->record;
  lock->m_shared = std::move(shared);
  return lock;
}

DataPoolLock::~DataPoolLock() {
  if (m_crossProcess || !m_shared) return;
  std::lock_guard<std::mutex> g(g_registryMutex);
  // The reference goes first and under the registry mutex; otherwise this lock's own entry would
  // not yet be expired when the sweep below reaches it.
  m_shared.reset();
  // Drop expired entries so that a later open of the name starts fresh.
  for (auto it = registry().begin(); it != registry().end();)
    it = it->second.expired() ? registry().erase(it) : std::next(it);
}

bool DataPoolLock::AcquireRead() { return acquire(false); }
bool DataPoolLock::AcquireWrite() { return acquire(true); }
void DataPoolLock::ReleaseRead() { release(false); }
void DataPoolLock::ReleaseWrite() { release(true); }

// On true the guard is held, also after an abandoned one was repaired. On false it is not, and the
// record must not be touched.
bool DataPoolLock::takeGuard() {
  switch (os::RobustMutex(m_record + ll::kGuard).lock()) {
    case os::LockResult::Locked: return true;
    case os::LockResult::Abandoned:
      // Its owner died between two changes: rebuild from the slots.
      VORN_LOG(0, "Pool lock guard abandoned by a dead process; repairing the lock");
      // The full repair is forced even if no slot belongs to a dead process, because a counter may
      // have been left half changed.
      reclaimDead(true);
      return true;
    default: return false;
  }
}

bool DataPoolLock::LockGuard() { return takeGuard(); }
void DataPoolLock::UnlockGuard() { os::RobustMutex(m_record + ll::kGuard).unlock(); }

bool DataPoolLock::acquire(bool write) {
  if (!takeGuard()) return false;
  const std::uint32_t aw = load(pl::u32<ll::kActiveWriters>(m_record));
  const std::uint32_t ww = load(pl::u32<ll::kWaitingWriters>(m_record));
  const std::uint32_t ar = load(pl::u32<ll::kActiveReaders>(m_record));
  // A waiting writer holds back new readers too, so a stream of readers cannot keep it out. With
  // two readers active and one writer waiting, a third reader queues. A thread that already holds
  // the lock gets no exception and queues like the others.
  const bool now = aw == 0 && ww == 0 && (!write || ar == 0);
  const std::uint32_t state = write ? (now ? kActiveWrite : kWaitWrite) : (now ? kActiveRead : kWaitRead);
  const int slot = allocSlot(state);
  // No counter has been changed yet, so refusing needs no undoing.
  if (slot < 0) {
    UnlockGuard();
    VORN_LOG(0, "Pool lock: no free slot for another holder");
    return false;
  }
  if (write) add(now ? pl::u32<ll::kActiveWriters>(m_record) : pl::u32<ll::kWaitingWriters>(m_record), 1);
  else add(now ? pl::u32<ll::kActiveReaders>(m_record) : pl::u32<ll::kWaitingReaders>(m_record), 1);
  mirror();
  UnlockGuard();
  if (now) return true;
  return waitGranted(static_cast<std::uint32_t>(slot), write ? kActiveWrite : kActiveRead);
}

// Waits in three stages, spinning, yielding and sleeping, for another thread to set this slot to
// granted. The acquire loads pair with admit's release stores, so what the previous holder wrote
// before letting go is visible here. The time-out is counted from the start of the sleeping stage.
bool DataPoolLock::waitGranted(std::uint32_t slot, std::uint32_t granted) {
  auto state = slotWord(m_record, slot, ll::kSlotState);
  const std::int64_t spinUntil = os::counterNow() + kSpinNs;
  for (int i = 1;; ++i) {
    if (state.load(std::memory_order_acquire) == granted) return true;
    os::cpuRelax();
    // The clock is read once in 64 rounds, so the loop spends its time looking at the slot.
    if (i % 64 == 0 && os::counterNow() >= spinUntil) break;
  }
  for (int i = 0; i < kYieldRounds; ++i) {
    if (state.load(std::memory_order_acquire) == granted) return true;
    std::this_thread::yield();
  }
  os::Semaphore& sem = *(granted == kActiveWrite ? m_shared->writeSem : m_shared->readSem);
  const std::int64_t start = os::counterNow() / 1'000'000;
  const std::int64_t deadline = start + m_timeoutMs;
  std::int64_t nextScan = start + kSliceMs;
  for (;;) {
    if (!takeGuard()) return false;
    slotWord(m_record, slot, ll::kSlotSleeping).store(0, std::memory_order_relaxed);
    const std::int64_t now = os::counterNow() / 1'000'000;
    // reclaimDead may grant this very slot through admit, which is why the state is read again
    // after it.
    if (state.load(std::memory_order_relaxed) != granted && now >= nextScan) {
      reclaimDead(false);
      nextScan = now + kSliceMs;
    }
    if (state.load(std::memory_order_relaxed) == granted) {
      UnlockGuard();
      return true;
    }
    // Looked at after the grant, so a lock that arrives together with the deadline is still taken
    // and not lost.
    if (now >= deadline) {
      withdraw(slot);
      UnlockGuard();
      return false;
    }
    // Set while the guard is held. A grant that falls between the unlock and the wait therefore
    // counts this thread as a sleeper, and the semaphore keeps its token until the wait begins. A
    // token too many costs just another round, as the slot's state decides.
    slotWord(m_record, slot, ll::kSlotSleeping).store(1, std::memory_order_relaxed);
    UnlockGuard();
    // With 5 ms left to the deadline the sleep is 5 ms, not the full slice of 20.
    const auto wait = std::min<std::int64_t>({kSliceMs, deadline - now, nextScan - now});
    (void)os::waitForSingle(sem, static_cast<int>(std::max<std::int64_t>(wait, 1)));
  }
}

// The slot and its count must be gone before admit looks, or it would still see the lock as held.
// When the last reader leaves while a writer waits, the active readers fall from 1 to 0 and admit
// grants that writer in the same step.
void DataPoolLock::release(bool write) {
  if (!takeGuard()) return;
  const int slot = findSlot(write ? kActiveWrite : kActiveRead);
  if (slot < 0) {
    UnlockGuard();
    VORN_LOG(0, "Pool lock released by a thread that does not hold it");
    return;
  }
  freeSlot(static_cast<std::uint32_t>(slot));
  add(write ? pl::u32<ll::kActiveWriters>(m_record) : pl::u32<ll::kActiveReaders>(m_record), -1);
  admit();
  mirror();
  UnlockGuard();
}

// For a slot that is still waiting, with the guard held. The state is read first because freeSlot
// overwrites it and the count to lower depends on it.
void DataPoolLock::withdraw(std::uint32_t slot) {
  const std::uint32_t s = load(slotWord(m_record, slot, ll::kSlotState));
  freeSlot(slot);
  add(s == kWaitWrite ? pl::u32<ll::kWaitingWriters>(m_record) : pl::u32<ll::kWaitingReaders>(m_record), -1);
  // A writer giving up may be what held readers back.
  admit();
  mirror();
}

// Hands a free lock on: to one writer if any waits, else to the waiting readers together. With
// writers at tickets 7 and 9 and a reader at 8, writer 7 goes first, 9 next, and the reader once
// no writer waits. The caller holds the guard and calls mirror afterwards.
void DataPoolLock::admit() {
  if (load(pl::u32<ll::kActiveWriters>(m_record)) != 0) return;
  const std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  if (load(pl::u32<ll::kWaitingWriters>(m_record)) != 0) {
    if (load(pl::u32<ll::kActiveReaders>(m_record)) != 0) return;
    int best = -1;
    // The largest value, so the first waiting writer found is taken whatever its ticket.
    std::uint64_t bestTicket = ~std::uint64_t(0);
    for (std::uint32_t s = 0; s < used; ++s) {
      if (load(slotWord(m_record, s, ll::kSlotState)) != kWaitWrite) continue;
      const std::uint64_t t = slotWord64(m_record, s, ll::kSlotTicket).load(std::memory_order_relaxed);
      if (t < bestTicket) best = static_cast<int>(s), bestTicket = t;
    }
    if (best < 0) return;
    // From this store on the writer may run without taking the guard, if it is still spinning.
    slotWord(m_record, static_cast<std::uint32_t>(best), ll::kSlotState).store(kActiveWrite, std::memory_order_release);
    add(pl::u32<ll::kWaitingWriters>(m_record), -1);
    add(pl::u32<ll::kActiveWriters>(m_record), 1);
    wake(kActiveWrite, true);
    return;
  }
  const std::uint32_t wr = load(pl::u32<ll::kWaitingReaders>(m_record));
  if (wr == 0) return;
  for (std::uint32_t s = 0; s < used; ++s)
    if (load(slotWord(m_record, s, ll::kSlotState)) == kWaitRead)
      slotWord(m_record, s, ll::kSlotState).store(kActiveRead, std::memory_order_release);
  pl::u32<ll::kWaitingReaders>(m_record).store(0, std::memory_order_relaxed);
  add(pl::u32<ll::kActiveReaders>(m_record), static_cast<std::int32_t>(wr));
  // Comes after the states are set, since wake looks for sleepers among the slots already granted.
  wake(kActiveRead, false);
}

// Sleeping writers all get a token: only the granted one's slot says so, the
// others look and sleep again. Readers are granted all at once.
void DataPoolLock::wake(std::uint32_t grantedState, bool writers) {
  const std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  std::uint32_t sleepers = 0;
  for (std::uint32_t s = 0; s < used; ++s) {
    const std::uint32_t st = load(slotWord(m_record, s, ll::kSlotState));
    // Spinning waiters have the sleeping flag at 0 and see the change themselves: of three granted
    // readers with one still spinning, two get a token. A semaphore cannot choose whom it wakes,
    // hence the tokens for the writers that were not granted.
    if ((st == grantedState || (writers && st == kWaitWrite)) && load(slotWord(m_record, s, ll::kSlotSleeping)))
      ++sleepers;
  }
  if (sleepers == 0) return;
  (void)(writers ? m_shared->writeSem : m_shared->readSem)->release(sleepers);
}

// Called with the guard held. freeSlot leaves the counters alone, so a slot freed here makes them
// wrong until recount has run.
void DataPoolLock::reclaimDead(bool repairAll) {
  const std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  const std::int32_t me = os::currentThread().process.pid;
  bool freed = false;
  for (std::uint32_t s = 0; s < used; ++s) {
    if (load(slotWord(m_record, s, ll::kSlotState)) == kFree) continue;
    // The start time goes with the pid because the system may give the number of a dead process to
    // a new one.
    const os::ProcessStamp p{static_cast<std::int32_t>(load(slotWord(m_record, s, ll::kSlotPid))),
                             slotWord64(m_record, s, ll::kSlotStart).load(std::memory_order_relaxed)};
    if (p.pid == me || p.isAlive()) continue;
    VORN_LOG(0, "Pool lock: reclaiming the slot of dead process %d", p.pid);
    freeSlot(s);
    freed = true;
  }
  // An open journal also leads on when nothing was freed; if its writer is still active,
  // recoverJournal leaves it as it is.
  if (!freed && !repairAll && load(pl::u32<ll::kJournalState>(m_record)) == 0) return;
  // The order counts: recoverJournal needs the true number of active writers, and admit must come
  // after it, or a new holder would meet a half-finished ring.
  recount();
  recoverJournal();
  admit();
  mirror();
}

// Derives the counters from the slot states alone and cuts free slots off the end of the range in
// use.
void DataPoolLock::recount() {
  Counts c;
  std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  for (std::uint32_t s = 0; s < used; ++s) {
    switch (load(slotWord(m_record, s, ll::kSlotState))) {
      case kWaitRead: ++c.waitingReaders; break;
      case kActiveRead: ++c.activeReaders; break;
      case kWaitWrite: ++c.waitingWriters; break;
      case kActiveWrite: ++c.activeWriters; break;
      default: break;
    }
  }
  while (used > 0 && load(slotWord(m_record, used - 1, ll::kSlotState)) == kFree) --used;
  pl::u32<ll::kSlotsInUse>(m_record).store(used, std::memory_order_relaxed);
  pl::u32<ll::kActiveReaders>(m_record).store(c.activeReaders, std::memory_order_relaxed);
  pl::u32<ll::kActiveWriters>(m_record).store(c.activeWriters, std::memory_order_relaxed);
  pl::u32<ll::kWaitingReaders>(m_record).store(c.waitingReaders, std::memory_order_relaxed);
  pl::u32<ll::kWaitingWriters>(m_record).store(c.waitingWriters, std::memory_order_relaxed);
}

// A journal still open with no live writer: its writer died between Reserve
// and the publish. Nobody holds the lock now (a live writer would be active).
void DataPoolLock::recoverJournal() {
  if (load(pl::u32<ll::kJournalState>(m_record)) == 0) return;
  if (load(pl::u32<ll::kActiveWriters>(m_record)) != 0) return;
  const std::uint64_t before = pl::u64<ll::kJournalWritten>(m_record).load(std::memory_order_relaxed);
  // One VDP more than the journal noted means that the publish happened and only EndWrite did not:
  // with 41 noted, 42 in the header stays. With 41 in the header the ring fields go back to the
  // journal's copy.
  if (pool_ring::Written(m_header) != before + 1) {
    VORN_LOG(0, "Pool lock: taking back the unfinished write of a dead writer");
    pool_ring::RollBack(m_header, m_record + ll::kJournalRing, load(pl::u32<ll::kJournalUnits>(m_record)));
  }
  pl::u32<ll::kJournalState>(m_record).store(0, std::memory_order_release);
}

// For the holder of the write lock, before it changes the rings. The state is stored last and with
// release, so an open journal has its copy, units and count complete.
void DataPoolLock::BeginWrite(std::uint32_t units) {
  std::memcpy(m_record + ll::kJournalRing, m_header + pl::kRingFields, pl::kRingFieldsBytes);
  pl::u32<ll::kJournalUnits>(m_record).store(units, std::memory_order_relaxed);
  pl::u64<ll::kJournalWritten>(m_record).store(pool_ring::Written(m_header), std::memory_order_relaxed);
  pl::u32<ll::kJournalState>(m_record).store(1, std::memory_order_release);
}

// Belongs after the publish: closed earlier, a crash in between would leave changed rings with
// nothing to roll them back.
void DataPoolLock::EndWrite() { pl::u32<ll::kJournalState>(m_record).store(0, std::memory_order_release); }

// One way, from record to header. The lock decides from the record and does not read these copies
// back.
void DataPoolLock::mirror() {
  pl::u32<pl::kActiveReaders>(m_header).store(load(pl::u32<ll::kActiveReaders>(m_record)), std::memory_order_relaxed);
  pl::u32<pl::kActiveWriters>(m_header).store(load(pl::u32<ll::kActiveWriters>(m_record)), std::memory_order_relaxed);
  pl::u32<pl::kWaitingReaders>(m_header).store(load(pl::u32<ll::kWaitingReaders>(m_record)), std::memory_order_relaxed);
  pl::u32<pl::kWaitingWriters>(m_header).store(load(pl::u32<ll::kWaitingWriters>(m_record)), std::memory_order_relaxed);
}

// Takes the lowest free slot, or -1 when the table is full. With slots 0 and 2 busy and 1 free the
// answer is 1 and the range in use stays at 3. The range is what every scan runs over, so a slot
// beyond it would not be seen.
int DataPoolLock::allocSlot(std::uint32_t state) {
  std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  std::uint32_t s = 0;
  while (s < used && load(slotWord(m_record, s, ll::kSlotState)) != kFree) ++s;
  if (s == used) {
    if (used == ll::kSlotCount) return -1;
    pl::u32<ll::kSlotsInUse>(m_record).store(used + 1, std::memory_order_relaxed);
  }
  const os::ThreadIdentity& me = os::currentThread();
  // Tickets rise with each request, readers and writers alike, and give admit the order of arrival
  // among writers, which slot numbers cannot since they are reused.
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

// Prefers the calling thread's own slot, so that two reading threads of one process do not free
// each other's. If it has none, the last matching slot of the process is taken; -1 means that this
// process holds nothing in that state.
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

// Lowers the range in use past every free slot at its end: with 5 in use and slot 3 already free,
// freeing slot 4 leaves 3. The matching counter is the caller's to change.
void DataPoolLock::freeSlot(std::uint32_t slot) {
  slotWord(m_record, slot, ll::kSlotState).store(kFree, std::memory_order_release);
  std::uint32_t used = load(pl::u32<ll::kSlotsInUse>(m_record));
  while (used > 0 && load(slotWord(m_record, used - 1, ll::kSlotState)) == kFree) --used;
  pl::u32<ll::kSlotsInUse>(m_record).store(used, std::memory_order_relaxed);
}

// Takes the guard so that the four numbers belong to one moment. When it cannot be had, the result
// is a fresh Counts.
DataPoolLock::Counts DataPoolLock::GetCounts() {
  Counts c;
  if (!takeGuard()) return c;
  c.activeReaders = load(pl::u32<ll::kActiveReaders>(m_record));
  c.activeWriters = load(pl::u32<ll::kActiveWriters>(m_record));
  c.waitingReaders = load(pl::u32<ll::kWaitingReaders>(m_record));
  c.waitingWriters = load(pl::u32<ll::kWaitingWriters>(m_record));
  UnlockGuard();
  return c;
}
