/*
 * Turns one spike into feature values or a point in a plane, each value being computed once and
 * then kept in its slot.
 */
#include "vornlib/FeaturePlane.h"

// A slot is looked up without its space or index, so it must stand for one feature throughout.
bool FeaturePlane::Feature(const FeatureSpace& space, std::size_t index, std::size_t slot, float& value) {
  const FeatureDefinition* d = space.GetFeature(index);
  if (!d || slot >= kCached) return false;
  if (!m_known[slot]) {
    m_values[slot] = space.CalcFeatureValue(*d, m_spike);
    m_known[slot] = true;
  }
  value = m_values[slot];
  return true;
}

bool FeaturePlane::Point(std::uint8_t selector, FloatPoint& p) {
  if (selector == 0 && !m_known[0] && !m_known[1]) {
    const FeatureDefinition* x = m_plane.GetFeature(0);
    const FeatureDefinition* y = m_plane.GetFeature(1);
    if (x && y && m_plane.CalcPCAPair(*x, *y, m_spike, m_values[0], m_values[1])) m_known[0] = m_known[1] = true;
  }
  if (selector == 0) return Feature(m_plane, 0, 0, p.x) && Feature(m_plane, 1, 1, p.y);
  // With trodality 4 and 8 trodal features, selector 0x23 gives xi 2 and yi 3 + 4 = 7: features 1
  // and 6, slots 3 and 8.
  const std::size_t xi = selector >> 4;
  std::size_t yi = selector & 0x0F;
  if (m_trodal.GetNumFeatures() != std::size_t(m_trodality)) yi += std::size_t(m_trodality);
  // Index 0 names no feature; the slots after the plane's two hold the trodal ones.
  if (xi == 0 || (selector & 0x0F) == 0) return false;
  return Feature(m_trodal, xi - 1, 1 + xi, p.x) && Feature(m_trodal, yi - 1, 1 + yi, p.y);
}
