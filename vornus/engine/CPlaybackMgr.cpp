#include "vornus/engine/CPlaybackMgr.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornus/engine/framework/VornusDeviceClientIF.h"

#include <cmath>

CPlaybackMgr::CPlaybackMgr(VornusDeviceClientIF& app) : VornThread("PlaybackMgr"), m_app(app) {
  SetWakeHandle(CreatePeriodicTimer(0, kWakePeriodMs));
}

// The handlers use this object's members: the thread ends before they go.
CPlaybackMgr::~CPlaybackMgr() { StopAndWait(); }

bool CPlaybackMgr::Open(const std::string& path) {
  // The thread must not play from the file that is replaced.
  Pause();
  m_fileName = path;
  m_streams.reset();
  m_file = std::make_unique<Kv2PlaybackFile>();
  if (!m_file->Open(path)) {
    m_file.reset();
    return false;
  }
  if (!m_file->IsHeaderComplete()) m_app.LogWarning("Error reading kv2 header");
  m_streams = std::make_unique<Kv2PlaybackStreams>(*m_file);
  ReadHeader();
  m_loopOffset = 0;
  return true;
}

bool CPlaybackMgr::SetRateFromState(VDPStateMachine& state) {
  const auto hold = state.Acquire();
  m_rate.store(state.GetCollector().GetRate(0));
  return true;
}

int CPlaybackMgr::Restart() {
  // A running thread would read the file while it is rewound.
  Pause();
  m_virtualClock = 0;
  m_lastReading = GetSeconds();
  m_loopOffset = 0;
  ReadHeader();
  Start();
  return 0;
}

int CPlaybackMgr::Stop() {
  Pause();
  return 0;
}

int CPlaybackMgr::ReadHeader() {
  if (m_streams) m_streams->Rewind();
  return 0;
}

std::uint64_t CPlaybackMgr::ElapsedTicks(double rate, double lastReading, double now) {
  const double ticks = rate * (now - lastReading);
  // Converting a negative or overflowing double to an integer is undefined.
  if (!(ticks >= 1.0) || ticks >= 18446744073709551616.0) return 0;
  return static_cast<std::uint64_t>(ticks);
}

bool CPlaybackMgr::WriteRecord(Kv2PlaybackStreams::Target target, const std::uint8_t* vdp) {
  DataPool* pool = target == Kv2PlaybackStreams::Target::Config ? m_config : m_main;
  return pool != nullptr && pool->WriteVDP(vdp);
}

bool CPlaybackMgr::OnWake() {
  if (!m_streams) return true;
  m_main = m_app.GetDataPool(0);
  m_config = m_app.GetConfigDataPool();
  const double now = GetSeconds();
  m_virtualClock += ElapsedTicks(m_rate.load(), m_lastReading, now);
  m_lastReading = now;
  using Outcome = Kv2PlaybackStreams::Outcome;
  const Outcome outcome = m_streams->Play(
      std::int64_t(m_virtualClock), m_loopOffset,
      [this](Kv2PlaybackStreams::Target target, const std::uint8_t* vdp) { return WriteRecord(target, vdp); });
  switch (outcome) {
    case Outcome::NotDue: return true;
    case Outcome::PassEnded: return EndPass();
    case Outcome::ReadFailed: m_app.LogWarning("Error reading kv2 file"); return false;
    case Outcome::WriteFailed: m_app.LogWarning("Error writing to Config pool"); return false;
  }
  return false;
}

// A file without data would otherwise announce a loop every wake.
bool CPlaybackMgr::EndPass() {
  if (!m_loop || !m_file->HasData()) return true;
  // Pages that hold no item would loop every wake on nothing.
  if (!m_streams->WroteAny()) {
    m_app.LogWarning("Error reading kv2 file");
    return false;
  }
  VORN_LOG(0, "Looping playback file...");
  ReadHeader();
  m_loopOffset = m_virtualClock;
  return true;
}
