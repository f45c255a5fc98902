/*
 * Turns topology definitions into VDPs and back. A builder fills the fixed fields of a zeroed
 * header first and attaches the variable part last, as text through build::withText or as raw
 * bytes through build::withPayload; both take the buffer over by move and return it or an error. A
 * pool connection has no variable part and is returned directly. Each read function lets ofKind
 * check the type, and the text where the kind has one, before it wraps the bytes in a reader whose
 * accessors report no errors.
 */
#include "vornlib/packets/VdpDefs.h"

#include "vornlib/packets/VdpBuild.h"

#include <utility>

using byteorder::store8;
using byteorder::storeLe16;
using byteorder::storeLe32;

namespace vdp {

os::Result<VdpBuffer, Error> buildDevDef(const DevDef& d) {
  using namespace vdp_layout::dev_def;
  VdpBuffer vdp = build::header(VDPTYPE_DEVDEF);
  storeLe16(vdp.bytes(), kNumChannels, d.numChannels);
  storeLe16(vdp.bytes(), kNumParts, d.numParts);
  storeLe16(vdp.bytes(), kDeviceId, d.deviceId);
  store8(vdp.bytes(), kSubType, d.subtype);
  // The name is passed as a C string, so it counts only up to its first NUL. A SetString error
  // reaches the caller in place of the buffer.
  return build::withText(std::move(vdp), d.name.c_str());
}

os::Result<DevDefReader, Error> DevDefReader::read(std::span<const std::uint8_t> bytes) {
  // Text::Payload has the name checked here, because name() later returns payloadText() with no
  // way to report a bad one.
  auto view = ofKind(bytes, {VDPTYPE_DEVDEF}, Text::Payload);
  if (!view) return os::Unexpected{view.error()};
  return DevDefReader(view->bytes());
}

os::Result<VdpBuffer, Error> buildSrcDef(const SrcDef& d) {
  using namespace vdp_layout::src_def;
  VdpBuffer vdp = build::header(VDPTYPE_SRCDEF);
  store8(vdp.bytes(), kSourceId, d.sourceId);
  storeLe16(vdp.bytes(), kDeviceId, d.deviceId);
  store8(vdp.bytes(), kDataType, d.dataType);
  store8(vdp.bytes(), kSubType, d.subtype);
  storeLe16(vdp.bytes(), kPhysicalStartingChan, d.physicalStartingChan);
  storeLe16(vdp.bytes(), kNumChannels, d.numChannels);
  return build::withText(std::move(vdp), d.name.c_str());
}

os::Result<SrcDefReader, Error> SrcDefReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_SRCDEF}, Text::Payload);
  if (!view) return os::Unexpected{view.error()};
  return SrcDefReader(view->bytes());
}

os::Result<VdpBuffer, Error> buildDataPoolDef(const DataPoolDef& d) {
  using namespace vdp_layout::data_pool_def;
  VdpBuffer vdp = build::header(VDPTYPE_DATAPOOLDEF);
  store8(vdp.bytes(), kSubType, d.subtype);
  store8(vdp.bytes(), kAttribute, d.attribute);
  store8(vdp.bytes(), kDataPoolId, d.dataPoolId);
  // The size is stored as given, even when it stands for the default: 2,000,000 is written
  // unchanged, and the reader's usesDefaultSize() then returns true for it.
  storeLe32(vdp.bytes(), kSize, d.size);
  return build::withText(std::move(vdp), d.name.c_str());
}

os::Result<DataPoolDefReader, Error> DataPoolDefReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_DATAPOOLDEF}, Text::Payload);
  if (!view) return os::Unexpected{view.error()};
  return DataPoolDefReader(view->bytes());
}

os::Result<VdpBuffer, Error> buildSrcCxnDef(const SrcCxnDef& d) {
  using namespace vdp_layout::src_cxn_def;
  // Dividing the limit instead of multiplying the entry count keeps the test free of overflow, and
  // it comes before the map is allocated. withPayload repeats the limit in bytes.
  if (d.channelMap.size() > kMaxPayloadBytes / kMapEntryBytes) return os::Unexpected{Error::TooLong};
  VdpBuffer vdp = build::header(VDPTYPE_SRCCXNDEF);
  store8(vdp.bytes(), kSubType, d.subtype);
  store8(vdp.bytes(), kDataType, d.dataType);
  store8(vdp.bytes(), kStartSourceId, d.startSourceId);
  store8(vdp.bytes(), kEndSourceId, d.endSourceId);
  storeLe16(vdp.bytes(), kConfigValue, d.configValue);
  storeLe16(vdp.bytes(), kStartNumChannels, d.startNumChannels);
  storeLe16(vdp.bytes(), kMappingFactor, d.mappingFactor);
  storeLe16(vdp.bytes(), kEndNumChannels, d.endNumChannels);
  // Three entries give 12 bytes here, which withPayload records as an m_wLength of 6 words. The
  // map is written even when mappingFactor is non-zero, although channelMapSize() then reports no
  // entries.
  std::vector<std::uint8_t> map(channelMapBytes(d.channelMap.size()));
  storeChannelMap(map, d.channelMap);
  return build::withPayload(std::move(vdp), map);
}

// Writes entry i at byte 4 * i of payload, start channel first, so entry 2 covers bytes 8 to 11.
// Offsets count from the start of the payload, not of the VDP, and payload needs at least
// channelMapBytes(entries.size()) bytes.
void storeChannelMap(std::span<std::uint8_t> payload, std::span<const ChannelMapEntry> entries) {
  using vdp_layout::src_cxn_def::kMapEntryBytes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    storeLe16(payload, i * kMapEntryBytes, entries[i].startChannel);
    storeLe16(payload, i * kMapEntryBytes + 2, entries[i].endChannel);
  }
}

os::Result<SrcCxnDefReader, Error> SrcCxnDefReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_SRCCXNDEF}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return SrcCxnDefReader(view->bytes());
}

std::size_t SrcCxnDefReader::channelMapSize() const {
  // With simple mapping the payload has no meaning as a map, so it must not be counted. Otherwise
  // the division drops an incomplete entry: 10 payload bytes give 2.
  if (mappingFactor() != 0) return 0;
  return payload().size() / vdp_layout::src_cxn_def::kMapEntryBytes;
}

ChannelMapEntry SrcCxnDefReader::channelMapEntry(std::size_t i) const {
  using namespace vdp_layout::src_cxn_def;
  // The bound is channelMapSize(), not the payload size, so under a non-zero mapping factor no
  // index is valid.
  assert(i < channelMapSize() && "channel map entry out of range");
  // Offsets here count from the start of the VDP, unlike in storeChannelMap: entry 2 is read at 16
  // + 2 * 4 = 24, its end channel at 26.
  const std::size_t off = kChannelMap + i * kMapEntryBytes;
  return {u16(off), u16(off + 2)};
}

VdpBuffer buildDataPoolCxnDef(const DataPoolCxnDef& d) {
  using namespace vdp_layout::data_pool_cxn_def;
  VdpBuffer vdp = build::header(VDPTYPE_DATAPOOLCXNDEF);
  store8(vdp.bytes(), kSubType, d.subtype);
  store8(vdp.bytes(), kAttribute, d.attribute);
  store8(vdp.bytes(), kStartSourceId, d.startSourceId);
  store8(vdp.bytes(), kEndDataPoolId, d.endDataPoolId);
  storeLe16(vdp.bytes(), kNumChannels, d.numChannels);
  // Without a payload m_wLength stays 0 from the zeroed header, and nothing can be too long, hence
  // the plain return type.
  return vdp;
}

os::Result<DataPoolCxnDefReader, Error> DataPoolCxnDefReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_DATAPOOLCXNDEF}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return DataPoolCxnDefReader(view->bytes());
}

os::Result<VdpBuffer, Error> buildDevSettings(const DevSettings& d) {
  VdpBuffer vdp = build::header(VDPTYPE_DEVSETTINGS);
  storeLe16(vdp.bytes(), vdp_layout::dev_settings::kDeviceId, d.deviceId);
  // The XML is attached as plain text and is not parsed or checked for form.
  return build::withText(std::move(vdp), d.settings.c_str());
}

os::Result<DevSettingsReader, Error> DevSettingsReader::read(std::span<const std::uint8_t> bytes) {
  auto view = ofKind(bytes, {VDPTYPE_DEVSETTINGS}, Text::Payload);
  if (!view) return os::Unexpected{view.error()};
  return DevSettingsReader(view->bytes());
}

os::Result<VdpBuffer, Error> buildDispInfo(const DispInfo& d) {
  using namespace vdp_layout::disp_info;
  VdpBuffer vdp = build::header(VDPTYPE_DISPINFO);
  store8(vdp.bytes(), kObjectKind, d.objectKind);
  storeLe16(vdp.bytes(), kFirstKey, d.firstKey);
  storeLe16(vdp.bytes(), kSecondKey, d.secondKey);
  // The length is kept in words, so 5 bytes of display data store 3, the same as 6 bytes would;
  // the exact odd count is not recorded.
  return build::withPayload(std::move(vdp), d.displayData);
}

os::Result<DispInfoReader, Error> DispInfoReader::read(std::span<const std::uint8_t> bytes) {
  // Display data is raw bytes, so no text is asked for, unlike for the named definitions.
  auto view = ofKind(bytes, {VDPTYPE_DISPINFO}, Text::None);
  if (!view) return os::Unexpected{view.error()};
  return DispInfoReader(view->bytes());
}

}  // namespace vdp
