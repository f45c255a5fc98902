#pragma once
// The continuous snapshots of the client, one per source id: the data tick
// hands it every continuous packet of "Main", whose timestamp continuity it
// checks before the source's set (if any) takes the block; it keeps the
// sets in step with the topology and the layout section "ContSS".
//
// GUI thread, but for OnGainChange, which analyses on other threads call
// through the application's gain requests: the map is guarded, and a set
// leaves it before it is destroyed.

#include "vorncontrol/analysis/ContSampleSet.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CVornControlApp;
class SettingsExchange;
class VornTopology;

class SampleSetMap {
 public:
  ContSampleSet* Find(std::uint8_t source) const;

  std::map<std::uint8_t, std::unique_ptr<ContSampleSet>> m_sets;
};

class ContMgr {
 public:
  explicit ContMgr(CVornControlApp& app);
  ~ContMgr();
  ContMgr(const ContMgr&) = delete;
  ContMgr& operator=(const ContMgr&) = delete;

  // One whole continuous VDP of bytes bytes; the gap in timestamp ticks
  // between where the source's previous block ended and where this begins.
  int AddContinuousData(const VDPHeader& vdp, std::size_t bytes);
  // The source's set, made when needed; null for a source the topology
  // does not know or a set that cannot be initialised.
  ContSampleSet* GetSampleSet(std::uint8_t source);
  ContSampleSet* Find(std::uint8_t source) const;
  std::size_t GetSourceIds(std::vector<std::uint8_t>& ids) const;
  bool IsAnyCollecting() const;
  bool IsAnyAnalysing() const;
  void StopAllCollections();
  void SetAllChannelsAnalysed(std::uint16_t ch, bool analysed);
  // 0 removes every set.
  void RemoveSampleSet(std::uint8_t source);
  // True when a set was removed.
  bool SyncWithTopology(const VornTopology& topology);
  void LoadLayout(SettingsExchange& layout);
  void SaveLayout(SettingsExchange& layout);
  // Forgets every source's expected timestamp (acquisition restarted).
  void ClearTimestampRecords();
  // Rescales the channel of the source's set (if any) after a gain change;
  // from any thread. False without a set or its data.
  bool OnGainChange(std::uint8_t source, std::uint16_t ch, float ratio);

 private:
  // Destroyed outside the map lock: a set's analyses may be waiting for it.
  void Destroy(std::vector<std::unique_ptr<ContSampleSet>>& sets);

  CVornControlApp& m_app;
  VDPStateMachine& Mirror() const;
  SampleSetMap m_map;
  mutable std::recursive_mutex m_mapLock;
  std::array<std::uint64_t, 256> m_expectedTs{};
  std::array<double, 256> m_ticksPerSample{};
};
