#include "vornlib/dsp/TileKernels.h"

#include "vornlib/dsp/TileKernelsImpl.h"

// Only these entry points are built for AVX2 (without FMA, which would round
// differently from the baseline); they run only where CpuHasAvx2() says so.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace dsp::avx2 {

void RunTileSections(LaneFloats* x, int n, const LaneFloats* taps, LaneFloats* state, int sections) {
  tile_impl::RunSections(x, n, taps, state, sections);
}

void RunTileSections(LaneDoubles* x, int n, const LaneDoubles* taps, LaneDoubles* state, int sections) {
  tile_impl::RunSections(x, n, taps, state, sections);
}

}  // namespace dsp::avx2

#pragma GCC pop_options
