#pragma once
// Private to the power-line canceller: its per-sample recursion written once
// for one channel and for a tile's lanes. Nothing here may pull in a
// standard-library inline function, because the AVX2 file compiles its
// callers for another instruction set.

#include "DeviceClients/Divaro/filters/PowerLineCanceller.h"
#include "vornlib/dsp/BiquadKernel.h"

namespace divaro::plc {

// Values every channel starts from and approaches at the same pace.
struct Constants {
  double lambda, c2, rho4, rho2, rho5, gamma;
  double r0, beta0;
};

// The adaptation state of one channel (V = double) or of a tile's lanes.
template <class V>
struct Lanes {
  V F, s1, s2, Num, Den, r, beta;
  V A[PowerLineCanceller::kMaxHarmonics], B[PowerLineCanceller::kMaxHarmonics];
  V Pa[PowerLineCanceller::kMaxHarmonics], Pb[PowerLineCanceller::kMaxHarmonics];
  V Wa[PowerLineCanceller::kMaxHarmonics], Wb[PowerLineCanceller::kMaxHarmonics];
};

using TileLanes = Lanes<dsp::LaneDoubles>;
constexpr int kValuesPerLane = int(sizeof(Lanes<double>) / sizeof(double));
static_assert(sizeof(TileLanes) == sizeof(double) * dsp::kLanes * kValuesPerLane);

// A tile's lanes at once, built for the baseline and for AVX2 (chosen by
// dsp::CpuHasAvx2); each lane computes what RunCanceller<double> computes.
// y and x are tile-interleaved doubles.
void RunCancellerTile(TileLanes& s, const Constants& k, int harmonics, const double* y, double* x, int n);
namespace baseline {
void RunCancellerTile(TileLanes& s, const Constants& k, int harmonics, const double* y, double* x, int n);
}
namespace avx2 {
void RunCancellerTile(TileLanes& s, const Constants& k, int harmonics, const double* y, double* x, int n);
}

// Native vectors of the two builds: the recursion runs a tile in groups of
// lanes of the processor's own width, where comparisons and selections are
// single instructions (wider vectors get them element by element).
typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

template <class V>
inline void ResetLanes(Lanes<V>& s, const Constants& k) {
  const V zero{};
  s.F = s.s1 = s.s2 = zero;
  s.Num = zero + 5.0;
  s.Den = zero + 10.0;
  s.r = zero + k.r0;
  s.beta = zero + k.beta0;
  for (int j = 0; j < PowerLineCanceller::kMaxHarmonics; ++j) {
    s.A[j] = s.B[j] = zero + 1.0;
    s.Pa[j] = s.Pb[j] = zero + 100.0;
    s.Wa[j] = s.Wb[j] = zero;
  }
}

// x := value where take holds, as bit operations on the lanes.
__attribute__((always_inline)) inline void Choose(double& x, bool take, const double& value) {
  if (take) x = value;
}

template <class V>
using MaskOf = decltype(V{} < V{});

template <class V>
__attribute__((always_inline)) inline void Choose(V& x, const MaskOf<V>& take, const V& value) {
  x = (V)(((MaskOf<V>)value & take) | ((MaskOf<V>)x & ~take));
}

// y: the band-passed samples, x: the raw samples in, the cleaned ones out;
// sample i of the lanes at i * stride.
template <class V>
__attribute__((always_inline)) inline void RunCanceller(Lanes<V>& s, const Constants& k, int harmonics,
                                                        const double* y, double* x, int n, int stride) {
  const V one = V{} + 1.0, minusOne = V{} - 1.0, zero{};
  for (int i = 0; i < n; ++i) {
    V yi, e;
    __builtin_memcpy(&yi, y + i * stride, sizeof yi);
    __builtin_memcpy(&e, x + i * stride, sizeof e);
    const V sn = (1.0 + s.r) * s.F * s.s1 - s.r * s.s2 + yi;
    s.Num = s.beta * s.Num + (1.0 - s.beta) * s.s1 * (s.s2 + sn);
    s.Den = s.beta * s.Den + 2.0 * (1.0 - s.beta) * s.s1 * s.s1;
    s.s2 = s.s1;
    s.s1 = sn;
    s.r = k.rho4 * s.r + (1.0 - k.rho4) * k.c2;
    s.beta = k.rho5 * s.beta + (1.0 - k.rho5) * k.rho2;
    V q = s.Num / s.Den;
    Choose(q, q < minusOne, minusOne);
    Choose(q, q > one, one);
    s.F = q * (1.0 - k.gamma) + s.F * k.gamma;

    V c = s.F, cPrev = one;
    for (int j = 0; j < harmonics; ++j) {
      const V L = (s.A[j] + s.B[j]) * c;
      const V P = L - s.B[j];
      const V Q = s.A[j] + L;
      V M = 1.5 - (P * P - ((c - 1.0) / (c + 1.0)) * Q * Q);
      Choose(M, M <= zero, one);
      s.A[j] = P * M;
      s.B[j] = Q * M;
      e = e - (s.Wa[j] * s.B[j] + s.Wb[j] * s.A[j]);
      s.Pa[j] = k.lambda * s.Pa[j] + s.B[j] * s.B[j];
      s.Pb[j] = k.lambda * s.Pb[j] + s.A[j] * s.A[j];
      s.Wa[j] = s.Wa[j] + s.B[j] * e / s.Pa[j];
      s.Wb[j] = s.Wb[j] + s.A[j] * e / s.Pb[j];
      const V next = 2.0 * s.F * c - cPrev;
      cPrev = c;
      c = next;
    }
    __builtin_memcpy(x + i * stride, &e, sizeof e);
  }
}

// A tile in groups of W lanes of vector type V.
template <class V, int W>
__attribute__((always_inline)) inline void RunCancellerGroups(TileLanes& tile, const Constants& k, int harmonics,
                                                              const double* y, double* x, int n) {
  double* all = reinterpret_cast<double*>(&tile);
  for (int g = 0; g < dsp::kLanes; g += W) {
    Lanes<V> s;
    double* own = reinterpret_cast<double*>(&s);
    for (int v = 0; v < kValuesPerLane; ++v) __builtin_memcpy(own + v * W, all + v * dsp::kLanes + g, sizeof(V));
    RunCanceller(s, k, harmonics, y + g, x + g, n, dsp::kLanes);
    for (int v = 0; v < kValuesPerLane; ++v) __builtin_memcpy(all + v * dsp::kLanes + g, own + v * W, sizeof(V));
  }
}

}  // namespace divaro::plc
