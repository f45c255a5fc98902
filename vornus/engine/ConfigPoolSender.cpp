/*
 * Passes requests and transaction marks to the pool with WriteVDP; without a pool a request gives
 * -2, while the two marks, which return nothing, are skipped.
 */
#include "vornus/engine/ConfigPoolSender.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/packets/VdpControl.h"

int ConfigPoolSender::SendRequest(const VDPHeader* request) {
  return m_config && m_config->WriteVDP(request) ? 0 : -2;
}

void ConfigPoolSender::BeginTransaction(std::uint8_t sourceId, std::uint16_t channel) {
  if (m_config) m_config->WriteVDP(vdp::buildTransactionBegin(sourceId, channel).data());
}

void ConfigPoolSender::EndTransaction(std::uint8_t sourceId, std::uint16_t channel) {
  if (m_config) m_config->WriteVDP(vdp::buildTransactionEnd(sourceId, channel, 0).data());
}
