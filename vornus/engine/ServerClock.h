#pragma once
// The server's timestamp clock: ticks at the timestamp rate since data was
// started, taken from the hardware's counter when a timing module binds one,
// else from the high-resolution clock, slowly pulled toward the hardware's
// own timestamps by the drift correction. Device clients read it from their
// worker threads for every packet they stamp, so reading takes no lock.

#include <atomic>
#include <cstdint>
#include <mutex>

class ServerClock {
 public:
  // The hardware's 1 MHz counter.
  using HardwareCounter = std::uint64_t (*)();

  void SetRate(double ticksPerSecond) { m_rate.store(ticksPerSecond); }
  double GetRate() const { return m_rate.load(); }
  void BindHardwareCounter(HardwareCounter counter) { m_counter.store(counter); }

  // Time zero is now; the drift total starts again (the last check and the
  // smoothed error are kept across starts).
  void Start(double nowSeconds);
  double GetStartSeconds() const { return m_start.load(); }
  // Reads 0 until the next Start: while the clients start, none stamps a
  // time of the last run or one the Start would later take back.
  void HoldAtZero();

  std::int64_t GetTimestamp(double nowSeconds) const;
  // Seconds since time zero; 0 before the clock was ever started.
  double GetTimeSeconds(double nowSeconds) const;
  // The correction applied to the software clock, in seconds.
  double CorrectClockDrift(std::int64_t hardwareTimestamp, double nowSeconds);
  double GetDriftCorrectionTotal() const;

 private:
  std::atomic<double> m_rate{40000.0};
  std::atomic<double> m_start{0.0};
  std::atomic<HardwareCounter> m_counter{nullptr};
  // The drift fields change together; the start is published last.
  mutable std::mutex m_driftLock;
  double m_lastCheck = 0.0;
  double m_smoothedError = 0.0;
  double m_correctionTotal = 0.0;
};

// One process-wide claim on a shared resource, by owner value and id.
class OwnerToken {
 public:
  std::uint32_t Claim(std::uint32_t owner, std::uint16_t id);
  std::uint32_t Get(std::uint16_t* id) const;

 private:
  mutable std::mutex m_lock;
  std::uint32_t m_owner = 0;
  std::uint16_t m_id = 0;
};
