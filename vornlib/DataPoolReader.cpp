/*
 * Queries go straight to the pool without looking at m_locked, so callers must test IsLocked()
 * first; on a closed pool the first number and the count are 0.
 */
#include "vornlib/DataPoolReader.h"

#include "vornlib/DataPool.h"

DataPoolReader::DataPoolReader(DataPool& pool) : m_pool(pool), m_lock(pool.GetLock()) {
  m_locked = m_lock && m_lock->AcquireRead();
}

DataPoolReader::~DataPoolReader() {
  if (m_locked) m_lock->ReleaseRead();
}

std::uint64_t DataPoolReader::GetFirst() { return m_pool.IsOpen() ? m_pool.GetFirst() : 0; }
int DataPoolReader::GetCount() { return m_pool.IsOpen() ? static_cast<int>(m_pool.GetHeld()) : 0; }

const VDPHeader* DataPoolReader::GetVDP(std::uint64_t sequence) {
  return reinterpret_cast<const VDPHeader*>(m_pool.GetVDPAt(sequence));
}
