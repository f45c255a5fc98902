// The KVX headers from the mirrored state. Each query takes the state
// machine's lock by itself; the client builds on its GUI thread, the only
// writer of the state, so nothing changes between two queries.

#include "vornlib/kvx/KvxWriter.h"

#include "vornlib/base/FormatText.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/kvx/KvxFields.h"
#include "vornlib/kvx/KvxFormat.h"
#include "vornlib/state/RecordingQueries.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/SourceChains.h"
#include "vornlib/state/VDPStateMachine.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

namespace p = vdp_param;
namespace f = kvx_layout::file;
using namespace kvx_fields;

constexpr std::uint16_t kDigitalInputDevice = 1000;
// Sort methods as the state numbers them; the spike header stores 1 and 2 for these.
constexpr int kSortBoxes = 2, kSortTemplates = 3;

// What every source of a list must agree on, taken from the first source
// that has it: a value of 0 takes the next source's.
template <class T>
bool agrees(T& reference, T value) {
  // Only leading zeros are passed over: 0, 32, 32 agree on 32, but a 0 that comes after 32 counts
  // as a difference. If all values are 0 the reference stays 0 and the answer is true.
  if (reference == T{}) {
    reference = value;
    return true;
  }
  return value == reference;
}

// The larger of the two bounds in whole millivolts: -2.5 V to 2.5 V gives 2500. The 16-bit field
// saturates, so a negative result becomes 0 and anything above 65.535 V becomes 65535.
std::uint16_t millivolts(const InputVoltageRange& range) {
  return cutHalfUp<std::uint16_t>(double(std::max(range.lower, range.upper)) * 1000.0);
}

// The input range all sources of the ranges share; false when two differ.
bool sharedInputRange(const VDPStateMachine& m, const std::vector<KvxChannelRange>& ranges,
                      InputVoltageRange& shared) {
  for (const KvxChannelRange& r : ranges) {
    if (!agrees(shared, m.GetInputVoltageRange(r.sourceId, 0))) return false;
  }
  return true;
}

// The channel's gain times the gains above it, as the older programs show it.
std::int32_t totalGain(const VDPStateMachine& m, std::uint8_t source, std::uint16_t channel) {
  bool ownGain;
  {
    // The topology is read under the lock and only a bool leaves the block, so the device type
    // pointer is not used once the lock is released.
    const auto hold = m.Acquire();
    const DeviceTypeInfo* type = GetSourceDeviceType(m.GetTopology(), source);
    ownGain = type != nullptr && type->HasCapability(device_capability::Gain);
  }
  // A source whose device type is unknown or lacks the gain capability counts as 1, so only the
  // gains above it remain in the product.
  const double gain = ownGain ? m.GetGain(source, channel) : 1.0;
  return cutHalfUp(gain * GetUpstreamGain(m, source, channel));
}

// Returns the start of a new zeroed header at the end of the list. The pointer is good only until
// the next append to that list, because growing the vector may move its memory.
std::uint8_t* appendHeader(std::vector<std::uint8_t>& list, std::size_t bytes) {
  list.resize(list.size() + bytes, 0);
  return list.data() + list.size() - bytes;
}

// The stored unit record of the channel, at least bytes long; null otherwise.
// Valid while the caller holds the machine's lock.
const std::uint8_t* unitRecord(const VDPStateMachine& m, std::uint8_t source, std::uint16_t channel,
                               std::uint16_t parameterId, std::uint8_t unit, std::size_t bytes) {
  const VDPHeader* cmd = m.GetCollector().GetCmd(source, channel, parameterId, unit);
  // The packet length counts 16-bit words, hence the doubling: a length of 16 covers the 32 bytes
  // that two boxes need.
  if (cmd == nullptr || std::size_t(cmd->m_wLength) * 2 < bytes) return nullptr;
  return reinterpret_cast<const std::uint8_t*>(cmd) + vdp_layout::kPayload;
}

// Fills the two boxes of units 1 to 4, as far as the channel has that many units. A unit without a
// complete record keeps zeros. The lock is held over the whole loop because the record pointers
// are read throughout.
void putBoxes(std::uint8_t* header, const VDPStateMachine& m, std::uint8_t source, std::uint16_t channel, int units,
              double microsecondsPerTick) {
  namespace s = kvx_layout::spike;
  const auto hold = m.Acquire();
  for (int u = 1; u <= std::min(units, s::kDefinedUnits); ++u) {
    const std::uint8_t* boxes = unitRecord(m, source, channel, p::UNIT_BOXES, std::uint8_t(u), 32);
    if (boxes == nullptr) continue;
    for (int b = 0; b < 2; ++b) {
      const std::uint8_t* box = boxes + 16 * b;
      // A stored box is float, integer, float, integer, 4 bytes each. The header wants the third
      // field first, then the first, second and fourth. The floats are fractions of full scale and
      // become A/D counts; the integers are ticks and become microseconds, so 8 ticks at 25
      // microseconds give 200.
      const double values[4] = {getF32(box + 8) * 32767.0, getF32(box) * 32767.0,
                                getI32(box + 4) * microsecondsPerTick, getI32(box + 12) * microsecondsPerTick};
      // The table has a row for unit 0 that stays zero, so the unit number is the index without
      // subtracting one. Unit 1, box 0 starts at value 8, which is 16 bytes into the table.
      for (int k = 0; k < 4; ++k)
        putI16(header + s::kBoxes + 2 * ((u * 2 + b) * 4 + k), roundHalfAway<std::int16_t>(values[k]));
    }
  }
}

// Writes the waveform template and the fit tolerance of units 1 to 4. As with the boxes, row 0
// stays zero: the first point of unit 1 lands 128 bytes into the template table.
void putTemplates(std::uint8_t* header, const VDPStateMachine& m, std::uint8_t source, std::uint16_t channel,
                  int units, int points) {
  namespace s = kvx_layout::spike;
  for (int u = 1; u <= std::min(units, s::kDefinedUnits); ++u) {
    {
      const auto hold = m.Acquire();
      // A minimum of 0 bytes accepts a record of any length; the point count below is then limited
      // by what the record really holds.
      if (const std::uint8_t* wave = unitRecord(m, source, channel, p::UNIT_TEMPLATE, std::uint8_t(u), 0)) {
        const VDPHeader* cmd = reinterpret_cast<const VDPHeader*>(wave - vdp_layout::kPayload);
        // A record shorter than the waveform leaves the rest of the row zero.
        const int n = std::min({points, s::kTemplatePoints, int(cmd->m_wLength / 2)});
        for (int k = 0; k < n; ++k)
          putI16(header + s::kTemplates + 2 * (u * s::kTemplatePoints + k),
                 roundHalfAway<std::int16_t>(getF32(wave + 4 * k) * 32767.0));
      }
    }
    // Stored whether or not the unit has a template record, and queried after the hold above has
    // ended.
    putI32(header + s::kTemplateFits + 4 * u, cutHalfUp(m.GetUnitSortTolerance(source, channel, std::uint8_t(u))));
  }
}

// Without trodalOnly every source passes; otherwise the source's trodality, read at channel 0,
// must match the requested one.
bool isTrodalityKept(const VDPStateMachine& m, std::uint8_t source, int trodality, bool trodalOnly) {
  return !trodalOnly || m.GetTrodality(source, 0) == trodality;
}

void putEventHeader(std::vector<std::uint8_t>& list, const std::string& name, std::int32_t fileChannel,
                    std::uint8_t source, std::uint16_t channel) {
  namespace e = kvx_layout::event;
  std::uint8_t* h = appendHeader(list, e::kBytes);
  putText(h + e::kName, kvx_layout::kNameBytes, name);
  putI32(h + e::kFileChannel, fileChannel);
  h[e::kSourceId] = source;
  byteorder::storeLe16(h + e::kSourceChannel, channel);
}

}  // namespace

// The order matters. The file header step sets the tick rate, microseconds per tick and waveform
// points that the spike step uses, and the continuous step reads the waveform rate and spike
// header count back from the file header bytes. An early return leaves the magic unwritten, which
// is how the caller learns that the build failed.
void KvxWriter::BuildHeader(int trodality, bool trodalOnly, bool resumeEvents, bool pauseEvents) {
  m_resumeEvents = resumeEvents;
  m_pauseEvents = pauseEvents;
  const RecordingQueries queries(*m_machine);
  if (!BuildFileHeader(queries, trodality)) return;
  if (!BuildSpikeHeaders(queries, trodality, trodalOnly)) return;
  BuildContinuousHeaders(trodality, trodalOnly);
  BuildEventHeaders();
  std::memcpy(m_fileHeader.data() + f::kMagic, kvx_layout::kMagic, sizeof kvx_layout::kMagic);
  for (Pending& pending : m_pending) pending = Pending{};
}

bool KvxWriter::BuildFileHeader(const RecordingQueries& queries, int trodality) {
  const VDPStateMachine& m = *m_machine;
  std::uint8_t* h = m_fileHeader.data();
  putI32(h + f::kVersion, kvx_layout::kVersion);
  putText(h + f::kComment, f::kCommentBytes, queries.GetCreatorComment(0, 0));

  const CreatorDateTime time = queries.GetCreatorDateTime(0, 0);
  const std::size_t fields[4] = {f::kSecond, f::kMinute, f::kHour, f::kDay};
  // The first four integers of the creator time are second, minute, hour and day and are copied as
  // they are.
  for (int i = 0; i < 4; ++i) putI32(h + fields[i], getI32(time.data() + 4 * i));
  // The month is stored from 0 and the year from 1900, so 0 and 124 become January, 1, and 2024.
  putI32(h + f::kMonth, getI32(time.data() + 16) + 1);
  putI32(h + f::kYear, getI32(time.data() + 20) + 1900);

  // The version keeps up to 16 characters and the name what room is left.
  const std::string version = queries.GetCreatorSoftwareVersion(0, 0).substr(0, f::kSoftwareBytes - 2);
  // Two of the 18 bytes are kept for the blank and the closing NUL. A version of 5 characters
  // leaves 11 for the name, and 11 + 1 + 5 fills 17 bytes, with the last one still zero.
  const std::string name = queries.GetCreatorSoftwareName(0, 0).substr(0, f::kSoftwareBytes - 2 - version.size());
  putText(h + f::kSoftware, f::kSoftwareBytes - 1, name + " " + version);

  m_timestampFreq = m.GetTimestampFreq(0, 0);
  const std::int32_t ticksPerSecond = cutHalfUp(m_timestampFreq);
  putI32(h + f::kTimestampFreq, ticksPerSecond);
  // At 40000 ticks per second this is 25. A rate of 0 or less gives 0 instead of a division by
  // zero, and box times then come out as 0.
  m_microsecondsPerTick = ticksPerSecond > 0 ? 1e6 / ticksPerSecond : 0.0;

  std::int32_t points = 0, preThreshold = 0;
  double waveformRate = 0;
  // The file header has one field for each of these values, so all spike sources must share them.
  // With no spike source they stay 0 and the build goes on.
  for (const KvxChannelRange& r : m_map.SpikeRanges()) {
    if (!agrees(points, m.GetSamplesPerSpike(r.sourceId, 0)) ||
        !agrees(preThreshold, m.GetPrethresholdSamples(r.sourceId, 0)) ||
        !agrees(waveformRate, m.GetSamplingFreq(r.sourceId, 0))) {
      VORN_LOG(0, "KVX header: spike source %u differs from the others in waveform points, pre-threshold points "
                  "or sampling rate", unsigned(r.sourceId));
      return false;
    }
  }
  m_pointsPerWaveform = points;
  putI32(h + f::kPointsPerWaveform, points);
  putI32(h + f::kPreThresholdPoints, preThreshold);
  putI32(h + f::kWaveformRate, cutHalfUp(waveformRate));

  h[f::kOne] = 1;
  h[f::kSpikeSampleBits] = 16;
  h[f::kContinuousSampleBits] = 16;
  h[f::kTrodality] = std::uint8_t(trodality);

  InputVoltageRange spikeRange, continuousRange;
  if (!sharedInputRange(m, m_map.SpikeRanges(), spikeRange)) {
    VORN_LOG(0, "KVX header: the spike sources differ in input range");
    return false;
  }
  // Continuous sources must also have a range at all, so a default range fails when there is at
  // least one such source. Spike sources need only agree.
  if (!sharedInputRange(m, m_map.ContinuousRanges(), continuousRange) ||
      (!m_map.ContinuousRanges().empty() && continuousRange == InputVoltageRange{})) {
    VORN_LOG(0, "KVX header: the continuous sources differ in input range, or none has one");
    return false;
  }
  byteorder::storeLe16(h + f::kSpikeInputRangeMv, millivolts(spikeRange));
  byteorder::storeLe16(h + f::kContinuousInputRangeMv, millivolts(continuousRange));
  byteorder::storeLe16(h + f::kOneWord, 1);
  return true;
}

// Appends one header for each mapped spike channel that passes the trodality filter, in rising
// file channel order. Gaps and filtered sources are skipped, so the stored count can be smaller
// than the highest channel, and a header's position in the list does not give its channel number.
bool KvxWriter::BuildSpikeHeaders(const RecordingQueries& queries, int trodality, bool trodalOnly) {
  namespace s = kvx_layout::spike;
  const VDPStateMachine& m = *m_machine;
  std::int32_t appended = 0;
  for (std::int32_t j = 1; j <= m_map.GetHighestSpikeChannel(); ++j) {
    const auto at = m_map.FindSpikeSource(j);
    if (!at || !isTrodalityKept(m, at->sourceId, trodality, trodalOnly)) continue;
    const std::uint8_t src = at->sourceId;
    const std::uint16_t ch = at->channel;
    std::uint8_t* h = appendHeader(m_spikeHeaders, s::kBytes);
    putText(h + s::kName, kvx_layout::kNameBytes, m.GetChannelNameEx(src, ch));
    putText(h + s::kSignalName, kvx_layout::kNameBytes, queries.GetSigName(src, ch));
    putI32(h + s::kFileChannel, j);
    const std::int32_t sig = queries.GetSig(src, ch);
    // A channel without a signal number of its own, stored as 0, takes its file channel number.
    putI32(h + s::kSignal, sig != 0 ? sig : j);
    putI32(h + s::kGain, totalGain(m, src, ch));
    putI32(h + s::kFilter, m.GetFilter(src, ch));
    // The threshold is a fraction of full scale: -0.05 becomes -1638 counts.
    putI32(h + s::kThreshold, roundHalfAway(double(m.GetThreshold(src, ch)) * 32767.0));
    const std::int32_t start = m.GetSortRangeStartOrZero(src, ch);
    const std::int32_t end = m.GetSortRangeEndOrZero(src, ch);
    // Equal start and end mean that no end was set, so the range runs to the end of the waveform.
    // Start 8 and end 20 give a width of 12; 8 and 8 with 32 points give 24.
    putI32(h + s::kSortWidth, end != start ? end - start : m_pointsPerWaveform - start);
    putI32(h + s::kSortStart, start);
    const std::int32_t units = std::max(0, m.GetUnitCount(src, ch));
    putI32(h + s::kUnits, units);
    const std::int32_t method = m.GetSortMethod(src, 0);
    if (method == kSortBoxes) {
      putI32(h + s::kSortMethod, 1);
      putBoxes(h, m, src, ch, units, m_microsecondsPerTick);
    } else if (method == kSortTemplates) {
      putI32(h + s::kSortMethod, 2);
      putTemplates(h, m, src, ch, units, m_pointsPerWaveform);
    } else {
      // Other methods are shifted by 10 to keep them apart from the codes 1 and 2: method 0 is
      // stored as 10. They carry no boxes or templates.
      putI32(h + s::kSortMethod, method + 10);
    }
    h[s::kSourceId] = src;
    byteorder::storeLe16(h + s::kSourceChannel, ch);
    ++appended;
  }
  putI32(m_fileHeader.data() + f::kSpikeHeaderCount, appended);
  return true;
}

// Appends the continuous headers, whose file channels count from 0 where spike channels count from
// 1. It also sets the ticks per sample of each source that gets a header, so it does more than
// fill header bytes.
void KvxWriter::BuildContinuousHeaders(int trodality, bool trodalOnly) {
  namespace c = kvx_layout::continuous;
  const VDPStateMachine& m = *m_machine;
  // Both values come from the header bytes written earlier, so this must run after the file header
  // and spike steps.
  const std::int32_t waveformRate = getI32(m_fileHeader.data() + f::kWaveformRate);
  const std::int32_t spikeHeaders = getI32(m_fileHeader.data() + f::kSpikeHeaderCount);
  std::int32_t appended = 0;
  for (std::int32_t j = 0; j <= m_map.GetHighestContinuousChannel(); ++j) {
    const auto at = m_map.FindContinuousSource(j);
    if (!at || !isTrodalityKept(m, at->sourceId, trodality, trodalOnly)) continue;
    const std::uint8_t src = at->sourceId;
    const std::uint16_t ch = at->channel;
    const double rate = m.GetSamplingFreq(src, 0);
    std::uint8_t* h = appendHeader(m_continuousHeaders, c::kBytes);
    putText(h + c::kName, kvx_layout::kNameBytes, m.GetChannelNameEx(src, ch));
    putI32(h + c::kFileChannel, j);
    putI32(h + c::kRate, cutHalfUp(rate));
    putI32(h + c::kGain, totalGain(m, src, ch));
    putI32(h + c::kEnabled, m.IsChannelEnabled(src, ch) ? 1 : 0);
    putI32(h + c::kPreampGain, 1);
    // The rates are compared as whole Hz, since the header holds the waveform rate rounded.
    // Continuous channel j is paired with spike channel j + 1: with 4 spike headers, channel 3 at
    // the waveform rate gets 4 and channel 4 gets 0.
    const bool withSpikes = cutHalfUp(rate) == waveformRate && j + 1 <= spikeHeaders;
    putI32(h + c::kSpikeChannel, withSpikes ? j + 1 : 0);
    h[c::kSourceId] = src;
    byteorder::storeLe16(h + c::kSourceChannel, ch);
    // A rate of 0 would make every block time the same: such blocks never follow on.
    m_ticksPerSample[src] = rate > 0 ? m_timestampFreq / rate : 0.0;
    ++appended;
  }
  putI32(m_fileHeader.data() + f::kContinuousHeaderCount, appended);
}

// Appends the headers of the digital inputs found in the topology, then the eleven that every file
// gets: strobed, start, stop and eight keyboard channels. No trodality filter applies here.
void KvxWriter::BuildEventHeaders() {
  namespace k = kvx_layout;
  // Filled under the lock and used after it, so only ids and channel counts are kept and no source
  // pointer outlives the hold.
  std::vector<std::pair<std::uint8_t, std::uint16_t>> singles, strobed;  // (source, channels)
  {
    const auto hold = m_machine->Acquire();
    for (const auto& [id, source] : m_machine->GetTopology().Sources()) {
      if (source->device->id != kDigitalInputDevice || source->dataType != VDPTYPE_DIGITAL) continue;
      // Sources are told apart by their exact name; a digital source with another name gets no
      // event headers.
      if (source->name == "Single-bit events") singles.emplace_back(id, source->numChannels);
      if (source->name == "Multi-DI strobed events") strobed.emplace_back(id, source->numChannels);
    }
  }
  // The older programs' wider form for 100 channels or more ("%002d") prints the same.
  for (const auto& [source, n] : singles) {
    for (std::uint16_t i = 1; i <= n; ++i) putEventHeader(m_eventHeaders, FormatText("EVT%02d", i), i, source, i);
  }
  for (const auto& [source, n] : strobed) {
    for (std::uint16_t i = 1; i <= n; ++i) {
      // Strobed inputs start at file channel 241, so input 1 gets channel 241 and the name
      // "Strobed2".
      const std::int32_t channel = k::kStrobedFirstChannel - 1 + i;
      putEventHeader(m_eventHeaders, FormatText("Strobed%01d", channel - 239), channel, source, i);
    }
  }
  putEventHeader(m_eventHeaders, "Strobed", k::kStrobedChannel, k::kRecordingEventsSource, 1);
  putEventHeader(m_eventHeaders, "Start", k::kStartChannel, k::kRecordingEventsSource, 2);
  putEventHeader(m_eventHeaders, "Stop", k::kStopChannel, k::kRecordingEventsSource, 3);
  for (int i = 1; i <= k::kKeyboardChannels; ++i)
    putEventHeader(m_eventHeaders, FormatText("KBD%d", i), k::kKeyboardFirstChannel - 1 + i, k::kKeyboardSource,
                   std::uint16_t(i));
  // Counted from the bytes, as all event headers have the same size: without digital inputs the
  // list holds 11 x 296 bytes and the count is 11.
  putI32(m_fileHeader.data() + f::kEventHeaderCount, std::int32_t(m_eventHeaders.size() / k::event::kBytes));
}
