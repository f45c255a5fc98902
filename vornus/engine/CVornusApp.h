#pragma once
// The server's application object: the one implementation of the services
// device clients get, and the owner of the pools, the mirrored state, the
// clock and the device-client manager. Reaches its main window only through
// VornusHost.

#include "vornlib/VornLog.h"
#include "vornus/engine/ServerClock.h"
#include "vornus/engine/framework/VornusDeviceClientIF.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

class ChassisBoards;
class DataPool;
class DeviceMgr;
class VDPStateMachine;
class VornusHost;

class CVornusApp : public VornusDeviceClientIF {
 public:
  // pluginFolder: the DeviceClients folder the manager scans.
  CVornusApp(VornusHost& host, std::string pluginFolder);
  virtual ~CVornusApp();
  CVornusApp(const CVornusApp&) = delete;
  CVornusApp& operator=(const CVornusApp&) = delete;

  // The services of device clients.
  void LogMessage(const char* text) override;
  void LogWarning(const char* text) override;
  [[noreturn]] void FatalError(const char* text) override;
  DataPool* GetConfigDataPool() override;
  DataPool* GetDataPool(std::uint8_t poolId) override;
  DataPool* GetInputDataPool(std::uint8_t sourceId) override;
  std::vector<DataPool*> GetOutputDataPools(std::uint8_t sourceId) override;
  VDPStateMachine* GetStateMachine() override;
  int GetServerState() override;
  std::int64_t GetTimestamp() override;
  double CorrectClockDrift(std::int64_t hardwareTimestamp) override;
  std::uint32_t ClaimOwnerToken(std::uint32_t owner, std::uint16_t id) override;
  std::uint32_t GetOwnerToken(std::uint16_t* id) override;
  int GetHardwareFamily() override;
  bool GetSuppressFirmwareWarnings(std::uint32_t unused) override;
  void SetSuppressFirmwareWarnings(bool value, std::uint32_t unused) override;
  int GetChassisBoards(std::uint32_t cardType, ChassisEnumerator** enumerator, BridgePciDevice** handles,
                       int capacity, std::uint8_t* slotBytes) override;

  // Services of the server's own parts.
  double GetTimeSeconds();
  int CountHardwareChannels();
  int CountSharedDataPools();
  int CountVornNetConnections();
  int CountClientModeConnections();
  VornLog* GetLog() { return &m_log; }

  // The pools and the maps from sources to them (Define and Arm fill them).
  // Pools are owned; setting an id again replaces (and closes) the old pool.
  void SetConfigDataPool(std::unique_ptr<DataPool> pool);
  void SetDataPool(std::uint8_t poolId, std::unique_ptr<DataPool> pool);
  void RemoveAllDataPools();
  void SetInputPool(std::uint8_t sourceId, std::uint8_t poolId);
  void AddOutputPool(std::uint8_t sourceId, std::uint8_t poolId);
  void ClearPoolMaps();

  void SetServerState(int state) { m_state.store(state); }
  void SetHardwareFamily(int family) { m_hardwareFamily.store(family); }
  ServerClock& GetClock() { return m_clock; }
  void BindHardwareCounter(ServerClock::HardwareCounter counter) { m_clock.BindHardwareCounter(counter); }

  VornusHost& GetHost() { return m_host; }
  DeviceMgr& GetDeviceMgr() { return *m_deviceMgr; }
  // Prompts go through the host; headless runs answer with the default.
  void ShowMessage(const std::string& text);
  void SetDocumentModified();

  // A device's settings dialog; "VornusIsDisplayingDevSettingsDlg" exists
  // exactly while it shows. True when the settings changed.
  bool ShowDeviceSettings(void* parentWindow, std::uint16_t deviceId);

  // Stops every client, then destroys them and the pools. Safe to call twice.
  void ShutDown();

 private:
  VornLog m_log;
  VornusHost& m_host;
  std::unique_ptr<VDPStateMachine> m_stateMachine;
  std::unique_ptr<DataPool> m_configPool;
  mutable std::shared_mutex m_poolLock;
  std::map<std::uint8_t, std::unique_ptr<DataPool>> m_pools;
  std::map<std::uint8_t, std::uint8_t> m_inputMap;
  std::multimap<std::uint8_t, std::uint8_t> m_outputMap;
  std::atomic<int> m_state{1};
  std::atomic<int> m_hardwareFamily{0};
  ServerClock m_clock;
  OwnerToken m_ownerToken;
  std::unique_ptr<ChassisBoards> m_chassis;
  std::unique_ptr<DeviceMgr> m_deviceMgr;
  std::atomic<bool> m_fatal{false};
  // The thread that reported a fatal error and waits for the end.
  std::atomic<std::thread::id> m_parkedThread{};
};
