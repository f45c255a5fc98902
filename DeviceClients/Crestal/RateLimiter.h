#pragma once
// Spike-rate limiting of one thresholder source: it counts the crossings of
// an evaluation interval and, while their mean per-channel rate is above the
// maximum, keeps only a fixed fraction numerator / denominator of each
// channel's waveforms. A trode group counts as one waveform per channel for
// the rate and the drop counts, and steps its keep counter once, so that the
// fraction kept of the groups is the fraction announced.

#include <cstdint>
#include <optional>
#include <vector>

class RateLimiter {
 public:
  struct Limits {
    bool enabled = true;
    int maxPerChanRate = 0;  // Hz; 0 switches evaluation off
    int intervalMs = 250;
  };

  void Configure(const Limits& limits, int channels);
  // Start of data: nothing counted, limiting off, 20 / 20.
  void Reset();

  // A finished window of a single channel: true to emit it. Counts the
  // crossing (and the drop).
  bool KeepSingle(int channel);
  // A finished window of a group of `size` channels whose first is `first`.
  bool KeepGroup(int first, int size);

  // After each continuous packet, with its time in seconds: the kept fraction
  // to announce, when this evaluation announces one.
  std::optional<float> Evaluate(double now);

  bool Limiting() const { return m_limiting; }
  int Numerator() const { return m_numerator; }
  int Denominator() const { return m_denominator; }
  std::int64_t Crossings() const { return m_crossings; }
  std::int64_t Drops() const { return m_drops; }
  std::int64_t ChannelDrops(int channel) const { return m_channelDrops[std::size_t(channel)]; }

 private:
  void StartInterval(double now);

  Limits m_limits;
  int m_channels = 0;
  std::int64_t m_crossings = 0;
  double m_lastEvaluation = 0.0;
  bool m_limiting = false;
  std::int64_t m_drops = 0;
  int m_numerator = 20;
  int m_denominator = 20;
  std::vector<std::int64_t> m_channelDrops;
  std::vector<std::int64_t> m_keepCounters;
};
