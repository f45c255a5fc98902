// The typed parameter queries. Each holds the lock for its whole walk: the
// topology records it follows are valid only while the lock is held.

#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include "vornlib/base/ByteOrder.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/FormatChannelName.h"
#include "vornlib/state/ParamLookup.h"
#include "vornlib/state/SourceChains.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"

namespace {

using param_lookup::AtSource;
using param_lookup::Chained;
using param_lookup::Found;
using param_lookup::Kind;
using param_lookup::Spec;
namespace p = vdp_param;

// The Spec's byte count is the shortest stored value the lookup accepts, so it must cover every
// byte the paired decoder reads: 8 for asDouble and asRange, 4 for asFloat and asInt, 1 for asFlag
// and asByte.
constexpr Spec scalar(std::uint16_t id, std::size_t bytes) { return {id, bytes, Kind::Scalar}; }
// Text has no fixed length, so 4 is only the lower bound and asText takes its length from the
// value found.
constexpr Spec text(std::uint16_t id) { return {id, 4, Kind::Text}; }
// Records are copied out byte for byte by copyRecord, so the size given here must equal the length
// of the caller's output span.
constexpr Spec record(std::uint16_t id, std::size_t bytes) { return {id, bytes, Kind::Record}; }

// Decoders read the first bytes of a value that the lookup found at least
// as long as its Spec asks.
double asDouble(std::span<const std::uint8_t> v) { return std::bit_cast<double>(byteorder::loadLe64(v.data())); }
// Goes through a little-endian integer load so the result does not depend on the host's byte
// order: bytes 00 00 80 3F load as 0x3F800000, which is 1.0f.
float asFloat(std::span<const std::uint8_t> v) { return std::bit_cast<float>(byteorder::loadLe32(v.data())); }
// The unsigned word is reinterpreted as two's complement, so FF FF FF FF gives -1.
std::int32_t asInt(std::span<const std::uint8_t> v) { return std::int32_t(byteorder::loadLe32(v.data())); }
// Any non-zero byte counts as true, not just 1.
bool asFlag(std::span<const std::uint8_t> v) { return v[0] != 0; }
std::uint8_t asByte(std::span<const std::uint8_t> v) { return v[0]; }
// Two consecutive floats, at offsets 0 and 4, which is why the range queries ask for 8 bytes.
InputVoltageRange asRange(std::span<const std::uint8_t> v) { return {asFloat(v), asFloat(v.subspan(4))}; }
// A view, not a copy: it must be turned into a string before the lock is released.
std::string_view asText(std::span<const std::uint8_t> v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

// T is deduced from the fallback, so the fallback's type is also the result type. Writing 40000
// instead of 40000.0 would make T an int and cut a stored 24414.0625 down to 24414.
template <class Decode, class T>
T valueOr(const std::optional<Found>& found, Decode decode, T fallback) {
  // The decoder runs only on a value that was found, so it needs no check for an empty or short
  // span.
  return found ? T(decode(found->value)) : fallback;
}

// Dereferences found without testing it, so callers check first and build their default record
// otherwise.
template <std::size_t N>
std::span<std::uint8_t, N> copyRecord(const std::optional<Found>& found, std::span<std::uint8_t, N> out) {
  // N comes from the output span. A stored value longer than N is cut off there, and one shorter
  // than N never gets here because the Spec asks for N bytes.
  std::copy_n(found->value.begin(), N, out.begin());
  return out;
}

// Without a stored name the requested channel goes into the default pattern. With one, the stored
// text is itself the pattern and the number is the channel reported by the lookup, which need not
// be the one asked for.
std::string nameOr(const std::optional<Found>& found, std::uint16_t channel) {
  if (!found) return FormatChannelName("Ch. %d", channel);
  return FormatChannelName(asText(found->value), found->channel);
}

}  // namespace

// The pattern for most queries below: lock, look up, decode. The decoded result is complete before
// hold is destroyed, so no view into stored data outlives the lock. With nothing found the answer
// is 1000000.0.
double VDPStateMachine::GetTimestampFreq(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::TIMESTAMP_FREQ, 8), s, c), asDouble, 1000000.0);
}

// The default has zero width, so a caller that divides by the span of the range has to handle that
// case.
InputVoltageRange VDPStateMachine::GetInputVoltageRange(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::ADCINPUT_VOLTAGE_RANGE, 8), s, c), asRange,
                 InputVoltageRange{0.0f, 0.0f});
}

// Falls back to 40000.0. GetSourceSamplingFreq asks the collector per source instead and does not
// use this default.
double VDPStateMachine::GetSamplingFreq(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SAMPLING_FREQ, 8), s, c), asDouble, 40000.0);
}

// Falls back to 32, to be read together with the fallback of 8 in GetPrethresholdSamples: change
// one default and the other has to stay below it.
std::int32_t VDPStateMachine::GetSamplesPerSpike(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SAMPLES_PER_VDP, 4), s, c), asInt, 32);
}

std::int32_t VDPStateMachine::GetPrethresholdSamples(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::PRETHRESHOLD_SAMPLES, 4), s, c), asInt, 8);
}

// A channel with no stored flag counts as enabled, so only an explicit zero byte disables it.
bool VDPStateMachine::IsChannelEnabled(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::ENABLE, 1), s, c), asFlag, true);
}

// Same parameter and default as IsChannelEnabled, but AtSource receives no topology, so it sees
// only what is stored for this source and cannot follow connections.
bool VDPStateMachine::IsChannelEnabledSimple(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(AtSource(m_collector, scalar(p::ENABLE, 1), s, c), asFlag, true);
}

// Looks at the given source alone; no chained variant of this flag exists here.
bool VDPStateMachine::GetRecordEnable(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(AtSource(m_collector, scalar(p::RECORD_ENABLE, 1), s, c), asFlag, true);
}

// The default of 1.0 is neutral in a product, which GetUpstreamGain relies on for sources without
// a stored gain.
float VDPStateMachine::GetGain(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::GAIN, 4), s, c), asFloat, 1.0f);
}

// The cast on the default keeps the result type a byte; a plain 0 would make valueOr return an
// int.
std::uint8_t VDPStateMachine::GetFilter(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::FILTER, 1), s, c), asByte, std::uint8_t(0));
}

// The default is negative, so callers must not assume a positive threshold.
float VDPStateMachine::GetThreshold(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::THRESHOLD, 4), s, c), asFloat, -0.15f);
}

std::int32_t VDPStateMachine::GetTrodality(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::TRODALITY, 4), s, c), asInt, 1);
}

std::int32_t VDPStateMachine::GetSortMethod(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_METHOD, 4), s, c), asInt, 0);
}

// A result of 0 can mean a stored zero or no value at all; the two look the same to the caller.
std::int32_t VDPStateMachine::GetUnitCount(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_MAX_UNITS, 4), s, c), asInt, 0);
}

std::int32_t VDPStateMachine::GetUnitCountSimple(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(AtSource(m_collector, scalar(p::SORT_MAX_UNITS, 4), s, c), asInt, 0);
}

// Both range-start queries return 0 when nothing is found. The real difference is the lookup: this
// one may follow the source chain, GetSortRangeStart stays at the given source.
std::int32_t VDPStateMachine::GetSortRangeStartOrZero(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_RANGE_START, 4), s, c), asInt, 0);
}

std::int32_t VDPStateMachine::GetSortRangeStart(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(AtSource(m_collector, scalar(p::SORT_RANGE_START, 4), s, c), asInt, 0);
}

// Chained, like GetSortRangeStartOrZero, so a start and end read as a pair should come from the
// same kind of query.
std::int32_t VDPStateMachine::GetSortRangeEndOrZero(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_RANGE_END, 4), s, c), asInt, 0);
}

std::int32_t VDPStateMachine::GetSortRangeEnd(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(AtSource(m_collector, scalar(p::SORT_RANGE_END, 4), s, c), asInt, 0);
}

std::int32_t VDPStateMachine::GetReference(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::REFERENCE, 4), s, c), asInt, 0);
}

std::int32_t VDPStateMachine::GetDigitalReference(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::DIGITAL_REFERENCE, 4), s, c), asInt, 0);
}

// The four quality figures default to 0.0, which cannot be told apart from a measured zero.
float VDPStateMachine::GetSortQualityJ3(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_QUALITY_J3, 4), s, c), asFloat, 0.0f);
}

float VDPStateMachine::GetSortQualityLRatio(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_QUALITY_LRATIO, 4), s, c), asFloat, 0.0f);
}

float VDPStateMachine::GetSortQualityIsoDist(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_QUALITY_ISODIST, 4), s, c), asFloat, 0.0f);
}

float VDPStateMachine::GetSortQualityPseudoF(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_QUALITY_PSEUDOF, 4), s, c), asFloat, 0.0f);
}

// The three adaptive settings have separate defaults: weight 0.01, threshold 15 and disabled. A
// channel with nothing stored thus reports usable numbers with the feature off.
float VDPStateMachine::GetAdaptiveUpdateWeight(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_ADAPTIVE_UPDATE_WEIGHT, 4), s, c), asFloat,
                 0.01f);
}

std::int32_t VDPStateMachine::GetAdaptiveUpdateThreshold(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_ADAPTIVE_UPDATE_THRESH, 4), s, c), asInt,
                 15);
}

bool VDPStateMachine::GetAdaptiveEnable(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_ADAPTIVE_ENABLE, 1), s, c), asFlag, false);
}

float VDPStateMachine::GetPercentSorted(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, scalar(p::SORT_QUALITY_PERCENT_SORTED, 4), s, c), asFloat,
                 0.0f);
}

// The Spec is spelled out because the helpers above leave its fourth member at its default, while
// this lookup sets it and passes the unit along with source and channel.
float VDPStateMachine::GetUnitSortTolerance(std::uint8_t s, std::uint16_t c, std::uint8_t unit) const {
  static constexpr Spec kTolerance{p::UNIT_SORT_TOLERANCE, 4, Kind::Scalar, true};
  const Lock hold(m_lock);
  return valueOr(Chained(m_collector, Presence(), m_topology, kTolerance, s, c, unit), asFloat, 0.1f);
}

// Copies the text into an owned string while the lock is held; returning the view would leave it
// pointing at data another thread may replace.
std::string VDPStateMachine::GetChanMapFileName(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  const auto found = Chained(m_collector, Presence(), m_topology, text(p::CHANMAP_FILENAME), s, c);
  return found ? std::string(asText(found->value)) : std::string();
}

// Searches the chain and builds a default name when nothing is found, whereas GetChannelName
// leaves the whole answer to the collector.
std::string VDPStateMachine::GetChannelNameEx(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return nameOr(Chained(m_collector, Presence(), m_topology, text(p::CHANNEL_NAME), s, c), c);
}

std::string VDPStateMachine::GetChannelName(std::uint8_t s, std::uint16_t c) const {
  const Lock hold(m_lock);
  return m_collector.GetChannelName(s, c);
}

// The fixed-extent span makes the compiler check the buffer size, and every path writes all of it,
// so the caller need not clear it first.
std::span<std::uint8_t, kChanMappingBytes> VDPStateMachine::GetChanMapping(
    std::uint8_t s, std::uint16_t c, std::span<std::uint8_t, kChanMappingBytes> out) const {
  const Lock hold(m_lock);
  const auto found = Chained(m_collector, Presence(), m_topology, record(p::CHAN_MAPPING, kChanMappingBytes), s, c);
  if (found) return copyRecord(found, out);
  // Zeroing has to come before the two stores, which would otherwise be wiped. The default then
  // begins 00 00 01 00 00 00 00 00 01 00 00 00, with zeros after.
  std::fill(out.begin(), out.end(), std::uint8_t(0));
  byteorder::storeLe16(out.data() + 2, 1);
  byteorder::storeLe32(out.data() + 8, 1);
  return out;
}

std::span<std::uint8_t, kFilterParamsBytes> VDPStateMachine::GetFilterParams(
    std::uint8_t s, std::uint16_t c, std::span<std::uint8_t, kFilterParamsBytes> out) const {
  const Lock hold(m_lock);
  const auto found = Chained(m_collector, Presence(), m_topology, record(p::FILTER_PARAMS, kFilterParamsBytes), s, c);
  if (found) return copyRecord(found, out);
  std::fill(out.begin(), out.end(), std::uint8_t(0));
  return out;
}

// The default path needs no zero fill: the loop and the final store together write every 4-byte
// entry.
std::span<std::uint8_t, kReferenceDefBytes> VDPStateMachine::GetReferenceDef(
    std::uint8_t s, std::uint16_t c, std::span<std::uint8_t, kReferenceDefBytes> out) const {
  const Lock hold(m_lock);
  const auto found = Chained(m_collector, Presence(), m_topology, record(p::REFERENCE_DEF, kReferenceDefBytes), s, c);
  if (found) return copyRecord(found, out);
  // Every one of 512 channels in, then the terminating 0.
  for (std::size_t i = 0; i + 4 < kReferenceDefBytes; i += 4) byteorder::storeLe32(out.data() + i, 1);
  // The loop stops one entry short, so with 512 channels it fills offsets 0 to 2044 and this
  // writes offset 2048.
  byteorder::storeLe32(out.data() + kReferenceDefBytes - 4, 0);
  return out;
}

double VDPStateMachine::GetSourceSamplingFreq(std::uint8_t s) const {
  const Lock hold(m_lock);
  return m_collector.GetSourceSamplingFreq(s);
}

// Reads the value straight from the stored packet at its fixed offset, as a little-endian word. An
// absent packet gives 0, the same as a stored zero.
std::int32_t VDPStateMachine::GetServerState() const {
  const Lock hold(m_lock);
  const VDPHeader* cfg = m_collector.GetCfg(0, p::VORNUS_STATE);
  if (cfg == nullptr) return 0;
  return std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::cfg::kValue));
}

// Multiplies the gains of the sources upstream of the given one. GetGain locks again while hold is
// alive, so the lock must be one the same thread can take twice; holding it throughout keeps
// topology and gains consistent across the loop.
float GetUpstreamGain(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel) {
  const auto hold = machine.Acquire();
  const VornTopology& topology = machine.GetTopology();
  std::vector<std::uint8_t> upstream;
  if (!GetUpstreamSources(topology, upstream, source)) return 1.0f;
  float product = 1.0f;
  for (std::uint8_t u : upstream) {
    const DeviceTypeInfo* type = GetSourceDeviceType(topology, u);
    // Sources of an unknown device type, or of a type without gain, leave the product unchanged.
    if (type == nullptr || !type->HasCapability(device_capability::Gain)) continue;
    const float gain = machine.GetGain(u, channel);
    // A zero gain is skipped rather than multiplied in, since it would wipe out the others: gains
    // of 2, 0 and 10 give 20.
    if (gain != 0.0f) product *= gain;
  }
  return product;
}
