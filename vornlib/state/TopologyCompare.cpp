// CompareTopologies: whether a client settings file was saved for the
// topology the server has now. Names and channel maps do not count.

#include "vornlib/state/VornTopology.h"

namespace {

// Sources are compared by number only: sameSource calls this for its device, so descending into
// the sources here would recurse without end.
bool sameDevice(const TopologyDevice* a, const TopologyDevice* b) {
  // Reached with at least one null, so the pointers are equal just when both are null.
  if (a == nullptr || b == nullptr) return a == b;
  return a->id == b->id && a->numChannels == b->numChannels && a->numParts == b->numParts &&
         a->sources.size() == b->sources.size();
}

// The two topologies own separate records, so links are matched by content, never by address.
// Connections count only by number here; CompareTopologies compares them one by one.
bool sameSource(const TopologySource* a, const TopologySource* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->id == b->id && a->dataType == b->dataType && a->physicalStartingChan == b->physicalStartingChan &&
         a->numChannels == b->numChannels && a->downstream.size() == b->downstream.size() &&
         a->poolConnections.size() == b->poolConnections.size() && sameDevice(a->device, b->device);
}

bool samePool(const TopologyDataPool* a, const TopologyDataPool* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->attribute == b->attribute && a->id == b->id && a->size == b->size &&
         a->connections.size() == b->connections.size();
}

// Both ends are compared in full, devices included, so equal channel counts between different
// sources do not match.
bool sameSourceConnection(const TopologySourceConnection& a, const TopologySourceConnection& b) {
  return a.startNumChannels == b.startNumChannels && a.endNumChannels == b.endNumChannels &&
         a.mappingFactor == b.mappingFactor && a.configValue == b.configValue && sameSource(a.start, b.start) &&
         sameSource(a.end, b.end);
}

bool samePoolConnection(const TopologyPoolConnection& a, const TopologyPoolConnection& b) {
  return a.attribute == b.attribute && a.numChannels == b.numChannels && sameSource(a.source, b.source) &&
         samePool(a.pool, b.pool);
}

// Pairs the records of two maps in key order; the sizes are known equal.
template <class Map, class Same>
bool pairwise(const Map& a, const Map& b, Same same) {
  // Keys are not compared, only the records: with devices 1, 2 against 1, 3 the second pair fails
  // on its id. Unequal sizes would run ib past the end of b. Each owned pointer is dereferenced,
  // so none may be null.
  auto ib = b.begin();
  for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
    if (!same(*ia->second, *ib->second)) return false;
  }
  return true;
}

}  // namespace

bool CompareTopologies(const VornTopology& a, const VornTopology& b) {
  // These size checks must stay ahead of the pairwise calls, which rely on them.
  if (a.Devices().size() != b.Devices().size() || a.Sources().size() != b.Sources().size() ||
      a.DataPools().size() != b.DataPools().size() ||
      a.SourceConnections().size() != b.SourceConnections().size() ||
      a.PoolConnections().size() != b.PoolConnections().size())
    return false;
  // The lambdas turn references into the pointers that the same functions take, since a
  // connection's links may be null while a map's records may not.
  return pairwise(a.Devices(), b.Devices(), [](const auto& x, const auto& y) { return sameDevice(&x, &y); }) &&
         pairwise(a.Sources(), b.Sources(), [](const auto& x, const auto& y) { return sameSource(&x, &y); }) &&
         pairwise(a.DataPools(), b.DataPools(), [](const auto& x, const auto& y) { return samePool(&x, &y); }) &&
         pairwise(a.SourceConnections(), b.SourceConnections(), sameSourceConnection) &&
         pairwise(a.PoolConnections(), b.PoolConnections(), samePoolConnection);
}
