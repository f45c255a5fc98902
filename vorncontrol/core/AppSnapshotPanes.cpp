// The snapshots as the operator meets them: a set made for a source comes
// with its pane and the pane's options sheet, the snapshot commands make
// the panes the sets lack or ask which source gets a new set, and a set
// deleted takes its pane along. Where the frame makes no panes, the sets
// are made and deleted alone.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"

#include <algorithm>
#include <cstring>

namespace {

// Ties each sample set to the pane that shows it. GetOrCreateSampleSet is the centre: it returns
// an existing set, or makes pane and set together and lets the options sheet decide whether they
// stay. CreateSnapshotForKind finds the sources that lack a set and hands one to it, while
// CreateSnapshotPanes and ShowSnapshotPane start from sets that exist and add the pane. The delete
// functions close a pane before its set is removed from the manager. Source 0 is no single source,
// and there it stands for all sets.
bool BeginsWith(const char* name, const char* prefix) {
  return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// The pages depend on the source's name and hardware, so a page's position is not fixed. A name
// starting with "WB" on hardware kind 1 gives snapshot, auto gain and sources; on kind 4 the gain
// page drops out and sources moves from position 2 to 1. A kind other than the two handled gives a
// sheet without pages.
SnapshotOptionsSheet MakeSnapshotOptionsSheet(int kind, const char* sourceName, int hardwareKind) {
  using Page = SnapshotOptionsPage;
  SnapshotOptionsSheet sheet;
  sheet.kind = kind;
  if (kind == ClientFrame::kSpikeSnapshotPane) {
    sheet.title = "Spike Snapshot Options";
    sheet.pages = {Page::kSpikeSnapshot, Page::kUnitFinding, Page::kSortQuality, Page::kSources};
  } else if (kind == ClientFrame::kPeakHistogramPane) {
    sheet.title = "Continuous Snapshot Options";
    sheet.pages.push_back(Page::kContinuousSnapshot);
    // Amplifier hardware sets its own gain.
    if (BeginsWith(sourceName, "WB") && hardwareKind != 4 && hardwareKind != 8) sheet.pages.push_back(Page::kAutoGain);
    if (BeginsWith(sourceName, "SPKC")) sheet.pages.push_back(Page::kAutoThreshold);
    sheet.pages.push_back(Page::kSources);
  }
  return sheet;
}

SampleSet* CVornControlApp::GetOrCreateSampleSet(std::uint8_t source, bool zeroThreshold) {
  if (source == 0) return nullptr;
  ClientFrame::SnapshotPane kind;
  switch (GetSourceKind(source)) {
    case VDPCATEGORY_SPIKE: kind = zeroThreshold ? ClientFrame::kZeroThresholdPane : ClientFrame::kSpikeSnapshotPane; break;
    // The zero-threshold flag has no effect on a continuous source.
    case VDPCATEGORY_ANALOG: kind = ClientFrame::kPeakHistogramPane; break;
    default: return nullptr;
  }
  auto find = [&]() -> SampleSet* {
    switch (kind) {
      case ClientFrame::kSpikeSnapshotPane: return FindSpikeSampleSet(source);
      case ClientFrame::kZeroThresholdPane: return FindSegContSampleSet(source);
      default: return FindContSampleSet(source);
    }
  };
  // An existing set is returned as it is: no pane is made and no options are asked for.
  if (SampleSet* set = find()) return set;

  ClientSnapshotPane* pane = m_frame.CreateSnapshotPane(kind);
  // The pane learns its source before the options sheet opens and before it attaches to the set.
  if (pane != nullptr) pane->SetSourceId(source);
  SampleSet* made = nullptr;
  switch (kind) {
    case ClientFrame::kSpikeSnapshotPane: made = GetSpikeSampleSet(source); break;
    case ClientFrame::kZeroThresholdPane: made = GetSegContSampleSet(source); break;
    default: made = GetContSampleSet(source); break;
  }
  // A frame without panes has no sheet to confirm, so the new set is kept straight away.
  if (pane == nullptr) return made;
  if (made != nullptr && pane->ShowOptionsSheet(0))
    if (SampleSet* attached = pane->AttachSampleSet()) return attached;
  // Cancelled: the operator asked for no snapshot, so neither the pane nor a
  // set that the source's snapshot commands would then take stays.
  m_frame.CloseSnapshotPane(*pane);
  // The same kind that chose the maker chooses the remover, so what is taken back is the set made
  // above.
  switch (kind) {
    case ClientFrame::kSpikeSnapshotPane: m_spikeMgr->RemoveSpikeSampleSet(source); break;
    case ClientFrame::kZeroThresholdPane: m_spikeMgr->RemoveSegContSampleSet(source); break;
    default: m_contMgr->RemoveSampleSet(source); break;
  }
  return nullptr;
}

int CVornControlApp::CreateSnapshotPanes(int kind) {
  std::vector<std::uint8_t> sources;
  ClientFrame::SnapshotPane pane;
  if (kind == ClientFrame::kSpikeSnapshotPane) {
    GetSpikeSampleSetSources(sources);
    pane = ClientFrame::kSpikeSnapshotPane;
  } else if (kind == ClientFrame::kPeakHistogramPane) {
    GetContSampleSetSources(sources);
    pane = ClientFrame::kPeakHistogramPane;
  } else {
    return 0;
  }
  int made = 0;
  for (const std::uint8_t source : sources) {
    if (m_frame.FindSnapshotPane(pane, source) != nullptr) continue;
    ClientSnapshotPane* created = m_frame.CreateSnapshotPane(pane);
    // The first pane the frame does not make ends the loop, and the count covers those made so
    // far. With three sets of which one already has its pane, a full run returns 2.
    if (created == nullptr) break;
    created->SetSourceId(source);
    ++made;
  }
  return made;
}

// True means there was a candidate and the choice was not cancelled. It does not promise a set,
// since the options sheet may still be cancelled and the result of GetOrCreateSampleSet is not
// looked at.
bool CVornControlApp::CreateSnapshotForKind(int kind) {
  std::vector<std::uint8_t> candidates;
  const bool zeroThreshold = kind == ClientFrame::kZeroThresholdPane;
  if (zeroThreshold) {
    // Zero-threshold sets need their own search: ListSourcesWithoutSampleSet tests spike sources
    // for their ordinary spike set.
    for (const std::uint8_t s : m_poolSources.Sources())
      if (GetSourceKind(s) == VDPCATEGORY_SPIKE && FindSegContSampleSet(s) == nullptr) candidates.push_back(s);
  } else {
    ListSourcesWithoutSampleSet(kind, candidates);
  }
  if (candidates.empty()) return false;
  // A single candidate is taken without showing the source dialog.
  if (candidates.size() == 1) {
    GetOrCreateSampleSet(candidates.front(), zeroThreshold);
    return true;
  }
  const int chosen = m_frame.SelectSource(kind, candidates);
  if (chosen == kSourceChoiceCancelled) return false;
  // An id the dialog did not offer counts as none.
  if (chosen > 0 && std::find(candidates.begin(), candidates.end(), chosen) != candidates.end())
    GetOrCreateSampleSet(std::uint8_t(chosen), zeroThreshold);
  return true;
}

// Shows panes for existing sets and creates no set; a source without one is ignored. A pane made
// here gets its source but no options sheet.
void CVornControlApp::ShowSnapshotPane(std::uint8_t source, int kind) {
  ClientFrame::SnapshotPane pane;
  if (kind == ClientFrame::kSpikeSnapshotPane && FindSpikeSampleSet(source) != nullptr)
    pane = ClientFrame::kSpikeSnapshotPane;
  else if (kind == ClientFrame::kPeakHistogramPane && FindContSampleSet(source) != nullptr)
    pane = ClientFrame::kPeakHistogramPane;
  else
    return;
  if (ClientSnapshotPane* shown = m_frame.FindSnapshotPane(pane, source)) {
    m_frame.ShowSnapshotPane(*shown);
    return;
  }
  if (ClientSnapshotPane* created = m_frame.CreateSnapshotPane(pane)) created->SetSourceId(source);
}

void CVornControlApp::ShowSnapshotOptions(std::uint8_t source, int kind, int page) {
  SampleSet* set = nullptr;
  if (kind == ClientFrame::kSpikeSnapshotPane) set = FindSpikeSampleSet(source);
  else if (kind == ClientFrame::kPeakHistogramPane) set = FindContSampleSet(source);
  if (set == nullptr) return;
  SnapshotOptionsSheet sheet = MakeSnapshotOptionsSheet(kind, GetSourceName(source), m_iHardwareKind);
  // A page the sheet does not have leaves the one it remembers.
  sheet.initialPage = page > 0 && std::size_t(page) < sheet.pages.size() ? page : 0;
  sheet.source = source;
  sheet.set = set;
  m_frame.ShowSnapshotOptionsSheet(sheet);
}

void CVornControlApp::CloseSnapshotPaneOf(ClientFrame::SnapshotPane pane, std::uint8_t source) {
  if (ClientSnapshotPane* open = m_frame.FindSnapshotPane(pane, source)) m_frame.CloseSnapshotPane(*open);
}

void CVornControlApp::DeleteSpikeSampleSet(std::uint8_t source) {
  if (source == 0) {
    // Source 0 resets the collections and closes no pane, unlike the two deletions below, where 0
    // closes the pane of each listed set.
    m_spikeMgr->ResetAllCollections();
    return;
  }
  CloseSnapshotPaneOf(ClientFrame::kSpikeSnapshotPane, source);
  m_spikeMgr->RemoveSpikeSampleSet(source);
}

void CVornControlApp::DeleteSegContSampleSet(std::uint8_t source) {
  // Source 0 removes every zero-threshold set: none keeps a pane.
  std::vector<std::uint8_t> sources{source};
  if (source == 0) GetSegContSampleSetSources(sources);
  for (const std::uint8_t s : sources) CloseSnapshotPaneOf(ClientFrame::kZeroThresholdPane, s);
  m_spikeMgr->RemoveSegContSampleSet(source);
}

void CVornControlApp::DeleteContSampleSet(std::uint8_t source) {
  std::vector<std::uint8_t> sources{source};
  // The sources are listed before the removal, as afterwards the manager could no longer name the
  // panes to close.
  if (source == 0) GetContSampleSetSources(sources);
  for (const std::uint8_t s : sources) CloseSnapshotPaneOf(ClientFrame::kPeakHistogramPane, s);
  m_contMgr->RemoveSampleSet(source);
}

void CVornControlApp::SaveSampleSetOptions(SettingsExchange& section) {
  // Both managers write to the same section, spike first; loading goes in the same order.
  m_spikeMgr->SaveLayout(section);
  m_contMgr->SaveLayout(section);
}

void CVornControlApp::LoadSampleSetOptions(SettingsExchange& section) {
  m_spikeMgr->LoadLayout(section);
  m_contMgr->LoadLayout(section);
}
