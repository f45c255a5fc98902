/*
 * Keeps every factor-th sample of a stream cut into blocks, carrying the offset of the next kept
 * sample from call to call.
 */
#include "vornlib/dsp/Decimate.h"

#include "vornlib/dsp/Lanes.h"

#include <cstring>

namespace dsp {

int DecimatedCount(int n, int factor, int phase) {
  if (n <= phase) return 0;
  // Rounds up: n 10, factor 4, phase 1 gives 12 / 4 = 3, samples 1, 5 and 9.
  return (n - phase + factor - 1) / factor;
}

int NextDecimationPhase(int n, int factor, int phase) {
  // In that case 1 + 12 - 10 = 3, which is sample 13 of the stream.
  return phase + DecimatedCount(n, factor, phase) * factor - n;
}

int DecimateWithPhase(const float* in, int n, int factor, int& phase, float* out) {
  const int count = DecimatedCount(n, factor, phase);
  for (int i = 0; i < count; ++i) out[i] = in[phase + i * factor];
  phase = NextDecimationPhase(n, factor, phase);
  return count;
}

int DecimateTile(const float* in, int n, int factor, int& phase, float* out) {
  const int count = DecimatedCount(n, factor, phase);
  for (int i = 0; i < count; ++i)
    std::memcpy(out + TileIndex(i, 0), in + TileIndex(phase + i * factor, 0), sizeof(float) * kLanes);
  phase = NextDecimationPhase(n, factor, phase);
  return count;
}

}  // namespace dsp
