#pragma once
// What the stand-in for an acquisition device writes, so that tests can
// compute every sample they read back: a 100 Hz square wave of ±0.25 per
// channel, channel c (from 1) lagging c - 1 samples behind channel 1, at
// 40 kHz from sample 0 at StartData.

#include <cstdint>

namespace hardware_standin {

inline constexpr double kRate = 40000.0;
inline constexpr std::uint32_t kHalfPeriod = 200;  // samples
inline constexpr float kAmplitude = 0.25f;
// Blocks of up to 10 ms; a block of many channels is cut to what one VDP holds.
inline constexpr std::uint32_t kMaxSamplesPerBlock = 400;
inline constexpr std::uint32_t kMaxChannels = 1024;

inline float sample(std::uint32_t channel, std::uint64_t n) {
  const std::uint64_t phase = (n + (2 * kHalfPeriod) - ((channel - 1) % (2 * kHalfPeriod))) % (2 * kHalfPeriod);
  return phase < kHalfPeriod ? kAmplitude : -kAmplitude;
}

// Samples per channel in one block of channels channels.
inline std::uint32_t samplesPerBlock(std::uint32_t channels, std::uint32_t maxPayloadBytes) {
  if (channels == 0) return 0;
  const std::uint32_t fit = maxPayloadBytes / (4 * channels);
  return fit < kMaxSamplesPerBlock ? fit : kMaxSamplesPerBlock;
}

}  // namespace hardware_standin
