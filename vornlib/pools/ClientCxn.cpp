/*
 * Reads a pool through a cursor, the sequence number of the VDP to hand out next: a read advances
 * it by the count returned, Rewind moves it back. Name, writer flag and lock time-out are kept as
 * members so that a pool reopened after a lock time-out gets the same settings.
 */
#include "vornlib/pools/ClientCxn.h"

#include "vornlib/pools/DataPoolWriter.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"

namespace {

// With 5 VDPs written this gives 4, so the newest one is itself still read; an empty pool gives 0
// instead of wrapping below zero.
std::uint64_t lastWritten(const DataPool& pool) {
  const std::uint64_t written = pool.GetVDPsWritten();
  return written ? written - 1 : 0;
}

}  // namespace

ClientCxn::ClientCxn() = default;
ClientCxn::~ClientCxn() = default;

int ClientCxn::Open(const char* poolName, bool readOnly, bool startAtNewest) {
  m_name = poolName ? poolName : std::string(vdp::kMainDataPoolName);
  m_writer = !readOnly;
  if (!openPool()) return 1;
  m_cursor = startAtNewest ? lastWritten(*m_pool) : m_pool->GetFirst();
  return 0;
}

// On failure m_pool is left null, which reads and writes test for, returning 0.
bool ClientCxn::openPool() {
  m_pool = std::make_unique<DataPool>();
  if (m_lockTimeoutMs > 0) m_pool->SetLockTimeoutMs(m_lockTimeoutMs);
  if (m_pool->Open(m_name, 0, false, m_writer)) return true;
  m_pool.reset();
  return false;
}

int ClientCxn::GetNexVDPs(void* buffer, int maxCount, std::size_t maxBytes) {
  if (!m_pool || maxCount <= 0 || maxBytes == 0) return 0;
  const int n = m_pool->ReadVDPs(m_cursor, buffer, maxCount, maxBytes);
  if (n >= 0) {
    m_cursor += static_cast<std::uint64_t>(n);
    return n;
  }
  if (n == -3) {
    reopen();
    return n;
  }
  VORN_LOG(0, "ClientCxn::GetNexVDPs is skipping data!");
  // With 500 written the cursor jumps to 499; what lay between is lost to the caller, who learns
  // of it from the negative result.
  m_cursor = lastWritten(*m_pool);
  return n;
}

// The cursor stays where it was: starting again at the oldest VDP held would
// hand the caller the whole pool a second time. A cursor that fell behind
// meanwhile is caught as an overrun by the next read.
void ClientCxn::reopen() {
  m_pool.reset();
  openPool();
}

int ClientCxn::Rewind(int n) {
  // From cursor 10, n = 4 moves to 6, while n = 11 changes nothing and returns 0.
  if (n < 0 || m_cursor < static_cast<std::uint64_t>(n)) return 0;
  m_cursor -= static_cast<std::uint64_t>(n);
  return n;
}

bool ClientCxn::IsWriter() const { return m_pool && m_pool->IsWriter(); }

int ClientCxn::Write(const VDPHeader* vdps, int nNumVDPs) {
  if (!IsWriter()) return 0;
  VORN_ASSERT(nNumVDPs == 1);
  return m_pool->WriteVDP(vdps) ? 1 : 0;
}

int ClientCxn::WriteBatch(const VDPHeader* const* vdps, int count) {
  if (!IsWriter() || count <= 0) return 0;
  DataPoolWriter writer(*m_pool);
  if (!writer.IsLocked()) return 0;
  // Stops at the first VDP that fails, so a result of 3 means exactly vdps[0] to vdps[2] were
  // written.
  int written = 0;
  while (written < count && writer.Write(vdps[written])) ++written;
  return written;
}

void ClientCxn::SetLockTimeoutMs(int ms) {
  m_lockTimeoutMs = ms;
  if (m_pool) m_pool->SetLockTimeoutMs(ms);
}
