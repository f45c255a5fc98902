#pragma once
// The object graph of the experiment, built from the five definition kinds:
// devices, their sources, data pools, the connections that carry one
// source's data into another and those of sources into pools. Records refer
// to each other so a source's device, upstream, downstream and pools are one
// step away. Takes no lock: its owner serialises every call.

#include "vornlib/packets/ChannelConnectionMap.h"
#include "vornlib/packets/DataWriter.h"
#include "vornlib/state/IdRenumbering.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct TopologySource;
struct TopologySourceConnection;
struct TopologyPoolConnection;

struct TopologyDevice {
  std::uint16_t id = 0;  // the device-type code: one device per type
  std::uint16_t numChannels = 0;
  std::uint16_t numParts = 0;
  std::string name;
  std::vector<TopologySource*> sources;  // in the order they were attached
};

struct TopologySource {
  std::uint8_t id = 0;
  std::uint8_t dataType = 0;  // VDP type code of what it produces
  std::uint16_t physicalStartingChan = 0;
  std::uint16_t numChannels = 0;
  std::string name;
  TopologyDevice* device = nullptr;  // always set
  TopologySourceConnection* upstream = nullptr;
  std::vector<TopologySourceConnection*> downstream;  // creation order
  std::vector<TopologyPoolConnection*> poolConnections;
};

struct TopologyDataPool {
  std::uint8_t attribute = 0;
  std::uint8_t id = 0;
  std::uint32_t size = 0;  // blocks of 1024 units
  std::string name;
  std::vector<TopologyPoolConnection*> connections;
};

struct TopologySourceConnection {
  std::uint16_t startNumChannels = 0;
  std::uint16_t endNumChannels = 0;
  std::uint16_t mappingFactor = 0;  // 0: explicit map
  std::uint16_t configValue = 0;
  TopologySource* start = nullptr;
  TopologySource* end = nullptr;
  ChannelConnectionMap map;
};

struct TopologyPoolConnection {
  std::uint8_t attribute = 0;
  std::uint16_t numChannels = 0;
  TopologySource* source = nullptr;
  TopologyDataPool* pool = nullptr;
};

class VornTopology : public DataWriter {
 public:
  using DeviceMap = std::map<std::uint16_t, std::unique_ptr<TopologyDevice>>;
  using SourceMap = std::map<std::uint8_t, std::unique_ptr<TopologySource>>;
  using DataPoolMap = std::map<std::uint8_t, std::unique_ptr<TopologyDataPool>>;
  using IdPair = std::pair<std::uint8_t, std::uint8_t>;
  using SourceConnectionMap = std::map<IdPair, std::unique_ptr<TopologySourceConnection>>;
  using PoolConnectionMap = std::map<IdPair, std::unique_ptr<TopologyPoolConnection>>;

  VornTopology() = default;
  VornTopology(const VornTopology&) = delete;
  // A deep copy whose reference lists come out in ascending id order; sets
  // the changed flag.
  VornTopology& operator=(const VornTopology& other);
  // Moving keeps every stored record where it is, so references stay valid.
  VornTopology(VornTopology&&) = default;
  VornTopology& operator=(VornTopology&&) = default;

  // True when the definition changed the graph (updates of an existing
  // connection report false). Refused, and false: null, kinds other than
  // definitions, unknown subtypes, truncated or unterminated packets, a
  // connection from or to an absent record, a second connection into one
  // source and a connection that would close a cycle.
  bool Write(const VDPHeader* vdp) override;

  const TopologyDevice* FindDevice(std::uint16_t id) const;
  const TopologySource* FindSource(std::uint8_t id) const;
  const TopologyDataPool* FindDataPool(std::uint8_t id) const;
  const TopologySourceConnection* FindSourceConnection(std::uint8_t start, std::uint8_t end) const;
  const TopologyPoolConnection* FindDataPoolConnection(std::uint8_t source, std::uint8_t pool) const;
  // False for a new connection this topology would refuse: into a source
  // that is fed already, from a source to itself, or one closing a cycle.
  // An existing connection (it is only updated) or unknown sources: true.
  bool AcceptsSourceConnection(std::uint8_t start, std::uint8_t end) const;

  // Each with its dependants; nothing when absent.
  void RemoveDevice(std::uint16_t id);
  void RemoveSource(std::uint8_t id);
  void RemoveDataPool(std::uint8_t id);
  void RemoveSourceConnection(std::uint8_t start, std::uint8_t end);
  void RemoveDataPoolConnection(std::uint8_t source, std::uint8_t pool);
  void Clear();

  // Server-side operations.
  // Devices, sources, source connections, pools, pool connections as
  // definition VDPs (subtype 0); framed adds the state-dump markers around.
  void WriteDefinitions(DataWriter& writer, bool framed) const;
  // The removal a definition VDP names, by the ids in its header; other kinds
  // nothing.
  void ApplyRemoval(const VDPHeader* vdp);
  // Renumbering, as the state collector's: every record's id through the
  // table, then the graph rebuilt so maps and references follow. A record
  // whose id the table does not map is removed; a table that would merge two
  // ids is refused. Each returns the table size, 0 when nothing was renumbered.
  int RemapPoolIds(const id_renumbering::Table& table);
  int CompactPoolIds();
  int ApplySourceIdMap(const id_renumbering::Table& table);
  int RemapSourceIds(std::span<const id_renumbering::Pair> pairs);
  int CompactSourceIds();

  // Set by every change, cleared only by the owners that read it.
  bool IsChanged() const { return m_changed; }
  void SetChanged(bool changed) { m_changed = changed; }

  const DeviceMap& Devices() const { return m_devices; }
  const SourceMap& Sources() const { return m_sources; }
  const DataPoolMap& DataPools() const { return m_pools; }
  const SourceConnectionMap& SourceConnections() const { return m_sourceConnections; }
  const PoolConnectionMap& PoolConnections() const { return m_poolConnections; }

 private:
  bool ApplyDevDef(std::span<const std::uint8_t> vdp);
  bool ApplySrcDef(std::span<const std::uint8_t> vdp);
  bool ApplyDataPoolDef(std::span<const std::uint8_t> vdp);
  bool ApplySrcCxnDef(std::span<const std::uint8_t> vdp);
  bool ApplyDataPoolCxnDef(std::span<const std::uint8_t> vdp);
  TopologyDevice& DeviceForSource(std::uint16_t id);
  bool IsUpstreamOf(const TopologySource& candidate, const TopologySource& of) const;
  void Rebuild();
  std::vector<std::uint8_t> SourceIds() const;
  std::vector<std::uint8_t> PoolIds() const;

  DeviceMap m_devices;
  SourceMap m_sources;
  DataPoolMap m_pools;
  SourceConnectionMap m_sourceConnections;
  PoolConnectionMap m_poolConnections;
  bool m_changed = false;
};

// Same devices, sources, pools and connections; names and channel maps are
// not compared.
bool CompareTopologies(const VornTopology& a, const VornTopology& b);
