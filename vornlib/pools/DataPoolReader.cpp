/*
 * Pairs a reader's use of the pool, taken by Enter, with a pin in the pool's lock; m_locked is
 * true only while both are held. The constructors and Repin enter first and then pin, and Unpin
 * undoes both. Reading works from the floor the lock granted, which may lie above the one asked
 * for.
 */
#include "vornlib/pools/DataPoolReader.h"

#include "vornlib/pools/DataPool.h"

#include <exception>
#include <limits>

DataPoolReader::DataPoolReader(DataPool& pool) : m_pool(pool) {
  if (!pool.Enter()) return;
  m_lock = pool.GetLock();
  pin(m_lock->PendingFirst());
}

DataPoolReader::DataPoolReader(DataPool& pool, std::uint64_t floor) : m_pool(pool) {
  if (!pool.Enter()) return;
  m_lock = pool.GetLock();
  pin(floor);
}

// Called as a user of the pool; stays one only with the pin.
void DataPoolReader::pin(std::uint64_t floor) {
  m_locked = m_lock->Pin(floor, m_floor);
  if (!m_locked) m_pool.Leave();
}

DataPoolReader::~DataPoolReader() { Release(); }

void DataPoolReader::Release() { Unpin(); }

DataPoolReadLockGuard::DataPoolReadLockGuard(DataReader& reader)
    : m_reader(dynamic_cast<DataPoolReader*>(&reader)), m_exceptions(std::uncaught_exceptions()) {}

DataPoolReadLockGuard::~DataPoolReadLockGuard() {
  // Compares counts, so a guard made while another exception unwinds starts at 1 and lets go only
  // at 2.
  if (m_reader && std::uncaught_exceptions() > m_exceptions) m_reader->Release();
}

void DataPoolReader::Unpin() {
  if (!m_locked) return;
  m_locked = false;
  // Leave comes last: until then the owner cannot close the pool under this reader.
  m_lock->Unpin();
  m_pool.Leave();
}

bool DataPoolReader::Repin(std::uint64_t floor) {
  Unpin();
  m_published = 0;
  if (!m_pool.Enter()) return false;
  m_lock = m_pool.GetLock();
  pin(floor);
  return m_locked;
}

std::uint64_t DataPoolReader::GetFirst() {
  return m_locked ? m_floor : m_pool.GetFirst();
}

int DataPoolReader::GetCount() {
  if (!m_pool.IsOpen()) return 0;
  if (!m_locked) return static_cast<int>(m_pool.GetHeld());
  const std::uint64_t written = m_pool.GetPublished();
  // A floor past the newest VDP would make the unsigned difference wrap.
  if (written <= m_floor) return 0;
  const std::uint64_t n = written - m_floor;
  return n > std::uint64_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : static_cast<int>(n);
}

// Unpinned, nothing is safe to read in place.
const VDPHeader* DataPoolReader::GetVDP(std::uint64_t sequence) {
  if (!m_locked || sequence < m_floor || !m_pool.IsOpen()) return nullptr;
  if (sequence >= m_published) {
    m_published = m_pool.GetPublished();
    if (sequence >= m_published) return nullptr;
  }
  return reinterpret_cast<const VDPHeader*>(m_pool.GetPinnedVDPBelow(sequence));
}
