/*
 * Sends configuration requests into a pool and waits for the server's reply to appear in the same
 * pool. A public call builds its VDP in m_request, which is also the pattern a reply is compared
 * with; sendAndWait raises the waiting flag, writes the request and blocks. The monitor thread
 * runs OnVDP, which picks out the matching reply, stores the result and wakes the caller. Only one
 * request can be open at a time, and m_replyLock guards the handover of the result between the two
 * threads. Transactions are written without waiting.
 */
#include "vornlib/pools/ConfigAPI.h"

#include "vornlib/packets/ChannelConnectionMap.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/Namespace.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

// Bytes of the header that a reply must share with its request.
struct Field {
  std::size_t offset;
  std::size_t size;
};

// How to recognise the reply to one type of request. The subtype byte sits at a different offset
// depending on the type (10, 9, 4 or 6 below), so it has to be looked up before it can be read.
struct MatchRule {
  std::uint8_t type;
  std::size_t subtypeOffset;
  std::initializer_list<Field> fields;
};

// Offset and size in bytes: the source is byte 1, the length bytes 2 and 3, the parameter bytes 4
// and 5.
constexpr Field kSource{1, 1};
constexpr Field kLength{2, 2};
constexpr Field kParameter{4, 2};

// A Cmd reply also carries the channel and unit of its request: a reply to
// another channel's or unit's request of the same parameter is not ours.
const MatchRule kRules[] = {
    {VDPTYPE_DEVDEF, 10, {{8, 2}}},
    {VDPTYPE_SRCDEF, 9, {kSource, {4, 2}, {8, 1}, {12, 2}, {14, 2}}},
    {VDPTYPE_DATAPOOLDEF, 4, {{6, 1}}},
    {VDPTYPE_SRCCXNDEF, 4, {{6, 1}, {7, 1}, {10, 2}, {14, 2}}},
    {VDPTYPE_DATAPOOLCXNDEF, 4, {{6, 1}, {7, 1}, {8, 2}}},
    {VDPTYPE_CFG, 6, {kSource, kParameter, kLength}},
    {VDPTYPE_CMD, 6, {kSource, kParameter, kLength, {7, 1}, {8, 2}}},
    {VDPTYPE_STARTSTOP, 6, {kSource, {7, 1}, kLength}},
    {VDPTYPE_RECORDINGSTARTSTOP, 6, {kSource, {7, 1}, kLength}},
};

// Null for a type without a rule; isReply turns such VDPs away, so a new kind of request needs its
// own entry in kRules before its reply can be seen.
const MatchRule* ruleFor(std::uint8_t type) {
  for (const auto& r : kRules)
    if (r.type == type) return &r;
  return nullptr;
}

// The highest possible value: no handed sequence is above it, so nothing counts as a reply until
// the request has its real sequence.
constexpr std::uint64_t kNoSequence = std::numeric_limits<std::uint64_t>::max();

}  // namespace

ConfigAPI::ConfigAPI(DataPool* pool, int timeoutPolls)
    : DataPoolMonitor(pool, "Monitor for ConfigAPI", true), m_pool(pool), m_timeoutPolls(timeoutPolls),
      m_request(272) {
  byteorder::storeLe16(m_request.data() + vdp_layout::kLengthWords, 128);
  // A pool passed in is used but not owned. Without one the "Config" pool is opened here; if that
  // fails m_pool stays null and requests return kNoReply.
  if (!m_pool) OpenConfigPool();
  Start();
}

ConfigAPI::~ConfigAPI() {
  // The thread must not touch the pool once it is deleted.
  Pause();
  m_ownedPool.reset();
  m_pool = nullptr;
}

// Does nothing when a pool is already set. m_pool is set only after both opening and attaching
// succeed, so a failed attempt leaves it null and a later call can try again.
bool ConfigAPI::OpenConfigPool() {
  if (m_pool) return true;
  m_bOwnsPool = true;
  m_ownedPool = std::make_unique<DataPool>();
  // Opened as a writer, because the requests go into the same pool that the replies are read from.
  if (m_ownedPool->Open("Config", 0, false, true) && Attach(m_ownedPool.get())) {
    m_pool = m_ownedPool.get();
    return true;
  }
  m_ownedPool.reset();
  return false;
}

void ConfigAPI::BeginRequest(std::uint8_t type) {
  // m_request is what OnVDP compares with, so it must not be replaced while a reply is still
  // awaited.
  VORN_ASSERT(!m_bWaitingForReply);
  m_request = VdpBuffer(vdp_layout::kHeaderBytes);
  m_request.data()[vdp_layout::kType] = type;
}

int ConfigAPI::SendAndWait() { return sendAndWait(m_request.data()); }

// Returns kReplyAck, kReplyRefused or kNoReply. The VDP written may differ from m_request, as in
// SendRequest, but replies are matched against m_request, which must be filled in before this
// call.
int ConfigAPI::sendAndWait(const void* vdp) {
  if (!m_pool) return kNoReply;
  SkipToEnd();
  {
    // The flag goes up before the request is written, since the reply may arrive before this
    // thread starts to wait. The result starts as kNoReply, so a time-out needs no handling of its
    // own.
    std::lock_guard guard(m_replyLock);
    m_result = kNoReply;
    m_requestSequence = kNoSequence;
    m_bWaitingForReply = true;
  }
  // A request that cannot be written gets no reply: no point in waiting.
  if (!writeRequest(vdp)) return finish(kNoReply);
  std::unique_lock lock(m_replyLock);
  // The time-out counts milliseconds here: 500 waits half a second at most. The condition is
  // tested before sleeping, so a reply that is already in returns at once.
  m_replied.wait_for(lock, std::chrono::milliseconds(m_timeoutPolls), [this] { return !m_bWaitingForReply; });
  // After a time-out the flag is still up; lowering it makes OnVDP ignore a late reply and lets
  // the next BeginRequest pass its assertion.
  m_bWaitingForReply = false;
  return m_result;
}

// The sequence is taken under the same write lock as the write, so it is
// exactly the request's own.
bool ConfigAPI::writeRequest(const void* vdp) {
  DataPoolWriter writer(*m_pool);
  if (!writer.IsLocked()) return false;
  // Sequences count from 0, so the number written so far is the one the request will get: after 41
  // VDPs it becomes 41, and OnVDP considers replies from 42 on.
  m_requestSequence = m_pool->GetVDPsWritten();
  return writer.Write(static_cast<const VDPHeader*>(vdp));
}

// Ends a request that was never written: the flag must come down here too, or the next
// BeginRequest would assert.
int ConfigAPI::finish(int result) {
  std::lock_guard guard(m_replyLock);
  m_bWaitingForReply = false;
  m_result = result;
  return result;
}

void ConfigAPI::OnVDP(const VDPHeader* vdp, DataReader&) {
  // A first look without the lock lets VDPs pass quickly when nobody waits. It is repeated under
  // the lock because the sender may have timed out in between.
  if (!m_bWaitingForReply) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(vdp);
  std::lock_guard guard(m_replyLock);
  if (!m_bWaitingForReply || GetHandedSequence() <= m_requestSequence || !isReply(bytes)) return;
  // ruleFor cannot return null here, since isReply has already found a rule for this type.
  const std::uint8_t subtype = bytes[ruleFor(bytes[vdp_layout::kType])->subtypeOffset];
  // Either acknowledgement, of a request or of a removal, counts as success; the other reply
  // subtypes count as refused.
  m_result = subtype == VDPSUBTYPE_ACK || subtype == VDPSUBTYPE_REMACK ? kReplyAck : kReplyRefused;
  m_bWaitingForReply = false;
  m_replied.notify_all();
}

// A reply has the request's type, a reply subtype and the same bytes in each field of the rule.
// For a command on channel 2, a reply carrying channel 5 differs in bytes 8 and 9 and is passed
// over. The value is not compared, so a reply may carry another one than was asked for.
bool ConfigAPI::isReply(const std::uint8_t* vdp) const {
  const std::uint8_t* request = m_request.data();
  if (vdp[vdp_layout::kType] != request[vdp_layout::kType]) return false;
  const MatchRule* rule = ruleFor(vdp[vdp_layout::kType]);
  if (!rule || !vdp::isReplySubtype(vdp[rule->subtypeOffset])) return false;
  for (const Field& f : rule->fields)
    if (std::memcmp(vdp + f.offset, request + f.offset, f.size) != 0) return false;
  return true;
}

int ConfigAPI::StartData() {
  // Serves here for its check that no request is open; the buffer it prepares is replaced whole by
  // the built VDP on the next line.
  BeginRequest(VDPTYPE_STARTSTOP);
  m_request = vdp::buildStartStop({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_START});
  return SendAndWait();
}

int ConfigAPI::StopData() {
  BeginRequest(VDPTYPE_STARTSTOP);
  m_request = vdp::buildStartStop({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_STOP});
  return SendAndWait();
}

// Recording has a VDP type of its own, and isReply compares the type first, so a reply about data
// start or stop cannot be taken for one about recording.
int ConfigAPI::StartRecording() {
  BeginRequest(VDPTYPE_RECORDINGSTARTSTOP);
  m_request = vdp::buildRecordingStartStop({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_START});
  return SendAndWait();
}

int ConfigAPI::StopRecording() {
  BeginRequest(VDPTYPE_RECORDINGSTARTSTOP);
  m_request = vdp::buildRecordingStartStop({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_STOP});
  return SendAndWait();
}

int ConfigAPI::PauseRecording() {
  BeginRequest(VDPTYPE_RECORDINGSTARTSTOP);
  m_request = vdp::buildRecordingStartStop({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_PAUSE});
  return SendAndWait();
}

int ConfigAPI::ResumeRecording() {
  BeginRequest(VDPTYPE_RECORDINGSTARTSTOP);
  m_request = vdp::buildRecordingStartStop({.subtype = VDPSUBTYPE_REQ, .action = VDPSTARTSTOP_RESUME});
  return SendAndWait();
}

// The result tells only whether the request was acknowledged, refused or left unanswered; state
// that the server sends is not collected here.
int ConfigAPI::RequestServerState() {
  BeginRequest(VDPTYPE_CFG);
  m_request = vdp::buildServerStateRequest();
  return SendAndWait();
}

int ConfigAPI::RequestStateDump() {
  BeginRequest(VDPTYPE_CFG);
  m_request = vdp::buildStateDumpRequest();
  return SendAndWait();
}

// The two 32-bit values fill the same value field that SetCfgDouble fills with one double, so the
// call used must suit the parameter.
int ConfigAPI::SetCfg(std::uint16_t parameter, std::uint8_t source, std::uint32_t valueA, std::uint32_t valueB) {
  BeginRequest(VDPTYPE_CFG);
  m_request = vdp::buildCfg({.sourceId = source,
                             .parameterId = parameter,
                             .subtype = VDPSUBTYPE_REQ,
                             .value = vdp::cfgWords(valueA, valueB)});
  return SendAndWait();
}

int ConfigAPI::SetCfgDouble(std::uint16_t parameter, std::uint8_t source, double value) {
  BeginRequest(VDPTYPE_CFG);
  m_request = vdp::buildCfg(
      {.sourceId = source, .parameterId = parameter, .subtype = VDPSUBTYPE_REQ, .value = vdp::cfgDouble(value)});
  return SendAndWait();
}

namespace {

// Shared by the SendCmd family so that source, parameter, channel and unit, which a reply is
// matched on, are filled in alike.
vdp::Cmd cmdHeader(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint8_t unit,
                   std::uint8_t subtype) {
  return {.sourceId = source, .parameterId = parameter, .subtype = subtype, .unit = unit, .channel = channel};
}

}  // namespace

// The one call of the family that lets the caller choose the subtype; the others send
// VDPSUBTYPE_REQ.
int ConfigAPI::SendCmd(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint32_t value,
                       std::uint8_t unit, std::uint8_t subtype) {
  BeginRequest(VDPTYPE_CMD);
  std::uint8_t bytes[4];
  // Little-endian whatever the host: 0x01020304 is sent as 04 03 02 01.
  byteorder::storeLe32(bytes, value);
  auto cmd = vdp::buildCmd(cmdHeader(parameter, source, channel, unit, subtype), bytes);
  // A command that cannot be built is not sent, and since the waiting flag was not raised the next
  // request can start straight away.
  if (!cmd) return kNoReply;
  m_request = std::move(cmd.value());
  return SendAndWait();
}

int ConfigAPI::SendCmdFloat(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, float value,
                            std::uint8_t unit) {
  BeginRequest(VDPTYPE_CMD);
  std::uint8_t bytes[4];
  // Sends the bit pattern, not a converted number: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
  byteorder::storeLe32(bytes, std::bit_cast<std::uint32_t>(value));
  auto cmd = vdp::buildCmd(cmdHeader(parameter, source, channel, unit, VDPSUBTYPE_REQ), bytes);
  if (!cmd) return kNoReply;
  m_request = std::move(cmd.value());
  return SendAndWait();
}

int ConfigAPI::SendCmdByte(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint8_t value,
                           std::uint8_t unit) {
  BeginRequest(VDPTYPE_CMD);
  // The payload is one byte, not the four of SendCmd, for parameters that take a byte value.
  const std::uint8_t bytes[1] = {value};
  auto cmd = vdp::buildCmd(cmdHeader(parameter, source, channel, unit, VDPSUBTYPE_REQ), bytes);
  if (!cmd) return kNoReply;
  m_request = std::move(cmd.value());
  return SendAndWait();
}

int ConfigAPI::SendCmdString(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, const char* text,
                             std::uint8_t unit) {
  BeginRequest(VDPTYPE_CMD);
  auto cmd = vdp::buildCmdText(cmdHeader(parameter, source, channel, unit, VDPSUBTYPE_REQ), text);
  if (!cmd) return kNoReply;
  m_request = std::move(cmd.value());
  return SendAndWait();
}

// Writes the caller's own VDP unchanged, payload included; m_request receives only the header
// fields needed to match the reply. pVDP must be a VDPTYPE_CMD request, because that is the type a
// reply is compared with.
int ConfigAPI::SendRequest(const VDPHeader* pVDP) {
  VORN_ASSERT(pVDP->m_cSubType == VDPSUBTYPE_REQ);
  BeginRequest(VDPTYPE_CMD);
  const auto* from = reinterpret_cast<const std::uint8_t*>(pVDP);
  std::uint8_t* to = m_request.data();
  // The same five fields as the VDPTYPE_CMD entry in kRules. A field added there must be copied
  // here too, or the replies to these requests stop matching.
  for (const Field f : {kSource, kLength, kParameter, Field{7, 1}, Field{8, 2}})
    std::memcpy(to + f.offset, from + f.offset, f.size);
  to[vdp_layout::kSubType] = VDPSUBTYPE_REQ;
  return sendAndWait(pVDP);
}

// Waits for no reply and leaves m_request alone: true means only that the marker was written to
// the pool.
bool ConfigAPI::BeginTransaction(std::uint8_t source, std::uint16_t channel) {
  return m_pool && m_pool->WriteVDP(vdp::buildTransactionBegin(source, channel).data());
}

bool ConfigAPI::EndTransaction(std::uint8_t source, std::uint16_t channel, std::uint64_t value) {
  return m_pool && m_pool->WriteVDP(vdp::buildTransactionEnd(source, channel, value).data());
}

// Common end of the definition requests. A definition that the builder rejected returns kNoReply
// with nothing written.
int ConfigAPI::sendDefinition(std::uint8_t type, os::Result<VdpBuffer, vdp::Error> built, bool withPayload) {
  BeginRequest(type);
  if (!built) return kNoReply;
  m_request = std::move(built.value());
  // The builders always carry a text; a removal names its object by id alone.
  if (!withPayload) (void)m_request.SetString(vdp_layout::kPayload, nullptr);
  return SendAndWait();
}

// A null name marks a removal: the builder is given an empty text, and sendDefinition then strips
// the payload because withPayload is false.
int ConfigAPI::RequestDevDef(std::uint16_t device, std::uint16_t parts, std::uint16_t numChannels, const char* name,
                             std::uint8_t subtype) {
  return sendDefinition(VDPTYPE_DEVDEF,
                        vdp::buildDevDef({.numChannels = numChannels,
                                          .numParts = parts,
                                          .deviceId = device,
                                          .subtype = subtype,
                                          .name = name ? name : ""}),
                        name != nullptr);
}

int ConfigAPI::RequestSrcDef(std::uint8_t source, std::uint16_t device, std::uint8_t dataType,
                             std::uint16_t numChannels, std::uint16_t physicalStartingChan, const char* name,
                             std::uint8_t subtype) {
  return sendDefinition(VDPTYPE_SRCDEF,
                        vdp::buildSrcDef({.sourceId = source,
                                          .deviceId = device,
                                          .dataType = dataType,
                                          .subtype = subtype,
                                          .physicalStartingChan = physicalStartingChan,
                                          .numChannels = numChannels,
                                          .name = name ? name : ""}),
                        name != nullptr);
}

int ConfigAPI::RequestDataPoolDef(std::uint8_t pool, std::uint32_t size, const char* name, std::uint8_t subtype) {
  // The server creates a pool by this name: one it would refuse is not asked for.
  if (name && !os::isValidOutsideName(name)) {
    VORN_LOG(0, "Data pool name '%s' refused: at most 64 letters, digits, spaces or _.,-", name);
    return kNoReply;
  }
  return sendDefinition(
      VDPTYPE_DATAPOOLDEF,
      vdp::buildDataPoolDef({.subtype = subtype, .dataPoolId = pool, .size = size, .name = name ? name : ""}),
      name != nullptr);
}

int ConfigAPI::RequestSrcCxnDef(std::uint8_t start, std::uint8_t end, std::uint16_t startNumChannels,
                                std::uint16_t endNumChannels, std::uint16_t mappingFactor, std::uint8_t dataType,
                                std::uint16_t configValue, const ChannelConnectionMap* map, std::uint8_t subtype) {
  vdp::SrcCxnDef def{.subtype = subtype,
                     .dataType = dataType,
                     .startSourceId = start,
                     .endSourceId = end,
                     .configValue = configValue,
                     .startNumChannels = startNumChannels,
                     .mappingFactor = mappingFactor,
                     .endNumChannels = endNumChannels,
                     .channelMap = {}};
  // Without a map the channel map stays empty. The payload is kept as built either way, since
  // withPayload is true below.
  if (map) def.channelMap = map->Entries();
  return sendDefinition(VDPTYPE_SRCCXNDEF, vdp::buildSrcCxnDef(def), true);
}

// There is no name to strip here, so withPayload is true for removals as well.
int ConfigAPI::RequestDataPoolCxnDef(std::uint8_t source, std::uint8_t pool, std::uint8_t subtype) {
  return sendDefinition(VDPTYPE_DATAPOOLCXNDEF,
                        vdp::buildDataPoolCxnDef({.subtype = subtype, .startSourceId = source, .endDataPoolId = pool}),
                        true);
}

// The device number alone names what is to go; the counts are sent as 0.
int ConfigAPI::RemoveDevice(std::uint16_t device) { return RequestDevDef(device, 0, 0, nullptr, VDPSUBTYPE_REMREQ); }

// The zeros are part of the request that the reply is compared with, so the fields listed in the
// VDPTYPE_SRCDEF rule must come back as sent.
int ConfigAPI::RemoveSource(std::uint8_t source) {
  return RequestSrcDef(source, 0, 0, 0, 0, nullptr, VDPSUBTYPE_REMREQ);
}

int ConfigAPI::RemoveDataPool(std::uint8_t pool) { return RequestDataPoolDef(pool, 0, nullptr, VDPSUBTYPE_REMREQ); }

// A connection has no id of its own; its two end points identify it.
int ConfigAPI::RemoveSourceCxn(std::uint8_t start, std::uint8_t end) {
  return RequestSrcCxnDef(start, end, 0, 0, 0, 0, 0, nullptr, VDPSUBTYPE_REMREQ);
}

int ConfigAPI::RemoveDataPoolCxn(std::uint8_t source, std::uint8_t pool) {
  return RequestDataPoolCxnDef(source, pool, VDPSUBTYPE_REMREQ);
}
