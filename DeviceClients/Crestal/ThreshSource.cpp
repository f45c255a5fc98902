/*
 * Connects one thresholder source to the engine. ArmSource gathers the layout from the topology
 * and the state collector, attaches the worker to the input pool, rebuilds the detector and then
 * loads its thresholds and enable bits. StartData lets the worker run; each VDP it reads goes
 * through OnVDP into the detector, which calls back into WriteSpikes, WriteStatus and Log on the
 * same thread. Spikes and status go to every output pool of the source.
 */
#include "ThreshSource.h"

#include "Crestal.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/pools/DataPoolWriter.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/state/ParamLookup.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/packets/Vdp.h"

#include <bit>

namespace p = vdp_param;

int WriteVDPs(DataPool& pool, const std::uint8_t* vdps, int count, std::size_t bytes) {
  DataPoolWriter writer(pool);
  int written = 0;
  // The first refused write ends the loop and the remaining VDPs are not tried: with four VDPs and
  // the third refused, the result is 2.
  while (written < count && writer.Write(reinterpret_cast<const VDPHeader*>(vdps + std::size_t(written) * bytes)))
    ++written;
  return written;
}

ThreshThread::ThreshThread(ThreshSource* source) : DataPoolMonitor(nullptr, "Thresholder Monitor", true), m_source(source) {}

// The worker has to end here, while the object is still a ThreshThread; once this destructor is
// done, OnVDP no longer resolves to this class.
ThreshThread::~ThreshThread() { StopAndWait(); }

void ThreshThread::OnVDP(const VDPHeader* vdp, DataReader&) {
  m_source->Detector().HandleVdp(reinterpret_cast<const std::uint8_t*>(vdp), vdp::sizeBytes(vdp), *m_source);
}

ThreshSource::ThreshSource(Crestal* owner, std::uint8_t sourceId, int channels)
    : Source(600, sourceId), m_owner(owner), m_channels(channels), m_thread(std::make_unique<ThreshThread>(this)) {}

// Ends the worker while the detector and the overrides it calls on this source still exist.
ThreshSource::~ThreshSource() { m_thread.reset(); }

namespace {

std::int32_t cfgInt(const StateCollector& collector, std::uint8_t source, std::uint16_t id, std::int32_t fallback) {
  const VDPHeader* cfg = collector.GetCfg(source, id);
  // The fallback covers only a Cfg that was never given; a present but unusable value passes
  // through and is left to the detector's layout check.
  if (!cfg) return fallback;
  return std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::cfg::kValue));
}

float thresholdAt(const StateCollector& collector, std::uint8_t source, std::uint16_t channel) {
  constexpr param_lookup::Spec kThreshold{p::THRESHOLD, 4, param_lookup::Kind::Scalar};
  const auto found = param_lookup::AtSource(collector, kThreshold, source, channel);
  // The value is the raw little-endian bits of a float, so it is reinterpreted, not converted from
  // an integer.
  return found ? std::bit_cast<float>(byteorder::loadLe32(found->value.data())) : -0.15f;
}

}  // namespace

bool ThreshSource::ArmSource() {
  // Cleared first, so that each early return below leaves the source unarmed and StartData does
  // nothing.
  m_armed = false;
  // OnVDP does not take m_tableLock, so pausing the worker, not the lock, is what keeps it out of
  // the tables while Arm rebuilds them.
  m_thread->Pause();
  VornusDeviceClientIF* server = m_owner->GetVornusIF();
  VDPStateMachine& machine = *m_owner->GetStateMachine();
  DetectorLayout layout;
  layout.sourceId = m_sourceId;
  layout.channels = m_channels;
  bool sourceEnabled = true;
  {
    const auto hold = machine.Acquire();
    const TopologySource* own = machine.GetTopology().FindSource(m_sourceId);
    if (!own) {
      Log(FormatText("Crestal Source %d does not exist", m_sourceId));
      return false;
    }
    if (!own->upstream || !own->upstream->start) {
      Log(FormatText("Crestal Source %d has no incoming connections.", m_sourceId));
      return false;
    }
    layout.inputSourceId = own->upstream->start->id;
    // The topology's channel count replaces the one given at construction, and the threshold loop
    // below runs over it.
    layout.channels = m_channels = own->numChannels;
    const StateCollector& collector = machine.GetCollector();
    // Channel 0 stands for the source as a whole; real channels count from 1.
    sourceEnabled = machine.IsChannelEnabledSimple(m_sourceId, 0);
    layout.samplesPerSpike = cfgInt(collector, m_sourceId, p::SAMPLES_PER_VDP, 32);
    layout.preThreshold = cfgInt(collector, m_sourceId, p::PRETHRESHOLD_SAMPLES, 8);
    layout.trodality = m_trodality = cfgInt(collector, m_sourceId, p::TRODALITY, 1);
    layout.samplingFreq = collector.GetSourceSamplingFreq(m_sourceId);
  }
  layout.timestampFreq = m_owner->GetTimestampFreq();
  if (!m_thread->Attach(server->GetInputDataPool(m_sourceId))) {
    Log(FormatText("Crestal Source %d has no input data pool.", m_sourceId));
    return false;
  }

  CrestalSettings& settings = *m_owner->Settings();
  // A limit of 0 asks for the automatic one. The result is stored in the client's settings, so it
  // appears in their XML, and a later arming finds it non-zero and keeps it.
  if (settings.m_maxPerChanSpikeRate == 0)
    settings.m_maxPerChanSpikeRate = GetDefaultMaxSpikeRate(m_owner->CountSpikeChannels(), m_trodality);
  Log(FormatText("Crestal is Arming with trodality %d", m_trodality));
  Log(FormatText("Crestal Source %d using %d SamplesPerSpike", m_sourceId, layout.samplesPerSpike));
  Log(FormatText("Crestal Source %d using %d PreThresholdSamples", m_sourceId, layout.preThreshold));

  DetectorSettings detection;
  detection.timestampingMode = settings.m_timestampingMode;
  detection.resampledAlignment = settings.m_bResampledAlignment;
  detection.returnToZero = settings.m_RTZ == 1;
  detection.limits = {settings.m_bEnableThrottling, settings.m_maxPerChanSpikeRate, settings.m_throttlingIntervalSecs};

  // Held until the return, so a command that takes the lock cannot change a threshold between the
  // rebuild and the loading below, which would overwrite it.
  std::lock_guard<std::mutex> tables(m_tableLock);
  std::string why;
  if (!m_detector.Arm(layout, detection, &why)) {
    Log(FormatText("Crestal Source %d %s; it is not armed", m_sourceId, why.c_str()));
    return false;
  }
  {
    const auto hold = machine.Acquire();
    const StateCollector& collector = machine.GetCollector();
    // Arm has just reset every channel to -0.15 and enabled, so the stored values can only be
    // loaded after it. State channels count from 1, detector channels from 0.
    for (int c = 1; c <= m_channels; ++c) {
      m_detector.SetThreshold(c - 1, thresholdAt(collector, m_sourceId, std::uint16_t(c)));
      m_detector.SetEnabled(c - 1, machine.IsChannelEnabledSimple(m_sourceId, std::uint16_t(c)));
    }
  }
  m_detector.SetSourceEnabled(sourceEnabled);
  m_armed = true;
  return true;
}

void ThreshSource::StartData() {
  if (!m_armed) return;
  // The rate limiter is reset before the worker starts, so no packet of the new run meets the old
  // counts.
  m_detector.StartData();
  m_thread->Start();
}

// m_armed stays set, so StartData can run again without another arming.
void ThreshSource::StopData() { m_thread->Pause(); }

void ThreshSource::WriteSpikes(const std::uint8_t* vdps, int count, std::size_t bytes) {
  // A refused write is counted and logged; detection goes on.
  for (DataPool* pool : m_outputPools) {
    // A group goes through WriteVDPs so that its channels are written together, and the shortfall
    // is counted: four sent and two written counts 2.
    if (count == 1)
      m_owner->WriteCounted(pool, vdps);
    else
      m_owner->CountRefusedWrite(pool, std::uint64_t(count - WriteVDPs(*pool, vdps, count, bytes)));
  }
}

void ThreshSource::AddLosses(LossCounters& losses) const {
  // Adds to the caller's totals instead of setting them, so several sources can be summed into one
  // LossCounters.
  losses.lostVDPs += m_thread->GetLostVDPs();
  losses.discardedSamples += m_detector.DiscardedSamples();
  losses.malformedPackets += m_detector.MalformedPackets();
}

void ThreshSource::WriteStatus(const std::uint8_t* vdp) {
  for (DataPool* pool : m_outputPools) m_owner->WriteCounted(pool, vdp);
}

void ThreshSource::Log(const std::string& line) { m_owner->GetVornusIF()->LogMessage(line.c_str()); }
