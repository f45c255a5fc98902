/*
 * Stores contours in a feature plane, fits them to member spikes and sorts new spikes by which
 * contour holds their point. A received payload and a fitted ellipse both end in SetContour, which
 * derives the centroid and the point box that the containment and distance tests read later. The
 * payload header is kept as raw bytes, so the feature selector and the optional box are read from
 * it on demand and go out again with SendDefinition. The sorter reads and changes its unit records
 * under the unit table's recursive lock.
 */
#include "vornlib/sorting/SorterPolygon2D.h"

#include "vornlib/features/FeaturePlane.h"
#include "vornlib/features/MedianFinder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using namespace polygon_layout;

// Copies the bytes because a payload float may lie at an address not aligned for float, and a
// pointer cast would also break the aliasing rules.
float LoadFloat(const std::uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

void StoreFloat(std::uint8_t* p, float f) { std::memcpy(p, &f, sizeof f); }

// +1 when p lies left of a->b, else -1: a point on the line counts as negative.
int Side(FloatPoint a, FloatPoint b, FloatPoint p) {
  // Compares the two products of the cross product. With a (0,0), b (1,0) and p (0,1) it is 1 > 0,
  // so p is on the left and the result is +1.
  return (b.x - a.x) * (p.y - a.y) > (p.x - a.x) * (b.y - a.y) ? 1 : -1;
}

// Parity of the contour edges that the segment p->far crosses. An edge is
// crossed only when its ends lie on different sides of the segment, so each
// vertex's side is found once and the edge's own test runs only for those
// edges: the same count as testing every edge in full, with no wrap-around
// index per edge.
bool OddCrossings(std::span<const FloatPoint> contour, FloatPoint p, FloatPoint far) {
  // The code below reads the first and last vertex, so an empty contour must leave here; it
  // contains nothing.
  if (contour.empty()) return false;
  const int first = Side(p, far, contour[0]);
  int previous = first;
  bool odd = false;
  // Take the square (0,0) (2,0) (2,2) (0,2), p (1,1) and far (52,1). The vertex sides are -1, -1,
  // +1, +1, so only the right edge and the closing left edge get the second test. The right edge
  // separates p from far and the left one does not: one crossing, odd, inside.
  for (std::size_t i = 1; i < contour.size(); ++i) {
    const int side = Side(p, far, contour[i]);
    if (side != previous && Side(contour[i - 1], contour[i], p) != Side(contour[i - 1], contour[i], far)) odd = !odd;
    previous = side;
  }
  // The contour is stored open, so the edge from the last vertex back to the first is tested here.
  // If the last vertex repeats the first, both sides agree and the edge adds no crossing.
  const FloatPoint last = contour.back();
  if (previous != first && Side(last, contour[0], p) != Side(last, contour[0], far)) odd = !odd;
  return odd;
}

// An ellipse: centre, half-axes a and b, and the angle of a in radians. The default is a single
// point at the origin.
struct Fit {
  float cx = 0, cy = 0, a = 0, b = 0, theta = 0;
};

struct Cov {
  double sxx = 0, syy = 0, sxy = 0;
};

// The centre is passed in because RobustFit measures about medians, not means. The divisor is n -
// 1, but 1 for a single point, which avoids a division by zero.
Cov CovarianceAbout(std::span<const FloatPoint> pts, double cx, double cy) {
  Cov c;
  for (FloatPoint p : pts) {
    const double dx = p.x - cx, dy = p.y - cy;
    c.sxx += dx * dx, c.syy += dy * dy, c.sxy += dx * dy;
  }
  const double div = pts.size() > 1 ? double(pts.size() - 1) : 1.0;
  c.sxx /= div, c.syy /= div, c.sxy /= div;
  return c;
}

// Orientation of the major axis. With no covariance the axes are the
// coordinate axes, and the major one is the wider coordinate.
double MajorAngle(const Cov& c, double lambda1) {
  if (c.sxy == 0) return c.sxx >= c.syy ? 0.0 : std::numbers::pi / 2;
  return std::atan((lambda1 - c.sxx) / c.sxy);
}

// Closed-form eigenvalues of the symmetric 2x2 matrix, the larger first. For sxx = syy = 2 and sxy
// = 1, m is 2 and r is 1, giving 3 and 1, and MajorAngle then returns atan(1), 45 degrees.
void Eigen(const Cov& c, double& l1, double& l2) {
  const double m = (c.sxx + c.syy) / 2, r = std::sqrt((c.sxx - c.syy) * (c.sxx - c.syy) / 4 + c.sxy * c.sxy);
  l1 = m + r;
  // Rounding can push the smaller value just below zero for points on a line, and its square root
  // would then be NaN.
  l2 = std::max(m - r, 0.0);
}

Fit StandardFit(std::span<const FloatPoint> pts) {
  double sx = 0, sy = 0;
  for (FloatPoint p : pts) sx += p.x, sy += p.y;
  Fit f;
  // Also catches an empty span before the division by its size.
  if (sx == 0 && sy == 0) return f;
  const double cx = sx / double(pts.size()), cy = sy / double(pts.size());
  const Cov c = CovarianceAbout(pts, cx, cy);
  double l1, l2;
  Eigen(c, l1, l2);
  return {float(cx), float(cy), float(std::sqrt(l1)), float(std::sqrt(l2)), float(MajorAngle(c, l1))};
}

// The covariance about the medians supplies only the angle. The half-axes are medians of the
// absolute distances along the rotated axes, so a few distant points stretch them less than they
// stretch a standard deviation.
Fit RobustFit(std::span<const FloatPoint> pts) {
  MedianFinder mf;
  std::vector<float> xs, ys;
  for (FloatPoint p : pts) xs.push_back(p.x), ys.push_back(p.y);
  const float cx = mf.Median(xs), cy = mf.Median(ys);
  Fit f;
  if (cx == 0 && cy == 0) return f;
  const Cov c = CovarianceAbout(pts, cx, cy);
  double l1, l2;
  Eigen(c, l1, l2);
  const double th = MajorAngle(c, l1), ct = std::cos(th), st = std::sin(th);
  // Reuses xs and ys for the rotated distances. Each entry is rewritten from pts, so the order the
  // vectors were left in has no effect.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double dx = pts[i].x - cx, dy = pts[i].y - cy;
    xs[i] = float(std::abs(dx * ct + dy * st));
    ys[i] = float(std::abs(-dx * st + dy * ct));
  }
  return {cx, cy, mf.Median(xs), mf.Median(ys), float(th)};
}

}  // namespace

Polygon2DUnitInfo::Polygon2DUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit, int trodality)
    : UnitInfo(sourceId, channel, unit) {
  m_wSortMethod = sort_method::kPolygon2D;
  m_bEnabled = false;
  m_nTrodality = trodality;
}

// The one place that replaces m_points, keeping centroid and point box in step with them. The
// centroid is the mean of the vertices, not of the enclosed area, so densely placed vertices pull
// it towards them.
void Polygon2DUnitInfo::SetContour(std::vector<FloatPoint> points) {
  m_points = std::move(points);
  double sx = 0, sy = 0;
  Box box{0, 0, 0, 0};
  // Starts from the first vertex; starting from zero would stretch the box of a distant contour to
  // the origin.
  if (!m_points.empty()) box = {m_points[0].x, m_points[0].x, m_points[0].y, m_points[0].y};
  for (FloatPoint p : m_points) {
    sx += p.x, sy += p.y;
    box = {std::min(box.xMin, p.x), std::max(box.xMax, p.x), std::min(box.yMin, p.y), std::max(box.yMax, p.y)};
  }
  const double n = m_points.empty() ? 1.0 : double(m_points.size());
  m_fCentroidX = float(sx / n);
  m_fCentroidY = float(sy / n);
  m_bCentroidValid = true;
  m_pointBox = box;
}

bool Polygon2DUnitInfo::SetPolygon(std::span<const std::uint8_t> payload) {
  if (payload.size() < kHeaderBytes) return false;
  const std::int32_t count = std::int32_t(byteorder::loadLe32(payload.data() + kCount));
  // Dividing the bytes present keeps a huge count from overflowing a product. A 48-byte payload
  // has (48 - 24) / 8 = 3 points, so a count of 3 passes and 4 is refused. Surplus bytes are
  // ignored.
  if (count < 0 || (payload.size() - kHeaderBytes) / kPointBytes < std::size_t(count)) return false;
  std::vector<FloatPoint> points(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::uint8_t* p = payload.data() + kHeaderBytes + i * kPointBytes;
    points[i] = {LoadFloat(p), LoadFloat(p + 4)};
  }
  // The record is first touched here, after the last check and with the points already read.
  std::memcpy(m_header.data(), payload.data(), kHeaderBytes);
  SetContour(std::move(points));
  return true;
}

void Polygon2DUnitInfo::SetPoints(std::span<const FloatPoint> points) {
  m_featurePoints.assign(points.begin(), points.end());
}

Polygon2DUnitInfo::Box Polygon2DUnitInfo::BoundingBox() const {
  if (!HasBox()) return m_pointBox;
  const float y1 = LoadFloat(m_header.data() + kBoxY1), y2 = LoadFloat(m_header.data() + kBoxY2);
  return {LoadFloat(m_header.data() + kBoxXMin), LoadFloat(m_header.data() + kBoxXMax), std::min(y1, y2),
          std::max(y1, y2)};
}

bool Polygon2DUnitInfo::Contains(FloatPoint p) const {
  const Box box = BoundingBox();
  // One branch for the four bounds: which of them fails varies from spike to
  // spike and defeats prediction.
  const bool inBox = (box.xMin <= p.x) & (p.x <= box.xMax) & (box.yMin <= p.y) & (p.y <= box.yMax);
  if (!inBox) return false;
  // The ray runs level to the right and ends 50 past the box, so it leaves a contour that the box
  // bounds. With a right edge at 2 the far end is at x = 52.
  return OddCrossings(m_points, p, {box.xMax + 50.0f, p.y});
}

bool Polygon2DUnitInfo::ComputeFromSpikes() {
  if (m_spikes.empty()) return false;
  const std::size_t trod = std::size_t(std::max(m_nTrodality, 1));
  // Spikes and feature points both come in groups of one per electrode. With trodality 4, 12
  // spikes and 8 points, n is min(3, 2) = 2, and points 0 and 4 are used.
  const std::size_t n = std::min(m_spikes.size() / trod, m_featurePoints.size() / trod);
  std::vector<FloatPoint> pts(n);
  for (std::size_t i = 0; i < n; ++i) pts[i] = m_featurePoints[i * trod];
  Fit f = pts.empty() ? Fit{} : m_bPolygonRobust ? RobustFit(pts) : StandardFit(pts);
  f.a *= m_fPolygonScale;
  f.b *= m_fPolygonScale;
  std::vector<FloatPoint> contour(kFittedPoints);
  const float ct = std::cos(f.theta), st = std::sin(f.theta);
  for (int i = 0; i < kFittedPoints; ++i) {
    // The step is 2 pi / 32, so i = 8 is a quarter turn and i = 31 stops one step short of the
    // start, which the implied closing edge joins.
    const float t = float(i) * 0.19634955f;
    const float p = f.a * std::cos(t), q = f.b * std::sin(t);
    contour[std::size_t(i)] = {f.cx + p * ct - q * st, f.cy + p * st + q * ct};
  }
  SetContour(std::move(contour));
  // The header must describe the new contour, or BoundingBox would go on using an older box. This
  // follows SetContour because it reads the m_pointBox computed there. The selector byte is left
  // as it was.
  byteorder::storeLe32(m_header.data() + kCount, std::uint32_t(kFittedPoints));
  m_header[kBoxFlag] = 1;
  StoreFloat(m_header.data() + kBoxXMin, m_pointBox.xMin);
  StoreFloat(m_header.data() + kBoxXMax, m_pointBox.xMax);
  StoreFloat(m_header.data() + kBoxY1, m_pointBox.yMax);
  StoreFloat(m_header.data() + kBoxY2, m_pointBox.yMin);
  return true;
}

int Polygon2DUnitInfo::SendDefinition(RequestSender& requester) const {
  std::vector<std::uint8_t> payload(m_header.begin(), m_header.end());
  payload.resize(kHeaderBytes + kPointBytes * m_points.size());
  // The count is written from m_points, not taken from the stored header, so it matches the points
  // that follow.
  byteorder::storeLe32(payload.data() + kCount, std::uint32_t(m_points.size()));
  for (std::size_t i = 0; i < m_points.size(); ++i) {
    StoreFloat(payload.data() + kHeaderBytes + i * kPointBytes, m_points[i].x);
    StoreFloat(payload.data() + kHeaderBytes + i * kPointBytes + 4, m_points[i].y);
  }
  auto vdp = vdp::buildCmd({m_cSourceId, vdp_param::UNIT_POLYGON, VDPSUBTYPE_REQ, m_cUnit, m_wChannel, 0}, payload);
  if (!vdp) return -1;
  return requester.SendRequest(reinterpret_cast<const VDPHeader*>(vdp->data()));
}

SorterPolygon2D::SorterPolygon2D(std::uint8_t sourceId) : UnitSorter(sourceId, sort_method::kPolygon2D) {
  m_nOverlapMode = 1;
}

int SorterPolygon2D::Classify(std::span<std::uint8_t> spike) {
  if (spike.size() < vdp_layout::kHeaderBytes) return 0;
  // Tested before the unit byte is cleared, since clearing would erase the mark.
  if (spike[vdp_layout::kUnit] == vdp::kSpikeInvalid) return vdp::kSpikeInvalid;
  // Cleared early so that each later exit without a match leaves the spike as unit 0.
  spike[vdp_layout::kUnit] = 0;
  const SpikeEvent event(spike);
  if (!event.ok()) return 0;
  const std::uint16_t ch = event.channel();
  int result = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
    const std::span<const Polygon2DUnitInfo> records = m_units.Records(ch);
    m_featureSpace.m_pPCASupplier = this;
    FeaturePlane plane(m_featureSpace, m_trodalFeatureSpace, m_nTrodality, event);
    float best = 0;
    for (std::size_t u = 1; u < records.size(); ++u) {
      const Polygon2DUnitInfo& r = records[u];
      // Skips a record whose own channel, number or method disagrees with the slot it sits in.
      if (r.m_wSortMethod != sort_method::kPolygon2D || r.m_wChannel != ch || r.m_cUnit != u) continue;
      FloatPoint p;
      // Each unit names its own feature plane through its selector, so the point is asked for per
      // unit. A unit whose plane yields no point is passed over.
      if (!plane.Point(r.Selector(), p) || !r.Contains(p)) continue;
      const float dx = r.m_fCentroidX - p.x, dy = r.m_fCentroidY - p.y, d = dx * dx + dy * dy;
      // The first hit is taken whatever its distance, as best is not yet meaningful. Later ones
      // must be strictly nearer, so a tie stays with the lower unit. With squared distances 4 for
      // unit 1 and 1 for unit 2, mode 0 gives unit 1 and mode 1 gives unit 2.
      if (result != 0 && !(d < best)) continue;
      result = int(u);
      best = d;
      if (m_nOverlapMode == 0) break;
    }
  }
  spike[vdp_layout::kUnit] = std::uint8_t(result);
  return result;
}

bool SorterPolygon2D::SetPolygon(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload) {
  // Parsing into a separate record checks the payload before the lock is taken, and that record
  // becomes the new unit if one is needed.
  Polygon2DUnitInfo parsed(m_cSourceId, ch, u, m_nTrodality);
  if (!parsed.SetPolygon(payload)) return false;
  if (u == 0) return true;
  std::lock_guard<std::recursive_mutex> lock(m_units.m_lock);
  if (GetNumUnits(ch) < u) return AddUnit(parsed);
  // Checked above: the payload cannot be refused now.
  if (Polygon2DUnitInfo* r = Find(ch, u)) (void)r->SetPolygon(payload);
  return true;
}
