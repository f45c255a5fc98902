// VornNet in the application: the bridge that serves this server's pools or
// joins a remote server's pools, its part in Define, and its peer counts.

#include "vornus/engine/CVornusApp.h"

#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/VornNetMgr.h"
#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <chrono>
#include <thread>

namespace {

// Each of the two waits in DefineNetClient gets its own ten seconds, so one call may block for up
// to about twenty. The 10 ms poll sets how late a change is noticed.
constexpr auto kConnectWait = std::chrono::seconds(10);
constexpr auto kConnectPoll = std::chrono::milliseconds(10);

}  // namespace

void CVornusApp::ResetVornNet() {
  m_clientModeNets.clear();
  if (!m_netMgr) m_netMgr = std::make_unique<VornNetMgr>();
  if (!m_netMgr->Create()) FatalError("Error defining VornNet");
  // The window's own receiver; headless, the host logs the warnings.
  m_netMgr->SetNotify(&m_host, vornus_msg::kVornNetNotify);
}

int CVornusApp::CountVornNetConnections() { return m_netMgr ? m_netMgr->GetSubscriberCount() : 0; }

// Adds up one manager per pool. The connection held by m_netMgr is not in this sum.
int CVornusApp::CountClientModeConnections() {
  int count = 0;
  for (const auto& net : m_clientModeNets) count += net->GetSubscriberCount();
  return count;
}

void CVornusApp::LogAndShow(const std::string& text) {
  LogMessage(text.c_str());
  ShowMessage(text);
}

// True also when the server is not a client, so the caller may carry on; false leaves the network
// mode at 0. The presence lock is made once and kept over repeated Defines, until one runs in
// another mode and closes it. Failing to create it does not stop the connection.
bool CVornusApp::DefineNetClient() {
  if (m_networkMode.load() != 2) {
    m_isClientLock.close();
    return true;
  }
  if (!m_isClientLock.valid()) {
    bool existed = false;
    if (auto lock = os::PresenceLock::create("VornusIsClient", existed)) m_isClientLock = std::move(lock.value());
  }
  m_document->OpenClientMode();
  ResetVornNet();
  const VornusOptions& options = m_host.GetOptions();
  const std::string address = options.m_strVornNetAddr;
  const int port = static_cast<int>(options.m_uiVornNetPort);
  LogMessage(FormatText("Connecting as a VornNet Client to address '%s' port = %d", address.c_str(), port).c_str());
  // Tested as an int before the cast to 16 bits: 65537 would otherwise turn into port 1.
  const bool validPort = port > 0 && port <= 0xFFFF;
  if (!validPort || !m_netMgr->Connect(address, static_cast<std::uint16_t>(port), GetConfigDataPool(), nullptr)) {
    LogAndShow(FormatText("WARNING - Cannot connect to remote computer at %s:%d", address.c_str(), port));
    m_networkMode = 0;
    m_host.EndProgress();
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + kConnectWait;
  // Any state other than 0 ends the wait, so a failed attempt need not use up the ten seconds;
  // only state 1 counts as connected below.
  while (m_netMgr->GetConnectionState() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(kConnectPoll);
  if (m_netMgr->GetConnectionState() != 1) {
    LogAndShow(FormatText("WARNING - Timeout waiting for remote computer at %s:%d", address.c_str(), port));
    ResetVornNet();
    m_networkMode = 0;
    m_host.EndProgress();
    return false;
  }
  ConfigAPI api(GetConfigDataPool(), 20000);
  api.RequestStateDump();
  // The reply may overtake the dump on its way into the state: the pools
  // are made from the remote definitions, and a default Main requested here
  // would replace the remote server's own.
  const auto dumped = std::chrono::steady_clock::now() + kConnectWait;
  while (!RemoteDataPoolsKnown() && std::chrono::steady_clock::now() < dumped) std::this_thread::sleep_for(kConnectPoll);
  return true;
}

// Holds the state lock just for this look. The polling loop sleeps without it, which lets the dump
// be written in between.
bool CVornusApp::RemoteDataPoolsKnown() {
  const auto hold = m_stateMachine->Acquire();
  return !m_stateMachine->GetTopology().DataPools().empty();
}

// The two modes fail differently. A server that cannot serve falls back to mode 0 and still
// returns true, since its own pools work without peers; a client that cannot connect returns
// false.
bool CVornusApp::StartVornNet() {
  const int mode = m_networkMode.load();
  const VornusOptions& options = m_host.GetOptions();
  const int port = static_cast<int>(options.m_uiVornNetPort);
  const bool validPort = port > 0 && port <= 0xFFFF;
  if (mode == 1) {
    if (!validPort || !m_netMgr->ServeDataPools(static_cast<std::uint16_t>(port), *this)) {
      LogWarning(FormatText("Cannot serve the data pools over VornNet at %s port %d",
                            options.m_strVornNetListenAddr.c_str(), port)
                     .c_str());
      m_networkMode = 0;
    }
    return true;
  }
  if (mode != 2) return true;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  // The configuration pool already got its connection in DefineNetClient; each pool found here
  // gets a manager of its own.
  for (int id = 1; id <= 255; ++id) {
    DataPool* pool = GetDataPool(static_cast<std::uint8_t>(id));
    if (!pool) continue;
    auto net = std::make_unique<VornNetMgr>();
    net->Create();
    net->SetNotify(&m_host, vornus_msg::kVornNetNotify);
    if (!validPort || !net->Connect(options.m_strVornNetAddr, static_cast<std::uint16_t>(port), pool, nullptr)) {
      LogMessage("WARNING - Cannot connect to remote computer!");
      ShowMessage("Cannot connect to remote computer!");
      m_networkMode = 0;
      m_host.EndProgress();
      return false;
    }
    m_clientModeNets.push_back(std::move(net));
  }
  return true;
}
