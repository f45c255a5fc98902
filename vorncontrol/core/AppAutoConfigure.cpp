// Auto-configure: continuous snapshots of every continuous source (whose
// analyses set the gains and thresholds), repeated while a pass moved a gain
// by more than 5 %, then spike snapshots of every spike source. A small
// state machine stepped by the status update, which the frame runs on each
// state change of a sample set, and by the data tick in phases 2 and 3.
// Also the snapshot status the status bar and the progress window show, and
// the menu's snapshot commands. GUI thread.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"

#include <cstring>
#include <string>

namespace {

// ProcessDataPools compares the phase with the bare numbers 2 and 3, so kDelay and kSpikeSnapshots
// must keep these values.
enum Phase : int { kStart = 0, kContinuousPasses = 1, kDelay = 2, kSpikeSnapshots = 3, kFinished = 4 };

// DetermineHardwareKind in AppDataTick.cpp supplies these kinds: device codes 550 and 551 give 4,
// code 552 gives 8.
bool IsAmplifierHardware(int kind) { return kind == 4 || kind == 8; }

std::string StatusText(const CVornControlApp& app) {
  // The status text can be null, and building a std::string from a null pointer is undefined.
  const char* text = app.GetSnapshotStatusText();
  return text ? text : "";
}

}  // namespace

void CVornControlApp::OnAutoConfigure() {
  m_bAutoConfiguring = 1;
  m_iAutoConfigPhase = kStart;
  // A cancel flag left set would make the next UpdateSnapshotStatus end this new run instead of
  // stepping it.
  m_bAutoConfigCancelled = false;
  StepAutoConfigure();
}

void CVornControlApp::StepAutoConfigure() {
  // Only the value 1 lets a step run. While OnCancelAutoConfigure holds the flag at 3, a step
  // returns here, although tests against 0 still see a run in progress.
  if (m_bAutoConfiguring.load() != 1) return;
  switch (m_iAutoConfigPhase) {
    case kStart: {
      m_spikeMgr->ClearAnalysis();
      m_contMgr->StopAllCollections();
      CollectAllContinuousSnapshots();
      m_iAutoConfigPhase = kContinuousPasses;
      m_iAutoConfigPasses = 0;
      m_bAutoConfigCancelled = false;
      if (m_frame.Options().m_bShowAutoConfDlg) m_frame.ShowAutoConfigProgress(StatusText(*this));
      // Without a continuous set no collection would post the update that
      // steps the sequence on.
      m_frame.PostToFrame(kMsgSnapshotStateChanged);
      return;
    }
    case kContinuousPasses: {
      // Counts the snapshot that has just been analysed. With m_iReqNumContPasses at 3, the one
      // from kStart counts as 1, repeats can follow at 1 and 2, and the third call moves on, so at
      // most three are collected. A value of 1 or less allows no repeat.
      ++m_iAutoConfigPasses;
      if (m_iAutoConfigPasses >= m_frame.VrcOptions().m_iReqNumContPasses) {
        m_iAutoConfigPhase = kDelay;
        return;
      }
      for (const std::uint8_t source : m_poolSources.Sources()) {
        switch (GetSourceKind(source)) {
          case VDPCATEGORY_ANALOG: {
            const ContSampleSet* set = FindContSampleSet(source);
            // This break leaves the inner switch only, so the loop goes on to the next source. The
            // first source whose gain changed restarts the collection for all of them and ends the
            // step, leaving the phase as it is.
            if (set == nullptr || !set->HasGainChanged()) break;
            m_contMgr->StopAllCollections();
            CollectAllContinuousSnapshots();
            if (m_frame.Options().m_bShowAutoConfDlg && m_frame.IsAutoConfigProgressOpen())
              m_frame.SetAutoConfigProgressText(StatusText(*this));
            return;
          }
          case VDPCATEGORY_SPIKE:
            if (SpikeSampleSet* set = FindSpikeSampleSet(source)) set->Reset(0);
            break;
          default: break;
        }
      }
      m_iAutoConfigPhase = kDelay;
      return;
    }
    // Takes a step of its own, so the spike snapshots begin no earlier than the step after this
    // one.
    case kDelay: m_iAutoConfigPhase = kSpikeSnapshots; return;
    case kSpikeSnapshots:
      CollectAllSpikeSnapshots(true);
      m_iAutoConfigPhase = kFinished;
      return;
    // Reached from kFinished once the spike snapshots are collected and analysed. Clearing the
    // flag lets UpdateSnapshotStatus go on to close the progress window.
    default: m_bAutoConfiguring = 0; return;
  }
}

void CVornControlApp::OnCancelAutoConfigure() {
  m_bAutoConfiguring = 3;
  m_spikeMgr->SetAllChannelsAnalysed(0, false);
  m_spikeMgr->UpdateCollectionStates(true, true);
  m_contMgr->StopAllCollections();
  m_bAutoConfiguring = 0;
  m_iAutoConfigPhase = kStart;
  // The rest of the cancel is left to UpdateSnapshotStatus, which sees this flag when the posted
  // message is handled.
  m_bAutoConfigCancelled = true;
  m_frame.PostToFrame(kMsgSnapshotStateChanged);
}

void CVornControlApp::UpdateSnapshotStatus() {
  if (m_bAutoConfigCancelled) {
    SetSnapshotStatus(0);
    m_bAutoConfiguring = 0;
    // Cleared so that this branch runs once per cancel; later updates report the real state of the
    // spike collection started below.
    m_bAutoConfigCancelled = false;
    CloseAutoConfigProgress();
    CollectAllSpikeSnapshots(false);
    if (!m_frame.Options().m_bAutoSpikeSnapshotCollection) m_spikeMgr->UpdateCollectionStates(true, true);
    return;
  }
  // The first test that holds wins: continuous analysis running beside spike collection gives 2,
  // not 4.
  int status = 0;
  if (m_contMgr->IsAnyCollecting()) status = 1;
  else if (m_contMgr->IsAnyAnalysing()) status = 2;
  else if (m_spikeMgr->IsAnyCollecting()) status = 4;
  else if (m_spikeMgr->IsAnyAnalysing()) status = 5;
  SetSnapshotStatus(status);
  // Auto-configure steps only when nothing collects or analyses, so each pass judges gains that
  // the finished analyses have already set.
  if (status != 0) return;
  if (m_bAutoConfiguring.load() != 0) {
    StepAutoConfigure();
    // The flag is read again because the step may just have ended the run. While it still runs,
    // the window stays open.
    if (m_bAutoConfiguring.load() != 0) return;
  }
  CloseAutoConfigProgress();
}

void CVornControlApp::SetSnapshotStatus(std::int32_t status) {
  if (status == m_iSnapshotStatus) return;
  m_iSnapshotStatus = status;
  m_frame.PostToFrame(kMsgSnapshotStatusChanged);
  if (m_frame.IsAutoConfigProgressOpen()) m_frame.SetAutoConfigProgressText(StatusText(*this));
}

void CVornControlApp::CloseAutoConfigProgress() {
  // Without a window the option stays as it is: off means none was shown.
  if (!m_frame.IsAutoConfigProgressOpen()) return;
  const bool doNotShowAgain = m_frame.CloseAutoConfigProgress();
  m_frame.Options().m_bShowAutoConfDlg = !doNotShowAgain;
}

void CVornControlApp::SetAllSnapshotsAnalysed(bool value) {
  // Both managers get the inverse of value: false here passes them true, the same call
  // OnAutoSortSource makes directly.
  m_spikeMgr->SetAllChannelsAnalysed(0, !value);
  m_contMgr->SetAllChannelsAnalysed(0, !value);
}

void CVornControlApp::CollectAllContinuousSnapshots() {
  const bool amplifier = IsAmplifierHardware(m_iHardwareKind);
  for (const std::uint8_t source : m_poolSources.Sources()) {
    switch (GetSourceKind(source)) {
      case VDPCATEGORY_SPIKE:
        if (SpikeSampleSet* set = FindSpikeSampleSet(source)) set->Reset(0);
        break;
      case VDPCATEGORY_ANALOG: {
        if (FindContSampleSet(source) == nullptr) break;
        const char* name = GetSourceName(source);
        // On amplifier hardware only a source named exactly SPKC is collected; one without a name
        // is skipped.
        if (amplifier && (name == nullptr || std::strcmp(name, "SPKC") != 0)) break;
        CollectSnapshot(source, 0, false, false);
        break;
      }
      default: break;
    }
  }
}

void CVornControlApp::CollectSnapshotOfCurrent(bool allChannels) {
  std::uint8_t source = 0;
  if (m_iCurrentKind == VDPCATEGORY_ANALOG) {
    source = GetCurrentSourceOfKind(VDPCATEGORY_ANALOG);
    if (FindContSampleSet(source) == nullptr) return;
  } else if (m_iCurrentKind == VDPCATEGORY_SPIKE) {
    source = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  } else {
    return;
  }
  // Channel 0 stands for all channels of the source, since single channels count from 1.
  CollectSnapshot(source, allChannels ? 0 : GetCurrentChannel(source), false, false);
}

void CVornControlApp::TakeSnapshotOfCurrent(bool allChannels) {
  const std::uint8_t source = GetCurrentSourceOfKind(VDPCATEGORY_SPIKE);
  // The cast below is valid only for a spike source, so the kind is checked before the set is
  // fetched or created.
  if (GetSourceKind(source) != VDPCATEGORY_SPIKE) return;
  auto* set = static_cast<SpikeSampleSet*>(GetOrCreateSampleSet(source, false));
  if (set == nullptr) return;
  set->TakeSnapshot(allChannels ? 0 : GetCurrentChannel(source), true);
}

void CVornControlApp::OnCollectSnapshotForSource() { CollectSnapshotOfCurrent(true); }
void CVornControlApp::OnCollectSnapshotForChannel() { CollectSnapshotOfCurrent(false); }
void CVornControlApp::OnTakeSnapshotForSource() { TakeSnapshotOfCurrent(true); }
void CVornControlApp::OnTakeSnapshotForChannel() { TakeSnapshotOfCurrent(false); }

void CVornControlApp::OnAutoSortSource() {
  if (m_bAutoConfiguring.load() != 0) {
    CloseAutoConfigProgress();
    // Ends the run here without the deferred cancel path, which would start collecting spike
    // snapshots again while the sort runs.
    m_bAutoConfigCancelled = false;
    m_spikeMgr->SetAllChannelsAnalysed(0, true);
    m_spikeMgr->UpdateCollectionStates(true, false);
    m_contMgr->StopAllCollections();
    SetSnapshotStatus(0);
    m_bAutoConfiguring = 0;
    m_iAutoConfigPhase = kStart;
  }
  if (m_frame.Options().m_bForceLiveDuringAutoSortSource && m_frame.IsShowingSnapshot()) m_frame.ShowLiveData();
  AutoSort(GetCurrentSourceOfKind(VDPCATEGORY_SPIKE), 0);
}
