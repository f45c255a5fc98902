/*
 * Filters continuous data for spike, FP and AI sources, each on a worker thread of its own, and
 * sends the selected spike channel to the DAC and the audio monitor as well. Define loads the
 * settings, ReportDefaults creates the sources and announces them, Arm gives each its input, rates
 * and filters, and StartData sets the workers running. StopData pauses them and clears the call
 * counters, without which the next Arm and StartData would return at once. Commands and dialogs
 * write into the same settings and sources that the workers use, so source list, topology and
 * referencing each have a lock.
 */
#include "Divaro.h"

#include "DacWord.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/os/Process.h"
#include "vornus/engine/framework/RequestPayload.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace p = vdp_param;

namespace {

constexpr std::size_t kOutputBufferBytes = 127776;

// Gives the printf pattern for a channel name, for example TETSPKC%02d for a spike source of
// trodality 4, which makes channel 5 TETSPKC05. AI filters ignore the trodality. For others a
// value besides 1, 2 and 4 gives null, which the caller turns into an empty name.
const char* namePattern(std::uint16_t kind, int trodality, bool threeDigits) {
  if (kind == DEV_AI_FILTER) return threeDigits ? "AIF%03d" : "AIF%02d";
  const bool spike = kind == DEV_SPIKE_SEP;
  switch (trodality) {
    case 1:
      return spike ? (threeDigits ? "SPKC%03d" : "SPKC%02d") : (threeDigits ? "FP%03d" : "FP%02d");
    case 2:
      return spike ? (threeDigits ? "STSPKC%03d" : "STSPKC%02d") : (threeDigits ? "STFP%03d" : "STFP%02d");
    case 4:
      return spike ? (threeDigits ? "TETSPKC%03d" : "TETSPKC%02d") : (threeDigits ? "TETFP%03d" : "TETFP%02d");
    default:
      return nullptr;
  }
}

int polesOf(int poles) { return poles == 1 ? 2 : poles; }

// A rate in whole Hz, truncated; none when it is not a number or does not
// fit an int, where the conversion itself would be undefined.
std::optional<int> wholeHz(double value) {
  constexpr double kLimit = 2147483648.0;  // 2^31
  // The test is written as a negated range because every comparison with NaN is false, so NaN is
  // refused too. The lower bound lies one below the smallest int since truncation goes toward
  // zero: -2147483648.5 still converts.
  if (!(value > -kLimit - 1.0 && value < kLimit)) return std::nullopt;
  return int(value);
}

// The input source's rate as the client computes with it: one it cannot
// convert counts as absent.
int inputRateHz(double value) { return wholeHz(value).value_or(40000); }

}  // namespace

// ---------------------------------------------------------------- DivaroThread

DivaroThread::DivaroThread(DivaroSource& source) : DataPoolMonitor(nullptr, "Divaro Monitor", true), m_source(source) {}

// The worker must stop here, while OnVDP and m_source still exist. In the base destructor this
// part of the object would already be gone.
DivaroThread::~DivaroThread() { StopAndWait(); }

void DivaroThread::OnVDP(const VDPHeader* vdp, DataReader&) { ProcessBlock(vdp); }

// Handles one input packet on the worker thread: check, copy, reference, filter, then write to the
// output pools. In this packet type m_wChannel is the number of channels, and m_wLength counts
// 16-bit words, so each float takes two.
void DivaroThread::ProcessBlock(const VDPHeader* vdp) {
  DivaroSource& src = m_source;
  if (vdp->m_cType != VDPTYPE_ANALOG_DEMUX_CONT || vdp->m_cSourceId != src.m_inputSourceId) return;
  // Entry 0 is the switch for the whole source; the entries of single channels are not looked at
  // here.
  if (!src.m_enable[0].load()) return;
  const int channels = vdp->m_wChannel;
  const std::size_t words = vdp->m_wLength;
  const auto* in = reinterpret_cast<const std::uint8_t*>(vdp);
  const int declared = byteorder::loadLe16(in + 6);
  // Counts that do not fit the payload (or the source) are never read past.
  if (channels <= 0 || channels > src.m_channelCount) return;
  // A declared count of zero means the count follows from the length: 1920 words over 32 channels
  // are 30 samples each.
  const std::size_t samples = declared ? std::size_t(declared) : words / (2 * std::size_t(channels));
  if (samples == 0 || 2 * std::size_t(channels) * samples > words) return;
  const int S = int(samples);
  const std::size_t values = std::size_t(channels) * samples;
  // The samples are copied because referencing changes them in place and the packet itself must
  // stay as it arrived. The buffer only grows, so a steady block size allocates once.
  if (src.m_work.size() < values) src.m_work.resize(values);
  std::memcpy(src.m_work.data(), in + 16, values * sizeof(float));

  std::uint8_t* out = src.m_output.data();
  float* outSamples = reinterpret_cast<float*>(out + 16);
  std::memset(out, 0, 16);
  out[0] = VDPTYPE_ANALOG_DEMUX_CONT;
  out[1] = src.m_sourceId;
  byteorder::storeLe16(out + 4, std::uint16_t(channels));
  byteorder::storeLe16(out + 6, std::uint16_t(S));
  const std::uint64_t ts = byteorder::loadLe64(in + 8);
  byteorder::storeLe64(out + 8, ts);

  Divaro& owner = src.m_owner;
  // Held to the end of the block, so a reference cannot change halfway through it. The lock
  // belongs to the client, so its sources take turns, and two of them never call Feed at the same
  // time.
  std::lock_guard<std::mutex> refLock(owner.ReferencingLock());
  float* work = src.m_work.data();
  if (src.m_kind != DEV_AI_FILTER) divaro::applyReferencing(src.m_ref, work, channels, S);

  src.m_outCounts.resize(std::size_t(channels));
  src.m_outPhases.resize(std::size_t(channels));
  if (src.m_bank.ProcessBlock(src.m_kind, channels, work, S, outSamples, src.m_outCounts.data(),
                              src.m_outPhases.data()) != 0)
    return;
  if (src.m_kind == DEV_LFP_SEP) {
    // Downsampling may yield nothing for a short block, and then no packet goes out. The last
    // channel's count stands for all of them in the header.
    const int D = src.m_outCounts[std::size_t(channels) - 1];
    if (D == 0) return;
    byteorder::storeLe16(out + 6, std::uint16_t(D));
    byteorder::storeLe16(out + 2, std::uint16_t(std::size_t(D) * channels * 2));
    // The first output sample can lie some input samples into the block, so the timestamp moves by
    // that many sample periods. With 25 ticks per sample and a phase of 3 it moves by 75 ticks.
    byteorder::storeLe64(out + 8, ts + std::uint64_t(src.m_ticksPerSample) * std::uint64_t(src.m_outPhases[0]));
  } else {
    // The selected channel counts across the spike channels: once selected,
    // only its own source feeds the DAC and the monitor.
    const int selectedSource = owner.m_audioMonitorSource.load();
    int monitored = owner.m_audioMonitorChannel.load();
    // The stored number counts across all spike sources, so the source's offset comes off again.
    // Channel 5 of a source with offset 32 is stored as 36 and gives row 4 here. Any other source
    // gets -1 and fails the range test below. Before a selection the number is used as it stands.
    if (selectedSource != 0) monitored = selectedSource == src.m_sourceId ? monitored - src.m_channelOffset : -1;
    if (src.m_kind == DEV_SPIKE_SEP && !owner.m_bEmulatorPresent && monitored >= 0 && monitored < channels) {
      const float* row = work + std::size_t(monitored) * S;
      const float* filtered = outSamples + std::size_t(monitored) * S;
      if (SamplesToTimDacFn dac = owner.m_samplesToTimDac) {
        src.m_dacWords.resize(std::size_t(S));
        for (int n = 0; n < S; ++n) src.m_dacWords[n] = divaro::dacWord(filtered[n]);
        dac(src.m_dacWords.data(), S);
      }
      if (S < 8192 && owner.m_bAudioEnabled.load()) {
        const int mode = owner.m_audioMonitorMode.load();
        // Mode 1 plays the filtered signal, mode 2 the referenced input row.
        if (mode == 1) owner.Audio().Feed(filtered, std::size_t(S));
        if (mode == 2) owner.Audio().Feed(row, std::size_t(S));
      }
    }
    byteorder::storeLe16(out + 2, std::uint16_t(values * 2));
  }
  for (DataPool* pool : src.m_outputPools) src.m_owner.WriteCounted(pool, out);
}

// ---------------------------------------------------------------- DivaroSource

DivaroSource::DivaroSource(Divaro& owner, std::uint16_t kind, std::uint8_t sourceId, int channels, int channelOffset)
    : Source(kind, sourceId),
      m_owner(owner),
      m_kind(kind),
      m_channelCount(std::clamp(channels, 0, divaro::kMaxChannels)),
      m_channelOffset(channelOffset),
      m_output(kOutputBufferBytes) {
  for (auto& e : m_enable) e = 1;
  m_thread = std::make_unique<DivaroThread>(*this);
}

// The worker uses this object's buffers and filter bank, so it is ended before any other member is
// destroyed.
DivaroSource::~DivaroSource() { m_thread.reset(); }

// Returns 0 when the source is unknown or has no input. The hold must last until the id is read,
// since the pointers lead into the shared topology.
std::uint8_t DivaroSource::GetInputSourceId() const {
  VDPStateMachine* m = m_owner.StateMachine();
  const auto hold = m->Acquire();
  const TopologySource* s = m->GetTopology().FindSource(m_sourceId);
  return s && s->upstream && s->upstream->start ? s->upstream->start->id : 0;
}

// Spike and FP sources take their input rate from the settings, while AI filters use the rate of
// their actual input source. Only FP has an output rate that differs from its input rate.
void DivaroSource::ConfigureBank() {
  switch (m_kind) {
    case DEV_SPIKE_SEP:
      m_bank.Configure(DEV_SPIKE_SEP, m_channelCount, m_owner.m_inputRate, m_owner.m_inputRate);
      break;
    case DEV_LFP_SEP:
      m_bank.Configure(DEV_LFP_SEP, m_channelCount, m_owner.m_inputRate, m_owner.m_fpOutputRate);
      break;
    default:
      m_bank.Configure(DEV_AI_FILTER, m_channelCount, m_rateIn, m_rateIn);
      break;
  }
}

// Works on a copy in which the fields fixed by the kind are forced: spikes always have the
// highpass and never the power-line filter, FP always has the lowpass, and AI never has the
// power-line filter. The caller's record stays as requested.
bool DivaroSource::ApplyFilterRecord(std::uint16_t channel, const FilterRecord& record) {
  // A filter command can arrive before arming has set up the bank.
  if (!m_bank.IsConfigured()) ConfigureBank();
  FilterRecord r = record;
  if (m_kind == DEV_SPIKE_SEP) {
    r.highpassEnable = true;
    r.powerLineEnable = false;
  }
  if (m_kind == DEV_LFP_SEP) r.lowpassEnable = true;
  if (m_kind == DEV_AI_FILTER) r.powerLineEnable = false;
  return m_bank.SetChannelFilter(m_kind, channel, r.lowpassEnable, r.lowpassType, r.lowpassPoles, r.lowpassCutoff,
                                 r.highpassEnable, r.highpassType, r.highpassPoles, r.highpassCutoff,
                                 r.powerLineEnable, r.powerLineFreq, r.powerLineHarmonics,
                                 r.powerLineAdaptive) == 0;
}

// Readies the source for a run and returns false, with a log message, when it is missing from the
// topology or has no input. The order matters: the input must be known before the rate, the rate
// before the bank is configured, and the bank before the channel filters are set.
bool DivaroSource::ArmSource() {
  VDPStateMachine* m = m_owner.StateMachine();
  VornusDeviceClientIF* vif = m_owner.Interface();
  int channels = 0, offset = 0;
  {
    const auto hold = m->Acquire();
    const TopologySource* s = m->GetTopology().FindSource(m_sourceId);
    if (!s) {
      vif->LogMessage(FormatText("Divaro Source %d does not exist", m_sourceId).c_str());
      return false;
    }
    if (!s->upstream || !s->upstream->start) {
      vif->LogMessage(FormatText("Divaro Source %d has no incoming connections.", m_sourceId).c_str());
      return false;
    }
    m_inputSourceId = s->upstream->start->id;
    channels = s->numChannels;
    const auto& entries = s->upstream->map.Entries();
    // Start channels count from 1 and the offset from 0: a map starting at channel 33 gives 32, an
    // empty map gives 0.
    offset = entries.empty() ? 0 : std::max(0, int(entries.front().startChannel) - 1);
  }
  m_thread->Attach(vif->GetInputDataPool(m_sourceId));
  m_channelCount = std::clamp(channels, 0, divaro::kMaxChannels);
  m_channelOffset = offset;
  if (m_kind == DEV_AI_FILTER) {
    m_rateIn = inputRateHz(m->GetSourceSamplingFreq(m_inputSourceId));
    // The rate again, but not the default filter record: that would put
    // back, at every arming, a filter the user has replaced since.
    ReportDefaults(false);
  } else {
    m_rateIn = m_owner.m_inputRate;
  }
  // ProcessBlock uses this to shift FP timestamps. It is a whole number: a million ticks per
  // second at 40000 Hz give 25. A rate that is not positive falls back to 25, which also avoids
  // dividing by zero.
  m_ticksPerSample = m_rateIn > 0 ? int(std::int64_t(m_owner.TimestampFreq()) / m_rateIn) : 25;
  {
    const auto hold = m->Acquire();
    const VDPHeader* cmd = m->GetCollector().GetCmd(m_sourceId, 0, p::ENABLE, 0);
    const VDPHeader* cfg = m->GetCollector().GetCfg(m_sourceId, p::ENABLE);
    // A collected command wins over the configured value, and with neither the source is on.
    std::uint8_t flag = 1;
    if (cmd && cmd->m_wLength > 0)
      flag = payloadOf(cmd)[0];
    else if (cfg)
      flag = reinterpret_cast<const std::uint8_t*>(cfg)[8];
    m_enable[0] = flag;
  }
  // The pools are fetched at each arming and then used by the worker without another lookup.
  m_outputPools = vif->GetOutputDataPools(m_sourceId);
  ConfigureBank();
  for (int ch = 1; ch <= m_channelCount; ++ch) {
    std::array<std::uint8_t, kFilterParamsBytes> bytes{};
    m->GetFilterParams(m_sourceId, std::uint16_t(ch), bytes);
    ApplyFilterRecord(std::uint16_t(ch), *FilterRecord::Read(bytes));
  }
  return m_kind == DEV_SPIKE_SEP || m_kind == DEV_LFP_SEP || m_kind == DEV_AI_FILTER;
}

// Writes what the rest of the system must know about this source into the configuration pool: its
// rate, its channel names and, if asked, its default filter. Without a pool only the log line is
// produced.
void DivaroSource::ReportDefaults(bool filterRecord) {
  VornusDeviceClientIF* vif = m_owner.Interface();
  VDPStateMachine* m = m_owner.StateMachine();
  DataPool* config = vif->GetConfigDataPool();
  const std::uint8_t input = GetInputSourceId();
  double rate = 0;
  // An FP source announces the rate it puts out; the other kinds pass on their input's rate
  // unchanged.
  if (m_kind == DEV_LFP_SEP)
    rate = m_owner.m_fpOutputRate;
  else if (const double in = m->GetSourceSamplingFreq(input); wholeHz(in))
    rate = in;
  else
    rate = 40000;  // one the client cannot convert counts as absent
  if (config) config->WriteVDP(vdp::buildCfg({.sourceId = m_sourceId, .parameterId = p::SAMPLING_FREQ,
                                              .value = vdp::cfgDouble(rate)})
                                   .data());
  const char* line = m_kind == DEV_SPIKE_SEP ? "Divaro: spike sampling freq on source %d = %d Hz"
                     : m_kind == DEV_LFP_SEP ? "Divaro: FP downsampling rate on source %d = %d Hz"
                                             : "AI Filter: freq on source %d = %d Hz";
  vif->LogMessage(FormatText(line, m_sourceId, int(rate)).c_str());

  int trodality = 1;
  {
    const auto hold = m->Acquire();
    if (const VDPHeader* cfg = m->GetCollector().GetCfg(m_sourceId, p::TRODALITY))
      trodality = int(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + 8));
  }
  // The digit count depends on this source's own channels, not on the offset. That cuts nothing
  // off, since %02d is a minimum width: the first channel of a 32-channel source with offset 100
  // becomes SPKC101.
  const char* pattern = namePattern(m_kind, trodality, m_channelCount > 99);
  for (int k = 1; k <= m_channelCount && config; ++k) {
    const std::string name = pattern ? FormatText(pattern, m_channelOffset + k) : std::string();
    vdp::Cmd cmd{.sourceId = m_sourceId, .parameterId = p::CHANNEL_NAME, .channel = std::uint16_t(k)};
    if (auto v = vdp::buildCmdText(cmd, name.c_str())) config->WriteVDP(v->data());
    if (m_kind == DEV_SPIKE_SEP) {
      const std::uint8_t zero[2] = {0, 0};
      // The same command is sent again with another parameter id, so source and channel carry
      // over. Spike channels thus start with recording off.
      cmd.parameterId = p::RECORD_ENABLE;
      if (auto v = vdp::buildCmd(cmd, zero)) config->WriteVDP(v->data());
    }
  }
  if (!filterRecord) return;
  const FilterRecord& record = m_kind == DEV_SPIKE_SEP ? m_owner.m_spikeDefault
                               : m_kind == DEV_LFP_SEP ? m_owner.m_fpDefault
                                                       : m_owner.m_aiDefault;
  const auto bytes = record.Bytes();
  vdp::Cmd cmd{.sourceId = m_sourceId, .parameterId = p::FILTER_PARAMS, .channel = 0};
  if (auto v = vdp::buildCmd(cmd, bytes); v && config) config->WriteVDP(v->data());
}

// ---------------------------------------------------------------- Divaro

Divaro::Divaro(VornusDeviceClientIF* vornusIF, DivaroUi ui, std::function<std::unique_ptr<os::AudioSink>()> makeSink)
    : DeviceClient(vornusIF, "Divaro"),
      m_ui(std::move(ui)),
      m_audio(std::move(makeSink), [this](const std::string& text) { Show(text); }) {
  // These are starting values. ReportDefaults replaces the spike and FP records with the settings
  // before any source of that kind announces its filter.
  m_spikeDefault = {.highpassEnable = true, .highpassType = 2, .highpassPoles = 4, .highpassCutoff = 300.0f,
                    .lowpassEnable = false, .lowpassType = 2, .lowpassPoles = 2, .lowpassCutoff = 6000.0f};
  m_fpDefault = {.highpassEnable = false, .highpassType = 2, .highpassPoles = 2, .highpassCutoff = 10.0f,
                 .lowpassEnable = true, .lowpassType = 2, .lowpassPoles = 4, .lowpassCutoff = 200.0f};
  m_aiDefault = {.highpassEnable = false, .highpassType = 2, .highpassPoles = 2, .highpassCutoff = 10.0f,
                 .lowpassEnable = false, .lowpassType = 2, .lowpassPoles = 2, .lowpassCutoff = 250.0f};
}

Divaro::~Divaro() {
  // The workers and the monitor call into this object: they stop first.
  Pause();
  StopData();
  if (m_bAudioEnabled) m_audio.Close();
  RemoveAllSources();
  m_pSettings.reset();
}

// Without a user interface the text goes to the log as a warning, so a failure still leaves a
// trace.
void Divaro::Show(const std::string& text) {
  if (m_ui.show)
    m_ui.show(text);
  else
    m_pVornusIF->LogWarning(text.c_str());
}

// Without a dialog the answer is no, and the log shows the question with that answer.
bool Divaro::AskYesNo(const std::string& text) {
  if (m_ui.askYesNo) return m_ui.askYesNo(text);
  m_pVornusIF->LogWarning((text + " - No").c_str());
  return false;
}

// Called once for each device served. Only the first call reads the settings and starts the
// client; later ones add their id and look at the audio device again. Other device ids give -1 and
// change nothing.
std::int32_t Divaro::Define(std::uint16_t deviceId, const char* settingsXml) {
  if (deviceId != DEV_SPIKE_SEP && deviceId != DEV_LFP_SEP && deviceId != DEV_AI_FILTER) return -1;
  m_servedDevices.push_back(deviceId);
  if (m_defineCount++ == 0) {
    RemoveAllSources();
    m_pSettings = std::make_unique<DivaroSettings>();
    m_pSettings->FromXml(settingsXml);
    m_bAutoAck = false;
    Start();
  }
  if (m_pSettings && m_pSettings->m_audioMonitorMode != 0) {
    m_audioMonitorMode = m_pSettings->m_audioMonitorMode;
    // Monitoring counts as enabled only if the device really opened; ProcessBlock tests this flag
    // before feeding it.
    m_bAudioEnabled = m_audio.Open(40000) == 0;
  } else {
    m_bAudioEnabled = false;
  }
  return 0;
}

namespace {

// The settings members a kind's FILTER_PARAMS fields stand for; null where
// the kind has no member (a filter that always runs, power-line fields of
// kinds without a canceller).
struct FilterSettingsBinding {
  bool* highpassEnable;
  int* highpassType;
  int* highpassPoles;
  float* highpassCutoff;
  bool* lowpassEnable;
  int* lowpassType;
  int* lowpassPoles;
  float* lowpassCutoff;
  bool* powerLineEnable;
  int* powerLineFreq;
  int* powerLineHarmonics;
  bool* powerLineAdaptive;
};

// The pointers are listed by position, so their order must follow the struct. Two swapped members
// of the same type would compile and quietly exchange their settings.
FilterSettingsBinding bindingOf(std::uint16_t kind, DivaroSettings& s) {
  switch (kind) {
    case DEV_SPIKE_SEP:
      return {nullptr, &s.m_highpassFilterType, &s.m_highpassPoles, &s.m_highpassFreq,
              &s.m_bSpikeLowpass, &s.m_spikeLowpassFilterType, &s.m_spikeLowpassPoles, &s.m_spikeLowpassFreq,
              nullptr, nullptr, nullptr, nullptr};
    case DEV_LFP_SEP:
      return {&s.m_bEnableHighpassFilterFP, &s.m_highpassFilterTypeFP, &s.m_highpassPolesFP, &s.m_highpassFreqFP,
              nullptr, &s.m_lowpassFilterType, &s.m_lowpassPoles, &s.m_lowpassFreq,
              &s.m_bEnablePLIFilterFP, &s.m_PLIFilterFreqFP, &s.m_PLINumHarmonicsFP, &s.m_PLIAdaptiveHarmonicsFP};
    default:
      return {&s.m_bEnableHighpassFilterAI, &s.m_highpassFilterTypeAI, &s.m_highpassPolesAI, &s.m_highpassFreqAI,
              &s.m_bEnableLowpassFilterAI, &s.m_lowpassFilterTypeAI, &s.m_lowpassPolesAI, &s.m_lowpassFreqAI,
              nullptr, nullptr, nullptr, nullptr};
  }
}

// A null member is skipped on writing, and load gives the caller's substitute on reading, so the
// callers need no test for each kind.
template <class T>
void store(T* member, T value) {
  if (member) *member = value;
}
template <class T>
T load(const T* member, T absent) {
  return member ? *member : absent;
}

}  // namespace

void Divaro::TakeDefaultsFromSettings(std::uint16_t kind) {
  if (kind != DEV_SPIKE_SEP && kind != DEV_LFP_SEP) return;  // the AI default keeps its creation values
  const FilterSettingsBinding b = bindingOf(kind, *m_pSettings);
  FilterRecord& r = kind == DEV_SPIKE_SEP ? m_spikeDefault : m_fpDefault;
  // The spike highpass and the FP lowpass have no switch in the settings. Their pointer is null
  // and load answers true, since these filters always run.
  r.highpassEnable = load(b.highpassEnable, true);
  r.highpassType = *b.highpassType;
  // A stored pole count of 1 is taken as 2, but only for the filter that always runs in each kind.
  r.highpassPoles = kind == DEV_SPIKE_SEP ? polesOf(*b.highpassPoles) : *b.highpassPoles;
  r.highpassCutoff = *b.highpassCutoff;
  r.lowpassEnable = load(b.lowpassEnable, true);
  r.lowpassType = *b.lowpassType;
  r.lowpassPoles = kind == DEV_LFP_SEP ? polesOf(*b.lowpassPoles) : *b.lowpassPoles;
  r.lowpassCutoff = *b.lowpassCutoff;
  // The power-line pointers are null for spikes and may be followed only for FP.
  if (kind == DEV_LFP_SEP) {
    r.powerLineEnable = *b.powerLineEnable;
    r.powerLineFreq = *b.powerLineFreq;
    r.powerLineHarmonics = *b.powerLineHarmonics;
    r.powerLineAdaptive = *b.powerLineAdaptive;
  }
}

// Settings exist once per kind, not per channel, so a record accepted for one channel becomes the
// saved value for the whole kind.
void Divaro::StoreFilterSettings(std::uint16_t kind, const FilterRecord& r) {
  if (!m_pSettings) return;
  const FilterSettingsBinding b = bindingOf(kind, *m_pSettings);
  store(b.highpassEnable, r.highpassEnable);
  store(b.highpassType, r.highpassType);
  store(b.highpassPoles, r.highpassPoles);
  store(b.highpassCutoff, r.highpassCutoff);
  store(b.lowpassEnable, r.lowpassEnable);
  store(b.lowpassType, r.lowpassType);
  store(b.lowpassPoles, r.lowpassPoles);
  store(b.lowpassCutoff, r.lowpassCutoff);
  store(b.powerLineEnable, r.powerLineEnable);
  store(b.powerLineFreq, r.powerLineFreq);
  store(b.powerLineHarmonics, r.powerLineHarmonics);
  store(b.powerLineAdaptive, r.powerLineAdaptive);
}

bool Divaro::ReportDefaults() {
  // Only the first call creates sources; another pass would add each of them a second time.
  if (m_reportDefaultsCount++ != 0) return true;
  DeviceClient::ReportDefaults();
  if (!m_pSettings) return true;
  for (std::uint8_t id : MySourceIds()) {
    std::uint16_t kind = 0;
    int channels = 0, offset = 0;
    {
      // The topology is held just long enough to copy what is needed. Creating and announcing the
      // source happens after the hold has ended.
      const auto hold = m_pStateMachine->Acquire();
      const TopologySource* s = m_pStateMachine->GetTopology().FindSource(id);
      if (!s || !s->device) continue;
      kind = s->device->id;
      channels = s->numChannels;
      if (s->upstream && !s->upstream->map.Entries().empty())
        offset = std::max(0, int(s->upstream->map.Entries().front().startChannel) - 1);
    }
    auto* source = new DivaroSource(*this, kind, id, channels, offset);
    // The rates and default records must be in place before source->ReportDefaults below, which
    // announces them.
    m_inputRate = m_pSettings->m_inputSamplingRate;
    m_fpOutputRate = m_pSettings->m_downsamplingRate;
    if (kind == DEV_SPIKE_SEP) {
      TakeDefaultsFromSettings(kind);
      m_audioMonitorMode = m_pSettings->m_audioMonitorMode;
    }
    if (kind == DEV_LFP_SEP) TakeDefaultsFromSettings(kind);
    source->ReportDefaults();
    AddSource(source);
  }
  return true;
}

// Looks up the DAC entry point for the hardware family. On every early return m_samplesToTimDac
// stays null, which ProcessBlock takes as no DAC, and the next arming tries again.
void Divaro::BindTimingModule() {
  const int family = m_pVornusIF->GetHardwareFamily();
  const char* name = TimingModuleOfFamily(family);
  if (!name) return;
  // Timing modules sit beside the server, never found through a search path.
  auto folder = os::programFolder();
  if (!folder) {
    Show(FormatText("Fatal error: Couldn't load '%s.' SType = %d", name, family));
    return;
  }
  auto module = os::Module::open(*folder + "/" + name, os::Module::Check::Safety);
  if (!module) {
    Show(FormatText("Fatal error: Couldn't load '%s.' SType = %d", name, family));
    return;
  }
  // A module must offer both functions to be accepted, though only the second is kept for calling.
  if (!module->symbol("ResetTIMDAC")) return;  // the module is released with `module`
  auto samples = module->symbol("SamplesToTIMDAC");
  if (!samples) return;
  // Bound for good: the entry points stay valid while the module is held.
  m_samplesToTimDac = reinterpret_cast<SamplesToTimDacFn>(*samples);
  m_timingModule = std::move(*module);
}

bool Divaro::Arm() {
  DeviceClient::Arm();
  if (!m_pSettings) {
    m_pVornusIF->LogWarning("Divaro Device Client not Defined!");
    return false;
  }
  // Repeated calls succeed without arming again until StopData sets the counter back to zero.
  if (m_armCount++ >= 1) return true;
  m_startDataCount = 0;
  if (m_pSettings->m_bLog) m_pVornusIF->LogMessage("Divaro Device Client arming...");
  bool any = false;
  {
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    any = !m_sources.empty();
  }
  if (!any) {
    m_pVornusIF->LogMessage("No Sources on Divaro Device - shutting down");
    // The settings stay: the next save of the server's document writes them.
    StopData();
    if (m_bAudioEnabled) m_audio.Close();
    // The base class is called directly because this class's own Shutdown would discard the
    // settings.
    DeviceClient::Shutdown();
    return true;
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    // A source that cannot be armed logs its reason and does not keep the others from arming.
    for (Source* s : m_sources) static_cast<DivaroSource*>(s)->ArmSource();
  }
  if (!m_samplesToTimDac) BindTimingModule();
  {
    const auto hold = m_pStateMachine->Acquire();
    // ProcessBlock feeds neither the DAC nor the monitor while an emulator is in the topology.
    m_bEmulatorPresent = m_pStateMachine->GetTopology().FindDevice(DEV_AD_EMULATOR) != nullptr;
  }
  return true;
}

bool Divaro::StartData() {
  if (m_startDataCount++ != 0) return true;
  // The monitor starts before the workers so that the first blocks find it cleared and ready.
  if (m_audioMonitorMode != 0) m_audio.Start();
  std::lock_guard<std::recursive_mutex> g(m_csSources);
  for (Source* s : m_sources) static_cast<DivaroSource*>(s)->m_thread->Start();
  return true;
}

// The workers are paused before the monitor stops, because Feed restarts a stopped monitor.
// Clearing both counters lets the next Arm and StartData do their work again. The destructor and
// Shutdown come through here too, even when no data was running.
bool Divaro::StopData() {
  {
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    for (Source* s : m_sources) static_cast<DivaroSource*>(s)->m_thread->Pause();
  }
  m_startDataCount = 0;
  m_armCount = 0;
  if (m_audioMonitorMode != 0 && m_audio.IsStarted()) {
    m_audio.Stop();
    m_pVornusIF->LogMessage(FormatText("Divaro: audio monitor played %llu blocks, %llu underruns",
                                       static_cast<unsigned long long>(m_audio.BlocksPlayed()),
                                       static_cast<unsigned long long>(m_audio.Underruns()))
                                .c_str());
  }
  return true;
}

bool Divaro::Shutdown() {
  StopData();
  if (m_bAudioEnabled) m_audio.Close();
  m_pSettings.reset();
  return DeviceClient::Shutdown();
}

const char* Divaro::GetSettingsXml() { return m_pSettings ? m_pSettings->ToXml() : nullptr; }

// Answers by changing the request itself: the subtype starts as an acknowledgement and each failed
// check replaces it. The parameter id sits in m_wChannel, while the channel the command is about
// comes from cmdChannel. For most parameters a source not served here leaves the acknowledgement
// as it is.
bool Divaro::HandleCommand(VDPHeader* request) {
  request->m_cSubType = VDPSUBTYPE_ACK;
  const std::uint16_t channel = cmdChannel(request);
  const auto value = payloadOf(request);
  DivaroSource* src = FindDivaroSource(request->m_cSourceId);
  switch (request->m_wChannel) {
    case p::ENABLE:
      if (src && src->m_channelCount > 0) {
        // Channel 0 is allowed and switches the whole source; channels count from 1, so the count
        // itself is still a valid index.
        if (channel > src->m_channelCount)
          request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
        else if (value.empty())
          request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;  // no flag to read
        else
          src->m_enable[channel] = value[0];
      }
      break;
    case p::SELECT_SRCCHAN:
      if (!src || src->m_kind != DEV_SPIKE_SEP) return true;  // no timestamp
      if (channel < 1 || channel > src->m_channelCount)
        request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
      else {
        // The channel is stored before the source because ProcessBlock reads them the other way
        // round. A worker that sees the new source therefore also sees its channel.
        m_audioMonitorChannel = src->m_channelOffset + channel - 1;
        m_audioMonitorSource = src->m_sourceId;
      }
      break;
    case p::FILTER_PARAMS:
      if (src && src->m_channelCount > 0) {
        if (channel > src->m_channelCount) {
          request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
          break;
        }
        const std::optional<FilterRecord> record = FilterRecord::Read(value);
        if (!record) {
          request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
          break;
        }
        // The first filter command may configure the bank, and for an AI filter that needs the
        // input rate, which otherwise only arming would fill in.
        if (src->m_kind == DEV_AI_FILTER && !src->m_bank.IsConfigured())
          src->m_rateIn = inputRateHz(m_pStateMachine->GetSourceSamplingFreq(src->GetInputSourceId()));
        if (!src->ApplyFilterRecord(channel, *record)) {
          request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
          break;
        }
        // Reached only when the bank has accepted the record, so a refused filter never gets into
        // the saved settings.
        StoreFilterSettings(src->m_kind, *record);
      }
      break;
    case p::DIGITAL_REFERENCE:
      if (src) {
        const std::optional<std::int32_t> code = payloadInt(request);
        if (!code) {
          request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;  // a short code is no code 0
          break;
        }
        // The workers hold the referencing lock for a whole block, so this waits for a block in
        // progress to finish.
        std::lock_guard<std::mutex> g(m_csReferencing);
        request->m_cSubType = divaro::setDigitalReference(src->m_ref, channel, *code, src->m_channelCount);
      }
      break;
    default:
      request->m_cSubType = VDPSUBTYPE_NACK_NA;
      break;
  }
  StampReply(request);
  return true;
}

bool Divaro::HandleConfig(VDPHeader* request) {
  if (!DeviceClient::HandleConfig(request)) return false;
  if (request->m_wChannel != p::SAMPLING_FREQ) return true;
  const double value = std::bit_cast<double>(byteorder::loadLe64(reinterpret_cast<const std::uint8_t*>(request) + 8));
  // Adding a half rounds to the nearest whole rate: 999.6 becomes 1000. NaN or a value too large
  // for an int is refused here, before any setting is touched.
  const std::optional<int> converted = wholeHz(value + 0.5);
  if (!converted) {
    request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
    return true;
  }
  const int rate = *converted;
  std::string name;
  {
    const auto hold = m_pStateMachine->Acquire();
    // The name is copied because the topology must not be read once the hold has ended.
    if (const TopologySource* s = m_pStateMachine->GetTopology().FindSource(request->m_cSourceId)) name = s->name;
  }
  // A new rate overrides the setting only for sources whose name begins with FP, and a rate of
  // 40000 never does. The warning goes out before the assignment because it prints the old value
  // next to the new one.
  if (m_pSettings && rate != 40000 && rate != m_pSettings->m_downsamplingRate && name.rfind("FP", 0) == 0) {
    m_pVornusIF->LogWarning(FormatText("Overriding default FP downsampling rate (%d Hz) with setting of %d Hz.",
                                       m_pSettings->m_downsamplingRate, rate)
                                .c_str());
    m_pSettings->m_downsamplingRate = rate;
    m_fpOutputRate = rate;
  }
  request->m_cSubType = VDPSUBTYPE_ACK;
  return true;
}

// ---------------------------------------------------------------- settings dialogs

bool Divaro::ShowSpikeDialog(void* parent) {
  // The dialog edits a copy, so cancelling, or having no dialog at all, leaves the settings
  // untouched.
  divaro_dialog::SpikeValues v = divaro_dialog::spikeFrom(*m_pSettings);
  if (!m_ui.editSpike || !m_ui.editSpike(parent, v)) return false;
  DivaroSettings& s = *m_pSettings;
  divaro_dialog::spikeTo(v, s);
  if (s.m_highpassPoles == 1) s.m_highpassPoles = 2;
  TakeDefaultsFromSettings(DEV_SPIKE_SEP);
  const int current = m_audioMonitorMode;
  // The question comes up only when monitoring goes from off to on. After a no, the audio mode
  // stays off while the filter changes made above remain.
  if (current != 0 || v.audioMode == 0) {
    s.m_audioMonitorMode = v.audioMode;
    m_audioMonitorMode = v.audioMode;
  } else if (AskYesNo("Audio monitoring should be enabled for live data only. Do not enable if you are using a test "
                      "wav file playing through the Synaptra system computer audio output.  Do you want to enable "
                      "audio monitoring?")) {
    s.m_audioMonitorMode = v.audioMode;
    m_audioMonitorMode = v.audioMode;
    m_bAudioEnabled = m_audio.Open(40000) == 0;
    // If the device does not open, the running mode returns to off but the settings keep the
    // user's choice.
    if (!m_bAudioEnabled) m_audioMonitorMode = 0;
  }
  return true;
}

bool Divaro::ShowFpDialog(void* parent, bool& restartAsked) {
  divaro_dialog::FpValues v = divaro_dialog::fpFrom(*m_pSettings);
  if (!m_ui.editFp || !m_ui.editFp(parent, v)) return false;
  // A restart matters only if the rate differs from the one in use and VornControl is running.
  // Declining returns before fpTo, so none of the dialog's other changes are taken either.
  if (v.downsampledRate != m_fpOutputRate && os::PresenceLock::exists("VornControl")) {
    if (!AskYesNo("Changing the downsample rate requires restarting VornControl.  Continue?")) return false;
    restartAsked = true;
  }
  DivaroSettings& s = *m_pSettings;
  divaro_dialog::fpTo(v, s);
  if (s.m_lowpassPoles == 1) s.m_lowpassPoles = 2;
  m_fpOutputRate = s.m_downsamplingRate;
  TakeDefaultsFromSettings(DEV_LFP_SEP);
  return true;
}

bool Divaro::ShowAiDialog(void* parent) {
  divaro_dialog::AiValues v = divaro_dialog::aiFrom(*m_pSettings);
  if (!m_ui.editAi || !m_ui.editAi(parent, v)) return false;
  divaro_dialog::aiTo(v, *m_pSettings);
  return true;
}

// The ids are collected first and each source is looked up again, because the topology is released
// in between and a source may have gone by then.
void Divaro::ReannounceDevice(std::uint16_t deviceId) {
  std::vector<std::uint8_t> ids;
  {
    const auto hold = m_pStateMachine->Acquire();
    for (const auto& [id, source] : m_pStateMachine->GetTopology().Sources())
      if (source->device && source->device->id == deviceId) ids.push_back(id);
  }
  for (std::uint8_t id : ids) {
    int channels = 0, offset = 0;
    {
      const auto hold = m_pStateMachine->Acquire();
      const TopologySource* s = m_pStateMachine->GetTopology().FindSource(id);
      if (!s) continue;
      channels = s->numChannels;
      if (s->upstream && !s->upstream->map.Entries().empty())
        offset = std::max(0, int(s->upstream->map.Entries().front().startChannel) - 1);
    }
    // A temporary source is enough to write the announcements; the registered one, with its worker
    // and filters, is not touched.
    DivaroSource context(*this, deviceId, id, channels, offset);
    context.ReportDefaults();
  }
}

bool Divaro::ShowSettingsDialog(void* parentWindow, std::uint16_t deviceId) {
  if (!m_pSettings) return false;
  bool created = false;
  // Kept in a local variable so that the name exists while the dialog is open and the changes are
  // being announced.
  auto flag = os::PresenceLock::create("VornusIsDisplayingDevSettingsDlg", created);
  bool restartAsked = false;
  bool confirmed = false;
  switch (deviceId) {
    case DEV_SPIKE_SEP:
      confirmed = ShowSpikeDialog(parentWindow);
      break;
    case DEV_LFP_SEP:
      confirmed = ShowFpDialog(parentWindow, restartAsked);
      break;
    case DEV_AI_FILTER:
      confirmed = ShowAiDialog(parentWindow);
      break;
    default:
      break;
  }
  if (!confirmed) return false;
  ReannounceDevice(deviceId);
  if (restartAsked) Show("Please close and restart VornControl.");
  return true;
}

// ---------------------------------------------------------------- the exports' state

namespace divaro {

namespace {
Divaro* g_instance = nullptr;
int g_references = 0;
}  // namespace

// All callers share one client: only the first call uses its arguments, later ones get the same
// object and raise the count. If construction throws, the exception stops here and the caller gets
// null, but the reference is still counted.
DeviceClient* createDeviceClient(VornusDeviceClientIF* vornusIF, const DivaroUi& ui) {
  if (!g_instance) {
    try {
      g_instance = new Divaro(vornusIF, ui);
    } catch (...) {
      g_instance = nullptr;
    }
  }
  ++g_references;
  return g_instance;
}

void deleteDeviceClient() {
  const int before = g_references--;
  // The value before the decrement decides: at 1 the last user has left and the client is deleted.
  // Clearing the pointer lets a later create build a new one.
  if (before <= 1) {
    delete g_instance;
    g_instance = nullptr;
  }
}

int referenceCount() { return g_references; }
Divaro* sharedInstance() { return g_instance; }

}  // namespace divaro

bool Divaro::AddLosses(LossCounters& losses) {
  // Losses are gathered in a local first. If the base class or the walk over the sources reports
  // failure, the caller's counters keep their old values instead of a partial sum.
  LossCounters mine;
  if (!DeviceClient::AddLosses(mine) || !TryForEachSource([&](Source& s) {
        if (auto& t = static_cast<DivaroSource&>(s).m_thread) mine.lostVDPs += t->GetLostVDPs();
      }))
    return false;
  losses += mine;
  return true;
}
