/*
 * Owns the sample sets, at most one spike set and one zero-threshold set per source, and passes
 * them spikes, parameter changes, topology changes and saved layouts. m_mapLock protects the two
 * maps, not the sets in them. Most methods therefore copy pointers or move owners out under the
 * lock and do the work after releasing it. That matters most for destruction, because a
 * zero-threshold set stops threads, may send thresholds and looks up the spike set as it goes. The
 * copied pointers do not keep a set alive.
 */
#include "vorncontrol/analysis/SpikeMgr.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/PoolReader.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornui/core/SettingsExchange.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint8_t kMaxUnit = 32;
constexpr std::uint8_t kExcludedUnit = 255;

}  // namespace

SpikeMgr::SpikeMgr(CVornControlApp& app) : m_app(app) {}

SpikeMgr::~SpikeMgr() { DeleteAll(); }

// Moves the owners out under the lock and destroys them after it, one kind at a time. Each map is
// already empty when its sets go, so a lookup no longer finds them.
void SpikeMgr::DeleteAll() {
  std::vector<std::unique_ptr<SegContSampleSet>> segments;
  std::vector<std::unique_ptr<SpikeSampleSet>> spikes;
  {
    std::lock_guard map(m_mapLock);
    for (auto& [id, set] : m_segContSets) segments.push_back(std::move(set));
    m_segContSets.clear();
  }
  // The zero-threshold sets go first: their end resumes the spike sets.
  segments.clear();
  {
    std::lock_guard map(m_mapLock);
    for (auto& [id, set] : m_spikeSets) spikes.push_back(std::move(set));
    m_spikeSets.clear();
  }
  spikes.clear();
}

void SpikeMgr::AddSpike(const VDPHeader& vdp) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&vdp);
  const std::uint8_t group = b[vdp_layout::kTrodality];
  const std::uint8_t unit = b[vdp_layout::kUnit];
  // Lets through groups of 1 to 4 and units 0 to 32 or 255; a unit of 33, for example, is dropped
  // before any set sees it.
  if (group < 1 || group > 4 || (unit > kMaxUnit && unit != kExcludedUnit)) return;
  const std::uint8_t source = vdp.m_cSourceId;
  SegContSampleSet* segments = FindSegContSampleSet(source);
  // Tested here so that the segment path costs nothing outside a collection. The spike set below
  // is offered the same packet either way.
  if (segments != nullptr && segments->GetCollectionState(0) == 1) segments->AddSegment(vdp, vdp::sizeBytes(&vdp));
  if (SpikeSampleSet* set = FindSpikeSampleSet(source)) set->AddSpike(vdp);
}

// Builds a set completely before it is put into a map: configured from the topology first, then
// initialised. A source the topology does not know, or an Init that fails, gives null and leaves
// the maps as they were.
template <typename Set>
std::unique_ptr<Set> SpikeMgr::MakeSet(std::uint8_t source, const char* unknownMessage) {
  // The application's topology, past the mirror's lock once.
  const TopologySource* record = m_app.GetTopology().FindSource(source);
  if (record == nullptr) {
    VORN_LOG(0, "%s", unknownMessage);
    return nullptr;
  }
  auto set = std::make_unique<Set>(m_app);
  set->Configure(source, record->numChannels, std::uint16_t(m_app.GetTrodality(source)), kNewSetSize);
  if (!set->Init()) return nullptr;
  return set;
}

// Creates the set on the first request and returns the existing one afterwards. Null for source 0,
// an unknown source or a failed Init, so callers must check.
SpikeSampleSet* SpikeMgr::GetSpikeSampleSet(std::uint8_t source) {
  if (source == 0) return nullptr;
  if (SpikeSampleSet* set = FindSpikeSampleSet(source)) return set;
  std::unique_ptr<SpikeSampleSet> set = MakeSet<SpikeSampleSet>(source, "SampleSet requested for nonexistant srcid.");
  if (!set) return nullptr;
  std::lock_guard map(m_mapLock);
  return (m_spikeSets[source] = std::move(set)).get();
}

SegContSampleSet* SpikeMgr::GetSegContSampleSet(std::uint8_t source) {
  if (source == 0) return nullptr;
  if (SegContSampleSet* set = FindSegContSampleSet(source)) return set;
  std::unique_ptr<SegContSampleSet> set =
      MakeSet<SegContSampleSet>(source, "SegContSampleSet requested for nonexistant srcid.");
  if (!set) return nullptr;
  // Taken only to store the finished set; the lookup above has released it, and the set is built
  // without it.
  std::lock_guard map(m_mapLock);
  return (m_segContSets[source] = std::move(set)).get();
}

// Never creates a set. The pointer stays owned by the map and is valid only until the set is
// removed or replaced.
SpikeSampleSet* SpikeMgr::FindSpikeSampleSet(std::uint8_t source) const {
  std::lock_guard map(m_mapLock);
  const auto it = m_spikeSets.find(source);
  return it == m_spikeSets.end() ? nullptr : it->second.get();
}

SegContSampleSet* SpikeMgr::FindSegContSampleSet(std::uint8_t source) const {
  std::lock_guard map(m_mapLock);
  const auto it = m_segContSets.find(source);
  return it == m_segContSets.end() ? nullptr : it->second.get();
}

std::size_t SpikeMgr::GetSpikeSourceIds(std::vector<std::uint8_t>& ids) const {
  std::lock_guard map(m_mapLock);
  // Whatever the caller had in ids is lost, even when there are no sets.
  ids.clear();
  for (const auto& [id, set] : m_spikeSets) ids.push_back(id);
  return ids.size();
}

std::size_t SpikeMgr::GetSegContSourceIds(std::vector<std::uint8_t>& ids) const {
  std::lock_guard map(m_mapLock);
  ids.clear();
  for (const auto& [id, set] : m_segContSets) ids.push_back(id);
  return ids.size();
}

bool SpikeMgr::RemoveSpikeSampleSet(std::uint8_t source) {
  // Declared outside the locked block, so the set is destroyed on return, when the lock is free
  // again.
  std::unique_ptr<SpikeSampleSet> removed;
  {
    std::lock_guard map(m_mapLock);
    const auto it = m_spikeSets.find(source);
    if (it == m_spikeSets.end()) return false;
    removed = std::move(it->second);
    m_spikeSets.erase(it);
  }
  return true;
}

void SpikeMgr::RemoveSegContSampleSet(std::uint8_t source) {
  std::vector<std::unique_ptr<SegContSampleSet>> removed;
  {
    std::lock_guard map(m_mapLock);
    for (auto it = m_segContSets.begin(); it != m_segContSets.end();) {
      // Source 0 matches every entry and so removes all the zero-threshold sets.
      if (source != 0 && it->first != source) {
        ++it;
        continue;
      }
      removed.push_back(std::move(it->second));
      it = m_segContSets.erase(it);
    }
  }
  // Destroys the sets here, outside the lock: their destructors wait for analysis threads and
  // reach for the spike set.
  removed.clear();
}

// A snapshot of the map for loops that call into the sets, so those calls run without m_mapLock
// and may use the lookups here.
std::vector<SpikeSampleSet*> SpikeMgr::SpikeSets() const {
  std::lock_guard map(m_mapLock);
  std::vector<SpikeSampleSet*> sets;
  for (const auto& [id, set] : m_spikeSets) sets.push_back(set.get());
  return sets;
}

std::vector<SampleSet*> SpikeMgr::AllSets() const {
  std::lock_guard map(m_mapLock);
  std::vector<SampleSet*> sets;
  // Spike sets come first, then the zero-threshold ones; ResetAllCollections depends on this
  // order.
  for (const auto& [id, set] : m_spikeSets) sets.push_back(set.get());
  for (const auto& [id, set] : m_segContSets) sets.push_back(set.get());
  return sets;
}

// Asks the spike sets alone; a running zero-threshold collection does not count.
bool SpikeMgr::IsAnyCollecting() const {
  const std::vector<SpikeSampleSet*> sets = SpikeSets();
  return std::any_of(sets.begin(), sets.end(), [](SpikeSampleSet* s) { return s->IsTrodeCollecting(0); });
}

bool SpikeMgr::IsAnyAnalysing() const {
  const std::vector<SpikeSampleSet*> sets = SpikeSets();
  return std::any_of(sets.begin(), sets.end(), [](SpikeSampleSet* s) {
    const int state = s->GetAnalysisState(0);
    // Both a waiting (1) and a later state 2 count as analysing; one such set is enough.
    return state == 1 || state == 2;
  });
}

void SpikeMgr::UpdateCollectionStates(bool takeSnapshot, bool withPCA) {
  for (SpikeSampleSet* set : SpikeSets())
    if (set->GetCollectionState(0) == 1) set->UpdateCollectionStates(0, withPCA, takeSnapshot);
}

void SpikeMgr::UpdateLiveStatistics() {
  for (SpikeSampleSet* set : SpikeSets()) set->UpdateLiveStatistics();
}

void SpikeMgr::ReinitAllSpikeSets() {
  for (SpikeSampleSet* set : SpikeSets()) set->Reinit(0, true);
}

void SpikeMgr::ResetAllCollections() {
  // The order matters: resetting a zero-threshold set can restart its source's spike set, which
  // must not be reset again after that.
  for (SampleSet* set : AllSets()) set->Reset(0);
}

void SpikeMgr::SetAllChannelsAnalysed(std::uint16_t ch, bool analysed) {
  for (SampleSet* set : AllSets()) set->SetChannelAnalysed(ch, analysed);
}

void SpikeMgr::ClearAnalysis() {
  // Clears the marks in both kinds of set, while the steps below concern the spike sets only. The
  // states are brought up to date without PCA or snapshot before the counts are cleared.
  SetAllChannelsAnalysed(0, false);
  const std::vector<SpikeSampleSet*> sets = SpikeSets();
  for (SpikeSampleSet* set : sets)
    if (set->GetCollectionState(0) == 1) set->UpdateCollectionStates(0, false, false);
  for (SpikeSampleSet* set : sets) set->ClearCollectionCounts();
}

// Works in two passes: the first walks the batch of configuration packets and notes which channels
// of which set are affected, the second restarts them. No set is touched while the batch is still
// being read.
void SpikeMgr::OnParameterChange() {
  PoolReader* reader = m_app.GetConfigPoolReader();
  if (reader == nullptr) return;
  const std::vector<SpikeSampleSet*> sets = SpikeSets();
  if (sets.empty()) return;
  // Per set (in map order), its channels in the order they came.
  std::vector<std::vector<std::uint16_t>> restarts(sets.size());
  bool reinit = false;
  const std::uint8_t* at = reader->Buffer();
  for (std::uint32_t n = 0; n < reader->BatchVdps(); ++n) {
    const auto& vdp = *reinterpret_cast<const VDPHeader*>(at);
    // Advanced before any of the tests, so that a skipped packet is stepped over too; otherwise
    // the loop would read the same one again.
    at += vdp::sizeBytes(at);
    if (vdp.m_cSubType > VDPSUBTYPE_REMACK) continue;
    const std::uint8_t source = vdp.m_cSourceId;
    const std::uint16_t id = vdp.m_wChannel;
    if (vdp.m_cType == VDPTYPE_CMD) {
      const bool threshold = id == vdp_param::THRESHOLD;
      if (!threshold && id != vdp_param::GAIN && id != vdp_param::FILTER) continue;
      const std::uint16_t channel = GetVDPChannel(&vdp);
      for (std::size_t i = 0; i < sets.size(); ++i)
        if ((threshold ? sets[i]->GetThresholderSource() : sets[i]->GetGainSource()) == source)
          restarts[i].push_back(channel);
    } else if (vdp.m_cType == VDPTYPE_CFG && id == vdp_param::SAMPLES_PER_VDP) {
      for (std::size_t i = 0; i < sets.size(); ++i)
        if (sets[i]->GetThresholderSource() == source || sets[i]->GetSorterSource() == source) {
          restarts[i].push_back(0);
          reinit = true;
        }
    }
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    for (const std::uint16_t channel : restarts[i]) {
      // A source up the chain may have more channels than this one.
      if (channel > sets[i]->GetOptions()->m_wNumChannels) continue;
      if (channel == 1)
        VORN_LOG(0, "Resetting collection for channel 1 because of gain, threshold, spike length, or filter change");
      // The flag is shared by the batch: once a spike length has changed, each noted entry leads
      // to a full Reinit, also in sets noted for a gain or threshold.
      if (reinit) sets[i]->Reinit(0, true);
      else sets[i]->StartCollection(channel, false);
    }
  }
}

bool SpikeMgr::SyncWithTopology(const VornTopology& topology) {
  std::vector<std::unique_ptr<SpikeSampleSet>> removed;
  {
    // The mirror's lock is taken before m_mapLock. Code that holds both must keep this order, or
    // two threads could block each other.
    const auto mirror = m_app.GetStateMachine().Acquire();
    std::lock_guard map(m_mapLock);
    const PoolSourceList& listed = m_app.GetPoolSources();
    for (auto it = m_spikeSets.begin(); it != m_spikeSets.end();) {
      const std::uint8_t id = it->first;
      const TopologySource* source = id == 0 ? nullptr : topology.FindSource(id);
      const SampleSet::Options& o = *it->second->GetOptions();
      // A set is kept only while its source is still a listed spike source with the channel count
      // and trodality the set was configured with. A source that went from 32 to 64 channels loses
      // its set, which is made anew on the next request.
      const bool fits = source != nullptr && listed.Contains(id) && source->dataType == VDPTYPE_SPIKE &&
                        source->numChannels == o.m_wNumChannels &&
                        m_app.GetTrodality(id) == it->second->GetTrodality();
      if (fits) {
        ++it;
        continue;
      }
      removed.push_back(std::move(it->second));
      it = m_spikeSets.erase(it);
    }
    // Runs after the removals, on the sets that remain. Zero-threshold sets are not removed here,
    // only pointed to their related sources again.
    for (const auto& [id, set] : m_spikeSets) set->ResolveRelatedSources();
    for (const auto& [id, set] : m_segContSets) set->ResolveRelatedSources();
  }
  // Noted before the clear, which destroys the sets once both locks are released.
  const bool any = !removed.empty();
  removed.clear();
  return any;
}

void SpikeMgr::SaveLayout(SettingsExchange& layout) {
  const std::vector<SpikeSampleSet*> sets = SpikeSets();
  // The number of entries is fixed up front, so the loop must write exactly one for each set.
  SettingsEnumerator entries = layout.Entries("SpikeSS", int(sets.size()));
  for (SpikeSampleSet* set : sets) {
    SettingsExchange entry = entries.Next();
    set->ExchangeOptions(entry);
  }
}

void SpikeMgr::LoadLayout(SettingsExchange& layout) {
  SettingsEnumerator entries = layout.Entries("SpikeSS");
  for (int i = 0; i < entries.Count(); ++i) {
    SettingsExchange entry = entries.Next();
    auto set = std::make_unique<SpikeSampleSet>(m_app);
    set->ExchangeOptions(entry);
    // A set that cannot be initialised is left out and the loading goes on; its entry has already
    // been consumed, so the next one is read correctly.
    if (!set->Init()) continue;
    // Read before the move below, after which set is empty.
    const std::uint8_t source = set->GetOptions()->m_idSrc;
    std::unique_ptr<SpikeSampleSet> replaced;
    {
      std::lock_guard map(m_mapLock);
      // The set that held this source until now is kept in replaced and destroyed at the end of
      // the iteration, outside the lock. If two entries name the same source, the later one stays.
      replaced = std::exchange(m_spikeSets[source], std::move(set));
    }
  }
}
