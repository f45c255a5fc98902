#pragma once
// Twice a second: where the writers of "Main" and "Config" stand in their
// rings and how fast VDPs and bytes go into them, for the main window's
// acquisition-statistics display, which the thread asks to refresh with an
// update hint and which reads the figures through GetSnapshot. On the same
// tick it gathers the loss counters of the device clients and logs their
// totals whenever one of them grew.

#include "vornlib/base/VornThread.h"
#include "vornus/engine/framework/LossCounters.h"

#include <cstdint>
#include <functional>
#include <mutex>

class DataPool;
class VornusHost;

// The figures of one pool.
struct PoolStats {
  std::uint32_t writePosition = 0;  // data ring's next unit to write
  double fill = 0;                  // writePosition as a percentage of the ring
  std::uint64_t vdpsWritten = 0;    // since the pool was created
  std::uint64_t bytesWritten = 0;   // units written x 16
  double vdpRate = 0;               // per second, over the last period
  double byteRate = 0;
};

// One measurement of both pools, taken as a whole.
struct StatsSnapshot {
  PoolStats main;
  PoolStats config;
  // Measurements since the last Start; tells consecutive snapshots apart.
  std::uint64_t measurement = 0;
  // The device clients' losses as last gathered.
  LossCounters losses;
};

class CStatsMgr : public VornThread {
 public:
  static constexpr std::uint32_t kPeriodMs = 500;

  // Without a host (no main window) the thread wakes and does nothing.
  // periodMs: the timer's period, which is also the period of the rates.
  CStatsMgr();
  explicit CStatsMgr(VornusHost& host, std::uint32_t periodMs = kPeriodMs);
  ~CStatsMgr() override;

  // Keeps the pools (either may be null) and starts measuring them; the
  // pools must stay open until the thread is paused or destroyed.
  bool Begin(DataPool* mainPool, DataPool* configPool);
  // Zeroes the figures and takes the pools' current totals as the previous
  // values, so that nothing written before counts in a rate.
  void Start() override;
  bool OnWake() override;

  // One measurement, the rates taken over periodMs. The thread's own step;
  // tests call it while the thread does not tick.
  void Measure(std::uint32_t periodMs);
  // Any thread: the figures of one measurement, never a mix of two.
  StatsSnapshot GetSnapshot() const;

  // gather adds every client's losses (false when it cannot tell now);
  // log writes one line. Set before the thread starts.
  void SetLossSource(std::function<bool(LossCounters&)> gather, std::function<void(const char*)> log);
  // Gathers the losses; logs their totals when one grew. The thread's own
  // step on every tick; any thread may call it. False when not gathered.
  bool CheckLosses();
  // Gathers the losses (waiting up to a second for clients being changed)
  // and logs their totals, even when none: at the stop of data, so that
  // every run ends with a sign of what it lost.
  void LogLosses(const char* when);

 private:
  struct Totals {
    std::uint64_t vdps = 0;
    std::uint64_t bytes = 0;
  };
  static Totals ReadTotals(const DataPool* pool);
  static PoolStats MeasurePool(const DataPool* pool, Totals& previous, std::uint32_t periodMs);

  DataPool* m_pMainPool = nullptr;
  DataPool* m_pConfigPool = nullptr;
  std::uint32_t m_period;
  VornusHost* m_host = nullptr;
  // Touched by the thread alone once it runs; by Start before.
  Totals m_previousMain;
  Totals m_previousConfig;
  std::uint64_t m_measurements = 0;
  // Held only to copy the figures in or out: a display must not show the
  // VDP counts of one tick beside the byte counts of another.
  mutable std::mutex m_snapshotLock;
  StatsSnapshot m_snapshot;
  std::function<bool(LossCounters&)> m_gatherLosses;
  std::function<void(const char*)> m_log;
  // Serialises the ticks' and the stop's gather, compare and log.
  std::mutex m_lossLock;
  LossCounters m_losses;  // as last gathered
};
