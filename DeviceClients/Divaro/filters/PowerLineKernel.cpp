/*
 * Picks the instruction set at run time: AVX2 processors run each tile in groups of four lanes,
 * others in pairs, with the same per-sample recursion and result either way.
 */
#include "DeviceClients/Divaro/filters/PowerLineKernel.h"

#include "vornlib/dsp/TileKernels.h"

namespace divaro::plc {

namespace baseline {
void RunCancellerTile(TileLanes& s, const Constants& k, int harmonics, const double* y, double* x, int n) {
  RunCancellerGroups<Doubles2, 2>(s, k, harmonics, y, x, n);
}
}  // namespace baseline

void RunCancellerTile(TileLanes& s, const Constants& k, int harmonics, const double* y, double* x, int n) {
  if (dsp::CpuHasAvx2())
    avx2::RunCancellerTile(s, k, harmonics, y, x, n);
  else
    baseline::RunCancellerTile(s, k, harmonics, y, x, n);
}

}  // namespace divaro::plc
