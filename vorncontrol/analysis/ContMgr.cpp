/*
 * Keeps at most one ContSampleSet for each source, passes continuous packets to it and watches
 * their timestamps for gaps. Packets enter through AddContinuousData, which doesn't create sets;
 * these come from GetSampleSet or LoadLayout and leave on request, when they no longer fit the
 * topology, or with the manager. m_mapLock guards the map and keeps a set in place while the
 * manager works on it. Where the mirror's lock is held as well, it is taken first.
 */
#include "vorncontrol/analysis/ContMgr.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/WaitCancel.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/state/VornTopology.h"
#include "vornui/core/SettingsExchange.h"

#include <cmath>

namespace {
constexpr int kContinuousCategory = 3;
constexpr double kDefaultRate = 40000.0;
}  // namespace

// Takes no lock itself: callers hold m_mapLock.
ContSampleSet* SampleSetMap::Find(std::uint8_t source) const {
  const auto it = m_sets.find(source);
  return it == m_sets.end() ? nullptr : it->second.get();
}

ContMgr::ContMgr(CVornControlApp& app) : m_app(app) {}

VDPStateMachine& ContMgr::Mirror() const { return m_app.GetStateMachine(); }

ContMgr::~ContMgr() { RemoveSampleSet(0); }

// Callers move the sets out of the map and release m_mapLock first, so a set's destructor doesn't
// run under that lock.
void ContMgr::Destroy(std::vector<std::unique_ptr<ContSampleSet>>& sets) { sets.clear(); }

// Returns the gap before this packet in timestamp ticks: expecting 1000 and getting 1080 gives 80,
// an early packet a negative number. Timestamps are followed even for a source without a set.
int ContMgr::AddContinuousData(const VDPHeader& vdp, std::size_t bytes) {
  const std::uint8_t s = vdp.m_cSourceId;
  const std::uint64_t t = vdp::loadHeader(&vdp).m_ts;
  int gap = 0;
  // Zero ticks per sample marks a source not seen yet: its first packet sets the expected time and
  // so shows no gap.
  if (m_ticksPerSample[s] == 0) {
    m_expectedTs[s] = t;
    const double rate = Mirror().GetSamplingFreq(s, 0);
    const double ticks = Mirror().GetTimestampFreq(0, 0) / (rate > 0 ? rate : kDefaultRate);
    m_ticksPerSample[s] = std::isfinite(ticks) && ticks > 0 ? ticks : 1.0;
  } else if (t != m_expectedTs[s]) {
    // The difference of the low 32 bits, read as signed, stays right when those bits wrap. Taking
    // t as the new expectation reports a gap once, not again with each later packet.
    gap = std::int32_t(std::uint32_t(t) - std::uint32_t(m_expectedTs[s]));
    m_expectedTs[s] = t;
  }
  // The sample count is split over two header bytes, low one first: 0x2C and 0x01 make 300.
  const std::uint16_t samples = std::uint16_t(vdp.m_cSubType | (vdp.m_cExtra << 8));
  // Rounded to the nearest tick: 5 samples of 2.5 ticks advance by 13.
  m_expectedTs[s] += std::uint64_t(samples * m_ticksPerSample[s] + 0.5);
  std::lock_guard map(m_mapLock);
  if (ContSampleSet* set = m_map.Find(s)) set->AddContinuousBlock(vdp, bytes);
  return gap;
}

// The next packet of each source then counts as its first, and its rates are read anew.
void ContMgr::ClearTimestampRecords() {
  m_expectedTs.fill(0);
  m_ticksPerSample.fill(0);
}

// The lock covers the lookup only; the pointer holds until the set is removed or replaced.
ContSampleSet* ContMgr::Find(std::uint8_t source) const {
  std::lock_guard map(m_mapLock);
  return m_map.Find(source);
}

// Returns the source's set, made on demand. One whose channel count or trodality no longer fits is
// replaced, and is gone even if the new set fails to initialise and null is returned.
ContSampleSet* ContMgr::GetSampleSet(std::uint8_t s) {
  std::uint16_t channels = 0;
  {
    const VornTopology& topology = m_app.GetTopology();
    const TopologySource* source = topology.FindSource(s);
    if (source == nullptr) {
      VORN_LOG(0, "SampleSet requested for nonexistant srcid.");
      return nullptr;
    }
    channels = source->numChannels;
  }
  const std::int32_t trodality = Mirror().GetTrodality(s, 0);
  std::vector<std::unique_ptr<ContSampleSet>> stale;
  {
    std::lock_guard map(m_mapLock);
    const auto it = m_map.m_sets.find(s);
    if (it != m_map.m_sets.end()) {
      if (it->second->GetOptions()->m_wNumChannels == channels && it->second->GetTrodality() == trodality)
        return it->second.get();
      stale.push_back(std::move(it->second));
      m_map.m_sets.erase(it);
    }
  }
  Destroy(stale);
  auto set = std::make_unique<ContSampleSet>(m_app);
  const double rate = Mirror().GetSourceSamplingFreq(s);
  // The last argument is ten seconds' worth of samples: 400000 at 40000 a second.
  set->Configure(s, channels, std::uint16_t(trodality), 10u * std::uint32_t(rate > 0 ? rate : kDefaultRate));
  if (!set->Init()) return nullptr;
  std::lock_guard map(m_mapLock);
  ContSampleSet* made = set.get();
  m_map.m_sets[s] = std::move(set);
  return made;
}

std::size_t ContMgr::GetSourceIds(std::vector<std::uint8_t>& ids) const {
  std::lock_guard map(m_mapLock);
  ids.clear();
  for (const auto& [source, set] : m_map.m_sets) ids.push_back(source);
  return ids.size();
}

bool ContMgr::IsAnyCollecting() const {
  std::lock_guard map(m_mapLock);
  for (const auto& [source, set] : m_map.m_sets)
    if (set->GetCollectionState(0) == 1) return true;
  return false;
}

bool ContMgr::IsAnyAnalysing() const {
  std::lock_guard map(m_mapLock);
  for (const auto& [source, set] : m_map.m_sets) {
    const int a = set->GetAnalysisState(0);
    if (a == 1 || a == 2) return true;
  }
  return false;
}

// Stops under m_mapLock, so nothing StopCollection waits for may itself wait for this lock without
// a way out, as OnGainChange has.
void ContMgr::StopAllCollections() {
  std::lock_guard map(m_mapLock);
  for (const auto& [source, set] : m_map.m_sets)
    if (set->GetCollectionState(0) == 1) set->StopCollection(0, true);
}

void ContMgr::SetAllChannelsAnalysed(std::uint16_t ch, bool analysed) {
  std::lock_guard map(m_mapLock);
  for (const auto& [source, set] : m_map.m_sets) set->SetChannelAnalysed(ch, analysed);
}

// Source 0 removes every set, which the destructor relies on.
void ContMgr::RemoveSampleSet(std::uint8_t source) {
  std::vector<std::unique_ptr<ContSampleSet>> removed;
  {
    std::lock_guard map(m_mapLock);
    for (auto it = m_map.m_sets.begin(); it != m_map.m_sets.end();) {
      if (source != 0 && it->first != source) {
        ++it;
        continue;
      }
      removed.push_back(std::move(it->second));
      it = m_map.m_sets.erase(it);
    }
  }
  Destroy(removed);
}

// Drops sets whose source is gone, unlisted, no longer continuous or changed in channels or
// trodality, and returns whether there were any. The remaining sets then look up their related
// sources again.
bool ContMgr::SyncWithTopology(const VornTopology& topology) {
  std::vector<std::unique_ptr<ContSampleSet>> removed;
  {
    auto mirror = Mirror().Acquire();
    std::lock_guard map(m_mapLock);
    const PoolSourceList& listed = m_app.GetPoolSources();
    for (auto it = m_map.m_sets.begin(); it != m_map.m_sets.end();) {
      const std::uint8_t id = it->first;
      const TopologySource* source = id == 0 ? nullptr : topology.FindSource(id);
      const bool stale = source == nullptr || !listed.Contains(id) ||
                         GetVDPCategory(source->dataType) != kContinuousCategory ||
                         source->numChannels != it->second->GetOptions()->m_wNumChannels ||
                         Mirror().GetTrodality(id, 0) != it->second->GetTrodality();
      if (!stale) {
        ++it;
        continue;
      }
      removed.push_back(std::move(it->second));
      it = m_map.m_sets.erase(it);
    }
    for (const auto& [id, set] : m_map.m_sets) set->ResolveRelatedSources();
  }
  const bool any = !removed.empty();
  Destroy(removed);
  return any;
}

void ContMgr::SaveLayout(SettingsExchange& layout) {
  // Held throughout, so the count announced matches the entries written.
  std::lock_guard map(m_mapLock);
  SettingsEnumerator entries = layout.Entries("ContSS", int(m_map.m_sets.size()));
  for (const auto& [id, set] : m_map.m_sets) {
    SettingsExchange entry = entries.Next();
    set->ExchangeOptions(entry);
  }
}

void ContMgr::LoadLayout(SettingsExchange& layout) {
  SettingsEnumerator entries = layout.Entries("ContSS");
  for (int i = 0; i < entries.Count(); ++i) {
    SettingsExchange entry = entries.Next();
    auto set = std::make_unique<ContSampleSet>(m_app);
    set->ExchangeOptions(entry);
    // A set that fails to initialise is skipped and the rest still load. Of two entries for one
    // source the later stays.
    if (!set->Init()) continue;
    const std::uint8_t id = set->GetOptions()->m_idSrc;
    std::vector<std::unique_ptr<ContSampleSet>> replaced;
    {
      std::lock_guard map(m_mapLock);
      auto& slot = m_map.m_sets[id];
      if (slot) replaced.push_back(std::move(slot));
      slot = std::move(set);
    }
    Destroy(replaced);
  }
}

bool ContMgr::OnGainChange(std::uint8_t source, std::uint16_t ch, float ratio) {
  // An analysis rescaling a set gives up once it is stopped: the GUI holds
  // this lock while a block restarts a collection, which stops the analyses.
  std::unique_lock map(m_mapLock, std::defer_lock);
  // The lock is then kept through the set's own rescaling, so the set can't be removed meanwhile.
  // False can mean a cancelled wait, no set, or the set's own answer.
  if (!LockUnlessCancelled(map)) return false;
  ContSampleSet* set = m_map.Find(source);
  return set != nullptr && set->OnGainChange(ch, ratio);
}
