#pragma once
// The thresholder plug-in (device type 600): for each of its sources it
// detects threshold crossings in the continuous signal of the upstream
// source and writes spike waveforms, with optional rate limiting.

#include "CrestalSettings.h"

#include "vornus/engine/framework/DeviceClient.h"

#include <memory>

class ThreshSource;

class Crestal : public DeviceClient {
 public:
  static constexpr std::uint16_t kDeviceType = 600;

  explicit Crestal(VornusDeviceClientIF* vornusIF);
  ~Crestal() override;

  bool OnSignal(int number) override;
  std::int32_t Define(std::uint16_t deviceId, const char* settingsXml) override;
  bool ReportDefaults() override;
  bool Arm() override;
  bool StartData() override;
  bool StopData() override;
  bool HasSettingsDialog(std::uint16_t deviceId) override;
  bool CanEditSettingsWhileRunning(std::uint16_t deviceId) override;
  bool ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId) override;
  const char* GetSettingsXml() override;
  bool Shutdown() override;
  bool HandleCommand(VDPHeader* request) override;
  bool AfterCommandReply(VDPHeader* request) override;
  bool HandleConfig(VDPHeader* request) override;
  bool AddLosses(LossCounters& losses) override;

  // Channels of this client's sources whose data type is spike.
  int CountSpikeChannels();
  // The largest trodality among this client's spike sources, at least 1.
  int LargestTrodality();

  CrestalSettings* Settings() { return m_settings.get(); }
  VornusDeviceClientIF* GetVornusIF() { return m_pVornusIF; }
  VDPStateMachine* GetStateMachine() { return m_pStateMachine; }
  double GetTimestampFreq() const { return m_dTimestampFreq; }
  ThreshSource* FindThreshSource(std::uint8_t sourceId);

 private:
  template <class Fn>
  void ForEachThreshSource(Fn fn);
  std::uint8_t HandleEnable(ThreshSource& source, std::uint16_t channel, const VDPHeader* request);
  std::uint8_t HandleThreshold(ThreshSource& source, std::uint16_t channel, const VDPHeader* request);

  std::unique_ptr<CrestalSettings> m_settings;
};
