#pragma once
// What an Emulo source computes, apart from the device client: the block
// size, how many samples a wake-up owes, the noise and square-wave values and
// the filling of one continuous block. Plain functions and small records, so
// tests and benchmarks run them without a server.

#include <cstddef>
#include <cstdint>
#include <span>

namespace emulo {

// Largest payload of one VDP, in bytes.
inline constexpr int kMaxPayloadBytes = 127728;
// A wake-up never generates more samples per channel than this; a larger
// backlog is dropped rather than sent as one burst.
inline constexpr std::uint32_t kMaxCatchUpSamples = 10000;
inline constexpr std::uint32_t kTimerPeriodMs = 10;

enum Method : int { kNoise = 0, kSquareWave = 1, kPlayDdt = 2 };

// A sampling rate the source's arithmetic holds: a number whose whole Hz fit
// an int, as the clients downstream take it.
bool RateConvertible(double samplingRate);
// 1.2 timer periods of samples, bounded by one VDP's payload; at least one
// sample where one sample of every channel fits, 0 where not even that does.
int SamplesPerBlock(double samplingRate, int channels);
// Bytes of the continuous VDP of a block: header, samples, cut to units.
std::size_t BlockBytes(int samples, int channels);
// Timestamp ticks of one sample, at least 1 and at most the largest 64-bit count.
std::int64_t TicksPerSample(double timestampFreq, double samplingRate);

// What one wake-up does: generate `generate` samples, or drop `skip` of them.
struct Due {
  std::uint32_t generate = 0;
  std::uint64_t skip = 0;
  bool operator==(const Due&) const = default;
};
// The samples owed at `now` by a source that started at `start` and has
// generated or skipped the given counts. A clock that went back (a backlog
// below zero) owes nothing.
Due DueSamples(std::int64_t now, std::int64_t start, std::int64_t ticksPerSample, std::uint64_t generated,
               std::uint64_t skipped);

// A deterministic pseudo-random generator of 15-bit values (0 .. 32767),
// the range the noise is scaled by.
class Rand15 {
 public:
  static constexpr int kMax = 32767;
  explicit Rand15(std::uint32_t seed = 1) : m_state(seed) {}
  void Seed(std::uint32_t seed) { m_state = seed; }
  int Next() {
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFF);
  }
  // Uniform in [-1, 1].
  float NextUniform() { return static_cast<float>(Next()) * 2.0f / kMax - 1.0f; }

 private:
  std::uint32_t m_state;
};

float Clip(float v);

// Level of the square wave at a timestamp, without noise: -0.25 or +0.25,
// toggling every 1/frequency seconds of timestamp time from -0.25 at 0.
float SquareLevel(double frequency, double timestampFreq, std::uint64_t timestamp);

// The generator parameters of a source and its running state.
struct GeneratorState {
  int method = kSquareWave;
  double frequency = 10.0;
  float noiseAmplitude = 0.05f;
  double timestampFreq = 1000000.0;
  std::int64_t ticksPerSample = 25;
  float lastValue = 0.0f;
  Rand15 rand;
};

// Per-channel gains and enables, one entry each.
struct ChannelScaling {
  std::span<const std::uint8_t> enabled;
  std::span<const float> gains;
};

// Fills `samples` samples of `channels` channels (channel after channel) of
// a generated block whose first sample has `firstTimestamp`. `scratch` holds
// at least `samples` floats.
void FillGenerated(GeneratorState& g, ChannelScaling scaling, int channels, int samples,
                   std::uint64_t firstTimestamp, float* scratch, float* out);

// Fills `frames` frames of a replayed block from interleaved file frames of
// `fileChannels` channels; source channel i takes file channel i mod
// fileChannels. Writes into out starting at frame `firstFrame` of a block of
// `blockSamples` samples per channel.
void FillReplayed(const std::int16_t* fileFrames, int fileChannels, float scale, ChannelScaling scaling, int channels,
                  int frames, int firstFrame, int blockSamples, float* out);

}  // namespace emulo
