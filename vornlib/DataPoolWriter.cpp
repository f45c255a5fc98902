/*
 * Turns a refused lock, a closed pool or one not open for writing into a Write that returns false
 * and a Flush that does nothing.
 */
#include "vornlib/DataPoolWriter.h"

#include "vornlib/DataPool.h"

DataPoolWriter::DataPoolWriter(DataPool& pool) : m_pool(pool), m_lock(pool.GetLock()) {
  m_locked = m_lock && m_lock->AcquireWrite();
}

// Readers are woken while the lock is still held, even if nothing was written since the last
// Flush; a refused lock is not released.
DataPoolWriter::~DataPoolWriter() {
  if (canWrite()) m_pool.NotifyReaders();
  if (m_locked) m_lock->ReleaseWrite();
}

// Writing without the lock would tear VDPs under other writers and readers.
bool DataPoolWriter::canWrite() const { return m_locked && m_pool.IsOpen() && m_pool.IsWriter(); }

bool DataPoolWriter::Write(const VDPHeader* vdp) { return canWrite() && m_pool.WriteVDPUnlocked(vdp); }

void DataPoolWriter::Flush() {
  if (canWrite()) m_pool.NotifyReaders();
}

std::uint64_t DataPoolWriter::GetFirst() { return m_pool.IsOpen() ? m_pool.GetFirst() : 0; }
int DataPoolWriter::GetCount() { return m_pool.IsOpen() ? static_cast<int>(m_pool.GetHeld()) : 0; }

const VDPHeader* DataPoolWriter::GetVDP(std::uint64_t sequence) {
  return reinterpret_cast<const VDPHeader*>(m_pool.GetVDPAt(sequence));
}
