#include "vornlib/pools/DataPoolMonitor.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolReader.h"
#include "vornlib/base/VornLog.h"

#include <optional>

DataPoolMonitor::DataPoolMonitor(DataPool* pool, const char* threadName, bool startAtNewest)
    : VornThread(threadName), m_startAtNewest(startAtNewest) {
  // A monitor follows a stream that may be busy: spinning a little before it
  // sleeps spares the writers a wake-up per VDP. The spin shrinks by itself
  // when the stream is slower than that.
  SetWaitSpin(20'000);
  if (pool) Attach(pool);
}

DataPoolMonitor::~DataPoolMonitor() { Pause(); }

bool DataPoolMonitor::Attach(DataPool* pool) {
  if (!pool || !pool->IsOpen()) return false;
  // Taken before the event: a replacement in between then shows as a new
  // generation at the first wake.
  const std::uint32_t generation = pool->GetGeneration();
  auto event = pool->CreateReaderEvent();
  if (!event) return false;
  m_generation = generation;
  m_poolName = pool->GetName();
  m_closedLogged = false;
  // Pauses a running thread while the wait list changes.
  SetWakeHandle(WaitHandle::Of(std::move(*event)));
  m_pool = pool;
  // Whether or not this monitor ever woke on a pool before: what the pool
  // already holds (a previous run's tail) is never handed on.
  m_cursor = pool->GetVDPsWritten();
  m_cursorValid = m_startAtNewest;
  return true;
}

// On the monitor's own thread, after the pool's owner reopened it on a new
// mapping: a reader event of the new mapping, and the cursor carried over
// (what the old mappings held beyond it went with them: counted and logged).
bool DataPoolMonitor::Reattach(DataPool& pool) {
  std::unique_ptr<os::Event> event;
  std::uint32_t generation = 0;
  // A replacement between the two reads makes the event one of an older
  // mapping: take another.
  do {
    generation = pool.GetGeneration();
    event = pool.CreateReaderEvent();
  } while (event && pool.GetGeneration() != generation);
  if (!event) {
    if (!pool.IsOpen()) return OnClosedPool(pool);
    VORN_LOG(0, "Monitor '%s' cannot follow the replaced pool '%s': no reader event", GetName().c_str(),
             pool.GetName().c_str());
    return false;
  }
  std::uint64_t cursor = m_cursor.load();
  const std::uint64_t missed = pool.FollowReplacements(m_generation.load(), cursor);
  SetWakeHandle(WaitHandle::Of(std::move(*event)));
  m_generation = generation;
  m_poolName = pool.GetName();
  const bool counted = m_cursorValid.load();
  m_cursor = cursor;
  m_cursorValid = true;
  if (missed == DataPool::kUnknownLoss) {
    VORN_LOG(0, "Monitor '%s' lost VDPs of pool '%s': it missed too many replacements to count them", GetName().c_str(),
             m_poolName.c_str());
  } else if (missed && counted) {
    m_lost.fetch_add(missed, std::memory_order_relaxed);
    VORN_LOG(0, "Monitor '%s' lost %llu VDPs of pool '%s': they went with the replaced mapping", GetName().c_str(),
             static_cast<unsigned long long>(missed), m_poolName.c_str());
  }
  VORN_LOG(0, "Monitor '%s' follows the replaced pool '%s'", GetName().c_str(), m_poolName.c_str());
  return true;
}

void DataPoolMonitor::SkipToEnd() {
  DataPool* pool = m_pool.load();
  if (!pool) return;
  m_cursor = pool->GetVDPsWritten();
  // Also before the first wake, which would otherwise start at the oldest.
  m_cursorValid = true;
}

bool DataPoolMonitor::WriteUnpinned(const void* vdp, DataReader& reader, bool* written) {
  return RunUnpinned(reader, [&] {
    DataPool* pool = m_pool.load();
    const bool ok = pool && pool->WriteVDP(vdp);
    if (written) *written = ok;
  });
}

bool DataPoolMonitor::RunUnpinned(DataReader& reader, const std::function<void()>& fn) {
  // OnWake hands OnVDP nothing but its own pool reader.
  auto& pinned = static_cast<DataPoolReader&>(reader);
  pinned.Unpin();
  fn();
  return pinned.Repin(m_cursor.load());
}

bool DataPoolMonitor::OnClosedPool(const DataPool& pool) {
  // Woken again once the new mapping is open.
  if (pool.IsBeingReplaced()) return true;
  if (!m_closedLogged) {
    m_closedLogged = true;
    VORN_LOG(0, "Monitor '%s' ends: its pool '%s' was closed", GetName().c_str(), m_poolName.c_str());
  }
  return false;
}

bool DataPoolMonitor::OnWake() {
  DataPool* pool = m_pool.load();
  if (!pool) return true;
  if (!pool->IsOpen()) return OnClosedPool(*pool);
  // Pinned at the cursor, not at the oldest VDP held: a writer then never
  // waits for this monitor unless it is about to be lapped.
  std::optional<DataPoolReader> pinned;
  if (m_cursorValid.load()) pinned.emplace(*pool, m_cursor.load());
  else pinned.emplace(*pool);
  DataPoolReader& reader = *pinned;
  if (!reader.IsLocked()) return pool->IsOpen() ? false : OnClosedPool(*pool);
  // Pinned, the generation cannot change under this reader.
  if (pool->GetGeneration() != m_generation) {
    reader.Release();
    return Reattach(*pool);
  }
  const std::uint64_t first = reader.GetFirst();
  std::uint64_t cursor = m_cursor.load();
  if (!m_cursorValid.load() || cursor < first) {
    const bool fellBehind = m_cursorValid.load();
    const std::uint64_t missed = first - cursor;
    // A compare keeps a SkipToEnd that raced this from being undone.
    if (m_cursor.compare_exchange_strong(cursor, first)) {
      cursor = first;
      if (fellBehind) {
        // Overwritten before they were read: never a silent loss.
        m_lost.fetch_add(missed, std::memory_order_relaxed);
        VORN_LOG(0, "Monitor '%s' lost %llu VDPs of pool '%s': they were overwritten before it read them", GetName().c_str(),
                 static_cast<unsigned long long>(missed), pool->GetName().c_str());
      }
    }
    m_cursorValid = true;
  }
  while (reader.GetCount() > 0) {
    const VDPHeader* vdp = reader.GetVDP(cursor);
    if (!vdp) break;
    // Lost to a SkipToEnd: go on from where it put the cursor.
    if (!m_cursor.compare_exchange_strong(cursor, cursor + 1)) continue;
    m_handed = cursor;
    ++cursor;
    OnVDP(vdp, reader);
  }
  return true;
}
