/*
 * Serves the requests that arrive in the Config pool. The monitor's OnVDP offers a VDP to
 * HandleRequest, which carries out the server's own requests and writes the reply into the same
 * pool; what it declines goes to HandleEveryVdp, which feeds the state machine and posts
 * notifications. The monitor reads its own replies back, and that is how an acknowledged
 * definition reaches the state machine. StateMgr owns the monitor and writes state dumps, whose
 * range the monitor skips. WaitUntilRead compares the monitor's handled count with the pool's
 * write count.
 */
#include "vornus/engine/StateMgr.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolLayout.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Namespace.h"
#include "vornus/engine/CVornusApp.h"
#include "vornus/engine/DeviceMgr.h"
#include "vornus/engine/VornusHost.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint16_t kRecordingPathParam = 271;
constexpr std::uint16_t kArmParam = 98;
// Pool sizes a request may ask for, in blocks of 1024 units.
constexpr std::uint32_t kMaxPoolBlocks = 1000000;
constexpr std::uint8_t kLastSharedPool = 128;

const std::uint8_t* bytesOf(const VDPHeader* vdp) { return reinterpret_cast<const std::uint8_t*>(vdp); }

bool isRequest(std::uint8_t subtype) { return !vdp::isReplySubtype(subtype); }

// Subtype byte of the definition kinds.
std::size_t definitionSubtypeOffset(std::uint8_t type) {
  // DefinitionRequest overwrites the byte at this offset to turn a copied request into its reply,
  // so a wrong offset would damage another field: in a DEVDEF, byte 8 is the device number.
  switch (type) {
    case VDPTYPE_DEVDEF:
      return 10;
    case VDPTYPE_SRCDEF:
      return 9;
    default:
      return 4;
  }
}

// Relies on the definition types being numbered without a gap; a type added between the two ends
// counts as a definition too.
bool isDefinition(std::uint8_t type) { return type >= VDPTYPE_DEVDEF && type <= VDPTYPE_DISPINFO; }

// A 16-byte reply of the server's own kind.
std::vector<std::uint8_t> shortReply(std::uint8_t type, std::uint16_t parameterId, std::uint8_t subtype,
                                     std::uint8_t extra) {
  // Bytes 8 to 15 stay zero unless the caller fills them, as the recording reply does with its
  // timestamp.
  std::vector<std::uint8_t> r(16, 0);
  r[0] = type;
  byteorder::storeLe16(&r[4], parameterId);
  r[6] = subtype;
  r[7] = extra;
  return r;
}

// The name of a DataPoolDef: text inside the payload, else none.
std::optional<std::string> poolNameOf(const VDPHeader* vdp) {
  // No payload gives an empty name, while a payload without its NUL gives nullopt; the caller must
  // test for nullopt before it uses the name.
  const std::size_t size = vdp::sizeBytes(vdp);
  if (size <= vdp_layout::kPayload) return std::string();
  auto text = vdp::textIn({bytesOf(vdp) + vdp_layout::kPayload, size - vdp_layout::kPayload});
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A name in the payload without its NUL: the topology refuses such a
// definition, so acknowledging it would leave the mirrors disagreeing.
bool hasUnterminatedText(const VDPHeader* vdp) {
  const std::size_t size = vdp::sizeBytes(vdp);
  if (size <= vdp_layout::kPayload) return false;
  return !vdp::textIn({bytesOf(vdp) + vdp_layout::kPayload, size - vdp_layout::kPayload});
}

}  // namespace

// The handled count starts at what the pool has already taken in, so WaitUntilRead does not wait
// for VDPs older than the monitor.
CDataPoolStateMonitor::CDataPoolStateMonitor(StateMgr& owner, CVornusApp& app, DataPool* config,
                                             VDPStateMachine& machine)
    : DataPoolMonitor(config, "Synaptra Config Data Pool State Monitor", true),
      m_owner(owner),
      m_app(app),
      m_machine(machine),
      m_handledCount(config ? config->GetVDPsWritten() : 0) {}

// Pausing has to happen here: once the base destructor runs, the skip list and its lock, which
// OnVDP uses, are already destroyed.
CDataPoolStateMonitor::~CDataPoolStateMonitor() { Pause(); }

// The lock is needed because a dump may be written on another thread while OnVDP walks the list.
void CDataPoolStateMonitor::SkipRange(std::uint64_t from, std::uint64_t to) {
  std::lock_guard<std::mutex> g(m_skipLock);
  m_skip.emplace_back(from, to);
}

void CDataPoolStateMonitor::OnVDP(const VDPHeader* vdp, DataReader& reader) {
  const std::uint64_t handed = GetHandedSequence();
  {
    std::lock_guard<std::mutex> g(m_skipLock);
    // A range is dropped once the reader has reached its end: [100, 140) goes when VDP 140 is
    // handed over, so the list does not grow with each dump.
    std::erase_if(m_skip, [handed](const auto& r) { return r.second <= handed; });
    for (const auto& [from, to] : m_skip)
      if (handed >= from && handed < to) {
        // A skipped VDP counts as handled too; otherwise WaitUntilRead would run into its time-out
        // whenever a dump was the last thing written.
        m_handledCount.store(handed + 1);
        return;
      }
  }
  // In network-client mode the other server answers; here everything only
  // mirrors.
  if (m_app.GetNetworkMode() == 2 || !HandleRequest(vdp, reader)) HandleEveryVdp(vdp);
  // Stored last, so that a thread that sees the new count can rely on the VDP's effects being
  // complete.
  m_handledCount.store(handed + 1);
}

// The return value tells about the reader's pin, not about the write; a reply that could not be
// written is only logged. The pin is let go meanwhile, so callers must take what they need from
// the VDP beforehand.
bool CDataPoolStateMonitor::Reply(const std::uint8_t* reply, DataReader& reader) {
  bool written = false;
  const bool repinned = WriteUnpinned(reply, reader, &written);
  if (!written) VORN_LOG(0, "Cannot write a reply into the Config pool");
  return repinned;
}

// True ends the VDP's way here; false passes it on to the state machine. Requests with a source id
// other than 0 are declined, since they are not addressed to the server itself.
bool CDataPoolStateMonitor::HandleRequest(const VDPHeader* vdp, DataReader& reader) {
  const std::uint8_t* b = bytesOf(vdp);
  const int state = m_app.GetServerState();
  VornusHost& host = m_app.GetHost();
  switch (vdp->m_cType) {
    case VDPTYPE_CFG: {
      if (vdp->m_cSubType != VDPSUBTYPE_REQ || vdp->m_cSourceId != 0) return false;
      switch (vdp->m_wChannel) {
        case vdp::kStateDumpMarkerParam:
          m_owner.DumpState(reader);
          return true;
        case vdp::kVornusStateParam: {
          m_app.LogMessage("Reporting Synaptra state");
          const VdpBuffer report = vdp::buildServerState(static_cast<std::uint32_t>(state));
          Reply(report.data(), reader);
          return true;
        }
        case kArmParam: {
          m_app.LogMessage("Starting to configure");
          // The acknowledgement says that the configuring was posted, not that it succeeded, and
          // the state sent along is the one read on entry.
          const bool posted = host.PostConfigure();
          Reply(shortReply(VDPTYPE_CFG, kArmParam, posted ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK,
                           static_cast<std::uint8_t>(state))
                    .data(),
                reader);
          return true;
        }
        default:
          return false;
      }
    }
    case VDPTYPE_STARTSTOP: {
      if (vdp->m_cSubType != VDPSUBTYPE_REQ || vdp->m_cSourceId != 0) return false;
      // Any extra byte other than VDPSTARTSTOP_START is taken as a stop.
      const bool start = vdp->m_cExtra == VDPSTARTSTOP_START;
      m_app.LogMessage(start ? "Starting to start data" : "Starting to stop data");
      const bool posted = start ? host.PostStartData() : host.PostStopData();
      auto reply = shortReply(VDPTYPE_STARTSTOP, 0, posted ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK, start ? 1 : 0);
      Reply(reply.data(), reader);
      return true;
    }
    case VDPTYPE_RECORDINGSTARTSTOP: {
      if (vdp->m_cSubType != VDPSUBTYPE_REQ || vdp->m_cSourceId != 0) return false;
      const std::uint8_t action = vdp->m_cExtra;
      // Read once, so that the command and the reply's bytes 8 to 15 carry the same time.
      const std::int64_t t = m_app.GetTimestamp();
      const bool ok = m_app.RecordingCommand(action, t);
      auto reply = shortReply(VDPTYPE_RECORDINGSTARTSTOP, 0, ok ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK, action);
      byteorder::storeLe64(&reply[8], static_cast<std::uint64_t>(t));
      Reply(reply.data(), reader);
      return true;
    }
    case VDPTYPE_DEVDEF:
    case VDPTYPE_SRCDEF:
    case VDPTYPE_DATAPOOLDEF:
    case VDPTYPE_SRCCXNDEF:
    case VDPTYPE_DATAPOOLCXNDEF:
      // Replies to definitions also come by here, the server's own included, and must be declined
      // so that HandleEveryVdp can mirror them.
      if (!isRequest(b[definitionSubtypeOffset(vdp->m_cType)])) return false;
      return DefinitionRequest(vdp, reader);
    case VDPTYPE_CMD:
      // The path is taken over, yet the command still counts as unhandled, so that the state
      // machine records it as well.
      if (vdp->m_wChannel == kRecordingPathParam) SetRecordingPath(vdp);
      return false;
    default:
      return false;
  }
}

bool CDataPoolStateMonitor::DefinitionRequest(const VDPHeader* vdp, DataReader& reader) {
  const std::size_t size = vdp::sizeBytes(vdp);
  // The reply is the whole request with one byte changed, so whoever mirrors the pool gets the
  // full definition from the acknowledgement alone. The copy is made before Reply lets go of the
  // pin.
  std::vector<std::uint8_t> reply(bytesOf(vdp), bytesOf(vdp) + size);
  std::uint8_t result = VDPSUBTYPE_NACK;
  // While data runs, device-client threads write into the pools that a
  // definition could free; nor while Arm or a start rearranges the pools and
  // arms the clients (a start sets its state only at its end).
  const int state = m_app.GetServerState();
  const bool cycleHeld = m_app.TryHoldCycle();
  const bool named = vdp->m_cType == VDPTYPE_DEVDEF || vdp->m_cType == VDPTYPE_SRCDEF ||
                     vdp->m_cType == VDPTYPE_DATAPOOLDEF;
  // States 7 to 9 are running, recording and paused. A cycle held elsewhere gives the same answer
  // at once instead of blocking the monitor.
  if (!cycleHeld || (state >= 7 && state <= 9)) {
    result = VDPSUBTYPE_NACK_WRONGSTATE;
  } else if (named && hasUnterminatedText(vdp)) {
    result = VDPSUBTYPE_NACK_OUTOFRANGE;
  } else {
    switch (vdp->m_cType) {
      case VDPTYPE_DEVDEF:
        result = DevDefResult(vdp);
        break;
      case VDPTYPE_SRCDEF: {
        const std::uint8_t subtype = bytesOf(vdp)[9];
        // Source id 0 addresses the server itself and cannot be defined.
        result = vdp->m_cSourceId == 0 ? VDPSUBTYPE_NACK
                 : subtype == VDPSUBTYPE_REMREQ ? VDPSUBTYPE_REMACK
                                                : VDPSUBTYPE_ACK;
        break;
      }
      case VDPTYPE_DATAPOOLDEF:
        result = DataPoolDefResult(vdp);
        break;
      case VDPTYPE_SRCCXNDEF:
        result = SrcCxnDefResult(vdp);
        break;
      case VDPTYPE_DATAPOOLCXNDEF:
        result = DataPoolCxnDefResult(vdp);
        break;
    }
  }
  // Pools and clients are changed only while the result is worked out, so the hold can end before
  // the reply is written.
  if (cycleHeld) m_app.ReleaseCycle();
  reply[definitionSubtypeOffset(vdp->m_cType)] = result;
  Reply(reply.data(), reader);
  if (m_app.HasDocument()) m_app.GetHost().PostMessage(vornus_msg::kSetModified, 1, 0);
  return true;
}

// A removal is only checked and acknowledged here; the ids close up when HandleEveryVdp reads the
// REMACK. An add request creates the client first, so its failure can still be reported.
std::uint8_t CDataPoolStateMonitor::DevDefResult(const VDPHeader* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  const std::uint16_t device = byteorder::loadLe16(b + 8);
  if (device == 0) return VDPSUBTYPE_NACK;
  switch (b[10]) {
    case VDPSUBTYPE_REMREQ:
      return m_app.GetDeviceMgr().HasDevice(device) ? VDPSUBTYPE_REMACK : VDPSUBTYPE_NACK;
    case VDPSUBTYPE_ADDREQ:
      return m_app.GetDeviceMgr().CreateClient(device, true, nullptr) ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK;
    default:
      return VDPSUBTYPE_ACK;
  }
}

std::uint8_t CDataPoolStateMonitor::DataPoolDefResult(const VDPHeader* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  const std::uint8_t id = b[6];
  const std::uint32_t blocks = byteorder::loadLe32(b + 8);
  if (b[4] == VDPSUBTYPE_REMREQ) {
    if (!m_app.GetDataPool(id) || id == 0) return VDPSUBTYPE_NACK;
    // The pool goes before the REMACK is written; the remaining ids are compacted only when that
    // REMACK is read back.
    m_app.RemoveDataPool(id);
    return VDPSUBTYPE_REMACK;
  }
  if (id == 0 || blocks == 0) return VDPSUBTYPE_NACK;
  // Private pools (above 128) belong to Arm; sizes beyond what a DataPoolDef
  // may hold would not fit the unit count.
  const auto name = poolNameOf(vdp);
  // The order of the tests matters: the name is dereferenced only after it is known to exist.
  if (id > kLastSharedPool || blocks > kMaxPoolBlocks || !name || !os::isValidOutsideName(*name))
    return VDPSUBTYPE_NACK_OUTOFRANGE;
  // Two ids on one name would write into one ring.
  if (m_app.IsPoolNameTaken(id, *name)) {
    m_app.LogWarning(FormatText("Data Pool %d refused: the name '%s' is taken by another pool", id, name->c_str()).c_str());
    return VDPSUBTYPE_NACK_OUTOFRANGE;
  }
  // The limit checked above keeps this product in 32 bits: 1000000 blocks give 1024000000 units,
  // whereas 4194304 blocks would wrap to 0.
  const std::uint32_t units = blocks * 1024;
  // An empty text means no objection; otherwise the text goes to the log, because the reply has
  // room only for a code.
  const std::string refusal = m_app.PoolMemoryRefusal(pool_layout::mappingSize(units), m_app.HeldPoolBytes(id));
  if (!refusal.empty()) {
    m_app.LogWarning(FormatText("Data Pool %d refused: %s", id, refusal.c_str()).c_str());
    return VDPSUBTYPE_NACK_OUTOFRANGE;
  }
  return m_app.CreateDataPool(id, *name, units, false) ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK;
}

// Nothing is connected here: the topology takes the connection when the monitor reads the
// acknowledgement back.
std::uint8_t CDataPoolStateMonitor::SrcCxnDefResult(const VDPHeader* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  const std::uint8_t start = b[6];
  const std::uint8_t end = b[7];
  if (start == 0 || end == 0) return VDPSUBTYPE_NACK;
  if (b[4] == VDPSUBTYPE_REMREQ) return VDPSUBTYPE_REMACK;
  // What the topology would refuse must not be acknowledged.
  const auto hold = m_machine.Acquire();
  // The hold lasts until the return, so the topology cannot change while it is being asked.
  if (!m_machine.GetTopology().AcceptsSourceConnection(start, end)) return VDPSUBTYPE_NACK_OUTOFRANGE;
  return VDPSUBTYPE_ACK;
}

std::uint8_t CDataPoolStateMonitor::DataPoolCxnDefResult(const VDPHeader* vdp) {
  const std::uint8_t* b = bytesOf(vdp);
  if (b[6] == 0 || b[7] == 0) return VDPSUBTYPE_NACK;
  return b[4] == VDPSUBTYPE_REMREQ ? VDPSUBTYPE_REMACK : VDPSUBTYPE_ACK;
}

// A command without payload and one whose text lacks its NUL both clear the path.
void CDataPoolStateMonitor::SetRecordingPath(const VDPHeader* vdp) {
  const std::size_t size = vdp::sizeBytes(vdp);
  if (size <= vdp_layout::kPayload) {
    m_app.SetRecordingPath("");
    return;
  }
  const auto text = vdp::textIn({bytesOf(vdp) + vdp_layout::kPayload, size - vdp_layout::kPayload});
  m_app.SetRecordingPath(text ? std::string(*text) : std::string());
}

void CDataPoolStateMonitor::HandleEveryVdp(const VDPHeader* vdp) {
  // Comes before every filter below: the state machine gets requests and refusals too, while the
  // rest acts on acknowledgements only.
  m_machine.Write(vdp);
  const std::uint8_t subtype = GetVDPSubtype(vdp);
  if (subtype != VDPSUBTYPE_ACK && subtype != VDPSUBTYPE_REMACK) return;
  // In network mode 2 the other server assigns the ids, so a removal is mirrored without
  // renumbering.
  if (m_app.GetNetworkMode() != 2 && subtype == VDPSUBTYPE_REMACK) {
    if (vdp->m_cType == VDPTYPE_SRCDEF || vdp->m_cType == VDPTYPE_DEVDEF) {
      m_machine.CompactSourceIds();
      return;
    }
    if (vdp->m_cType == VDPTYPE_DATAPOOLDEF) {
      // The state machine and the application must both renumber, or one id would name two
      // different pools.
      m_machine.CompactPoolIds();
      m_app.CompactSharedPoolIds();
      return;
    }
  }
  const bool marker =
      vdp->m_cType == VDPTYPE_CFG && vdp->m_cSourceId == 0 && vdp->m_wChannel == vdp::kStateDumpMarkerParam;
  const std::uint32_t value = byteorder::loadLe32(bytesOf(vdp) + vdp_layout::cfg::kValue);
  VornusHost& host = m_app.GetHost();
  // Between a marker with a non-zero value and one with 0, single notifications are held back, so
  // a long dump leads to one notification at its end. The server's own dumps do not get this far,
  // as OnVDP skips them.
  if (m_inDump) {
    if (marker && value == 0) {
      m_inDump = false;
      host.PostNotify(16, 0, 0);
    }
    return;
  }
  if (marker && value != 0) {
    m_inDump = true;
    return;
  }
  host.PostNotify(isDefinition(vdp->m_cType) ? 17 : 16, 0, 0);
}

StateMgr::~StateMgr() { Stop(); }

// The old monitor is stopped before the pointers change under it. Both objects stay the caller's,
// and with either one null no monitor runs.
void StateMgr::Start(VDPStateMachine* machine, DataPool* config) {
  Stop();
  m_machine = machine;
  m_config = config;
  if (!machine || !config) return;
  m_monitor = std::make_unique<CDataPoolStateMonitor>(*this, m_app, config, *machine);
  m_monitor->Start();
}

// The machine and pool pointers are kept, so ReportState and DumpState still use them after a
// stop; both objects must stay valid for as long as those may be called.
void StateMgr::Stop() { m_monitor.reset(); }

bool StateMgr::WaitUntilRead(DataPool* config, int timeoutMs) {
  if (!m_monitor || !config || config != m_config) return false;
  // Fixed on entry, so that VDPs written during the wait do not prolong it. The monitor's own
  // thread must not wait here, since the count advances only there.
  const std::uint64_t target = config->GetVDPsWritten();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (m_monitor->HandledCount() < target) {
    if (std::chrono::steady_clock::now() >= end) {
      m_app.LogWarning("The state monitor did not catch up with the Config pool");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void StateMgr::ReportState() {
  m_app.LogMessage("Reporting Synaptra state");
  if (!m_config) return;
  const VdpBuffer report = vdp::buildServerState(static_cast<std::uint32_t>(m_app.GetServerState()));
  // Written directly, as no reader's pin is held here, unlike in the answer to a state request.
  m_config->WriteVDP(report.data());
}

void StateMgr::DumpState() {
  m_app.LogMessage("Starting to dump state");
  WriteDump();
  m_app.LogMessage("State dump finished");
}

void StateMgr::DumpState(DataReader& reader) {
  m_app.LogMessage("Starting to dump state");
  // Called from within OnVDP, whose reader has the ring pinned; a whole dump must not be written
  // against that pin.
  m_monitor->RunUnpinned(reader, [this] { WriteDump(); });
  m_app.LogMessage("State dump finished");
}

void StateMgr::WriteDump() {
  if (!m_config || !m_machine) return;
  // Pool lock first, then the state machine's: the order every holder of both keeps.
  DataPoolWriter writer(*m_config);
  if (!writer.IsLocked()) return;
  // Read under the pool lock, so that no other writer's VDP falls into the skipped range: from
  // 100, a dump of 40 VDPs gives [100, 140).
  const std::uint64_t from = m_config->GetVDPsWritten();
  const auto state = static_cast<std::uint8_t>(m_app.GetServerState());
  {
    const auto hold = m_machine->Acquire();
    m_machine->GetCollector().WriteState(writer,
                                         StateCollector::kDevices | StateCollector::kSources |
                                             StateCollector::kDataPools | StateCollector::kCfgValues |
                                             StateCollector::kCmdValues,
                                         true, VDPSUBTYPE_ACK, state);
  }
  // The monitor never reads its own dump back, but still reads what the
  // clients wrote before it (their defaults, say).
  if (m_monitor) m_monitor->SkipRange(from, m_config->GetVDPsWritten());
}
