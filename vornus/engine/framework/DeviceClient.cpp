/*
 * Turns packets from the monitor into replies: OnVDP passes each to HandleVDP, which picks a route
 * by packet type. Cmd and Cfg requests that are not replies, carry no server code and address a
 * served source are copied into m_replyBuffer, given a reply subtype and written through
 * WriteUnpinned; transactions only reach their handlers. Whether a source is served follows from
 * the topology and the device ids recorded in m_servedDevices, so until Define has run, only
 * source 0 matches. m_csSources guards the source list, while topology reads hold the state
 * machine.
 */
#include "vornus/engine/framework/DeviceClient.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornException.h"

#include <algorithm>
#include <cstring>

namespace p = vdp_param;

namespace {

DataPool* configPoolOf(VornusDeviceClientIF* vornusIF) {
  // Checked before the interface is touched: a null one is a programming error.
  if (!vornusIF) throw VornAssertion("Assertion \"m_pVornusIF\" failed", __FILE__, __LINE__);
  return vornusIF->GetConfigDataPool();
}

std::uint16_t parameterIdOf(const VDPHeader* vdp) { return vdp->m_wChannel; }

}  // namespace

// The base initializer runs configPoolOf first, so a null interface throws before GetStateMachine
// is called on it.
DeviceClient::DeviceClient(VornusDeviceClientIF* vornusIF, const char* name)
    : DataPoolMonitor(configPoolOf(vornusIF), name, true),
      m_pVornusIF(vornusIF),
      m_pStateMachine(vornusIF->GetStateMachine()) {}

DeviceClient::~DeviceClient() {
  // The thread calls this object's handlers: it stops before the members go.
  Pause();
  RemoveAllSources();
}

void DeviceClient::OnVDP(const VDPHeader* vdp, DataReader& reader) { HandleVDP(vdp, reader); }

bool DeviceClient::HandleVDP(const VDPHeader* vdp, DataReader& reader) {
  switch (vdp->m_cType) {
    case VDPTYPE_CMD:
      return RouteCmd(vdp, reader);
    case VDPTYPE_CFG:
      return RouteCfg(vdp, reader);
    case VDPTYPE_TRANSACTION:
      RouteTransaction(vdp);
      return true;
    default:
      return true;
  }
}

// The copy lives in m_replyBuffer, so the returned pointer holds only until the next CopyRequest.
// Handlers edit this copy and leave the request itself unchanged.
VDPHeader* DeviceClient::CopyRequest(const VDPHeader* vdp) {
  const std::size_t bytes = vdp::sizeBytes(vdp);
  m_replyBuffer.assign(reinterpret_cast<const std::uint8_t*>(vdp), reinterpret_cast<const std::uint8_t*>(vdp) + bytes);
  return reinterpret_cast<VDPHeader*>(m_replyBuffer.data());
}

bool DeviceClient::RouteCmd(const VDPHeader* vdp, DataReader& reader) {
  if (vdp::isReplySubtype(vdp->m_cSubType)) return true;
  const std::uint16_t id = parameterIdOf(vdp);
  if (IsServerCode(id) || !IsMySource(vdp->m_cSourceId)) return true;
  VDPHeader* copy = CopyRequest(vdp);
  // Channel names and record enables are acknowledged even with m_bAutoAck off; the two selections
  // need it on. An automatic reply bypasses HandleCommand, but AfterCommandReply still runs.
  const bool autoAck =
      id == p::CHANNEL_NAME || id == p::RECORD_ENABLE || (m_bAutoAck && (id == p::SELECT_SRCCHAN || id == p::SELECT_UNIT));
  if (autoAck) {
    copy->m_cSubType = VDPSUBTYPE_ACK;
    StampReply(copy);
  } else {
    HandleCommand(copy);
  }
  // Read before WriteUnpinned, because vdp is not touched after that call. Restoring it shows
  // AfterCommandReply the request's own subtype in place of the reply code.
  const std::uint8_t requestSubtype = vdp->m_cSubType;
  const bool repinned = WriteUnpinned(copy, reader);
  copy->m_cSubType = requestSubtype;
  AfterCommandReply(copy);
  return repinned;
}

bool DeviceClient::RouteCfg(const VDPHeader* vdp, DataReader& reader) {
  if (vdp::isReplySubtype(vdp->m_cSubType)) return true;
  const std::uint16_t id = parameterIdOf(vdp);
  if (IsServerCode(id) || !IsMySource(vdp->m_cSourceId)) return true;
  VDPHeader* copy = CopyRequest(vdp);
  // The starting answer, which stands unless HandleConfig overwrites it. The two VRC ids are
  // acknowledged for any served source without asking the handler.
  copy->m_cSubType = vdp->m_cSourceId == 0 ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK_NA;
  if (id == p::VRC_OPTIONS || id == p::VRC_LAYOUT)
    copy->m_cSubType = VDPSUBTYPE_ACK;
  else
    HandleConfig(copy);
  return WriteUnpinned(copy, reader);
}

void DeviceClient::RouteTransaction(const VDPHeader* vdp) {
  if (!IsMySource(vdp->m_cSourceId)) return;
  const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
  // No reply is written for a transaction. Only the end carries two values, little-endian at byte
  // offsets 8 and 12; a cancel reaches the same handler with both as 0.
  switch (vdp->m_cExtra) {
    case VDPTRANSACTION_BEGIN:
      BeginTransaction(vdp->m_cSourceId, vdp->m_wChannel);
      break;
    case VDPTRANSACTION_END:
      EndTransaction(vdp->m_cSourceId, vdp->m_wChannel, false, byteorder::loadLe32(b + 8), byteorder::loadLe32(b + 12));
      break;
    case 2:  // cancelled
      EndTransaction(vdp->m_cSourceId, vdp->m_wChannel, true, 0, 0);
      break;
    default:
      break;
  }
}

// Records the device for ServesDevice but still answers failure, so a subclass that accepts the
// device has to return its own result of 0 or more.
std::int32_t DeviceClient::Define(std::uint16_t deviceId, const char*) {
  m_servedDevices.push_back(deviceId);
  return -1;
}

bool DeviceClient::ReportDefaults() {
  RemoveAllSources();
  return true;
}

bool DeviceClient::Arm() {
  {
    // This hold ends before m_csSources is taken, so the function never waits for one lock while
    // holding the other.
    const auto hold = m_pStateMachine->Acquire();
    m_dTimestampFreq = m_pStateMachine->GetCollector().GetRate(0);
  }
  std::lock_guard<std::recursive_mutex> g(m_csSources);
  for (Source* s : m_sources) s->m_outputPools = m_pVornusIF->GetOutputDataPools(s->m_sourceId);
  return true;
}

bool DeviceClient::StartData() { return true; }
bool DeviceClient::StopData() { return true; }
bool DeviceClient::HasSettingsDialog(std::uint16_t) { return false; }
bool DeviceClient::CanEditSettingsWhileRunning(std::uint16_t) { return false; }
bool DeviceClient::ShowSettingsDialog(void*, std::uint16_t) { return false; }
const char* DeviceClient::GetSettingsXml() { return nullptr; }

bool DeviceClient::Shutdown() {
  Pause();
  return true;
}

bool DeviceClient::HandleCommand(VDPHeader*) { return true; }
bool DeviceClient::AfterCommandReply(VDPHeader*) { return true; }

// In states 3 to 6 the subtype chosen by RouteCfg stands; in any other, such as 2 or 7, the reply
// becomes VDPSUBTYPE_NACK_WRONGSTATE.
bool DeviceClient::HandleConfig(VDPHeader* request) {
  const int state = m_pVornusIF->GetServerState();
  if (state >= 3 && state <= 6) return true;
  request->m_cSubType = VDPSUBTYPE_NACK_WRONGSTATE;
  return false;
}

bool DeviceClient::BeginTransaction(std::uint8_t, std::uint16_t) {
  m_bInTransaction = true;
  return true;
}

bool DeviceClient::EndTransaction(std::uint8_t, std::uint16_t, bool, std::uint32_t, std::uint32_t) {
  m_bInTransaction = false;
  return true;
}

// Requests with these ids get no reply from the client: 99 is passed over, 100 is routed.
bool DeviceClient::IsServerCode(std::uint16_t parameterId) { return parameterId < 100; }

bool DeviceClient::IsSourceOfDevice(std::uint16_t deviceId, std::uint8_t sourceId) {
  if (sourceId == 0) return true;
  const auto hold = m_pStateMachine->Acquire();
  const TopologySource* s = m_pStateMachine->GetTopology().FindSource(sourceId);
  return s && s->device && s->device->id == deviceId;
}

// Source 0 addresses every client. The device id is copied out so that the overridable
// ServesDevice runs after the state machine is released.
bool DeviceClient::IsMySource(std::uint8_t sourceId) {
  if (sourceId == 0) return true;
  std::uint16_t device = 0;
  {
    const auto hold = m_pStateMachine->Acquire();
    const TopologySource* s = m_pStateMachine->GetTopology().FindSource(sourceId);
    if (!s || !s->device) return false;
    device = s->device->id;
  }
  return ServesDevice(device);
}

bool DeviceClient::ServesDevice(std::uint16_t deviceId) {
  return std::find(m_servedDevices.begin(), m_servedDevices.end(), std::int32_t(deviceId)) != m_servedDevices.end();
}

bool DeviceClient::AddLosses(LossCounters& losses) {
  losses.lostVDPs += GetLostVDPs();
  losses.refusedWrites += m_refusedWrites.load(std::memory_order_relaxed);
  return true;
}

// A null pool gives false without being counted; only a refusal by a real pool adds to the losses.
bool DeviceClient::WriteCounted(DataPool* pool, const void* vdp) {
  if (!pool) return false;
  if (pool->WriteVDP(vdp)) return true;
  CountRefusedWrite(pool);
  return false;
}

void DeviceClient::CountRefusedWrite(const DataPool* pool, std::uint64_t vdps) {
  if (vdps == 0) return;
  // fetch_add returns the total before the addition, so vdps is added again for the log: 5 refused
  // earlier and 3 now gives 8.
  const std::uint64_t n = m_refusedWrites.fetch_add(vdps, std::memory_order_relaxed) + vdps;
  m_pVornusIF->LogWarning(FormatText("%s: pool '%s' refused %llu VDPs (%llu refused in all)", GetName().c_str(),
                                     pool ? pool->GetName().c_str() : "?", static_cast<unsigned long long>(vdps),
                                     static_cast<unsigned long long>(n))
                              .c_str());
}

void DeviceClient::AddSource(Source* source) {
  std::lock_guard<std::recursive_mutex> g(m_csSources);
  m_sources.push_back(source);
}

// The client owns its sources, so pointers from FindSource dangle after this call.
void DeviceClient::RemoveAllSources() {
  std::lock_guard<std::recursive_mutex> g(m_csSources);
  for (Source* s : m_sources) delete s;
  m_sources.clear();
}

DeviceClient::Source* DeviceClient::FindSource(std::uint8_t sourceId) {
  std::lock_guard<std::recursive_mutex> g(m_csSources);
  for (Source* s : m_sources)
    if (s->m_sourceId == sourceId) return s;
  return nullptr;
}

std::int64_t DeviceClient::GetTimestamp() { return m_pVornusIF->GetTimestamp(); }

std::vector<std::uint8_t> DeviceClient::MySourceIds() {
  std::vector<std::uint8_t> ids;
  {
    const auto hold = m_pStateMachine->Acquire();
    for (const auto& [id, source] : m_pStateMachine->GetTopology().Sources()) ids.push_back(id);
  }
  // Filtered only after the hold has ended, since IsMySource acquires the state machine itself for
  // each id.
  std::erase_if(ids, [this](std::uint8_t id) { return !IsMySource(id); });
  return ids;
}

void DeviceClient::StampReply(VDPHeader* request) {
  const auto t = static_cast<std::uint64_t>(GetTimestamp());
  auto* b = reinterpret_cast<std::uint8_t*>(request);
  // The upper 16 of the 48 bits come first, then the lower 32, each little-endian: 0x123456789ABC
  // is stored as 0x1234 and 0x56789ABC. Higher bits are dropped.
  byteorder::storeLe16(b + vdp_layout::param::kTime, std::uint16_t(t >> 32));
  byteorder::storeLe32(b + vdp_layout::param::kTime + 2, std::uint32_t(t));
}
