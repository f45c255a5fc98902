#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/core/CVornControlDoc.h"

#include "kv2libs/kv2writer/KV2WriteManagerAxn.h"
#include "vornlib/files/VornOutputFile.h"
#include "vornlib/kvx/KVXOutputFileWriter.h"

#include "vornlib/base/VornLog.h"
#include "vornlib/pools/ClientConnection.h"

CVornControlApp::CVornControlApp(ClientFrame& frame, int requestPolls)
    : m_frame(frame), m_configApi(nullptr, requestPolls), m_dwGuiThreadId(std::this_thread::get_id()),
      m_iReplayTimeoutMs(requestPolls) {
  InitRecording();
  InitSession();
  m_contMgr = std::make_unique<ContMgr>(*this);
  m_spikeMgr = std::make_unique<SpikeMgr>(*this);
  NewDocument();
}

CVornControlApp::~CVornControlApp() {
  // The sets' analyses use the application: they end first.
  // Emptied before it goes: a zero-threshold set's end looks its spike set up.
  m_spikeMgr->DeleteAll();
  m_spikeMgr.reset();
  m_contMgr.reset();
  // What was recorded stays readable: the KV2 file finalised, KVX closed.
  DeleteRecordingWriters();
  if (m_bOwnsConnections) ExitInstance();
}

void CVornControlApp::InitSession() {
  m_pStateMachine = std::make_unique<VDPStateMachine>();
  m_idCurrentSrcOfKind.fill(0);
  m_idCurrentSrc = 0;
  m_iCurrUnit = 0;
  m_strKvxFileName = "File1.kvx";
  m_strKv2FileName = "File1.kv2";
  m_iServerState = 0;
  m_iSnapshotStatus = 0;
  m_iHighlightedSpike = -1;
  m_bTickDone = false;
  m_enableCache.Clear();
  {
    std::lock_guard features(m_featureSpaceLock);
    m_featureSpace = FeatureSpace();
  }
  SetFeatureAxes(1, 2, 3);
  m_bInitialised = true;
}

void CVornControlApp::Barrier() const { (void)m_pStateMachine->Acquire(); }

const VornTopology& CVornControlApp::GetTopology() const {
  Barrier();
  return m_pStateMachine->GetTopology();
}

std::size_t CVornControlApp::RebuildSourceLists() {
  const VornTopology& topology = GetTopology();
  // BuildSourceChains appends: chains of an old topology would be found first.
  m_sourceChains.clear();
  const std::size_t chains = BuildSourceChains(topology, m_sourceChains);
  m_poolSources.Fill(topology, 0);
  return chains;
}
