// The current pool, source, channel and unit, kept in step along a signal
// chain, told to the server when this client is the master, and broadcast
// to the panes.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/core/RequestBuilders.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/DeviceTypeTable.h"

#include <algorithm>

using namespace vdp_param;

// Holds the selection state and spreads each change of it to related sources. SelectSourceChannel
// is the widest entry: it makes the source current, records its channel, then carries that channel
// to the other sources of the signal chain and adjusts the unit. Channels are stored per source in
// m_currChanOfSrc, and the last source of each kind in m_idCurrentSrcOfKind, which SelectUnit
// reads to find its spike source. State is written before the panes are notified.
bool CVornControlApp::IsSortingSource(std::uint8_t source) const {
  const DeviceTypeInfo* type = GetSourceDeviceType(GetTopology(), source);
  return type != nullptr && type->HasCapability(device_capability::Sorting);
}

bool CVornControlApp::ProducesData(std::uint8_t source) const {
  const DeviceTypeInfo* type = GetSourceDeviceType(GetTopology(), source);
  return type != nullptr && !type->producedDataTypes.empty();
}

void CVornControlApp::SetCurrentDataPool(std::uint8_t pool) {
  m_idCurrentDataPool = pool;
  m_frame.NotifyPanes(vorn_notify::kCurrentDataPool, 0, 0);
}

void CVornControlApp::SetCurrentSourceOfKind(int kind, std::uint8_t source) {
  // A kind outside the table is dropped here, because the value indexes both arrays below without
  // a further check.
  if (kind < 0 || kind >= kSourceKinds) return;
  m_idCurrentSrcOfKind[std::size_t(kind)] = source;
  m_frame.VrcOptions().m_idCurrSrcForChanType[std::size_t(kind)] = source;
}

// The listed spike source that a continuous source's signal is sorted on.
void CVornControlApp::SetCurrentSpikeSourceOf(std::uint8_t source) {
  auto isListedSpike = [this](std::uint8_t s) {
    return GetSourceKind(s) == VDPCATEGORY_SPIKE && m_poolSources.Contains(s);
  };
  // The source's own chain is searched from its end, so the last listed spike source wins.
  if (const SourceChain* chain = FindChainContaining(m_sourceChains, source)) {
    const auto it = std::find_if(chain->rbegin(), chain->rend(), isListedSpike);
    if (it != chain->rend()) return SetCurrentSourceOfKind(VDPCATEGORY_SPIKE, *it);
  }
  const TopologySource* s = FindSource(source);
  if (s == nullptr) return;
  // Without a match there, the other sources of the same device are tried, and each chain is read
  // from its front. If none holds a listed spike source, the previous spike selection stays.
  for (const TopologySource* sibling : s->device->sources) {
    if (sibling->id == source) continue;
    const SourceChain* chain = FindChainContaining(m_sourceChains, sibling->id);
    if (chain == nullptr) continue;
    const auto it = std::find_if(chain->begin(), chain->end(), isListedSpike);
    if (it != chain->end()) return SetCurrentSourceOfKind(VDPCATEGORY_SPIKE, *it);
  }
}

void CVornControlApp::SetCurrentSource(std::uint8_t source) {
  if (!m_bTopologyValid || source == m_idCurrentSrc) return;
  m_idCurrentSrc = source;
  m_frame.VrcOptions().m_idCurrSrc = source;
  const int kind = GetSourceKind(source);
  m_iCurrentKind = kind;
  // Slot 0 follows the current source whatever its kind; the next call files it under its own
  // kind.
  SetCurrentSourceOfKind(0, source);
  SetCurrentSourceOfKind(kind, source);
  if (kind == VDPCATEGORY_ANALOG) SetCurrentSpikeSourceOf(source);
  m_frame.NotifyPanes(vorn_notify::kCurrentSource, 0, 0);
}

bool CVornControlApp::SetChannelOfSource(std::uint8_t source, std::uint16_t channel) {
  // A source's first channel counts as a change even when it is 0, since try_emplace inserts it.
  // Later calls with the same value return false and send nothing.
  const auto [it, inserted] = m_currChanOfSrc.try_emplace(source, channel);
  if (!inserted) {
    if (it->second == channel) return false;
    it->second = channel;
  }
  if (IsMaster() && ProducesData(source))
    ReportSetResult(SendCmdByte(SELECT_SRCCHAN, source, channel, 1), SELECT_SRCCHAN);
  return true;
}

void CVornControlApp::KeepUnitWithinChannel(std::uint8_t spikeSource, std::uint16_t channel) {
  // With 3 units, a current unit 5 becomes 3, unit 0 becomes 1 and unit 2 stays. With no units, 5
  // becomes 0.
  const std::int32_t n = GetUnitCount(spikeSource, channel);
  if (m_iCurrUnit > n) SetCurrentUnit(std::uint8_t(n));
  else if (m_iCurrUnit == 0 && n != 0) SetCurrentUnit(1);
}

bool CVornControlApp::SelectAlongChain(const SourceChain& chain, std::uint16_t channel, bool listedOnly) {
  bool sawSpike = false;
  for (const std::uint8_t s : chain) {
    const int kind = GetSourceKind(s);
    if (kind != VDPCATEGORY_SPIKE && kind != VDPCATEGORY_ANALOG) continue;
    if (listedOnly && !m_poolSources.Contains(s)) continue;
    SetChannelOfSource(s, channel);
    if (kind != VDPCATEGORY_SPIKE) continue;
    sawSpike = true;
    // Picks the highest unit of the channel, or 0 if it has none; the cap at 255 keeps the count
    // within the unit's 8 bits.
    if (IsSortingSource(s)) SetCurrentUnit(std::uint8_t(std::min<std::int32_t>(GetUnitCount(s, channel), 255)));
  }
  return sawSpike;
}

bool CVornControlApp::SelectSourceChannel(std::uint8_t source, std::uint16_t channel) {
  if (source == 0) source = m_idCurrentSrc;
  else SetCurrentSource(source);
  // Records whether the named source itself moved. Partners in the chain that change below do not
  // set it, so they cause no channel broadcast on their own.
  const bool changed = SetChannelOfSource(source, channel);
  const int kind = GetSourceKind(source);
  const SourceChain* chain =
      kind == VDPCATEGORY_SPIKE || kind == VDPCATEGORY_ANALOG ? FindChainContaining(m_sourceChains, m_idCurrentSrc)
                                                              : nullptr;
  if (chain != nullptr && kind == VDPCATEGORY_SPIKE) {
    for (const std::uint8_t s : *chain)
      if (GetSourceKind(s) == VDPCATEGORY_ANALOG) SetChannelOfSource(s, channel);
    if (const std::uint8_t related = FindRelatedContinuousSource(source)) SetChannelOfSource(related, channel);
    KeepUnitWithinChannel(source, channel);
  } else if (chain != nullptr) {
    // The source's own chain is followed with unlisted sources included. A false result means it
    // held no spike source, and the device's other sources are tried instead.
    if (SelectAlongChain(*chain, channel, false)) {
      if (const std::uint8_t related = FindRelatedContinuousSource(source)) SetChannelOfSource(related, channel);
    } else if (const TopologySource* s = FindSource(source)) {
      for (const TopologySource* sibling : s->device->sources) {
        if (sibling->id == source) continue;
        const SourceChain* other = FindChainContaining(m_sourceChains, sibling->id);
        auto listedSpike = [this](std::uint8_t id) {
          return GetSourceKind(id) == VDPCATEGORY_SPIKE && m_poolSources.Contains(id);
        };
        if (other == nullptr || std::none_of(other->begin(), other->end(), listedSpike)) continue;
        SelectAlongChain(*other, channel, true);
        // One sibling chain is enough; a second could move the unit again.
        break;
      }
    }
  }
  if (changed) m_frame.NotifyPanes(vorn_notify::kCurrentChannel, 0, 0);
  return changed;
}

// The channel comes from the current source, while SelectUnit addresses the current spike source.
void CVornControlApp::SetCurrentUnit(std::uint8_t unit) { SelectUnit(GetCurrentChannel(m_idCurrentSrc), unit); }

void CVornControlApp::SelectUnit(std::uint16_t channel, std::uint8_t unit) {
  const std::uint8_t spikeSource = m_idCurrentSrcOfKind[VDPCATEGORY_SPIKE];
  // With no spike source chosen the unit stays as it was, and neither server nor panes hear of it.
  if (spikeSource == 0) return;
  m_iCurrUnit = unit;
  if (IsMaster()) ReportSetResult(SendCmd32(SELECT_UNIT, spikeSource, channel, unit, unit), SELECT_UNIT);
  m_frame.PostNotify(vorn_notify::kCurrentUnit, spikeSource, channel);
}

void CVornControlApp::SetHighlightedSpike(std::int32_t index) {
  // Setting the same index again ends here, so a pane that answers the notification with that
  // index starts no loop.
  if (index == m_iHighlightedSpike) return;
  m_iHighlightedSpike = index;
  m_frame.NotifyPanes(vorn_notify::kHighlightedSpike, 0, 0);
}
