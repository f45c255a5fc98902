#pragma once
// The server's application object: the one implementation of the services
// device clients get, and the owner of the pools, the mirrored state, the
// clock and the device-client manager. Reaches its main window only through
// VornusHost.

#include "vornlib/base/RecentFiles.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Module.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/os/SharedMemory.h"
#include "vornus/engine/ServerClock.h"
#include "vornus/engine/framework/VornusDeviceClientIF.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ChassisBoards;
class CPlaybackMgr;
class CStatsMgr;
class CTalvinenServerMgr;
class CVornusDoc;
class DataPool;
class DeviceMgr;
class StateMgr;
class VDPStateMachine;
class VornNetMgr;
class VornusHost;

// Server state codes.
namespace vornus_state {
inline constexpr int kUnknown = 0;
inline constexpr int kInitialized = 1;
inline constexpr int kDefineError = 2;
inline constexpr int kDefined = 3;
inline constexpr int kDefinedWithoutSources = 4;
inline constexpr int kBadConfiguration = 5;
inline constexpr int kArmed = 6;
inline constexpr int kStarted = 7;
inline constexpr int kRecording = 8;
inline constexpr int kRecordingPaused = 9;
}  // namespace vornus_state

const char* StateNames(int state);

// Functions of the hardware timing and video-tracking modules; empty until
// bound.
struct TimingHooks {
  using RecAndPauseLines = std::uint64_t (*)(int record, int pause);
  using ResetClock = void (*)();
  using TimeZero = void (*)(std::uint64_t hardwareTime);
  using TimeZero2 = void (*)(std::uint64_t hardwareTime, std::uint64_t serverTime);
  void* setLine = nullptr;
  RecAndPauseLines recAndPauseLines = nullptr;
  ServerClock::HardwareCounter currentTimestamp = nullptr;
  ResetClock haltAndResetClock = nullptr;
  TimeZero recordingTimeZero = nullptr;
  TimeZero2 recordingTimeZero2 = nullptr;
  void* pulseOut = nullptr;
};

// "Config" and the names of the private pools belong to the server's own
// pools: a pool definition may not take them.
bool IsReservedPoolName(std::uint8_t poolId, std::string_view name);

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

  // Start-up of the engine objects; once.
  void InitVornus();
  double ApplyTimestampResolution();
  // The interactive check of the timestamp resolution for fast devices.
  void CheckTimestampResolution(bool fastDevicePresent, bool scanTopology, bool restartNeeded);

  // The control cycle (main thread; RecordingCommand and the pool calls
  // also on the request monitor).
  bool Define(bool recreateConfigPool);
  bool Arm();
  bool StartData();
  bool StopData();
  bool RecordingCommand(int action, std::int64_t requestTimestamp);
  // The feed of older on-line clients, (re)made at every Define.
  void CreateOnlineClients();
  // Null when the pool cannot be made: fatal for the server's own pools,
  // a refusal for a request.
  DataPool* CreateDataPool(std::uint8_t poolId, const std::string& name, std::uint32_t units, bool fatalOnFailure);
  void RemoveDataPool(std::uint8_t poolId);
  // Why pools of askedBytes in all cannot be backed now (empty when they
  // can); releasedBytes: what the pools they replace map, freed first.
  std::string PoolMemoryRefusal(std::uint64_t askedBytes, std::uint64_t releasedBytes);
  // Bytes the server's pools map: all of them, or the one of poolId.
  std::uint64_t HeldPoolBytes();
  std::uint64_t HeldPoolBytes(std::uint8_t poolId);
  // Another pool than poolId holds name, or the name is one the server keeps
  // for its own pools: a second id would share that pool's ring.
  bool IsPoolNameTaken(std::uint8_t poolId, const std::string& name);
  // For tests: the memory figures the pool checks use instead of the machine's.
  void SetBackingMemoryProbe(std::function<std::optional<os::BackingMemory>()> probe);
  // After an acknowledged pool removal has renumbered the mirrors' pools
  // 1 ... n: the same for the shared pools of the pool map (and the pool
  // connections of the output map), so that an id means one pool everywhere.
  void CompactSharedPoolIds();
  // For definition requests: the cycle is not rearranging the pools. While
  // the lock is held (from a true until ReleaseCycle), no Arm or start runs.
  bool TryHoldCycle() { return m_cycleLock.try_lock(); }
  void ReleaseCycle() { m_cycleLock.unlock(); }
  bool OpenPlaybackFile(const std::string& path);
  void DeletePlayback();
  bool IsPlayback() const { return m_playback != nullptr; }
  bool BindTimingHelpers();
  bool ReportSystemDefaults();
  bool ReportSourceDefaults(std::uint8_t sourceId);
  void CollectDevSettings();
  void SetCurrentDevice(std::uint16_t deviceId);
  void SetCurrentSource(std::uint8_t sourceId);
  void RenumberSources();
  const TimingHooks& GetTimingHooks() const { return m_hooks; }

  int GetNetworkMode() const { return m_networkMode.load(); }
  // 0 off, 1 serve the pools over VornNet, 2 join a remote server's pools;
  // takes effect at the next Define.
  void SetNetworkMode(int mode) { m_networkMode.store(mode); }
  // A fresh bridge; the client-mode connections are dropped.
  void ResetVornNet();
  VornNetMgr* GetVornNetMgr() { return m_netMgr.get(); }
  void SetRecordingPath(const std::string& path);
  std::string GetRecordingPath() const;

  // The settings document (the engine's one current document).
  bool HasDocument() const { return m_document != nullptr; }
  CVornusDoc* GetDocument() { return m_document.get(); }
  // A new empty document, defined.
  bool NewDocument();
  // Opens a file (.vrs, .vrc or .kv2) into a new document; false leaves
  // the previous one in place.
  bool OpenDocumentFile(const std::string& path, bool autoLoad = false);
  bool IsAutoLoading() const { return m_autoLoading; }
  StateMgr* GetStateMgr() { return m_stateMgr.get(); }
  CStatsMgr* GetStatsMgr() { return m_statsMgr.get(); }
  // The feed of older on-line clients; null before InitVornus and after ShutDown.
  CTalvinenServerMgr* GetTalvinenMgr() { return m_talvinen.get(); }
  const std::string& GetMainFolder() const { return m_mainFolder; }

  // Stops data, then destroys playback, statistics, the request monitor,
  // the clients and the pools, in that order. Safe to call twice.
  void ShutDown();

  // The ten most recent files of the profile, the newest first.
  void LoadRecentFiles();
  void AddRecentFile(const std::string& path);
  const std::vector<std::string>& GetRecentFiles() const { return m_recentFiles.Files(); }
  bool HasChannelMapping();
  void ClearChannelMapping();

 private:
  // Define's VornNet steps: joining the remote Config pool in client mode
  // (before the devices), then serving or joining the data pools. False
  // when Define ends there.
  bool DefineNetClient();
  bool StartVornNet();
  bool RemoteDataPoolsKnown();
  void LogAndShow(const std::string& text);

  VornLog m_log;
  VornusHost& m_host;
  std::unique_ptr<VDPStateMachine> m_stateMachine;
  std::unique_ptr<DataPool> m_configPool;
  mutable std::shared_mutex m_poolLock;
  std::map<std::uint8_t, std::unique_ptr<DataPool>> m_pools;
  std::map<std::uint8_t, std::uint8_t> m_inputMap;
  std::multimap<std::uint8_t, std::uint8_t> m_outputMap;
  std::atomic<int> m_state{0};
  std::atomic<int> m_hardwareFamily{0};
  ServerClock m_clock;
  OwnerToken m_ownerToken;
  std::unique_ptr<ChassisBoards> m_chassis;
  std::unique_ptr<DeviceMgr> m_deviceMgr;
  std::atomic<bool> m_fatal{false};
  std::string m_mainFolder;
  std::atomic<int> m_networkMode{0};
  mutable std::mutex m_recordingPathLock;
  std::string m_recordingPath;
  std::unique_ptr<StateMgr> m_stateMgr;
  std::unique_ptr<CStatsMgr> m_statsMgr;
  std::unique_ptr<CTalvinenServerMgr> m_talvinen;
  std::unique_ptr<CPlaybackMgr> m_playback;
  std::unique_ptr<CVornusDoc> m_document;
  std::unique_ptr<VornNetMgr> m_netMgr;
  std::vector<std::unique_ptr<VornNetMgr>> m_clientModeNets;
  os::PresenceLock m_isClientLock;
  // A pool id keeps its DataPool object while clients may hold it: a
  // replacement reopens it, so holders follow. Pools removed by request are
  // closed and kept here until the clients are gone (Define, shutdown), so
  // no holder is ever left with a freed object.
  std::vector<std::unique_ptr<DataPool>> m_closedPools;
  // Held while Arm or StartData rearrange the pools; a definition request
  // does not wait for it, it is refused.
  std::recursive_mutex m_cycleLock;
  std::function<std::optional<os::BackingMemory>()> m_memoryProbe = os::backingMemory;
  std::atomic<bool> m_startGuard{false};
  bool m_initialized = false;
  bool m_autoLoading = false;
  std::uint16_t m_currentDevice = 0;
  std::uint8_t m_currentSource = 0;
  TimingHooks m_hooks;
  RecentFileList m_recentFiles{"SynaptraServer"};
  os::Module m_timingModule;
  os::Module m_videoModule;
  // The thread that reported a fatal error and waits for the end.
  std::atomic<std::thread::id> m_parkedThread{};
};
