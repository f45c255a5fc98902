/*
 * Renders the mirrored state of a recording as the fixed-layout bytes of a KV2 file's headers.
 * BuildAll takes the state machine's lock, fills the Version record and FileHeader, then walks the
 * spike, analog and digital event sources and has HeaderBuilder make a payload for each of their
 * channels. The spike and analog payloads are read back to tell the recording information which
 * channels are recorded, so the two agree. poolSourcesOf picks the sources for both the counts and
 * the headers, which keeps the stored header count equal to the number of headers built.
 */
#include "kv2libs/kv2writer/KV2HeadersFromStateMachine.h"

#include "vornlib/state/RecordingQueries.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/ParamLookup.h"
#include "vornlib/state/SourceChains.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

namespace h = kv2_page::header;
namespace ch = kv2_page::channel;
namespace sp = kv2_page::spike_header;
namespace an = kv2_page::analog_header;
using Payload = KV2ChannelHeaders::Payload;

// Filled from the left and NUL-terminated inside the field; a longer text
// loses its tail.
void putText(std::uint8_t* field, std::size_t size, std::string_view text) {
  // One byte is held back for the NUL: a 70-character text in a 64-byte field keeps its first 63
  // characters. size must be at least 1, or size - 1 wraps.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}
void putDouble(std::uint8_t* p, double v) { byteorder::storeLe64(p, std::bit_cast<std::uint64_t>(v)); }
void putU32(std::uint8_t* p, std::uint32_t v) { byteorder::storeLe32(p, v); }

// Each source once, in the order the pools list them.
std::vector<const TopologySource*> poolSourcesOf(const VornTopology& topology, int category) {
  std::vector<const TopologySource*> all;
  GetDataPoolSources(topology, all, 0);
  std::vector<const TopologySource*> out;
  bool seen[256] = {};
  for (const TopologySource* s : all) {
    // A source listed in several pools is taken the first time only; otherwise its channels would
    // be counted and given headers once per listing.
    if (seen[s->id] || GetVDPCategory(s->dataType) != category) continue;
    seen[s->id] = true;
    out.push_back(s);
  }
  return out;
}

// A device type missing from the table counts as having no gain.
bool hasGainCapability(const TopologySource& source) {
  const DeviceTypeInfo* type = GetDeviceTypeInfo(source.device);
  return type != nullptr && type->HasCapability(device_capability::Gain);
}

// Makes one channel's header payload at a time. It keeps a reference to the state machine and
// takes no lock of its own, so it is used while BuildAll holds the lock.
class HeaderBuilder {
 public:
  explicit HeaderBuilder(const VDPStateMachine& m) : m_m(m), m_queries(m) {}

  // The channel's own gain where its device has gain, times the gain of each
  // upstream source that has gain, each at the channel that feeds this one.
  double TotalGain(const TopologySource& source, std::uint16_t channel) const {
    double total = hasGainCapability(source) ? OwnGain(source.id, channel) : 1.0;
    const TopologySource* at = &source;
    // The step count bounds the walk by the number of sources, so it ends even if the upstream
    // links form a loop.
    for (std::size_t steps = m_m.GetTopology().Sources().size(); steps > 0 && at->upstream != nullptr; --steps) {
      // The channel is translated before moving up, because the connection turns this source's
      // channel number into the upstream one's. With an own gain of 2 and an upstream gain of 10,
      // the total is 20.
      channel = param_lookup::UpstreamChannel(*at->upstream, channel);
      at = at->upstream->start;
      if (!hasGainCapability(*at)) continue;
      const double gain = OwnGain(at->id, channel);
      // An upstream gain of 0 is skipped; it would make the total 0, by which ScaleOf divides.
      if (gain != 0.0) total *= gain;
    }
    return total;
  }

  void Common(Payload& p, const TopologySource& source, std::uint16_t channel) const {
    putText(&p[ch::kName], 64, m_m.GetChannelNameEx(source.id, channel));
    putU32(&p[ch::kSource], source.id);
    putU32(&p[ch::kChannel], channel);
    putU32(&p[ch::kEnabled], m_m.IsChannelEnabledSimple(source.id, channel) ? 1 : 0);
    putU32(&p[ch::kRecordEnabled], m_m.GetRecordEnable(source.id, channel) ? 1 : 0);
  }

  static void SourceBlock(std::uint8_t* b, const TopologySource& source) {
    putU32(b + ch::kBlockSourceId, source.id);
    putU32(b + ch::kBlockSourceChannels, source.numChannels);
    putU32(b + ch::kBlockDeviceType, source.device->id);
    putU32(b + ch::kBlockDeviceChannels, source.device->numChannels);
    putText(b + ch::kBlockSourceName, 64, source.name);
    putText(b + ch::kBlockDeviceName, 64, source.device->name);
  }

  // Where the channel was acquired: up the input connections to a source
  // that has none.
  void OriginBlock(std::uint8_t* b, const TopologySource& source, std::uint16_t channel) const {
    const TopologySource* at = &source;
    for (std::size_t steps = m_m.GetTopology().Sources().size(); steps > 0 && at->upstream != nullptr; --steps) {
      channel = param_lookup::UpstreamChannel(*at->upstream, channel);
      at = at->upstream->start;
    }
    putText(b + ch::kOriginDeviceName, 64, at->device->name);
    putU32(b + ch::kOriginSource, at->id);
    putU32(b + ch::kOriginChannel, channel);
    putU32(b + ch::kOriginDeviceType, at->device->id);
    // Channels count from 1, hence the - 1: channel 5 of a source starting at physical channel 33
    // is physical channel 37.
    putU32(b + ch::kOriginPhysicalChannel, std::uint32_t(at->physicalStartingChan) + channel - 1);
  }

  // Sampling rate, volts per count, input range and total gain, at the
  // offsets of the header's kind.
  struct Scale {
    double rate;
    double voltsPerCount;
    double minVolts;
    double maxVolts;
    double gain;
  };
  // Rate and range are read at channel 0, so the channels of a source share them, while the gain
  // is worked out per channel. An upper limit of 5 V at a total gain of 1000 gives 5 / 32768000,
  // about 1.53e-7 V per count.
  Scale ScaleOf(const TopologySource& source, std::uint16_t channel) const {
    const InputVoltageRange range = m_m.GetInputVoltageRange(source.id, 0);
    const double gain = TotalGain(source, channel);
    return {m_m.GetSamplingFreq(source.id, 0), double(range.upper) / (gain * 32768.0), double(range.lower),
            double(range.upper), gain};
  }

  struct Trode {
    std::uint32_t trodality;
    std::uint16_t trode;
    std::uint16_t within;
  };
  Trode TrodeOf(const TopologySource& source, std::uint16_t channel) const {
    const std::int32_t trodality = m_m.GetTrodality(source.id, 0);
    // A trodality below 1 would divide by zero: channels count singly then.
    const std::uint32_t t = trodality < 1 ? 1 : std::uint32_t(trodality);
    // Both numbers count from 1: with trodality 4, channel 6 is in trode 5 / 4 + 1 = 2, at place 5
    // % 4 + 1 = 2 within it.
    return {std::uint32_t(trodality), std::uint16_t((channel - 1u) / t + 1u), std::uint16_t((channel - 1u) % t + 1u)};
  }

  // What spike and continuous headers share, each at its own offsets: the
  // units, the scale, the trode and where the channel comes from.
  struct Offsets {
    std::size_t units, rate, voltsPerCount, minVolts, maxVolts, gain, trodality, trode, within, sourceBlock,
        originBlock;
  };
  // The offset table must match the payload's kind, as the writes go straight to those positions
  // without a bounds check.
  void Measured(Payload& p, const Offsets& at, const TopologySource& source, std::uint16_t channel) const {
    putText(&p[at.units], 16, "Volts");
    const Scale scale = ScaleOf(source, channel);
    putDouble(&p[at.rate], scale.rate);
    putDouble(&p[at.voltsPerCount], scale.voltsPerCount);
    putDouble(&p[at.minVolts], scale.minVolts);
    putDouble(&p[at.maxVolts], scale.maxVolts);
    putDouble(&p[at.gain], scale.gain);
    const Trode trode = TrodeOf(source, channel);
    putU32(&p[at.trodality], trode.trodality);
    byteorder::storeLe16(&p[at.trode], trode.trode);
    byteorder::storeLe16(&p[at.within], trode.within);
    SourceBlock(&p[at.sourceBlock], source);
    OriginBlock(&p[at.originBlock], source, channel);
  }
  static constexpr Offsets kSpikeOffsets{sp::kUnits,      sp::kSamplingRate, sp::kVoltsPerCount, sp::kMinVoltage,
                                         sp::kMaxVoltage, sp::kTotalGain,    sp::kTrodality,     sp::kTrode,
                                         sp::kChannelInTrode, sp::kSourceBlock, sp::kOriginBlock};
  static constexpr Offsets kAnalogOffsets{an::kUnits,      an::kSamplingRate, an::kVoltsPerCount, an::kMinVoltage,
                                          an::kMaxVoltage, an::kTotalGain,    an::kTrodality,     an::kTrode,
                                          an::kChannelInTrode, an::kSourceBlock, an::kOriginBlock};

  Payload Spike(const TopologySource& source, std::uint16_t channel) const {
    Payload p(kv2_layout::kSpikeHeaderPayloadBytes, 0);
    Common(p, source, channel);
    const std::uint8_t s = source.id;
    Measured(p, kSpikeOffsets, source, channel);
    const std::int32_t samples = m_m.GetSamplesPerSpike(s, 0);
    putU32(&p[sp::kSamplesPerWaveform], std::uint32_t(samples));
    // Scaled by 32767 and rounded, halves away from zero: 0.5 gives 16383.5 and is stored as
    // 16384. The cast to a signed type comes first so that a negative threshold keeps its two's
    // complement bits.
    putU32(&p[sp::kThreshold], std::uint32_t(std::int32_t(std::lround(double(m_m.GetThreshold(s, channel)) * 32767.0))));
    putU32(&p[sp::kPrethreshold], std::uint32_t(m_m.GetPrethresholdSamples(s, 0)));
    putU32(&p[sp::kSortEnabled], m_queries.GetSortEnable(s, channel) != 0 ? 1 : 0);
    putU32(&p[sp::kSortMethod], std::uint32_t(m_m.GetSortMethod(s, 0)));
    // A negative count is stored as 0 rather than wrapping to a huge unsigned number.
    putU32(&p[sp::kUnitCount], std::uint32_t(std::max(0, m_m.GetUnitCount(s, channel))));
    const std::int32_t start = m_m.GetSortRangeStartOrZero(s, channel);
    const std::int32_t end = m_m.GetSortRangeEndOrZero(s, channel);
    putU32(&p[sp::kSortRangeStart], std::uint32_t(start));
    // An empty or reversed range gets the waveform's length as its end: start 0 and end 0 with 48
    // samples give 0 to 48. The start is stored as it was read.
    putU32(&p[sp::kSortRangeEnd], std::uint32_t(start >= end ? samples : end));
    return p;
  }

  Payload Analog(const TopologySource& source, std::uint16_t channel) const {
    Payload p(kv2_layout::kAnalogHeaderPayloadBytes, 0);
    Common(p, source, channel);
    Measured(p, kAnalogOffsets, source, channel);
    return p;
  }

  // Event channels get no scale, trode or origin; only the common fields and the source block are
  // written, and the rest stays 0.
  Payload Digital(const TopologySource& source, std::uint16_t channel) const {
    Payload p(kv2_layout::kDigitalHeaderPayloadBytes, 0);
    Common(p, source, channel);
    SourceBlock(&p[kv2_page::digital_header::kSourceBlock], source);
    return p;
  }

 private:
  // The source's own value, not one found upstream: upstream gains are
  // multiplied in one by one.
  double OwnGain(std::uint8_t source, std::uint16_t channel) const {
    const auto found = param_lookup::AtSource(m_m.GetCollector(), {vdp_param::GAIN, 4, param_lookup::Kind::Scalar},
                                              source, channel);
    // A source without a gain of its own is neutral in TotalGain's product.
    if (!found) return 1.0;
    return double(std::bit_cast<float>(byteorder::loadLe32(found->value.data())));
  }

  const VDPStateMachine& m_m;
  const RecordingQueries m_queries;
};

void fillCounts(const VDPStateMachine& m, std::uint8_t* fh) {
  const VornTopology& topology = m.GetTopology();
  std::uint32_t totals[3] = {};
  std::uint32_t recorded[2] = {};
  const int categories[3] = {VDPCATEGORY_SPIKE, VDPCATEGORY_ANALOG, VDPCATEGORY_DIGITAL_EVENT};
  for (int k = 0; k < 3; ++k) {
    for (const TopologySource* s : poolSourcesOf(topology, categories[k])) {
      totals[k] += s->numChannels;
      // Only spike and analog channels have a recorded count; recorded has no third slot to add
      // to.
      if (k == 2) continue;
      // The test c != 0 ends the loop for a source of 65535 channels, where ++c wraps to 0 and c
      // <= numChannels would hold forever.
      for (std::uint16_t c = 1; c <= s->numChannels && c != 0; ++c) recorded[k] += m.GetRecordEnable(s->id, c) ? 1 : 0;
    }
  }
  std::uint32_t nonNative = 0;
  // Non-native channels are left out of the header count, as no channel header is built for them;
  // only whether there are any is stored.
  for (const TopologySource* s : poolSourcesOf(topology, VDPCATEGORY_NON_SYNAPTRA)) nonNative += s->numChannels;
  putU32(fh + h::kHeaderCount, totals[0] + totals[1] + totals[2]);
  putU32(fh + h::kSpikeChannels, totals[0]);
  putU32(fh + h::kSpikeChannelsRecorded, recorded[0]);
  putU32(fh + h::kAnalogChannels, totals[1]);
  putU32(fh + h::kAnalogChannelsRecorded, recorded[1]);
  putU32(fh + h::kEventChannels, totals[2]);
  putU32(fh + h::kHasNonNative, nonNative != 0 ? 1 : 0);

  std::uint32_t least = 1;
  std::uint32_t greatest = 1;
  for (int category : {VDPCATEGORY_SPIKE, VDPCATEGORY_ANALOG}) {
    for (const TopologySource* s : poolSourcesOf(topology, category)) {
      const auto t = std::uint32_t(m.GetTrodality(s->id, 0));
      least = std::min(least, t);
      greatest = std::max(greatest, t);
    }
  }
  putU32(fh + h::kLeastTrodality, least);
  putU32(fh + h::kGreatestTrodality, greatest);
}

}  // namespace

void KV2HeadersFromStateMachine::BuildAll(VersionRecord version, FileHeaderPayload fileHeader,
                                          KV2ChannelHeaders& headers, IKV2RecordingInfoSetter& info) const {
  const auto hold = m_machine.Acquire();
  // The first four bytes stay as the caller passed them.
  std::fill(version.begin() + 4, version.end(), std::uint8_t(0));
  byteorder::storeLe16(&version[vdp_layout::version::kBugfix], 3);
  std::memcpy(&version[vdp_layout::version::kMagic], vdp::kKorvanMagic.data(), vdp_layout::version::kMagicBytes);

  std::uint8_t* fh = fileHeader.data();
  std::fill(fileHeader.begin(), fileHeader.end(), std::uint8_t(0));
  putDouble(fh + h::kTimestampFreq, m_machine.GetTimestampFreq(0, 0));
  const RecordingQueries queries(m_machine);
  putText(fh + h::kCreatorName, 64, queries.GetCreatorSoftwareName(0, 0));
  putText(fh + h::kCreatorVersion, 16, queries.GetCreatorSoftwareVersion(0, 0));
  putText(fh + h::kCreatorComment, 256, queries.GetCreatorComment(0, 0));
  const CreatorDateTime when = queries.GetCreatorDateTime(0, 0);
  std::memcpy(fh + h::kCreationTime, when.data(), when.size());
  fillCounts(m_machine, fh);

  // Headers from an earlier call are dropped, so a second build does not append to them.
  headers.Clear();
  const HeaderBuilder build(m_machine);
  const VornTopology& topology = m_machine.GetTopology();
  for (const TopologySource* s : poolSourcesOf(topology, VDPCATEGORY_SPIKE)) {
    for (std::uint16_t c = 1; c <= s->numChannels && c != 0; ++c) {
      headers.spike.push_back(build.Spike(*s, c));
      const Payload& p = headers.spike.back();
      // Recorded means enabled and record enabled, both. The flags are read from the payload just
      // built, so the information cannot differ from the header.
      info.SetRecorded(s->id, c, byteorder::loadLe32(&p[ch::kEnabled]) != 0 && byteorder::loadLe32(&p[ch::kRecordEnabled]) != 0);
    }
  }
  for (const TopologySource* s : poolSourcesOf(topology, VDPCATEGORY_ANALOG)) {
    for (std::uint16_t c = 1; c <= s->numChannels && c != 0; ++c) {
      headers.analog.push_back(build.Analog(*s, c));
      const Payload& p = headers.analog.back();
      info.SetRecorded(s->id, c, byteorder::loadLe32(&p[ch::kEnabled]) != 0 && byteorder::loadLe32(&p[ch::kRecordEnabled]) != 0);
      // Of the three kinds, only analog channels report a rate here, taken from the header like
      // the flags.
      info.SetSamplingRate(s->id, c, std::bit_cast<double>(byteorder::loadLe64(&p[an::kSamplingRate])));
    }
  }
  for (const TopologySource* s : poolSourcesOf(topology, VDPCATEGORY_DIGITAL_EVENT)) {
    // Event channels get a header but are not reported to info, so nothing here marks them as
    // recorded.
    for (std::uint16_t c = 1; c <= s->numChannels && c != 0; ++c) headers.digital.push_back(build.Digital(*s, c));
  }
}
