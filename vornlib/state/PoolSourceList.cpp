#include "vornlib/state/PoolSourceList.h"

#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/SourceChains.h"

#include <algorithm>

namespace {

bool hasCapability(const TopologySource* s, int capability) {
  const DeviceTypeInfo* info = GetDeviceTypeInfo(s->device);
  return info != nullptr && info->HasCapability(capability);
}

}  // namespace

// The source or the nearest source above it with the capability; 0 for none.
std::uint8_t PoolSourceList::NearestWithCapability(const TopologySource* s, int capability) const {
  std::size_t steps = m_topology->Sources().size();
  for (; s != nullptr && steps-- > 0; s = s->upstream != nullptr ? s->upstream->start : nullptr) {
    if (hasCapability(s, capability)) return s->id;
  }
  return 0;
}

void PoolSourceList::Fill(const VornTopology& topology, std::uint8_t poolId) {
  m_topology = &topology;
  m_sources.clear();
  std::vector<const TopologySource*> sources;
  GetDataPoolSources(topology, sources, poolId);
  for (const TopologySource* s : sources) m_sources.push_back(s->id);
}

bool PoolSourceList::Contains(std::uint8_t source) const {
  return std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end();
}

const DeviceTypeInfo* PoolSourceList::GetDeviceType(std::uint8_t source) const {
  return m_topology == nullptr ? nullptr : GetSourceDeviceType(*m_topology, source);
}

std::uint8_t PoolSourceList::FindSourceWithCapability(std::uint8_t source, int capability, bool searchDownstream,
                                                      std::uint8_t excluded) const {
  if (m_topology == nullptr) return 0;
  return Search(source, capability, searchDownstream, excluded, 0);
}

// Upstream is one walk: restarting the search from every upstream source
// reaches the same answer but re-walks the chain exponentially often.
// Downstream recursion is bounded by the number of sources.
std::uint8_t PoolSourceList::Search(std::uint8_t source, int capability, bool searchDownstream,
                                    std::uint8_t excluded, std::size_t depth) const {
  const std::size_t limit = m_topology->Sources().size();
  if (depth > limit) return 0;
  const TopologySource* s = m_topology->FindSource(source);
  if (s == nullptr || GetDeviceTypeInfo(s->device) == nullptr) return 0;
  if (hasCapability(s, capability)) return source;
  if (excluded != source) {
    std::size_t steps = limit;
    for (const TopologySourceConnection* c = s->upstream; c != nullptr && steps-- > 0; c = c->start->upstream) {
      if (c->start->id == excluded) break;
      // A source of unknown type answers 0 and the walk goes on; one of a
      // known type answers for itself and everything above it.
      if (GetDeviceTypeInfo(c->start->device) == nullptr) continue;
      if (std::uint8_t found = NearestWithCapability(c->start, capability)) return found;
      break;
    }
  }
  if (!searchDownstream) return 0;
  for (const TopologySourceConnection* c : s->downstream) {
    if (c->end->id == excluded) break;
    if (std::uint8_t found = Search(c->end->id, capability, true, source, depth + 1)) return found;
  }
  return 0;
}

std::uint8_t PoolSourceList::FindListedSourceInChain(std::uint8_t source) const {
  if (source == 0 || m_topology == nullptr) return 0;
  SourceChainList chains;
  BuildSourceChains(*m_topology, chains);
  const SourceChain* chain = FindChainContaining(chains, source);
  if (chain == nullptr) return 0;
  auto at = std::find(chain->begin(), chain->end(), source);
  // Towards index 0: from the source downstream to the tail.
  for (auto it = std::make_reverse_iterator(at + 1); it != chain->rend(); ++it) {
    if (Contains(*it)) return *it;
  }
  return 0;
}
