#include "vornlib/features/FeaturePlane.h"

bool FeaturePlane::Feature(const FeatureSpace& space, std::size_t index, std::size_t slot, float& value) {
  // A known slot was found in the space before; the spaces do not change
  // while a spike is sorted.
  if (slot < kCached && Known(slot)) {
    value = m_values[slot];
    return true;
  }
  const FeatureDefinition* d = space.GetFeature(index);
  if (!d || slot >= kCached) return false;
  m_values[slot] = space.CalcFeatureValue(*d, m_spike);
  m_known |= std::uint64_t(1) << slot;
  value = m_values[slot];
  return true;
}

bool FeaturePlane::FindPoint(std::uint8_t selector, FloatPoint& p) {
  float x, y;
  if (!Coordinates(selector, x, y)) return false;
  // One store of the pair: callers read the point back whole, and two float
  // stores read as one stall the load.
  p = {x, y};
  return true;
}

bool FeaturePlane::Coordinates(std::uint8_t selector, float& x, float& y) {
  if (selector == 0 && !Known(0) && !Known(1)) {
    const FeatureDefinition* a = m_plane.GetFeature(0);
    const FeatureDefinition* b = m_plane.GetFeature(1);
    if (a && b && m_plane.CalcPCAPair(*a, *b, m_spike, m_values[0], m_values[1])) m_known |= 3u;
  }
  if (selector == 0) return Feature(m_plane, 0, 0, x) && Feature(m_plane, 1, 1, y);
  const std::size_t xi = selector >> 4;
  std::size_t yi = selector & 0x0F;
  if (m_trodal.GetNumFeatures() != std::size_t(m_trodality)) yi += std::size_t(m_trodality);
  // Index 0 names no feature; the slots after the plane's two hold the trodal ones.
  if (xi == 0 || (selector & 0x0F) == 0) return false;
  return Feature(m_trodal, xi - 1, 1 + xi, x) && Feature(m_trodal, yi - 1, 1 + yi, y);
}
