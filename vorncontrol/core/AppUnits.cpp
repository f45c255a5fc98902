// Unit definitions on the server's sorters: defining units from snapshot
// spikes, deleting all units of a channel or source, and the automatic
// sort that finds units with the spike set's classifier. Also the calls
// that analysis threads queue for the GUI thread, and the seeds the cluster
// views place for unit finding.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/RequestBuilders.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VDPParameterTable.h"
#include "vornlib/pools/ConfigAPIRequestSender.h"
#include "vornlib/sorting/LineUnitInfo.h"
#include "vornlib/sorting/SorterPolygon2D.h"
#include "vornlib/sorting/UnitClassifierPeakSeeking.h"
#include "vornlib/sorting/UnitClassifierStdEM.h"
#include "vornlib/sorting/UnitClassifierTDistEM.h"
#include "vornlib/sorting/UnitClassifierValleySeeking.h"

#include <algorithm>

using namespace vdp_param;

namespace {

// Turns snapshot spikes into unit definitions on the server, removes them, and runs the automatic
// sort. DefineUnit and DefineLineUnits copy tolerances from the spike set's options into the unit,
// compute it, send it and then enable sorting if asked. DeleteAllUnits switches sorting off, sets
// the unit limit to 0 and switches sorting on again, for one channel or trode by trode. Work may
// come from analysis threads, so changes to the current unit go through PostGuiCall, and queued
// calls and seeds each have their own lock.
constexpr std::size_t kPumpEveryTrodes = 32;
constexpr const char* kNoSnapshotForAutoSort = "You must take a spike snapshot before performing an autosort.";

// Each channel of the unit's trode is left out where the mirror has it off.
void setDisabledFlags(UnitInfo& unit, const VDPStateMachine& mirror) {
  // The clamp keeps p within the flag array. A unit on channel 5 with trodality 4 fills flags 0 to
  // 3 from channels 5 to 8.
  const int trodality = std::clamp<int>(unit.m_nTrodality, 1, int(UnitInfo::kMaxElectrodes));
  for (int p = 0; p < trodality; ++p)
    unit.m_abChannelExcluded[std::size_t(p)] =
        !mirror.IsChannelEnabled(unit.m_cSourceId, std::uint16_t(unit.m_wChannel + p));
}

// A classifier of the method; none for an unknown one.
std::unique_ptr<UnitClassifier> newUnitClassifier(int method) {
  switch (method) {
    case unit_finding::kValleySeeking: return std::make_unique<UnitClassifierValleySeeking>();
    case unit_finding::kTDistEM: return std::make_unique<UnitClassifierTDistEM>();
    case unit_finding::kStdEM: return std::make_unique<UnitClassifierStdEM>();
    case unit_finding::kPeakSeeking: return std::make_unique<UnitClassifierPeakSeeking>();
    default: return nullptr;
  }
}

}  // namespace

// --- Queued calls, seeds, pumping ---------------------------------------------------

void CVornControlApp::PostGuiCall(std::function<void()> call) {
  if (!call) return;
  // On the GUI thread the call runs at once, ahead of calls still queued. From other threads it
  // waits for RunGuiCalls.
  if (IsGuiThread()) {
    call();
    return;
  }
  std::lock_guard g(m_guiCallLock);
  m_guiCalls.push_back(std::move(call));
}

void CVornControlApp::RunGuiCalls() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard g(m_guiCallLock);
    // The queue is swapped out so the calls run without the lock: other threads can go on posting,
    // and what they add waits for the next run.
    calls.swap(m_guiCalls);
  }
  for (auto& call : calls) call();
}

void CVornControlApp::SetSeedPoints(std::vector<SeedPoint> seeds) {
  std::lock_guard g(m_seedLock);
  m_seeds = std::move(seeds);
}

std::vector<SeedPoint> CVornControlApp::GetSeedPoints() const {
  std::lock_guard g(m_seedLock);
  // A copy, so the caller can work on the seeds while another thread replaces them.
  return m_seeds;
}

int CVornControlApp::GetSeedCount() const {
  std::lock_guard g(m_seedLock);
  return int(m_seeds.size());
}

void CVornControlApp::ClearSeedPoints() {
  std::lock_guard g(m_seedLock);
  m_seeds.clear();
}

void CVornControlApp::PumpMessages() {
  ++m_pumps;
  m_frame.PumpMessages();
}

// --- Unit definitions ------------------------------------------------------------------

bool CVornControlApp::EnableUnit(const UnitInfo& unit) {
  return ReportSetResult(SendCmdByte(SORT_ENABLE, unit.m_cSourceId, unit.m_wChannel, 1, unit.m_cUnit), SORT_ENABLE);
}

// Fills in what the sort method needs, computes the unit from its spikes and sends it. False comes
// back at the first step that fails; a failed enable also gives false although the definition has
// by then been accepted.
bool CVornControlApp::DefineUnit(UnitInfo& unit, bool sendEnable) {
  SpikeSampleSet* set = FindSpikeSampleSet(unit.m_cSourceId);
  switch (unit.m_wSortMethod) {
    case sort_method::kTemplate:
    case sort_method::kBand:
      // Without a spike set the unit keeps the tolerances it came with.
      if (set != nullptr) {
        const SpikeSampleSet::Options& o = *set->GetSpikeOptions();
        if (unit.m_wSortMethod == sort_method::kTemplate) {
          unit.m_fTolMultiplier = o.m_fFitTolMult;
          unit.m_fFixedTolerance = o.m_fConstFitTol;
          unit.m_bFixedTolerance = o.m_bUseConstFitTol;
          unit.m_bTemplateMedian = o.m_bTemplateUseMAD;
        } else {
          unit.m_fBandMultiplier = o.m_fBandFitTolMult;
          unit.m_bBandFromSpread = o.m_bBandUseSigmas;
          unit.m_bBandRobust = o.m_bBandUseMAD;
        }
      }
      setDisabledFlags(unit, *m_pStateMachine);
      break;
    case sort_method::kPolygon2D: {
      // The set is required here, unlike for templates and bands, because it supplies the PCA for
      // the feature space.
      if (set == nullptr) return false;
      const SpikeSampleSet::Options& o = *set->GetSpikeOptions();
      unit.m_fPolygonScale = o.m_fEllipseSigmas;
      unit.m_bPolygonRobust = o.m_bEllipseUseMAD;
      // Works on a copy, so putting this set in as PCA supplier does not alter the application's
      // own feature space.
      FeatureSpace space = CopyFeatureSpace();
      space.m_pPCASupplier = set;
      if (!space.CanCalcFeatures(unit.m_wChannel)) return false;
      auto* polygon = dynamic_cast<Polygon2DUnitInfo*>(&unit);
      if (polygon == nullptr) return false;
      // One point per spike VDP; a trode spike's VDPs lie back to back.
      const std::size_t t = std::size_t(std::max(unit.m_nTrodality, 1));
      // At least two entries, because features[0] and features[1] are read below even when the
      // space has fewer features.
      std::vector<float> features(std::max<std::size_t>(space.GetNumFeatures(), 2));
      polygon->m_featurePoints.clear();
      // Steps by whole trode spikes. With t = 4 and 10 entries it handles those from 0 and from 4,
      // and the last two are left out as incomplete.
      for (std::size_t i = 0; i + t <= unit.m_spikes.size(); i += t) {
        std::size_t bytes = 0;
        for (std::size_t p = 0; p < t; ++p) bytes += unit.m_spikes[i + p].size();
        // One span from the first entry covers all t of them, which works because they are
        // adjacent in memory.
        if (!space.CalcFeatures(std::span<const std::uint8_t>(unit.m_spikes[i].data(), bytes), features)) return false;
        // The same point is stored t times, so that m_featurePoints keeps the index of m_spikes.
        for (std::size_t p = 0; p < t; ++p) polygon->m_featurePoints.push_back({features[0], features[1]});
      }
      break;
    }
    case sort_method::kLine: {
      auto* line = dynamic_cast<LineUnitInfo*>(&unit);
      // The line definition is computed here as a group of one, which is why the common
      // ComputeFromSpikes step below leaves lines out.
      if (line == nullptr || !line->CreateUnitDefinitionsFromSpikeLists(std::span<LineUnitInfo>(line, 1)))
        return false;
      break;
    }
    default: break;
  }
  if (unit.m_wSortMethod != sort_method::kLine && !unit.ComputeFromSpikes()) return false;
  int result = -2;
  {
    ConfigAPIRequestSender sender(m_configApi, m_csRequests);
    // The sender lives just for this block, so it is gone before the result is reported.
    result = unit.SendDefinition(sender);
  }
  if (!ReportSetResult(result, GetUnitParameterForSortMethod(std::int16_t(unit.m_wSortMethod)))) return false;
  return !sendEnable || EnableUnit(unit);
}

// Defines a group of line units together. The options are taken from the source of the first unit,
// so the whole group should belong to that source.
bool CVornControlApp::DefineLineUnits(std::span<LineUnitInfo> units, bool sendEnable) {
  if (units.empty()) return false;
  SpikeSampleSet* set = FindSpikeSampleSet(units[0].m_cSourceId);
  if (set == nullptr) return false;
  const SpikeSampleSet::Options& o = *set->GetSpikeOptions();
  for (LineUnitInfo& unit : units) {
    unit.m_fLineMultiplier = o.m_fLineFitTolMult;
    unit.m_bLineFromSpread = o.m_bLineUseSigmas;
    unit.m_bLineRobust = o.m_bLineUseMAD;
    setDisabledFlags(unit, *m_pStateMachine);
  }
  // One call gets the whole span, so the lines are worked out as a group and not unit by unit.
  if (!units[0].CreateUnitDefinitionsFromSpikeLists(units)) return false;
  for (const LineUnitInfo& unit : units) {
    int result = -2;
    {
      ConfigAPIRequestSender sender(m_configApi, m_csRequests);
      result = unit.SendDefinition(sender);
    }
    // Stops at the first refusal. Definitions sent before it are not taken back, and no unit has
    // been enabled yet.
    if (!ReportSetResult(result, UNIT_LINES)) return false;
  }
  if (!sendEnable) return true;
  // Enabling is a second pass, so sorting is requested after the whole group has been accepted.
  for (const LineUnitInfo& unit : units)
    if (!EnableUnit(unit)) return false;
  return true;
}

// --- Deleting units ----------------------------------------------------------------------

int CVornControlApp::DeleteAllUnits(std::uint8_t source, std::uint16_t channel, bool post) {
  // May be null: the units on the server are deleted all the same, and the steps on the local
  // snapshot are skipped.
  SpikeSampleSet* set = FindSpikeSampleSet(source);
  if (channel != 0) {
    ReportSetResult(SendCmdByte(SORT_ENABLE, source, channel, 0), SORT_ENABLE);
    // This result is the one returned; those of the two enable commands are just reported.
    const int result = SendCmd32(SORT_MAX_UNITS, source, channel, 0);
    ReportSetResult(result, SORT_MAX_UNITS);
    ReportSetResult(SendCmdByte(SORT_ENABLE, source, channel, 1), SORT_ENABLE);
    // The current unit is the GUI's: an analysis thread queues the change.
    PostGuiCall([this, source, channel] {
      // Checked when the call runs, not when it is queued: if the operator has moved to another
      // source or channel by then, the current unit stays.
      if (GetCurrentSource() == source && GetCurrentChannel(source) == channel) SetCurrentUnit(0);
    });
    if (set != nullptr) set->ClearUnitAssignments(channel);
    if (post) m_frame.PostNotify(vorn_notify::kUnitsDeleted, source, channel);
    return result;
  }
  const bool onGui = IsGuiThread();
  const std::uint16_t n = GetSourceChannelCount(source);
  // A source without a spike set: the mirror's trodality.
  const std::int32_t t = set != nullptr ? set->GetTrodality() : GetTrodality(source);
  // Held from before the first command until the assignments are cleared, and released at the end
  // of the function.
  if (set != nullptr) set->SetHoldSorter(true);
  std::vector<std::uint16_t> firsts;
  // One entry per trode: 8 channels with trodality 4 give 1 and 5. The counter has 32 bits, so
  // with 65535 channels it steps past the end and does not wrap to 0.
  for (std::uint32_t c = 1; c <= n; c += std::uint32_t(t)) firsts.push_back(std::uint16_t(c));
  auto pass = [&](auto&& send, bool pumpWithin) {
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      // Keeps the window responsive on long sources. For 100 trodes messages are pumped before the
      // 33rd, 65th and 97th, then once more after the pass. Other threads do not pump.
      if (pumpWithin && onGui && i > 0 && i % kPumpEveryTrodes == 0) PumpMessages();
      send(firsts[i]);
    }
    if (onGui) PumpMessages();
  };
  // No pumping within this pass, so no message handled here sees a source with sorting off on just
  // some trodes.
  pass([&](std::uint16_t c) { ReportSetResult(SendCmdByte(SORT_ENABLE, source, c, 0), SORT_ENABLE); }, false);
  int result = 0;
  pass([&](std::uint16_t c) {
    const int r = SendCmd32(SORT_MAX_UNITS, source, c, 0);
    // A failed trode does not stop the pass. The last failure is the value returned, and 0 means
    // none failed.
    if (!ReportSetResult(r, SORT_MAX_UNITS)) result = r;
  }, true);
  pass([&](std::uint16_t c) { ReportSetResult(SendCmdByte(SORT_ENABLE, source, c, 1), SORT_ENABLE); }, true);
  if (set != nullptr) {
    // The echo is awaited before the local assignments are cleared, so the clearing follows the
    // server's confirmed state.
    WaitForSortEnableEcho();
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      if (onGui && i > 0 && i % kPumpEveryTrodes == 0) PumpMessages();
      set->ClearUnitAssignments(firsts[i]);
    }
    m_frame.PostNotify(vorn_notify::kUnitsDeleted, source, 0);
    set->SetHoldSorter(false);
  }
  return result;
}

int CVornControlApp::DeleteAllUnitsOfCurrentSource() {
  return DeleteAllUnits(GetCurrentSourceOfKind(VDPCATEGORY_SPIKE), 0, true);
}

// --- Automatic sort ------------------------------------------------------------------------

bool CVornControlApp::AutoSort(std::uint8_t source, std::uint16_t channel) {
  SpikeSampleSet* set = FindSpikeSampleSet(source);
  bool spikes = false;
  if (set != nullptr) {
    if (channel != 0) {
      spikes = set->GetStoreCount(channel, true) > 0;
    } else {
      // The search ends at the first channel with a stored spike; one is enough to go ahead.
      for (std::uint32_t c = 1; c <= set->GetOptions()->m_wNumChannels && !spikes; ++c)
        spikes = set->GetStoreCount(std::uint16_t(c), true) > 0;
    }
  }
  // Also covers a source without a spike set, so set is not null below this point.
  if (!spikes) {
    m_frame.Ask({kNoSnapshotForAutoSort});
    return false;
  }
  const SpikeSampleSet::Options& o = *set->GetSpikeOptions();
  // A classifier of the method stays (what it learnt with it); only its
  // parameters follow the options.
  set->EditUnitClassifier([&o](std::unique_ptr<UnitClassifier>& c) {
    const int method = o.m_eUnitFindingAlgo;
    // Replaced when there is none or its code differs from the chosen method. An unknown method
    // leaves it empty, and no parameters are set.
    if (!c || c->m_nUnitFindingCode != method) c = newUnitClassifier(method);
    if (!c) return;
    // The casts rely on the check above: the classifier's code now matches the method, and so does
    // its type.
    switch (method) {
      case unit_finding::kValleySeeking: {
        auto& v = static_cast<UnitClassifierValleySeeking&>(*c);
        v.m_bUse3D = o.m_bUse3DForSorting;
        v.m_fParzenMult = o.m_fParzenMult;
        break;
      }
      case unit_finding::kTDistEM: {
        auto& t = static_cast<UnitClassifierTDistEM&>(*c);
        t.m_bUse3D = o.m_bUse3DForSorting;
        t.m_fDOFMult = o.m_fDOFMult;
        break;
      }
      case unit_finding::kPeakSeeking: {
        auto& p = static_cast<UnitClassifierPeakSeeking&>(*c);
        p.m_bUse3D = o.m_bUse3DForSorting;
        p.m_peakSigmas = o.m_peakSigmas;
        p.m_bAutoMerge = o.m_bAutoMerge;
        p.m_autoMergeTol = o.m_autoMergeTol;
        break;
      }
      default: break;  // standard EM has no parameters
    }
  });
  // Called after the edit has returned, so the sort starts with the current parameters.
  return set->AutoSort(channel);
}
