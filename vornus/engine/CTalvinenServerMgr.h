#pragma once
// The server's feed of older on-line client programs: every spike,
// continuous block and event of "Main" converted into the ring of
// "Korvan.MMF", channel settings in "KorvanPars.MMF" and "KorvanAXNPars.MMF",
// the event "KorvanServerEvent" pulsed as data arrives, and the profile
// value "Handle" naming the server process. The manager itself watches
// "Config" for the settings that change while clients read; its subscriber
// watches "Main".
//
// Threads: the subscriber writes the ring, the monitor the parameter
// updates, the main thread everything else. Create, Start and Stop run with
// both threads paused.

#include "vornlib/pools/DataPoolMonitor.h"
#include "vornlib/state/KvxChannelMap.h"
#include "vornlib/state/PoolSourceList.h"
#include "vornlib/os/Event.h"
#include "vornlib/os/SharedMemory.h"
#include "vornus/engine/TalvinenLayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CVornusApp;
class DataPool;
class VDPStateMachine;

class CTalvinenServerMgr : public DataPoolMonitor {
 public:
  class Subscriber : public DataPoolMonitor {
   public:
    Subscriber(CTalvinenServerMgr& owner, DataPool* pool);
    ~Subscriber() override;
    void OnVDP(const VDPHeader* vdp, DataReader& reader) override;

   private:
    CTalvinenServerMgr& m_owner;
  };

  explicit CTalvinenServerMgr(CVornusApp& app);
  ~CTalvinenServerMgr() override;

  // 0 on success, -1 on failure (logged; nothing is published then).
  int Create(VDPStateMachine* machine, DataPool* config, std::uint32_t sizeMB, std::uint32_t rateLimit,
             bool minimizeLatency, std::uint32_t dataWidth);
  int AddSubscriber(DataPool* pool);
  void Start() override;
  void Stop();
  void OnDataStarting();
  void ResetPulseTime() { m_lastPulse.store(0); }
  void OnDataStopped();
  // 0 stop, 1 start, 2 pause, 3 resume.
  void OnRecordingCommand(int command, std::int64_t timestamp);
  float GetFillFraction();

  void OnVDP(const VDPHeader* vdp, DataReader& reader) override;
  void ConvertVDP(const VDPHeader* vdp);
  void Release(bool recompute);
  // Low word 0, or -1 without a local block.
  std::uint64_t BuildExtendedParameters(int serverState);
  void PublishExtendedParameters();

  const std::string& DataName() const { return m_dataName; }
  const std::string& ParamName() const { return m_paramName; }
  int Suffix() const { return m_suffix; }
  std::int64_t PulseInterval() const { return m_pulseInterval; }
  const KvxChannelMap& ChannelMap() const { return m_map; }

 private:
  int MapSharedMemory();
  void FillParameterBlock(const VDPStateMachine& machine, std::int32_t waveform, std::int32_t prethreshold,
                          double lowestRate);
  // Writes one record at the write index and advances it; under m_ringLock.
  std::uint8_t* NextRecord();
  void StoreWriteIndex();
  void WriteEventRecord(std::uint64_t timestamp, std::int16_t channel, std::int16_t value);
  void ConvertSpike(const VDPHeader* vdp);
  void ConvertContinuous(const VDPHeader* vdp);
  void ConvertEvent(const VDPHeader* vdp);
  void PulseCheck(std::uint64_t timestamp);
  void StampChangeTimes();
  void SetPulseInterval(double timestampRate);
  std::uint8_t* DataView() const { return static_cast<std::uint8_t*>(m_data.data()); }
  std::uint8_t* ParamView() const { return static_cast<std::uint8_t*>(m_params.data()); }
  std::uint8_t* ExtendedView() const { return static_cast<std::uint8_t*>(m_extended.data()); }
  // Both copies of the extended block.
  template <class Fn>
  void ForBothExtended(Fn fn);
  void UpdateGain(const VDPHeader* vdp);

  CVornusApp& m_app;
  VDPStateMachine* m_machine = nullptr;
  std::string m_dataName = talvinen::kDataName;
  std::string m_paramName = talvinen::kParamName;
  std::string m_extendedName = talvinen::kExtendedName;
  os::SharedMemory m_data;
  os::SharedMemory m_params;
  os::SharedMemory m_extended;
  std::vector<std::uint8_t> m_localExtended;
  std::vector<std::uint8_t> m_localParams;
  talvinen::RingHeader m_header;
  int m_suffix = 0;
  std::uint32_t m_sizeMB = 64;
  std::uint32_t m_rateLimit = 0;
  bool m_minimizeLatency = false;
  std::uint32_t m_dataWidth = 12;
  float m_fullScale = 2047.0f;
  std::optional<os::Event> m_event;
  std::atomic<std::int64_t> m_lastPulse{0};
  std::int64_t m_pulseInterval = 0;
  std::vector<std::unique_ptr<Subscriber>> m_subscribers;
  std::mutex m_ringLock;
  std::mutex m_extendedLock;
  std::int32_t m_writeIndex = 0;
  KvxChannelMap m_map;
  std::array<std::int32_t, 256> m_ticksPerSample{};
  std::array<std::uint8_t, 256> m_excluded{};
  // Per source, fixed at Create so that conversion reads no shared state:
  // its continuous channel of channel 1 (-1 when not published) and how
  // many channels follow it, and its channel count in the topology.
  std::array<std::int32_t, 256> m_contFirst{};
  std::array<std::int32_t, 256> m_contCount{};
  std::array<std::uint16_t, 256> m_sourceChannels{};
  PoolSourceList m_poolSources;
  double m_usPerTickExact = 25.0;
};
