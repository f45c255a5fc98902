/*
 * Answers chain and pool questions by following the links between the topology's sources, upstream
 * through a source's single upstream connection and downstream through its list of connections.
 * Walks along a chain carry a step budget equal to the number of sources, so links that form a
 * loop still end. Results are ids or pointers into the topology, which must outlive the pointers.
 */
#include "vornlib/state/SourceChains.h"

#include "vornlib/state/DeviceTypeTable.h"

#include <algorithm>
#include <set>

namespace {

// The start of the source's upstream connection, or null.
const TopologySource* upstreamOf(const TopologySource* s) {
  return s->upstream != nullptr ? s->upstream->start : nullptr;
}

// Starts one step above of, so a source does not count as upstream of itself unless the links
// loop.
bool isUpstreamOf(const VornTopology& topology, const TopologySource* candidate, const TopologySource* of) {
  // Bounded by the number of sources, whatever the links say.
  std::size_t steps = topology.Sources().size();
  for (const TopologySource* u = upstreamOf(of); u != nullptr && steps-- > 0; u = upstreamOf(u)) {
    if (u == candidate) return true;
  }
  return false;
}

// Follows the first connection at each branching point and returns s itself when nothing is
// downstream. BuildSourceChains reaches the other branches in later passes, from the ids still
// left.
const TopologySource* tailBelow(const VornTopology& topology, const TopologySource* s) {
  std::size_t steps = topology.Sources().size();
  while (!s->downstream.empty() && steps-- > 0) s = s->downstream.front()->end;
  return s;
}

}  // namespace

bool AreSourcesOnOneChain(const VornTopology& topology, std::uint8_t a, std::uint8_t b) {
  const TopologySource* sa = topology.FindSource(a);
  if (sa == nullptr) return false;
  // Tested after the lookup of a, so an unknown id compared with itself gives false.
  if (a == b) return true;
  const TopologySource* sb = topology.FindSource(b);
  if (sb == nullptr) return false;
  return isUpstreamOf(topology, sb, sa) || isUpstreamOf(topology, sa, sb);
}

bool GetUpstreamSources(const VornTopology& topology, std::vector<std::uint8_t>& upstream, std::uint8_t source) {
  upstream.clear();
  const TopologySource* s = topology.FindSource(source);
  if (s == nullptr) return false;
  std::size_t steps = topology.Sources().size();
  for (const TopologySource* u = upstreamOf(s); u != nullptr && steps-- > 0; u = upstreamOf(u))
    upstream.push_back(u->id);
  return true;
}

// Each pass walks down from the smallest id left to a tail and back up to
// the head of its branch; sources above a branching point land in the chain
// of every branch that reaches them.
std::size_t BuildSourceChains(const VornTopology& topology, SourceChainList& chains) {
  if (topology.Sources().empty()) return 0;
  std::set<std::uint8_t> left;
  for (const auto& [id, source] : topology.Sources()) left.insert(id);
  while (!left.empty()) {
    const TopologySource* first = topology.FindSource(*left.begin());
    // Taken out first, so every pass shrinks the set whatever the links say.
    left.erase(left.begin());
    // With 1 feeding 2 and then 3, the first pass starts at 1, ends at tail 2 and gives {2, 1}. Id
    // 3 is still left, so the second pass gives {3, 1}, with 1 in both chains.
    const TopologySource* tail = tailBelow(topology, first);
    SourceChain chain{tail->id};
    std::size_t steps = topology.Sources().size();
    for (const TopologySource* u = upstreamOf(tail); u != nullptr && steps-- > 0; u = upstreamOf(u)) {
      chain.push_back(u->id);
      // Ids met on the way up need no pass of their own; erasing one that an earlier pass took out
      // has no effect.
      left.erase(u->id);
    }
    left.erase(tail->id);
    chains.push_back(std::move(chain));
  }
  // Counts chains that were in the list before the call as well, since the passes only append.
  return chains.size();
}

const SourceChain* FindChainContaining(const SourceChainList& chains, std::uint8_t source) {
  for (const SourceChain& chain : chains) {
    if (std::find(chain.begin(), chain.end(), source) != chain.end()) return &chain;
  }
  return nullptr;
}

const DeviceTypeInfo* GetDeviceTypeInfo(const TopologyDevice* device) {
  if (device == nullptr) return nullptr;
  return DeviceTypeTable::Instance().Find(device->id);
}

const DeviceTypeInfo* GetSourceDeviceType(const VornTopology& topology, std::uint8_t source) {
  const TopologySource* s = topology.FindSource(source);
  return s == nullptr ? nullptr : GetDeviceTypeInfo(s->device);
}

const TopologyDevice* FindDevice(const VornTopology& topology, std::uint16_t deviceId) {
  return topology.FindDevice(deviceId);
}

const TopologyDataPool* FindDataPool(const VornTopology& topology, std::uint8_t poolId) {
  return topology.FindDataPool(poolId);
}

void GetDataPoolSources(const VornTopology& topology, std::vector<const TopologySource*>& sources,
                        std::uint8_t poolId) {
  auto append = [&](const TopologyDataPool& pool) {
    for (const TopologyPoolConnection* c : pool.connections) sources.push_back(c->source);
  };
  // An unknown pool id appends nothing and gives no sign of it.
  if (poolId != 0) {
    if (const TopologyDataPool* pool = topology.FindDataPool(poolId)) append(*pool);
    return;
  }
  for (const auto& [id, pool] : topology.DataPools()) append(*pool);
}

void GetDataPoolSourcesOfCategory(const VornTopology& topology, std::vector<const TopologySource*>& sources,
                                  std::uint8_t poolId, int category) {
  // Gathered in a list of its own, so entries the caller already had in sources are not filtered.
  std::vector<const TopologySource*> all;
  GetDataPoolSources(topology, all, poolId);
  for (const TopologySource* s : all) {
    if (GetVDPCategory(s->dataType) == category) sources.push_back(s);
  }
}
