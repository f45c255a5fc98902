/*
 * Sorts a spike by placing it in each unit's feature plane and testing whether the point falls
 * inside that unit's rotated ellipse. Classify builds one FeaturePlane per spike, asks it for the
 * point each unit's selector names, and hands that point with a cached cosine and sine to
 * ContainsRotated. The ellipse stays a raw byte block throughout, with fields read out by offset
 * when a test needs them. Classify reaches the rotation cache under the unit lock, which therefore
 * guards it as well as the records.
 */
#include "vornlib/sorting/SorterEllipse2D.h"

#include "vornlib/features/FeaturePlane.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <cmath>
#include <cstring>

namespace {

// Copying the bytes avoids reading a float through a pointer into a byte array, which has no float
// alignment.
float FloatAt(const std::array<std::uint8_t, ellipse_layout::kBytes>& b, std::size_t off) {
  float f;
  std::memcpy(&f, b.data() + off, sizeof f);
  return f;
}

}  // namespace

Ellipse2DUnitInfo::Ellipse2DUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit)
    : UnitInfo(sourceId, channel, unit) {
  m_wSortMethod = sort_method::kEllipse2D;
  m_nTrodality = 0;
}

bool Ellipse2DUnitInfo::SetEllipse(std::span<const std::uint8_t> payload) {
  if (payload.size() < ellipse_layout::kBytes) return false;
  std::memcpy(m_ellipse.data(), payload.data(), ellipse_layout::kBytes);
  return true;
}

bool Ellipse2DUnitInfo::Contains(FloatPoint p) const {
  const double th = FloatAt(m_ellipse, ellipse_layout::kAngle);
  return ContainsRotated(p, std::cos(th), std::sin(th));
}

// The cosine and sine must belong to this block's own angle, since the angle stored here is only
// checked for being finite.
bool Ellipse2DUnitInfo::ContainsRotated(FloatPoint p, double c, double s) const {
  using namespace ellipse_layout;
  const double a = FloatAt(m_ellipse, kAxisA), b = FloatAt(m_ellipse, kAxisB), th = FloatAt(m_ellipse, kAngle);
  // Phrased as a negated conjunction so that a NaN axis is rejected too.
  if (!(a > 0 && b > 0 && std::isfinite(a) && std::isfinite(b) && std::isfinite(th))) return false;
  const double dx = p.x - double(FloatAt(m_ellipse, kCentreX)), dy = p.y - double(FloatAt(m_ellipse, kCentreY));
  // Turns the offset into the ellipse's own axes and scales each to 1. With a = 2, b = 1 and a
  // quarter turn (c = 0, s = 1), the offset (0, 2) gives u = 1, v = 0 and is inside, while (2, 0)
  // gives v = -2 and is outside.
  const double u = (dx * c + dy * s) / a, v = (-dx * s + dy * c) / b;
  return u * u + v * v <= 1.0;
}

int Ellipse2DUnitInfo::SendDefinition(RequestSender& requester) const {
  auto vdp =
      vdp::buildCmd({m_cSourceId, vdp_param::UNIT_ELLIPSE, VDPSUBTYPE_REQ, m_cUnit, m_wChannel, 0}, m_ellipse);
  if (!vdp) return -1;
  return requester.SendRequest(reinterpret_cast<const VDPHeader*>(vdp->data()));
}

SorterEllipse2D::SorterEllipse2D(std::uint8_t sourceId) : UnitSorter(sourceId, sort_method::kEllipse2D) {}

int SorterEllipse2D::Classify(std::span<std::uint8_t> spike) {
  if (spike.size() < vdp_layout::kHeaderBytes) return 0;
  spike[vdp_layout::kUnit] = 0;
  const SpikeEvent event(spike);
  if (!event.ok()) return 0;
  const std::uint16_t ch = event.channel();
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  const std::span<const Ellipse2DUnitInfo> records = m_units.Records(ch);
  // Must be set before points are requested, so that features needing a PCA can get it from this
  // sorter's GetPCA.
  m_featureSpace.m_pPCASupplier = this;
  FeaturePlane plane(m_featureSpace, m_trodalFeatureSpace, m_nTrodality, event);
  for (std::size_t u = 1; u < records.size(); ++u) {
    const Ellipse2DUnitInfo& r = records[u];
    if (!r.m_bEnabled || r.m_wSortMethod != sort_method::kEllipse2D || r.m_cUnit != u) continue;
    FloatPoint p;
    // A unit whose point cannot be formed is passed over, and later units still get their turn.
    if (!plane.Point(r.Selector(), p)) continue;
    const Rotation& rot = RotationOf(r, u);
    if (!r.ContainsRotated(p, rot.c, rot.s)) continue;
    spike[vdp_layout::kUnit] = std::uint8_t(u);
    return int(u);
  }
  return 0;
}

const SorterEllipse2D::Rotation& SorterEllipse2D::RotationOf(const Ellipse2DUnitInfo& r, std::size_t u) {
  // Slots go by unit number alone, so the same unit on two channels shares one and recomputes it
  // whenever their angles differ. The returned reference is good only until the next call for that
  // slot.
  Rotation& rot = m_rotations[u % m_rotations.size()];
  std::uint32_t bits;
  std::memcpy(&bits, r.m_ellipse.data() + ellipse_layout::kAngle, sizeof bits);
  if (rot.known && rot.angleBits == bits) return rot;
  const double th = FloatAt(r.m_ellipse, ellipse_layout::kAngle);
  rot = {bits, true, std::cos(th), std::sin(th)};
  return rot;
}

bool SorterEllipse2D::SetEllipse(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  Ellipse2DUnitInfo parsed(m_cSourceId, ch, u);
  if (!parsed.SetEllipse(payload)) return false;
  if (u == 0) return true;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  // The lock spans the count and the change, so no other thread can add or remove the unit in
  // between.
  if (GetNumUnits(ch) < u) return AddUnit(parsed);
  // Only the block is replaced, which keeps the unit's other settings, such as its enable flag.
  if (Ellipse2DUnitInfo* r = Find(ch, u)) r->m_ellipse = parsed.m_ellipse;
  return true;
}
