#pragma once
// The built-in heartbeat client (device 1): each enabled source writes a
// timestamped digital event into its output pools at a fixed period, so that
// downstream stages and recordings see regular time marks.

#include "vornlib/base/VornThread.h"
#include "vornus/engine/BuiltInDevC.h"
#include "vornus/engine/framework/DevSettings.h"

#include <array>
#include <functional>
#include <atomic>
#include <memory>

class HeartBeatDevSettings : public DevSettings {
 public:
  HeartBeatDevSettings();
  // Brings a period from outside (a file, a request) into its range.
  void Validate();

  int m_iInjectEveryMsecs = 1000;
  bool m_bLog = false;
};

// Periods outside this range are refused: a period comes from outside and
// paces a worker thread.
inline constexpr int kHeartBeatMinPeriodMs = 1;
inline constexpr int kHeartBeatMaxPeriodMs = 60000;

class CHeartBeatDevC;
struct HeartBeatSource;

class HeartBeatThread : public VornThread {
 public:
  explicit HeartBeatThread(HeartBeatSource* source);
  ~HeartBeatThread() override;
  bool OnWake() override;

 private:
  HeartBeatSource* m_source;
};

struct HeartBeatSource : BuiltInDevC::EnabledSource {
  HeartBeatSource(std::uint8_t sourceId, CHeartBeatDevC* owner, int periodMs, bool log);
  ~HeartBeatSource() override;
  // A new period takes effect at once: the timer is replaced, its first
  // expiry immediate.
  void SetPeriod(int periodMs);

  std::atomic<int> m_period;
  std::atomic<bool> m_log;
  CHeartBeatDevC* m_owner;
  alignas(16) std::array<std::uint8_t, 16> m_vdp{};
  std::unique_ptr<HeartBeatThread> m_worker;
};

class CHeartBeatDevC : public BuiltInDevC {
 public:
  explicit CHeartBeatDevC(VornusDeviceClientIF* vornusIF);
  ~CHeartBeatDevC() override;

  std::int32_t Define(std::uint16_t deviceId, const char* settingsXml) override;
  bool ReportDefaults() override;
  bool Arm() override;
  bool StartData() override;
  bool StopData() override;
  bool HasSettingsDialog(std::uint16_t deviceId) override;
  bool ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId) override;
  const char* GetSettingsXml() override;
  bool Shutdown() override;
  bool HandleCommand(VDPHeader* request) override;

  HeartBeatDevSettings* GetSettings() { return m_settings.get(); }
  VornusDeviceClientIF* GetVornusIF() { return m_pVornusIF; }
  using DeviceClient::GetTimestamp;
  using BuiltInDevC::WriteToOutputs;

 private:
  void ForEachSource(const std::function<void(HeartBeatSource&)>& fn);
  std::unique_ptr<HeartBeatDevSettings> m_settings;
};
