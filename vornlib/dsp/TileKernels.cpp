/*
 * Sends each tile to the AVX2 or the baseline kernel according to what the running CPU supports,
 * with one overload for each precision.
 */
#include "vornlib/dsp/TileKernels.h"

#include "vornlib/dsp/TileKernelsImpl.h"

namespace dsp {

namespace baseline {
void RunTileSections(LaneFloats* x, int n, const LaneFloats* taps, LaneFloats* state, int sections) {
  tile_impl::RunSections(x, n, taps, state, sections);
}
void RunTileSections(LaneDoubles* x, int n, const LaneDoubles* taps, LaneDoubles* state, int sections) {
  tile_impl::RunSections(x, n, taps, state, sections);
}
}  // namespace baseline

bool CpuHasAvx2() {
  // The test runs once, on the first call, and later calls reuse its result; initialization of a
  // local static is also thread-safe.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

void RunTileSections(LaneFloats* x, int n, const LaneFloats* taps, LaneFloats* state, int sections) {
  // Asked before entering the avx2 namespace, since its instructions would fault on a CPU without
  // them.
  if (CpuHasAvx2())
    avx2::RunTileSections(x, n, taps, state, sections);
  else
    baseline::RunTileSections(x, n, taps, state, sections);
}

void RunTileSections(LaneDoubles* x, int n, const LaneDoubles* taps, LaneDoubles* state, int sections) {
  if (CpuHasAvx2())
    avx2::RunTileSections(x, n, taps, state, sections);
  else
    baseline::RunTileSections(x, n, taps, state, sections);
}

}  // namespace dsp
