// Connecting to the server, mirroring its state from a dump, and bringing
// the application's lists and selection into line with its topology.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"

#include "vorncontrol/core/RequestBuilders.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/pools/ClientConnection.h"
#include "vornlib/pools/ClientCxn.h"

#include <chrono>
#include <thread>

namespace {

constexpr int kConnectAttempts = 10;
constexpr auto kConnectPause = std::chrono::milliseconds(1000);
constexpr unsigned kFastPeriodMs = 45;
constexpr unsigned kSlowPeriodMs = 100;

const char* failureWord(int result) { return result == -1 ? "Nack" : result == -2 ? "Timeout" : "Problem"; }

}  // namespace

int CVornControlApp::OpenPool(const char* name, bool readOnly, ClientCxn*& connection) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // Each attempt starts the server first when it does not run.
    if (ClientCxnHandle handle = OpenClientConnection(name, readOnly, true)) {
      connection = static_cast<ClientCxn*>(handle);
      return 0;
    }
    std::this_thread::sleep_for(kConnectPause);
  }
  return -1;
}

void CVornControlApp::AttachPools(ClientCxn& main, ClientCxn& config) {
  m_pMainCxn = &main;
  m_pConfigCxn = &config;
  {
    std::lock_guard guard(m_csRequests);
    m_configApi.OpenConfigPool();
  }
  m_pMainReader = std::make_unique<PoolReader>(main, PoolReader::kMainUnits);
  m_pConfigReader = std::make_unique<PoolReader>(config, PoolReader::kConfigUnits);
  VORN_LOG(0, "Connected!");
  m_bConnected = true;
  m_bLayoutHasSources = true;
  m_uiMainVDPCount = m_uiConfigVDPCount = 0;
  m_tsLatest = 0;
  m_uiTickPeriodMs = m_frame.Options().m_bFastUpdating ? kFastPeriodMs : kSlowPeriodMs;
  m_frame.StartDataTimer(m_uiTickPeriodMs, [this] { OnDataTimer(); });
  m_dwGuiThreadId = std::this_thread::get_id();
}

int CVornControlApp::ConnectToServer() {
  VORN_LOG(0, "Connecting...");
  ClientCxn* main = nullptr;
  ClientCxn* config = nullptr;
  if (OpenPool("Main", true, main) != 0) {
    m_frame.Ask({"Fatal error: cannot connect to main data pool. Try starting Server first, then VornControl."});
    VORN_LOG(0, "Cannot connect to main data pool!");
    return -1;
  }
  m_bOwnsConnections = true;
  m_pMainCxn = main;
  if (OpenPool("Config", false, config) != 0) {
    m_frame.Ask({"Fatal error: cannot connect to config data pool. Try starting Server first, then VornControl."});
    VORN_LOG(0, "Cannot connect to config data pool!");
    return -1;
  }
  m_pConfigCxn = config;
  AttachPools(*main, *config);
  RequestStateDump(true);
  m_fTimestampFreq = float(m_pStateMachine->GetTimestampFreq(0, 0));

  // The view layout clears the flag when the topology has no spike source
  // to show; the connection then fails.
  if (!m_frame.HasSavedLayout()) {
    m_frame.CreateViewLayout();
    if (!m_bLayoutHasSources) return -1;
  }
  m_frame.ShowMainWindow();
  if (SyncWithTopology() != 0) return -1;
  if (m_iServerState >= 7) {
    m_spikeMgr->SetAllChannelsAnalysed(0, true);
    m_contMgr->SetAllChannelsAnalysed(0, true);
    // Before the dump is asked for again: asking empties the mirror, and
    // until the dump is read no source would count as a spike source.
    CollectAllSpikeSnapshots(false);
    if (!m_frame.Options().m_bAutoSpikeSnapshotCollection) m_spikeMgr->UpdateCollectionStates(true, true);
    RequestStateDump(false);
  }
  ResetEnableCache(0);
  SendFeatureSpaceDef(0);
  SendTrodalFeatureSpaceDef(0);
  // Once the sources are known: the defaults a load sends go to them, and
  // the file's topology is compared with the server's.
  AutoLoadDocument();
  return 0;
}

int CVornControlApp::SyncWithTopology() {
  m_frame.RemoveInvalidPanes();
  if (RebuildSourceLists() == 0) return -1;
  m_spikeMgr->SyncWithTopology(GetTopology());
  m_contMgr->SyncWithTopology(GetTopology());
  const VornControlVrcOptions& vrc = m_frame.VrcOptions();
  for (int kind = 1; kind < kSourceKinds; ++kind) {
    const std::uint8_t saved = vrc.m_idCurrSrcForChanType[std::size_t(kind)];
    if (saved != 0 && GetSourceKind(saved) == kind) m_idCurrentSrcOfKind[std::size_t(kind)] = saved;
  }
  if (vrc.m_idCurrSrc != 0 && GetSourceKind(vrc.m_idCurrSrc) != 0) SetCurrentSource(vrc.m_idCurrSrc);
  ChooseCurrentSources();
  m_bDataReady = true;
  m_frame.NotifyPanes(vorn_notify::kDefinitionsChanged, 0, 0);
  return 0;
}

void CVornControlApp::ChooseCurrentSources() {
  // A current source the topology lost, or whose kind changed, counts as
  // none: a re-definition may reuse or drop any id.
  if (m_idCurrentSrc != 0 && GetSourceKind(m_idCurrentSrc) != m_iCurrentKind) m_idCurrentSrc = 0;
  for (int kind = 1; kind < kSourceKinds; ++kind) {
    std::uint8_t& current = m_idCurrentSrcOfKind[std::size_t(kind)];
    if (current != 0 && GetSourceKind(current) != kind) current = 0;
  }
  if (m_idCurrentSrcOfKind[0] != 0 && GetSourceKind(m_idCurrentSrcOfKind[0]) == 0) m_idCurrentSrcOfKind[0] = 0;

  const std::vector<std::uint8_t>& sources = m_poolSources.Sources();
  if (m_idCurrentSrc == 0 && !sources.empty()) {
    std::uint8_t candidate = sources.front();
    for (const std::uint8_t s : sources) {
      const int kind = GetSourceKind(s);
      if (kind == VDPCATEGORY_ANALOG) candidate = s;
      if (kind == VDPCATEGORY_SPIKE) {
        candidate = s;
        break;
      }
    }
    if (candidate != 0) SetCurrentSource(candidate);
  }
  for (const int kind : {VDPCATEGORY_SPIKE, VDPCATEGORY_ANALOG, VDPCATEGORY_DIGITAL_EVENT}) {
    std::uint8_t& current = m_idCurrentSrcOfKind[std::size_t(kind)];
    if (current != 0) continue;
    for (const std::uint8_t s : sources)
      if (GetSourceKind(s) == kind) {
        current = s;
        break;
      }
  }
  for (const std::uint8_t s : sources)
    if (GetCurrentChannel(s) == 0) SetChannelOfSource(s, 1);
}

void CVornControlApp::SetServerState(std::int32_t state) {
  // Inside a dump the announcement is the dumped state, not a new
  // definition: clearing there would drop the dump's first half.
  if (state != m_iServerState && (state == 3 || state == 4) && !m_bStateDumpInProgress) {
    {
      auto lock = m_pStateMachine->Acquire();
      m_pStateMachine->Clear();
    }
    m_uiMainVDPCount = m_uiConfigVDPCount = 0;
    m_errVarMgr.ResetDrops();
    m_spikeMgr->ResetAllCollections();
    if (m_bDataReady) {
      m_iServerState = state;
      m_bDataReady = false;
      // Not waited for: this runs inside the tick, which is the one that
      // reads the dump. The tick that reads its end marker syncs.
      m_bSyncAfterDump = true;
      AskForStateDump();
    }
  }
  if (state == 7 && m_iServerState < 7) {
    m_frame.ShowStartingWindow(false);
    m_dRestartTime = 0;
    m_bDeletingUnit = false;
    m_tsLatest = 0;
    m_tsFirst = ~std::uint64_t(0);
    m_errVarMgr.Reset();
    m_contMgr->ClearTimestampRecords();
    CollectAllSpikeSnapshots(m_bResetPcaAtDataStart);
    m_bResetPcaAtDataStart = false;
    if (!m_frame.Options().m_bAutoSpikeSnapshotCollection) m_spikeMgr->UpdateCollectionStates(true, false);
  }
  if (state == m_iServerState) return;
  m_iServerState = state;
  m_frame.NotifyPanes(vorn_notify::kRecordingStateChanged, 0, 0);
}

void CVornControlApp::RequestServerState() {
  int result;
  {
    std::lock_guard guard(m_csRequests);
    result = m_configApi.RequestServerState();
  }
  if (result != 0) VORN_LOG(0, "WARNING: %s occurred on attempt to get Synaptra state!", failureWord(result));
}

void CVornControlApp::AskForStateDump() {
  RequestServerState();
  int result;
  {
    std::lock_guard guard(m_csRequests);
    result = m_configApi.RequestStateDump();
  }
  if (result != 0) VORN_LOG(0, "WARNING: %s occurred on attempt to dump state!", failureWord(result));
}

int CVornControlApp::RequestStateDump(bool wait) {
  {
    auto lock = m_pStateMachine->Acquire();
    m_pStateMachine->Clear();
  }
  // An emptied mirror is no complete dump, whether or not a new one comes.
  m_bTopologyValid = false;
  if (!m_bConnected && ConnectToServer() != 0) {
    VORN_LOG(0, "WARNING: Unable to connect!");
    return -1;
  }
  m_bTopologyValid = false;
  // The mirror was cleared: only a dump begun after this request refills it.
  m_bAwaitingDumpBegin = true;
  AskForStateDump();
  if (wait && !WaitForStateDump(m_iStateDumpWaitMs)) VORN_LOG(0, "WARNING: Wait for state dump completion timed out!");
  return 0;
}

bool CVornControlApp::WaitForStateDump(int milliseconds) {
  for (int elapsed = 0; !m_bTopologyValid; elapsed += 10) {
    if (elapsed >= milliseconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_frame.PumpMessages();
  }
  return true;
}
