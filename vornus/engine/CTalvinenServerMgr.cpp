/*
 * Converts acquired VDPs into fixed-size records in a shared-memory ring that client processes
 * read, and keeps two more shared blocks, of channel parameters and extended parameters, beside
 * it. Create builds the channel map, the ring header and local images of both blocks, then maps
 * and publishes them; AddSubscriber and Start follow, in that order. Subscribers pass their
 * packets to ConvertVDP, while the class's own OnVDP follows acknowledged commands and patches the
 * blocks. The ring and its write index are guarded by m_ringLock, the extended block by
 * m_extendedLock. A named event, set by PulseCheck at a limited rate, tells readers that records
 * have arrived.
 */
#include "vornus/engine/CTalvinenServerMgr.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/state/SourceChains.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/base/VersionInfo.h"
#include "vornlib/os/Priority.h"
#include "vornlib/os/ProcessStamp.h"
#include "vornus/engine/CVornusApp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace p = vdp_param;
using namespace talvinen;

namespace {

// Rounding and truncation of values that come from the state: a value past
// the int32 range (or NaN) must not reach the conversion.
std::int32_t truncInt(double v) {
  // NaN compares false with both limits below and would fall through to the cast, which is
  // undefined for it, so it is caught first.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
// Truncates toward zero, then clamps: a sample of 1.0 scaled to 32768 becomes 32767 instead of
// wrapping to -32768.
std::int16_t truncShort(double v) {
  const std::int32_t i = truncInt(v);
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(i, -32768, 32767));
}

// room counts the terminator and must be at least 1, since room - 1 would wrap at 0. A
// 40-character name in a 32-byte field keeps 31 characters. Bytes after the terminator are left as
// they were, so callers work on zeroed memory.
void putText(std::uint8_t* at, std::size_t room, const std::string& text) {
  const std::size_t n = std::min(text.size(), room - 1);
  std::memcpy(at, text.data(), n);
  at[n] = 0;
}
// Takes 64 bits so that signed and unsigned 32-bit arguments both arrive unchanged; the low 32
// bits are stored, which keeps a negative value such as -1010 in two's complement.
void put32(std::uint8_t* at, std::int64_t v) { byteorder::storeLe32(at, static_cast<std::uint32_t>(v)); }
void putDouble(std::uint8_t* at, double v) { byteorder::storeLe64(at, std::bit_cast<std::uint64_t>(v)); }

// A 32-bit field of a mapping that clients read while it changes.
void putAtomic32(std::uint8_t* at, std::int32_t v) {
  // The address must be aligned to 4 bytes for atomic_ref. A reader sees the old value or the new
  // one, not a mixture of their bytes.
  std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(at)).exchange(v);
}

bool hasGain(const VDPStateMachine& m, std::uint8_t source) {
  const DeviceTypeInfo* type = GetSourceDeviceType(m.GetTopology(), source);
  return type && type->HasCapability(device_capability::Gain);
}

// Total gain is the channel's own gain times the gain of what lies upstream, rounded to the
// nearest whole number: 20 times 50.4 gives 1008. A device without the gain capability counts as
// 1, so that the upstream part still comes through.
std::int32_t channelGain(const VDPStateMachine& m, std::uint8_t source, std::uint16_t channel) {
  const double own = hasGain(m, source) ? m.GetGain(source, channel) : 1.0;
  return truncInt(own * GetUpstreamGain(m, source, channel) + 0.5);
}

// Volts of one integer step at the input: the range is spread over twice the full scale, then
// divided by the gain. A range of -5 to 5 at full scale 2047 and gain 1000 gives 10 / 4094 / 1000,
// about 2.44e-6. An empty range is taken as 10 volts and a gain of 0 as 1, which avoids a division
// by zero.
double voltsPerUnit(const VDPStateMachine& m, std::uint8_t source, std::uint16_t channel, float fullScale) {
  const InputVoltageRange range = m.GetInputVoltageRange(source, channel);
  const double span = range.upper != range.lower ? double(range.upper) - range.lower : 10.0;
  const double gain = m.GetGain(source, channel);
  return span / (2.0 * fullScale) / (gain != 0 ? gain : 1.0);
}

// The value every spike source of the map shares; 0 without any, -1 when
// they differ.
template <class Query>
std::int32_t commonOverSpikeSources(const KvxChannelMap& map, Query query) {
  std::int32_t common = 0;
  for (const KvxChannelRange& r : map.SpikeRanges()) {
    const std::int32_t v = query(r.sourceId);
    // Zero doubles as "nothing taken yet", so the first nonzero answer becomes the common one.
    // Sources answering 32 and 32 give 32; 32 and 40 give -1.
    if (common == 0) common = v;
    else if (common != v) return -1;
  }
  return common;
}
std::int32_t commonSamplesPerSpike(const KvxChannelMap& map, const VDPStateMachine& m) {
  return commonOverSpikeSources(map, [&](std::uint8_t s) { return m.GetSamplesPerSpike(s, 0); });
}
std::int32_t commonSpikeRate(const KvxChannelMap& map, const VDPStateMachine& m) {
  // Rates are rounded to whole numbers before they are compared, so 32000.2 and 31999.9 count as
  // the same rate.
  return commonOverSpikeSources(map, [&](std::uint8_t s) { return truncInt(m.GetSamplingFreq(s, 0) + 0.5); });
}

// Holds references, so it must not outlive the map and the state machine; FillParameterBlock makes
// one on its stack and shares it among the record writers.
struct RecordContext {
  const KvxChannelMap& map;
  const VDPStateMachine& machine;
  std::int32_t waveform;
  float fullScale;
  double usPerTick;  // 1000000 / rounded timestamp rate
};

// Templates from UNIT_TEMPLATE, boxes from UNIT_BOXES, for units 1 to 4.
void fillUnits(const RecordContext& cx, std::uint8_t* r, KvxSourceChannel at, std::int32_t method,
               std::int32_t units) {
  const std::int32_t n = commonSamplesPerSpike(cx.map, cx.machine);
  // Four units is what the record has room for: templates take bytes 228 to 739, tolerances 744 to
  // 759 and boxes 780 to 843. A fifth tolerance would overwrite the width at 760, and a fifth pair
  // of boxes the start at 844.
  for (std::int32_t u = 1; u <= std::min(units, 4); ++u) {
    const auto unit = static_cast<std::uint8_t>(u);
    if (method == 3) {
      put32(r + 744 + 4 * (u - 1), truncInt(cx.machine.GetUnitSortTolerance(at.sourceId, at.channel, unit) + 0.5));
      const VDPHeader* t = cx.machine.FindParam(at.sourceId, at.channel, p::UNIT_TEMPLATE, unit);
      // n is 0 without spike sources and -1 when their sample counts differ. There is then no
      // single length to copy by, so the tolerance stands and the template stays zero.
      if (!t || n <= 0) continue;
      // Never past the VDP: as many floats as its payload holds.
      const std::int32_t have = std::int32_t(t->m_wLength) * 2 / 4;
      const auto* f = reinterpret_cast<const std::uint8_t*>(t) + vdp_layout::kPayload;
      // Three limits apply: the samples of a spike, the floats present in the payload and the 64
      // values that fit in the unit's 128 bytes. m_wLength counts 16-bit words, so a length of 64
      // is 128 bytes or 32 floats.
      for (std::int32_t i = 0; i < std::min({n, have, 64}); ++i) {
        const float v = std::bit_cast<float>(byteorder::loadLe32(f + 4 * i));
        byteorder::storeLe16(r + 228 + 128 * (u - 1) + 2 * i, static_cast<std::uint16_t>(truncShort(v * 32768.0)));
      }
    } else if (method == 2) {
      const VDPHeader* b = cx.machine.FindParam(at.sourceId, at.channel, p::UNIT_BOXES, unit);
      // Two boxes of 16 bytes each must be present; with a shorter payload the unit's boxes stay
      // zero.
      if (!b || std::size_t(b->m_wLength) * 2 < 32) continue;
      const auto* box = reinterpret_cast<const std::uint8_t*>(b) + vdp_layout::kPayload;
      for (int k = 0; k < 2; ++k, box += 16) {
        const float a = std::bit_cast<float>(byteorder::loadLe32(box));
        const auto bi = static_cast<std::int32_t>(byteorder::loadLe32(box + 4));
        const float c = std::bit_cast<float>(byteorder::loadLe32(box + 8));
        const auto d = static_cast<std::int32_t>(byteorder::loadLe32(box + 12));
        // The payload holds float, integer, float, integer. The record wants both floats first,
        // the second before the first, and then both integers turned from ticks into microseconds:
        // 32 ticks at 31.25 microseconds each become 1000.
        const std::int16_t values[4] = {truncShort(c * 32768.0), truncShort(a * 32768.0),
                                        truncShort(bi * cx.usPerTick), truncShort(d * cx.usPerTick)};
        std::uint8_t* out = r + 780 + 16 * (u - 1) + 8 * k;
        for (int i = 0; i < 4; ++i) byteorder::storeLe16(out + 2 * i, static_cast<std::uint16_t>(values[i]));
      }
    }
  }
}

// Returns false with the record untouched when no spike source owns number c; the caller then
// writes default values. Spike numbers count from 1.
bool fillSpikeChannelRecord(const RecordContext& cx, std::int32_t c, std::uint8_t* r) {
  const std::optional<KvxSourceChannel> at = cx.map.FindSpikeSource(c);
  if (!at) return false;
  const VDPStateMachine& m = cx.machine;
  putText(r, 32, m.GetChannelName(at->sourceId, at->channel));
  // The state holds no signal names or numbers: the channel's own number.
  put32(r + 64, c);
  put32(r + 72, c);
  put32(r + 80, channelGain(m, at->sourceId, at->channel));
  put32(r + 84, m.GetFilter(at->sourceId, at->channel));
  put32(r + 88, truncInt(m.GetThreshold(at->sourceId, at->channel) * 32768.0 + 0.5));
  const std::int32_t method = m.GetSortMethod(at->sourceId, 0);
  // Methods 2 and 3 become 1 and 2; other values are shifted by 10, so that method 1 is stored as
  // 11 and does not collide with the translated 1. The method is asked for channel 0, so the
  // channels of one source share it.
  put32(r + 92, method == 2 ? 1 : method == 3 ? 2 : method + 10);
  const std::int32_t units = std::max(0, m.GetUnitCount(at->sourceId, at->channel));
  // The full count is stored, even above 4, although fillUnits describes at most four units.
  put32(r + 96, units);
  fillUnits(cx, r, *at, method, units);
  const std::int32_t start = m.GetSortRangeStartOrZero(at->sourceId, at->channel);
  std::int32_t width = m.GetSortRangeEndOrZero(at->sourceId, at->channel) - start;
  const std::int32_t n = commonSamplesPerSpike(cx.map, m);
  // Equal start and end mean that no range was set, and the width then becomes the rest of the
  // waveform: start 0 with 32 samples gives 32. Without a common sample count it stays 0.
  if (width == 0 && n > 0) width = n - start;
  put32(r + 760, width);
  put32(r + 844, start);
  r[976] = at->sourceId;
  byteorder::storeLe16(r + 978, at->channel);
  return true;
}

// Like the spike record writer, returns false and writes nothing for an unmapped number, but here
// k counts from 0.
bool fillContinuousChannelRecord(const RecordContext& cx, std::int32_t k, std::uint8_t* r) {
  const std::optional<KvxSourceChannel> at = cx.map.FindContinuousSource(k);
  if (!at) return false;
  const VDPStateMachine& m = cx.machine;
  putText(r, 32, m.GetChannelName(at->sourceId, at->channel));
  put32(r + 32, k);
  const std::int32_t rate = truncInt(m.GetSamplingFreq(at->sourceId, 0) + 0.5);
  put32(r + 36, rate);
  put32(r + 40, channelGain(m, at->sourceId, at->channel));
  put32(r + 44, m.IsChannelEnabled(at->sourceId, at->channel) ? 1 : 0);
  put32(r + 48, m.GetInputVoltageRange(at->sourceId, 0).upper == 2.5f ? 2 : 1);
  const std::int32_t spikeRate = commonSpikeRate(cx.map, m);
  // Links this continuous channel to the spike channel at the same position, whose number is k + 1
  // because spikes count from 1. This needs one rate shared by the spike sources and equal to this
  // one; otherwise, or past the last spike channel, the link is 0. With 16 spike channels, k = 3
  // gives 4 and k = 16 gives 0.
  put32(r + 52, spikeRate > 0 && spikeRate == rate && k < cx.map.GetSpikeChannelCount() ? k + 1 : 0);
  r[184] = at->sourceId;
  byteorder::storeLe16(r + 186, at->channel);
  return true;
}

}  // namespace

CTalvinenServerMgr::Subscriber::Subscriber(CTalvinenServerMgr& owner, DataPool* pool)
    : DataPoolMonitor(pool, "TalvinenServerMgr DataPool Subscriber", true), m_owner(owner) {}

// Pauses while m_owner and the OnVDP override still exist. In the base destructor both would be
// gone, and a packet delivered then would run into a half-destroyed object.
CTalvinenServerMgr::Subscriber::~Subscriber() { Pause(); }

// Several subscribers can feed the same ring, which is why the converters hold m_ringLock from
// taking a record until the index is stored.
void CTalvinenServerMgr::Subscriber::OnVDP(const VDPHeader* vdp, DataReader&) { m_owner.ConvertVDP(vdp); }

CTalvinenServerMgr::CTalvinenServerMgr(CVornusApp& app)
    : DataPoolMonitor(nullptr, "TalvinenServerMgr Config Monitor", true), m_app(app) {
  // The event is made once here and outlives Release and repeated calls of Create. If it cannot be
  // made, m_event stays empty: PulseCheck then returns at once, but records are still written.
  auto event = os::Event::createNamed(kEventName, os::Event::Reset::Auto, true);
  if (event) {
    event->reset();
    m_event.emplace(std::move(event.value()));
  } else {
    m_app.ShowMessage("Client Manager: failed to create Servere event! Please restart data acquisition.");
  }
}

CTalvinenServerMgr::~CTalvinenServerMgr() {
  // The subscribers and the monitor must rest before the map and the mappings go. Release gets
  // false so that it does not ask the state machine for its rate during destruction.
  Stop();
  Release(false);
}

void CTalvinenServerMgr::SetPulseInterval(double rate) {
  const std::int64_t r = truncInt(rate + 0.5);
  // In timestamp ticks: a hundredth of a second normally, half a millisecond for low latency. A
  // rate of 1000000 gives 10000 or 500 ticks. Below 2000 ticks per second the low-latency interval
  // is 0, so packets are not held back.
  m_pulseInterval = m_minimizeLatency ? r / 2000 : r / 100;
}

// Returns to the state before Create: no subscribers, an empty map, closed mappings and plain
// names. Nothing may convert while it runs, because the map and the per-source tables are cleared
// without a lock.
void CTalvinenServerMgr::Release(bool recompute) {
  for (auto& s : m_subscribers) s->Pause();
  m_subscribers.clear();
  m_map.Clear();
  m_excluded.fill(0);
  m_contFirst.fill(-1);
  m_contCount.fill(0);
  {
    // The ring lock is taken before the extended one; code that needs both must keep this order.
    std::lock_guard<std::mutex> ring(m_ringLock);
    std::lock_guard<std::mutex> ext(m_extendedLock);
    m_data.close();
    m_params.close();
    m_extended.close();
    m_localExtended.clear();
    m_localExtended.shrink_to_fit();
  }
  // Names drop the suffix MapSharedMemory may have added, so the next Create tries the plain ones
  // first.
  m_dataName = kDataName;
  m_paramName = kParamName;
  m_extendedName = kExtendedName;
  if (recompute && m_machine) SetPulseInterval(m_machine->GetTimestampFreq(0, 0));
}

// Returns 0 on success and -1 on failure. A null machine is refused before anything changes; a
// later failure leaves what was already built or mapped until the next Release. Subscribers from
// before are destroyed, so the caller must add them again before Start.
int CTalvinenServerMgr::Create(VDPStateMachine* machine, DataPool* config, std::uint32_t sizeMB,
                               std::uint32_t rateLimit, bool minimizeLatency, std::uint32_t dataWidth) {
  if (!machine) return -1;
  // Nothing may convert or update while the map and the mappings change.
  Stop();
  // Set before Release, which reads the timestamp rate from it.
  m_machine = machine;
  Release(true);
  m_suffix = 0;
  m_sizeMB = sizeMB;
  // Anything other than 16 is treated as 12 bits, with a full scale of 2047.
  m_dataWidth = dataWidth == 16 ? 16 : 12;
  m_fullScale = m_dataWidth == 16 ? 32767.0f : 2047.0f;
  m_rateLimit = rateLimit;
  const double rate = machine->GetTimestampFreq(0, 0);
  if (minimizeLatency != m_minimizeLatency) SetPriority(minimizeLatency ? os::ThreadPriority::TimeCritical
                                                                        : os::ThreadPriority::Normal);
  m_minimizeLatency = minimizeLatency;
  // Release worked out the interval with the previous latency setting, so it is computed again now
  // that the new one is stored.
  SetPulseInterval(rate);
  Attach(config);

  std::int32_t waveform = 32;
  std::int32_t prethreshold = 8;
  double lowest = rate;
  {
    // Held to the end of the block so that the map, the tables, the ring header and the parameter
    // block describe one and the same state.
    const auto hold = machine->Acquire();
    std::array<std::uint8_t, kChanMappingBytes> stored{};
    const VDPHeader* mapping = machine->GetCollector().GetCfg(0, p::CHAN_MAPPING);
    if (mapping && std::size_t(mapping->m_wLength) * 2 >= 16) {
      // Read, but not turned into a map: nothing is published then.
      machine->GetChanMapping(0, 0, stored);
    } else {
      m_map.BuildFromTopology(*machine);
    }
    // The first spike source sets the waveform length and prethreshold for the whole block;
    // without spike sources the 32 and 8 above remain.
    if (!m_map.SpikeRanges().empty()) {
      const std::uint8_t first = m_map.SpikeRanges().front().sourceId;
      waveform = machine->GetSamplesPerSpike(first, 0);
      prethreshold = machine->GetPrethresholdSamples(first, 0);
    }
    if (waveform > kMaxRecordSamples) {
      m_app.LogMessage("WARNING: Truncating long spike waveforms in MMF!");
      waveform = kMaxRecordSamples;
      if (prethreshold > kMaxRecordSamples / 2) {
        m_app.ShowMessage(
            "Warning: In online client data, truncated long spike has prethreshold in second half of truncated "
            "length; adjusting prethreshold.");
        prethreshold = kMaxRecordSamples / 2;
      }
    }
    m_ticksPerSample.fill(0);
    for (const KvxChannelRange& r : m_map.ContinuousRanges()) {
      const double sourceRate = machine->GetSamplingFreq(r.sourceId, 0);
      // Used to stamp the later pieces of a split packet. A timestamp rate of 1000000 and a source
      // rate of 32000 give 31.25, stored as 31. A source rate of 0 gives 0, and its pieces then
      // share the packet's own timestamp.
      m_ticksPerSample[r.sourceId] = sourceRate > 0 ? truncInt(rate / sourceRate + 0.5) : 0;
      // A source faster than the limit stays in the map and the parameter blocks, but
      // ConvertContinuous drops its packets.
      m_excluded[r.sourceId] = sourceRate > double(rateLimit) ? 1 : 0;
      lowest = std::min(lowest, sourceRate);
    }
    m_sourceChannels.fill(0);
    for (const auto& [id, source] : machine->GetTopology().Sources()) m_sourceChannels[id] = source->numChannels;
    for (int s = 0; s < 256; ++s) {
      const auto id = static_cast<std::uint8_t>(s);
      if (m_excluded[s] || m_map.MapContinuousChannel(id, 0, std::int32_t(std::min<std::uint32_t>(
                                                                  rateLimit, std::numeric_limits<std::int32_t>::max()))) < 0)
        continue;
      // First number and channel count are looked up once here, so that ConvertContinuous needs
      // just two array reads per packet. A first number of -1 means the source is not published.
      m_contFirst[s] = m_map.MapContinuousChannel(id, 1, KvxChannelMap::kWriterMaxRate);
      for (const KvxChannelRange& r : m_map.ContinuousRanges())
        if (r.sourceId == id && r.firstChannel == 1) m_contCount[s] = r.count;
      if (m_contFirst[s] < 0) m_contCount[s] = 0;
    }
    const auto header = MakeRingHeader(sizeMB, rate, m_map.GetSpikeChannelCount(), m_map.GetEventChannelCount(),
                                       m_map.GetContinuousChannelCount());
    if (!header) {
      m_app.LogMessage(FormatText("Cannot open MMFile: a ring of %u MB cannot be mapped", sizeMB).c_str());
      return -1;
    }
    m_header = *header;
    // The lower bound of 1 keeps a timestamp rate of 0 from dividing by zero.
    m_usPerTickExact = 1000000.0 / std::max(1, truncInt(rate + 0.5));
    FillParameterBlock(*machine, waveform, prethreshold, lowest);
  }
  {
    std::lock_guard<std::mutex> ext(m_extendedLock);
    if (m_localExtended.empty()) m_localExtended.assign(kExtendedBytes, 0);
  }
  // Must follow the allocation above, because an empty local image is refused. The -1 asks the
  // application for its current state.
  BuildExtendedParameters(-1);
  return MapSharedMemory();
}

// Fills a local image that MapSharedMemory later copies out in one go, so it needs no lock.
// Numbers without a source get default values, which leaves no record of the three tables unnamed.
void CTalvinenServerMgr::FillParameterBlock(const VDPStateMachine& machine, std::int32_t waveform,
                                            std::int32_t prethreshold, double lowestRate) {
  m_localParams.assign(kParamBytes, 0);
  std::uint8_t* b = m_localParams.data();
  const std::int32_t spikes = m_map.GetSpikeChannelCount();
  const std::int32_t conts = m_map.GetContinuousChannelCount();
  put32(b + 0, spikes);
  put32(b + 4, spikes);
  put32(b + 12, 0);
  put32(b + 16, conts + 1);
  put32(b + 20, m_header.word(header::kUsPerTick));
  put32(b + 24, waveform);
  put32(b + 28, prethreshold);
  for (std::size_t at : {32, 36, 44, 52, 88, 96, 100, 104, 108}) put32(b + at, 1);
  put32(b + 48, truncInt(lowestRate));
  put32(b + 64, kMaxRecordSamples);
  put32(b + 84, 10);
  put32(b + 92, conts + 1);
  put32(b + 112, 80000);
  put32(b + 140, 12);
  const RecordContext cx{m_map, machine, waveform, m_fullScale, m_usPerTickExact};
  // Spike and event records count from 1, continuous ones from 0, although the default names count
  // from 1 throughout: record k = 0 is called ad01.
  for (int c = 1; c <= params::kSpikeRecordCount; ++c) {
    std::uint8_t* r = b + params::SpikeRecord(c);
    if (fillSpikeChannelRecord(cx, c, r)) continue;
    putText(r, 32, FormatText("sig%03d", c));
    put32(r + 72, c);
    put32(r + 80, 250);
    // The default threshold is a fifth of full scale: 409 for 12 bits, 6553 for 16.
    put32(r + 88, truncInt(m_fullScale * 0.2));
    put32(r + 92, 1);
    put32(r + 760, waveform);
  }
  for (int k = 0; k < params::kContRecordCount; ++k) {
    std::uint8_t* r = b + params::ContRecord(k);
    if (fillContinuousChannelRecord(cx, k, r)) continue;
    putText(r, 32, FormatText("ad%02d", k + 1));
    put32(r + 40, 1);
    put32(r + 48, 1);
  }
  for (int e = 1; e <= params::kEventRecordCount; ++e) putText(b + params::EventRecord(e), 32, FormatText("Event%03d", e));
}

// Maps the ring, then the parameter block, then the extended block, and writes the registry value
// last, so that a reader who starts from that value finds the blocks already filled.
int CTalvinenServerMgr::MapSharedMemory() {
  const std::size_t size = m_header.mappingSize();
  for (;;) {
    auto data = os::SharedMemory::open(m_dataName, size, os::SharedMemory::Mode::OpenOrCreate);
    if (!data) {
      m_app.LogMessage(FormatText("Cannot open MMFile: error %d", int(data.error())).c_str());
      if (data.error() == os::ShmError::NoMemory)
        m_app.ShowMessage(FormatText("Client manager: Client datapool too large (%d bytes) to create. Please reduce "
                                     "the datapool size in the Client Options and restart Server.",
                                     int(size)));
      return -1;
    }
    // The ring must be newly created: an existing one is in use elsewhere, and writing into it
    // would mix two writers. It is closed and the next name tried, first the plain one, then the
    // same with 1, 2 and so on.
    if (data->created()) {
      std::lock_guard<std::mutex> ring(m_ringLock);
      m_data = std::move(data.value());
      break;
    }
    m_app.LogMessage("Client Manager: Cannot open datapool: file already exists");
    data->close();
    // A bound on the names tried: each taken one is held by a live process.
    if (++m_suffix > 1000) return -1;
    m_dataName = FormatText("%s%d", kDataName, m_suffix);
  }
  m_app.LogMessage(FormatText("Client Manager: Opened datapool: %s", m_dataName.c_str()).c_str());
  {
    std::lock_guard<std::mutex> ring(m_ringLock);
    for (int i = 0; i < kHeaderWords; ++i) byteorder::storeLe32(DataView() + 4 * i, m_header.words[i]);
    m_writeIndex = 0;
  }
  m_app.LogMessage(FormatText("Client Manager: Datapool initialized, size = %d bytes", int(size)).c_str());

  // Unlike the ring, these blocks may already exist; the code after each opening overwrites their
  // contents.
  auto openShared = [&](const std::string& name, std::size_t bytes, os::SharedMemory& into) {
    auto shm = os::SharedMemory::open(name, bytes, os::SharedMemory::Mode::OpenOrCreate);
    if (!shm) {
      m_app.LogMessage(FormatText("Client Manager: Cannot open datapool: error %d", int(shm.error())).c_str());
      return false;
    }
    into = std::move(shm.value());
    return true;
  };
  if (m_suffix > 0) m_paramName = FormatText("%s%d", kParamName, m_suffix);
  if (!openShared(m_paramName, kParamBytes, m_params)) return -1;
  m_app.LogMessage(FormatText("Client Manager: Parameters datapool initialized, size = %d bytes", int(kParamBytes)).c_str());
  // From here on single fields of the shared block are changed atomically by OnVDP and UpdateGain;
  // the local image does not follow them.
  std::memcpy(ParamView(), m_localParams.data(), kParamBytes);

  {
    os::SharedMemory ext;
    if (!openShared(m_extendedName, kExtendedBytes, ext)) return -1;
    std::lock_guard<std::mutex> g(m_extendedLock);
    m_extended = std::move(ext);
  }
  m_app.LogMessage(
      FormatText("Client Manager: AXN parameters datapool initialized, size = %d bytes", int(kExtendedBytes)).c_str());
  PublishExtendedParameters();

  const std::string value = m_suffix > 0 ? FormatText("%s%d", kHandleValue, m_suffix) : std::string(kHandleValue);
  const std::string handle = FormatText("%d", int(os::ProcessStamp::self().pid));
  // A failed registry write makes Create fail even though the mappings are in place, since readers
  // could not find this process through it.
  return WriteRegistryString("", kHandleKey, value, handle) ? 0 : -1;
}

// The subscriber is created but does not run until Start, and Release destroys it, so this belongs
// between Create and Start.
int CTalvinenServerMgr::AddSubscriber(DataPool* pool) {
  m_subscribers.push_back(std::make_unique<Subscriber>(*this, pool));
  return 0;
}

void CTalvinenServerMgr::Start() {
  if (m_machine) {
    const auto hold = m_machine->Acquire();
    // Filled before the threads run, because UpdateGain looks up sorters in it without refreshing
    // it; a changed topology needs a new Start.
    m_poolSources.Fill(m_machine->GetTopology(), 0);
  }
  DataPoolMonitor::Start();
  for (auto& s : m_subscribers) s->Start();
}

void CTalvinenServerMgr::Stop() {
  // The packet sources are paused first, then the command monitor; once both rest, the map and the
  // mappings may change.
  for (auto& s : m_subscribers) s->Pause();
  Pause();
}

// Applies one edit to the local image and the shared block, so that a later
// PublishExtendedParameters, which copies the local image over the shared one, does not undo it.
// Either may be absent. The caller must hold m_extendedLock.
template <class Fn>
void CTalvinenServerMgr::ForBothExtended(Fn fn) {
  if (!m_localExtended.empty()) fn(m_localExtended.data());
  if (m_extended.valid()) fn(ExtendedView());
}

void CTalvinenServerMgr::StampChangeTimes() {
  const double now = m_app.GetTimeSeconds();
  ForBothExtended([&](std::uint8_t* b) {
    for (int i = 0; i < 4; ++i) putDouble(b + extended::kChangeTimes + 8 * i, now);
  });
}

void CTalvinenServerMgr::PublishExtendedParameters() {
  std::lock_guard<std::mutex> g(m_extendedLock);
  // Stamped before the copy, so that the copied image already carries the new times.
  StampChangeTimes();
  if (m_extended.valid() && !m_localExtended.empty())
    std::memcpy(ExtendedView(), m_localExtended.data(), kExtendedBytes);
}

// Rebuilds the local image; readers see the result after PublishExtendedParameters. Returns all
// ones without a buffer, otherwise 0, which includes the case without hardware or a state machine,
// where the image stays zero. A serverState of -1 means the state the application reports.
std::uint64_t CTalvinenServerMgr::BuildExtendedParameters(int serverState) {
  std::lock_guard<std::mutex> g(m_extendedLock);
  if (m_localExtended.empty()) return std::uint64_t(-1);
  std::fill(m_localExtended.begin(), m_localExtended.end(), 0);
  const int family = m_app.GetHardwareFamily();
  if (family == 0 || !m_machine) return 0;
  std::uint8_t* b = m_localExtended.data();
  const VDPStateMachine& m = *m_machine;
  // Taken after m_extendedLock. Code that needs both must keep this order or not hold them
  // together.
  const auto hold = m.Acquire();
  put32(b + 0, 61613);
  put32(b + 4, 100);
  const std::uint32_t counts[] = {8192, 2048, 512, 256, 560, 656, 552, 518, 518, std::uint32_t(kExtendedBytes)};
  for (std::size_t i = 0; i < std::size(counts); ++i) put32(b + 56 + 4 * i, counts[i]);
  put32(b + extended::kFamily, family);
  const VersionInfo::Version v = VersionInfo::VersionInfoOfModule().GetFileVersion();
  const bool versioned = v.major != 0 || v.minor != 0;
  // Version 6.4 is stored as 6040; -1010 stands for a module without version numbers.
  put32(b + extended::kVersion, versioned ? std::int64_t(v.major) * 1000 + std::int64_t(v.minor) * 10 : -1010);
  put32(b + 65640, 101);
  putDouble(b + extended::kTimestampFreq, m.GetTimestampFreq(0, 0));
  putDouble(b + extended::kRateLimit, double(m_rateLimit));
  put32(b + extended::kRunState, extended::RunState(serverState == -1 ? m_app.GetServerState() : serverState));
  put32(b + extended::kDataWidth, m_dataWidth);
  put32(b + extended::kMinimizeLatency, m_minimizeLatency ? 1 : 0);

  std::uint32_t listed = 0;
  auto sourceRecord = [&](const KvxChannelRange& r, std::uint32_t kind) {
    // The list has 256 places. A source beyond them still gets its record, but neither a list
    // entry nor a place in the count.
    if (listed < 256) put32(b + extended::kSourceList + 4 * listed++, r.sourceId);
    std::uint8_t* s = b + extended::Source(r.sourceId);
    const TopologySource* t = m.GetTopology().FindSource(r.sourceId);
    putText(s, 256, t ? t->name : std::string());
    put32(s + 256, t ? kind : 1);
    put32(s + 264, r.count);
    byteorder::storeLe16(s + 268, static_cast<std::uint16_t>(r.firstFileChannel));
    byteorder::storeLe16(s + 270, r.firstChannel);
    return s;
  };
  auto analogSource = [&](std::uint8_t* s, const KvxChannelRange& r) {
    putDouble(s + 280, m.GetSamplingFreq(r.sourceId, 0));
    putDouble(s + extended::kSourceVoltsPerUnit, voltsPerUnit(m, r.sourceId, 1, m_fullScale));
    byteorder::storeLe16(s + 296, static_cast<std::uint16_t>(m.GetTrodality(r.sourceId, 0)));
  };
  // Field offsets of a spike or continuous channel record.
  struct AnalogFields {
    // nameEnd is the first byte after the name field, so the room for the name is nameEnd - name.
    std::size_t rate, voltsPerUnit, enable, name, nameEnd;
  };
  // Shared by spike and continuous channels, which differ in recordOf and the offsets. Source
  // channels and file channels advance together: a range with first channel 1 and first file
  // channel 33 puts channel 1 in record 33 and channel 2 in record 34.
  auto analogChannels = [&](const KvxChannelRange& r, std::optional<std::size_t> (*recordOf)(int),
                            const AnalogFields& f) {
    for (std::int32_t i = 1; i <= r.count; ++i) {
      const auto ch = static_cast<std::uint16_t>(r.firstChannel + i - 1);
      const auto at = recordOf(r.firstFileChannel + i - 1);
      if (!at) continue;
      std::uint8_t* c = b + *at;
      byteorder::storeLe16(c, r.sourceId);
      byteorder::storeLe16(c + 2, ch);
      putDouble(c + f.rate, m.GetSamplingFreq(r.sourceId, 0));
      putDouble(c + f.voltsPerUnit, voltsPerUnit(m, r.sourceId, ch, m_fullScale));
      c[f.enable] = m.IsChannelEnabled(r.sourceId, ch) ? 1 : 0;
      putText(c + f.name, f.nameEnd - f.name, m.GetChannelName(r.sourceId, ch));
    }
  };
  for (const KvxChannelRange& r : m_map.SpikeRanges()) {
    std::uint8_t* s = sourceRecord(r, 40);
    analogSource(s, r);
    byteorder::storeLe16(s + 298, static_cast<std::uint16_t>(m.GetSamplesPerSpike(r.sourceId, 0)));
    byteorder::storeLe16(s + 300, static_cast<std::uint16_t>(m.GetPrethresholdSamples(r.sourceId, 0)));
    analogChannels(r, extended::SpikeChannel, {16, extended::kSpikeVoltsPerUnit, extended::kSpikeEnable, 33,
                                               extended::kSpikeBytes});
  }
  for (const KvxChannelRange& r : m_map.ContinuousRanges()) {
    std::uint8_t* s = sourceRecord(r, 63);
    analogSource(s, r);
    analogChannels(r, extended::ContChannel, {8, extended::kContVoltsPerUnit, extended::kContEnable, 25,
                                              extended::kContFilter});
    for (std::int32_t i = 1; i <= r.count; ++i) {
      const auto at = extended::ContChannel(r.firstFileChannel + i - 1);
      const auto ch = static_cast<std::uint16_t>(r.firstChannel + i - 1);
      if (at)
        m.GetFilterParams(r.sourceId, ch,
                          std::span<std::uint8_t, kFilterParamsBytes>(b + *at + extended::kContFilter, kFilterParamsBytes));
    }
  }
  for (const KvxChannelRange& r : m_map.EventRanges()) {
    const TopologySource* t = m.GetTopology().FindSource(r.sourceId);
    // Two event sources are left out by their topology name; they get no record, no list entry and
    // no share in the count.
    if (t && (t->name == "Vidorama Data" || t->name == "User Data")) continue;
    sourceRecord(r, t ? t->dataType : 1);
    for (std::int32_t i = 1; i <= r.count; ++i) {
      const auto ch = static_cast<std::uint16_t>(r.firstChannel + i - 1);
      const auto at = extended::EventChannel(r.firstFileChannel + i - 1);
      if (!at) continue;
      std::uint8_t* c = b + *at;
      byteorder::storeLe16(c, r.sourceId);
      byteorder::storeLe16(c + 2, ch);
      c[extended::kEventEnable] = m.IsChannelEnabled(r.sourceId, ch) ? 1 : 0;
      putText(c + 5, extended::kEventBytes - 5, m.GetChannelName(r.sourceId, ch));
    }
  }
  // Written last, since the three passes above all add to the list.
  put32(b + extended::kSourceCount, listed);
  return 0;
}

void CTalvinenServerMgr::OnDataStarting() {
  // State 7 is passed explicitly, so the block announces the start whatever the application
  // reports at this moment.
  BuildExtendedParameters(7);
  PublishExtendedParameters();
}

void CTalvinenServerMgr::OnDataStopped() {
  BuildExtendedParameters(-1);
  PublishExtendedParameters();
}

float CTalvinenServerMgr::GetFillFraction() {
  std::lock_guard<std::mutex> ring(m_ringLock);
  if (!m_data.valid()) {
    m_app.LogMessage("Failed to create MMF! Please restart data acquisition.");
    return 0.0f;
  }
  const std::uint32_t n = m_header.records();
  // This is the write position within the ring, not how much is unread: with 1000 records, index
  // 1500 gives 0.5, and the fraction falls back to 0 at each wrap. The unsigned cast keeps the
  // remainder from being negative.
  return float(static_cast<std::uint32_t>(m_writeIndex) % n) / float(n);
}

// The caller must hold m_ringLock and have checked m_data. The index advances in this object
// alone; readers learn of the record when StoreWriteIndex runs.
std::uint8_t* CTalvinenServerMgr::NextRecord() {
  std::uint8_t* r = DataView() + RecordOffset(m_writeIndex, m_header.records());
  m_writeIndex = NextWriteIndex(m_writeIndex);
  return r;
}

void CTalvinenServerMgr::StoreWriteIndex() {
  // Released after the records: a reader that sees the index sees them.
  std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(DataView() + header::kWriteIndex))
      .store(m_writeIndex, std::memory_order_release);
}

void CTalvinenServerMgr::PulseCheck(std::uint64_t timestamp) {
  if (!m_event) return;
  const std::int64_t d = static_cast<std::int64_t>(timestamp) - m_lastPulse.load();
  // With an interval of 10000 and the last pulse at 50000, a timestamp of 59999 passes quietly and
  // 60000 pulses. This keeps a dense stream of packets from waking the readers for each one.
  if (d < m_pulseInterval) return;
  {
    std::lock_guard<std::mutex> g(m_extendedLock);
    const double now = m_app.GetTimeSeconds();
    // The pulse time is written before the event is set, so a reader that wakes finds the time of
    // this pulse.
    ForBothExtended([&](std::uint8_t* b) { putDouble(b + extended::kPulseTime, now); });
  }
  m_lastPulse.store(static_cast<std::int64_t>(timestamp));
  // A pulse nobody holds the event for is still a pulse: readers come later.
  (void)m_event->set();
}

// Writes one record and releases m_ringLock before PulseCheck, which takes m_extendedLock; callers
// must therefore hold neither lock.
void CTalvinenServerMgr::WriteEventRecord(std::uint64_t timestamp, std::int16_t channel, std::int16_t value) {
  {
    std::lock_guard<std::mutex> ring(m_ringLock);
    if (!m_data.valid()) return;
    WriteRecordHead(NextRecord(), kEventRecord, timestamp, channel, value, 0);
    StoreWriteIndex();
  }
  PulseCheck(timestamp);
}

void CTalvinenServerMgr::ConvertVDP(const VDPHeader* vdp) {
  switch (vdp->m_cType) {
    case VDPTYPE_SPIKE: ConvertSpike(vdp); break;
    case VDPTYPE_ANALOG_DEMUX_CONT: ConvertContinuous(vdp); break;
    case VDPTYPE_DIGITAL:
    case VDPTYPE_DIGITALBIT: ConvertEvent(vdp); break;
    default: break;
  }
}

void CTalvinenServerMgr::ConvertSpike(const VDPHeader* vdp) {
  const std::int32_t channel = m_map.MapSpikeChannel(vdp->m_cSourceId, vdp->m_wChannel);
  // A negative number means the channel is not in the map; one above 32767 does not fit the
  // record's 16-bit field.
  if (channel < 0 || channel > std::numeric_limits<std::int16_t>::max()) return;
  // The length counts 16-bit words and a sample is a 4-byte float, so a length of 64 means 32
  // samples. Samples beyond a record's capacity are dropped, not carried into a second record.
  const int samples = std::min<int>(vdp->m_wLength / 2, kMaxRecordSamples);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(vdp);
  {
    std::lock_guard<std::mutex> ring(m_ringLock);
    // Checked under the lock because Release closes the mapping under it; the mapping stays valid
    // until the index is stored.
    if (!m_data.valid()) return;
    std::uint8_t* r = NextRecord();
    WriteRecordHead(r, kSpikeRecord, vdp->m_ts, static_cast<std::int16_t>(channel), bytes[vdp_layout::kUnit],
                    static_cast<std::uint8_t>(samples));
    for (int i = 0; i < samples; ++i) {
      const float v = std::bit_cast<float>(byteorder::loadLe32(bytes + vdp_layout::kPayload + 4 * i));
      byteorder::storeLe16(r + 16 + 2 * i, static_cast<std::uint16_t>(ScaleSample(v, m_fullScale)));
    }
    StoreWriteIndex();
    byteorder::storeLe32(DataView() + header::kSpikeFlag, 0);
  }
  PulseCheck(vdp->m_ts);
}

// The payload holds the samples channel by channel. A channel with more samples than a record
// takes is spread over several records, and the write index is stored once at the end, so readers
// see the packet appear as a whole.
void CTalvinenServerMgr::ConvertContinuous(const VDPHeader* vdp) {
  const std::uint8_t source = vdp->m_cSourceId;
  const std::int32_t first = m_contFirst[source];
  if (m_excluded[source] || first < 0) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(vdp);
  const std::size_t channels = byteorder::loadLe16(bytes + 4);
  const std::size_t perChannel = byteorder::loadLe16(bytes + 6);
  // Never past the VDP, and never onto the numbers of another source's
  // channels: only the samples the payload holds, only the source's own
  // channels.
  if (channels * perChannel * 4 > std::size_t(vdp->m_wLength) * 2) return;
  // A packet with 32 channels from a source mapped with 16 yields records for the first 16.
  const std::size_t published = std::min<std::size_t>(channels, std::size_t(m_contCount[source]));
  const std::uint64_t tps = std::uint64_t(std::max(0, m_ticksPerSample[source]));
  {
    std::lock_guard<std::mutex> ring(m_ringLock);
    if (!m_data.valid()) return;
    for (std::size_t c = 0; c < published; ++c) {
      const auto number = first + std::int32_t(c);
      // Numbers rise with c, so once one exceeds the 16-bit field the rest would too.
      if (number > std::numeric_limits<std::int16_t>::max()) break;
      const std::uint8_t* in = bytes + vdp_layout::kPayload + 4 * perChannel * c;
      for (std::size_t done = 0; done < perChannel;) {
        const std::size_t n = std::min<std::size_t>(perChannel - done, kMaxRecordSamples);
        std::uint8_t* r = NextRecord();
        // Each piece is stamped with the time of its first sample: at 31 ticks per sample, a piece
        // that begins after 50 samples lies 1550 ticks after the packet.
        WriteRecordHead(r, kContinuousRecord, vdp->m_ts + tps * done, static_cast<std::int16_t>(number), 0,
                        static_cast<std::uint8_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
          const float v = std::bit_cast<float>(byteorder::loadLe32(in + 4 * (done + i)));
          byteorder::storeLe16(r + 16 + 2 * i, static_cast<std::uint16_t>(ScaleSample(v, m_fullScale)));
        }
        done += n;
      }
    }
    StoreWriteIndex();
  }
  PulseCheck(vdp->m_ts);
}

void CTalvinenServerMgr::ConvertEvent(const VDPHeader* vdp) {
  const std::int32_t channel = m_map.MapEventChannel(vdp->m_cSourceId, vdp->m_wChannel);
  if (channel < 0 || channel > std::numeric_limits<std::int16_t>::max()) return;
  if (vdp->m_cType == VDPTYPE_DIGITAL) {
    // The source's channel count decides how a digital word is read. With 3 channels, only the one
    // mapped to the strobed number yields a record; with 6, the six strobed numbers all collapse
    // into that one channel. Both carry the word as value. Other sources, and single-bit packets,
    // keep their own channel with value 0.
    const std::uint16_t count = m_sourceChannels[vdp->m_cSourceId];
    const auto value = static_cast<std::int16_t>(byteorder::loadLe16(reinterpret_cast<const std::uint8_t*>(vdp) + 6));
    if (count == 3) {
      if (channel == kStrobedChannel) WriteEventRecord(vdp->m_ts, kStrobedChannel, value);
      return;
    }
    if (count == 6) {
      if (channel >= KvxChannelMap::kStrobedEventsFirst && channel < KvxChannelMap::kStrobedEventsFirst + 6)
        WriteEventRecord(vdp->m_ts, kStrobedChannel, value);
      return;
    }
  }
  WriteEventRecord(vdp->m_ts, static_cast<std::int16_t>(channel), 0);
}

void CTalvinenServerMgr::OnRecordingCommand(int command, std::int64_t timestamp) {
  std::int16_t channel = 0;
  std::uint32_t runState = 0;
  // Start and resume give the same run state, 3, and differ in the event channel; an unknown
  // command leaves the ring and the block alone.
  switch (command) {
    case 0: channel = kRecordingStopChannel, runState = 2; break;
    case 1: channel = kRecordingStartChannel, runState = 3; break;
    case 2: channel = kRecordingPauseChannel, runState = 4; break;
    case 3: channel = kRecordingResumeChannel, runState = 3; break;
    default: return;
  }
  // Must come before m_extendedLock is taken: the pulse inside locks the same mutex, which is not
  // recursive, and would block forever.
  WriteEventRecord(static_cast<std::uint64_t>(timestamp), channel, 0);
  std::lock_guard<std::mutex> g(m_extendedLock);
  StampChangeTimes();
  ForBothExtended([&](std::uint8_t* b) { put32(b + extended::kRunState, runState); });
}

// Reacts to acknowledgements rather than requests, so the blocks follow commands that were
// answered. Without a parameter block or a state machine there is nothing to update.
void CTalvinenServerMgr::OnVDP(const VDPHeader* vdp, DataReader&) {
  if (vdp->m_cType != VDPTYPE_CMD || (vdp->m_cSubType != VDPSUBTYPE_ACK && vdp->m_cSubType != VDPSUBTYPE_REMACK))
    return;
  if (!m_params.valid() || !m_machine) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(vdp);
  const std::uint8_t source = vdp->m_cSourceId;
  const std::uint16_t channel = byteorder::loadLe16(bytes + vdp_layout::kParamChannel);
  const std::size_t payload = std::size_t(vdp->m_wLength) * 2;
  const std::uint8_t* value = bytes + vdp_layout::kPayload;
  // In a command packet m_wChannel holds the parameter's id; the channel it applies to is read
  // from its own field above.
  switch (vdp->m_wChannel) {
    case p::ENABLE: {
      if (payload < 1) return;
      std::optional<std::size_t> at;
      std::size_t field = 0;
      // The channel is looked up as spike, then continuous, then event, and the first match
      // decides which table is changed.
      if (const std::int32_t c = m_map.MapSpikeChannel(source, channel); c >= 0) {
        at = extended::SpikeChannel(c), field = extended::kSpikeEnable;
      } else if (const std::int32_t k = m_map.MapContinuousChannel(source, channel, KvxChannelMap::kWriterMaxRate);
                 k >= 0) {
        at = extended::ContChannel(k), field = extended::kContEnable;
      } else if (const std::int32_t e = m_map.MapEventChannel(source, channel); e >= 0) {
        at = extended::EventChannel(e), field = extended::kEventEnable;
      }
      if (!at) return;
      std::lock_guard<std::mutex> g(m_extendedLock);
      ForBothExtended([&](std::uint8_t* b) { b[*at + field] = value[0]; });
      StampChangeTimes();
      return;
    }
    case p::GAIN:
      if (payload >= 4) UpdateGain(vdp);
      return;
    case p::FILTER_PARAMS: {
      const auto at = extended::ContChannel(m_map.MapContinuousChannel(source, channel, KvxChannelMap::kWriterMaxRate));
      if (!at) return;
      std::array<std::uint8_t, kFilterParamsBytes> filter{};
      // Read before m_extendedLock is taken, so the state machine is not asked while the block is
      // locked.
      m_machine->GetFilterParams(source, channel, filter);
      std::lock_guard<std::mutex> g(m_extendedLock);
      if (!m_localExtended.empty())
        std::memcpy(m_localExtended.data() + *at + extended::kContFilter, filter.data(), filter.size());
      StampChangeTimes();
      return;
    }
    case p::SORT_MAX_UNITS: {
      const std::int32_t c = m_map.MapSpikeChannel(source, channel);
      // Record numbers start at 1, so a channel that maps to 0 or below, or past the table, is
      // ignored, as is a payload too short for a 32-bit count.
      if (c < 1 || c > params::kSpikeRecordCount || payload < 4) return;
      putAtomic32(ParamView() + params::SpikeRecord(c) + params::kSpikeUnits,
                  static_cast<std::int32_t>(byteorder::loadLe32(value)));
      return;
    }
    default: return;
  }
}

// Carries a new gain into the integer gains of the parameter block and the volts per unit of the
// extended block. In e, 0 stands for all spike channels, a positive number for one, and a negative
// one for none found, in which case nothing is changed.
void CTalvinenServerMgr::UpdateGain(const VDPHeader* vdp) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(vdp);
  const std::uint8_t source = vdp->m_cSourceId;
  const std::uint16_t channel = byteorder::loadLe16(bytes + vdp_layout::kParamChannel);
  const float g = std::bit_cast<float>(byteorder::loadLe32(bytes + vdp_layout::kPayload));
  // Channel 0 of a spike source stands for all of its spike channels (0).
  auto spikeChannelOf = [&](std::uint8_t s) -> std::int32_t {
    if (channel != 0) return m_map.MapSpikeChannel(s, channel);
    for (const KvxChannelRange& r : m_map.SpikeRanges())
      if (r.sourceId == s) return 0;
    return -1;
  };
  std::int32_t e = spikeChannelOf(source);
  InputVoltageRange range;
  {
    // Released before m_extendedLock is taken below. BuildExtendedParameters holds that lock while
    // it acquires the state machine, so holding both here in the opposite order could deadlock.
    const auto hold = m_machine->Acquire();
    if (e < 0) {
      // A source with no spike channels of its own may feed a sorting source; the gain then goes
      // to that sorter's channels. A result of 0 means there is none.
      const std::uint8_t sorter = m_poolSources.FindSourceWithCapability(source, device_capability::Sorting, false);
      if (sorter != 0) e = spikeChannelOf(sorter);
    }
    range = m_machine->GetInputVoltageRange(source, 0);
  }
  if (e < 0) return;
  const double half = range.upper != range.lower ? (double(range.upper) - range.lower) / 2.0 : 5.0;
  // Half the range over full scale and gain, the same as voltsPerUnit: 5 / (2047 * 1000) is about
  // 2.44e-6. A gain of 0 gives 0 here instead of being taken as 1.
  const double scale = g != 0 ? half / (m_fullScale * g) : 0.0;
  const std::int32_t n = m_map.GetSpikeChannelCount();
  const std::int32_t from = e == 0 ? 1 : e;
  const std::int32_t to = e == 0 ? n : e;
  const std::int32_t gain = truncInt(g + 0.5);
  std::lock_guard<std::mutex> lock(m_extendedLock);
  for (std::int32_t j = from; j <= to; ++j) {
    if (j >= 1 && j <= params::kSpikeRecordCount)
      putAtomic32(ParamView() + params::SpikeRecord(j) + params::kSpikeGain, gain);
    // Spike channel j corresponds to up to three continuous channels, spaced by the number of
    // spike channels and counted from 0: with n = 16 and j = 3 they are 2, 18 and 34. Numbers
    // outside a table are skipped.
    for (std::int32_t k : {j - 1, j - 1 + n, j - 1 + 2 * n}) {
      if (k >= 0 && k < params::kContRecordCount)
        putAtomic32(ParamView() + params::ContRecord(k) + params::kContGain, gain);
      if (const auto at = extended::ContChannel(k))
        ForBothExtended([&](std::uint8_t* b) { putDouble(b + *at + extended::kContVoltsPerUnit, scale); });
    }
    if (const auto at = extended::SpikeChannel(j))
      ForBothExtended([&](std::uint8_t* b) { putDouble(b + *at + extended::kSpikeVoltsPerUnit, scale); });
  }
  ForBothExtended([&](std::uint8_t* b) {
    // Goes to the source that sent the gain, even when the channels above belong to a sorter found
    // for it.
    putDouble(b + extended::Source(source) + extended::kSourceVoltsPerUnit, scale);
    putDouble(b + extended::kGainTime, m_app.GetTimeSeconds());
  });
}
