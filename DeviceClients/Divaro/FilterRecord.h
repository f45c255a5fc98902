#pragma once
// The FILTER_PARAMS record (112 bytes) as Divaro reads and announces it:
// little-endian 32-bit fields at fixed offsets, the rest zero.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace filter_record {
inline constexpr std::size_t kBytes = 112;
inline constexpr std::size_t kHighpassEnable = 0;
inline constexpr std::size_t kHighpassType = 4;
inline constexpr std::size_t kHighpassPoles = 8;
inline constexpr std::size_t kHighpassCutoff = 12;  // float
inline constexpr std::size_t kLowpassEnable = 16;
inline constexpr std::size_t kLowpassType = 20;
inline constexpr std::size_t kLowpassPoles = 24;
inline constexpr std::size_t kLowpassCutoff = 28;  // float
inline constexpr std::size_t kPowerLineEnable = 32;
inline constexpr std::size_t kPowerLineFreq = 36;
inline constexpr std::size_t kPowerLineHarmonics = 40;
inline constexpr std::size_t kPowerLineAdaptive = 44;
}  // namespace filter_record

struct FilterRecord {
  bool highpassEnable = false;
  int highpassType = 0;
  int highpassPoles = 0;
  float highpassCutoff = 0;
  bool lowpassEnable = false;
  int lowpassType = 0;
  int lowpassPoles = 0;
  float lowpassCutoff = 0;
  bool powerLineEnable = false;
  int powerLineFreq = 60;
  int powerLineHarmonics = 1;
  bool powerLineAdaptive = false;

  // None for fewer than 112 bytes: a short record is absent, never padded
  // (zeros would switch the filters off). Bytes past 112 are not read.
  static std::optional<FilterRecord> Read(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, filter_record::kBytes> Bytes() const;
  bool operator==(const FilterRecord&) const = default;
};
