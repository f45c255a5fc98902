#pragma once
// Sortiva, the on-line sorting plug-in (device type 700). Each source takes
// the spikes of the source connected to it, classifies every spike (a trode
// group together) with the sorters that the client defines through sort
// commands, writes it again with its unit, forwards the drop and throttle
// reports of its input, nudges template and polygon units towards the
// spikes it sorts when adaptive sorting is on, pulses the hardware for the
// selected unit, and on large systems batches the wake-ups of its readers.
//
// Threads: the control cycle and the dialog on the server's main thread;
// commands on the client's own "Config" monitor; each source's sorting on
// its "Sorting Monitor"; the flush on the FlushTimerThread. A source's
// parser and sorter are changed by commands and used by its sorting thread
// under the source's sort lock; the one ConfigAPI that sends adaptive
// definitions is used under the command lock, and the command thread that
// answers them takes neither.

#include "DeviceClients/Sortiva/SortivaOutput.h"
#include "DeviceClients/Sortiva/SortivaSettings.h"
#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/sorting/SorterVDPParser.h"
#include "vornlib/base/VornThread.h"
#include "vornus/engine/framework/DeviceClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class ConfigAPI;
class Sortiva;
struct BasicSortingSource;

inline constexpr std::uint16_t kSortivaDeviceId = 700;
// Hardware A/D channels above which Sortiva batches its readers' wake-ups.
inline constexpr int kLargeSystemChannels = 288;
// Units whose definitions adaptive sorting follows.
inline constexpr int kAdaptiveUnits = 8;

// The vertices ((x, y) float pairs) of a polygon unit's payload; none when
// its count does not fit the payload.
std::optional<std::span<std::uint8_t>> PolygonVertices(std::span<std::uint8_t> payload);

class BasicSortingThread : public DataPoolMonitor {
 public:
  explicit BasicSortingThread(BasicSortingSource* source);
  ~BasicSortingThread() override;
  void OnVDP(const VDPHeader* vdp, DataReader& reader) override;

 private:
  BasicSortingSource* m_source;
};

// One trode spike as it goes out: n VDPs of the output's layout back to back.
struct SpikeGroup {
  int expected = 0;  // VDPs of the group (byte 7 of its first)
  int held = 0;      // VDPs taken so far
  std::uint64_t timestamp = 0;
  bool whole = true;  // every VDP brought its samples
};

struct BasicSortingSource : DeviceClient::Source {
  BasicSortingSource(std::uint8_t sourceId, Sortiva* owner);
  ~BasicSortingSource() override;

  bool ArmSource();
  // The sorting worker's hand-over of one input VDP.
  void HandleInput(const VDPHeader* vdp);
  void FlushIfDue(double now) { m_output.FlushIfDue(m_outputPools, now); }
  // Hands the output's refused writes to the owner's count.
  std::function<void(const DataPool*, std::uint64_t)> RefusedCounter();

  // Under m_sortLock. Sizes the output buffers for samples per spike.
  void RebuildBuffers(int samplesPerSpike);
  // The output's j-th VDP.
  std::uint8_t* Buffer(int j) { return m_buffers.data() + std::size_t(j) * m_bufferBytes; }

  Sortiva* m_owner;
  std::uint8_t m_inputSourceId = 0;
  int m_channelCount = 0;
  std::atomic<bool> m_enabled{true};
  int m_trodality = 1;

  // Parser, sorter, samples per spike and the output buffers: changed by
  // commands, used by the sorting thread.
  std::mutex m_sortLock;
  std::unique_ptr<SorterVDPParser> m_parser;
  int m_samplesPerSpike = 32;
  std::size_t m_bufferBytes = 0;
  std::vector<std::uint8_t> m_buffers;
  std::vector<const std::uint8_t*> m_groupVdps;
  SpikeGroup m_group;

  // Adaptive sorting: the values of the commands, and the state the sorting
  // thread keeps. Times are seconds of the monotonic clock.
  std::atomic<bool> m_adaptiveEnable{false};
  std::atomic<float> m_adaptiveWeight{0.02f};
  std::atomic<std::int32_t> m_adaptiveThreshold{15};
  double m_lastSourceUpdate = 0.0;
  std::vector<double> m_lastChannelUpdate;  // by channel number, 1 .. channel count
  // Running templates and polygon centroids, by (channel number, unit 1..8).
  std::vector<std::vector<float>> m_runningTemplates;
  struct Centroid {
    float x = 0.0f, y = 0.0f;
  };
  std::vector<Centroid> m_currentCentroids, m_referenceCentroids;
  std::size_t AdaptiveIndex(int channel, int unit) const { return std::size_t(channel) * (kAdaptiveUnits + 1) + unit; }
  bool HasAdaptiveSlot(int channel, int unit) const {
    return channel >= 1 && channel <= m_channelCount && unit >= 1 && unit <= kAdaptiveUnits;
  }
  void ResetAdaptiveState();

  DeferredOutput m_output;
  std::unique_ptr<BasicSortingThread> m_thread;

 private:
  void TakeSpike(const std::uint8_t* vdp);
  void FinishGroup();
  // Template and band units: what to send, when the running template moved
  // far enough from the definition and the intervals allow.
  std::optional<std::vector<std::uint8_t>> TemplateUpdate(int channel, int unit, bool allowed);
  std::optional<std::vector<std::uint8_t>> PolygonUpdate(int channel, int unit, bool allowed);
};

class FlushTimerThread : public VornThread {
 public:
  explicit FlushTimerThread(Sortiva* owner) : VornThread("Sortiva Flush Timer"), m_owner(owner) {}
  ~FlushTimerThread() override { StopAndWait(); }
  bool OnWake() override;
  bool OnSignal(int) override { return true; }
  static constexpr std::uint32_t kPeriodMs = 10;

 private:
  Sortiva* m_owner;
};

class Sortiva : public DeviceClient {
 public:
  explicit Sortiva(VornusDeviceClientIF* vornusIF);
  ~Sortiva() override;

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
  bool AfterCommandReply(VDPHeader* request) override;
  bool HandleConfig(VDPHeader* request) override;
  bool AddLosses(LossCounters& losses) override;

  // For the sorting threads.
  VornusDeviceClientIF* GetVornusIF() { return m_pVornusIF; }
  VDPStateMachine* GetStateMachine() { return m_pStateMachine; }
  bool IsLargeSystem() const { return m_bLargeSystem.load(); }
  float MinIntervalGlobal() const { return m_minIntervalGlobal.load(); }
  float MinIntervalPerChan() const { return m_minIntervalPerChan.load(); }
  // A pulse for a spike of this source, channel (from 1) and unit, when they
  // are the selected ones.
  void PulseIfSelected(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit);
  // Sends an adaptive definition and waits for its reply: the result of the
  // request (0, -1, -2).
  int SendAdaptiveRequest(const std::vector<std::uint8_t>& vdp);
  void FlushAllIfDue(double now);
  bool HasSettings() const { return m_settings != nullptr; }

 private:
  class ServerAccess : public SortingServerAccess {
   public:
    explicit ServerAccess(Sortiva& owner) : m_owner(owner) {}
    DataPool* GetConfigDataPool() override;
    KV2StateMachine* GetStateMachine() override;

   private:
    Sortiva& m_owner;
  };

  BasicSortingSource* FindSortingSource(std::uint8_t sourceId);
  void ForEachSortingSource(const std::function<void(BasicSortingSource&)>& fn);
  // The parser of a source, created at its first command.
  SorterVDPParser& ParserOf(BasicSortingSource& s);
  std::uint8_t HandleSortCommand(VDPHeader* request);
  std::uint8_t ApplyToParser(BasicSortingSource& s, VDPHeader* request);
  std::uint8_t HandleFeatureSpace(VDPHeader* request);
  void AfterSortMethod(BasicSortingSource& s);
  void NoteUnitDefinition(BasicSortingSource& s, const VDPHeader* request);
  void BindPulseOutputAndSize();
  // Stops the workers and the monitor, keeping the settings.
  void StopEverything();

  std::unique_ptr<SortivaSettings> m_settings;
  std::unique_ptr<ConfigAPI> m_configApi;
  std::recursive_mutex m_cmdLock;
  std::atomic<int> m_polygonOverlapMode{1};
  std::atomic<float> m_minIntervalGlobal{0.5f};
  std::atomic<float> m_minIntervalPerChan{30.0f};
  // The selection of the client, each with the source it was made on.
  std::atomic<std::uint32_t> m_selectedChannel{0};  // (source << 16) | channel from 1, 0 none
  std::atomic<std::uint32_t> m_selectedUnit{0};     // (source << 16) | unit
  std::atomic<bool> m_bLargeSystem{false};
  std::unique_ptr<FlushTimerThread> m_flushThread;
  bool m_bFlushThreadRunning = false;
  ServerAccess m_serverAccess{*this};
  // The verdict HandleCommand gave the request that AfterCommandReply sees.
  std::uint8_t m_lastVerdict = VDPSUBTYPE_NACK_NA;
};
