/*
 * Passes calls on to a single DataPoolNet, which exists once Create has run. Before that, serving
 * and connecting return false, Stop and SetNotify do nothing, and the queries give 0. Serving and
 * connecting both stop the bridge first, so a new role starts from a stopped bridge.
 */
#include "vornus/engine/VornNetMgr.h"

#include "vornlib/base/VornLog.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/DataPoolNet.h"
#include "vornus/engine/VornusHost.h"
#include "vornus/engine/VornusOptions.h"

#include <vector>

VornNetMgr::VornNetMgr() = default;

// Defined here because unique_ptr needs the complete DataPoolNet to delete it, and the header only
// declares that class.
VornNetMgr::~VornNetMgr() = default;

bool VornNetMgr::Create() {
  // Destroys the old bridge before the new one is built; assignment alone would build first.
  // Pointers obtained from GetNet dangle afterwards.
  m_net.reset();
  m_net = std::make_unique<DataPoolNet>(nullptr, kDefaultNotifyMessage);
  return true;
}

bool VornNetMgr::ServeDataPools(std::uint16_t port, CVornusApp& app) {
  if (!m_net) return false;
  m_net->Stop();
  VORN_LOG(0, "Becoming a VornNet SERVER");
  std::vector<DataPool*> pools;
  if (DataPool* config = app.GetConfigDataPool()) pools.push_back(config);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int id = 1; id <= 255; ++id)
    if (DataPool* pool = app.GetDataPool(static_cast<std::uint8_t>(id))) pools.push_back(pool);
  const VornusOptions& options = app.GetHost().GetOptions();
  std::vector<std::string> unread;
  const vornnet::PeerFilter allowed = vornnet::PeerFilter::Parse(options.m_strVornNetAllowedPeers, &unread);
  // A mistyped entry lets nobody in; the operator must hear why.
  for (const std::string& entry : unread)
    VORN_LOG(0, "WARNING - VornNet ignores the allowed peer '%s': not an address or a network", entry.c_str());
  m_net->SetListenAddress(options.m_strVornNetListenAddr);
  m_net->SetAllowedPeers(allowed);
  m_net->SetMaxPeers(options.m_uiVornNetMaxPeers);
  if (!m_net->Serve(port, pools)) return false;
  VORN_LOG(0, "VornNet listens on %s port %u for at most %u peers from '%s'", options.m_strVornNetListenAddr.c_str(),
           unsigned(m_net->GetPort()), unsigned(options.m_uiVornNetMaxPeers), options.m_strVornNetAllowedPeers.c_str());
  return true;
}

bool VornNetMgr::Connect(const std::string& address, std::uint16_t port, DataPool* localPool,
                         const char* remotePoolName) {
  if (!m_net) return false;
  m_net->Stop();
  return m_net->Connect(address, port, localPool, remotePoolName);
}

void VornNetMgr::Stop() {
  if (m_net) m_net->Stop();
}

int VornNetMgr::GetSubscriberCount() { return m_net ? m_net->GetSubscriberCount() : 0; }

void VornNetMgr::SetNotify(VornusHost* window, int message) {
  // A receiver set before Create is lost, and Create drops an earlier one, so call this after each
  // Create.
  if (m_net) m_net->SetNotify(window, message);
}

int VornNetMgr::GetConnectionState() const { return m_net ? m_net->GetLastEvent() : 0; }
