/*
 * Marks, under each parameter id, the sources whose Cmd or Cfg records were seen, one record at a
 * time or by replaying what the collector holds.
 */
#include "vornlib/state/ParamPresence.h"

#include "vornlib/base/ByteOrder.h"

void ParamPresence::Note(const VDPHeader* vdp) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
  if (b[vdp_layout::kType] != VDPTYPE_CMD && b[vdp_layout::kType] != VDPTYPE_CFG) return;
  m_sources[byteorder::loadLe16(b + vdp_layout::kParameterId)].set(b[vdp_layout::kSourceId]);
}

void ParamPresence::Rebuild(const StateCollector& collector) {
  // Clearing first also drops marks left by removed records.
  m_sources.clear();
  for (auto p = collector.Begin(); p != collector.End(); ++p) Note(StateCollector::VdpAt(p));
}
