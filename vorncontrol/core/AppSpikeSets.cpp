// The application's spike and zero-threshold snapshots: lookups and
// collection commands through the spike manager (their panes, creation and
// deletion are in AppSnapshotPanes.cpp).

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"

// Passes set lookups to the spike manager and runs the collection commands on top of them.
// CollectSnapshot and RecollectChannel get their set through GetOrCreateSampleSet, so either may
// open a pane and its options sheet, and both then post a state change to the frame.
SegContSampleSet* CVornControlApp::FindSegContSampleSet(std::uint8_t source) {
  return m_spikeMgr ? m_spikeMgr->FindSegContSampleSet(source) : nullptr;
}

SpikeSampleSet* CVornControlApp::GetSpikeSampleSet(std::uint8_t source) {
  // Unlike the Find functions, this needs the spike manager to exist already.
  return m_spikeMgr->GetSpikeSampleSet(source);
}

SegContSampleSet* CVornControlApp::GetSegContSampleSet(std::uint8_t source) {
  return m_spikeMgr->GetSegContSampleSet(source);
}

std::size_t CVornControlApp::GetSpikeSampleSetSources(std::vector<std::uint8_t>& sources) {
  return m_spikeMgr->GetSpikeSourceIds(sources);
}

std::size_t CVornControlApp::GetSegContSampleSetSources(std::vector<std::uint8_t>& sources) {
  return m_spikeMgr->GetSegContSourceIds(sources);
}

SampleSet* CVornControlApp::CollectSnapshot(std::uint8_t source, std::uint16_t channel, bool zeroThreshold,
                                            bool start) {
  SampleSet* set = GetOrCreateSampleSet(source, zeroThreshold);
  if (set == nullptr) return nullptr;
  // The analysed mark is taken off before collection starts, so an old result does not pass for
  // one from the new spikes.
  set->SetChannelAnalysed(channel, false);
  set->StartCollection(channel, start);
  // The cast holds because a spike source without the zero-threshold flag yields a SpikeSampleSet.
  if (GetSourceKind(source) == VDPCATEGORY_SPIKE && !zeroThreshold) static_cast<SpikeSampleSet*>(set)->StampTime();
  m_frame.PostToFrame(kMsgSnapshotStateChanged);
  return set;
}

void CVornControlApp::RecollectChannel(std::uint8_t source, std::uint16_t channel, bool zeroThreshold) {
  SampleSet* set = GetOrCreateSampleSet(source, zeroThreshold);
  // A channel in any state but 1 is left alone, yet the frame is still told.
  if (set != nullptr && set->GetCollectionState(channel) == 1) set->StopCollection(channel, true);
  m_frame.PostToFrame(kMsgSnapshotStateChanged);
}

void CVornControlApp::CollectAllSpikeSnapshots(bool start) {
  // Channel 0 is passed for each source; one that yields no set does not stop the rest.
  for (const std::uint8_t source : m_poolSources.Sources())
    if (GetSourceKind(source) == VDPCATEGORY_SPIKE) CollectSnapshot(source, 0, false, start);
}
