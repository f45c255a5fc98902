/*
 * Plane geometry for outlines on integer points: angles, distances, crossing tests, thinning of
 * polylines and an approximate enclosing ellipse. ReducePolygon calls SimplifyPolyline repeatedly
 * with a growing tolerance, and that function judges points by DistancePointToLine. No state is
 * kept between calls; results go into the caller's vector and the return value is the number of
 * points.
 */
#include "vornlib/features/Geometry.h"

#include <cmath>
#include <limits>

namespace {

constexpr float kTwoPi = 6.2831855f;

float PositiveAngle(float dx, float dy) {
  float a = std::atan2(dy, dx);
  // atan2 gives negative angles below the x axis; direction (0, -1) becomes 3 pi / 2 instead of
  // -pi / 2.
  if (a < 0.0f) a += kTwoPi;
  return a;
}

// Sign of p against the line a-b (cross product).
float SideOf(FloatPoint a, FloatPoint b, FloatPoint p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

FloatPoint ToFloat(IntPoint p) { return {float(p.x), float(p.y)}; }

// The first point between from and to that lies beyond tolerance of their chord.
int FirstOutlier(std::span<const IntPoint> p, int from, int to, float tolerance) {
  for (int l = from + 1; l < to; ++l)
    if (DistancePointToLine(ToFloat(p[from]), ToFloat(p[to]), ToFloat(p[l])) > tolerance) return l;
  return -1;
}

// Half the root of the smallest positive squared spacing of consecutive points.
float StartingTolerance(std::span<const IntPoint> points) {
  std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Widening before the subtraction keeps distant 32-bit coordinates from overflowing.
    const std::int64_t dx = std::int64_t(points[i].x) - points[i - 1].x;
    const std::int64_t dy = std::int64_t(points[i].y) - points[i - 1].y;
    const std::int64_t d = dx * dx + dy * dy;
    if (d > 0 && d < smallest) smallest = d;
  }
  // Reached with fewer than two points or when all of them coincide.
  if (smallest == std::numeric_limits<std::int64_t>::max()) return 2e9f;
  return 0.5f * std::sqrt(float(smallest));
}

}  // namespace

// The signed difference is not wrapped, so it can lie anywhere between -2 pi and 2 pi.
float AngleBetween(FloatPoint a, FloatPoint b, FloatPoint c) {
  return PositiveAngle(c.x - a.x, c.y - a.y) - PositiveAngle(b.x - a.x, b.y - a.y);
}

float DistancePointToLine(FloatPoint a, FloatPoint b, FloatPoint p) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Nearly coincident a and b define no direction, so the distance to a is used instead of
  // dividing by almost 0.
  if (len < 1e-4f) return std::hypot(p.x - a.x, p.y - a.y);
  return std::fabs(dx * (p.y - a.y) - dy * (p.x - a.x)) / len;
}

bool SegmentsCross(FloatPoint a1, FloatPoint a2, FloatPoint b1, FloatPoint b2) {
  // Strict signs mean that segments which only touch, or lie on one line, do not count as
  // crossing.
  return SideOf(a1, a2, b1) * SideOf(a1, a2, b2) < 0.0f &&
         SideOf(b1, b2, a1) * SideOf(b1, b2, a2) < 0.0f;
}

int SimplifyPolyline(std::span<const IntPoint> points, std::vector<IntPoint>& out, float tolerance) {
  // The input must not view out, which is cleared before it is read.
  out.clear();
  const int n = int(points.size());
  if (n <= 2) {
    out.assign(points.begin(), points.end());
    return n;
  }
  out.push_back(points[0]);
  int i = 0;
  for (int k = 2; k <= n - 1;) {
    const int l = FirstOutlier(points, i, k, tolerance);
    if (l < 0) {
      ++k;
      continue;
    }
    out.push_back(points[l]);
    // The outlier becomes the new anchor while k stays, so the shorter chord is tested next. With
    // tolerance 1, (0,0), (10,0), (10,5), (10,10) keeps (10,0) as a corner and drops (10,5).
    i = l;
  }
  out.push_back(points[n - 1]);
  return int(out.size());
}

int ReducePolygon(std::span<const IntPoint> points, std::vector<IntPoint>& out, int maxPoints) {
  float tolerance = StartingTolerance(points);
  // The last try uses about 438 times the starting tolerance. Both end points are always kept, so
  // a limit below 2 cannot be met by two or more points.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int count = SimplifyPolyline(points, out, tolerance);
    if (count <= maxPoints) return count;
    tolerance *= 1.5f;
  }
  out.clear();
  return 0;
}

int FitEllipseToPoints(std::span<const IntPoint> points, std::vector<IntPoint>& out, int m) {
  if (points.empty() || m <= 0) return 0;
  float cx = 0.0f, cy = 0.0f;
  for (const IntPoint& p : points) {
    cx += float(p.x);
    cy += float(p.y);
  }
  cx /= float(points.size());
  cy /= float(points.size());
  float r2 = 0.0f;
  FloatPoint far{cx, cy};
  for (const IntPoint& p : points) {
    const float dx = float(p.x) - cx, dy = float(p.y) - cy;
    if (dx * dx + dy * dy > r2) {
      r2 = dx * dx + dy * dy;
      far = ToFloat(p);
    }
  }
  // All points coincide, so there is no axis to find; out is left untouched.
  if (r2 == 0.0f) return 0;
  const float theta = std::atan2(far.y - cy, far.x - cx);
  float b = 0.0f;
  // b is the largest distance from the long axis through the centre and the farthest point. Points
  // (5,0), (-5,0), (0,3), (0,-3) give a = 5 and b = 3. Points on one line give b = 0 and a flat
  // outline.
  for (const IntPoint& p : points)
    b = std::fmax(b, std::fabs((float(p.x) - cx) * std::sin(-theta) + (float(p.y) - cy) * std::cos(-theta)));
  const float a = std::sqrt(r2);
  out.resize(std::size_t(m));
  for (int k = 0; k < m; ++k) {
    const float s = float(k) * kTwoPi / float(m);
    const float x = std::cos(s) * a * std::cos(theta) - std::sin(s) * b * std::sin(theta) + cx;
    const float y = std::sin(s) * b * std::cos(theta) + std::cos(s) * a * std::sin(theta) + cy;
    out[std::size_t(k)] = {std::int32_t(x + 0.5f), std::int32_t(y + 0.5f)};
  }
  return m;
}
