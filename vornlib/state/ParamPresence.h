#pragma once
// Which sources may hold a Cmd or Cfg of a parameter: a superset kept beside
// a StateCollector, so a chained query skips the map look-ups at sources
// that announced nothing of it. Removals leave it loose, never wrong.

#include <bitset>
#include <cstdint>
#include <unordered_map>

#include "vornlib/state/StateCollector.h"

class ParamPresence {
 public:
  // Every Cmd or Cfg handed to the collector, stored or not.
  void Note(const VDPHeader* vdp);
  // From what the collector holds, for writes that did not pass Note.
  void Rebuild(const StateCollector& collector);
  bool MayHold(std::uint16_t parameterId, std::uint8_t source) const {
    const auto it = m_sources.find(parameterId);
    return it != m_sources.end() && it->second.test(source);
  }

 private:
  std::unordered_map<std::uint16_t, std::bitset<256>> m_sources;
};
