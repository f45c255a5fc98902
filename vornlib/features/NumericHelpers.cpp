/*
 * Three independent helpers: turning a hue into a packed colour, fitting spline coefficients with
 * fixed stack arrays, and filling a DTW cost matrix row by row. Only the last keeps state, two
 * buffers that a call with valid arguments overwrites in full.
 */
#include "vornlib/features/NumericHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

std::uint32_t ColourComponent(double v) {
  // Truncates, so 0.5 becomes 127; the clamp then stops an out-of-range channel from spilling into
  // its neighbour's byte in PackRgb.
  const int c = int(v * 255.0);
  return std::uint32_t(std::clamp(c, 0, 255));
}

std::uint32_t PackRgb(double r, double g, double b) {
  return ColourComponent(r) | ColourComponent(g) << 8 | ColourComponent(b) << 16;
}

float Squared(float x) { return x * x; }

}  // namespace

std::uint32_t HsvToRgb(double h, double s, double v) {
  if (s == 0.0) return PackRgb(v, v, v);
  h = std::min(h, 360.0);
  const double x = h / 60.0;
  // The sector picks which channel is full and which one ramps. Hue 90 with s = v = 1 gives x =
  // 1.5, sector 1, f = 0.5 and q = 0.5, so red 127, green 255, blue 0.
  const int sector = int(x);
  const double f = x - sector;
  const double p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
  switch (sector) {
    case 0: return PackRgb(v, t, p);
    case 1: return PackRgb(q, v, p);
    case 2: return PackRgb(p, v, t);
    case 3: return PackRgb(p, q, v);
    case 4: return PackRgb(t, p, v);
    default: return PackRgb(v, p, q);  // 5, and 6 for a hue of exactly 360
  }
}

int CubicSplineCoefficients(int n, std::span<const float> y, std::span<float> b,
                            std::span<float> c, std::span<float> d) {
  constexpr int kMaxKnots = 128;
  if (n > kMaxKnots || n < 0) return -1;
  const std::size_t un = std::size_t(n);
  if (y.size() < un || b.size() < un || c.size() < un || d.size() < un) return -1;
  if (n == 0) return 0;
  std::array<float, kMaxKnots> alpha{}, mu{}, z{};
  for (int i = 1; i <= n - 2; ++i) alpha[i] = 3.0f * ((y[i + 1] - y[i]) - (y[i] - y[i - 1]));
  for (int i = 1; i <= n - 2; ++i) {
    mu[i] = 0.5f / (2.0f - mu[i - 1]);
    z[i] = (alpha[i] - z[i - 1]) * mu[i];
  }
  constexpr float kThird = 1.0f / 3.0f;
  // c is 0 at both ends: here by assignment, and at c[0] because z[0] and mu[0] keep their initial
  // 0. b and d of the last knot stay unwritten.
  c[un - 1] = 0.0f;
  for (int i = n - 2; i >= 0; --i) {
    c[i] = z[i] - mu[i] * c[i + 1];
    b[i] = (y[i + 1] - y[i]) - (c[i + 1] + 2.0f * c[i]) * kThird;
    d[i] = (c[i + 1] - c[i]) * kThird;
  }
  return 0;
}

DtwMatrix::DtwMatrix()
    : m_cost(new float[std::size_t(kMaxLength) * kMaxLength]),
      m_step(new Step[std::size_t(kMaxLength) * kMaxLength]) {}

float DtwMatrix::Distance(std::span<const float> a, std::span<const float> b, int n) {
  if (n < 1 || n > kMaxLength || a.size() < std::size_t(n) || b.size() < std::size_t(n)) return -1.0f;
  std::fill_n(m_cost.get(), std::size_t(kMaxLength) * kMaxLength, 0.0f);
  std::fill_n(m_step.get(), std::size_t(kMaxLength) * kMaxLength, kDiagonal);
  Cost(0, 0) = Squared(a[0] - b[0]);
  for (int i = 1; i < n; ++i) {
    Cost(i, 0) = Squared(a[i] - b[0]) + Cost(i - 1, 0);
    m_step[std::size_t(i) * kMaxLength] = kVertical;
  }
  for (int j = 1; j < n; ++j) {
    Cost(0, j) = Squared(b[j] - a[0]) + Cost(0, j - 1);
    m_step[std::size_t(j)] = kHorizontal;
  }
  for (int i = 1; i < n; ++i) {
    for (int j = 1; j < n; ++j) {
      float best = Cost(i - 1, j - 1);
      Step step = kDiagonal;
      // The strict comparison keeps the diagonal on a tie. For a = {0, 1} and b = {1, 1} the last
      // cell sees 1 diagonally, 1 horizontally and 2 vertically, adds 0 and gives 1.
      if (Cost(i, j - 1) < best) best = Cost(i, j - 1), step = kHorizontal;
      if (Cost(i - 1, j) < best) best = Cost(i - 1, j), step = kVertical;
      Cost(i, j) = Squared(a[i] - b[j]) + best;
      m_step[std::size_t(i) * kMaxLength + std::size_t(j)] = step;
    }
  }
  return Cost(n - 1, n - 1);
}
