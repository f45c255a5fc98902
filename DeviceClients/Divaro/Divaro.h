#pragma once
// The Divaro device client: one object serves the spike-band (580),
// field-potential (582) and auxiliary-filter (585) devices. Each source has
// its own worker, filter bank and referencing state; the blocks of every
// source are referenced and filtered under the client's one referencing
// lock, so a DIGITAL_REFERENCE command never meets a half-referenced block.

#include "AudioMonitorOutput.h"
#include "DivaroDialogRules.h"
#include "DivaroSettings.h"
#include "FilterRecord.h"
#include "Referencing.h"
#include "DeviceClients/Divaro/filters/DivaroFilterBank.h"

#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/os/Module.h"
#include "vornus/engine/framework/DeviceClient.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Divaro;
class DivaroSource;

inline constexpr std::uint16_t DEV_SPIKE_SEP = 580;
inline constexpr std::uint16_t DEV_LFP_SEP = 582;
inline constexpr std::uint16_t DEV_AI_FILTER = 585;
inline constexpr std::uint16_t DEV_AD_EMULATOR = 500;

// The timing module's DAC entry points.
using SamplesToTimDacFn = void (*)(const std::uint16_t* words, int count);
using ResetTimDacFn = void (*)();

// The plug-in's user interface: messages, questions and the three settings
// dialogs (true on OK). What is not given is logged and answered with the
// safe choice (No, Cancel).
struct DivaroUi {
  std::function<void(const std::string&)> show;
  std::function<bool(const std::string&)> askYesNo;
  std::function<bool(void* parent, divaro_dialog::SpikeValues&)> editSpike;
  std::function<bool(void* parent, divaro_dialog::FpValues&)> editFp;
  std::function<bool(void* parent, divaro_dialog::AiValues&)> editAi;
};

class DivaroThread : public DataPoolMonitor {
 public:
  explicit DivaroThread(DivaroSource& source);
  ~DivaroThread() override;
  void OnVDP(const VDPHeader* vdp, DataReader& reader) override;
  // The whole per-block path, for callers that hold no pool (tests, benchmarks).
  void ProcessBlock(const VDPHeader* vdp);

 private:
  DivaroSource& m_source;
};

class DivaroSource : public DeviceClient::Source {
 public:
  DivaroSource(Divaro& owner, std::uint16_t kind, std::uint8_t sourceId, int channels, int channelOffset);
  ~DivaroSource() override;

  bool ArmSource();
  // Announces rate and channel names, and with `filterRecord` the kind's
  // default FILTER_PARAMS record.
  void ReportDefaults(bool filterRecord = true);
  std::uint8_t GetInputSourceId() const;

  // Installs a channel's filters (0: every channel) from a FILTER_PARAMS
  // record; configures the bank first when it is not. False when a design
  // failed: the previous filters stay in force.
  bool ApplyFilterRecord(std::uint16_t channel, const FilterRecord& record);
  void ConfigureBank();

  Divaro& m_owner;
  std::uint16_t m_kind;
  std::uint8_t m_inputSourceId = 0;
  int m_channelCount;
  int m_channelOffset;
  int m_ticksPerSample = 25;
  int m_rateIn = 40000;
  std::array<std::atomic<std::uint8_t>, divaro::kMaxChannels + 1> m_enable;
  std::unique_ptr<DivaroThread> m_thread;
  std::vector<std::uint8_t> m_output;  // the output VDP
  std::vector<float> m_work;           // the input block, referenced in place
  std::vector<std::uint16_t> m_dacWords;
  divaro::DivaroFilterBank m_bank;
  std::vector<int> m_outCounts;  // per channel, of the last block
  std::vector<int> m_outPhases;
  divaro::ReferencingState m_ref;  // under the owner's referencing lock
};

class Divaro : public DeviceClient {
 public:
  Divaro(VornusDeviceClientIF* vornusIF, DivaroUi ui = {},
         std::function<std::unique_ptr<os::AudioSink>()> makeSink = os::makeAudioSink);
  ~Divaro() override;

  std::int32_t Define(std::uint16_t deviceId, const char* settingsXml) override;
  bool ReportDefaults() override;
  bool Arm() override;
  bool StartData() override;
  bool StopData() override;
  bool HasSettingsDialog(std::uint16_t) override { return true; }
  bool CanEditSettingsWhileRunning(std::uint16_t) override { return false; }
  bool ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId) override;
  const char* GetSettingsXml() override;
  bool Shutdown() override;
  bool HandleCommand(VDPHeader* request) override;
  bool HandleConfig(VDPHeader* request) override;
  bool AddLosses(LossCounters& losses) override;

  DivaroSettings* Settings() { return m_pSettings.get(); }
  std::mutex& ReferencingLock() { return m_csReferencing; }
  divaro::AudioMonitorOutput& Audio() { return m_audio; }
  DivaroSource* FindDivaroSource(std::uint8_t sourceId) { return static_cast<DivaroSource*>(FindSource(sourceId)); }

  // Announces the sources of a device again (after its dialog).
  void ReannounceDevice(std::uint16_t deviceId);
  // Copies the kind's fields of a FILTER_PARAMS record into the settings.
  void StoreFilterSettings(std::uint16_t kind, const FilterRecord& record);
  // The settings' default record of a kind.
  void TakeDefaultsFromSettings(std::uint16_t kind);

  // Working copies and defaults.
  int m_inputRate = 40000;
  int m_fpOutputRate = 1000;
  FilterRecord m_spikeDefault;
  FilterRecord m_fpDefault;
  FilterRecord m_aiDefault;
  std::atomic<int> m_audioMonitorMode{0};
  std::atomic<bool> m_bAudioEnabled{false};
  std::atomic<int> m_audioMonitorChannel{0};
  // The spike source the channel was selected on; 0 before any selection.
  std::atomic<int> m_audioMonitorSource{0};
  bool m_bEmulatorPresent = false;
  SamplesToTimDacFn m_samplesToTimDac = nullptr;
  DivaroUi m_ui;
  void Show(const std::string& text);
  bool AskYesNo(const std::string& text);

  VornusDeviceClientIF* Interface() { return m_pVornusIF; }
  VDPStateMachine* StateMachine() { return m_pStateMachine; }
  double TimestampFreq() const { return m_dTimestampFreq; }
  void LogLine(const char* text) { m_pVornusIF->LogMessage(text); }

 private:
  void BindTimingModule();
  bool ShowSpikeDialog(void* parent);
  bool ShowFpDialog(void* parent, bool& restartAsked);
  bool ShowAiDialog(void* parent);
  void FillDefaultRecords();

  std::unique_ptr<DivaroSettings> m_pSettings;
  std::mutex m_csReferencing;
  divaro::AudioMonitorOutput m_audio;
  os::Module m_timingModule;
  int m_defineCount = 0;
  int m_reportDefaultsCount = 0;
  int m_armCount = 0;
  int m_startDataCount = 0;
};

namespace divaro {
// The plug-in's exports; the reference count is shared by the three device types.
DeviceClient* createDeviceClient(VornusDeviceClientIF* vornusIF, const DivaroUi& ui);
void deleteDeviceClient();
int referenceCount();
Divaro* sharedInstance();
}  // namespace divaro
