#pragma once
// The biquad recursion written once for a scalar and for a vector of lanes,
// so that every lane of a tile computes exactly what the one-channel path
// computes (same operations in the same order; no contraction into fused
// multiply-adds, which the build leaves off).

#include "vornlib/dsp/Lanes.h"

namespace dsp {

// Lanes of one tile as a vector. Tile buffers read in place as these must
// start on a multiple of the vector's size (AlignedBuffer, then whole rows):
// the AVX2 build relies on it, whatever alignof says in a baseline build.
typedef float LaneFloats __attribute__((vector_size(sizeof(float) * kLanes)));
typedef double LaneDoubles __attribute__((vector_size(sizeof(double) * kLanes)));
static_assert(alignof(LaneDoubles) <= kTileAlignment && alignof(LaneFloats) <= kTileAlignment);

template <class T>
struct LaneVectorOf;
template <>
struct LaneVectorOf<float> {
  using type = LaneFloats;
};
template <>
struct LaneVectorOf<double> {
  using type = LaneDoubles;
};
template <class T>
using LaneVector = typename LaneVectorOf<T>::type;

// x[0..n-1] in place through one section; taps b0 b1 b2 a1 a2, state s1 s2.
template <class V>
inline void RunBiquadSection(V* x, int n, const V* taps, V* state) {
  const V b0 = taps[0], b1 = taps[1], b2 = taps[2], a1 = taps[3], a2 = taps[4];
  V s1 = state[0], s2 = state[1];
  for (int t = 0; t < n; ++t) {
    const V in = x[t];
    const V y = b0 * in + s1;
    s1 = (b1 * in - a1 * y) + s2;
    s2 = b2 * in - a2 * y;
    x[t] = y;
  }
  state[0] = s1;
  state[1] = s2;
}

}  // namespace dsp
