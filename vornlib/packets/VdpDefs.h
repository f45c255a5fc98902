#pragma once
// Topology definitions: devices, sources, data pools, the connections between
// them, device settings and display information. The server announces them
// in "Config", clients request them with the same kinds, the state collector
// keeps the latest of each and the settings files store them. Subtype 0
// defines or updates, 1 removes (by the ids alone); 11 and 12 request that.
// Builders make zero-padded VDPs; readers accept only whole, valid VDPs of
// their kind whose text ends inside the payload.

#include "vornlib/packets/VdpView.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdp_layout {

// DevDef (10): one device, identified by its device type code.
//   0   u8    10
//   1   u8    0
//   2   u16   m_wLength
//   4   u16   m_wNumChannels     physical channels in all
//   6   u16   number of parts    modules, each with the type's channels per part
//   8   u16   m_wDeviceId
//   10  u8    subtype
//   11  5     0
//   16  text  device name
namespace dev_def {
constexpr std::size_t kNumChannels = 4;
constexpr std::size_t kNumParts = 6;
constexpr std::size_t kDeviceId = 8;
constexpr std::size_t kSubType = 10;
constexpr std::size_t kName = 16;
}  // namespace dev_def

// SrcDef (11): one source of data.
//   0   u8    11
//   1   u8    m_cSourceId
//   2   u16   m_wLength
//   4   u16   m_wDeviceId                 device that owns the source
//   6   u16   0
//   8   u8    data type                   type code of the VDPs the source produces
//   9   u8    subtype
//   10  u16   0
//   12  u16   m_wPhysicalStartingChan     first physical channel of the device, from 1
//   14  u16   m_wNumChannels
//   16  text  source name
namespace src_def {
constexpr std::size_t kSourceId = 1;
constexpr std::size_t kDeviceId = 4;
constexpr std::size_t kDataType = 8;
constexpr std::size_t kSubType = 9;
constexpr std::size_t kPhysicalStartingChan = 12;
constexpr std::size_t kNumChannels = 14;
constexpr std::size_t kName = 16;
}  // namespace src_def

// DataPoolDef (12): one data pool.
//   0   u8    12
//   1   u8    0
//   2   u16   m_wLength
//   4   u8    subtype
//   5   u8    attribute     0 in requests; kept and compared by the topology
//   6   u8    m_cDataPoolId
//   7   u8    0
//   8   u32   m_uiSize      capacity in blocks of 1024 units; 0 or above 1,000,000: the default
//   12  u32   0
//   16  text  pool name
namespace data_pool_def {
constexpr std::size_t kSubType = 4;
constexpr std::size_t kAttribute = 5;
constexpr std::size_t kDataPoolId = 6;
constexpr std::size_t kSize = 8;
constexpr std::size_t kName = 16;
}  // namespace data_pool_def

// SrcCxnDef (14): the end source processes the start source's data.
//   0   u8    14
//   1   u8    0
//   2   u16   m_wLength            length of the channel map in words
//   4   u8    subtype
//   5   u8    data type            type code of the VDPs carried
//   6   u8    m_cStartSourceId
//   7   u8    m_cEndSourceId
//   8   u16   config value         the requester's; stored and forwarded unchanged
//   10  u16   m_wStartNumChannels
//   12  u16   mapping factor       non-zero: simple mapping, the payload is not read
//   14  u16   m_wEndNumChannels
//   16  4n    explicit channel map: n pairs of u16 (start channel, end channel)
namespace src_cxn_def {
constexpr std::size_t kSubType = 4;
constexpr std::size_t kDataType = 5;
constexpr std::size_t kStartSourceId = 6;
constexpr std::size_t kEndSourceId = 7;
constexpr std::size_t kConfigValue = 8;
constexpr std::size_t kStartNumChannels = 10;
constexpr std::size_t kMappingFactor = 12;
constexpr std::size_t kEndNumChannels = 14;
constexpr std::size_t kChannelMap = 16;
constexpr std::size_t kMapEntryBytes = 4;
}  // namespace src_cxn_def

// DataPoolCxnDef (15): the source writes its VDPs into the pool.
//   0   u8    15
//   2   u16   m_wLength (0)
//   4   u8    subtype
//   5   u8    attribute          kept and compared by the topology
//   6   u8    m_cStartSourceId   the source
//   7   u8    m_cEndDataPoolId   the pool
//   8   u16   m_wNumChannels     0 in requests
namespace data_pool_cxn_def {
constexpr std::size_t kSubType = 4;
constexpr std::size_t kAttribute = 5;
constexpr std::size_t kStartSourceId = 6;
constexpr std::size_t kEndDataPoolId = 7;
constexpr std::size_t kNumChannels = 8;
}  // namespace data_pool_cxn_def

// DevSettings (16): the settings of one device client.
//   0   u8    16
//   2   u16   m_wLength
//   4   u16   m_wDeviceId
//   16  text  the settings as an XML document
namespace dev_settings {
constexpr std::size_t kDeviceId = 4;
constexpr std::size_t kSettings = 16;
}  // namespace dev_settings

// DispInfo (17): display information of one object of the topology.
//   0   u8    17
//   2   u16   m_wLength
//   4   u8    object kind   0 device, 1 source, 2 pool, 11 source connection, 12 pool connection
//   6   u16   first key     device, source or pool id; the start of a connection
//   8   u16   second key    the end of a connection
//   16  bytes display data, owned by the configuration interface
namespace disp_info {
constexpr std::size_t kObjectKind = 4;
constexpr std::size_t kFirstKey = 6;
constexpr std::size_t kSecondKey = 8;
constexpr std::size_t kDisplayData = 16;
}  // namespace disp_info

}  // namespace vdp_layout

namespace vdp {

inline constexpr std::uint32_t kDataPoolBlockUnits = 1024;
// DataPoolDef sizes above this (and 0) stand for the server's default.
inline constexpr std::uint32_t kMaxDataPoolDefSize = 1000000;
inline constexpr std::uint8_t kMainDataPoolId = 1;
inline constexpr std::string_view kMainDataPoolName = "Main";

inline constexpr std::uint8_t kDispInfoDevice = 0;
inline constexpr std::uint8_t kDispInfoSource = 1;
inline constexpr std::uint8_t kDispInfoDataPool = 2;
inline constexpr std::uint8_t kDispInfoSourceConnection = 11;
inline constexpr std::uint8_t kDispInfoDataPoolConnection = 12;

struct DevDef {
  std::uint16_t numChannels = 0;
  std::uint16_t numParts = 0;
  std::uint16_t deviceId = 0;
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::string name;
};
os::Result<VdpBuffer, Error> buildDevDef(const DevDef& d);

class DevDefReader : public View {
 public:
  static os::Result<DevDefReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint16_t numChannels() const { return u16(vdp_layout::dev_def::kNumChannels); }
  std::uint16_t numParts() const { return u16(vdp_layout::dev_def::kNumParts); }
  std::uint16_t deviceId() const { return u16(vdp_layout::dev_def::kDeviceId); }
  std::uint8_t subtype() const { return u8(vdp_layout::dev_def::kSubType); }
  std::string_view name() const { return payloadText(); }

 private:
  using View::View;
};

struct SrcDef {
  std::uint8_t sourceId = 0;
  std::uint16_t deviceId = 0;
  std::uint8_t dataType = 0;
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint16_t physicalStartingChan = 0;
  std::uint16_t numChannels = 0;
  std::string name;
};
os::Result<VdpBuffer, Error> buildSrcDef(const SrcDef& d);

class SrcDefReader : public View {
 public:
  static os::Result<SrcDefReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint16_t deviceId() const { return u16(vdp_layout::src_def::kDeviceId); }
  std::uint8_t dataType() const { return u8(vdp_layout::src_def::kDataType); }
  std::uint8_t subtype() const { return u8(vdp_layout::src_def::kSubType); }
  std::uint16_t physicalStartingChan() const { return u16(vdp_layout::src_def::kPhysicalStartingChan); }
  std::uint16_t numChannels() const { return u16(vdp_layout::src_def::kNumChannels); }
  std::string_view name() const { return payloadText(); }

 private:
  using View::View;
};

struct DataPoolDef {
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint8_t attribute = 0;
  std::uint8_t dataPoolId = 0;
  std::uint32_t size = 0;  // blocks of kDataPoolBlockUnits units
  std::string name;
};
os::Result<VdpBuffer, Error> buildDataPoolDef(const DataPoolDef& d);

class DataPoolDefReader : public View {
 public:
  static os::Result<DataPoolDefReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint8_t subtype() const { return u8(vdp_layout::data_pool_def::kSubType); }
  std::uint8_t attribute() const { return u8(vdp_layout::data_pool_def::kAttribute); }
  std::uint8_t dataPoolId() const { return u8(vdp_layout::data_pool_def::kDataPoolId); }
  std::uint32_t size() const { return u32(vdp_layout::data_pool_def::kSize); }
  bool usesDefaultSize() const { return size() == 0 || size() > kMaxDataPoolDefSize; }
  std::string_view name() const { return payloadText(); }

 private:
  using View::View;
};

struct ChannelMapEntry {
  std::uint16_t startChannel = 0;
  std::uint16_t endChannel = 0;
  bool operator==(const ChannelMapEntry&) const = default;
};

// Bytes of n entries in a SrcCxnDef payload, and the entries written into
// payload as pairs of u16 (start channel, end channel); payload must hold them.
inline constexpr std::size_t channelMapBytes(std::size_t entries) {
  return entries * vdp_layout::src_cxn_def::kMapEntryBytes;
}
void storeChannelMap(std::span<std::uint8_t> payload, std::span<const ChannelMapEntry> entries);

struct SrcCxnDef {
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint8_t dataType = 0;
  std::uint8_t startSourceId = 0;
  std::uint8_t endSourceId = 0;
  std::uint16_t configValue = 0;
  std::uint16_t startNumChannels = 0;
  std::uint16_t mappingFactor = 0;
  std::uint16_t endNumChannels = 0;
  std::vector<ChannelMapEntry> channelMap;  // written as given; read only when mappingFactor is 0
};
os::Result<VdpBuffer, Error> buildSrcCxnDef(const SrcCxnDef& d);

class SrcCxnDefReader : public View {
 public:
  static os::Result<SrcCxnDefReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint8_t subtype() const { return u8(vdp_layout::src_cxn_def::kSubType); }
  std::uint8_t dataType() const { return u8(vdp_layout::src_cxn_def::kDataType); }
  std::uint8_t startSourceId() const { return u8(vdp_layout::src_cxn_def::kStartSourceId); }
  std::uint8_t endSourceId() const { return u8(vdp_layout::src_cxn_def::kEndSourceId); }
  std::uint16_t configValue() const { return u16(vdp_layout::src_cxn_def::kConfigValue); }
  std::uint16_t startNumChannels() const { return u16(vdp_layout::src_cxn_def::kStartNumChannels); }
  std::uint16_t mappingFactor() const { return u16(vdp_layout::src_cxn_def::kMappingFactor); }
  std::uint16_t endNumChannels() const { return u16(vdp_layout::src_cxn_def::kEndNumChannels); }
  // Entries of the explicit map; none under a mapping factor, whatever the
  // payload. An odd trailing word is no entry.
  std::size_t channelMapSize() const;
  ChannelMapEntry channelMapEntry(std::size_t i) const;

 private:
  using View::View;
};

struct DataPoolCxnDef {
  std::uint8_t subtype = VDPSUBTYPE_ACK;
  std::uint8_t attribute = 0;
  std::uint8_t startSourceId = 0;
  std::uint8_t endDataPoolId = 0;
  std::uint16_t numChannels = 0;
};
VdpBuffer buildDataPoolCxnDef(const DataPoolCxnDef& d);

class DataPoolCxnDefReader : public View {
 public:
  static os::Result<DataPoolCxnDefReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint8_t subtype() const { return u8(vdp_layout::data_pool_cxn_def::kSubType); }
  std::uint8_t attribute() const { return u8(vdp_layout::data_pool_cxn_def::kAttribute); }
  std::uint8_t startSourceId() const { return u8(vdp_layout::data_pool_cxn_def::kStartSourceId); }
  std::uint8_t endDataPoolId() const { return u8(vdp_layout::data_pool_cxn_def::kEndDataPoolId); }
  std::uint16_t numChannels() const { return u16(vdp_layout::data_pool_cxn_def::kNumChannels); }

 private:
  using View::View;
};

struct DevSettings {
  std::uint16_t deviceId = 0;
  std::string settings;  // XML document
};
os::Result<VdpBuffer, Error> buildDevSettings(const DevSettings& d);

class DevSettingsReader : public View {
 public:
  static os::Result<DevSettingsReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint16_t deviceId() const { return u16(vdp_layout::dev_settings::kDeviceId); }
  std::string_view settings() const { return payloadText(); }

 private:
  using View::View;
};

struct DispInfo {
  std::uint8_t objectKind = kDispInfoDevice;
  std::uint16_t firstKey = 0;
  std::uint16_t secondKey = 0;
  std::vector<std::uint8_t> displayData;
};
os::Result<VdpBuffer, Error> buildDispInfo(const DispInfo& d);

class DispInfoReader : public View {
 public:
  static os::Result<DispInfoReader, Error> read(std::span<const std::uint8_t> bytes);
  std::uint8_t objectKind() const { return u8(vdp_layout::disp_info::kObjectKind); }
  std::uint16_t firstKey() const { return u16(vdp_layout::disp_info::kFirstKey); }
  std::uint16_t secondKey() const { return u16(vdp_layout::disp_info::kSecondKey); }
  std::span<const std::uint8_t> displayData() const { return payload(); }

 private:
  using View::View;
};

}  // namespace vdp
