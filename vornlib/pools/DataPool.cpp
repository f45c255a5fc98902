#include "vornlib/pools/DataPool.h"

#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolRing.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/NamedMutex.h"
#include "vornlib/os/Namespace.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace pl = pool_layout;

DataPool::~DataPool() {
  if (!Close()) VORN_LOG(0, "Pool %s destroyed while still in use", GetName().c_str());
}

bool DataPool::Open(std::string_view name, std::uint32_t capacity, bool create, bool writer) {
  std::lock_guard owner(m_ownerLock);
  if (!openLocked(name, capacity, create, writer)) return false;
  publishOpen();
  return true;
}

void DataPool::publishOpen() {
  m_generation.fetch_add(1, std::memory_order_release);
  m_open.store(true, std::memory_order_seq_cst);
}

bool DataPool::openLocked(std::string_view name, std::uint32_t capacity, bool create, bool writer) {
  if (m_header) return false;
  if (!os::isValidOutsideName(name)) {
    VORN_LOG(0, "Refusing to open a pool with an invalid name");
    return false;
  }
  const std::string n(name);
  auto creation = os::NamedMutex::open(n + "C");
  if (!creation || creation->lock() == os::LockResult::Failed) {
    VORN_LOG(0, "Cannot take the creation mutex of pool %s", n.c_str());
    return false;
  }
  const bool ok = openMapping(n, capacity, create, writer);
  creation->unlock();
  return ok;
}

bool DataPool::openMapping(const std::string& name, std::uint32_t capacity, bool create, bool writer) {
  auto shm = os::SharedMemory::open(name + "M", 0, os::SharedMemory::Mode::OpenExisting);
  if (!shm && shm.error() == os::ShmError::NotFound && create && capacity != 0 && writer) {
    shm = os::SharedMemory::open(name + "M", pl::mappingSize(capacity), os::SharedMemory::Mode::OpenOrCreate,
                                 [capacity](void* p, std::size_t) {
                                   pool_ring::InitHeader(static_cast<std::byte*>(p), capacity);
                                 });
  }
  if (!shm) return false;
  auto* header = static_cast<std::byte*>(shm->data());
  // An existing header is trusted only as far as it fits its object.
  if (!pool_ring::HeaderFits(header, shm->size())) {
    VORN_LOG(0, "Refusing pool %s: its header does not fit its mapping", name.c_str());
    return false;
  }
  auto lock = DataPoolLock::Create(name, header);
  if (!lock) return false;
  lock->SetTimeoutMs(m_lockTimeoutMs);
  if (!ringsAtRest(header, *lock)) {
    VORN_LOG(0, "Refusing pool %s: its ring counters disagree", name.c_str());
    return false;
  }
  (writer ? pl::u32<pl::kWritersAttached>(header) : pl::u32<pl::kReadersAttached>(header)).fetch_add(1);
  m_createdMapping = shm->created();
  m_mapping = std::move(shm.value());
  m_header = header;
  m_entries = header + pl::load32(header, pl::kIndexOffset);
  m_units = header + pl::load32(header, pl::kDataOffset);
  m_capacity = pl::load32(header, pl::kIndexRing + pl::kRingCapacity);
  m_lock = std::move(lock);
  m_writer = writer;
  {
    std::lock_guard g(m_nameLock);
    m_name = name;
  }
  m_eventPrefix = name + "E";
  m_eventCursor = 0;
  return true;
}

// Between two writes the counters agree; a write in progress (or a dead
// writer's) is waited out, or rolled back, under the write lock.
bool DataPool::ringsAtRest(std::byte* header, DataPoolLock& lock) {
  if (pool_ring::RingsAtRest(header)) return true;
  if (!lock.AcquireWrite()) return false;
  const bool ok = pool_ring::RingsAtRest(header);
  lock.ReleaseWrite();
  return ok;
}

bool DataPool::Enter(bool wait) const {
  std::chrono::steady_clock::time_point deadline{};
  for (;;) {
    // seq_cst on both sides: either the closer sees this user or the user
    // sees the pool closed.
    m_users.fetch_add(1, std::memory_order_seq_cst);
    if (m_open.load(std::memory_order_seq_cst)) return true;
    m_users.fetch_sub(1, std::memory_order_seq_cst);
    // A replacement opens before it ends: open again means try again.
    if (!wait) return false;
    if (!m_replacing.load(std::memory_order_seq_cst)) {
      if (m_open.load(std::memory_order_seq_cst)) continue;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (deadline == std::chrono::steady_clock::time_point{})
      deadline = now + std::chrono::milliseconds(m_lockTimeoutMs);
    else if (now >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

bool DataPool::awaitNoUsers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lockTimeoutMs);
  while (m_users.load(std::memory_order_seq_cst) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

bool DataPool::Close() {
  std::lock_guard owner(m_ownerLock);
  return closeMapping(nullptr);
}

bool DataPool::closeMapping(std::vector<os::Event>* keptEvents) {
  if (!m_header) return true;
  m_open.store(false, std::memory_order_seq_cst);
  if (!awaitNoUsers()) {
    VORN_LOG(0, "Pool %s not closed: a reader or writer of this process kept using it", GetName().c_str());
    m_open.store(true, std::memory_order_seq_cst);
    return false;
  }
  if (!m_lock->AcquireWrite()) {
    m_open.store(true, std::memory_order_seq_cst);
    return false;
  }
  // Monitors asleep on this pool wake and see it closed (or replaced).
  NotifyReaders();
  m_writtenAtClose = pool_ring::Written(m_header);
  m_eventsAtClose = pl::u64<pl::kNextReaderEvent>(m_header).load();
  (m_writer ? pl::u32<pl::kWritersAttached>(m_header) : pl::u32<pl::kReadersAttached>(m_header)).fetch_sub(1);
  if (keptEvents) *keptEvents = std::move(m_readerEvents);
  m_eventPrefix.clear();
  m_eventCursor = 0;
  m_readerEvents.clear();
  m_header = nullptr;
  m_entries = m_units = nullptr;
  m_lock->ReleaseWrite();
  m_lock.reset();
  m_mapping.close();
  m_writer = false;
  std::lock_guard g(m_nameLock);
  m_name.clear();
  return true;
}

bool DataPool::Reopen(std::string_view name, std::uint32_t capacity) {
  std::lock_guard owner(m_ownerLock);
  m_replacing.store(true, std::memory_order_seq_cst);
  std::vector<os::Event> oldReaders;
  const std::uint32_t replaced = GetGeneration();
  if (!closeMapping(&oldReaders)) {
    m_replacing.store(false);
    return false;
  }
  const bool ok = openLocked(name, capacity, true, true);
  if (ok) {
    // Events of the old mapping's readers may still be held under their
    // numbers: a fresh mapping numbers on after them, so no two readers
    // share an event.
    if (m_createdMapping && m_lock->LockGuard()) {
      auto next = pl::u64<pl::kNextReaderEvent>(m_header);
      if (next.load() < m_eventsAtClose) next.store(m_eventsAtClose);
      m_lock->UnlockGuard();
    }
    {
      std::lock_guard g(m_replacedLock);
      m_replaced[replaced % kReplacedKept] = {replaced, m_writtenAtClose, m_createdMapping};
    }
    publishOpen();
  }
  m_replacing.store(false, std::memory_order_seq_cst);
  // The old mapping's readers learn of the new one now; set fails harmlessly
  // for those that left meanwhile.
  for (os::Event& e : oldReaders) (void)e.set();
  return ok;
}

std::uint64_t DataPool::FollowReplacements(std::uint32_t from, std::uint64_t& cursor) const {
  const std::uint32_t now = GetGeneration();
  std::uint64_t lost = 0;
  std::lock_guard g(m_replacedLock);
  for (std::uint32_t gen = from; gen != now; ++gen) {
    const Replaced& r = m_replaced[gen % kReplacedKept];
    if (r.generation != gen) {
      cursor = 0;
      return kUnknownLoss;
    }
    if (!r.freshSuccessor) continue;
    if (r.written > cursor) lost += r.written - cursor;
    cursor = 0;
  }
  return lost;
}

bool DataPool::IsCrossProcess() const {
  if (!Enter(false)) return false;
  const bool cross = m_lock->IsCrossProcess();
  Leave();
  return cross;
}

std::string DataPool::GetName() const {
  std::lock_guard g(m_nameLock);
  return m_name;
}

std::unique_ptr<os::Event> DataPool::CreateReaderEvent() {
  if (!Enter()) return nullptr;
  auto e = createReaderEventAsUser();
  Leave();
  return e;
}

std::unique_ptr<os::Event> DataPool::createReaderEventAsUser() {
  if (!m_lock->LockGuard()) return nullptr;
  auto number = pl::u64<pl::kNextReaderEvent>(m_header);
  const std::uint64_t n = number.load();
  // Published only once the event exists, so a writer that finds no event
  // under a published number knows its reader is gone. Bound to this handle:
  // once it closes, or this process dies, every writer drops it.
  auto e = os::Event::createBound(m_eventPrefix + std::to_string(n), os::Event::Reset::Auto, true);
  if (e) number.store(n + 1);
  m_lock->UnlockGuard();
  if (!e) {
    VORN_LOG(0, "Cannot create reader event %llu of pool %s", static_cast<unsigned long long>(n), m_name.c_str());
    return nullptr;
  }
  return std::make_unique<os::Event>(std::move(e.value()));
}

bool DataPool::WriteVDP(const void* vdp) {
  if (!Enter()) return false;
  bool ok = false;
  if (m_lock->AcquireWrite()) {
    if (m_writer) {
      ok = WriteVDPUnlocked(vdp);
      NotifyReaders();
    }
    m_lock->ReleaseWrite();
  }
  Leave();
  return ok;
}

// The caller is a user (it holds the write lock through this object): the
// mapping stays while it writes, even once a close has begun.
bool DataPool::WriteVDPUnlocked(const void* vdp) {
  if (!vdp || !m_header || !m_writer || !IsValidVDP(vdp)) return false;
  const std::uint32_t units = VDPUnits(vdp::lengthWords(vdp));
  // The journal lets whoever finds this process dead mid-write take the
  // half-copied VDP back; the count below is the publish.
  m_lock->BeginWrite(units);
  std::byte* p = reserve(1, units, m_lock->JournalRing());
  if (!p) {
    m_lock->EndWrite();
    return false;
  }
  std::memcpy(p, vdp, std::size_t(units) * pl::kUnitBytes);
  auto unitsWritten = pl::u64<pl::kUnitsWritten>(m_header);
  unitsWritten.store(unitsWritten.load(std::memory_order_relaxed) + units, std::memory_order_relaxed);
  auto written = pl::u64<pl::kVdpsWritten>(m_header);
  written.store(written.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  m_lock->EndWrite();
  return true;
}

std::byte* DataPool::Reserve(std::uint32_t n, std::uint32_t m) {
  if (!m_header) return nullptr;
  std::byte saved[pl::kRingFieldsBytes];
  std::memcpy(saved, m_header + pl::kRingFields, sizeof saved);
  return reserve(n, m, saved);
}

// The counters first; the new index entries and the copy only once no pin
// lies below what the write drops.
std::byte* DataPool::reserve(std::uint32_t n, std::uint32_t m, const std::byte* savedRing) {
  pool_ring::Placement placement;
  if (!pool_ring::ReserveCounters(m_header, n, m, placement)) return nullptr;
  if (!m_lock->AwaitDrop(pool_ring::FirstAfter(m_header, n))) {
    VORN_LOG(0, "Pool %s: a reader kept its VDPs pinned past the time-out; write refused", m_name.c_str());
    pool_ring::Restore(m_header, savedRing);
    m_lock->CancelDrop();
    return nullptr;
  }
  return pool_ring::StoreEntries(m_header, placement);
}

const std::byte* DataPool::GetVDPAt(std::uint64_t sequence) const {
  if (!m_header) return nullptr;
  std::uint64_t floor;
  if (m_lock->PinnedFloor(floor)) return GetPinnedVDPAt(sequence, floor);
  return pool_ring::VdpAt(m_header, sequence);
}

int DataPool::ReadVDPs(std::uint64_t sequence, void* buffer, int maxCount, std::size_t maxBytes) {
  if (!buffer || maxCount == 0) return -2;
  std::uint64_t floor;
  if (!Enter()) return -3;
  if (!m_lock->Pin(sequence, floor)) {
    Leave();
    return -3;
  }
  // Raised: the sequence is dropped, or being dropped by a write under way.
  if (sequence < floor) {
    m_lock->Unpin();
    Leave();
    return -1;
  }
  auto* out = static_cast<std::byte*>(buffer);
  std::size_t left = maxBytes;
  int count = 0;
  while (count < maxCount) {
    const std::byte* v = GetPinnedVDPAt(sequence + static_cast<std::uint64_t>(count), floor);
    if (!v) break;
    const std::size_t bytes = vdp::sizeBytes(v);
    if (bytes > left) break;
    std::memcpy(out, v, bytes);
    out += bytes;
    left -= bytes;
    ++count;
  }
  m_lock->Unpin();
  Leave();
  return count;
}

void DataPool::NotifyReaders() {
  if (!m_header) return;
  const std::uint64_t last = pl::u64<pl::kNextReaderEvent>(m_header).load();
  for (; m_eventCursor < last; ++m_eventCursor) {
    auto e = os::Event::openNamed(m_eventPrefix + std::to_string(m_eventCursor));
    if (e) m_readerEvents.push_back(std::move(e.value()));
    // Not found: its reader has gone already. Anything else (descriptors or
    // memory short) is tried again at the next write.
    else if (e.error() != os::SyncError::NotFound) break;
  }
  for (std::size_t i = 0; i < m_readerEvents.size();) {
    if (m_readerEvents[i].set()) {
      ++i;
      continue;
    }
    m_readerEvents.erase(m_readerEvents.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::uint64_t DataPool::writtenByUser() const { return m_header ? pool_ring::Written(m_header) : 0; }
std::uint32_t DataPool::heldByUser() const { return m_header ? pool_ring::Held(m_header) : 0; }

// These never wait for a replacement: a caller that holds a pin already
// would hold up the close that the replacement waits on.
std::uint64_t DataPool::GetVDPsWritten() const {
  if (!Enter(false)) return 0;
  const std::uint64_t written = pool_ring::Written(m_header);
  Leave();
  return written;
}

std::uint32_t DataPool::GetHeld() const {
  if (!Enter(false)) return 0;
  const std::uint32_t held = pool_ring::Held(m_header);
  Leave();
  return held;
}

std::uint64_t DataPool::GetFirst() const {
  if (!Enter(false)) return 0;
  const std::uint64_t first = pool_ring::Written(m_header) - pool_ring::Held(m_header);
  Leave();
  return first;
}

DataPool::Totals DataPool::GetTotals() const {
  Totals t;
  if (!Enter(false)) return t;
  t.vdpsWritten = pl::u64<pl::kVdpsWritten>(m_header).load(std::memory_order_acquire);
  t.unitsWritten = pl::u64<pl::kUnitsWritten>(m_header).load(std::memory_order_relaxed);
  t.dataCapacity = pl::load32(m_header, pl::kDataRing + pl::kRingCapacity);
  t.dataNext = pl::load32(m_header, pl::kDataRing + pl::kRingNext);
  Leave();
  return t;
}

void DataPool::SetLockTimeoutMs(int ms) {
  m_lockTimeoutMs = ms;
  if (m_lock) m_lock->SetTimeoutMs(ms);
}
