#include "DeviceClients/Divaro/filters/PowerLineKernel.h"

// Only this entry point is built for AVX2 (without FMA, which would round
// differently from the one-channel path); it runs where dsp::CpuHasAvx2().
#pragma GCC push_options
#pragma GCC target("avx2")

namespace divaro::plc::avx2 {

void RunCancellerTile(TileLanes& s, const Constants& k, int harmonics, const double* y, double* x, int n) {
  RunCancellerGroups<Doubles4, 4>(s, k, harmonics, y, x, n);
}

}  // namespace divaro::plc::avx2

#pragma GCC pop_options
