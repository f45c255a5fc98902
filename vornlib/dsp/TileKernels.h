#pragma once
// The vector kernels of the tiles, built for the x86-64 baseline and for
// AVX2, chosen once at run time from what the processor offers. Both builds
// give bit-identical results: same operations in the same order, and no
// fused multiply-add in either.

#include "vornlib/dsp/BiquadKernel.h"

namespace dsp {

// In place through `sections` sections: taps [section][b0 b1 b2 a1 a2],
// state [section][s1 s2], one vector per value.
void RunTileSections(LaneFloats* x, int n, const LaneFloats* taps, LaneFloats* state, int sections);
void RunTileSections(LaneDoubles* x, int n, const LaneDoubles* taps, LaneDoubles* state, int sections);

bool CpuHasAvx2();

namespace baseline {
void RunTileSections(LaneFloats* x, int n, const LaneFloats* taps, LaneFloats* state, int sections);
void RunTileSections(LaneDoubles* x, int n, const LaneDoubles* taps, LaneDoubles* state, int sections);
}  // namespace baseline

namespace avx2 {
void RunTileSections(LaneFloats* x, int n, const LaneFloats* taps, LaneFloats* state, int sections);
void RunTileSections(LaneDoubles* x, int n, const LaneDoubles* taps, LaneDoubles* state, int sections);
}  // namespace avx2

}  // namespace dsp
