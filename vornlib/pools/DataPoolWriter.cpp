#include "vornlib/pools/DataPoolWriter.h"

#include "vornlib/pools/DataPool.h"

DataPoolWriter::DataPoolWriter(DataPool& pool, bool notifyAtEnd) : m_pool(pool), m_notifyAtEnd(notifyAtEnd) {
  if (!pool.Enter()) return;
  m_lock = pool.GetLock();
  m_locked = m_lock->AcquireWrite();
  if (!m_locked) pool.Leave();
}

DataPoolWriter::~DataPoolWriter() {
  if (!m_locked) return;
  if (m_notifyAtEnd && canWrite()) m_pool.NotifyReaders();
  m_lock->ReleaseWrite();
  m_pool.Leave();
}

// Writing without the lock would tear VDPs under other writers and readers.
// A close that began meanwhile waits for this writer, so it may finish.
bool DataPoolWriter::canWrite() const { return m_locked && m_pool.IsWriter(); }

bool DataPoolWriter::Write(const VDPHeader* vdp) { return canWrite() && m_pool.WriteVDPUnlocked(vdp); }

void DataPoolWriter::Flush() {
  if (canWrite()) m_pool.NotifyReaders();
}

std::uint64_t DataPoolWriter::GetFirst() { return m_locked ? m_pool.writtenByUser() - m_pool.heldByUser() : 0; }
int DataPoolWriter::GetCount() { return m_locked ? static_cast<int>(m_pool.heldByUser()) : 0; }

const VDPHeader* DataPoolWriter::GetVDP(std::uint64_t sequence) {
  return reinterpret_cast<const VDPHeader*>(m_pool.GetVDPAt(sequence));
}
