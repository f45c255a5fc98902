/*
 * Sorts each report by its channel field into drop totals or the kept fraction, ignoring other
 * parameters.
 */
#include "vorncontrol/core/ErrVarMgr.h"

#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <cstring>

void ErrVarMgr::Add(const VDPHeader& vdp) {
  if (vdp.m_wLength < 2) return;
  const auto* payload = reinterpret_cast<const std::uint8_t*>(&vdp) + vdp_layout::kPayload;
  std::uint32_t value;
  std::memcpy(&value, payload, sizeof value);
  if (vdp.m_wChannel == vdp_param::DROP_COUNT) {
    VORN_LOG(0, "WARNING: Source %d reported %d drops", vdp.m_cSourceId, int(value));
    ++m_uiReports;
    m_uiTotalDrops += value;
  } else if (vdp.m_wChannel == vdp_param::THROTTLE_SPIKES) {
    // The same 32 bits are a float here, so they are copied as bits, not converted.
    std::memcpy(&m_fKeptFraction, &value, sizeof value);
  }
}
