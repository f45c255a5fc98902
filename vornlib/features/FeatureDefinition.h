#pragma once
// One feature of a feature space, and its 24-byte wire form in the payloads
// of SORT_FEATURESPACE_DEF and SORT_TRODAL_FEATURESPACE_DEF.
//
//   offset  size  field
//   0       2     m_wFeature       feature id
//   2       2     m_wParam         electrode selector: 0 all electrodes, k electrode k
//   4       2     m_wRatioFeature  0 plain; else the id of the divisor feature
//   6       2     m_wRatioParam    electrode selector of the divisor
//   8       16    reserved         zeros from every producer, copied through

#include "vornlib/base/ByteOrder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace feature_layout {
constexpr std::size_t kFeature = 0;
constexpr std::size_t kParam = 2;
constexpr std::size_t kRatioFeature = 4;
constexpr std::size_t kRatioParam = 6;
constexpr std::size_t kReserved = 8;
constexpr std::size_t kReservedBytes = 16;
constexpr std::size_t kBytes = 24;
}  // namespace feature_layout

struct FeatureDefinition {
  std::uint16_t m_wFeature = 0;
  std::uint16_t m_wParam = 0;
  std::uint16_t m_wRatioFeature = 0;
  std::uint16_t m_wRatioParam = 0;
  std::array<std::uint8_t, feature_layout::kReservedBytes> m_reserved{};
  bool operator==(const FeatureDefinition&) const = default;
};

// bytes points at 24 readable bytes.
inline FeatureDefinition LoadFeatureDefinition(const std::uint8_t* bytes) {
  FeatureDefinition d;
  d.m_wFeature = byteorder::loadLe16(bytes + feature_layout::kFeature);
  d.m_wParam = byteorder::loadLe16(bytes + feature_layout::kParam);
  d.m_wRatioFeature = byteorder::loadLe16(bytes + feature_layout::kRatioFeature);
  d.m_wRatioParam = byteorder::loadLe16(bytes + feature_layout::kRatioParam);
  std::memcpy(d.m_reserved.data(), bytes + feature_layout::kReserved, feature_layout::kReservedBytes);
  return d;
}

inline void StoreFeatureDefinition(std::uint8_t* bytes, const FeatureDefinition& d) {
  byteorder::storeLe16(bytes + feature_layout::kFeature, d.m_wFeature);
  byteorder::storeLe16(bytes + feature_layout::kParam, d.m_wParam);
  byteorder::storeLe16(bytes + feature_layout::kRatioFeature, d.m_wRatioFeature);
  byteorder::storeLe16(bytes + feature_layout::kRatioParam, d.m_wRatioParam);
  std::memcpy(bytes + feature_layout::kReserved, d.m_reserved.data(), feature_layout::kReservedBytes);
}

// True for the principal-component ids 1..1023.
bool IsPCAFeature(unsigned id);
// True for the ids CalcFeature computes; a definition naming any other is refused.
bool IsComputableFeature(unsigned id);
// "PC1", "Peak", "Slice@12", ...; "Unknown" outside every range.
std::string GetFeatureName(unsigned id);
// The name alone for m_wParam 0, else "<name> EL <m_wParam>".
std::string GetFeatureLabel(const FeatureDefinition& d);
