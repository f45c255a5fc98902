#pragma once
// Private to the polygon and ellipse sorters: the point of one spike in the
// feature plane a unit selects, each feature computed once and only when a
// unit asks for it.
//
// Selector 0: features 1 and 2 of the 2-D space. Otherwise the high four bits
// are the 1-based index of x and the low four bits that of y in the trodal
// space, y offset by the trodality when that space's size differs from it.

#include "vornlib/features/FeatureSpace.h"
#include "vornlib/features/Geometry.h"

#include <array>
#include <cstdint>
#include <span>

class FeaturePlane {
 public:
  FeaturePlane(const FeatureSpace& plane, const FeatureSpace& trodal, int trodality,
               const SpikeEvent& spike)
      : m_plane(plane), m_trodal(trodal), m_trodality(trodality), m_spike(spike) {}

  // False when the selector names a feature the spaces do not have.
  bool Point(std::uint8_t selector, FloatPoint& p) {
    // Most units share the default plane: after the first, its point is known.
    if (selector == 0 && (m_known & 3u) == 3u) {
      p = {m_values[0], m_values[1]};
      return true;
    }
    return FindPoint(selector, p);
  }

 private:
  static constexpr std::size_t kCached = 2 + 15 + 4 + 15;
  bool FindPoint(std::uint8_t selector, FloatPoint& p);
  bool Coordinates(std::uint8_t selector, float& x, float& y);
  bool Known(std::size_t slot) const { return (m_known >> slot) & 1u; }
  bool Feature(const FeatureSpace& space, std::size_t index, std::size_t slot, float& value);

  const FeatureSpace& m_plane;
  const FeatureSpace& m_trodal;
  int m_trodality;
  const SpikeEvent& m_spike;

  // Built once per spike: values are read only once their bit is set, so
  // they are left uninitialised.
  std::array<float, kCached> m_values;
  std::uint64_t m_known = 0;
  static_assert(kCached <= 64, "one bit per cached feature");
};
