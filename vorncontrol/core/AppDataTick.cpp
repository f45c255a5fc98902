// The client's main loop, one tick per data timer: "Config" into the
// mirror, then "Main" to the receivers, then at most one batch of hints.
// Nothing here waits: a tick does the work that arrived since the last one.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPDump.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornlib/state/DeviceTypeTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

using namespace vdp_param;

namespace {

// Hint numbers for the sort quality results. HandleCmdAck sends them at once, outside the batch
// made at the end of the tick.
constexpr int kHintSortQualityJ3 = 162;
constexpr int kHintSortQualityPseudoF = 163;
constexpr int kHintSortQualityIsoDist = 164;
constexpr int kHintSortQualityLRatio = 165;
constexpr int kHintPercentSorted = 166;
// AppConnection.cpp has its own constant of the same name and value for the timer it starts;
// change both together.
constexpr unsigned kFastPeriodMs = 45;
// The reader lock of "Config" timed out: the pool was reopened in place and
// nothing was skipped.
constexpr int kReopenedInPlace = -3;

// Packs a change into 32 bits: source in the top 8, channel in the next 14, parameter in the low
// 10. Source 2, channel 3, parameter 5 gives 0x02000C05. A channel above 0x3FFF gives 0 as the
// whole key; a parameter above 1023 leaves the low bits 0 but keeps source and channel.
// SendTickHints reads the parameter back with the mask 0x3FF.
std::uint32_t changeKey(std::uint8_t source, std::uint16_t channel, std::uint16_t parameter) {
  if (channel > 0x3FFF) return 0;
  return (((std::uint32_t(source) << 14) | channel) << 10) + (parameter <= 1023 ? parameter : 0);
}

// Debug lines are made only while the log keeps them.
bool debugShown() {
  const VornLog* log = GetVornLog();
  return log != nullptr && log->threshold.load() >= 1;
}

// A packet's text may hold anything: it is logged as an argument, never as
// the format.
void logVdp(const VDPHeader& vdp) { VORN_LOG(1, "%s", VDPToString(&vdp).c_str()); }

bool isFullRefreshParameter(std::uint16_t id, bool definingAllUnits) {
  switch (id) {
    case CHANNEL_NAME:
    case ENABLE:
    case RECORD_ENABLE:
    case GAIN:
    case THRESHOLD:
    case REFERENCE_DEF:
    case DIGITAL_REFERENCE: return true;
    // While all units are being defined, changes of the unit count do not ask for a full refresh.
    case SORT_MAX_UNITS: return !definingAllUnits;
    default: return false;
  }
}

// A view of the header and payload where they lie, not a copy, so it must not outlive the packet.
std::span<const std::uint8_t> bytesOf(const VDPHeader& vdp) {
  return {reinterpret_cast<const std::uint8_t*>(&vdp), vdp::sizeBytes(&vdp)};
}

const std::uint8_t* payloadOf(const VDPHeader& vdp) {
  return reinterpret_cast<const std::uint8_t*>(&vdp) + vdp_layout::kPayload;
}

std::uint16_t firstPayloadWord(const VDPHeader& vdp) {
  std::uint16_t w;
  // Copied bytewise because the payload address need not suit a 16-bit read. The caller must have
  // checked that the payload holds at least two bytes.
  std::memcpy(&w, payloadOf(vdp), sizeof w);
  return w;
}

int hardwareKindOf(std::uint16_t code) {
  switch (code) {
    case 510: return 2;
    case 550:
    case 551: return 4;
    case 552: return 8;
    // Codes not listed count as kind 1, which DetermineHardwareKind also keeps when it finds no
    // digitizer.
    default: return 1;
  }
}

}  // namespace

// What one tick has read, filled by the two drains and turned into hints by SendTickHints. It
// lives for a single tick; what must outlast it is kept in members such as
// m_bDumpDefinitionsPending.
struct CVornControlApp::TickChanges {
  bool definitionSeen = false;
  bool parameterChanged = false;
  bool enableChanged = false;
  bool otherConfigSeen = false;
  bool mainDataRead = false;
  std::vector<std::uint32_t> keys;
  // Gets an entry together with keys, one per collected change, so a channel changed twice appears
  // twice.
  std::vector<std::pair<std::uint8_t, std::uint16_t>> channels;
  bool logConfig = false;
  int logDataLeft = 0;
};

void CVornControlApp::OnDataTimer() { OnDataTimer(GetSeconds()); }

bool CVornControlApp::OnDataTimer(double now) {
  if (m_dLastTickTime > 0) {
    if (m_uiTickPeriodMs == 0) return false;
    // Refuses a call that comes sooner than three quarters of a period after the last accepted
    // one: 75 ms for a period of 100 ms, 33.75 ms for 45 ms. A refused call leaves m_dLastTickTime
    // alone, so it does not push the next tick back. The first call passes, since no earlier time
    // is stored.
    if (m_uiTickPeriodMs * 0.00075 > now - m_dLastTickTime) return false;
  }
  m_dLastTickTime = now;
  ProcessDataPools();
  return true;
}

void CVornControlApp::ProcessDataPools() {
  // Queued GUI calls run even when there is no connection yet, hence before the test for readers.
  RunGuiCalls();
  if (m_pMainReader == nullptr) return;
  m_pMainReader->StartTick();
  m_pConfigReader->StartTick();
  TickChanges tick;
  const VdpLogOptions logging = m_frame.GetVdpLogOptions();
  tick.logConfig = logging.config && debugShown();
  tick.logDataLeft = logging.data && debugShown() ? logging.maxData : 0;
  // Config goes first so that data is handled under the newest definitions. It can also change
  // m_bDataReady: a re-definition clears it, and the end of the dump asked for sets it again
  // through SyncWithTopology. Until then Main is not drained.
  DrainConfig(tick);
  if (m_bDataReady) {
    DrainMain(tick);
    m_spikeMgr->UpdateLiveStatistics();
    m_pActionMgr->OnTick();
    SendTickHints(tick);
  }
  // While the hold is on, HandleCmdAck does not take over feature space definitions. The cursor is
  // compared after the drain, so packets read in this tick still fall under the hold.
  if (m_bHoldOptionAxes && m_pConfigCxn != nullptr && m_pConfigCxn->GetCursor() >= m_uiHoldAxesUntil)
    m_bHoldOptionAxes = false;
  if (m_bRenewAnalysedMarks && m_pConfigCxn != nullptr && m_pConfigCxn->GetCursor() >= m_uiRenewMarksAt) {
    // Cleared first, so the marks are renewed once for each request.
    m_bRenewAnalysedMarks = false;
    SetAllSnapshotsAnalysed(false);
  }
  // Auto-configure's delay phase and its spike snapshots go a tick each.
  if (m_iAutoConfigPhase == 2 || m_iAutoConfigPhase == 3) StepAutoConfigure();
  m_bTickDone = true;
}

void CVornControlApp::DrainConfig(TickChanges& tick) {
  while (const VDPHeader* vdp = m_pConfigReader->Next()) HandleConfigVdp(*vdp, tick);
  // Tells why Next gave no further packet; a negative value is a failure.
  const int result = m_pConfigReader->LastResult();
  // Skipped VDPs would leave the mirror disagreeing with the server for good.
  if (result < 0 && result != kReopenedInPlace) {
    VORN_LOG(0, "Config VDPs were skipped; asking for the server's state again");
    // Unlike RequestStateDump, this does not empty the mirror now; the begin marker of the new
    // dump does that.
    AskForStateDump();
  }
}

void CVornControlApp::DrainMain(TickChanges& tick) {
  while (const VDPHeader* vdp = m_pMainReader->Next()) HandleMainVdp(*vdp, tick);
}

// The order matters. A state change or a begin marker can clear the mirror, so both are handled
// before Write; otherwise the packet's own content would be lost. The end marker is handled after
// Write, when the mirror is complete.
void CVornControlApp::HandleConfigVdp(const VDPHeader& vdp, TickChanges& tick) {
  ++m_uiConfigVDPCount;
  if (tick.logConfig) logVdp(vdp);
  const bool systemCfg = vdp.m_cType == VDPTYPE_CFG && vdp.m_cSourceId == 0 && vdp.m_cSubType == VDPSUBTYPE_ACK;
  // Begin and end share one parameter and differ in the low 32 bits of the time field: 1 opens a
  // dump, 0 closes it.
  const bool marker = systemCfg && vdp.m_wChannel == vdp::kStateDumpMarkerParam;
  if (systemCfg && vdp.m_wChannel == vdp::kVornusStateParam)
    SetServerState(std::int32_t(vdp::loadHeader(&vdp).m_ts & 0xFFFFFFFFu));
  if (marker) HandleConfigMarker(vdp);
  m_pStateMachine->Write(&vdp);
  if (marker && (vdp.m_ts & 0xFFFFFFFFu) == 0) HandleStateDumpEnd();
  if (vdp.m_cType >= VDPTYPE_DEVDEF && vdp.m_cType <= VDPTYPE_DATAPOOLCXNDEF) tick.definitionSeen = true;
  if (vdp.m_cType == VDPTYPE_CMD && vdp::isReplySubtype(vdp.m_cSubType) && vdp.m_cSubType <= VDPSUBTYPE_REMACK)
    HandleCmdAck(vdp, tick);
  const bool cfgAck = vdp.m_cType == VDPTYPE_CFG && vdp.m_cSubType <= VDPSUBTYPE_REMACK;
  // Covers acknowledged settings and packets that are neither setting nor command. Command replies
  // are left to HandleCmdAck, which decides for each parameter what counts as a change.
  if (cfgAck || (vdp.m_cType != VDPTYPE_CFG && vdp.m_cType != VDPTYPE_CMD)) tick.otherConfigSeen = true;
  if (vdp.m_cType == VDPTYPE_RECORDINGSTARTSTOP) FollowRecordingReply(vdp);
  if (m_pKv2Manager || m_pKvxWriter) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&vdp);
    // The server's own acknowledged start or stop goes to HandleRecordingAnnouncement; other
    // config packets are passed to the recorders as they come.
    if (vdp.m_cType == VDPTYPE_RECORDINGSTARTSTOP && vdp.m_cSourceId == 0 &&
        b[vdp_layout::start_stop::kSubType] == VDPSUBTYPE_ACK)
      HandleRecordingAnnouncement(vdp);
    else
      WriteConfigToRecorders(vdp);
  }
}

void CVornControlApp::FollowRecordingReply(const VDPHeader& vdp) {
  // The server answers a recording command with this reply instead of a
  // state announcement, so every client takes the state from it. A dump's
  // stored reply is history: the dump announces the state itself.
  const auto* b = reinterpret_cast<const std::uint8_t*>(&vdp);
  if (vdp.m_cSourceId != 0 || b[vdp_layout::start_stop::kSubType] != VDPSUBTYPE_ACK || m_bStateDumpInProgress) return;
  if (m_iServerState < 7) return;  // recording is accepted only while data runs
  // Value 0 returns to state 7, data running without recording; 1 and 3 both give 8, and 2 gives
  // 9. Other values leave the state alone.
  switch (b[vdp_layout::start_stop::kStartStop]) {
    case 0: SetServerState(7); break;
    case 1:
    case 3: SetServerState(8); break;
    case 2: SetServerState(9); break;
    default: break;
  }
}

void CVornControlApp::HandleConfigMarker(const VDPHeader& vdp) {
  if ((vdp.m_ts & 0xFFFFFFFFu) != 1) return;
  {
    // The dump repeats the whole state, so older content goes first; kept entries could outlive
    // sources the server has dropped.
    auto lock = m_pStateMachine->Acquire();
    m_pStateMachine->Clear();
  }
  m_bTopologyValid = false;
  // From here SetServerState takes an announced state as part of the dump and does not clear the
  // mirror again.
  m_bStateDumpInProgress = true;
  m_bAwaitingDumpBegin = false;
}

void CVornControlApp::HandleStateDumpEnd() {
  m_bStateDumpInProgress = false;
  // The end of a dump begun before the mirror was cleared for a new one:
  // what the mirror holds is only its tail.
  if (m_bAwaitingDumpBegin) return;
  const VornTopology& topology = GetTopology();
  // The source list comes before the hardware kind, which is worked out from it.
  m_poolSources.Fill(topology, 0);
  // This ends the loop in WaitForStateDump.
  m_bTopologyValid = true;
  DetermineHardwareKind();
  // A re-definition's sync runs here, where the dump it asked for ends.
  if (m_bSyncAfterDump) {
    m_bSyncAfterDump = false;
    SyncWithTopology();
  } else if (m_bDataReady) {
    // A dump of the same server state can still define sources anew.
    m_spikeMgr->SyncWithTopology(topology);
  }
  // Tested after the sync above, which sets m_bDataReady when it succeeds, so a first or
  // re-defined topology gets this hint as well.
  if (m_bDataReady && !topology.Sources().empty()) m_frame.NotifyPanes(vorn_notify::kEnablesChanged, 0, 0);
}

void CVornControlApp::DetermineHardwareKind() {
  m_iHardwareKind = 1;
  for (const std::uint8_t source : m_poolSources.Sources()) {
    const std::uint8_t digitizer = m_poolSources.FindSourceWithCapability(source, device_capability::Digitizing, false);
    const DeviceTypeInfo* type = digitizer != 0 ? m_poolSources.GetDeviceType(digitizer) : nullptr;
    // A source without a known digitizer decides nothing; the first one that has it sets the kind
    // for the whole system.
    if (type == nullptr) continue;
    m_iHardwareKind = hardwareKindOf(type->code);
    break;
  }
  VornControlOptions& options = m_frame.Options();
  options.SetHardwareKind(m_iHardwareKind);
  // Kinds 4 and 8 are switched to fast updating at the end of a dump. The test of the option keeps
  // later dumps from restarting a timer that already runs fast.
  if ((m_iHardwareKind == 4 || m_iHardwareKind == 8) && !options.m_bFastUpdating) {
    options.m_bFastUpdating = true;
    m_uiTickPeriodMs = kFastPeriodMs;
    m_frame.StartDataTimer(kFastPeriodMs, [this] { OnDataTimer(); });
  }
}

// In the switch, return leaves without recording a channel change, break goes on to record it, and
// collect = false marks results that were already hinted. Each case has to pick one of the three.
void CVornControlApp::HandleCmdAck(const VDPHeader& vdp, TickChanges& tick) {
  const std::uint16_t id = vdp.m_wChannel;
  const std::uint8_t source = vdp.m_cSourceId;
  const std::uint16_t channel = GetVDPChannel(&vdp);
  // The length counts 16-bit words: a length of 3 is 6 bytes.
  const std::size_t payloadBytes = std::size_t(vdp.m_wLength) * 2;
  bool collect = true;
  SpikeSampleSet* spikes = FindSpikeSampleSet(source);
  // Whatever it changed, the set's copy of the sorter is out of date.
  if (spikes != nullptr) spikes->MarkSorterStale();
  switch (id) {
    case SELECT_SRCCHAN:
    case KBEVENT_REQ: return;
    case ENABLE:
      // A VDP too short for its value is not routed.
      if (payloadBytes < 1) return;
      UpdateEnableCacheFrom(vdp);
      // Enables are announced with one hint for all, so no channel entry is made.
      tick.enableChanged = true;
      return;
    case RECORD_ENABLE: tick.enableChanged = true; break;
    case FILTER_PARAMS: m_frame.NotifyPanesExcept(vorn_notify::kFilterParams, nullptr, PackHintArgument(source, channel)); return;
    case SORT_RANGE_START: {
      if (payloadBytes < 2) return;
      std::lock_guard features(m_featureSpaceLock);
      m_featureSpace.m_wSortRangeStart = firstPayloadWord(vdp);
      break;
    }
    case SORT_RANGE_END: {
      if (payloadBytes < 2) return;
      std::lock_guard features(m_featureSpaceLock);
      m_featureSpace.m_wSortRangeEnd = firstPayloadWord(vdp);
      break;
    }
    case SORT_FEATURESPACE_DEF: {
      // The definition is not taken over during the hold, but the break still reports the change
      // to the panes.
      if (m_bHoldOptionAxes) break;
      std::unique_lock features(m_featureSpaceLock);
      const bool taken = m_featureSpace.SetFromVDP(bytesOf(vdp));
      // The lock covers only the change of the feature space, not the logging.
      features.unlock();
      if (!taken) VORN_LOG(1, "Feature space definition of source %d refused", source);
      break;
    }
    case SORT_TRODAL_FEATURESPACE_DEF: {
      if (m_bHoldOptionAxes) break;
      std::unique_lock features(m_featureSpaceLock);
      const bool taken = m_trodalFeatureSpace.SetTrodalFromVDP(bytesOf(vdp));
      features.unlock();
      if (!taken) VORN_LOG(1, "Trodal feature space definition of source %d refused", source);
      break;
    }
    case SORT_ENABLE: m_bSortEnableEcho = true; break;
    case SORT_MAX_UNITS:
      if (spikes != nullptr && payloadBytes >= 2) {
        // Both histories get the channel and the first word of the reply, the new unit count.
        spikes->ResetUnitRateHistory(channel, firstPayloadWord(vdp));
        spikes->ResetWaveformHistory(channel, firstPayloadWord(vdp));
      }
      break;
    case SORT_PCA:
      if (spikes != nullptr && !spikes->SetTrodePCA(channel, bytesOf(vdp)))
        VORN_LOG(1, "PCA of source %d channel %d refused", source, channel);
      break;
    // Quality values are results, not settings. Since they are not collected, they cannot start a
    // new spike collection or a parameter refresh.
    case SORT_QUALITY_J3: collect = false; m_frame.NotifyPanes(kHintSortQualityJ3, source, channel); break;
    case SORT_QUALITY_LRATIO: collect = false; m_frame.NotifyPanes(kHintSortQualityLRatio, source, channel); break;
    case SORT_QUALITY_ISODIST: collect = false; m_frame.NotifyPanes(kHintSortQualityIsoDist, source, channel); break;
    case SORT_QUALITY_PSEUDOF: collect = false; m_frame.NotifyPanes(kHintSortQualityPseudoF, source, channel); break;
    case SORT_QUALITY_PERCENT_SORTED: collect = false; m_frame.NotifyPanes(kHintPercentSorted, source, channel); break;
    default: break;
  }
  if (!collect) return;
  tick.keys.push_back(changeKey(source, channel, id));
  tick.channels.emplace_back(source, channel);
  tick.parameterChanged = true;
}

void CVornControlApp::UpdateEnableCacheFrom(const VDPHeader& vdp) {
  const std::uint16_t count = GetSourceChannelCount(vdp.m_cSourceId);
  const std::uint16_t channel = GetVDPChannel(&vdp);
  // Channel 0 addresses the whole source, so only numbers above the count are out of range. A
  // source without channels has no entries to update.
  if (count == 0 || channel > count) return;
  std::int16_t* entries = m_enableCache.Entries(vdp.m_cSourceId, count);
  const std::uint8_t value = payloadOf(vdp)[0];
  // Channel 0 writes 0 or 1 to all entries. A single channel writes its own entry, one below its
  // number: channel 5 changes entries[4].
  if (channel == 0) std::fill_n(entries, count, std::int16_t(value != 0 ? 1 : 0));
  else entries[channel - 1] = value;
}

void CVornControlApp::HandleMainVdp(const VDPHeader& vdp, TickChanges& tick) {
  ++m_uiMainVDPCount;
  tick.mainDataRead = true;
  if (tick.logDataLeft > 0) {
    --tick.logDataLeft;
    logVdp(vdp);
  }
  const std::uint64_t ts = GetVDPTimestamp(&vdp);
  // A time of all ones means the packet carries none; it must not become the latest time.
  if (ts != ~std::uint64_t(0)) {
    // The maximum keeps the latest time from running backwards when packets arrive out of time
    // order.
    m_tsLatest = std::max(m_tsLatest, ts);
    // SetServerState sets m_tsFirst to all ones when data starts, so the first timed packet after
    // that fixes the start time and reads the timestamp frequency again.
    if (m_tsFirst == ~std::uint64_t(0)) {
      m_tsFirst = ts;
      m_dFirstTsClock = GetSeconds();
      m_fTimestampFreq = float(m_pStateMachine->GetTimestampFreq(0, 0));
    }
  }
  // Digital events reach the action manager only in the master client.
  if (vdp.m_cType == VDPTYPE_ERRVAR && vdp.m_cSubType == VDPSUBTYPE_ACK) m_errVarMgr.Add(vdp);
  else if (vdp.m_cType == VDPTYPE_SPIKE) m_spikeMgr->AddSpike(vdp);
  else if (vdp.m_cType == VDPTYPE_ANALOG_DEMUX_CONT) ReportContinuityGap(vdp, ts);
  else if (vdp.m_cType == VDPTYPE_DIGITAL && IsMaster()) m_pActionMgr->OnEvent(reinterpret_cast<const std::uint8_t*>(&vdp));
  else if (vdp.m_cType == VDPTYPE_DIGITALBIT && IsMaster())
    m_pActionMgr->OnSingleBitEvent(reinterpret_cast<const std::uint8_t*>(&vdp));
  // The recorders get the packet whatever its type and whatever the branches above did with it.
  if (m_pKv2Manager || m_pKvxWriter) WriteMainToRecorders(vdp);
}

void CVornControlApp::ReportContinuityGap(const VDPHeader& vdp, std::uint64_t ts) {
  // Called before any filter, so the manager sees each block even when its gap is not to be
  // reported.
  int gap = m_contMgr->AddContinuousData(vdp, vdp::sizeBytes(&vdp));
  if (m_frame.Options().m_bOnlyShowDropsWhileRecording && m_iServerState < 8) gap = 0;
  // Blocks in the clock's first ten seconds are the start of acquisition.
  if (gap == 0 || ts <= std::uint64_t(std::uint32_t(m_fTimestampFreq * 10.0))) return;
  // Builds a drop report in the form of a server packet, so that m_errVarMgr counts it like one.
  // At 40,000 ticks a second, blocks up to tick 400,000 never get this far.
  std::array<std::uint8_t, 32> report{};
  report[vdp_layout::kType] = VDPTYPE_ERRVAR;
  report[vdp_layout::kSourceId] = vdp.m_cSourceId;
  byteorder::storeLe16(report.data() + 2, 2);
  byteorder::storeLe16(report.data() + 4, vdp_param::DROP_COUNT);
  byteorder::storeTime48(report.data() + vdp_layout::kParamTime, ts);
  // One gap counts as one drop, however long it is.
  byteorder::storeLe32(report.data() + vdp_layout::kPayload, 1);
  m_errVarMgr.Add(*reinterpret_cast<const VDPHeader*>(report.data()));
}

void CVornControlApp::SendTickHints(TickChanges& tick) {
  // Definitions read by a tick that ended inside a dump count at the dump's
  // end: else the chains and the selection would stay on the old topology.
  if (m_bStateDumpInProgress) {
    // Collected with or-assignment, since a dump can span several ticks and a later one may hold
    // no definition. Other changes read inside the dump get no hint of their own.
    m_bDumpDefinitionsPending |= tick.definitionSeen;
    return;
  }
  tick.definitionSeen |= std::exchange(m_bDumpDefinitionsPending, false);
  if (tick.parameterChanged || tick.otherConfigSeen || tick.enableChanged) {
    // Auto-configure moves gains and thresholds itself and collects spikes as its last phase, so
    // its changes must not start a collection in between.
    if (!tick.definitionSeen && m_frame.Options().m_bRecollectSpikesAfterChanges2 && m_bAutoConfiguring.load() == 0)
      m_spikeMgr->OnParameterChange();
    if (tick.definitionSeen) {
      // The lists come first because ChooseCurrentSources picks from them, and the hint comes last
      // so that panes find the new selection in place.
      RebuildSourceLists();
      ChooseCurrentSources();
      m_frame.NotifyPanes(vorn_notify::kDefinitionsChanged, 0, 0);
    } else if (tick.enableChanged) {
      m_frame.NotifyPanes(vorn_notify::kEnablesChanged, 0, 0);
    } else if (tick.parameterChanged) {
      // One parameter of the full-refresh kind is enough, whichever channel it belongs to.
      const bool full = std::any_of(tick.keys.begin(), tick.keys.end(), [this](std::uint32_t key) {
        return isFullRefreshParameter(std::uint16_t(key & 0x3FF), m_bDefiningAllUnits);
      });
      // Groups the hints by source, then channel: (3,2), (1,5), (3,1) are sent as (1,5), (3,1),
      // (3,2). Duplicates stay and give a hint each.
      std::stable_sort(tick.channels.begin(), tick.channels.end());
      for (const auto& [source, channel] : tick.channels)
        m_frame.NotifyPanes(vorn_notify::kChannelParamChanged, source, channel);
      m_frame.NotifyPanes(vorn_notify::kParamsChanged, 0, 0);
      if (full) m_frame.NotifyPanes(vorn_notify::kFullRefresh, 0, 0);
    } else {
      m_frame.NotifyPanes(vorn_notify::kConfigChanged, 0, 0);
    }
  }
  // Independent of the config hints and sent after them, so panes draw new data with the changed
  // settings already announced.
  if (tick.mainDataRead) m_frame.NotifyPanes(vorn_notify::kNewMainData, 0, 0);
}
