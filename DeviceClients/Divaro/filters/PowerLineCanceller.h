#pragma once
// Removes mains interference (50 or 60 Hz and up to 5 harmonics) from the
// decimated field-potential channels of one source: an adaptive notch on a
// band-passed copy tracks the mains frequency per channel, quadrature
// oscillators at its harmonics are fitted by recursive least squares with
// forgetting and subtracted from the raw samples.
//
// One instance per field-potential source, so sources never share tracking
// state. Every adaptation value, the notch radius and the forgetting of the
// frequency estimate included, is kept per channel: the result of a channel
// depends only on its own samples, whatever the block sizes and however many
// channels run. Not thread-safe: the filter bank guards it with its lock.

#include "vornlib/dsp/Biquad.h"

#include <memory>

namespace divaro {

// Band-pass pre-filter of the mains frequency at one decimated rate: two
// sections b = (g, 0, -g), a = (1, a1, a2).
struct PowerLineBandPass {
  int rateHz;
  int mainsHz;
  double g;
  double a1First, a2First;
  double a1Second, a2Second;
};

// The table row for this rate: the 50 Hz row when mainsHz is 50, the 60 Hz
// row otherwise; null for a rate outside the table.
const PowerLineBandPass* FindPowerLineBandPass(int rateHz, int mainsHz);

class PowerLineCanceller {
 public:
  static constexpr int kMaxHarmonics = 5;
  static constexpr int kMaxSamples = 65534;

  explicit PowerLineCanceller(int channels);
  ~PowerLineCanceller();
  PowerLineCanceller(const PowerLineCanceller&) = delete;
  PowerLineCanceller& operator=(const PowerLineCanceller&) = delete;

  int Channels() const { return m_channels; }

  // Restarts the tracking of every channel at rate fs (Hz) with
  // min(harmonics, 5) harmonics. Returns 0.
  int Init(double fs, int harmonics);

  // One channel's block in place. bandPass holds the channel's band-pass
  // state (two double sections, kept across blocks). -1, samples unchanged,
  // when samples or bandPass is missing, count >= 65535 or the channel is
  // outside the canceller.
  int Process(int channel, float* samples, int count, dsp::BiquadCascadeSet<double>* bandPass);

  // A tile's channel-interleaved block in place (see vornlib/dsp/Lanes.h):
  // each lane whose bit is set in laneMask gives the same result as Process
  // on that channel; the other lanes keep their samples and their state.
  // -1 as Process.
  int ProcessTile(int tile, unsigned laneMask, float* samples, int count,
                  dsp::BiquadCascadeSet<double>* bandPass);

  int Harmonics() const { return m_harmonics; }

 private:
  struct State;
  int m_channels;
  int m_harmonics = 0;
  std::unique_ptr<State> m_state;
};

}  // namespace divaro
