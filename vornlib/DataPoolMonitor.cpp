#include "vornlib/DataPoolMonitor.h"

#include "vornlib/DataPool.h"
#include "vornlib/DataPoolReader.h"
#include "vornlib/VornLog.h"

#include <optional>

DataPoolMonitor::DataPoolMonitor(DataPool* pool, const char* threadName, bool startAtNewest)
    : VornThread(threadName) {
  // A monitor follows a stream that may be busy: spinning a little before it
  // sleeps spares the writers a wake-up per VDP. The spin shrinks by itself
  // when the stream is slower than that.
  SetWaitSpin(20'000);
  if (!pool) return;
  if (startAtNewest) {
    m_cursor = pool->GetVDPsWritten();
    m_cursorValid = true;
  }
  Attach(pool);
}

DataPoolMonitor::~DataPoolMonitor() { Pause(); }

bool DataPoolMonitor::Attach(DataPool* pool) {
  if (!pool || !pool->IsOpen()) return false;
  auto event = pool->CreateReaderEvent();
  if (!event) return false;
  SetWakeHandle(WaitHandle::Of(std::move(*event)));
  m_pool = pool;
  SkipToEnd();
  return true;
}

void DataPoolMonitor::SkipToEnd() {
  if (DataPool* pool = m_pool.load()) m_cursor = pool->GetVDPsWritten();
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

bool DataPoolMonitor::OnWake() {
  DataPool* pool = m_pool.load();
  if (!pool) return true;
  if (!pool->IsOpen()) return false;
  // Pinned at the cursor, not at the oldest VDP held: a writer then never
  // waits for this monitor unless it is about to be lapped.
  std::optional<DataPoolReader> pinned;
  if (m_cursorValid.load()) pinned.emplace(*pool, m_cursor.load());
  else pinned.emplace(*pool);
  DataPoolReader& reader = *pinned;
  if (!reader.IsLocked()) return false;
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
