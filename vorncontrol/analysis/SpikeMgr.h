#pragma once
// The client's spike snapshots: one spike set and at most one zero-threshold
// set per source id. The data tick hands it every spike of "Main"; it
// restarts collections after gain, threshold, filter or spike-length
// changes, keeps the spike sets in step with the topology and the layout
// section "SpikeSS", and passes tick-wide and command-wide operations on.
//
// GUI thread, but for the lookups, which the zero-threshold sets' analyses
// make too: the maps are guarded, and a set leaves them before it is
// destroyed (outside the lock, since its analyses may be looking it up).

#include "vorncontrol/analysis/SegContSampleSet.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CVornControlApp;
class SettingsExchange;
class VornTopology;

class SpikeMgr {
 public:
  // Capacity of a new set.
  static constexpr std::uint32_t kNewSetSize = 500;

  explicit SpikeMgr(CVornControlApp& app);
  ~SpikeMgr();
  SpikeMgr(const SpikeMgr&) = delete;
  SpikeMgr& operator=(const SpikeMgr&) = delete;

  void DeleteAll();
  // One whole spike VDP of "Main".
  void AddSpike(const VDPHeader& vdp);

  // The source's set, made when needed; null for source 0, a source the
  // topology does not know or a set that cannot be initialised.
  SpikeSampleSet* GetSpikeSampleSet(std::uint8_t source);
  SegContSampleSet* GetSegContSampleSet(std::uint8_t source);
  SpikeSampleSet* FindSpikeSampleSet(std::uint8_t source) const;
  SegContSampleSet* FindSegContSampleSet(std::uint8_t source) const;
  // Ascending source ids; the count.
  std::size_t GetSpikeSourceIds(std::vector<std::uint8_t>& ids) const;
  std::size_t GetSegContSourceIds(std::vector<std::uint8_t>& ids) const;
  // Deletes the source's set; false when it had none.
  bool RemoveSpikeSampleSet(std::uint8_t source);
  // 0 deletes every zero-threshold set.
  void RemoveSegContSampleSet(std::uint8_t source);

  bool IsAnyCollecting() const;
  // Some spike set's overall analysis state is 1 or 2.
  bool IsAnyAnalysing() const;
  void UpdateCollectionStates(bool takeSnapshot, bool withPCA);
  void UpdateLiveStatistics();
  void ReinitAllSpikeSets();
  // Restarts collections after the parameter changes of the Config batch
  // the tick has just read.
  void OnParameterChange();
  // True when a spike set was dropped.
  bool SyncWithTopology(const VornTopology& topology);
  void ClearAnalysis();
  void ResetAllCollections();
  void SetAllChannelsAnalysed(std::uint16_t ch, bool analysed);
  void LoadLayout(SettingsExchange& layout);
  void SaveLayout(SettingsExchange& layout);

 private:
  template <typename Set>
  using Map = std::map<std::uint8_t, std::unique_ptr<Set>>;

  // A new set of the source as the topology has it, initialised; null when
  // the source is unknown or Init fails.
  template <typename Set>
  std::unique_ptr<Set> MakeSet(std::uint8_t source, const char* unknownMessage);
  // Both maps' sets in source order.
  std::vector<SampleSet*> AllSets() const;
  std::vector<SpikeSampleSet*> SpikeSets() const;

  CVornControlApp& m_app;
  mutable std::recursive_mutex m_mapLock;
  Map<SpikeSampleSet> m_spikeSets;
  Map<SegContSampleSet> m_segContSets;
};
