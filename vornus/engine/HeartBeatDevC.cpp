/*
 * Writes one prebuilt event per timer tick for each enabled source. ReportDefaults creates the
 * sources from the settings, Arm loads their enable, log and period values from the state and sets
 * the timers, and StartData and StopData run and pause the workers. Each source owns its worker
 * thread, which reaches back to the source and through it to the client. Requests can change a
 * source while its worker runs, so the flags they share are atomic.
 */
#include "vornus/engine/HeartBeatDevC.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/packets/VDPDump.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <cstdio>
#include <string>

namespace p = vdp_param;

namespace {

// Both ends are allowed. The parameter is 64 bits wide, so a large value is compared before it is
// narrowed to int.
bool validPeriod(std::int64_t ms) { return ms >= kHeartBeatMinPeriodMs && ms <= kHeartBeatMaxPeriodMs; }

void writeIntRequest(VornusDeviceClientIF* vornusIF, std::uint8_t source, std::uint16_t parameterId,
                     std::int32_t value) {
  std::uint8_t bytes[4];
  // Little-endian payload: 1000 is sent as E8 03 00 00. Without a config pool, or if no command
  // could be built, nothing is written and the caller is not told.
  byteorder::storeLe32(bytes, static_cast<std::uint32_t>(value));
  vdp::Cmd cmd;
  cmd.sourceId = source;
  cmd.parameterId = parameterId;
  cmd.subtype = VDPSUBTYPE_REQ;
  auto vdp = vdp::buildCmd(cmd, bytes);
  if (DataPool* config = vornusIF->GetConfigDataPool(); config && vdp) config->WriteVDP(vdp->data());
}

}  // namespace

HeartBeatDevSettings::HeartBeatDevSettings() {
  SetRoot("HeartBeatDevSettings");
  RegisterInt("m_iInjectEveryMsecs", &m_iInjectEveryMsecs);
  RegisterBool("m_bLog", &m_bLog);
}

void HeartBeatDevSettings::Validate() {
  // An outside period is replaced, not clamped: 0 and 70000 both become 1000.
  if (!validPeriod(m_iInjectEveryMsecs)) m_iInjectEveryMsecs = 1000;
}

HeartBeatThread::HeartBeatThread(HeartBeatSource* source) : VornThread("HeartBeat Worker Thread"), m_source(source) {}

HeartBeatThread::~HeartBeatThread() { StopAndWait(); }

// Paced by its timer alone: nothing in here waits.
bool HeartBeatThread::OnWake() {
  HeartBeatSource& s = *m_source;
  // A disabled source skips the tick but keeps its timer, so enabling it again needs no new one.
  if (!s.m_enabled.load()) return true;
  byteorder::storeLe64(s.m_vdp.data() + vdp_layout::kTimestamp, static_cast<std::uint64_t>(s.m_owner->GetTimestamp()));
  if (s.m_log.load()) s.m_owner->GetVornusIF()->LogMessage(FormatText("Source %d injecting heartbeat", s.m_sourceId).c_str());
  s.m_owner->WriteToOutputs(s, s.m_vdp.data());
  return true;
}

HeartBeatSource::HeartBeatSource(std::uint8_t sourceId, CHeartBeatDevC* owner, int periodMs, bool log)
    : EnabledSource(1, sourceId),
      m_period(periodMs),
      m_log(log),
      m_owner(owner),
      m_worker(std::make_unique<HeartBeatThread>(this)) {
  m_vdp[0] = VDPTYPE_DIGITALBIT;
  m_vdp[1] = sourceId;
  byteorder::storeLe16(m_vdp.data() + vdp_layout::kChannel, 1);
  // Low byte of the 16-bit event value; the array starts zeroed, so the value is 1. Only the
  // timestamp changes from tick to tick.
  m_vdp[6] = 1;
}

// The worker uses the other members in OnWake, so its thread is stopped before they are destroyed.
HeartBeatSource::~HeartBeatSource() { m_worker.reset(); }

void HeartBeatSource::SetPeriod(int periodMs) {
  // Kept besides the timer because Arm falls back on it when the state has no usable period.
  m_period.store(periodMs);
  m_worker->SetWakeHandle(CreatePeriodicTimer(0, static_cast<std::uint32_t>(periodMs)));
}

CHeartBeatDevC::CHeartBeatDevC(VornusDeviceClientIF* vornusIF) : BuiltInDevC(vornusIF, "HeartBeat") {}

// Workers call back into this client through m_owner, so they are paused and their sources removed
// while its members still exist.
CHeartBeatDevC::~CHeartBeatDevC() {
  StopData();
  DeviceClient::Shutdown();
  RemoveAllSources();
  m_settings.reset();
}

void CHeartBeatDevC::ForEachSource(const std::function<void(HeartBeatSource&)>& fn) {
  // Address 0 reaches all sources. The cast holds because ReportDefaults adds no other type.
  ForEachAddressedSource(0, [&](Source& s) { fn(static_cast<HeartBeatSource&>(s)); });
}

std::int32_t CHeartBeatDevC::Define(std::uint16_t deviceId, const char* settingsXml) {
  return DefineOwnDevice(deviceId, 1, settingsXml, m_settings);
}

bool CHeartBeatDevC::ReportDefaults() {
  // Starts from an empty list, so a repeated call does not add the same ids twice.
  RemoveAllSources();
  if (!m_settings) return true;
  for (std::uint8_t id : MySourceIds()) {
    auto* source = new HeartBeatSource(id, this, m_settings->m_iInjectEveryMsecs, m_settings->m_bLog);
    writeIntRequest(m_pVornusIF, id, p::HEARTBEAT_PERIOD, m_settings->m_iInjectEveryMsecs);
    writeIntRequest(m_pVornusIF, id, p::LOGGING, m_settings->m_bLog ? 1 : 0);
    m_pVornusIF->LogMessage(
        FormatText("HeartBeatDevC Setting period on Source %d to %d", id, m_settings->m_iInjectEveryMsecs).c_str());
    AddSource(source);
  }
  return true;
}

bool CHeartBeatDevC::Arm() {
  if (!ArmSources(m_settings != nullptr, "HeartBeatDevC Device Client not Defined!",
                  "No Sources on HeartBeatDevC Device - shutting down"))
    return false;
  ForEachSource([&](HeartBeatSource& s) {
    s.m_enabled.store(ReadEnabled(s.m_sourceId));
    // A period the state does not hold (or holds out of range) keeps the
    // source's own: a timer of period 0 would fire only once.
    const auto period = ReadSourceInt(s.m_sourceId, p::HEARTBEAT_PERIOD);
    s.m_log.store(ReadSourceInt(s.m_sourceId, p::LOGGING).value_or(0) != 0);
    // With 70000 in the state and 1000 in m_period, the timer is set to 1000.
    s.SetPeriod(period && validPeriod(*period) ? *period : s.m_period.load());
  });
  return true;
}

bool CHeartBeatDevC::StartData() {
  ForEachSource([](HeartBeatSource& s) { s.m_worker->Start(); });
  return true;
}

bool CHeartBeatDevC::StopData() {
  // Pausing keeps the thread object, so StartData can start it again; the thread is ended for good
  // in its destructor.
  ForEachSource([](HeartBeatSource& s) { s.m_worker->Pause(); });
  return true;
}

bool CHeartBeatDevC::HasSettingsDialog(std::uint16_t) { return true; }

// The dialog belongs to the server's window, which this build does not have.
bool CHeartBeatDevC::ShowSettingsDialog(void*, std::uint16_t) { return false; }

const char* CHeartBeatDevC::GetSettingsXml() { return m_settings ? m_settings->ToXml() : nullptr; }

bool CHeartBeatDevC::Shutdown() {
  StopData();
  return DeviceClient::Shutdown();
}

bool CHeartBeatDevC::HandleCommand(VDPHeader* request) {
  if (m_settings && m_settings->m_bLog) {
    const std::string line = "HeartBeatDevC handling VDP: " + VDPToString(request);
    m_pVornusIF->LogMessage(line.c_str());
  }
  const std::uint8_t source = request->m_cSourceId;
  switch (request->m_wChannel) {
    case p::ENABLE:
      if (!HandleEnable(request)) return true;
      break;
    case p::HEARTBEAT_PERIOD: {
      const Target t = CheckSourceRequest(request);
      // A source that was not added leaves the request without a reply stamp, whereas a refused
      // one still passes through StampReply.
      if (t == Target::NotAdded) return true;
      if (t == Target::Refused) break;
      const auto period = payloadInt(request);
      if (!period || !validPeriod(*period)) {
        request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      }
      // Changes the running sources only. m_settings keeps its period, which the next
      // ReportDefaults uses again.
      ForEachAddressedSource(source, [&](Source& s) { static_cast<HeartBeatSource&>(s).SetPeriod(*period); });
      break;
    }
    case p::LOGGING: {
      const Target t = CheckSourceRequest(request);
      if (t == Target::NotAdded) return true;
      if (t == Target::Refused) break;
      const auto value = payloadInt(request);
      if (!value) {
        request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      }
      ForEachAddressedSource(source, [&](Source& s) { static_cast<HeartBeatSource&>(s).m_log.store(*value != 0); });
      break;
    }
    default:
      request->m_cSubType = VDPSUBTYPE_NACK_NA;
      break;
  }
  StampReply(request);
  return true;
}
