#pragma once
// The lookup rule that every parameter query shares: which stored Cmd or Cfg
// record of a source gives the value, and where in the record it lies. Every
// read stays inside the record's own payload length. Callers hold the state
// machine's lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vornlib/state/ParamPresence.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/state/VornTopology.h"

namespace param_lookup {

// Scalar: a Cfg gives it from header byte 8. Text and Record: a Cfg gives it
// from its payload, a Record only when the payload holds all of it.
enum class Kind { Scalar, Text, Record };

struct Spec {
  std::uint16_t id;
  std::size_t cmdBytes;  // least Cmd payload that counts
  Kind kind;
  bool perUnit = false;  // looked up through FindUnitSortTolerance
};

struct Found {
  std::span<const std::uint8_t> value;  // text without its NUL
  std::uint16_t channel;                // at the level that gave it
};

// The source's own records: the Cmd of the channel (else of channel 0 when
// there is none), then the source's Cfg.
std::optional<Found> AtSource(const StateCollector& collector, const Spec& spec, std::uint8_t source,
                              std::uint16_t channel, std::uint8_t unit = 0);
// AtSource, then each upstream source with the channel carried through each
// connection's channel map; sources that presence rules out are skipped.
std::optional<Found> Chained(const StateCollector& collector, const ParamPresence& presence,
                             const VornTopology& topology, const Spec& spec, std::uint8_t source, std::uint16_t channel,
                             std::uint8_t unit = 0);
// The same asking every source on the way, for callers without a presence.
std::optional<Found> Chained(const StateCollector& collector, const VornTopology& topology, const Spec& spec,
                             std::uint8_t source, std::uint16_t channel, std::uint8_t unit = 0);

// The upstream channel that feeds channel of the connection's end; 0 when
// channel is 0 or not mapped.
std::uint16_t UpstreamChannel(const TopologySourceConnection& connection, std::uint16_t channel);

}  // namespace param_lookup
