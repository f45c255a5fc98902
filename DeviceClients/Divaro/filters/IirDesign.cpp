/*
 * Turns an order, a type, a kind, a cutoff and a rate into digital second-order sections. For each
 * section DesignIirSections takes a normalised lowpass prototype, inverts it for a highpass,
 * scales it to the cutoff, maps it to z and checks its poles. Butterworth and Elliptic go through
 * the bilinear transform, Bessel through the matched-z mapping. Inversion has to come before
 * scaling, because s -> 1/s keeps the edge in place only while it lies at omega = 1. Nothing is
 * kept between calls.
 */
#include "DeviceClients/Divaro/filters/IirDesign.h"

#include <cmath>

namespace divaro {

namespace {

// Prototype lowpass sections, -3 dB (Butterworth, Bessel) or the ripple edge
// (Elliptic, 1 dB) at omega = 1; indexed by order/2 - 1, then section.
struct Prototype {
  // Stands for (1 + u2 s^2) / (1 + d1 s + d2 s^2); u2 is 0 for Bessel, which has no finite zeros.
  double u2, d1, d2;
};

constexpr Prototype kBesselTable[6][6] = {
    {{0, 1.361654, 0.618034}},
    {{0, 1.339664, 0.488904}, {0, 0.774254, 0.388991}},
    {{0, 1.221734, 0.388718}, {0, 0.968607, 0.350473}, {0, 0.513054, 0.275641}},
    {{0, 1.11125, 0.316161}, {0, 0.975366, 0.297924}, {0, 0.720236, 0.262125}, {0, 0.372765, 0.208745}},
    {{0, 1.021499, 0.264964},
     {0, 0.939275, 0.254934},
     {0, 0.781532, 0.235149},
     {0, 0.560356, 0.205909},
     {0, 0.288318, 0.166512}},
    {{0, 0.948908, 0.227595},
     {0, 0.894879, 0.221511},
     {0, 0.789953, 0.209464},
     {0, 0.640003, 0.19164},
     {0, 0.452546, 0.168086},
     {0, 0.232862, 0.137889}},
};

constexpr Prototype kEllipticTable[6][6] = {
    {{0.001017, 0.994603, 0.90656}},
    {{0.026091, 2.276772, 3.289813}, {0.142774, 0.258381, 1.009197}},
    {{0.052929, 2.990838, 5.508885}, {0.332159, 0.443972, 1.498899}, {0.529063, 0.082338, 1.003943}},
    {{0.065191, 3.289942, 6.644266},
     {0.415274, 0.499674, 1.784259},
     {0.695302, 0.12653, 1.143868},
     {0.80941, 0.027238, 1.001341}},
    {{0.069688, 3.398181, 7.086114},
     {0.444653, 0.517389, 1.900155},
     {0.748612, 0.134654, 1.212283},
     {0.886205, 0.040168, 1.045732},
     {0.93207, 0.009055, 1.000447}},
    {{0.071232, 3.43525, 7.241268},
     {0.454589, 0.523176, 1.941448},
     {0.765807, 0.136565, 1.237964},
     {0.908245, 0.041937, 1.066146},
     {0.960602, 0.013165, 1.014991},
     {0.976864, 0.003013, 1.000149}},
};

constexpr double kEllipticDcGain = 0.891251;  // -1 dB: DC at the bottom of the ripple

double RoundTo6(double v) { return std::round(v * 1e6) / 1e6; }

bool IsValidOrder(int order) { return order >= 2 && order <= kIirMaxOrder && order % 2 == 0; }

// The tables are complete for every valid order; false where a section has
// no prototype row.
bool PrototypeSection(int type, int order, int i, AnalogSection& s) {
  // Order 6 gives row 2 with three filled sections. The order must have passed IsValidOrder before
  // it is used as an index.
  const int row = order / 2 - 1;
  if (i < 0 || i >= order / 2) return false;
  s = {1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
  if (type == kButterworth) {
    // Order 2 gives 2 cos(pi/4) = 1.414214, order 4 gives 1.847759 and 0.765367; rounding keeps
    // these to the six decimals of the tables.
    s.d1 = RoundTo6(2.0 * std::cos((2 * i + 1) * M_PI / (2.0 * order)));
    s.d2 = 1.0;
    return true;
  }
  // Every type other than Bessel lands on the elliptic table here, so the caller has to reject
  // unknown types first.
  const Prototype& p = type == kBessel ? kBesselTable[row][i] : kEllipticTable[row][i];
  // Entries left out of a short row are zero-initialised, so a zero d2 marks a section that does
  // not exist.
  if (p.d2 == 0.0) return false;
  s.u2 = p.u2;
  s.d1 = p.d1;
  s.d2 = p.d2;
  return true;
}

// s -> 1/s, renormalised to a denominator 1 + d1 s + d2 s^2.
void ToHighpass(int type, AnalogSection& s) {
  const double d1 = s.d1, d2 = s.d2;
  if (type == kElliptic) {
    // Inversion gives (u2 + s^2) / (d2 + d1 s + s^2); taking u2 and d2 out puts u2 / d2 into G and
    // needs a non-zero u2.
    s = {s.u2 / d2, 1.0, 0.0, 1.0 / s.u2, d1 / d2, 1.0 / d2};
    return;
  }
  s = {1.0 / d2, 0.0, 0.0, 1.0, d1 / d2, 1.0 / d2};
}

// Replaces s by s / omega, hence the square on the second-order terms; G and u0 do not change.
void ScaleToCutoff(AnalogSection& s, double omega) {
  s.u1 /= omega;
  s.u2 /= omega * omega;
  s.d1 /= omega;
  s.d2 /= omega * omega;
}

// Substitutes s = k (1 - z^-1) / (1 + z^-1) and multiplies out (1 + z^-1)^2; dividing by N and D
// makes both leading terms 1. A Butterworth lowpass of order 2 at 1000 Hz and a 4000 Hz rate has N
// = 1 and D = 3.414214, so g = 0.292893, b1 = 2, b2 = 1, a1 = 0 and a2 = 0.171573.
void Bilinear(const AnalogSection& s, IirSection& z, double T) {
  const double k = 2.0 / T, k2 = k * k;
  const double N = s.u0 + s.u1 * k + s.u2 * k2;
  const double D = 1.0 + s.d1 * k + s.d2 * k2;
  z.g = s.G * N / D;
  z.b0 = 1.0;
  z.b1 = 2.0 * (s.u0 - s.u2 * k2) / N;
  z.b2 = (s.u0 - s.u1 * k + s.u2 * k2) / N;
  z.a1 = 2.0 * (1.0 - s.d2 * k2) / D;
  z.a2 = (1.0 - s.d1 * k + s.d2 * k2) / D;
}

// Zero counts as positive: with a1 = 0 and a2 = -0.25 IsStable gets the roots -0.5 and 0.5, where
// a sign of 0 would make r1 vanish.
double SignOf(double v) { return v < 0.0 ? -1.0 : 1.0; }

bool IsStable(const IirSection& z) {
  const double delta = z.a1 * z.a1 - 4.0 * z.a2;
  // A complex pair has the squared radius a2, so a2 alone decides.
  if (delta < 0.0) return z.a2 < 1.0;
  // Adds two terms of equal sign to avoid cancellation, then gets the other root from the product
  // a2. NaN coefficients, as from a cutoff of 0, fail the comparisons at the end and count as
  // unstable.
  const double r1 = -z.a1 / 2.0 - SignOf(z.a1) * std::sqrt(delta) / 2.0;
  if (r1 == 0.0) return true;  // a1 = a2 = 0: both poles at the origin
  const double r2 = z.a2 / r1;
  return std::fabs(r1) < 1.0 && std::fabs(r2) < 1.0;
}

// Roots of a s^2 + b s + c: real (r1, r2) or sigma +- j beta.
struct QuadraticRoots {
  bool real;
  double r1, r2;      // real roots
  double sigma, beta; // complex pair
};

QuadraticRoots SolveQuadratic(double a, double b, double c) {
  const double disc = b * b - 4.0 * a * c;
  if (disc >= 0.0) {
    // Same cancellation-free form: s^2 + 3 s + 2 gives q = -2, then the roots -2 and 2 / -2 = -1.
    // The coefficient a must not be 0.
    const double q = -b / 2.0 - SignOf(b) * std::sqrt(disc) / 2.0;
    return {true, q / a, c / q, 0.0, 0.0};
  }
  return {false, 0.0, 0.0, -b / (2.0 * a), std::sqrt(-disc) / (2.0 * a)};
}

void MapNumerator(const AnalogSection& s, IirSection& z, double T) {
  z.b0 = 1.0;
  if (s.u1 == 0.0 && s.u2 == 0.0) {
    z.b1 = z.b2 = 0.0;
    z.g = s.G * s.u0;
  } else if (s.u2 == 0.0 && s.u0 == 0.0) {
    z.b1 = -1.0, z.b2 = 0.0;
    z.g = s.G * s.u1 / T;
  } else if (s.u2 == 0.0) {
    const double e = std::exp(-(s.u0 / s.u1) * T);
    z.b1 = -e, z.b2 = 0.0;
    z.g = s.G * s.u0 / (1.0 - e);
  } else if (s.u1 == 0.0 && s.u0 == 0.0) {
    // The Bessel highpass case: both zeros at s = 0 move to z = 1, and s^2 is matched near DC by
    // (1 - z^-1)^2 / T^2.
    z.b1 = -2.0, z.b2 = 1.0;
    z.g = s.G * s.u2 / (T * T);
  } else if (s.u0 == 0.0) {
    const double e = std::exp(-(s.u1 / s.u2) * T);
    z.b1 = -1.0 - e, z.b2 = e;
    z.g = s.G * s.u1 / ((1.0 - e) * T);
  } else {
    const QuadraticRoots r = SolveQuadratic(s.u2, s.u1, s.u0);
    if (r.real) {
      const double z1 = std::exp(r.r1 * T), z2 = std::exp(r.r2 * T);
      z.b1 = -(z1 + z2), z.b2 = z1 * z2;
      z.g = s.G * s.u0 / ((1.0 - z1) * (1.0 - z2));
    } else {
      const double m = std::exp(r.sigma * T), c = std::cos(r.beta * T);
      z.b1 = -2.0 * m * c, z.b2 = m * m;
      z.g = s.G * s.u0 / (1.0 - 2.0 * m * c + m * m);
    }
  }
}

// Has to run after MapNumerator, since it multiplies into z.g. The analog denominator is 1 at s =
// 0, so the factor is the digital denominator at z = 1, which cancels it there.
void MapDenominator(const AnalogSection& s, IirSection& z, double T) {
  if (s.d1 == 0.0 && s.d2 == 0.0) {
    z.a1 = z.a2 = 0.0;
  } else if (s.d1 == 0.0) {
    return;  // no prototype gives a pure s^2 denominator
  } else if (s.d2 == 0.0) {
    const double p = std::exp(-T / s.d1);
    z.a1 = -p, z.a2 = 0.0;
    z.g *= 1.0 - p;
  } else {
    const QuadraticRoots r = SolveQuadratic(s.d2, s.d1, 1.0);
    if (r.real) {
      const double p1 = std::exp(r.r1 * T), p2 = std::exp(r.r2 * T);
      z.a1 = -(p1 + p2), z.a2 = p1 * p2;
      z.g *= (1.0 - p1) * (1.0 - p2);
    } else {
      const double m = std::exp(r.sigma * T), c = std::cos(r.beta * T);
      z.a1 = -2.0 * m * c, z.a2 = m * m;
      z.g *= 1.0 - 2.0 * m * c + m * m;
    }
  }
}

}  // namespace

void MapSectionToZ(const AnalogSection& analog, IirSection& digital, double T) {
  MapNumerator(analog, digital, T);
  MapDenominator(analog, digital, T);
}

int DesignIirSections(IirSection* out, int order, int type, int kind, double cutoffHz, double rateHz) {
  if (!IsValidOrder(order)) return kIirBadOrder;
  // At half the rate m would reach pi/2, where the tangent below has its pole.
  if (cutoffHz >= 0.5 * rateHz) return kIirCutoffTooHigh;
  const double T = 1.0 / rateHz;
  const double omega = 6.2831853072 * cutoffHz;
  const double m = omega * T / 2.0;
  for (int i = 0; i < order / 2; ++i) {
    if (type != kButterworth && type != kBessel && type != kElliptic) return kIirBadType;
    AnalogSection s;
    if (!PrototypeSection(type, order, i, s)) return kIirNoPrototype;
    if (kind != kLowpass && kind != kHighpass) return kIirBadKind;
    if (kind == kHighpass) ToHighpass(type, s);
    // The bilinear transform bends the frequency axis, so its edge is prewarped: 1000 Hz at a 4000
    // Hz rate gives 2 tan(pi/4) / T = 8000 rad/s instead of 6283. Matched-z takes omega as it is.
    ScaleToCutoff(s, type == kBessel ? omega : 2.0 * std::tan(m) / T);
    if (type == kBessel)
      MapSectionToZ(s, out[i], T);
    else
      Bilinear(s, out[i], T);
    // A failure here leaves out[0 .. i] written, this section included, so a caller that must keep
    // its old filter needs a separate buffer.
    if (!IsStable(out[i])) return kIirUnstableSection;
  }
  // Applied once per cascade: each elliptic section has gain 1 at DC as a lowpass, or at half the
  // rate as a highpass.
  if (type == kElliptic) out[order / 2 - 1].g *= kEllipticDcGain;
  return kIirDesignOk;
}

}  // namespace divaro
