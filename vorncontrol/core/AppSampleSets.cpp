// The application's sample sets, by source: the continuous manager's, and
// the spike manager's.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"

// Looks up sample sets by source id and lists the sources that have one or lack one. FindSampleSet
// picks the finder from the source's kind, while ListSourcesWithoutSampleSet walks the listed
// sources and asks the same finders.
ContSampleSet* CVornControlApp::FindContSampleSet(std::uint8_t source) { return m_contMgr->Find(source); }

ContSampleSet* CVornControlApp::GetContSampleSet(std::uint8_t source) { return m_contMgr->GetSampleSet(source); }

SpikeSampleSet* CVornControlApp::FindSpikeSampleSet(std::uint8_t source) {
  // Null while there is no spike manager, so the lookup can be made before one exists.
  return m_spikeMgr ? m_spikeMgr->FindSpikeSampleSet(source) : nullptr;
}

SampleSet* CVornControlApp::FindSampleSet(std::uint8_t source) {
  switch (GetSourceKind(source)) {
    case VDPCATEGORY_SPIKE: return FindSpikeSampleSet(source);
    case VDPCATEGORY_ANALOG: return FindContSampleSet(source);
    default: return nullptr;
  }
}

std::size_t CVornControlApp::GetContSampleSetSources(std::vector<std::uint8_t>& sources) {
  return m_contMgr->GetSourceIds(sources);
}

std::size_t CVornControlApp::ListSourcesWithoutSampleSet(int kind, std::vector<std::uint8_t>& sources) {
  // Cleared before the kind is checked, so an unknown kind gives an empty list and 0, not
  // leftovers.
  sources.clear();
  if (kind != VDPCATEGORY_SPIKE && kind != VDPCATEGORY_ANALOG) return 0;
  for (const std::uint8_t s : m_poolSources.Sources()) {
    if (GetSourceKind(s) != kind) continue;
    const bool has = kind == VDPCATEGORY_SPIKE ? FindSpikeSampleSet(s) != nullptr : FindContSampleSet(s) != nullptr;
    if (!has) sources.push_back(s);
  }
  return sources.size();
}
