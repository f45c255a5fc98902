// Included by ContChannelSweep.h: the sample walks that a painter runs.
#pragma once

#include "vorncontrol/displays/ContScales.h"

#include <cmath>

template <class Point>
void ForEachPolylinePoint(const float* a, std::size_t n, double x, double s, const TraceY& y, Point&& point) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) x += s;
    point(PixelFloor(x), PixelFloor(y(a[i])));
  }
}

template <class Column>
void ForEachMinMaxColumn(ContChannelSweep& r, const float* a, std::size_t n, double x, double s, const TraceY& y,
                         Column&& column) {
  if (n == 0) return;
  if (r.decimationColumn == -1) {
    r.decimationColumn = PixelFloor(x);
    r.decimationMin = r.decimationMax = a[0];
  }
  // floor(x) differs from the column exactly when x leaves [column, column + 1):
  // two compares a sample in place of a floor.
  double lo = r.decimationColumn, hi = lo + 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = a[i];
    if (v > r.decimationMax)
      r.decimationMax = v;
    else if (v < r.decimationMin)
      r.decimationMin = v;
    x += s;
    if (x >= hi || x < lo) {
      const int y1 = PixelTrunc(y(r.decimationMin));
      const int y2 = PixelTrunc(y(r.decimationMax));
      column(r.decimationColumn, std::min(y1, y2), std::max(y1, y2));
      r.decimationColumn = PixelFloor(x);
      lo = r.decimationColumn;
      hi = lo + 1.0;
      r.decimationMin = r.decimationMax = v;
    }
  }
}
