#pragma once
// Frequency responses of designed sections and the level of a tone in a
// measured signal, for the filter tests.

#include "DeviceClients/Divaro/filters/IirDesign.h"

#include <cmath>
#include <complex>
#include <span>

namespace divaro::test {

inline std::complex<double> SectionResponse(const IirSection& s, double hz, double rateHz) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rateHz);
  return s.g * (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
}

inline double CascadeGain(std::span<const IirSection> sections, double hz, double rateHz) {
  std::complex<double> h = 1.0;
  for (const IirSection& s : sections) h *= SectionResponse(s, hz, rateHz);
  return std::abs(h);
}

inline double Db(double gain) { return 20.0 * std::log10(gain); }

// Amplitude of the component at hz in x (a lock-in over whole samples).
template <class T>
double ToneAmplitude(std::span<const T> x, double hz, double rateHz) {
  double c = 0.0, s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 2.0 * M_PI * hz * double(i) / rateHz;
    c += x[i] * std::cos(w);
    s += x[i] * std::sin(w);
  }
  return 2.0 * std::hypot(c, s) / double(x.size());
}

}  // namespace divaro::test
