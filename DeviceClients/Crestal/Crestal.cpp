/*
 * Connects the calls of a device client to one threshold detector per source. Define reads the
 * settings, ReportDefaults writes a threshold config for each source id and creates its
 * ThreshSource, Arm then arms those sources, and StartData and StopData pass through to them.
 * Enable and threshold commands reach a detector directly: HandleCommand finds the source under
 * m_csSources, and the helper it picks takes that source's table lock inside it. Topology and
 * configs are read from the shared state machine, under its own lock.
 */
#include "Crestal.h"

#include "ThreshDevSettingsDlg.h"
#include "ThreshSource.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/framework/RequestPayload.h"

#include <algorithm>
#include <bit>

namespace p = vdp_param;

Crestal::Crestal(VornusDeviceClientIF* vornusIF) : DeviceClient(vornusIF, "Thresholder") {}

Crestal::~Crestal() {
  StopData();
  m_settings.reset();
  DeviceClient::Shutdown();
  // The sources' workers stop before the base goes.
  RemoveAllSources();
}

bool Crestal::OnSignal(int) { return true; }

template <class Fn>
void Crestal::ForEachThreshSource(Fn fn) {
  // The lock is held while fn runs, so a source cannot leave the list in the middle of a call. The
  // unchecked cast relies on ReportDefaults, which puts nothing but ThreshSource objects in the
  // list.
  std::lock_guard<std::recursive_mutex> g(m_csSources);
  for (Source* s : m_sources) fn(*static_cast<ThreshSource*>(s));
}

ThreshSource* Crestal::FindThreshSource(std::uint8_t sourceId) {
  return static_cast<ThreshSource*>(FindSource(sourceId));
}

std::int32_t Crestal::Define(std::uint16_t deviceId, const char* settingsXml) {
  if (deviceId != kDeviceType) return -1;
  // A repeated Define starts over: the sources of the earlier definition go before its settings
  // are replaced, and the id is not listed a second time.
  RemoveAllSources();
  if (!ServesDevice(deviceId)) m_servedDevices.push_back(deviceId);
  // A new object, so that loading starts from the member defaults and not from the values of an
  // earlier definition.
  m_settings = std::make_unique<CrestalSettings>();
  m_settings->FromXml(settingsXml);
  Start();
  return 0;
}

bool Crestal::ReportDefaults() {
  DeviceClient::ReportDefaults();
  const float threshold = m_settings ? m_settings->m_defaultThresh : -0.15f;
  for (std::uint8_t id : MySourceIds()) {
    int channels = 0;
    {
      // The state is held just for the lookup and released before the Write below. An id missing
      // from the topology gives a source of 0 channels.
      const auto hold = m_pStateMachine->Acquire();
      if (const TopologySource* s = m_pStateMachine->GetTopology().FindSource(id)) channels = s->numChannels;
    }
    // The config value travels as the bit pattern of the float: -0.15 becomes 0xBE19999A.
    const VdpBuffer cfg = vdp::buildCfg({.sourceId = id,
                                         .parameterId = p::THRESHOLD,
                                         .value = vdp::cfgWords(std::bit_cast<std::uint32_t>(threshold))});
    m_pStateMachine->Write(reinterpret_cast<const VDPHeader*>(cfg.data()));
    AddSource(new ThreshSource(this, id, channels));
  }
  return true;
}

bool Crestal::Arm() {
  DeviceClient::Arm();
  if (!m_settings) {
    m_pVornusIF->LogWarning("Crestal Device Client not Defined!");
    return false;
  }
  m_pVornusIF->LogMessage("Crestal Device Client arming...");
  bool any = false;
  ForEachThreshSource([&](ThreshSource& s) {
    any = true;
    s.ArmSource();
  });
  // Having no sources is not a failed arm, so the result stays true. The base version is called by
  // name because Crestal::Shutdown would reset m_settings.
  if (!any) {
    m_pVornusIF->LogMessage("No Sources on Crestal Device - shutting down");
    // The settings stay: they belong to the device and go into the next save.
    DeviceClient::Shutdown();
  }
  return true;
}

bool Crestal::StartData() {
  ForEachThreshSource([](ThreshSource& s) { s.StartData(); });
  return true;
}

bool Crestal::StopData() {
  ForEachThreshSource([](ThreshSource& s) { s.StopData(); });
  return true;
}

bool Crestal::HasSettingsDialog(std::uint16_t) { return true; }
bool Crestal::CanEditSettingsWhileRunning(std::uint16_t) { return false; }

int Crestal::CountSpikeChannels() {
  int n = 0;
  std::vector<std::uint8_t> ids;
  // The ids are copied first and the source lock is released before the state is acquired, so this
  // method does not hold both locks at once.
  ForEachThreshSource([&](ThreshSource& s) { ids.push_back(s.m_sourceId); });
  const auto hold = m_pStateMachine->Acquire();
  for (std::uint8_t id : ids)
    if (const TopologySource* s = m_pStateMachine->GetTopology().FindSource(id); s && s->dataType == VDPTYPE_SPIKE)
      n += s->numChannels;
  return n;
}

int Crestal::LargestTrodality() {
  std::vector<std::uint8_t> ids;
  ForEachThreshSource([&](ThreshSource& s) { ids.push_back(s.m_sourceId); });
  int largest = 1;
  const auto hold = m_pStateMachine->Acquire();
  for (std::uint8_t id : ids) {
    const TopologySource* s = m_pStateMachine->GetTopology().FindSource(id);
    if (!s || s->dataType != VDPTYPE_SPIKE) continue;
    // A spike source without a trodality config leaves the result as it is, so the least answer is
    // 1. The value is read while the state is still held.
    const VDPHeader* cfg = m_pStateMachine->GetCollector().GetCfg(id, p::TRODALITY);
    if (cfg)
      largest = std::max(largest, std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) +
                                                                   vdp_layout::cfg::kValue)));
  }
  return largest;
}

bool Crestal::ShowSettingsDialog(void* parentWindow, std::uint16_t) {
  if (!m_settings) return false;
  // A rate of 0 means that none has been chosen yet. The automatic one goes into the settings
  // themselves, so it stays there even when the dialog is cancelled; with no spike channels it
  // remains 0.
  if (m_settings->m_maxPerChanSpikeRate == 0)
    m_settings->m_maxPerChanSpikeRate = GetDefaultMaxSpikeRate(CountSpikeChannels(), LargestTrodality());
  CrestalDialogValues values = DialogValuesOf(*m_settings);
  if (!RunThreshDevSettingsDlg(parentWindow, values)) return false;
  ApplyDialogValues(*m_settings, values);
  return true;
}

const char* Crestal::GetSettingsXml() { return m_settings ? m_settings->ToXml() : nullptr; }

bool Crestal::Shutdown() {
  StopData();
  // Without settings, Arm refuses and GetSettingsXml returns null until the next Define.
  m_settings.reset();
  return DeviceClient::Shutdown();
}

std::uint8_t Crestal::HandleEnable(ThreshSource& s, std::uint16_t channel, const VDPHeader* request) {
  if (channel > s.ChannelCount()) return VDPSUBTYPE_NACK_OUTOFRANGE;
  const auto payload = payloadOf(request);
  if (payload.empty()) return VDPSUBTYPE_NACK_OUTOFRANGE;  // no payload byte to read
  const bool on = payload[0] != 0;
  std::lock_guard<std::mutex> tables(s.TableLock());
  ThreshDetector& d = s.Detector();
  // Channel 0 switches the source as a whole and leaves the flags of the single channels alone.
  // Others count from 1, so channel 5 sets index 4. A channel the source has but the detector does
  // not is acknowledged without effect.
  if (channel == 0)
    d.SetSourceEnabled(on);
  else if (channel <= d.Channels())
    d.SetEnabled(channel - 1, on);
  return VDPSUBTYPE_ACK;
}

std::uint8_t Crestal::HandleThreshold(ThreshSource& s, std::uint16_t channel, const VDPHeader* request) {
  if (channel > s.ChannelCount()) return VDPSUBTYPE_NACK_OUTOFRANGE;
  const auto bits = payloadInt(request);
  if (!bits) return VDPSUBTYPE_NACK_OUTOFRANGE;  // no float to read
  // The payload integer carries the float's bits, so it is reinterpreted and not converted.
  const float value = std::bit_cast<float>(*bits);
  std::lock_guard<std::mutex> tables(s.TableLock());
  ThreshDetector& d = s.Detector();
  // Channel 0 overwrites the thresholds of all channels, including those set one by one before.
  if (channel == 0)
    for (int c = 0; c < d.Channels(); ++c) d.SetThreshold(c, value);
  else if (channel <= d.Channels())
    d.SetThreshold(channel - 1, value);
  return VDPSUBTYPE_ACK;
}

bool Crestal::HandleCommand(VDPHeader* request) {
  const std::uint16_t id = request->m_wChannel;
  const std::uint16_t channel = cmdChannel(request);
  std::uint8_t reply = VDPSUBTYPE_NACK_NA;
  if (id == p::ENABLE || id == p::THRESHOLD) {
    // Both parameters are acknowledged even when the source is unknown or has no channels; other
    // parameters keep the NACK_NA from above.
    reply = VDPSUBTYPE_ACK;
    // Held across both the lookup and the change, so the source found cannot be removed in
    // between.
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    ThreshSource* s = FindThreshSource(request->m_cSourceId);
    if (s && s->ChannelCount() > 0)
      reply = id == p::ENABLE ? HandleEnable(*s, channel, request) : HandleThreshold(*s, channel, request);
  }
  // The request packet itself is turned into the reply.
  request->m_cSubType = reply;
  StampReply(request);
  return true;
}

bool Crestal::AfterCommandReply(VDPHeader*) { return true; }

bool Crestal::HandleConfig(VDPHeader* request) {
  if (!DeviceClient::HandleConfig(request)) return false;
  // The two parameters that shape the spike window are acknowledged here, once the base class has
  // handled the request.
  if (request->m_wChannel == p::SAMPLES_PER_VDP || request->m_wChannel == p::PRETHRESHOLD_SAMPLES)
    request->m_cSubType = VDPSUBTYPE_ACK;
  return true;
}

bool Crestal::AddLosses(LossCounters& losses) {
  // Counted into a local first: if the base or a source cannot be counted, losses stays untouched
  // and holds no partial sum.
  LossCounters mine;
  if (!DeviceClient::AddLosses(mine) ||
      !TryForEachSource([&](Source& s) { static_cast<ThreshSource&>(s).AddLosses(mine); }))
    return false;
  losses += mine;
  return true;
}
