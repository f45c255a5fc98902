// The topology operations that only the server uses: copying, writing the
// graph back out as definitions, the editor's removals and renumbering.

#include "vornlib/state/VornTopology.h"

#include "vornlib/state/DefinitionRemoval.h"
#include "vornlib/state/TopologyMaps.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"

namespace {

// Gives every record a new heap object under its old key. The copy is shallow: raw pointers inside
// a record still name records of the map it was copied from, so the caller must set them anew
// before using them.
template <class Map>
Map copyRecords(const Map& from) {
  Map to;
  for (const auto& [key, record] : from) to.emplace(key, std::make_unique<typename Map::mapped_type::element_type>(*record));
  return to;
}

// Built from records the topology accepted, so a builder can refuse none;
// a refusal would lose a record, and is logged.
template <class Built>
void writeBuilt(DataWriter& writer, const Built& built) {
  if (!built) {
    VORN_LOG(0, "Topology definition could not be written: %s", vdp::toString(built.error()));
    return;
  }
  writer.Write(reinterpret_cast<const VDPHeader*>(built.value().data()));
}

// For the builders that return a buffer outright and not a result that may hold an error.
void writeBuffer(DataWriter& writer, const VdpBuffer& vdp) {
  writer.Write(reinterpret_cast<const VDPHeader*>(vdp.data()));
}

// Takes the ids from the two end records and not from the connection's map key, so a source whose
// id was just changed is written under its new one. The map entries go along only with a factor of
// 0; with another factor the channel map stays empty.
vdp::SrcCxnDef srcCxnDefOf(const TopologySourceConnection& c) {
  vdp::SrcCxnDef def{.startSourceId = c.start->id,
                     .endSourceId = c.end->id,
                     .configValue = c.configValue,
                     .startNumChannels = c.startNumChannels,
                     .mappingFactor = c.mappingFactor,
                     .endNumChannels = c.endNumChannels,
                     .channelMap = {}};
  // A linear map travels as its factor alone.
  if (c.mappingFactor == 0) def.channelMap = c.map.Entries();
  return def;
}

}  // namespace

// Builds the whole copy in local maps and moves it into the members last, so an exception while
// copying leaves this topology as it was. Assigning a topology to itself returns early and leaves
// m_changed alone; any other assignment sets it, even when the contents are equal.
VornTopology& VornTopology::operator=(const VornTopology& other) {
  if (&other == this) return *this;
  DeviceMap devices = copyRecords(other.m_devices);
  SourceMap sources = copyRecords(other.m_sources);
  DataPoolMap pools = copyRecords(other.m_pools);
  SourceConnectionMap sourceConnections = copyRecords(other.m_sourceConnections);
  PoolConnectionMap poolConnections = copyRecords(other.m_poolConnections);
  // The copies still point into other: every reference is set anew.
  for (auto& [id, device] : devices) device->sources.clear();
  // Upstream must be cleared too: a source without an incoming connection gets no new value in the
  // loops below and would keep pointing into other.
  for (auto& [id, source] : sources) {
    source->device = nullptr;
    source->upstream = nullptr;
    source->downstream.clear();
    source->poolConnections.clear();
  }
  for (auto& [id, pool] : pools) pool->connections.clear();
  // Relies on both ends of each connection being defined in other, since the looked-up records are
  // used without a check. The reference lists fill in the order of the map's keys, whatever order
  // they had in other.
  for (auto& [key, connection] : sourceConnections) {
    connection->start = findIn(sources, key.first);
    connection->end = findIn(sources, key.second);
    connection->start->downstream.push_back(connection.get());
    connection->end->upstream = connection.get();
  }
  for (auto& [key, connection] : poolConnections) {
    connection->source = findIn(sources, key.first);
    connection->pool = findIn(pools, key.second);
    connection->source->poolConnections.push_back(connection.get());
    connection->pool->connections.push_back(connection.get());
  }
  // The copy's own device pointer was cleared above, so the device id is read from the matching
  // record in other and looked up among the copied devices.
  for (auto& [id, source] : sources) {
    TopologyDevice* device = findIn(devices, other.m_sources.at(id)->device->id);
    source->device = device;
    device->sources.push_back(source.get());
  }
  // Moving a map hands over the owning pointers and leaves the records where they are, so the raw
  // pointers set above stay valid.
  m_poolConnections = std::move(poolConnections);
  m_sourceConnections = std::move(sourceConnections);
  m_pools = std::move(pools);
  m_sources = std::move(sources);
  m_devices = std::move(devices);
  m_changed = true;
  return *this;
}

// Writes definitions in order of dependence: sources after their devices, source connections after
// all sources, pool connections after the pools. A reader such as the fresh topology in Rebuild
// thus has both ends of a connection before the connection arrives.
void VornTopology::WriteDefinitions(DataWriter& writer, bool framed) const {
  if (framed) writeBuffer(writer, vdp::buildStateDumpMarker({.begin = true}));
  // Record ids, not map keys: a renumbering writes its new ids through here.
  for (const auto& [key, d] : m_devices)
    writeBuilt(writer, vdp::buildDevDef({.numChannels = d->numChannels,
                                         .numParts = d->numParts,
                                         .deviceId = d->id,
                                         .name = d->name}));
  for (const auto& [key, s] : m_sources)
    writeBuilt(writer, vdp::buildSrcDef({.sourceId = s->id,
                                         .deviceId = s->device->id,
                                         .dataType = s->dataType,
                                         .physicalStartingChan = s->physicalStartingChan,
                                         .numChannels = s->numChannels,
                                         .name = s->name}));
  // Each connection stands in the downstream list of its start source alone, so this walk writes
  // it once.
  for (const auto& [key, s] : m_sources)
    for (const TopologySourceConnection* c : s->downstream) writeBuilt(writer, vdp::buildSrcCxnDef(srcCxnDefOf(*c)));
  for (const auto& [key, p] : m_pools)
    writeBuilt(writer, vdp::buildDataPoolDef(
                           {.attribute = p->attribute, .dataPoolId = p->id, .size = p->size, .name = p->name}));
  for (const auto& [key, s] : m_sources)
    for (const TopologyPoolConnection* c : s->poolConnections)
      writeBuffer(writer, vdp::buildDataPoolCxnDef({.attribute = c->attribute,
                                                    .startSourceId = s->id,
                                                    .endDataPoolId = c->pool->id,
                                                    .numChannels = c->numChannels}));
  if (framed) writeBuffer(writer, vdp::buildStateDumpMarker({.begin = false}));
}

// A null packet is ignored.
void VornTopology::ApplyRemoval(const VDPHeader* vdp) {
  if (vdp != nullptr) definition_removal::Apply(*this, reinterpret_cast<const std::uint8_t*>(vdp));
}

// The maps are keyed by the old ids: a fresh topology read from the records'
// own definitions is keyed, and referenced, by the new ones. Copied, not
// moved, so that its reference lists come out in ascending new id.
void VornTopology::Rebuild() {
  // Only what the definitions carry gets through. The assignment also sets m_changed, so a
  // renumbering counts as a change even if each id maps to itself.
  VornTopology rebuilt;
  WriteDefinitions(rebuilt, false);
  *this = rebuilt;
}

// Returns a copy of the keys, so a caller can remove sources while it walks the ids.
std::vector<std::uint8_t> VornTopology::SourceIds() const {
  std::vector<std::uint8_t> ids;
  for (const auto& [id, s] : m_sources) ids.push_back(id);
  return ids;
}

std::vector<std::uint8_t> VornTopology::PoolIds() const {
  std::vector<std::uint8_t> ids;
  for (const auto& [id, p] : m_pools) ids.push_back(id);
  return ids;
}

// The table is indexed by old id and holds the new one, with 0 for an id to drop. An empty table,
// or one that would merge two pools, changes nothing and returns 0. Otherwise the result is the
// table's size and not the number of pools: pools 1, 4 and 9 compacted give 10.
int VornTopology::RemapPoolIds(const id_renumbering::Table& table) {
  if (table.empty() || !id_renumbering::IsInjective(table)) return 0;
  // Unmapped pools go first, while keys and record ids still agree; otherwise the next loop would
  // give them id 0.
  for (std::uint8_t id : PoolIds()) {
    if (id != 0 && id_renumbering::Renumbered(table, id) == 0) RemoveDataPool(id);
  }
  // Until Rebuild the records carry new ids under old keys. Connections hold pointers, so they
  // follow by themselves: with pool 9 now 3, the connection 2 to 9 is written as 2 to 3.
  for (auto& [id, p] : m_pools) p->id = std::uint8_t(id_renumbering::Renumbered(table, id));
  Rebuild();
  return int(table.size());
}

int VornTopology::CompactPoolIds() { return RemapPoolIds(id_renumbering::Compact(PoolIds())); }

// Works as RemapPoolIds does, for sources. Since the keys stay put until Rebuild, a table such as
// 0, 2, 1 can swap sources 1 and 2 without a clash.
int VornTopology::ApplySourceIdMap(const id_renumbering::Table& table) {
  if (table.empty() || !id_renumbering::IsInjective(table)) return 0;
  for (std::uint8_t id : SourceIds()) {
    if (id != 0 && id_renumbering::Renumbered(table, id) == 0) RemoveSource(id);
  }
  for (auto& [id, s] : m_sources) s->id = std::uint8_t(id_renumbering::Renumbered(table, id));
  Rebuild();
  return int(table.size());
}

// Pairs name an old and a new id; defined sources without a pair get the ids left over. With
// sources 1, 3, 5 and the pair 5 to 1, source 1 becomes 2 and source 3 stays 3.
int VornTopology::RemapSourceIds(std::span<const id_renumbering::Pair> pairs) {
  return ApplySourceIdMap(id_renumbering::FromPairs(SourceIds(), pairs));
}

int VornTopology::CompactSourceIds() { return ApplySourceIdMap(id_renumbering::Compact(SourceIds())); }
