#pragma once
// The sources connected to the pool a client reads, with the chain queries
// that pick, for a source, the one on its chain that applies the gain,
// thresholds or sorts, or the one the pool delivers.

#include "vornlib/state/VornTopology.h"

#include <cstdint>
#include <vector>

struct DeviceTypeInfo;

class PoolSourceList {
 public:
  PoolSourceList() = default;

  // Keeps the topology, which must outlive the list or be refilled.
  void Fill(const VornTopology& topology, std::uint8_t poolId);
  bool Contains(std::uint8_t source) const;
  // Null without a topology.
  const DeviceTypeInfo* GetDeviceType(std::uint8_t source) const;
  // The source itself when its device type has the capability, else the
  // nearest upstream source with it, else (searchDownstream) the downstream
  // sources depth first in connection order; 0 for none. excluded keeps the
  // search from turning back to where it came from; callers pass 0.
  std::uint8_t FindSourceWithCapability(std::uint8_t source, int capability, bool searchDownstream,
                                        std::uint8_t excluded = 0) const;
  // The source when listed, else the nearest listed source downstream of it
  // on its chain; 0 for none.
  std::uint8_t FindListedSourceInChain(std::uint8_t source) const;

  const std::vector<std::uint8_t>& Sources() const { return m_sources; }

 private:
  std::uint8_t Search(std::uint8_t source, int capability, bool searchDownstream, std::uint8_t excluded,
                      std::size_t depth) const;
  std::uint8_t NearestWithCapability(const TopologySource* s, int capability) const;

  std::vector<std::uint8_t> m_sources;
  const VornTopology* m_topology = nullptr;
};
