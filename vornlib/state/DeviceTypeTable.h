#pragma once
// The built-in catalogue of device types: what each 16-bit device-type code
// is called, which device-client module serves it, its channels, where it
// sits in a signal chain, the VDP types it consumes and produces, its gains
// and voltage ranges and what it can do (gain, filters, digitising,
// thresholding, sorting). The topology names placeholder devices from it and
// the source-chain queries ask it which source applies the gain, thresholds
// or sorts. Built once per module and read-only afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a device type is served.
namespace device_package {
inline constexpr std::uint32_t None = 0;     // passive hardware, no device client
inline constexpr std::uint32_t Module = 1;   // a device-client module, named by the entry
inline constexpr std::uint32_t BuiltIn = 3;  // a device client inside the server
}  // namespace device_package

namespace device_gain_mode {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Fixed = 1;       // the default gain
inline constexpr std::uint32_t Discrete = 2;    // one of the gain list
inline constexpr std::uint32_t Continuous = 3;
}  // namespace device_gain_mode

// Kinds asked of DeviceTypeInfo::HasCapability.
namespace device_capability {
inline constexpr int Options = 1;
inline constexpr int Stimulation = 2;
inline constexpr int Trodality = 3;
inline constexpr int ElectrodePositioning = 4;
inline constexpr int ChannelRemapping = 5;
inline constexpr int Referencing = 6;
inline constexpr int Gain = 7;
inline constexpr int Filtering = 8;  // high pass, low pass or notch
inline constexpr int HighPass = 9;
inline constexpr int LowPass = 10;
inline constexpr int Digitizing = 11;
inline constexpr int Resampling = 12;
inline constexpr int Thresholding = 13;
inline constexpr int Sorting = 14;
}  // namespace device_capability

struct DeviceTypeInfo {
  // Filter types 0 none, 1 Butterworth, 2 Bessel, 3 Elliptic, 4 notch.
  struct PassFilter {
    std::uint32_t type = 0;
    std::uint32_t poles = 0;
    double cutoffHz = 0;
  };
  struct Notch {
    std::uint32_t present = 0;
    std::uint32_t q = 0;
    double frequencyHz = 0;
  };
  struct VoltageRange {
    float low = 0;
    float high = 0;
  };

  std::uint16_t code = 0;  // also the device id in the topology
  std::string name{};
  std::string description{};
  std::uint32_t package = device_package::Module;
  std::string module{};  // file name of the device-client module
  std::string symbol{};  // "DEV_" and the type's name
  std::uint16_t channelsPerPart = 0;  // 0: unlimited
  std::uint16_t maxParts = 0;         // 0: unlimited
  std::uint32_t category = 0;
  std::uint32_t inputSignal = 0;
  std::uint32_t outputSignal = 0;
  std::uint32_t enablingScope = 0;
  std::vector<std::uint8_t> acceptedDataTypes{};  // VDP type codes
  std::vector<std::uint8_t> producedDataTypes{};
  std::string sourceLabel{};
  std::uint32_t hasOptions = 0;
  std::string optionsTitle{};
  std::uint32_t stimulation = 0;
  std::uint32_t trodality = 0;
  std::uint32_t electrodePositioning = 0;
  std::vector<std::array<std::uint8_t, 16>> electrodeRecords{};
  std::array<std::uint32_t, 2> arrangementSize{0, 0};
  std::uint32_t channelRemapping = 0;
  std::vector<std::uint16_t> plateArrangement{};
  std::uint32_t referencing = 0;
  std::uint32_t groupChannels = 0;
  std::uint32_t maxRefsPerGroup = 0;
  std::uint32_t maxGlobalRefs = 0;
  std::uint32_t gainMode = device_gain_mode::None;
  std::uint32_t gainScope = 0;
  float defaultGain = 1.0f;
  std::vector<float> gains{};  // ascending
  std::uint32_t filteringScope = 0;
  std::uint32_t switchable = 0;
  PassFilter highPass{};
  PassFilter lowPass{};
  Notch notch{};
  std::uint32_t digitizing = 0;
  std::uint32_t digitizingOption = 1;
  double defaultRate = 0;
  std::uint32_t resolution = 0;  // bits per sample
  std::uint32_t frequency = 0;   // samples per second per channel
  VoltageRange voltageRange{};
  std::uint32_t resampling = 0;
  std::vector<std::uint32_t> thresholdingModes{};
  std::uint32_t sortMethodDefault = 2;
  std::vector<std::uint16_t> sortMethods{};
  std::uint32_t unitOption = 2;
  std::uint32_t maxUnits = 0;
  std::uint32_t lastOption = 0;

  // False for any kind outside device_capability.
  bool HasCapability(int kind) const;
  bool SupportsSortMethod(std::uint16_t sortMethod) const;
  // The smallest listed gain not below value; the largest when value is
  // above them all. value itself when the type has no gain list.
  float GetGainAtOrAbove(float value) const;
  // value when it is listed; else the largest listed gain below it, the
  // first when value is below them all. value itself without a gain list.
  float GetGainAtOrBelow(float value) const;
};

// Display names of DeviceTypeInfo::category (0-14) and of its input and
// output signals (0-8); null outside those ranges.
const char* DeviceCategoryName(std::uint32_t category);
const char* SignalTypeName(std::uint32_t signalType);

class DeviceTypeTable {
 public:
  DeviceTypeTable();

  // The table of this module, built on first use; safe to call from any
  // thread, and the first callers all get the one table.
  static const DeviceTypeTable& Instance();

  // Null for an unknown code, and always for code 0 (the reserved null device).
  const DeviceTypeInfo* Find(std::uint16_t code) const;
  // Every entry, ascending by code.
  const std::vector<DeviceTypeInfo>& Entries() const { return m_entries; }
  // The entry at position in ascending code order; null past the last.
  const DeviceTypeInfo* GetEntry(std::size_t position) const {
    return position < m_entries.size() ? &m_entries[position] : nullptr;
  }
  std::size_t Count() const { return m_entries.size(); }

 private:
  std::vector<DeviceTypeInfo> m_entries;
};
