#include "vorncontrol/core/PoolReader.h"

#include "vornlib/pools/ClientCxn.h"

PoolReader::PoolReader(ClientCxn& connection, std::uint32_t capacityUnits)
    : m_connection(connection), m_buffer(std::size_t(capacityUnits) * vdp_layout::kUnitBytes), m_capacity(capacityUnits) {}

void PoolReader::StartTick() {
  m_position = 0;
  m_remaining = 0;
  m_inBatch = 0;
  m_batchVdps = 0;
}

bool PoolReader::ReadBatch() {
  m_lastResult = m_connection.GetNexVDPs(m_buffer.data(), int(m_capacity), m_buffer.size());
  m_position = 0;
  if (m_lastResult <= 0) {
    m_inBatch = m_remaining = 0;
    return false;
  }
  m_inBatch = m_remaining = m_batchVdps = std::uint32_t(m_lastResult);
  return true;
}

// The rest of a spike group at the batch end, when the batch lacks part of it.
bool PoolReader::DefersTrodeGroup() const {
  if (m_remaining > 4) return false;
  const auto* vdp = m_buffer.data() + std::size_t(m_position) * vdp_layout::kUnitBytes;
  const VDPHeader h = vdp::loadHeader(vdp);
  const unsigned group = h.m_cExtra;
  if (h.m_cType != VDPTYPE_SPIKE || group <= 1) return false;
  // A channel of 0 is no electrode of a group: it is taken as it is.
  const unsigned needed = group - (h.m_wChannel + group - 1) % group;
  return needed > m_remaining;
}

const VDPHeader* PoolReader::Next() {
  if (m_inBatch == 0 && !ReadBatch()) return nullptr;
  if (m_remaining == 0) return nullptr;
  if (DefersTrodeGroup()) {
    m_connection.Rewind(int(m_remaining));
    m_inBatch -= m_remaining;
    m_batchVdps -= m_remaining;
    m_remaining = 0;
    return nullptr;
  }
  const auto* vdp = reinterpret_cast<const VDPHeader*>(m_buffer.data() + std::size_t(m_position) * vdp_layout::kUnitBytes);
  --m_remaining;
  m_position += VDPUnits(vdp->m_wLength);
  // Batch after batch: a tick drains the pool as far as it delivers.
  if (m_remaining == 0) m_inBatch = 0;
  return vdp;
}
