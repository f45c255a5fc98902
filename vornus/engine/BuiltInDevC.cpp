/*
 * Answers source-level requests and reads source settings for the built-in device clients. A
 * request is checked first and its reply code is written into the request itself; only then is the
 * change applied to the addressed sources. Settings are read from the collected state while the
 * state machine is held, with a command taking precedence over the configuration. The remaining
 * code arms a client and passes its packets and channel names to the data pools.
 */
#include "vornus/engine/BuiltInDevC.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"

BuiltInDevC::Target BuiltInDevC::CheckSourceRequest(VDPHeader* request) {
  request->m_cSubType = VDPSUBTYPE_ACK;
  // Looked up before the channel check, so a request for an unknown source on channel 3 keeps its
  // ACK and is not refused for scope. Source 0 skips the lookup.
  if (request->m_cSourceId != 0 && !FindSource(request->m_cSourceId)) return Target::NotAdded;
  if (cmdChannel(request) != 0) {
    request->m_cSubType = VDPSUBTYPE_NACK_SCOPE;
    return Target::Refused;
  }
  return Target::Apply;
}

bool BuiltInDevC::HandleEnable(VDPHeader* request) {
  const Target t = CheckSourceRequest(request);
  // A refusal returns true because its reply code is already complete; only NotAdded returns
  // false.
  if (t != Target::Apply) return t == Target::Refused;
  const auto payload = payloadOf(request);
  // Replaces the ACK set by the check, and no source is changed.
  if (payload.empty()) {
    request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
    return true;
  }
  const bool enabled = payload[0] != 0;
  // The cast holds only if the client creates all its sources as EnabledSource.
  ForEachAddressedSource(request->m_cSourceId,
                         [&](Source& s) { static_cast<EnabledSource&>(s).m_enabled.store(enabled); });
  return true;
}

bool BuiltInDevC::ReadEnabled(std::uint8_t sourceId) {
  // Held until the function returns, because cmd and cfg point into the collected state.
  const auto hold = m_pStateMachine->Acquire();
  const StateCollector& state = m_pStateMachine->GetCollector();
  if (const VDPHeader* cmd = state.GetCmd(sourceId, 0, vdp_param::ENABLE, 0)) {
    const auto payload = payloadOf(cmd);
    if (!payload.empty()) return payload[0] != 0;
  }
  if (const VDPHeader* cfg = state.GetCfg(sourceId, vdp_param::ENABLE))
    return reinterpret_cast<const std::uint8_t*>(cfg)[vdp_layout::cfg::kValue] != 0;
  return true;
}

std::optional<std::int32_t> BuiltInDevC::ReadSourceInt(std::uint8_t sourceId, std::uint16_t parameterId) {
  const auto hold = m_pStateMachine->Acquire();
  const StateCollector& state = m_pStateMachine->GetCollector();
  if (const VDPHeader* cmd = state.GetCmd(sourceId, 0, parameterId, 0))
    if (auto v = payloadInt(cmd)) return v;
  // Also reached when a Cmd exists but yields no integer. The value is loaded as little-endian,
  // whatever the byte order of the host.
  if (const VDPHeader* cfg = state.GetCfg(sourceId, parameterId))
    return static_cast<std::int32_t>(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::cfg::kValue));
  return std::nullopt;
}

bool BuiltInDevC::ArmSources(bool defined, const char* notDefined, const char* noSources) {
  if (!defined) {
    m_pVornusIF->LogWarning(notDefined);
    return false;
  }
  // The base Arm runs before the sources are counted, so a client without any is armed and then
  // shut down. That still returns true; only missing settings return false.
  DeviceClient::Arm();
  bool any = false;
  {
    // The lock covers just the look at the list and is released before the logging and Shutdown.
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    any = !m_sources.empty();
  }
  if (!any) {
    m_pVornusIF->LogMessage(noSources);
    Shutdown();
  }
  return true;
}

void BuiltInDevC::WriteToOutputs(Source& source, const void* vdp) {
  // An output slot may be null and is skipped.
  for (DataPool* pool : source.m_outputPools)
    if (pool) pool->WriteVDP(vdp);
}

void BuiltInDevC::AnnounceChannelName(std::uint8_t sourceId, std::uint16_t channel, const char* name) {
  vdp::Cmd cmd;
  cmd.sourceId = sourceId;
  cmd.parameterId = vdp_param::CHANNEL_NAME;
  cmd.channel = channel;
  auto vdp = vdp::buildCmdText(cmd, name);
  // Nothing is written when there is no config pool or the command could not be built.
  if (DataPool* config = m_pVornusIF->GetConfigDataPool(); config && vdp) config->WriteVDP(vdp->data());
}

