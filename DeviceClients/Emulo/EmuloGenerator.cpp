/*
 * Holds the arithmetic behind the emulated sources: how large a block is, how many samples are
 * due, and what values fill it. Output blocks are laid out channel after channel, not interleaved.
 * Apart from the generator state passed to FillGenerated, nothing is remembered between calls, so
 * the caller keeps the sample counts.
 */
#include "EmuloGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace emulo {

// NaN fails both comparisons and is refused.
bool RateConvertible(double samplingRate) {
  constexpr double kLimit = 2147483648.0;  // 2^31
  return samplingRate > -kLimit && samplingRate < kLimit;
}

// A block holds 1.2 timer periods of data, capped by the payload limit: at 40000 Hz and 10 ms that
// is 480 samples per channel.
int SamplesPerBlock(double samplingRate, int channels) {
  if (channels <= 0) return 0;
  const int fits = kMaxPayloadBytes / (4 * channels);
  if (fits <= 0) return 0;
  // Compared before the cast: a rate too large for an int would make it undefined.
  const double wanted = kTimerPeriodMs * samplingRate / 1000.0 * 1.2;
  if (wanted >= fits) return fits;
  // A rate below about 84 Hz would give blocks of none and never advance.
  if (!(wanted >= 1.0)) return 1;
  return static_cast<int>(wanted);
}

std::size_t BlockBytes(int samples, int channels) {
  // Rounds the payload up to 16 bytes and adds 16 more: 480 samples of 2 channels take 3840 bytes
  // and give 3856.
  return (static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels) * 4 + 31) & ~std::size_t(15);
}

std::int64_t TicksPerSample(double timestampFreq, double samplingRate) {
  if (!(samplingRate > 0) || !(timestampFreq > 0)) return 1;
  const double ticks = timestampFreq / samplingRate;
  // A rate so small that its ticks pass 64 bits: compared before the cast.
  if (!(ticks < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  // A sampling rate above the clock's would give 0 and stamp every sample alike.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(ticks));
}

// Counts from the start, so fractions carry over: 2500 ticks at 250 per sample, less 4 generated
// and 1 skipped, leave 5 due. A backlog above the limit comes back in the second field, to be
// dropped; the caller must add it to skipped or it is reported again.
Due DueSamples(std::int64_t now, std::int64_t start, std::int64_t ticksPerSample, std::uint64_t generated,
               std::uint64_t skipped) {
  if (now < start || ticksPerSample <= 0) return {};
  const double backlog = static_cast<double>(now - start) / static_cast<double>(ticksPerSample) -
                         static_cast<double>(generated) - static_cast<double>(skipped);
  if (!(backlog >= 1.0)) return {};
  if (backlog > static_cast<double>(kMaxCatchUpSamples)) return {0, static_cast<std::uint64_t>(backlog)};
  return {static_cast<std::uint32_t>(backlog), 0};
}

float Clip(float v) { return std::clamp(v, -1.0f, 1.0f); }

float SquareLevel(double frequency, double timestampFreq, std::uint64_t timestamp) {
  const double phase = frequency / timestampFreq * static_cast<double>(timestamp);
  // A frequency from outside that is not a number would make the cast undefined.
  if (!(phase >= 0 && phase < 9.0e18)) return -0.25f;
  // The level flips whenever the phase passes a whole number.
  const auto k = static_cast<std::int64_t>(phase);
  return 0.5f * static_cast<float>(k & 1) - 0.25f;
}

void FillGenerated(GeneratorState& g, ChannelScaling scaling, int channels, int samples,
                   std::uint64_t firstTimestamp, float* scratch, float* out) {
  float last = g.lastValue;
  for (int k = 0; k < samples; ++k) {
    const float u = g.rand.NextUniform();
    float v;
    if (g.method == kNoise) {
      // Moves a tenth of the way to the random value: from 0.5 towards -0.5 gives 0.4.
      v = last + 0.1f * (u - last);
    } else {
      const std::uint64_t ts = firstTimestamp + static_cast<std::uint64_t>(k) * g.ticksPerSample;
      v = SquareLevel(g.frequency, g.timestampFreq, ts) + u * g.noiseAmplitude;
    }
    last = Clip(v);
    scratch[k] = last;
  }
  // Carried into the next block so that the noise continues without a jump.
  g.lastValue = last;
  // All channels share the one scratch signal and differ only by gain and enable.
  for (int j = 0; j < channels; ++j) {
    float* ch = out + static_cast<std::size_t>(j) * samples;
    if (!scaling.enabled[j]) {
      std::fill(ch, ch + samples, 0.0f);
      continue;
    }
    const float gain = scaling.gains[j];
    for (int k = 0; k < samples; ++k) ch[k] = Clip(gain * scratch[k]);
  }
}

// Fills one chunk of a block; blockSamples is the distance between channels, so with 480 and
// firstFrame 100, channel 1 starts at 580.
void FillReplayed(const std::int16_t* fileFrames, int fileChannels, float scale, ChannelScaling scaling, int channels,
                  int frames, int firstFrame, int blockSamples, float* out) {
  for (int i = 0; i < channels; ++i) {
    float* ch = out + static_cast<std::size_t>(i) * blockSamples + firstFrame;
    if (!scaling.enabled[i]) {
      std::fill(ch, ch + frames, 0.0f);
      continue;
    }
    const float gain = scaling.gains[i] * scale;
    // File channels repeat when there are too few: two feed five outputs as 0, 1, 0, 1, 0.
    const std::int16_t* src = fileFrames + (i % fileChannels);
    for (int k = 0; k < frames; ++k) ch[k] = Clip(gain * static_cast<float>(src[static_cast<std::size_t>(k) * fileChannels]));
  }
}

}  // namespace emulo
