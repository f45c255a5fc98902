// Merging and removing units on the server's sorters, and the unit
// commands of the application: Add New Unit, Delete Unit, Delete All Units
// (of the channel or of every trode) and Auto Sort of the current channel.
// The sorter renumbers the units above a removed one, so removals always
// go highest first.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/RequestBuilders.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VDPParameterTable.h"
#include "vornlib/sorting/Sorter.h"

#include <algorithm>
#include <functional>
#include <set>

using namespace vdp_param;

namespace {

constexpr const char* kNoSnapshotForMerge = "Error: you must take a spike snapshot before merging units.";

// Restores the flag on every way out.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : m_flag(flag) { m_flag = true; }
  ~FlagGuard() { m_flag = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& m_flag;
};

class WaitCursor {
 public:
  explicit WaitCursor(ClientFrame& frame) : m_frame(frame) { m_frame.ShowWaitCursor(true); }
  ~WaitCursor() { m_frame.ShowWaitCursor(false); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  ClientFrame& m_frame;
};

}  // namespace

bool CVornControlApp::RemoveUnitsOf(std::uint8_t source, std::uint16_t channel, std::uint16_t unitParameter,
                                    const std::vector<std::uint8_t>& descending) {
  bool ok = SetSortEnable(false, source, channel, 0);
  for (const std::uint8_t unit : descending) {
    int result;
    {
      std::lock_guard guard(m_csRequests);
      result = m_configApi.SendCmd(unitParameter, source, channel, unit, unit, VDPSUBTYPE_REMREQ);
    }
    // A refusal leaves the units below as they were: the rest still go.
    ok = ReportSetResult(result, unitParameter) && ok;
  }
  ok = SetSortEnable(true, source, channel, 0) && ok;
  WaitForSortEnableEcho();
  const std::int32_t n = GetUnitCount(source, channel);
  if (m_iCurrUnit > n) SetCurrentUnit(std::uint8_t(n));
  if (SpikeSampleSet* set = FindSpikeSampleSet(source)) set->SortSnapshot(channel, true);
  m_frame.NotifyPanes(vorn_notify::kUnitsDeleted, source, channel);
  return ok;
}

bool CVornControlApp::RemoveUnits(std::uint8_t source, std::uint16_t channel, const std::uint8_t* units,
                                  int count) {
  if (m_bDeletingUnit || source == 0 || channel == 0 || count <= 0 || units == nullptr) return false;
  const std::uint16_t parameter =
      GetUnitParameterForSortMethod(std::int16_t(m_pStateMachine->GetSortMethod(source, channel)));
  if (parameter == 0) return false;
  // Unit 0 stands for the unsorted spikes; a unit named twice goes once.
  std::vector<std::uint8_t> descending(units, units + count);
  if (std::find(descending.begin(), descending.end(), std::uint8_t(0)) != descending.end()) return false;
  std::sort(descending.begin(), descending.end(), std::greater<>());
  descending.erase(std::unique(descending.begin(), descending.end()), descending.end());
  return RemoveUnitsOf(source, channel, parameter, descending);
}

bool CVornControlApp::MergeUnits(std::uint8_t source, std::uint16_t channel, const UnitGroup* groups,
                                 int groupCount, const int* sizes) {
  if (m_bDeletingUnit || source == 0 || channel == 0 || groups == nullptr || sizes == nullptr || groupCount <= 0)
    return false;
  const std::int32_t unitCount = m_pStateMachine->GetUnitCount(source, channel);
  // Each unit in one group only: a unit removed twice would take another
  // with it, the units above it having moved down.
  std::set<std::uint8_t> all;
  std::size_t total = 0;
  for (int g = 0; g < groupCount; ++g) {
    const int size = sizes[g];
    if (size < 2 || size > kMaxMergedUnits) return false;
    for (int i = 0; i < size; ++i) {
      const std::uint8_t u = groups[g][std::size_t(i)];
      if (u == 0 || u > unitCount || (i > 0 && u <= groups[g][std::size_t(i - 1)])) return false;
      all.insert(u);
    }
    total += std::size_t(size);
  }
  if (all.size() != total || total > std::size_t(kMaxMergedUnits)) return false;
  if (unitCount + groupCount > 255) return false;

  SpikeSampleSet* set = FindSpikeSampleSet(source);
  if (set == nullptr || set->GetStoreCount(channel, true) == 0) {
    m_frame.Ask({kNoSnapshotForMerge});
    return false;
  }
  if (set->GetTrodality() != 1) return false;
  int method = 0;
  {
    auto lock = SpikeSampleSet::LockSorter();
    const Sorter* sorter = set->GetSorter(false);
    if (sorter == nullptr) return false;
    method = sorter->GetSortMethod();
  }
  const int samples = set->GetSamplesPerSpike();

  for (int g = 0; g < groupCount; ++g) {
    const std::set<std::uint8_t> members(groups[g].begin(), groups[g].begin() + sizes[g]);
    // The unit borrows the spikes: copies, so the intake may go on.
    std::vector<std::uint8_t> copies;
    std::size_t spikeBytes = 0;
    {
      auto stores = set->LockStores();
      spikeBytes = set->GetTrodeSpikeBytes();
      const std::uint32_t n = set->GetStoreCount(channel, true);
      for (std::uint32_t i = 0; i < n && spikeBytes != 0; ++i) {
        const std::uint8_t* spike = set->GetSpike(channel, i, true);
        if (spike != nullptr && members.count(spike[vdp_layout::kUnit]) != 0)
          copies.insert(copies.end(), spike, spike + spikeBytes);
      }
    }
    std::unique_ptr<UnitInfo> unit = CreateUnitInfo(std::uint16_t(method), source, channel,
                                                    std::uint8_t(unitCount + 1 + g), 1, samples);
    if (!unit) return false;
    for (std::size_t at = 0; at < copies.size(); at += spikeBytes)
      unit->m_spikes.emplace_back(copies.data() + at, spikeBytes);
    if (!DefineUnit(*unit, true)) return false;
  }
  const std::vector<std::uint8_t> descending(all.rbegin(), all.rend());
  return RemoveUnits(source, channel, descending.data(), int(descending.size()));
}

// --- Commands ----------------------------------------------------------------------------

void CVornControlApp::OnAddNewUnit() {
  m_bDeletingUnit = false;
  const std::uint8_t source = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  m_frame.NotifyPanes(vorn_notify::kAddNewUnit, source, GetCurrentChannel(source));
}

void CVornControlApp::OnDeleteUnit() {
  if (m_bDeletingUnit) return;
  FlagGuard deleting(m_bDeletingUnit);
  if (m_iCurrUnit == 0) {
    m_frame.Ask({"Select a Unit first"});
    return;
  }
  const std::uint8_t source = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  if (source == 0) {
    m_frame.Ask({"Select a Source first"});
    return;
  }
  const std::int32_t t = GetTrodality(source);
  std::uint16_t channel = GetCurrentChannel(source);
  if (t > 1 && channel != 0) channel = FirstChannelOfTrode(channel, t);
  const std::uint16_t parameter =
      GetUnitParameterForSortMethod(std::int16_t(m_pStateMachine->GetSortMethod(source, channel)));
  if (parameter == 0 || channel == 0) {
    m_frame.Ask({"Remove failed!"});
    return;
  }
  RemoveUnitsOf(source, channel, parameter, {m_iCurrUnit});
}

void CVornControlApp::OnDeleteAllUnits() {
  const std::uint8_t source = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  std::uint16_t channel = GetCurrentChannel(m_idCurrentSrc);
  // Channel 0 would mean every channel; a trode's units are on its first.
  if (source == 0 || channel == 0) return;
  const std::int32_t t = GetTrodality(source);
  channel = FirstChannelOfTrode(channel, t);
  DeleteAllUnits(source, channel, true);
}

void CVornControlApp::OnDeleteAllUnitsOnAllChannels() {
  const std::uint8_t source = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  if (source == 0) return;
  WaitCursor cursor(m_frame);
  DeleteAllUnits(source, 0, true);
}

void CVornControlApp::OnAutoSortChannel() {
  const std::uint8_t source = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  const std::uint16_t channel = GetCurrentChannel(source);
  // Channel 0 would sort the whole source. Without a spike set AutoSort
  // asks for a snapshot.
  if (source != 0 && channel == 0) return;
  AutoSort(source, channel);
}
