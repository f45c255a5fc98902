#pragma once
// The one mirror of the state a VDP stream announces: every value in a
// StateCollector, the object graph in a VornTopology and, for playback, the
// KV2 record-order check, all fed by one Write under one re-entrant lock.
// The client, the server, its documents and each device client read
// parameters through its typed queries, so all of them resolve a value by
// the same rule: the channel's Cmd, the channel-0 Cmd, the source's Cfg,
// then (chained queries) the same at each upstream source with the channel
// carried through each connection's channel map, else a fixed default.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "vornlib/packets/DataWriter.h"
#include "vornlib/state/KV2StateMachine.h"
#include "vornlib/state/ParamPresence.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/state/VornTopology.h"

inline constexpr std::size_t kChanMappingBytes = 16;
inline constexpr std::size_t kFilterParamsBytes = 112;
inline constexpr std::size_t kReferenceDefBytes = 2052;  // 513 32-bit integers

struct InputVoltageRange {
  float lower = 0;
  float upper = 0;
  bool operator==(const InputVoltageRange&) const = default;
};

class VDPStateMachine : public DataWriter {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;

  // Clients and documents track the topology; playback checks the order.
  struct Switches {
    bool trackTopology = true;
    bool checkOrder = false;
  };

  VDPStateMachine();
  explicit VDPStateMachine(Switches switches);
  VDPStateMachine(const VDPStateMachine&) = delete;
  VDPStateMachine& operator=(const VDPStateMachine&) = delete;

  // The VDP must be whole as its own length says. True whatever the parts
  // made of it.
  bool Write(const VDPHeader* vdp) override;
  void Flush() override {}

  // Empties the collector and the topology and starts the order check anew.
  void Clear();

  // Re-entrant: a holder may call every query. Never wait for a pool lock
  // while holding it; the server's state dump takes them in the other order.
  [[nodiscard]] Lock Acquire() const { return Lock(m_lock); }
  std::recursive_mutex& GetLock() const { return m_lock; }

  // The parts. References stay usable after the lock is released only on the
  // thread that feeds the machine; other threads hold the lock while they use
  // them.
  StateCollector& GetCollector() { return m_collector; }
  const StateCollector& GetCollector() const { return m_collector; }
  VornTopology& GetTopology();
  const VornTopology& GetTopology() const;
  KV2StateMachine::State GetOrderCheckState() const;

  // The stored Cmd, or null. Valid while the caller holds the lock.
  const VDPHeader* FindParam(std::uint8_t source, std::uint16_t channel, std::uint16_t parameterId,
                             std::uint8_t unit) const;

  // Chained queries; channel 0 asks for the source-wide value.
  double GetTimestampFreq(std::uint8_t source, std::uint16_t channel) const;
  std::string GetChanMapFileName(std::uint8_t source, std::uint16_t channel) const;
  // The server's name for the same query.
  std::string GetChanMapFilename(std::uint8_t source, std::uint16_t channel) const {
    return GetChanMapFileName(source, channel);
  }
  std::span<std::uint8_t, kChanMappingBytes> GetChanMapping(std::uint8_t source, std::uint16_t channel,
                                                            std::span<std::uint8_t, kChanMappingBytes> out) const;
  InputVoltageRange GetInputVoltageRange(std::uint8_t source, std::uint16_t channel) const;
  std::string GetChannelNameEx(std::uint8_t source, std::uint16_t channel) const;
  double GetSamplingFreq(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetSamplesPerSpike(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetPrethresholdSamples(std::uint8_t source, std::uint16_t channel) const;
  bool IsChannelEnabled(std::uint8_t source, std::uint16_t channel) const;
  float GetGain(std::uint8_t source, std::uint16_t channel) const;
  std::uint8_t GetFilter(std::uint8_t source, std::uint16_t channel) const;
  std::span<std::uint8_t, kFilterParamsBytes> GetFilterParams(std::uint8_t source, std::uint16_t channel,
                                                              std::span<std::uint8_t, kFilterParamsBytes> out) const;
  float GetThreshold(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetTrodality(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetSortMethod(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetUnitCount(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetSortRangeStartOrZero(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetSortRangeEndOrZero(std::uint8_t source, std::uint16_t channel) const;
  float GetUnitSortTolerance(std::uint8_t source, std::uint16_t channel, std::uint8_t unit) const;
  std::int32_t GetReference(std::uint8_t source, std::uint16_t channel) const;
  std::span<std::uint8_t, kReferenceDefBytes> GetReferenceDef(std::uint8_t source, std::uint16_t channel,
                                                              std::span<std::uint8_t, kReferenceDefBytes> out) const;
  std::int32_t GetDigitalReference(std::uint8_t source, std::uint16_t channel) const;
  float GetSortQualityJ3(std::uint8_t source, std::uint16_t channel) const;
  float GetSortQualityLRatio(std::uint8_t source, std::uint16_t channel) const;
  float GetSortQualityIsoDist(std::uint8_t source, std::uint16_t channel) const;
  float GetSortQualityPseudoF(std::uint8_t source, std::uint16_t channel) const;
  float GetAdaptiveUpdateWeight(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetAdaptiveUpdateThreshold(std::uint8_t source, std::uint16_t channel) const;
  bool GetAdaptiveEnable(std::uint8_t source, std::uint16_t channel) const;
  float GetPercentSorted(std::uint8_t source, std::uint16_t channel) const;

  // Simple queries: the source's own records only.
  std::string GetChannelName(std::uint8_t source, std::uint16_t channel) const;
  bool IsChannelEnabledSimple(std::uint8_t source, std::uint16_t channel) const;
  bool GetRecordEnable(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetUnitCountSimple(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetSortRangeStart(std::uint8_t source, std::uint16_t channel) const;
  std::int32_t GetSortRangeEnd(std::uint8_t source, std::uint16_t channel) const;

  // The source's Cfg only.
  double GetSourceSamplingFreq(std::uint8_t source) const;
  // What source 0 announces: below 7 stopped, 7 running, 8 recording, 9 paused.
  std::int32_t GetServerState() const;

  // Renumber sources (pools) 1 to n in ascending old id, in the collector
  // and the topology alike, from one table made of the collector's
  // definitions: afterwards both name the same ids. The table size; 0 when
  // nothing is defined.
  int CompactSourceIds();
  int CompactPoolIds();

 private:
  // Brought up to date first when the collector was written or cleared past
  // Write. Called with the lock held.
  const ParamPresence& Presence() const;

  mutable std::recursive_mutex m_lock;
  StateCollector m_collector;
  VornTopology m_topology;
  KV2StateMachine m_orderCheck;
  bool m_trackTopology;
  bool m_checkOrder;
  mutable ParamPresence m_presence;
  mutable std::uint64_t m_presenceCount = 0;  // the collector's VDP count m_presence reflects
  mutable std::uint64_t m_presenceRenumbered = 0;  // and its renumber count
  mutable std::uint64_t m_presenceCleared = 0;     // and its clear count
};

// The product of the GAIN of every upstream source whose device type has the
// gain capability, nearest first, skipping gains of 0; 1.0 without any.
float GetUpstreamGain(const VDPStateMachine& machine, std::uint8_t source, std::uint16_t channel);
