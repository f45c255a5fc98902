#pragma once
// Digital lowpass and highpass filters of the Divaro filter bank, designed as
// cascades of second-order sections from tables of normalised analog
// prototypes (Butterworth, Bessel, Elliptic with 1 dB ripple).

namespace divaro {

// Working form: G (u0 + u1 s + u2 s^2) / (1 + d1 s + d2 s^2).
struct AnalogSection {
  double G, u0, u1, u2, d1, d2;
};

// H(z) = g (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), b0 = 1.
struct IirSection {
  double g, b0, b1, b2, a1, a2;
};

enum IirFilterType { kButterworth = 1, kBessel = 2, kElliptic = 3 };
enum IirFilterKind { kLowpass = 1, kHighpass = 2 };

enum IirDesignResult {
  kIirDesignOk = 0,
  kIirBadOrder = 1,         // not even or outside 2..12
  kIirNoPrototype = 2,      // no table section for this order and section
  kIirBadKind = 3,          // not lowpass or highpass
  kIirCutoffTooHigh = 4,    // at or above half the sampling rate
  kIirUnstableSection = 5,  // a designed section has a pole on or outside the unit circle
  kIirBadType = 6,          // not Butterworth, Bessel or Elliptic
};

constexpr int kIirMaxOrder = 12;
constexpr int kIirMaxSections = kIirMaxOrder / 2;

// Fills out[0 .. order/2 - 1]; returns an IirDesignResult. On failure the
// sections before the failing one may have been written.
int DesignIirSections(IirSection* out, int order, int type, int kind, double cutoffHz, double rateHz);

// Matched-z mapping (z = e^{sT} for every root), the gain set so that the
// digital section's DC behaviour matches the analog one.
void MapSectionToZ(const AnalogSection& analog, IirSection& digital, double T);

}  // namespace divaro
