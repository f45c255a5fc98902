#pragma once
// The server's side of the request channel: a monitor of "Config" that
// executes the server's own requests (definitions, state dump and report,
// arm, start, stop, recording, recording path), writes their replies, feeds
// every VDP into the live state machine and tells the window what changed.
// Requests for device clients' sources are answered by the clients.

#include "vornlib/pools/DataPoolMonitor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

class CVornusApp;
class DataPool;
class VDPStateMachine;
class StateMgr;

class CDataPoolStateMonitor : public DataPoolMonitor {
 public:
  CDataPoolStateMonitor(StateMgr& owner, CVornusApp& app, DataPool* config, VDPStateMachine& machine);
  ~CDataPoolStateMonitor() override;

  void OnVDP(const VDPHeader* vdp, DataReader& reader) override;
  // True when the request was the server's own and has been answered.
  bool HandleRequest(const VDPHeader* vdp, DataReader& reader);
  void HandleEveryVdp(const VDPHeader* vdp);
  using DataPoolMonitor::SkipToEnd;
  using DataPoolMonitor::RunUnpinned;
  // The VDPs [from, to) are the server's own dump: passed over, while what
  // others wrote before it is still read.
  void SkipRange(std::uint64_t from, std::uint64_t to);
  // Count of the pool's VDPs this monitor has handled completely.
  std::uint64_t HandledCount() const { return m_handledCount.load(); }

 private:
  bool Reply(const std::uint8_t* reply, DataReader& reader);
  std::uint8_t DevDefResult(const VDPHeader* vdp);
  std::uint8_t DataPoolDefResult(const VDPHeader* vdp);
  std::uint8_t SrcCxnDefResult(const VDPHeader* vdp);
  std::uint8_t DataPoolCxnDefResult(const VDPHeader* vdp);
  bool DefinitionRequest(const VDPHeader* vdp, DataReader& reader);
  void SetRecordingPath(const VDPHeader* vdp);

  StateMgr& m_owner;
  CVornusApp& m_app;
  VDPStateMachine& m_machine;
  bool m_inDump = false;
  std::mutex m_skipLock;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_skip;
  std::atomic<std::uint64_t> m_handledCount{0};
};

class StateMgr {
 public:
  explicit StateMgr(CVornusApp& app) : m_app(app) {}
  ~StateMgr();
  StateMgr(const StateMgr&) = delete;
  StateMgr& operator=(const StateMgr&) = delete;

  void Start(VDPStateMachine* machine, DataPool* config);
  void Stop();
  void ReportState();
  void DumpState();
  // The dump with the monitor's pin let go (a dump request).
  void DumpState(DataReader& reader);
  // Waits (at most timeoutMs) until the monitor has fed into the state
  // everything written into config so far; false on the time-out.
  bool WaitUntilRead(DataPool* config, int timeoutMs);

 private:
  void WriteDump();

  CVornusApp& m_app;
  VDPStateMachine* m_machine = nullptr;
  DataPool* m_config = nullptr;
  std::unique_ptr<CDataPoolStateMonitor> m_monitor;
};
