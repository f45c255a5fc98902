/*
 * Turns elapsed seconds or a hardware counter into ticks, and keeps a lockable claim on a shared
 * resource. Readers take only atomics; Start, HoldAtZero and the drift correction share a mutex,
 * so one cannot overwrite another's new start time.
 */
#include "vornus/engine/ServerClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

void ServerClock::Start(double nowSeconds) {
  std::lock_guard<std::mutex> g(m_driftLock);
  m_correctionTotal = 0.0;
  m_start.store(nowSeconds);
}

void ServerClock::HoldAtZero() {
  std::lock_guard<std::mutex> g(m_driftLock);
  // Every time lies before a start at infinity, and so reads 0.
  m_start.store(std::numeric_limits<double>::infinity());
}

std::int64_t ServerClock::GetTimestamp(double nowSeconds) const {
  const double rate = m_rate.load();
  // A bound counter alone decides the reading; nowSeconds and the start time are not used.
  if (HardwareCounter counter = m_counter.load()) {
    // Integer divisor: 1 at 1 MHz, 25 at 40 kHz.
    const auto divisor = std::max<std::int64_t>(1, std::llround(1000000.0 / rate));
    return static_cast<std::int64_t>(counter()) / divisor;
  }
  const double start = m_start.load();
  if (start <= 0.0 || nowSeconds <= start) return 0;
  return static_cast<std::int64_t>(rate * (nowSeconds - start));
}

double ServerClock::GetTimeSeconds(double nowSeconds) const {
  const double rate = m_rate.load();
  // A held clock passes this test, as infinity is above 0, and reads 0 through GetTimestamp.
  if (m_start.load() <= 0.0 && !m_counter.load()) return 0.0;
  return rate > 0.0 ? static_cast<double>(GetTimestamp(nowSeconds)) / rate : 0.0;
}

double ServerClock::CorrectClockDrift(std::int64_t hardwareTimestamp, double nowSeconds) {
  if (hardwareTimestamp == 0) return 0.0;
  std::lock_guard<std::mutex> g(m_driftLock);
  const double start = m_start.load();
  const double elapsed = nowSeconds - start;
  if (elapsed - m_lastCheck <= 5.0) return 0.0;
  // Positive when the hardware is ahead, averaged with the last error. 400400 ticks at 40 kHz are
  // 10.01 s; against 10 s elapsed and no earlier error this gives 0.005.
  const double error = (static_cast<double>(hardwareTimestamp) / m_rate.load() - elapsed + m_smoothedError) * 0.5;
  m_smoothedError = error;
  double correction = 0.0;
  if (std::fabs(error) > 0.002) {
    correction = std::clamp(error, -0.05, 0.05);
    // An earlier start makes the clock read later, toward the hardware, by at most 50 ms a check.
    m_start.store(start - correction);
    m_correctionTotal += correction;
    m_smoothedError = error - correction * 0.5;
  }
  m_lastCheck = elapsed;
  return correction;
}

double ServerClock::GetDriftCorrectionTotal() const {
  std::lock_guard<std::mutex> g(m_driftLock);
  return m_correctionTotal;
}

// Returns the owner in force, so a claim succeeded when the caller gets its own value back.
// Claiming a held token changes nothing, not even the id.
std::uint32_t OwnerToken::Claim(std::uint32_t owner, std::uint16_t id) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_owner == 0) {
    m_owner = owner;
    m_id = id;
    return m_owner;
  }
  // Owner 0 releases, given the holder's id or the wildcard id 0.
  if (owner == 0 && (id == m_id || id == 0)) {
    m_owner = 0;
    m_id = 0;
    return 0;
  }
  return m_owner;
}

std::uint32_t OwnerToken::Get(std::uint16_t* id) const {
  std::lock_guard<std::mutex> g(m_lock);
  if (id) *id = m_id;
  return m_owner;
}
