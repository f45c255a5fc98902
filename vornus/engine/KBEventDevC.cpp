/*
 * Turns each key-event request into a digital event, written in the same call without a worker
 * thread. HandleCommand checks source, channel and value, then InjectEvent fills the event record
 * of each addressed source and writes it to that source's outputs. ReportDefaults must have
 * created the sources and Arm read their enable state before events can flow as configured.
 */
#include "vornus/engine/KBEventDevC.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/packets/VDPDump.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"

#include <cstdio>
#include <string>

namespace p = vdp_param;

KBEventSource::KBEventSource(std::uint8_t sourceId, CKBEventDevC* owner, bool log)
    : EnabledSource(3, sourceId), m_log(log), m_owner(owner) {
  m_vdp[0] = VDPTYPE_DIGITALBIT;
  m_vdp[1] = sourceId;
}

CKBEventDevC::CKBEventDevC(VornusDeviceClientIF* vornusIF) : BuiltInDevC(vornusIF, "KBEvent") {}

CKBEventDevC::~CKBEventDevC() {
  StopData();
  DeviceClient::Shutdown();
  RemoveAllSources();
  m_settings.reset();
}

std::int32_t CKBEventDevC::Define(std::uint16_t deviceId, const char* settingsXml) {
  return DefineOwnDevice(deviceId, 3, settingsXml, m_settings);
}

bool CKBEventDevC::ReportDefaults() {
  // Clears earlier sources first, so that calling this again does not duplicate them.
  RemoveAllSources();
  // Without settings the sources are still created, with logging off; it is Arm that then refuses.
  const bool log = m_settings && m_settings->m_bLog;
  for (std::uint8_t id : MySourceIds()) {
    auto* source = new KBEventSource(id, this, log);
    for (int n = 1; n <= 8; ++n) {
      char name[16];
      // Gives KBD1 to KBD8, four characters and the terminator, well within the buffer.
      std::snprintf(name, sizeof name, "KBD%1d", n);
      AnnounceChannelName(id, static_cast<std::uint16_t>(n), name);
    }
    AddSource(source);
  }
  return true;
}

bool CKBEventDevC::Arm() {
  if (!ArmSources(m_settings != nullptr, "KBEventDevC Device Client not Defined!",
                  "No Sources on KBEventDevC Device - shutting down"))
    return false;
  ForEachAddressedSource(0, [&](Source& s) {
    static_cast<KBEventSource&>(s).m_enabled.store(ReadEnabled(s.m_sourceId));
  });
  return true;
}

bool CKBEventDevC::ShowSettingsDialog(void*, std::uint16_t) { return m_settings != nullptr; }

const char* CKBEventDevC::GetSettingsXml() { return m_settings ? m_settings->ToXml() : nullptr; }

bool CKBEventDevC::Shutdown() {
  StopData();
  return DeviceClient::Shutdown();
}

void CKBEventDevC::InjectEvent(KBEventSource& source, std::uint16_t channel, std::uint16_t value) {
  // A disabled source drops the event silently; the request is still acknowledged.
  if (!source.m_enabled.load()) return;
  // One event VDP per source, built on the monitor thread only.
  byteorder::storeLe16(source.m_vdp.data() + vdp_layout::kChannel, channel);
  // The value follows the channel in the header, so an event needs no payload. The record is
  // reused, and each injection overwrites channel, value and time.
  byteorder::storeLe16(source.m_vdp.data() + 6, value);
  byteorder::storeLe64(source.m_vdp.data() + vdp_layout::kTimestamp, static_cast<std::uint64_t>(GetTimestamp()));
  if (source.m_log.load()) {
    m_pVornusIF->LogMessage(FormatText("Source %d injecting heartbeat", source.m_sourceId).c_str());
  }
  WriteToOutputs(source, source.m_vdp.data());
}

bool CKBEventDevC::HandleCommand(VDPHeader* request) {
  if (m_settings && m_settings->m_bLog) {
    const std::string line = "KBEventDevC handling VDP: " + VDPToString(request);
    m_pVornusIF->LogMessage(line.c_str());
  }
  switch (request->m_wChannel) {
    case p::KBEVENT_REQ: {
      // Set first as the default answer; the checks below replace it when they refuse the request.
      request->m_cSubType = VDPSUBTYPE_ACK;
      // Source 0 addresses all sources and skips the lookup. Another id that is not found here
      // returns before StampReply.
      if (request->m_cSourceId != 0 && !FindSource(request->m_cSourceId)) return true;
      const std::uint16_t channel = cmdChannel(request);
      const auto value = payloadInt(request);
      // Channel 0 is tested before the value, so a request with both wrong is answered with the
      // scope error.
      if (channel == 0) {
        request->m_cSubType = VDPSUBTYPE_NACK_SCOPE;
      } else if (!value) {
        request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
      } else {
        ForEachAddressedSource(request->m_cSourceId, [&](Source& s) {
          // Only the low 16 bits of the value are kept: 65537 arrives as 1.
          InjectEvent(static_cast<KBEventSource&>(s), channel, static_cast<std::uint16_t>(*value));
        });
      }
      break;
    }
    case p::ENABLE:
      if (!HandleEnable(request)) return true;
      break;
    default:
      request->m_cSubType = VDPSUBTYPE_NACK_NA;
      break;
  }
  StampReply(request);
  return true;
}
