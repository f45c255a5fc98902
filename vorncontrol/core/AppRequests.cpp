// Every setting the client changes on the server leaves through here: one
// Cmd request per change, sent and waited for under the request lock. The
// mirror changes only by the server's echo, which the data tick reads.

#include "vorncontrol/core/CVornControlApp.h"

#include "vorncontrol/core/RequestBuilders.h"
#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vorncontrol/core/WaitCancel.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/pools/ConfigAPIRequestSender.h"
#include "vornlib/state/DeviceTypeTable.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using namespace vdp_param;

namespace {

bool isAcquisitionSource(const VornTopology& topology, std::uint8_t source) {
  // A source whose device type is unknown is not counted as an acquisition source.
  const DeviceTypeInfo* type = GetSourceDeviceType(topology, source);
  return type != nullptr && (type->category == 9 || type->category == 10);
}


}  // namespace

int CVornControlApp::Send(const VdpBuffer& request) {
  // An empty buffer gets -2 without taking the lock. Callers compare with 0, so to them it is a
  // failed request.
  if (request.size() == 0) return -2;
  std::lock_guard guard(m_csRequests);
  return m_configApi.SendRequest(reinterpret_cast<const VDPHeader*>(request.data()));
}

int CVornControlApp::SendCmdByte(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel,
                                 std::uint8_t value, std::uint8_t unit) {
  std::lock_guard guard(m_csRequests);
  return m_configApi.SendCmdByte(parameter, source, channel, value, unit);
}

int CVornControlApp::SendCmd32(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel,
                               std::uint32_t value, std::uint8_t unit) {
  std::lock_guard guard(m_csRequests);
  return m_configApi.SendCmd(parameter, source, channel, value, unit, VDPSUBTYPE_REQ);
}

int CVornControlApp::SendCmdFloat(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, float value,
                                  std::uint8_t unit) {
  std::lock_guard guard(m_csRequests);
  return m_configApi.SendCmdFloat(parameter, source, channel, value, unit);
}

// The lock is free again when this returns, and the requests inside the transaction each take it
// anew. Requests from other threads can therefore come in between. A caller that begins must also
// end, even if a request in the middle failed.
void CVornControlApp::BeginTransaction(std::uint8_t source, std::uint16_t channel) {
  std::lock_guard guard(m_csRequests);
  m_configApi.BeginTransaction(source, channel);
}

void CVornControlApp::EndTransaction(std::uint8_t source, std::uint16_t channel) {
  std::lock_guard guard(m_csRequests);
  m_configApi.EndTransaction(source, channel, 0);
}

void CVornControlApp::ClearDigitalReferenceOf(std::uint8_t source, std::uint16_t channel) {
  const char* name = GetSourceName(source);
  // Just the sources named SPKC and FP have their digital reference cleared here. One that is
  // already 0 in the mirror costs no request.
  if (name == nullptr || (std::strcmp(name, "SPKC") != 0 && std::strcmp(name, "FP") != 0)) return;
  if (m_pStateMachine->GetDigitalReference(source, channel) == 0) return;
  SetDigitalReference(source, channel, 0);
}

// Switches a channel on the given source and then on the data sources of every chain that runs
// through the same acquisition source, so that they stay in step. The first refused request ends
// it with false; sources switched before that stay switched.
bool CVornControlApp::SetChannelEnable(bool enable, std::uint8_t source, std::uint16_t channel) {
  if (!ReportSetResult(SendCmdByte(ENABLE, source, channel, enable ? 1 : 0), ENABLE)) return false;
  if (!enable) ClearDigitalReferenceOf(source, channel);
  const VornTopology& topology = GetTopology();
  // The head is the source itself if it acquires data, otherwise the first acquisition source
  // upstream. If there is none, no chain can be followed and the single request above was all
  // there was to do.
  std::uint8_t head = isAcquisitionSource(topology, source) ? source : 0;
  if (head == 0) {
    std::vector<std::uint8_t> upstream;
    GetUpstreamSources(topology, upstream, source);
    const auto it = std::find_if(upstream.begin(), upstream.end(),
                                 [&](std::uint8_t s) { return isAcquisitionSource(topology, s); });
    if (it == upstream.end()) return true;
    head = *it;
  }
  // Rebuilt on each call, since the topology may have changed since the last one.
  m_sourceChains.clear();
  BuildSourceChains(topology, m_sourceChains);
  // A source can be part of several chains. This list gives it one request, and it begins with the
  // source already dealt with above.
  std::vector<std::uint8_t> handled{source};
  bool sortingSeen = false;
  for (const SourceChain& chain : m_sourceChains) {
    if (std::find(chain.begin(), chain.end(), head) == chain.end()) continue;
    for (const std::uint8_t c : chain) {
      if (!ProducesData(c)) continue;
      // Stands before the test for handled sources, because the sorter may be the very source the
      // caller passed in. sortingSeen limits it to the first sorter found, so the operator is
      // asked once at most.
      if (!sortingSeen && IsSortingSource(c)) {
        sortingSeen = true;
        OnSorterChannelEnable(enable, c, channel);
      }
      if (std::find(handled.begin(), handled.end(), c) != handled.end()) continue;
      handled.push_back(c);
      if (!ReportSetResult(SendCmdByte(ENABLE, c, channel, enable ? 1 : 0), ENABLE)) return false;
      if (!enable) ClearDigitalReferenceOf(c, channel);
    }
  }
  return true;
}

// Clears what was gathered for the channel, since waveforms from before the switch no longer fit.
// An enabled channel also loses its analysed mark. Units on a trode depend on all its channels, so
// if the trode has units the operator may delete them.
void CVornControlApp::OnSorterChannelEnable(bool enable, std::uint8_t sorter, std::uint16_t channel) {
  SpikeSampleSet* set = FindSpikeSampleSet(sorter);
  if (set == nullptr) return;
  if (enable) set->SetChannelAnalysed(channel, false);
  set->ZeroChannelWaveforms(channel, true);
  set->ZeroChannelWaveforms(channel, false);
  const int t = set->GetTrodality();
  if (t <= 1) return;
  // A trode's units are looked up under its first channel, whichever of its channels was switched.
  const std::uint16_t first = FirstChannelOfTrode(channel, t);
  if (m_pStateMachine->GetUnitCount(sorter, first) <= 0) return;
  const vornui::PromptRequest ask{
      "Enabling or disabling channels within a trode which has previously defined units can lead to unexpected "
      "sorting results in some cases. You may wish to delete existing units and define new ones. Do you want to "
      "delete the existing units on this trode?",
      vornui::PromptButtons::YesNo, vornui::PromptIcon::Question, vornui::PromptAnswer::No};
  if (m_frame.Ask(ask) != vornui::PromptAnswer::Yes) return;
  // The selection moves to the trode's first channel before the delete command is posted, because
  // the command itself carries no source or channel.
  SelectSourceChannel(sorter, first);
  m_frame.PostCommand(kCmdDeleteAllUnits);
}

bool CVornControlApp::SetRecordEnable(bool enable, std::uint8_t source, std::uint16_t channel) {
  return ReportSetResult(SendCmdByte(RECORD_ENABLE, source, channel, enable ? 1 : 0), RECORD_ENABLE);
}

// Channel 0 stands for the whole source and goes out as one request even with ganged trodes. With
// ganging and a real channel, all channels of its trode get the same gain. The settings lock is
// held until the return, including the wait for the data tick. False can also mean the lock was
// given up on a cancel.
bool CVornControlApp::SetGainAndThreshold(std::uint8_t source, std::uint16_t channel, float gain,
                                          std::uint8_t spikeSource, std::uint8_t thresholdSource,
                                          std::uint8_t secondCont, std::uint8_t thirdCont, bool wait, bool postHint,
                                          bool forceThreshold) {
  std::unique_lock settings(m_hSettingsMutexB, std::defer_lock);
  if (!LockUnlessCancelled(settings)) return false;
  bool ok = true;
  if (m_frame.Options().m_bGangTrodes && channel != 0) {
    const std::int32_t t = GetTrodality(source);
    const std::uint16_t first = FirstChannelOfTrode(channel, t);
    // The call stands before "&& ok" so that a failure on one channel doesn't keep the remaining
    // channels of the trode from being set.
    for (std::int32_t i = 0; i < t; ++i)
      ok = ApplyGainAndThreshold(source, std::uint16_t(first + i), gain, spikeSource, thresholdSource, secondCont,
                                 thirdCont, true, forceThreshold) &&
           ok;
  } else {
    ok = ApplyGainAndThreshold(source, channel, gain, spikeSource, thresholdSource, secondCont, thirdCont, postHint,
                               false);
  }
  if (wait) WaitForDataTick();
  return ok;
}

bool CVornControlApp::ApplyGainAndThreshold(std::uint8_t source, std::uint16_t channel, float gain,
                                            std::uint8_t spikeSource, std::uint8_t thresholdSource,
                                            std::uint8_t secondCont, std::uint8_t thirdCont, bool postHint,
                                            bool forceThreshold) {
  // Read before the new gain is sent, because the echo will overwrite it in the mirror. With
  // neither a spike nor a threshold source there is nothing to rescale, and the 0 ends the method
  // after the request.
  const float oldGain = spikeSource != 0 || thresholdSource != 0 ? m_pStateMachine->GetGain(source, channel) : 0.0f;
  if (!ReportSetResult(SendCmdFloat(GAIN, source, channel, gain), GAIN)) return false;
  if (oldGain == 0.0f) return true;
  // Everything that depends on amplitude is multiplied by this: going from a gain of 250 to 500
  // gives 2.
  const float ratio = gain / oldGain;
  // A gain of 0 would zero every threshold and unit for good: a later gain
  // would find nothing to scale back.
  if (ratio == 0.0f || !std::isfinite(ratio)) return true;
  const VornControlOptions& options = m_frame.Options();
  const std::uint16_t last = channel != 0 ? channel : GetSourceChannelCount(source);
  // Channel 0 runs from 1 to the source's channel count, any other channel runs once. The test c
  // != 0 ends the loop at the top of the range: after 65535 the u16 wraps to 0, which is still <=
  // last.
  for (std::uint16_t c = channel != 0 ? channel : 1; c != 0 && c <= last; ++c) {
    m_contMgr->OnGainChange(source, c, ratio);
    // Two of the three sources can be the same. The comparisons keep the ratio from being applied
    // twice: for sources 5, 5 and 6 it reaches 5 once and 6 once.
    if (secondCont != source) m_contMgr->OnGainChange(secondCont, c, ratio);
    if (thirdCont != source && thirdCont != secondCont) m_contMgr->OnGainChange(thirdCont, c, ratio);
    if (options.m_bScaleTemplatesWithGain && spikeSource != 0 && !RescaleUnits(spikeSource, c, ratio)) return false;
    // Thresholds follow the gain if the option is on or the caller forces it, and if there is a
    // source that holds them.
    if ((!options.m_bScaleTemplatesWithGain && !forceThreshold) || thresholdSource == 0) continue;
    // A threshold of 0 would stay 0 under any ratio, so it needs no request. A refused threshold
    // is reported but doesn't change the return value.
    const float old = m_pStateMachine->GetThreshold(thresholdSource, c);
    if (old != 0.0f)
      ReportSetResult(SendCmdFloat(THRESHOLD, thresholdSource, c, ScaledAmplitude(old, ratio)), THRESHOLD);
  }
  if (postHint && channel == 0) m_frame.PostNotify(vorn_notify::kGainRescaled, spikeSource, 0);
  return true;
}

// Brings a channel's stored units into line with a new gain. The sort method decides what is
// scaled: lines for 1, boxes for 2, templates and their tolerance for 3 and 4; other methods are
// left alone. False means a definition could not be sent, and the units before it are already
// rescaled.
bool CVornControlApp::RescaleUnits(std::uint8_t spikeSource, std::uint16_t channel, float ratio) {
  const std::int32_t n = m_pStateMachine->GetUnitCount(spikeSource, channel);
  if (n <= 0) return true;
  const std::int32_t method = m_pStateMachine->GetSortMethod(spikeSource, channel);
  const std::int32_t samples = m_pStateMachine->GetSamplesPerSpike(spikeSource, channel);
  const std::int32_t t = GetTrodality(spikeSource);
  // The counter is an int because unit numbers go out as one byte: at 256 the cast would give 0.
  for (std::int32_t k = 1; k <= n && k < 256; ++k) {
    const auto unit = std::uint8_t(k);
    if (method == 1) {
      LineUnitInfo lines(spikeSource, channel, unit, samples);
      {
        // The state is locked just long enough to copy the lines out of the mirror, and is
        // released before the request, which waits for the server.
        auto lock = m_pStateMachine->Acquire();
        const VDPHeader* stored = m_pStateMachine->FindParam(spikeSource, channel, UNIT_LINES, unit);
        if (stored == nullptr) continue;
        const auto* b = reinterpret_cast<const std::uint8_t*>(stored);
        // The length counts 16-bit words, so 10 words are 20 bytes of payload. A unit whose lines
        // are missing or can't be read is skipped, and the next one is tried.
        if (!lines.SetLines({b + vdp_layout::kPayload, std::size_t(stored->m_wLength) * 2})) continue;
      }
      RescaleLineAmplitudes(lines, ratio);
      BeginTransaction(spikeSource, channel);
      // The sender is given the request mutex itself, as the definition may take several requests
      // within the transaction.
      ConfigAPIRequestSender sender(m_configApi, m_csRequests);
      const int sent = lines.SendDefinition(sender);
      EndTransaction(spikeSource, channel);
      if (sent != 0) return false;
    } else if (method == 2) {
      // The amplitude of each half of the two 16-byte boxes.
      if (!RescaleStoredUnit(spikeSource, channel, UNIT_BOXES, unit, ratio, 4)) return false;
    } else if (method == 3 || method == 4) {
      // A template has a part on each channel of the trode, so all of them are scaled. The sample
      // count is held at 0 or above, because a negative number would become a huge size_t.
      for (std::int32_t u = 0; u < t; ++u)
        if (!RescaleStoredUnit(spikeSource, std::uint16_t(channel + u), UNIT_TEMPLATE, unit, ratio,
                               std::size_t(std::max(samples, 0))))
          return false;
      // The tolerance is scaled by the same ratio, so it keeps its proportion to the enlarged or
      // reduced template.
      const float tolerance = m_pStateMachine->GetUnitSortTolerance(spikeSource, channel, unit);
      SendCmdFloat(UNIT_SORT_TOLERANCE, spikeSource, channel, tolerance * ratio, unit);
    }
  }
  return true;
}

// Boxes scale every second float (stride 8); templates every float.
bool CVornControlApp::RescaleStoredUnit(std::uint8_t spikeSource, std::uint16_t channel, std::uint16_t parameter,
                                        std::uint8_t unit, float ratio, std::size_t floats) {
  // The request is built while the state is locked and sent after the lock is gone, so the mirror
  // stays free during the wait.
  VdpBuffer request;
  {
    auto lock = m_pStateMachine->Acquire();
    const VDPHeader* stored = m_pStateMachine->GetCollector().GetCmd(spikeSource, channel, parameter, unit);
    // A unit with nothing stored needs no scaling, and that counts as success.
    if (stored == nullptr) return true;
    // The stride is in bytes. Two boxes of 16 bytes are 32, and at 8 bytes a step that makes the
    // four floats RescaleUnits asks for.
    const std::size_t stride = parameter == UNIT_BOXES ? 8 : 4;
    request = BuildRescaledRequest(*stored, 0, stride, floats, ratio);
  }
  BeginTransaction(spikeSource, channel);
  const int sent = Send(request);
  EndTransaction(spikeSource, channel);
  return sent == 0;
}

// Sets one threshold, or with ganged trodes the same one on all channels of the trode. The
// settings lock is kept until the return; false means a cancel while waiting for it or a refused
// request.
bool CVornControlApp::SetThreshold(std::uint8_t source, std::uint16_t channel, float threshold, bool wait) {
  std::unique_lock settings(m_hSettingsMutexA, std::defer_lock);
  if (!LockUnlessCancelled(settings)) return false;
  const std::int32_t t = GetTrodality(source);
  bool ok = true;
  if (m_frame.Options().m_bGangTrodes && t != 1) {
    BeginTransaction(source, 0);
    // Finds the trode by whole division: for channel 6 and trodality 4, (6 - 1) / 4 is 1, so the
    // loop sets channels 5 to 8.
    const std::int32_t base = channel == 0 ? 0 : (channel - 1) / t;
    for (std::int32_t i = 0; i < t; ++i) {
      const auto c = std::uint16_t(base * t + 1 + i);
      ok = ReportSetResult(SendCmdFloat(THRESHOLD, source, c, threshold), THRESHOLD) && ok;
    }
    EndTransaction(source, 0);
  } else {
    ok = SetChannelThreshold(source, channel, threshold);
  }
  if (wait) WaitForDataTick();
  return ok;
}

bool CVornControlApp::SetChannelThreshold(std::uint8_t source, std::uint16_t channel, float threshold) {
  return ReportSetResult(SendCmdFloat(THRESHOLD, source, channel, threshold), THRESHOLD);
}

bool CVornControlApp::SetSortMethod(std::uint8_t source, std::int32_t method) {
  // The result is held back until the end, so the current unit, the snapshot and the panes are
  // updated first, whatever the server answered.
  const int result = SendCmd32(SORT_METHOD, source, 0, std::uint32_t(method));
  SetCurrentUnit(0);
  // The snapshot's unit bytes belonged to the old method's units.
  if (SpikeSampleSet* set = FindSpikeSampleSet(source)) set->ClearUnitAssignments(0);
  m_frame.PostNotify(vorn_notify::kSortMethodChanged, 0, 0);
  return ReportSetResult(result, SORT_METHOD);
}

void CVornControlApp::SendFeatureSpaceDef(std::uint8_t source) {
  // Sends the axes as they stand. SetFeatureAxes changes them in the client alone, so the server
  // learns of new axes through this call.
  Send(BuildFeatureSpaceRequest(SORT_FEATURESPACE_DEF, source, m_featureSpace));
}

void CVornControlApp::SendTrodalFeatureSpaceDef(std::uint8_t source) {
  Send(BuildFeatureSpaceRequest(SORT_TRODAL_FEATURESPACE_DEF, source, m_trodalFeatureSpace));
}

bool CVornControlApp::SetSortEnable(bool enable, std::uint8_t source, std::uint16_t channel, std::uint8_t unit) {
  return ReportSetResult(SendCmdByte(SORT_ENABLE, source, channel, enable ? 1 : 0, unit), SORT_ENABLE);
}

bool CVornControlApp::SetReference(std::uint8_t source, std::uint16_t channel, std::int32_t reference) {
  return ReportSetResult(SendCmd32(REFERENCE, source, channel, std::uint32_t(reference)), REFERENCE);
}

bool CVornControlApp::SetReferenceDef(std::uint8_t source, int index, std::uint16_t value) {
  // The server takes the definition as one block, so a single entry is changed by reading all of
  // it from the mirror and sending it back. A further change builds on this one once its echo has
  // been read. If the builder rejects the index or value, nothing is sent.
  std::array<std::uint8_t, kReferenceDefBytes> current;
  m_pStateMachine->GetReferenceDef(source, 0, current);
  const std::optional<VdpBuffer> request = BuildReferenceDefRequest(source, current, index, value);
  if (!request) return false;
  return ReportSetResult(Send(*request), REFERENCE_DEF);
}

bool CVornControlApp::SetDigitalReference(std::uint8_t source, std::uint16_t channel, std::int32_t reference) {
  return ReportSetResult(SendCmd32(DIGITAL_REFERENCE, source, channel, std::uint32_t(reference)),
                         DIGITAL_REFERENCE);
}

bool CVornControlApp::SetSourceParam(std::uint16_t parameterId, std::uint8_t source, std::uint32_t value,
                                     bool wait) {
  // Channel 0 addresses the whole source. Unlike SetThreshold, the wait for this lock can't be
  // cancelled, and the lock is held through the data tick wait as well.
  std::lock_guard settings(m_hSettingsMutexA);
  const bool ok = ReportSetResult(SendCmd32(parameterId, source, 0, value), parameterId);
  if (wait) WaitForDataTick();
  return ok;
}

void CVornControlApp::SetFeatureAxes(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  const std::uint16_t ids[] = {x, y, z};
  std::lock_guard features(m_featureSpaceLock);
  for (std::size_t i = 0; i < 3; ++i) {
    FeatureDefinition d;
    d.m_wFeature = ids[i];
    // A refused feature is logged and the remaining axes are still set.
    if (!m_featureSpace.SetDefinition(i, d)) VORN_LOG(0, "Feature %u cannot be an axis", unsigned(ids[i]));
  }
}

// Builds a new space and swaps it in whole, with one axis per feature and channel. Trodality 4
// with two features gives eight: x on channels 1 to 4 at 0 to 3, y at 4 to 7. Any other trodality
// uses two channels, and the same feature for x and y is entered once.
void CVornControlApp::SetTrodalFeatureAxes(std::uint16_t x, std::uint16_t y, std::int32_t trodality) {
  FeatureSpace space;
  // The sort range and the PCA supplier are carried over by hand, since the assignment at the end
  // replaces the entire object.
  space.m_wSortRangeStart = m_trodalFeatureSpace.m_wSortRangeStart;
  space.m_wSortRangeEnd = m_trodalFeatureSpace.m_wSortRangeEnd;
  space.m_pPCASupplier = m_trodalFeatureSpace.m_pPCASupplier;
  const std::uint16_t channels = trodality == 4 ? 4 : 2;
  std::size_t index = 0;
  auto append = [&](std::uint16_t feature) {
    for (std::uint16_t c = 1; c <= channels; ++c) {
      FeatureDefinition d;
      d.m_wFeature = feature;
      d.m_wParam = c;
      // The index moves on even if a feature is refused, so the axes after it keep their places.
      if (!space.SetDefinition(index++, d)) VORN_LOG(0, "Feature %u cannot be an axis", unsigned(feature));
    }
  };
  append(x);
  if (y != x) append(y);
  std::lock_guard features(m_featureSpaceLock);
  m_trodalFeatureSpace = space;
}

// Clears the flag and polls it every 10 ms, so a signal from before the call doesn't count. On the
// GUI thread messages are pumped between the steps, and their handlers may change state the caller
// has already read. False means time ran out or the wait was cancelled.
bool CVornControlApp::WaitForFlag(std::atomic<bool>& flag, int steps) {
  const bool onGuiThread = std::this_thread::get_id() == m_dwGuiThreadId;
  flag = false;
  for (int i = 0; i < steps; ++i) {
    if (WaitCancel::Requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (onGuiThread) m_frame.PumpMessages();
    if (flag) return true;
  }
  return false;
}

// 1000 steps of 10 ms allow about ten seconds.
bool CVornControlApp::WaitForDataTick() { return WaitForFlag(m_bTickDone, 1000); }
// 50 steps make about half a second.
bool CVornControlApp::WaitForSortEnableEcho() { return WaitForFlag(m_bSortEnableEcho, 50); }
