/*
 * Implements the services device clients call, mostly by forwarding to the clock, the state
 * machine, the chassis boards, the device manager or the host. The pools and the maps from source
 * ids to pool ids share one reader-writer lock: lookups take it shared, changes take it
 * exclusively. A source lookup first finds the pool id, then resolves it through GetDataPool, so a
 * missing pool comes back as null. A fatal error goes its own way: it is logged, handed to the
 * main thread for shutdown, and ends the process without returning.
 */
#include "vornus/engine/CVornusApp.h"

#include "vornlib/pools/DataPool.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/os/PresenceLock.h"
#include "vornus/engine/CPlaybackMgr.h"
#include "vornus/engine/CStatsMgr.h"
#include "vornus/engine/CTalvinenServerMgr.h"
#include "vornus/engine/CVornusDoc.h"
#include "vornus/engine/ChassisBoards.h"
#include "vornus/engine/StateMgr.h"
#include "vornus/engine/VornNetMgr.h"
#include "vornus/engine/DeviceMgr.h"
#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// How long a fatal error waits for the shutdown before it ends the process
// anyway: the shutdown may wait for the very thread that reported the error.
constexpr auto kFatalShutdownBound = std::chrono::seconds(10);

[[noreturn]] void endProcess() {
  // Not fflush(nullptr): it would wait for a thread that blocks reading stdin.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers, so threads still running never see globals
  // destroyed under them.
  std::_Exit(1);
}

}  // namespace

// Members are built in declaration order: the log, host and state machine exist when DeviceMgr
// receives this object, but m_mainFolder does not, so its constructor must not ask for the main
// folder.
CVornusApp::CVornusApp(VornusHost& host, std::string pluginFolder)
    : m_host(host),
      m_stateMachine(std::make_unique<VDPStateMachine>()),
      m_chassis(std::make_unique<ChassisBoards>([this](const std::string& text) { ShowMessage(text); },
                                                [this](const std::string& text) { LogMessage(text.c_str()); })),
      m_deviceMgr(std::make_unique<DeviceMgr>(*this, pluginFolder)) {
  // The program folder holds the DeviceClients folder and the timing modules.
  const auto slash = pluginFolder.rfind('/');
  // "/opt/vornus/DeviceClients" gives "/opt/vornus"; a bare "DeviceClients" gives ".".
  m_mainFolder = slash == std::string::npos ? std::string(".") : pluginFolder.substr(0, slash);
}

CVornusApp::~CVornusApp() { ShutDown(); }

// The text is an argument, not the format, so percent signs in a client's message are logged
// literally.
void CVornusApp::LogMessage(const char* text) { m_log.LogAt(__FILE__, __LINE__, 0, "%s", text ? text : ""); }

void CVornusApp::LogWarning(const char* text) {
  m_log.LogAt(__FILE__, __LINE__, 0, "WARNING : %s", text ? text : "");
}

void CVornusApp::FatalError(const char* text) {
  const std::string message = std::string("FATAL ERROR : ") + (text ? text : "") + "\nVornus cannot continue.";
  m_log.LogAt(__FILE__, __LINE__, 0, "%s", message.c_str());
  // exchange returns the former value, so exactly one caller gets past this point.
  if (m_fatal.exchange(true)) {
    // A second fatal error (from the shutdown, say) waits for the first.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // Started before the message is shown, so the ten seconds cover both: a message open for 4 s
  // leaves 6 s for ShutDown.
  std::thread([] {
    std::this_thread::sleep_for(kFatalShutdownBound);
    endProcess();
  }).detach();
  auto finish = [this, message] {
    ShowMessage(message);
    ShutDown();
    endProcess();
  };
  if (m_host.IsMainThread()) finish();
  // Stored before the hand-over, so the id is in place when finish runs on the main thread.
  m_parkedThread.store(std::this_thread::get_id());
  // If the host does not take the call, this thread does the shutdown itself.
  if (!m_host.RunOnMainThread(finish)) finish();
  // A client's own thread parks here while the main thread shuts it down.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

DataPool* CVornusApp::GetConfigDataPool() {
  std::shared_lock g(m_poolLock);
  return m_configPool.get();
}

DataPool* CVornusApp::GetDataPool(std::uint8_t poolId) {
  // Id 0 is an alias: it gives the same pool as id 1.
  if (poolId == 0) poolId = 1;
  std::shared_lock g(m_poolLock);
  const auto it = m_pools.find(poolId);
  return it == m_pools.end() ? nullptr : it->second.get();
}

DataPool* CVornusApp::GetInputDataPool(std::uint8_t sourceId) {
  std::uint8_t poolId = 0;
  {
    std::shared_lock g(m_poolLock);
    const auto it = m_inputMap.find(sourceId);
    if (it == m_inputMap.end()) return nullptr;
    poolId = it->second;
  }
  // The shared lock is released by now, because GetDataPool takes it again and a shared_mutex must
  // not be locked twice by one thread.
  return GetDataPool(poolId);
}

std::vector<DataPool*> CVornusApp::GetOutputDataPools(std::uint8_t sourceId) {
  std::vector<std::uint8_t> ids;
  {
    std::shared_lock g(m_poolLock);
    const auto [first, last] = m_outputMap.equal_range(sourceId);
    for (auto it = first; it != last; ++it) ids.push_back(it->second);
  }
  // Never a null or closed pool: a client writes into every one it gets.
  std::vector<DataPool*> pools;
  // Ids come in the order they were added; a pool connected twice is returned twice.
  for (std::uint8_t id : ids) {
    DataPool* pool = GetDataPool(id);
    if (pool && pool->IsOpen()) {
      pools.push_back(pool);
      continue;
    }
    LogWarning(FormatText("Source %d is connected to Data Pool id %d, which does not exist: not written", sourceId, id)
                   .c_str());
  }
  return pools;
}

VDPStateMachine* CVornusApp::GetStateMachine() { return m_stateMachine.get(); }
int CVornusApp::GetServerState() { return m_state.load(); }
std::int64_t CVornusApp::GetTimestamp() { return m_clock.GetTimestamp(GetSeconds()); }
double CVornusApp::CorrectClockDrift(std::int64_t t) { return m_clock.CorrectClockDrift(t, GetSeconds()); }
std::uint32_t CVornusApp::ClaimOwnerToken(std::uint32_t owner, std::uint16_t id) { return m_ownerToken.Claim(owner, id); }
std::uint32_t CVornusApp::GetOwnerToken(std::uint16_t* id) { return m_ownerToken.Get(id); }
int CVornusApp::GetHardwareFamily() { return m_hardwareFamily.load(); }

bool CVornusApp::GetSuppressFirmwareWarnings(std::uint32_t) {
  return m_host.GetOptions().m_bSuppressFirmwareWarningPopups;
}

void CVornusApp::SetSuppressFirmwareWarnings(bool value, std::uint32_t) {
  m_host.GetOptions().m_bSuppressFirmwareWarningPopups = value;
}

int CVornusApp::GetChassisBoards(std::uint32_t cardType, ChassisEnumerator** enumerator, BridgePciDevice** handles,
                                 int capacity, std::uint8_t* slotBytes) {
  return m_chassis->GetChassisBoards(cardType, enumerator, handles, capacity, slotBytes);
}

double CVornusApp::GetTimeSeconds() { return m_clock.GetTimeSeconds(GetSeconds()); }

int CVornusApp::CountHardwareChannels() {
  // Held until the return, so that the topology stays put during the loop.
  const auto hold = m_stateMachine->Acquire();
  int count = 0;
  for (const auto& [id, device] : m_stateMachine->GetTopology().Devices())
    if (IsHardwareTimingDevice(id)) count += device->numChannels;
  return count;
}

int CVornusApp::CountSharedDataPools() {
  std::shared_lock g(m_poolLock);
  int count = 0;
  // Ids from 129 up are left out: pools 1, 2 and 129 count as 2.
  for (const auto& [id, pool] : m_pools)
    if (id < 129) ++count;
  return count;
}


void CVornusApp::SetConfigDataPool(std::unique_ptr<DataPool> pool) {
  std::unique_lock g(m_poolLock);
  m_configPool = std::move(pool);
}

void CVornusApp::SetDataPool(std::uint8_t poolId, std::unique_ptr<DataPool> pool) {
  std::unique_lock g(m_poolLock);
  // A replaced pool is destroyed here, under the lock, so pointers handed out for this id must no
  // longer be in use.
  m_pools[poolId] = std::move(pool);
}

// Pools and maps go under one lock, so no source stays mapped to a removed pool. The Config pool
// is kept.
void CVornusApp::RemoveAllDataPools() {
  std::unique_lock g(m_poolLock);
  m_pools.clear();
  m_inputMap.clear();
  m_outputMap.clear();
}

void CVornusApp::SetInputPool(std::uint8_t sourceId, std::uint8_t poolId) {
  std::unique_lock g(m_poolLock);
  // A source has one input pool, the last one set, whereas AddOutputPool accumulates.
  m_inputMap[sourceId] = poolId;
}

void CVornusApp::AddOutputPool(std::uint8_t sourceId, std::uint8_t poolId) {
  std::unique_lock g(m_poolLock);
  m_outputMap.emplace(sourceId, poolId);
}

void CVornusApp::ClearPoolMaps() {
  std::unique_lock g(m_poolLock);
  m_inputMap.clear();
  m_outputMap.clear();
}

bool CVornusApp::ShowDeviceSettings(void* parentWindow, std::uint16_t deviceId) {
  bool existed = false;
  // Created before the dialog opens and closed after it returns; if creation fails, the dialog is
  // still shown.
  auto presence = os::PresenceLock::create("VornusIsDisplayingDevSettingsDlg", existed);
  const bool changed = m_deviceMgr && m_deviceMgr->ShowSettingsDialog(parentWindow, deviceId);
  if (presence) presence->close();
  return changed;
}

void CVornusApp::ShowMessage(const std::string& text) { m_host.ShowMessage(text); }

void CVornusApp::SetDocumentModified() { m_host.PostMessage(vornus_msg::kSetModified, 1, 0); }
