#pragma once
// Creates, drives and destroys the server's device clients: one entry per
// device of the topology, with a built-in client, the null client or a
// client made by a plug-in of the DeviceClients folder. Runs on the main
// thread; CreateClient also on the request monitor for a device added by
// request (the application keeps the two apart).

#include "vornlib/os/Module.h"
#include "vornus/engine/framework/LossCounters.h"
#include "vornus/engine/framework/VornusDeviceClientIF.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CVornusApp;
class DataWriter;
class DeviceClient;
class VDPStateMachine;


struct DeviceEntry {
  std::uint16_t deviceId = 0;
  std::uint16_t defineResult = 0;
  DeviceClient* client = nullptr;
  os::Module module;  // invalid for built-in and null clients
  std::string name;

  DeviceEntry() = default;
  DeviceEntry(const DeviceEntry&) = delete;
  DeviceEntry& operator=(const DeviceEntry&) = delete;
  // The client goes first, through its own module's deleter when it has
  // one, and only then the module.
  ~DeviceEntry();
};

class DeviceMgr {
 public:
  DeviceMgr(CVornusApp& app, std::string pluginFolder);
  ~DeviceMgr();
  DeviceMgr(const DeviceMgr&) = delete;
  DeviceMgr& operator=(const DeviceMgr&) = delete;

  int ScanDeviceClientDlls();
  // 0 success, 1 a device failed, -1 device conflict.
  int DefineDevices(VDPStateMachine* stateMachine, bool create);
  bool CreateClient(std::uint16_t deviceId, bool create, VDPStateMachine* stateMachine);
  int RemoveAllClients();
  int ArmAll();
  int ReportDefaultsAll();
  int StartAll();
  int StopAll();
  int ShutdownAll();
  void GetDevSettings(DataWriter& writer);
  // Adds every client's losses; false (nothing added) when the clients are
  // being changed right now. Any thread; never waits.
  bool CollectLosses(LossCounters& losses);

  DeviceEntry* FindEntry(std::uint16_t deviceId);
  bool HasDevice(std::uint16_t deviceId);
  bool IsDllLoaded(const std::string& moduleFileName) const;
  bool HasSettingsDialog(std::uint16_t deviceId);
  bool CanEditSettingsWhileRunning(std::uint16_t deviceId);
  bool ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId);

  // A client whose thread is parked for good (a fatal error reported from
  // its handler) is left as it is, with its module, so that tearing down
  // the others never waits for it.
  void AbandonClientOn(std::thread::id thread);

  const std::vector<std::string>& GetDllNames() const { return m_dllNames; }
  const std::vector<std::unique_ptr<DeviceEntry>>& GetEntries() const { return m_entries; }

 private:
  bool CreatePluginClient(DeviceEntry& entry, const std::string& moduleName);
  bool LoadPluginClient(DeviceEntry& entry, const std::string& moduleName);
  DeviceClient* CreateBuiltInClient(std::uint16_t deviceId);
  std::string SettingsTextOf(std::uint16_t deviceId, VDPStateMachine* stateMachine);
  void LogWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));

  CVornusApp& m_app;
  std::string m_pluginFolder;
  std::vector<std::string> m_dllNames;
  std::vector<std::unique_ptr<DeviceEntry>> m_entries;
  // The request monitor adds entries while the main thread walks them.
  mutable std::recursive_mutex m_entriesLock;
};
