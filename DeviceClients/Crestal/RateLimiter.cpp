/*
 * Decides for a finished spike window whether it is sent. The Keep methods count crossings and
 * apply the present fraction; Evaluate closes an interval and derives from its mean rate the
 * fraction for the next one. Configure must come first, because it sizes the counters that the
 * Keep methods index unchecked.
 */
#include "RateLimiter.h"

#include <algorithm>

void RateLimiter::Configure(const Limits& limits, int channels) {
  m_limits = limits;
  m_channels = std::max(channels, 0);
  m_channelDrops.assign(std::size_t(m_channels), 0);
  m_keepCounters.assign(std::size_t(m_channels), 0);
  Reset();
}

void RateLimiter::Reset() {
  m_crossings = 0;
  m_lastEvaluation = 0.0;
  m_limiting = false;
  m_drops = 0;
  // Evaluate may have moved the denominator to 100, so both are set.
  m_numerator = m_denominator = 20;
  std::fill(m_channelDrops.begin(), m_channelDrops.end(), 0);
  std::fill(m_keepCounters.begin(), m_keepCounters.end(), 0);
}

bool RateLimiter::KeepSingle(int channel) {
  ++m_crossings;
  if (!m_limiting) return true;
  const std::int64_t c = m_keepCounters[std::size_t(channel)]++;
  // At 5 / 20, counts 0 to 4 are kept and 5 to 19 dropped, then the cycle repeats.
  if (c % m_denominator < m_numerator) return true;
  ++m_drops;
  ++m_channelDrops[std::size_t(channel)];
  return false;
}

bool RateLimiter::KeepGroup(int first, int size) {
  m_crossings += size;
  std::int64_t& counter = m_keepCounters[std::size_t(first)];
  const bool keep = !m_limiting || counter % m_denominator < m_numerator;
  ++counter;
  if (keep) return true;
  m_drops += size;
  // The drops of a group are all booked on its first channel.
  m_channelDrops[std::size_t(first)] += size;
  return false;
}

void RateLimiter::StartInterval(double now) {
  m_crossings = 0;
  m_lastEvaluation = now;
  m_drops = 0;
  std::fill(m_channelDrops.begin(), m_channelDrops.end(), 0);
  std::fill(m_keepCounters.begin(), m_keepCounters.end(), 0);
}

std::optional<float> RateLimiter::Evaluate(double now) {
  if (!m_limits.enabled || m_limits.maxPerChanRate == 0 || m_channels == 0) return std::nullopt;
  // Zero means that no interval is open: the first call only starts the clock.
  if (m_lastEvaluation == 0.0) {
    m_limiting = false;
    m_numerator = m_denominator;
    StartInterval(now);
    return std::nullopt;
  }
  const double elapsed = now - m_lastEvaluation;
  if (elapsed <= double(float(m_limits.intervalMs) * 0.001f)) return std::nullopt;

  std::optional<float> announce;
  // With 32 channels, 48000 crossings in 0.5 s are 3000 Hz per channel; a maximum of 1500 then
  // gives 10 / 20.
  const double rate = double(m_crossings) / (double(m_channels) * elapsed);
  if (rate > double(m_limits.maxPerChanRate)) {
    const double ratio = double(m_limits.maxPerChanRate) / rate;
    m_limiting = true;
    m_numerator = int(m_denominator * ratio);
    // Too fine for twentieths: a ratio of 0.045 becomes 4 / 100, and 1 / 100 is the least.
    if (m_numerator < 1) {
      m_denominator = 100;
      m_numerator = std::max(1, int(100 * ratio));
    }
    if (m_drops != 0) announce = float(m_numerator) / float(m_denominator);
  } else {
    // Worked out before the fraction returns to full, so an interval that still dropped spikes
    // reports the fraction it ran with.
    if (m_numerator >= m_denominator)
      announce = 1.0f;
    else
      announce = m_drops != 0 ? float(m_numerator) / float(m_denominator) : 1.0f;
    m_limiting = false;
    m_numerator = m_denominator;
  }
  StartInterval(now);
  return announce;
}
