#pragma once
// Integer down-sampling with a phase kept across blocks: a block keeps
// in[phase], in[phase + factor], ... and the phase becomes the offset of the
// next kept sample in the following block.

namespace dsp {

// Samples a block of n keeps at this phase.
int DecimatedCount(int n, int factor, int phase);
// Phase for the block after one of n samples.
int NextDecimationPhase(int n, int factor, int phase);

// One channel; returns the count written to out and advances phase.
int DecimateWithPhase(const float* in, int n, int factor, int& phase, float* out);

// A tile of channel-interleaved samples whose lanes share one phase; returns
// the count of interleaved samples written to out and advances phase.
int DecimateTile(const float* in, int n, int factor, int& phase, float* out);

}  // namespace dsp
