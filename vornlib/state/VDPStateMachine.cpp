/*
 * Passes each VDP to the collector and, where switched on, to the topology and the order check,
 * all under one lock. A presence index derived from the collector is extended as VDPs arrive and
 * rebuilt on demand when the collector's counters show changes it has not seen. Renumberings start
 * in the collector, and the topology follows with the same table.
 */
#include "vornlib/state/VDPStateMachine.h"

VDPStateMachine::VDPStateMachine() : VDPStateMachine(Switches{}) {}

VDPStateMachine::VDPStateMachine(Switches switches)
    : m_trackTopology(switches.trackTopology), m_checkOrder(switches.checkOrder) {}

bool VDPStateMachine::Write(const VDPHeader* vdp) {
  const Lock hold(m_lock);
  if (vdp == nullptr) return true;
  m_collector.Write(vdp);
  // After a clear the count starts again: a count one past the old one
  // says nothing of the VDPs written since.
  if (m_presenceCount + 1 == m_collector.GetVDPCount() && m_presenceCleared == m_collector.GetClearCount()) {
    // If 41 VDPs were reflected and the count is now 42, this one is the only news. A larger gap
    // means the collector was written directly; noting is then skipped until Presence rebuilds.
    m_presence.Note(vdp);
    m_presenceCount = m_collector.GetVDPCount();
  }
  if (m_trackTopology) m_topology.Write(vdp);
  if (m_checkOrder) m_orderCheck.Write(vdp);
  return true;
}

VornTopology& VDPStateMachine::GetTopology() {
  const Lock hold(m_lock);
  return m_topology;
}

const VornTopology& VDPStateMachine::GetTopology() const {
  const Lock hold(m_lock);
  return m_topology;
}

KV2StateMachine::State VDPStateMachine::GetOrderCheckState() const {
  const Lock hold(m_lock);
  return m_orderCheck.GetState();
}

const VDPHeader* VDPStateMachine::FindParam(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                                            std::uint8_t unit) const {
  const Lock hold(m_lock);
  return m_collector.GetCmd(source, channel, parameterId, unit);
}

// A renumbering moves values to other sources without a Write.
const ParamPresence& VDPStateMachine::Presence() const {
  if (m_presenceCount != m_collector.GetVDPCount() || m_presenceRenumbered != m_collector.GetRenumberCount() ||
      m_presenceCleared != m_collector.GetClearCount()) {
    // The counts are copied after the rebuild, under the caller's lock, so they describe exactly
    // what was read.
    m_presence.Rebuild(m_collector);
    m_presenceCount = m_collector.GetVDPCount();
    m_presenceRenumbered = m_collector.GetRenumberCount();
    m_presenceCleared = m_collector.GetClearCount();
  }
  return m_presence;
}

int VDPStateMachine::CompactSourceIds() {
  const Lock hold(m_lock);
  // Made before the collector is renumbered, since its definitions carry the new ids afterwards.
  const id_renumbering::Table table = id_renumbering::Compact(m_collector.DefinedSourceIds());
  const int size = m_collector.ApplySourceIdMap(table);
  // Size 0 means the collector changed nothing, so the topology must keep its ids too.
  if (size != 0 && m_trackTopology) m_topology.ApplySourceIdMap(table);
  return size;
}

int VDPStateMachine::CompactPoolIds() {
  const Lock hold(m_lock);
  const id_renumbering::Table table = id_renumbering::Compact(m_collector.DefinedPoolIds());
  const int size = m_collector.RemapPoolIds(table);
  if (size != 0 && m_trackTopology) m_topology.RemapPoolIds(table);
  return size;
}

void VDPStateMachine::Clear() {
  const Lock hold(m_lock);
  // The presence index is left alone: the changed clear count makes the next Presence call rebuild
  // it.
  m_collector.Clear();
  m_topology.Clear();
  m_orderCheck = KV2StateMachine();
}
