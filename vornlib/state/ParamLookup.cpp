/*
 * Finds the record that gives a parameter its value, first at the source asked for and then up its
 * chain. AtSource tries the Cmd and then the Cfg of one source, and walkChain repeats that at each
 * upstream source, translating the channel at every connection, until one answers. Both forms of
 * Chained share this walk and differ in whether ParamPresence may spare a source's look-ups. A
 * found value is a view into the stored record, not a copy, so it must be used while that record
 * stays in place.
 */
#include "vornlib/state/ParamLookup.h"

#include "vornlib/packets/VdpParams.h"

namespace param_lookup {

namespace {

const std::uint8_t* bytesOf(const VDPHeader* vdp) { return reinterpret_cast<const std::uint8_t*>(vdp); }

// The collector stores each VDP whole by its own length, so the payload it
// declares is there to read.
std::span<const std::uint8_t> payloadOf(const VDPHeader* vdp) {
  return {bytesOf(vdp) + vdp_layout::kPayload, std::size_t(vdp::lengthWords(vdp)) * 2};
}

// The text starts where the payload does, so its length is enough to cut out the bytes. When
// textIn finds none, the empty result sends the search on to the next candidate record.
std::optional<std::span<const std::uint8_t>> textOf(std::span<const std::uint8_t> payload) {
  const auto text = vdp::textIn(payload);
  if (!text) return std::nullopt;
  return payload.first(text->size());
}

std::optional<std::span<const std::uint8_t>> cmdValue(const VDPHeader* cmd, const Spec& spec) {
  const auto payload = payloadOf(cmd);
  // A longer payload passes and, unless it is text, is returned whole, so a caller may get more
  // than cmdBytes bytes.
  if (payload.size() < spec.cmdBytes) return std::nullopt;
  if (spec.kind == Kind::Text) return textOf(payload);
  return payload;
}

std::optional<std::span<const std::uint8_t>> cfgValue(const VDPHeader* cfg, const Spec& spec) {
  if (cfg == nullptr) return std::nullopt;
  const auto payload = payloadOf(cfg);
  switch (spec.kind) {
    // These 8 bytes lie in the 16-byte header itself, so a Cfg without payload still answers and
    // cmdBytes plays no part.
    case Kind::Scalar: return std::span<const std::uint8_t>(bytesOf(cfg) + vdp_layout::cfg::kValue, 8);
    case Kind::Text: return textOf(payload);
    case Kind::Record: break;
  }
  if (payload.size() < spec.cmdBytes) return std::nullopt;
  return payload;
}

const VDPHeader* channelCmd(const StateCollector& collector, const Spec& spec, std::uint8_t source,
                            std::uint16_t channel, std::uint8_t unit) {
  // Unit records have no fallback to channel 0; when this finds none, AtSource goes straight to
  // the Cfg.
  if (spec.perUnit) return collector.FindUnitSortTolerance(source, channel, unit);
  const VDPHeader* cmd = collector.GetCmd(source, channel, spec.id, 0);
  if (cmd == nullptr && channel != 0) cmd = collector.GetCmd(source, 0, spec.id, 0);
  return cmd;
}

}  // namespace

std::optional<Found> AtSource(const StateCollector& collector, const Spec& spec, std::uint8_t source,
                              std::uint16_t channel, std::uint8_t unit) {
  // A channel record that is too short hides the channel-0 one but not the Cfg.
  if (const VDPHeader* cmd = channelCmd(collector, spec, source, channel, unit)) {
    // The result names the channel asked for, even when the Cmd of channel 0 or the Cfg gave the
    // value.
    if (const auto v = cmdValue(cmd, spec)) return Found{*v, channel};
  }
  if (const auto v = cfgValue(collector.GetCfg(source, spec.id), spec)) return Found{*v, channel};
  return std::nullopt;
}

std::uint16_t UpstreamChannel(const TopologySourceConnection& connection, std::uint16_t channel) {
  const auto reverse = connection.map.ReverseTable();
  // Channels count from 1 and the table from 0. With a table of {3, 1}, channel 1 gives 3, channel
  // 2 gives 1, and channel 3 is past the end and gives 0.
  if (channel == 0 || channel > reverse.size()) return 0;
  return reverse[channel - 1];
}

namespace {

template <class AtSourceOf>
std::optional<Found> walkChain(const VornTopology& topology, std::uint8_t source, std::uint16_t channel,
                               AtSourceOf&& atSource) {
  // Asked before the topology is consulted, so a source the topology does not know can still
  // answer from its own records.
  if (auto found = atSource(source, channel)) return found;
  const TopologySource* at = topology.FindSource(source);
  // The topology refuses cycles; the bound keeps a broken graph from looping.
  for (std::size_t steps = topology.Sources().size(); steps > 0 && at != nullptr && at->upstream != nullptr; --steps) {
    // The channel must be translated before at moves up, since the map belongs to the connection
    // below. Once it is 0 it stays 0, and the sources further up are asked for channel 0.
    channel = UpstreamChannel(*at->upstream, channel);
    at = at->upstream->start;
    if (auto found = atSource(at->id, channel)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Found> Chained(const StateCollector& collector, const ParamPresence& presence,
                             const VornTopology& topology, const Spec& spec, std::uint8_t source, std::uint16_t channel,
                             std::uint8_t unit) {
  return walkChain(topology, source, channel, [&](std::uint8_t s, std::uint16_t c) {
    // A source ruled out here loses only its look-ups; the walk still passes through it and maps
    // the channel.
    return presence.MayHold(spec.id, s) ? AtSource(collector, spec, s, c, unit) : std::nullopt;
  });
}

std::optional<Found> Chained(const StateCollector& collector, const VornTopology& topology, const Spec& spec,
                             std::uint8_t source, std::uint16_t channel, std::uint8_t unit) {
  return walkChain(topology, source, channel,
                   [&](std::uint8_t s, std::uint16_t c) { return AtSource(collector, spec, s, c, unit); });
}

}  // namespace param_lookup
