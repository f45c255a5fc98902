#pragma once
// The per-channel filter chains of one Divaro source, their configuration,
// and the calls that filter a channel's block or a whole block of channels.
//
//   spike (580):           optional lowpass (float), highpass (float, always run)
//   field potential (582): lowpass anti-alias (float, always run), decimation
//                          with a kept phase, optional power-line canceller,
//                          optional highpass (double)
//   auxiliary (585):       optional lowpass (float), optional highpass (double)
//
// Every filter keeps its state per channel across blocks: a stream filtered
// in blocks of any size gives the same samples as one pass over the whole.
// SetChannelFilter runs on control threads while Process runs on the
// source's worker; both take the bank lock.

#include "DeviceClients/Divaro/filters/IirDesign.h"
#include "DeviceClients/Divaro/filters/PowerLineCanceller.h"
#include "vornlib/dsp/Biquad.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace divaro {

class DivaroFilterBank {
 public:
  // Source kinds: the device types of the three Divaro devices.
  static constexpr int kSpike = 580;
  static constexpr int kFieldPotential = 582;
  static constexpr int kAuxAnalog = 585;

  static constexpr int kMaxChannels = 1024;
  static constexpr int kMaxBlock = 65534;

  // Results of SetChannelFilter besides 0 and the positive IirDesignResult
  // of a filter whose design failed (nothing is changed then).
  static constexpr int kNotConfigured = -1;
  static constexpr int kBadChannel = -2;

  DivaroFilterBank();
  ~DivaroFilterBank();
  DivaroFilterBank(const DivaroFilterBank&) = delete;
  DivaroFilterBank& operator=(const DivaroFilterBank&) = delete;

  // Spike: channel count and input rate. Field potential: also the output
  // rate, the decimation factor input / output and every phase back to 0.
  // Auxiliary: its channel count and rate. Channel counts above 1024 are
  // limited to 1024. Returns 0.
  int Configure(int kind, int channels, int inputRateHz, int outputRateHz);

  // Channel 0 means every channel 1..N of the kind, another number that
  // channel. A filter is enabled when its flag is set and its type is
  // non-zero; poles of 1 count as 2. Returns 0; kNotConfigured before
  // Configure; kBadChannel for a channel above N; a positive IirDesignResult
  // when an enabled filter cannot be designed, in which case every channel
  // keeps the filters and flags it had. An FP rate without a band-pass row
  // turns power-line removal off for the channels set.
  int SetChannelFilter(int kind, int channel, bool lowpassEnable, int lowpassType, int lowpassPoles,
                       double lowpassCutoffHz, bool highpassEnable, int highpassType, int highpassPoles,
                       double highpassCutoffHz, bool powerLineEnable, int powerLineHz, int harmonics,
                       bool adaptive);

  // One channel (zero-based) of count samples from in into out (in and out
  // may be the same). FP: outCount gets the decimated count, outPhase the
  // phase in force at the start of the block; other kinds report count.
  // -1, out untouched, for count above 65534, a kind not of the three or a
  // channel outside 0..1023 (one without filters passes through).
  int Process(int kind, int channel, const float* in, int count, float* out, int* outCount = nullptr,
              int* outPhase = nullptr);

  // Channels 0 .. channels-1 of a channel-major block (count samples per
  // channel) at once, vectorised across channels: bit for bit the samples
  // of Process on each channel in order, and much faster. Each channel's
  // output follows the previous channel's (FP: its decimated count each).
  // out is either in itself or a buffer apart from it. outCounts and
  // outPhases, when given, get one value per channel. -1 as Process, or
  // for more than 1024 channels.
  int ProcessBlock(int kind, int channels, const float* in, int count, float* out, int* outCounts = nullptr,
                   int* outPhases = nullptr);

  bool IsConfigured() const;
  int DecimationFactor() const;
  // FP power-line removal flag of a channel (1-based), as set.
  bool PowerLineEnabled(int channel) const;

 private:
  struct Chains;
  mutable std::mutex m_lock;
  std::unique_ptr<Chains> m_chains;
};

}  // namespace divaro
