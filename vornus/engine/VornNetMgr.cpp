#include "vornus/engine/VornNetMgr.h"

#include "vornlib/VornLog.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/DataPoolNet.h"

#include <vector>

VornNetMgr::VornNetMgr() = default;

VornNetMgr::~VornNetMgr() = default;

bool VornNetMgr::Create() {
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
  for (int id = 1; id <= 255; ++id)
    if (DataPool* pool = app.GetDataPool(static_cast<std::uint8_t>(id))) pools.push_back(pool);
  return m_net->Serve(port, pools);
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
  if (m_net) m_net->SetNotify(window, message);
}

int VornNetMgr::GetConnectionState() const { return m_net ? m_net->GetLastEvent() : 0; }
