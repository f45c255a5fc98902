#pragma once
// Questions about a source that live elsewhere on its chain of source
// connections: who is upstream, which chain it is on, which pool sources a
// pool has, which device type a source has. Read a topology without locking;
// callers hold the owning state machine's lock or run on the thread that
// feeds it.

#include "vornlib/state/VornTopology.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct DeviceTypeInfo;

// Source ids from the most downstream (index 0) to the head of the branch.
using SourceChain = std::vector<std::uint8_t>;
using SourceChainList = std::vector<SourceChain>;

// a equals b, or one is upstream of the other; false for an unknown a.
bool AreSourcesOnOneChain(const VornTopology& topology, std::uint8_t a, std::uint8_t b);
// Empties upstream, then the upstream sources nearest first; false for an
// unknown source.
bool GetUpstreamSources(const VornTopology& topology, std::vector<std::uint8_t>& upstream, std::uint8_t source);
// Appends one chain per branch tail; returns the number of chains in the
// list, 0 (list untouched) for a topology without sources.
std::size_t BuildSourceChains(const VornTopology& topology, SourceChainList& chains);
// The first chain that holds the source, or null.
const SourceChain* FindChainContaining(const SourceChainList& chains, std::uint8_t source);

// The device-type entry of the source's device; null for an unknown source
// or a code the table lacks.
const DeviceTypeInfo* GetSourceDeviceType(const VornTopology& topology, std::uint8_t source);
const DeviceTypeInfo* GetDeviceTypeInfo(const TopologyDevice* device);
const TopologyDevice* FindDevice(const VornTopology& topology, std::uint16_t deviceId);
const TopologyDataPool* FindDataPool(const VornTopology& topology, std::uint8_t poolId);

// Appends the source of every connection of the pool in connection order;
// pool 0 is every pool in ascending id, so a source appears once per pool.
void GetDataPoolSources(const VornTopology& topology, std::vector<const TopologySource*>& sources,
                        std::uint8_t poolId);
// As GetDataPoolSources, keeping the sources whose data type is of the
// category (GetVDPCategory).
void GetDataPoolSourcesOfCategory(const VornTopology& topology, std::vector<const TopologySource*>& sources,
                                  std::uint8_t poolId, int category);
