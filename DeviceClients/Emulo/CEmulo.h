#pragma once
// The Emulo device client (device 500): an A/D converter stand-in whose
// sources write continuous blocks of noise, a square wave or the replay of a
// .ddt file into their output pools, each paced by a 10 ms timer thread.
//
// Threads: the control cycle and the dialog on the server's main thread;
// HandleCommand and HandleConfig on the client's "Config" monitor thread,
// which changes a source's generator parameters, enables and gains under the
// source's lock while its worker reads them; one worker per source.

#include "DdtReader.h"
#include "EmuloGenerator.h"
#include "EmuloSettings.h"

#include "vornlib/base/VornThread.h"
#include "vornus/engine/framework/DeviceClient.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CEmulo;
struct EmuloSource;
struct TopologySource;

inline constexpr std::uint16_t kEmuloDeviceId = 500;

class EmuloThread : public VornThread {
 public:
  explicit EmuloThread(EmuloSource* source);
  ~EmuloThread() override;
  bool OnWake() override;

 private:
  EmuloSource* m_source;
};

struct EmuloSource : DeviceClient::Source {
  EmuloSource(std::uint8_t sourceId, CEmulo* owner);
  ~EmuloSource() override;

  void Init(const EmuloSettings& settings, const TopologySource& record);
  void ReportSourceDefaults();
  void Arm();
  // One wake-up of the worker: generates or drops what is due.
  void OnWake();
  // Writes n samples in blocks; false when a replay gave nothing.
  bool Generate(std::uint32_t n);
  bool PlayDdt(std::uint32_t n);

  // Channels from the topology, all enabled with gain 1; no block yet.
  void SetChannels(int firstChannel, int channels);
  // The output block and the generator's scratch for the rate; false (and
  // no block) when not even one sample of every channel fits one VDP.
  bool SetUpBlock(double samplingRate);
  // Sets the per-block header of the next block of `samples` samples.
  void StartBlock(int samples);
  void WriteBlock(int samples);

  CEmulo* m_owner;
  std::mutex m_params;  // the generator, enables and gains
  emulo::GeneratorState m_gen;
  std::atomic<bool> m_log{false};
  int m_firstChannel = 1;
  int m_channels = 0;
  double m_samplingRate = 40000.0;
  std::atomic<bool> m_enabled{true};
  std::vector<std::uint8_t> m_channelEnabled;
  std::vector<float> m_gains;
  std::vector<std::uint8_t> m_block;  // the output VDP
  std::vector<float> m_scratch;
  int m_samplesPerBlock = 0;
  std::uint64_t m_generated = 0;
  std::uint64_t m_skipped = 0;
  // Backlogs dropped since the start of data, and their samples.
  std::atomic<std::uint64_t> m_drops{0};
  std::atomic<std::uint64_t> m_droppedSamples{0};
  std::uint32_t m_timerPeriod = 1000;
  std::unique_ptr<EmuloThread> m_worker;
};

class CEmulo : public DeviceClient {
 public:
  explicit CEmulo(VornusDeviceClientIF* vornusIF);
  ~CEmulo() override;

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

  // Opens the file for replay; a failure is logged and leaves no file.
  bool LoadDdt(const std::string& path);
  // For a replay without a file: the path last loaded, tried again; a
  // failure like the one before is not logged again. Any thread.
  bool ReopenDdt();

  EmuloSettings* GetSettings() { return m_settings.get(); }
  emulo::DdtReader& Reader() { return m_reader; }
  VornusDeviceClientIF* GetVornusIF() { return m_pVornusIF; }
  VDPStateMachine* GetStateMachine() { return m_pStateMachine; }
  double TimestampFreq() const { return m_dTimestampFreq; }
  std::int64_t StartTimestamp() const { return m_startTimestamp.load(); }
  bool Logging() const { return m_settings && m_settings->m_bLog; }
  using DeviceClient::GetTimestamp;

 private:
  void ForEachSource(std::uint8_t sourceId, const std::function<void(EmuloSource&)>& fn);
  // The reply code of a command for one source; none for a source without
  // channels, which the command leaves alone.
  std::optional<std::uint8_t> ApplyCommand(EmuloSource& s, const VDPHeader* request);
  bool OpenDdt(const std::string& path, bool onlyIfClosed);

  std::unique_ptr<EmuloSettings> m_settings;
  std::string m_ddtPath;
  emulo::DdtReader m_reader;
  std::atomic<int> m_ddtChannels{0};  // of the last file loaded
  std::atomic<int> m_lastDdtError{0};
  // Nothing is generated before StartData sets it to 0.
  std::atomic<std::int64_t> m_startTimestamp{INT64_MAX};
};
