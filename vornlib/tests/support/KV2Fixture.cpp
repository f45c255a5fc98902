#include "support/KV2Fixture.h"

#include "vornlib/state/KV2StateMachine.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

namespace testsupport {

namespace kv2 {
namespace {

std::vector<std::uint8_t> bytesOf(const VdpBuffer& b) { return {b.data(), b.data() + b.size()}; }

std::vector<std::uint8_t> bytesOf(os::Result<VdpBuffer, vdp::Error> r) {
  if (!r) throw std::runtime_error("fixture record does not build");
  return bytesOf(r.value());
}

// Byte 1 and the word at 4 of a channel header repeat the payload's source
// and channel.
KV2Record channelHeader(const char* kind, std::uint8_t type, std::uint16_t lengthWords, std::uint8_t source,
                        std::uint16_t channel) {
  KV2Record r = record(std::string(kind) + "ChannelHeader", type, lengthWords);
  r.bytes[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(r.bytes.data() + vdp_layout::kChannel, channel);
  byteorder::storeLe32(r.bytes.data() + vdp_layout::kPayload + 64, source);
  byteorder::storeLe32(r.bytes.data() + vdp_layout::kPayload + 68, channel);
  return r;
}

KV2Record channelRecord(std::string name, std::uint8_t type, std::uint16_t lengthWords, std::uint8_t source,
                        std::uint16_t channel, std::uint16_t count) {
  KV2Record r = record(std::move(name), type, lengthWords);
  r.bytes[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(r.bytes.data() + vdp_layout::kChannel, channel);
  byteorder::storeLe16(r.bytes.data() + vdp_layout::kCount, count);
  return r;
}

}  // namespace

KV2Record record(std::string name, std::uint8_t type, std::uint16_t lengthWords) {
  KV2Record r{std::move(name), std::vector<std::uint8_t>(VDPUnits(lengthWords) * vdp_layout::kUnitBytes, 0)};
  r.bytes[vdp_layout::kType] = type;
  byteorder::storeLe16(r.bytes.data() + vdp_layout::kLengthWords, lengthWords);
  return r;
}

KV2Record version() { return {"Version", bytesOf(vdp::buildVersion())}; }
KV2Record fileIndex() { return record("FileIndex", VDPTYPE_FILEINDEX, kv2_layout::kFileIndexLengthWords); }
KV2Record fileHeader() { return record("FileHeader", VDPTYPE_FILEHEADER, kv2_layout::kFileHeaderLengthWords); }

KV2Record spikeChannelHeader(std::uint8_t source, std::uint16_t channel) {
  return channelHeader("Spike", VDPTYPE_SPIKECHANNELHEADER, kv2_layout::kSpikeChannelHeaderLengthWords, source,
                       channel);
}
KV2Record analogChannelHeader(std::uint8_t source, std::uint16_t channel) {
  return channelHeader("Analog", VDPTYPE_ANALOGCHANNELHEADER, kv2_layout::kAnalogChannelHeaderLengthWords, source,
                       channel);
}
KV2Record digitalChannelHeader(std::uint8_t source, std::uint16_t channel) {
  return channelHeader("Digital", VDPTYPE_DIGITALCHANNELHEADER, kv2_layout::kDigitalChannelHeaderLengthWords, source,
                       channel);
}

KV2Record dumpMarker(std::string name, bool begin) {
  return {std::move(name), bytesOf(vdp::buildStateDumpMarker({.begin = begin}))};
}

KV2Record plain(std::string name, std::uint8_t type, std::uint8_t source, std::uint16_t channel) {
  KV2Record r = record(std::move(name), type, 0);
  r.bytes[vdp_layout::kSourceId] = source;
  byteorder::storeLe16(r.bytes.data() + vdp_layout::kChannel, channel);
  return r;
}

}  // namespace kv2

namespace {

constexpr std::uint8_t kSpikeSource = 3;
constexpr std::uint8_t kAnalogSource = 4;
constexpr std::uint8_t kEventSource = 5;
constexpr std::uint8_t kNonNativeSource = 6;
constexpr std::uint16_t kSamplesPerWaveform = 8;

std::vector<KV2Record> headerRecords() {
  return {kv2::version(),
          kv2::fileIndex(),
          kv2::fileHeader(),
          kv2::spikeChannelHeader(kSpikeSource, 1),
          kv2::analogChannelHeader(kAnalogSource, 1),
          kv2::digitalChannelHeader(kEventSource, 1)};
}

// The collector's dump order: devices, sources, pools, Cfg, Cmd.
std::vector<KV2Record> stateDump() {
  using namespace vdp;
  auto src = [](const char* name, std::uint8_t id, std::uint8_t dataType) {
    return KV2Record{name, kv2::bytesOf(buildSrcDef({.sourceId = id, .deviceId = 1, .dataType = dataType,
                                                      .numChannels = 1, .name = name}))};
  };
  return {kv2::dumpMarker("DumpBegin", true),
          {"DevDef", kv2::bytesOf(buildDevDef({.numChannels = 4, .deviceId = 1, .name = "Emulo"}))},
          src("SpikeSrcDef", kSpikeSource, VDPTYPE_SPIKE),
          src("AnalogSrcDef", kAnalogSource, VDPTYPE_ANALOG_DEMUX_CONT),
          src("EventSrcDef", kEventSource, VDPTYPE_DIGITAL),
          src("NonNativeSrcDef", kNonNativeSource, VDPTYPE_NONSYNAPTRAVALUES),
          {"DataPoolDef", kv2::bytesOf(buildDataPoolDef({.dataPoolId = kMainDataPoolId, .name = "Main"}))},
          {"DataPoolCxnDef",
           kv2::bytesOf(buildDataPoolCxnDef({.startSourceId = kSpikeSource, .endDataPoolId = kMainDataPoolId}))},
          {"TimestampFreqCfg",
           kv2::bytesOf(buildCfg({.parameterId = vdp_param::TIMESTAMP_FREQ, .value = cfgDouble(40000.0)}))},
          {"ThresholdCmd", kv2::bytesOf(buildCmd({.sourceId = kSpikeSource, .parameterId = vdp_param::THRESHOLD,
                                                  .channel = 1},
                                                 std::vector<std::uint8_t>(4, 0)))},
          kv2::dumpMarker("DumpEnd", false)};
}

// Pages as the writer completes them at the end: spike, continuous, event,
// non-native, then start/stop; the description is written on arrival.
std::vector<KV2Record> dataArea() {
  using kv2::channelRecord;
  return {channelRecord("NonNativeDescription", VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION, 4, kNonNativeSource, 1, 0),
          channelRecord("SpikePage", VDPTYPE_SPIKECHANWAVELONGVALUESSHORT, 2 * (kSamplesPerWaveform + 5),
                        kSpikeSource, 1, kSamplesPerWaveform),
          channelRecord("AnalogPage", VDPTYPE_ANALOG_DEMUX_VALUES_SHORT, 16, kAnalogSource, 1, 16),
          channelRecord("EventPage", VDPTYPE_DIGITALLONGTSTHENVALUES, 5, kEventSource, 1, 1),
          channelRecord("NonNativePage", VDPTYPE_NONSYNAPTRAVALUES_MULTI, 10, kNonNativeSource, 1, 1),
          channelRecord("StartStopPage", VDPTYPE_STARTSTOPTSTHENVALUES, 10, 0, 0, 2)};
}

std::vector<KV2Record> nonDataArea() {
  using namespace vdp;
  return {{"NonDataCmd", kv2::bytesOf(buildCmd({.sourceId = kSpikeSource, .parameterId = vdp_param::THRESHOLD,
                                                .channel = 1, .time = 500},
                                               std::vector<std::uint8_t>(4, 0)))},
          {"NonDataCfg", kv2::bytesOf(buildCfg({.sourceId = kSpikeSource, .parameterId = vdp_param::GAIN}))},
          kv2::plain("NonDataStartStop", VDPTYPE_STARTSTOP)};
}

// One entry each, so 9 words; spike, continuous, event, non-native, start/stop.
std::vector<KV2Record> channelIndexArea() {
  using kv2::channelRecord;
  return {channelRecord("SpikeIndex", VDPTYPE_SPIKECHANNELINDEX, 9, kSpikeSource, 1, 1),
          channelRecord("AnalogIndex", VDPTYPE_ANALOGCHANNELINDEX, 9, kAnalogSource, 1, 1),
          channelRecord("EventIndex", VDPTYPE_DIGITALCHANNELINDEX, 9, kEventSource, 1, 1),
          channelRecord("NonNativeIndex", VDPTYPE_NONSYNAPTRACHANNELINDEX, 9, kNonNativeSource, 1, 1),
          channelRecord("StartStopIndex", VDPTYPE_STARTSTOPDIGITALCHANNELINDEX, 9, 0, 0, 1)};
}

}  // namespace

KV2Records KV2Records::minimalFile() {
  KV2Records f;
  for (auto part : {headerRecords(), stateDump(), dataArea(), nonDataArea(), channelIndexArea()})
    for (auto& r : part) f.m_records.push_back(std::move(r));
  return f;
}

std::size_t KV2Records::indexOf(std::string_view name) const {
  auto it = std::find_if(m_records.begin(), m_records.end(), [&](const KV2Record& r) { return r.name == name; });
  if (it == m_records.end()) throw std::invalid_argument("no fixture record named " + std::string(name));
  return std::size_t(it - m_records.begin());
}

KV2Records& KV2Records::erase(std::string_view name) {
  m_records.erase(m_records.begin() + std::ptrdiff_t(indexOf(name)));
  return *this;
}

KV2Records& KV2Records::insertBefore(std::string_view name, KV2Record r) {
  m_records.insert(m_records.begin() + std::ptrdiff_t(indexOf(name)), std::move(r));
  return *this;
}

KV2Records& KV2Records::moveBefore(std::string_view name, std::string_view before) {
  KV2Record r = m_records[indexOf(name)];
  erase(name);
  return insertBefore(before, std::move(r));
}

KV2Records& KV2Records::setByte(std::string_view name, std::size_t offset, std::uint8_t value) {
  auto& bytes = m_records[indexOf(name)].bytes;
  assert(offset < bytes.size() && "byte outside the record");
  bytes[offset] = value;
  return *this;
}

KV2Records& KV2Records::cutBefore(std::string_view name) {
  m_records.resize(indexOf(name));
  return *this;
}

}  // namespace testsupport
