#include "vornus/engine/CStatsMgr.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolLayout.h"
#include "vornus/engine/VornusHost.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace pl = pool_layout;

namespace {

constexpr const char* kThreadName = "Synaptra Statistics Monitoring Thread";

}  // namespace

CStatsMgr::CStatsMgr() : VornThread(kThreadName), m_period(kPeriodMs) {
  SetWakeHandle(CreatePeriodicTimer(m_period, m_period));
}

CStatsMgr::CStatsMgr(VornusHost& host, std::uint32_t periodMs)
    : VornThread(kThreadName), m_period(std::max<std::uint32_t>(periodMs, 1)), m_host(&host) {
  SetWakeHandle(CreatePeriodicTimer(m_period, m_period));
}

CStatsMgr::~CStatsMgr() { StopAndWait(); }

bool CStatsMgr::Begin(DataPool* mainPool, DataPool* configPool) {
  // The thread reads the pointers on every tick: they change only while it rests.
  PauseIfRunning();
  m_pMainPool = mainPool;
  m_pConfigPool = configPool;
  Start();
  return true;
}

void CStatsMgr::Start() {
  PauseIfRunning();
  m_previousMain = ReadTotals(m_pMainPool);
  m_previousConfig = ReadTotals(m_pConfigPool);
  m_measurements = 0;
  {
    std::lock_guard g(m_snapshotLock);
    const LossCounters losses = m_snapshot.losses;
    m_snapshot = StatsSnapshot{};
    // Losses are counted while the clients live, not per measurement.
    m_snapshot.losses = losses;
  }
  // A fresh timer: one that ran on while the thread rested would fire at
  // once, and the first rate would divide a short interval by a whole period.
  SetWakeHandle(CreatePeriodicTimer(m_period, m_period));
  VornThread::Start();
}

bool CStatsMgr::OnWake() {
  if (!m_host) return true;
  Measure(m_period);
  CheckLosses();
  m_host->PostNotify(vornus_hint::kServerStateChanged, 0, 0);
  return true;
}

void CStatsMgr::Measure(std::uint32_t periodMs) {
  StatsSnapshot s;
  s.main = MeasurePool(m_pMainPool, m_previousMain, periodMs);
  s.config = MeasurePool(m_pConfigPool, m_previousConfig, periodMs);
  s.measurement = ++m_measurements;
  std::lock_guard g(m_snapshotLock);
  s.losses = m_snapshot.losses;
  m_snapshot = s;
}

void CStatsMgr::SetLossSource(std::function<bool(LossCounters&)> gather, std::function<void(const char*)> log) {
  m_gatherLosses = std::move(gather);
  m_log = std::move(log);
}

bool CStatsMgr::CheckLosses() {
  if (!m_gatherLosses) return false;
  std::lock_guard g(m_lossLock);
  LossCounters now;
  if (!m_gatherLosses(now)) return false;
  // Clients made anew start from zero: only a growth is news.
  if (now.AnyAbove(m_losses) && m_log)
    m_log(("Losses of the acquisition chain: " + now.ToText()).c_str());
  m_losses = now;
  std::lock_guard s(m_snapshotLock);
  m_snapshot.losses = now;
  return true;
}

void CStatsMgr::LogLosses(const char* when) {
  if (!m_gatherLosses) return;
  std::lock_guard g(m_lossLock);
  LossCounters now;
  bool gathered = false;
  for (int i = 0; i < 100 && !(gathered = m_gatherLosses(now)); ++i) {
    now = {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (m_log) {
    const std::string text = std::string("Losses of the acquisition chain ") + when + ": " +
                             (gathered ? now.ToText() : std::string("not known (the clients are busy)"));
    m_log(text.c_str());
  }
  if (!gathered) return;
  m_losses = now;
  std::lock_guard s(m_snapshotLock);
  m_snapshot.losses = now;
}

StatsSnapshot CStatsMgr::GetSnapshot() const {
  std::lock_guard g(m_snapshotLock);
  return m_snapshot;
}

// The header's counters are read without the pool's lock: they only grow,
// and a write caught halfway shows in the next tick.
CStatsMgr::Totals CStatsMgr::ReadTotals(const DataPool* pool) {
  if (!pool) return {};
  const DataPool::Totals t = pool->GetTotals();
  return {t.vdpsWritten, t.unitsWritten * pl::kUnitBytes};
}

PoolStats CStatsMgr::MeasurePool(const DataPool* pool, Totals& previous, std::uint32_t periodMs) {
  PoolStats s;
  if (!pool || !pool->IsOpen()) return s;
  const DataPool::Totals t = pool->GetTotals();
  const std::uint32_t capacity = t.dataCapacity;
  s.writePosition = t.dataNext;
  s.fill = capacity ? 100.0 / capacity * s.writePosition : 0.0;
  const Totals now = ReadTotals(pool);
  s.vdpsWritten = now.vdps;
  s.bytesWritten = now.bytes;
  const double perSecond = periodMs ? 1000.0 / periodMs : 0.0;
  s.vdpRate = static_cast<double>(now.vdps - previous.vdps) * perSecond;
  s.byteRate = static_cast<double>(now.bytes - previous.bytes) * perSecond;
  previous = now;
  return s;
}
