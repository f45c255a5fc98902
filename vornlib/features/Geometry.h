#pragma once
// Plane geometry for the lines, polygons and ellipses that users draw over
// the cluster and waveform displays. Single precision throughout; drawn
// points are integer pairs.

#include <cstdint>
#include <span>
#include <vector>

struct FloatPoint {
  float x;
  float y;
};

struct IntPoint {
  std::int32_t x;
  std::int32_t y;
  bool operator==(const IntPoint&) const = default;
};

// Angle of C - A minus angle of B - A, each in [0, 2 pi); in (-2 pi, 2 pi).
float AngleBetween(FloatPoint a, FloatPoint b, FloatPoint c);
// Distance of p from the infinite line through a and b; |p - a| when a and b
// are closer than 1e-4.
float DistancePointToLine(FloatPoint a, FloatPoint b, FloatPoint p);
// True only for a proper crossing: touching or collinear segments do not cross.
bool SegmentsCross(FloatPoint a1, FloatPoint a2, FloatPoint b1, FloatPoint b2);

// Keeps the points that lie farther than tolerance from the chord of the last
// kept point; the first and last points always stay. Returns out's size.
int SimplifyPolyline(std::span<const IntPoint> points, std::vector<IntPoint>& out, float tolerance);
// SimplifyPolyline with a growing tolerance until at most maxPoints remain;
// 0 (out empty) when 16 attempts do not get there.
int ReducePolygon(std::span<const IntPoint> points, std::vector<IntPoint>& out, int maxPoints);
// Replaces a contour by m points on the ellipse through its farthest point
// with the contour's spread across that axis. Returns m, or 0 (out untouched)
// for no points or points that all coincide.
int FitEllipseToPoints(std::span<const IntPoint> points, std::vector<IntPoint>& out, int m);
