/*
 * Turns definition packets into linked records and takes them out again. Write picks a handler by
 * packet type, a reader validates the bytes, and the subtype decides between creating or updating
 * a record and calling the matching Remove method. The five maps own the records while the
 * pointers between records own nothing, so a removal must unlink a record from its neighbours
 * before erasing it. Connections need both ends present beforehand, but a source may come before
 * its device.
 */
#include "vornlib/state/VornTopology.h"

#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/TopologyMaps.h"

#include <algorithm>

namespace {

// Takes a pointer out of a reference list without deleting what it points to. The order of the
// rest is kept, and an item that is not listed changes nothing.
template <class T>
void eraseAll(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Subtype 0 applies, 1 removes (and is true), any other is refused.
template <class Reader, class Apply, class Remove>
bool announcement(std::span<const std::uint8_t> vdp, Apply apply, Remove remove) {
  // A packet the reader rejects ends here, before its subtype or any field is looked at, so
  // neither callback sees a malformed definition.
  auto reader = Reader::read(vdp);
  if (!reader) return false;
  switch (reader->subtype()) {
    // Only the apply callback can report false for a well-formed packet; a removal reports true
    // even when the named record was absent.
    case VDPSUBTYPE_ACK: return apply(reader.value());
    case VDPSUBTYPE_REMACK: remove(reader.value()); return true;
    default: return false;
  }
}

}  // namespace

// The size comes from the packet's own header, so the caller must pass a pointer to a packet that
// is complete in memory.
bool VornTopology::Write(const VDPHeader* vdp) {
  if (vdp == nullptr) return false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
  // The VDP's own size; the readers refuse it before reading past its header
  // when its length is invalid.
  const std::span<const std::uint8_t> bytes(b, vdp::sizeBytes(b));
  switch (b[vdp_layout::kType]) {
    case VDPTYPE_DEVDEF: return ApplyDevDef(bytes);
    case VDPTYPE_SRCDEF: return ApplySrcDef(bytes);
    case VDPTYPE_DATAPOOLDEF: return ApplyDataPoolDef(bytes);
    case VDPTYPE_SRCCXNDEF: return ApplySrcCxnDef(bytes);
    case VDPTYPE_DATAPOOLCXNDEF: return ApplyDataPoolCxnDef(bytes);
    default: return false;
  }
}

bool VornTopology::ApplyDevDef(std::span<const std::uint8_t> vdp) {
  return announcement<vdp::DevDefReader>(
      vdp,
      [&](const vdp::DevDefReader& def) {
        // Indexing the map creates an empty slot for a new id, which must be filled at once
        // because the rest of the code dereferences every stored pointer. An existing device,
        // placeholder or not, is updated in place, so its source list and the pointers to it
        // survive.
        auto& device = m_devices[def.deviceId()];
        if (!device) device = std::make_unique<TopologyDevice>();
        device->id = def.deviceId();
        device->numChannels = def.numChannels();
        device->numParts = def.numParts();
        device->name = std::string(def.name());
        m_changed = true;
        return true;
      },
      [&](const vdp::DevDefReader& def) { RemoveDevice(def.deviceId()); });
}

bool VornTopology::ApplySrcDef(std::span<const std::uint8_t> vdp) {
  return announcement<vdp::SrcDefReader>(
      vdp,
      [&](const vdp::SrcDefReader& def) {
        // This reference stays good while DeviceForSource inserts into the device map: that is
        // another map, and map nodes do not move anyway.
        auto& source = m_sources[def.sourceId()];
        if (!source) source = std::make_unique<TopologySource>();
        source->id = def.sourceId();
        source->dataType = def.dataType();
        source->physicalStartingChan = def.physicalStartingChan();
        source->numChannels = def.numChannels();
        source->name = std::string(def.name());
        m_changed = true;
        // A repeated announcement under the same device stops here. Going on would take the source
        // out of the device's list and put it back at the end, changing the attachment order.
        if (source->device != nullptr && source->device->id == def.deviceId()) return true;
        TopologyDevice& device = DeviceForSource(def.deviceId());
        // A source moving from device 3 to device 7 leaves the list of 3 before it joins the end
        // of 7's. Device 3 stays in the graph even if that was its last source.
        if (source->device != nullptr) eraseAll(source->device->sources, source.get());
        source->device = &device;
        device.sources.push_back(source.get());
        return true;
      },
      [&](const vdp::SrcDefReader& def) { RemoveSource(def.sourceId()); });
}

// A source may arrive before its device; a placeholder named from the
// device-type table stands in until the DevDef fills it.
TopologyDevice& VornTopology::DeviceForSource(std::uint16_t id) {
  // Returns the existing device untouched. A new one gets only an id and a name, its channel and
  // part counts staying 0 until ApplyDevDef fills the same object.
  auto& device = m_devices[id];
  if (device) return *device;
  device = std::make_unique<TopologyDevice>();
  device->id = id;
  const DeviceTypeInfo* info = DeviceTypeTable::Instance().Find(id);
  device->name = info != nullptr ? info->name : "Unknown";
  return *device;
}

bool VornTopology::ApplyDataPoolDef(std::span<const std::uint8_t> vdp) {
  return announcement<vdp::DataPoolDefReader>(
      vdp,
      [&](const vdp::DataPoolDefReader& def) {
        // Updates an existing pool in place, so connections that point to it stay linked.
        auto& pool = m_pools[def.dataPoolId()];
        if (!pool) pool = std::make_unique<TopologyDataPool>();
        pool->id = def.dataPoolId();
        pool->attribute = def.attribute();
        pool->size = def.size();
        pool->name = std::string(def.name());
        m_changed = true;
        return true;
      },
      [&](const vdp::DataPoolDefReader& def) { RemoveDataPool(def.dataPoolId()); });
}

bool VornTopology::ApplySrcCxnDef(std::span<const std::uint8_t> vdp) {
  // Shared by the create and update paths so both copy the same fields and rebuild the channel
  // map. The end pointers are left out because the key fixes them.
  auto fill = [](TopologySourceConnection& c, const vdp::SrcCxnDefReader& def) {
    c.startNumChannels = def.startNumChannels();
    c.endNumChannels = def.endNumChannels();
    c.mappingFactor = def.mappingFactor();
    c.configValue = def.configValue();
    c.map.BuildFrom(def);
  };
  return announcement<vdp::SrcCxnDefReader>(
      vdp,
      [&](const vdp::SrcCxnDefReader& def) {
        const IdPair key{def.startSourceId(), def.endSourceId()};
        // Checked first, because creating the pair again would add a second pointer to the
        // downstream list. An update changes no links and reports false.
        if (auto* existing = findIn(m_sourceConnections, key)) {
          fill(*existing, def);
          return false;
        }
        TopologySource* start = findIn(m_sources, key.first);
        TopologySource* end = findIn(m_sources, key.second);
        // Needed before the next check, since AcceptsSourceConnection answers true for unknown
        // sources.
        if (start == nullptr || end == nullptr) return false;
        if (!AcceptsSourceConnection(key.first, key.second)) return false;
        auto connection = std::make_unique<TopologySourceConnection>();
        fill(*connection, def);
        connection->start = start;
        connection->end = end;
        start->downstream.push_back(connection.get());
        // The slot is known to be empty here: AcceptsSourceConnection refused any end source that
        // already had an input.
        end->upstream = connection.get();
        // Moving the unique_ptr does not move the connection itself, so the raw pointers stored
        // just above stay valid.
        m_sourceConnections.emplace(key, std::move(connection));
        m_changed = true;
        return true;
      },
      [&](const vdp::SrcCxnDefReader& def) { RemoveSourceConnection(def.startSourceId(), def.endSourceId()); });
}

// The order of the tests matters: an existing pair is accepted before anything else, and a source
// joined to itself is refused even when its id is unknown.
bool VornTopology::AcceptsSourceConnection(std::uint8_t startId, std::uint8_t endId) const {
  if (findIn(m_sourceConnections, IdPair{startId, endId})) return true;
  const TopologySource* start = findIn(m_sources, startId);
  const TopologySource* end = findIn(m_sources, endId);
  if (startId == endId) return false;
  if (start == nullptr || end == nullptr) return true;
  // One input per source, and no cycles: a second input would be left
  // dangling when its start source goes, a cycle makes chain walks endless.
  return end->upstream == nullptr && !IsUpstreamOf(*end, *start);
}

// Bounded by the number of sources, whatever the links say.
bool VornTopology::IsUpstreamOf(const TopologySource& candidate, const TopologySource& of) const {
  const TopologySource* s = &of;
  for (std::size_t steps = 0; steps <= m_sources.size() && s->upstream != nullptr; ++steps) {
    s = s->upstream->start;
    if (s == &candidate) return true;
  }
  return false;
}

bool VornTopology::ApplyDataPoolCxnDef(std::span<const std::uint8_t> vdp) {
  return announcement<vdp::DataPoolCxnDefReader>(
      vdp,
      [&](const vdp::DataPoolCxnDefReader& def) {
        const IdPair key{def.startSourceId(), def.endDataPoolId()};
        // As with source connections, a known pair is only updated and reports false. There is no
        // limit on inputs here: a source may feed several pools and a pool may take several
        // sources.
        if (auto* existing = findIn(m_poolConnections, key)) {
          existing->attribute = def.attribute();
          existing->numChannels = def.numChannels();
          return false;
        }
        TopologySource* source = findIn(m_sources, key.first);
        TopologyDataPool* pool = findIn(m_pools, key.second);
        if (source == nullptr || pool == nullptr) return false;
        auto connection = std::make_unique<TopologyPoolConnection>();
        connection->attribute = def.attribute();
        connection->numChannels = def.numChannels();
        connection->source = source;
        connection->pool = pool;
        // Both ends list the connection, so RemoveDataPoolConnection has to clear both lists.
        source->poolConnections.push_back(connection.get());
        pool->connections.push_back(connection.get());
        m_poolConnections.emplace(key, std::move(connection));
        m_changed = true;
        return true;
      },
      [&](const vdp::DataPoolCxnDefReader& def) {
        RemoveDataPoolConnection(def.startSourceId(), def.endDataPoolId());
      });
}

// The Find methods return null for an unknown id. The pointer stays valid until that record is
// removed, the topology is cleared or its records are replaced.
const TopologyDevice* VornTopology::FindDevice(std::uint16_t id) const { return findIn(m_devices, id); }
const TopologySource* VornTopology::FindSource(std::uint8_t id) const { return findIn(m_sources, id); }
const TopologyDataPool* VornTopology::FindDataPool(std::uint8_t id) const { return findIn(m_pools, id); }
const TopologySourceConnection* VornTopology::FindSourceConnection(std::uint8_t start, std::uint8_t end) const {
  return findIn(m_sourceConnections, IdPair{start, end});
}
const TopologyPoolConnection* VornTopology::FindDataPoolConnection(std::uint8_t source, std::uint8_t pool) const {
  return findIn(m_poolConnections, IdPair{source, pool});
}

void VornTopology::RemoveDevice(std::uint16_t id) {
  const auto it = m_devices.find(id);
  if (it == m_devices.end()) return;
  // The loop ends because RemoveSource takes each source out of this very list. The id is passed
  // by value, so it outlives the source it was read from.
  TopologyDevice& device = *it->second;
  while (!device.sources.empty()) RemoveSource(device.sources.back()->id);
  m_devices.erase(it);
  m_changed = true;
}

void VornTopology::RemoveSource(std::uint8_t id) {
  const auto it = m_sources.find(id);
  if (it == m_sources.end()) return;
  // Connections go first, while the source they point to still exists. Each removal shortens the
  // downstream list, which is what ends the loop.
  TopologySource& source = *it->second;
  while (!source.downstream.empty()) RemoveSourceConnection(id, source.downstream.back()->end->id);
  // Every connection that ends here, not only the one the source names.
  std::vector<std::uint8_t> starts;
  // Only start ids are collected here, since erasing from the map inside this loop would
  // invalidate the iterator in use.
  for (const auto& [key, connection] : m_sourceConnections) {
    if (key.second == id) starts.push_back(key.first);
  }
  for (std::uint8_t start : starts) RemoveSourceConnection(start, id);
  while (!source.poolConnections.empty()) RemoveDataPoolConnection(id, source.poolConnections.back()->pool->id);
  // Must happen before the erase below, or the device would keep a pointer to a destroyed source.
  if (source.device != nullptr) eraseAll(source.device->sources, &source);
  m_sources.erase(it);
  m_changed = true;
}

void VornTopology::RemoveDataPool(std::uint8_t id) {
  const auto it = m_pools.find(id);
  if (it == m_pools.end()) return;
  // Removes the pool's connections from the back until none is left, which also clears them from
  // the lists of their sources.
  TopologyDataPool& pool = *it->second;
  while (!pool.connections.empty()) RemoveDataPoolConnection(pool.connections.back()->source->id, id);
  m_pools.erase(it);
  m_changed = true;
}

void VornTopology::RemoveSourceConnection(std::uint8_t start, std::uint8_t end) {
  const auto it = m_sourceConnections.find({start, end});
  if (it == m_sourceConnections.end()) return;
  // The raw pointer is valid only until the erase below destroys the connection, so all unlinking
  // comes before it.
  TopologySourceConnection* connection = it->second.get();
  eraseAll(connection->start->downstream, connection);
  // Only its own reference: another connection's would still be live.
  if (connection->end->upstream == connection) connection->end->upstream = nullptr;
  m_sourceConnections.erase(it);
  m_changed = true;
}

void VornTopology::RemoveDataPoolConnection(std::uint8_t source, std::uint8_t pool) {
  const auto it = m_poolConnections.find({source, pool});
  if (it == m_poolConnections.end()) return;
  TopologyPoolConnection* connection = it->second.get();
  // Both lists are cleaned through the connection's own pointers, so its source and pool must
  // still exist; RemoveSource and RemoveDataPool therefore call this before erasing their record.
  eraseAll(connection->source->poolConnections, connection);
  eraseAll(connection->pool->connections, connection);
  m_poolConnections.erase(it);
  m_changed = true;
}

void VornTopology::Clear() {
  // An already empty graph returns without setting the changed flag, so clearing twice reports one
  // change.
  const bool empty = m_devices.empty() && m_sources.empty() && m_pools.empty() && m_sourceConnections.empty() &&
                     m_poolConnections.empty();
  if (empty) return;
  // The maps can be emptied whole, with no unlinking, because every record that holds a pointer
  // goes away too.
  m_poolConnections.clear();
  m_sourceConnections.clear();
  m_pools.clear();
  m_sources.clear();
  m_devices.clear();
  m_changed = true;
}
