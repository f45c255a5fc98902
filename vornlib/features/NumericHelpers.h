#pragma once
// Numeric helpers of the displays and the template sorters: the colour scale,
// the dynamic-time-warping distance of two waveforms and natural cubic-spline
// coefficients.

#include <cstdint>
#include <memory>
#include <span>

// Red in bits 0-7, green 8-15, blue 16-23. Hue in degrees (0 to 360),
// saturation and value 0 to 1.
std::uint32_t HsvToRgb(double hue, double saturation, double value);

// Coefficients of the natural spline through y at unit spacing:
// y[i] + b[i] t + c[i] t^2 + d[i] t^3 on [i, i + 1]. -1 (nothing written)
// when n > 128, n < 0 or an array is shorter than n; else 0.
int CubicSplineCoefficients(int n, std::span<const float> y, std::span<float> b,
                            std::span<float> c, std::span<float> d);

// One accumulated-cost matrix of waveform lengths up to 224, with the step
// choices beside it. About 250 KB: make one per comparison run and reuse it.
class DtwMatrix {
 public:
  static constexpr int kMaxLength = 224;

  DtwMatrix();
  // Squared-difference DTW distance of the first n samples, diagonal,
  // horizontal and vertical steps, no window. -1 when n is outside 1..224 or
  // a waveform holds fewer than n samples.
  float Distance(std::span<const float> a, std::span<const float> b, int n);

 private:
  enum Step : std::uint8_t { kDiagonal, kHorizontal, kVertical };
  float& Cost(int i, int j) { return m_cost[std::size_t(i) * kMaxLength + std::size_t(j)]; }

  std::unique_ptr<float[]> m_cost;
  std::unique_ptr<Step[]> m_step;
};
