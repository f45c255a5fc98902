#pragma once
// Private to TileKernels*.cpp: the tile cascade written once, inlined into
// the baseline and the AVX2 entry points. Nothing here may pull in a
// standard-library inline function: the AVX2 file compiles its callers for
// another instruction set, and an out-of-line copy chosen by the linker
// would then run AVX2 code on any processor.

#include "vornlib/dsp/BiquadKernel.h"

namespace dsp::tile_impl {

constexpr int kMaxGroup = 6;

// A cascade of K sections, time outermost: the K recursions are independent
// from one sample to the next, so they overlap in the pipeline instead of
// each waiting on its own latency. Per sample and section the arithmetic is
// that of RunBiquadSection, so results equal the one-channel path's.
template <int K, class V>
__attribute__((always_inline)) inline void RunCascade(V* x, int n, const V* taps, V* state) {
  V s1[K], s2[K];
  for (int k = 0; k < K; ++k) s1[k] = state[2 * k], s2[k] = state[2 * k + 1];
  for (int t = 0; t < n; ++t) {
    V v = x[t];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      const V* c = taps + 5 * k;
      const V y = c[0] * v + s1[k];
      s1[k] = (c[1] * v - c[3] * y) + s2[k];
      s2[k] = c[2] * v - c[4] * y;
      v = y;
    }
    x[t] = v;
  }
  for (int k = 0; k < K; ++k) state[2 * k] = s1[k], state[2 * k + 1] = s2[k];
}

template <class V>
__attribute__((always_inline)) inline void RunSections(V* x, int n, const V* taps, V* state, int sections) {
  while (sections > 0) {
    const int k = sections < kMaxGroup ? sections : kMaxGroup;
    switch (k) {
      case 1: RunCascade<1>(x, n, taps, state); break;
      case 2: RunCascade<2>(x, n, taps, state); break;
      case 3: RunCascade<3>(x, n, taps, state); break;
      case 4: RunCascade<4>(x, n, taps, state); break;
      case 5: RunCascade<5>(x, n, taps, state); break;
      default: RunCascade<6>(x, n, taps, state); break;
    }
    taps += 5 * k;
    state += 2 * k;
    sections -= k;
  }
}

}  // namespace dsp::tile_impl
