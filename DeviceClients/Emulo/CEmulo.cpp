/*
 * Produces continuous analog blocks for its sources without acquisition hardware, either computed
 * or replayed from a .ddt file. Define reads the settings, ReportDefaults builds the sources from
 * the topology and requests their default parameters, Arm takes rate and parameters from the state
 * machine and lays out the block, and StartData lets one worker per source run. At each timer wake
 * a worker works out from the clock how many samples are due and writes them to the output pools.
 * Commands and workers share a source's generator, gains and channel switches under m_params, and
 * the sources share one file reader with its own mutex.
 */
#include "CEmulo.h"

#include "EmuloDevDlg.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/state/StateCollector.h"
#include "vornlib/packets/VDPDump.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/framework/RequestPayload.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace p = vdp_param;
using namespace emulo;

namespace {

// The 32-bit value of a source parameter: the channel-0 Cmd when it carries
// at least two words, else the Cfg; none when the state holds neither.
std::optional<std::uint32_t> sourceWord(VDPStateMachine& machine, std::uint8_t source, std::uint16_t parameterId) {
  // The packet pointers lead into the collector, so the value is copied out while hold is still in
  // scope.
  const auto hold = machine.Acquire();
  const StateCollector& state = machine.GetCollector();
  if (const VDPHeader* cmd = state.GetCmd(source, 0, parameterId, 0))
    if (const auto word = payloadInt(cmd)) return std::uint32_t(*word);
  if (const VDPHeader* cfg = state.GetCfg(source, parameterId))
    return byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::cfg::kValue);
  return std::nullopt;
}

// Looks at the first payload byte only, so a one-word Cmd is enough here, unlike in sourceWord. A
// source about which the state says nothing counts as enabled.
bool sourceEnabled(VDPStateMachine& machine, std::uint8_t source) {
  const auto hold = machine.Acquire();
  const StateCollector& state = machine.GetCollector();
  if (const VDPHeader* cmd = state.GetCmd(source, 0, p::ENABLE, 0); cmd && cmd->m_wLength > 0)
    return payloadOf(cmd)[0] != 0;
  if (const VDPHeader* cfg = state.GetCfg(source, p::ENABLE))
    return reinterpret_cast<const std::uint8_t*>(cfg)[vdp_layout::cfg::kValue] != 0;
  return true;
}

// Without a config pool nothing is written, and the caller is not told.
void writeConfig(VornusDeviceClientIF* vornusIF, const VdpBuffer& vdp) {
  if (DataPool* config = vornusIF->GetConfigDataPool()) config->WriteVDP(vdp.data());
}

// Sends a parameter of the whole source as a request, so it comes back through HandleCommand like
// one from any other client. Floats travel as their bit pattern: 1.0f is 0x3F800000, stored as 00
// 00 80 3F.
void writeRequest(VornusDeviceClientIF* vornusIF, std::uint8_t source, std::uint16_t parameterId, std::uint32_t word) {
  std::uint8_t bytes[4];
  byteorder::storeLe32(bytes, word);
  auto vdp = vdp::buildCmd({.sourceId = source, .parameterId = parameterId, .subtype = VDPSUBTYPE_REQ}, bytes);
  if (vdp) writeConfig(vornusIF, *vdp);
}

// The number is padded to the source's width: channel 7 becomes WB07, or WB007 in a source of more
// than 99 channels. Other group sizes give null, which the caller turns into an empty name.
const char* namePattern(int trodality, bool wide) {
  switch (trodality) {
    case 1:
      return wide ? "WB%03d" : "WB%02d";
    case 2:
      return wide ? "STWB%03d" : "STWB%02d";
    case 4:
      return wide ? "TETWB%03d" : "TETWB%02d";
    default:
      return nullptr;
  }
}

// The unsigned parameter lets one comparison reject negative values too: -1 from a settings file
// arrives as 4294967295.
bool validMethod(std::uint32_t m) { return m <= kPlayDdt; }

}  // namespace

// --- worker ---------------------------------------------------------------

EmuloThread::EmuloThread(EmuloSource* source) : VornThread("Emulo Worker Thread"), m_source(source) {}

// The thread has to end here, while OnWake and m_source still exist for it.
EmuloThread::~EmuloThread() { StopAndWait(); }

bool EmuloThread::OnWake() {
  m_source->OnWake();
  return true;
}

// --- source ---------------------------------------------------------------

EmuloSource::EmuloSource(std::uint8_t sourceId, CEmulo* owner)
    : Source(kEmuloDeviceId, sourceId), m_owner(owner), m_worker(std::make_unique<EmuloThread>(this)) {
  // Seeding with the source id gives each source its own random sequence, the same one whenever
  // the source is created again.
  m_gen.rand.Seed(sourceId);
}

// The worker calls back into this source, so it goes before the other members are destroyed.
EmuloSource::~EmuloSource() { m_worker.reset(); }

void EmuloSource::Init(const EmuloSettings& settings, const TopologySource& record) {
  {
    std::lock_guard<std::mutex> g(m_params);
    // A method no generator knows (a hand-edited file) is the default one.
    m_gen.method = validMethod(static_cast<std::uint32_t>(settings.m_genMethod)) ? settings.m_genMethod : kSquareWave;
    m_gen.frequency = settings.m_dSqWvFreq;
    m_gen.noiseAmplitude = settings.m_dNoiseAmpl;
  }
  // SetChannels locks m_params itself, and a std::mutex must not be locked twice by one thread, so
  // the scope above has to end first.
  SetChannels(record.physicalStartingChan, record.numChannels);
  m_log.store(settings.m_bLog);

  VornusDeviceClientIF* vif = m_owner->GetVornusIF();
  // The range goes straight into the state machine, not through the config pool, as two 32-bit
  // words holding the bits of the minimum and then the maximum.
  const VdpBuffer range = vdp::buildCfg({.sourceId = m_sourceId,
                                         .parameterId = p::ADCINPUT_VOLTAGE_RANGE,
                                         .value = vdp::cfgWords(std::bit_cast<std::uint32_t>(settings.m_fMinADCVoltage),
                                                                std::bit_cast<std::uint32_t>(settings.m_fMaxADCVoltage))});
  m_owner->GetStateMachine()->Write(reinterpret_cast<const VDPHeader*>(range.data()));
  vif->LogMessage(FormatText("Emulo Setting voltage range on Source %d to %f - %f", m_sourceId,
                             settings.m_fMinADCVoltage, settings.m_fMaxADCVoltage)
                      .c_str());
}

void EmuloSource::ReportSourceDefaults() {
  VornusDeviceClientIF* vif = m_owner->GetVornusIF();
  int method;
  float frequency, noise;
  {
    // The values are copied so that m_params is free during the pool writes; ApplyCommand needs it
    // to handle the very requests sent below.
    std::lock_guard<std::mutex> g(m_params);
    method = m_gen.method;
    frequency = static_cast<float>(m_gen.frequency);
    noise = m_gen.noiseAmplitude;
  }
  writeRequest(vif, m_sourceId, p::EMULO_GENMETHOD, static_cast<std::uint32_t>(method));
  writeRequest(vif, m_sourceId, p::EMULO_GENFREQ, std::bit_cast<std::uint32_t>(frequency));
  writeRequest(vif, m_sourceId, p::EMULO_NOISE, std::bit_cast<std::uint32_t>(noise));
  writeRequest(vif, m_sourceId, p::LOGGING, m_log.load() ? 1 : 0);

  const int trodality = m_owner->GetStateMachine()->GetTrodality(m_sourceId, 0);
  const char* pattern = namePattern(trodality, m_channels > 99);
  for (int c = 0; c < m_channels; ++c) {
    const auto channel = static_cast<std::uint16_t>(c + 1);
    // The packet addresses channels from 1 within the source, while the name counts from the
    // physical starting channel. A source starting at 33 with single channels names its channel 1
    // WB33.
    const std::string name = pattern ? FormatText(pattern, m_firstChannel + c) : std::string();
    if (auto v = vdp::buildCmdText({.sourceId = m_sourceId, .parameterId = p::CHANNEL_NAME, .channel = channel},
                                   name.c_str()))
      writeConfig(vif, *v);
    const std::uint8_t off[2] = {0, 0};
    if (auto v = vdp::buildCmd({.sourceId = m_sourceId, .parameterId = p::RECORD_ENABLE, .channel = channel}, off))
      writeConfig(vif, *v);
  }
  vif->LogMessage(FormatText("Emulo Setting noise ampl on Source %d to %f", m_sourceId, noise).c_str());
}

// Brings the source in line with the state machine before a run. It rewrites the block and the
// sample counters without a lock against OnWake, so the worker must not be running.
void EmuloSource::Arm() {
  CEmulo& owner = *m_owner;
  VDPStateMachine& machine = *owner.GetStateMachine();
  VornusDeviceClientIF* vif = owner.GetVornusIF();
  const EmuloSettings& settings = *owner.GetSettings();

  m_enabled.store(sourceEnabled(machine, m_sourceId));
  {
    const auto hold = machine.Acquire();
    m_samplingRate = machine.GetCollector().GetSourceSamplingFreq(m_sourceId);
  }
  // Written as a negated comparison so that NaN falls back to 40000 as well.
  if (!(m_samplingRate > 0) || !RateConvertible(m_samplingRate)) m_samplingRate = 40000.0;
  if (m_log.load()) vif->LogMessage(FormatText("Emulo Source %d using sample rate %f", m_sourceId, m_samplingRate).c_str());

  // The state is read before m_params is taken, so the state's hold and m_params are not nested
  // here.
  const auto method = sourceWord(machine, m_sourceId, p::EMULO_GENMETHOD);
  const auto frequency = sourceWord(machine, m_sourceId, p::EMULO_GENFREQ);
  const auto noise = sourceWord(machine, m_sourceId, p::EMULO_NOISE);
  const auto logging = sourceWord(machine, m_sourceId, p::LOGGING);
  if (logging) m_log.store(*logging != 0);

  std::lock_guard<std::mutex> g(m_params);
  m_gen.timestampFreq = owner.TimestampFreq();
  m_gen.ticksPerSample = TicksPerSample(m_gen.timestampFreq, m_samplingRate);
  // What the state does not hold (yet: an Arm right after Define may come
  // before the echo of the defaults) or holds out of range keeps the source's
  // own values, from the settings and the commands since.
  if (method && validMethod(*method)) m_gen.method = static_cast<int>(*method);
  if (frequency && std::isfinite(std::bit_cast<float>(*frequency))) m_gen.frequency = std::bit_cast<float>(*frequency);
  if (noise && std::isfinite(std::bit_cast<float>(*noise))) m_gen.noiseAmplitude = std::bit_cast<float>(*noise);
  // Define opens the file only when the settings already ask for replay; this covers a method
  // switched to replay by command since then. The reader's mutex is taken inside m_params.
  if (m_gen.method == kPlayDdt && !owner.Reader().IsLoaded()) owner.LoadDdt(settings.m_strDDTPath);

  m_timerPeriod = kTimerPeriodMs;
  m_worker->SetWakeHandle(CreatePeriodicTimer(0, m_timerPeriod));

  // Generated and skipped samples together are the position since the start of data, so both must
  // begin each run at 0.
  m_generated = 0;
  m_skipped = 0;
  m_drops.store(0);
  m_droppedSamples.store(0);
  if (!SetUpBlock(m_samplingRate))
    vif->LogWarning(FormatText("Emulo Source %d has %d channels: no block holds them; it writes nothing", m_sourceId,
                               m_channels)
                        .c_str());
}

// Puts all channels back to enabled with gain 1. Clearing the block keeps OnWake idle until Arm
// has laid out one for the new channel count.
void EmuloSource::SetChannels(int firstChannel, int channels) {
  std::lock_guard<std::mutex> g(m_params);
  m_firstChannel = firstChannel;
  m_channels = channels;
  m_channelEnabled.assign(static_cast<std::size_t>(channels), 1);
  m_gains.assign(static_cast<std::size_t>(channels), 1.0f);
  m_block.clear();
}

// Writes the header fields that stay the same for the run and sizes the buffer for a full block.
// Returns false with an empty block when not even one sample per channel fits. Arm calls it with
// m_params held.
bool EmuloSource::SetUpBlock(double samplingRate) {
  m_samplesPerBlock = SamplesPerBlock(samplingRate, m_channels);
  m_scratch.assign(static_cast<std::size_t>(std::max(m_samplesPerBlock, 1)), 0.0f);
  if (m_samplesPerBlock == 0) {
    m_block.clear();
    return false;
  }
  m_block.assign(BlockBytes(m_samplesPerBlock, m_channels), 0);
  m_block[0] = VDPTYPE_ANALOG_DEMUX_CONT;
  m_block[1] = m_sourceId;
  byteorder::storeLe16(m_block.data() + vdp_layout::kChannel, static_cast<std::uint16_t>(m_channels));
  // Lengths count 16-bit words and a sample is a 32-bit float, hence the factor 2: 20 samples of
  // 32 channels make 1280 words.
  byteorder::storeLe16(m_block.data() + vdp_layout::kLengthWords,
                       static_cast<std::uint16_t>(m_samplesPerBlock * m_channels * 2));
  byteorder::storeLe16(m_block.data() + vdp_layout::kCount, static_cast<std::uint16_t>(m_samplesPerBlock));
  return true;
}

// Runs on the worker thread. The due count comes from the clock and not from the number of wakes,
// so a late wake is made up by a larger count.
void EmuloSource::OnWake() {
  if (!m_enabled.load() || m_block.empty()) return;
  const std::int64_t now = m_owner->GetTimestamp();
  const std::int64_t start = m_owner->StartTimestamp();
  std::int64_t ticks;
  int method;
  {
    std::lock_guard<std::mutex> g(m_params);
    ticks = m_gen.ticksPerSample;
    method = m_gen.method;
  }
  const Due due = DueSamples(now, start, ticks, m_generated, m_skipped);
  // Skipped samples still move the position: after 4000 generated and 1000 skipped, the next block
  // is stamped as sample 5000, which leaves a gap instead of shifting later data. Nothing is
  // generated in this wake.
  if (due.skip > 0) {
    m_skipped += due.skip;
    const std::uint64_t drops = m_drops.fetch_add(1) + 1;
    m_droppedSamples.fetch_add(due.skip);
    m_owner->GetVornusIF()->LogWarning(
        FormatText("Emulo Source %d fell behind by %llu samples per channel and dropped them (drop %llu)", m_sourceId,
                   static_cast<unsigned long long>(due.skip), static_cast<unsigned long long>(drops))
            .c_str());
    return;
  }
  if (due.generate == 0) return;
  if (method == kPlayDdt)
    PlayDdt(due.generate);
  else
    Generate(due.generate);
}

// Fills in what differs from block to block; the caller holds m_params. The time is computed from
// the sample position instead of being added up, so no error accumulates: start 1000, position 40
// and 25 ticks per sample give 2000.
void EmuloSource::StartBlock(int samples) {
  std::uint8_t* b = m_block.data();
  byteorder::storeLe16(b + vdp_layout::kLengthWords, static_cast<std::uint16_t>(samples * m_channels * 2));
  byteorder::storeLe16(b + vdp_layout::kCount, static_cast<std::uint16_t>(samples));
  const auto ts = static_cast<std::uint64_t>(m_owner->StartTimestamp()) +
                  (m_generated + m_skipped) * static_cast<std::uint64_t>(m_gen.ticksPerSample);
  byteorder::storeLe64(b + vdp_layout::kTimestamp, ts);
}

void EmuloSource::WriteBlock(int samples) {
  for (DataPool* pool : m_outputPools)
    if (pool) m_owner->WriteCounted(pool, m_block.data());
  // Advances by samples per channel, and only after the write, because StartBlock derives the
  // block's timestamp from the old value.
  m_generated += static_cast<std::uint64_t>(samples);
}

// Splits the due samples into full blocks and a shorter last one: 100 due at 40 per block give 40,
// 40 and 20.
bool EmuloSource::Generate(std::uint32_t n) {
  float* out = reinterpret_cast<float*>(m_block.data() + vdp_layout::kPayload);
  while (n > 0) {
    const int samples = static_cast<int>(std::min<std::uint32_t>(n, static_cast<std::uint32_t>(m_samplesPerBlock)));
    {
      // Held for one block at a time, so a command can get in between blocks but cannot change
      // gain or method parameters in the middle of one.
      std::lock_guard<std::mutex> g(m_params);
      StartBlock(samples);
      const std::uint64_t first = byteorder::loadLe64(m_block.data() + vdp_layout::kTimestamp);
      FillGenerated(m_gen, {m_channelEnabled, m_gains}, m_channels, samples, first, m_scratch.data(), out);
    }
    WriteBlock(samples);
    n -= static_cast<std::uint32_t>(samples);
  }
  return true;
}

// Replays like Generate, but from the reader shared by the sources. On failure m_generated stays
// where it was, so the samples remain due at the next wake.
bool EmuloSource::PlayDdt(std::uint32_t n) {
  if (!m_owner->ReopenDdt()) return false;
  DdtReader& reader = m_owner->Reader();
  float* out = reinterpret_cast<float*>(m_block.data() + vdp_layout::kPayload);
  while (n > 0) {
    const int samples = static_cast<int>(std::min<std::uint32_t>(n, static_cast<std::uint32_t>(m_samplesPerBlock)));
    bool read;
    {
      std::lock_guard<std::mutex> g(m_params);
      StartBlock(samples);
      // The callback runs inside ReadFrames with m_params held, which keeps gains and channel
      // switches steady for the whole block.
      read = reader.ReadFrames(samples, [&](const std::int16_t* frames, int count, int first) {
        FillReplayed(frames, reader.Channels(), reader.Scale(), {m_channelEnabled, m_gains}, m_channels, count, first,
                     samples, out);
      });
    }
    // The half-filled block is not written; the next attempt starts it again with the same
    // timestamp.
    if (!read) return false;
    WriteBlock(samples);
    n -= static_cast<std::uint32_t>(samples);
  }
  return true;
}

// --- device client --------------------------------------------------------

CEmulo::CEmulo(VornusDeviceClientIF* vornusIF) : DeviceClient(vornusIF, "Emulo") {}

// The workers use both the sources and the reader, so they are paused first, then the sources go,
// and the reader is closed last.
CEmulo::~CEmulo() {
  StopData();
  DeviceClient::Shutdown();
  RemoveAllSources();
  m_settings.reset();
  m_reader.Close();
}

// Source id 0 addresses all sources. The cast holds because ReportDefaults adds nothing but
// EmuloSource objects.
void CEmulo::ForEachSource(std::uint8_t sourceId, const std::function<void(EmuloSource&)>& fn) {
  ForEachAddressedSource(sourceId, [&](Source& s) { fn(static_cast<EmuloSource&>(s)); });
}

// Returns -1 for a foreign device, otherwise a channel count: that of the file for replay, 4096
// for the other methods. The old sources go before the settings are replaced; ReportDefaults
// builds new ones.
std::int32_t CEmulo::Define(std::uint16_t deviceId, const char* settingsXml) {
  if (deviceId != kEmuloDeviceId) return -1;
  if (!ServesDevice(deviceId)) m_servedDevices.push_back(deviceId);
  RemoveAllSources();
  auto settings = std::make_unique<EmuloSettings>();
  settings->FromXml(settingsXml);
  m_settings = std::move(settings);
  std::int32_t result = 4096;
  if (m_settings->m_genMethod == kPlayDdt) {
    LoadDdt(m_settings->m_strDDTPath);
    result = m_ddtChannels.load();
  }
  Start();
  return result;
}

// The path is kept even when loading fails, so that the workers can try again through ReopenDdt.
bool CEmulo::LoadDdt(const std::string& path) {
  m_ddtPath = path;
  return OpenDdt(path, false);
}

bool CEmulo::ReopenDdt() {
  // The path changes only in Define and Arm, while no worker runs.
  if (m_ddtPath.empty()) return false;
  return OpenDdt(m_ddtPath, true);
}

bool CEmulo::OpenDdt(const std::string& path, bool onlyIfClosed) {
  const std::string local = MapDriveLetterPath(path);
  DdtError e;
  {
    std::lock_guard<std::mutex> g(m_reader.Mutex());
    // Checked under the reader's mutex because several workers may arrive at once: the first opens
    // the file and the others find it loaded.
    if (onlyIfClosed && m_reader.IsLoaded()) return true;
    e = m_reader.Load(local);
    // This copy of the channel count can be read without the reader's mutex, as Define and the log
    // message below do.
    if (e == DdtError::None) m_ddtChannels.store(m_reader.Channels());
  }
  // Success is stored too, so a failure after a good load is logged again even if it is the same
  // error as before.
  const int previous = m_lastDdtError.exchange(static_cast<int>(e));
  if (e != DdtError::None) {
    // A worker retries every 10 ms: a lasting failure is logged once.
    if (onlyIfClosed && previous == static_cast<int>(e)) return false;
    m_pVornusIF->LogWarning(FormatText("Emulo: %s", toString(e)).c_str());
    if (e == DdtError::CannotOpen) m_pVornusIF->LogWarning(local.c_str());
    m_pVornusIF->LogWarning("Could not load .ddt file!");
    return false;
  }
  m_pVornusIF->LogMessage(
      FormatText("Emulo: DDT file '%s' loaded, %d channels", local.c_str(), m_ddtChannels.load()).c_str());
  return true;
}

bool CEmulo::ReportDefaults() {
  DeviceClient::ReportDefaults();
  if (!m_settings) return true;
  std::vector<std::pair<std::uint8_t, TopologySource>> records;
  {
    // The records are copied out because Init writes to the state machine and the defaults go to
    // the config pool; the hold should not last through that.
    const auto hold = m_pStateMachine->Acquire();
    for (const auto& [id, source] : m_pStateMachine->GetTopology().Sources())
      if (source->device) records.emplace_back(id, *source);
  }
  for (auto& [id, record] : records) {
    if (!IsMySource(id)) continue;
    auto* source = new EmuloSource(id, this);
    source->Init(*m_settings, record);
    // Added before its defaults are requested, so its own requests reach it.
    AddSource(source);
    source->ReportSourceDefaults();
  }
  return true;
}

// Fails only without settings. Having no sources is a success that shuts the client down.
bool CEmulo::Arm() {
  if (!m_settings) {
    m_pVornusIF->LogWarning("Emulo Device Client not Defined!");
    return false;
  }
  if (m_settings->m_bLog) m_pVornusIF->LogMessage("Emulo Device Client arming...");
  DeviceClient::Arm();
  bool any;
  {
    // Locked just for the look at the list, so the lock is released before Shutdown or the
    // sources' own Arm.
    std::lock_guard<std::recursive_mutex> g(m_csSources);
    any = !m_sources.empty();
  }
  if (!any) {
    // The settings stay: the next save of the settings file still holds them.
    m_pVornusIF->LogMessage("No Sources on Emulo Device - shutting down");
    Shutdown();
    return true;
  }
  ForEachSource(0, [](EmuloSource& s) { s.Arm(); });
  return true;
}

bool CEmulo::StartData() {
  // Cleared before the workers start, so that none of them measures its due samples from the
  // previous run's start.
  m_startTimestamp.store(0);
  ForEachSource(0, [](EmuloSource& s) { s.m_worker->Start(); });
  return true;
}

// Pauses the threads without ending them, so StartData can start them again; they end when their
// source is destroyed.
bool CEmulo::StopData() {
  ForEachSource(0, [](EmuloSource& s) { s.m_worker->Pause(); });
  return true;
}

bool CEmulo::HasSettingsDialog(std::uint16_t) { return true; }
bool CEmulo::CanEditSettingsWhileRunning(std::uint16_t) { return false; }

// The dialog works on m_settings itself. Existing sources keep the generator values they copied in
// Init.
bool CEmulo::ShowSettingsDialog(void* parentWindow, std::uint16_t) {
  if (!m_settings) return false;
  return ShowEmuloDevDlg(*m_settings, parentWindow);
}

const char* CEmulo::GetSettingsXml() { return m_settings ? m_settings->ToXml() : nullptr; }

bool CEmulo::Shutdown() {
  StopData();
  return DeviceClient::Shutdown();
}

// Applies one command to one source under m_params and returns the reply subtype, or nothing when
// the source has no channels yet, which HandleCommand treats as not addressed.
std::optional<std::uint8_t> CEmulo::ApplyCommand(EmuloSource& s, const VDPHeader* request) {
  const std::uint16_t channel = cmdChannel(request);
  const auto payload = payloadOf(request);
  const std::optional<std::int32_t> number = payloadInt(request);
  std::lock_guard<std::mutex> g(s.m_params);
  if (s.m_channels == 0) return std::nullopt;
  // In a Cmd, m_wChannel carries the parameter id; the addressed channel comes from cmdChannel.
  switch (request->m_wChannel) {
    case p::ENABLE:
      if (payload.empty()) return VDPSUBTYPE_NACK_OUTOFRANGE;
      // Channel 0 switches the whole source, and OnWake then writes no blocks. A channel number
      // only changes that channel's flag, and blocks keep coming.
      if (channel == 0) {
        s.m_enabled.store(payload[0] != 0);
        return VDPSUBTYPE_ACK;
      }
      if (channel > s.m_channels) return VDPSUBTYPE_NACK_OUTOFRANGE;
      s.m_channelEnabled[channel - 1] = payload[0] != 0;
      return VDPSUBTYPE_ACK;
    case p::GAIN: {
      // There is no gain for the source as a whole, so channel 0 is acknowledged without effect.
      if (channel == 0) return VDPSUBTYPE_ACK;
      if (channel > s.m_channels || !number) return VDPSUBTYPE_NACK_OUTOFRANGE;
      const float gain = std::bit_cast<float>(*number);
      if (!std::isfinite(gain)) return VDPSUBTYPE_NACK_OUTOFRANGE;
      s.m_gains[channel - 1] = gain;
      return VDPSUBTYPE_ACK;
    }
    default:
      break;
  }
  // The generator parameters: the source as a whole.
  if (channel != 0) return VDPSUBTYPE_NACK_SCOPE;
  if (!number) return VDPSUBTYPE_NACK_OUTOFRANGE;
  const auto word = std::uint32_t(*number);
  const float value = std::bit_cast<float>(word);
  switch (request->m_wChannel) {
    case p::LOGGING:
      s.m_log.store(word != 0);
      break;
    case p::EMULO_GENMETHOD:
      if (!validMethod(word)) return VDPSUBTYPE_NACK_OUTOFRANGE;
      // OnWake reads the method at each wake, so the switch works during a run.
      s.m_gen.method = static_cast<int>(word);
      break;
    case p::EMULO_GENFREQ:
      // A negative frequency is refused, whereas the noise amplitude below only has to be finite.
      if (!std::isfinite(value) || value < 0) return VDPSUBTYPE_NACK_OUTOFRANGE;
      s.m_gen.frequency = value;
      break;
    case p::EMULO_NOISE:
      if (!std::isfinite(value)) return VDPSUBTYPE_NACK_OUTOFRANGE;
      s.m_gen.noiseAmplitude = value;
      break;
    default:
      break;
  }
  return VDPSUBTYPE_ACK;
}

// Turns the request into its own reply in place. It is logged first, because the next line
// overwrites its subtype.
bool CEmulo::HandleCommand(VDPHeader* request) {
  if (Logging()) m_pVornusIF->LogMessage(("EmuloDev handling VDP: " + VDPToString(request)).c_str());
  request->m_cSubType = VDPSUBTYPE_ACK;
  switch (request->m_wChannel) {
    case p::ENABLE:
    case p::GAIN:
    case p::LOGGING:
    case p::EMULO_GENMETHOD:
    case p::EMULO_GENFREQ:
    case p::EMULO_NOISE: {
      bool any = false;
      std::uint8_t reply = VDPSUBTYPE_ACK;
      ForEachSource(request->m_cSourceId, [&](EmuloSource& s) {
        const auto r = ApplyCommand(s, request);
        if (!r) return;
        any = true;
        // With several sources addressed, one refusal is enough to refuse the whole request; among
        // different refusals the last one stands.
        if (*r != VDPSUBTYPE_ACK) reply = *r;
      });
      // A source not set up (yet): acknowledged without effect or time.
      if (!any) return true;
      request->m_cSubType = reply;
      break;
    }
    default:
      request->m_cSubType = VDPSUBTYPE_NACK_NA;
      break;
  }
  StampReply(request);
  return true;
}

bool CEmulo::AfterCommandReply(VDPHeader*) { return true; }

// The base class decides first, and only the sampling rate is judged here. Its value is a 64-bit
// double, unlike the 32-bit words of the generator parameters.
bool CEmulo::HandleConfig(VDPHeader* request) {
  if (!DeviceClient::HandleConfig(request)) return false;
  if (Logging()) m_pVornusIF->LogMessage(("EmuloDev handling VDP: " + VDPToString(request)).c_str());
  if (request->m_wChannel != p::SAMPLING_FREQ) return true;
  const double rate = std::bit_cast<double>(
      byteorder::loadLe64(reinterpret_cast<const std::uint8_t*>(request) + vdp_layout::cfg::kValue));
  // A new rate takes effect at the next Arm; one it could not compute with
  // is refused now and never reaches the state.
  request->m_cSubType = RateConvertible(rate) ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK_OUTOFRANGE;
  return true;
}

// Sums into a local first, so losses stays untouched when the base class or the walk over the
// sources fails. The source counters restart at Arm and therefore cover the current run.
bool CEmulo::AddLosses(LossCounters& losses) {
  LossCounters mine;
  if (!DeviceClient::AddLosses(mine) || !TryForEachSource([&](Source& s) {
        auto& e = static_cast<EmuloSource&>(s);
        mine.droppedBacklogs += e.m_drops.load();
        mine.droppedSamples += e.m_droppedSamples.load();
      }))
    return false;
  losses += mine;
  return true;
}
