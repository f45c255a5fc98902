/*
 * Runs the sorter device: it takes definitions and commands from the server and steers one
 * BasicSortingSource for each of its sources. Define reads the settings, ReportDefaults creates
 * the sources, Arm prepares them, and StartData and StopData run and pause their threads. A sort
 * command passes through a source's parser twice: HandleCommand applies it to get a verdict, and
 * after an acceptance AfterCommandReply repeats it in the reply phase. Parsers and sorters are
 * used under the source's m_sortLock, while values the sorting threads read without a lock are
 * atomics.
 */
#include "DeviceClients/Sortiva/Sortiva.h"

#include "DeviceClients/Sortiva/CConfigDlg.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/state/FormatChannelName.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/state/KV2StateMachine.h"
#include "vornlib/sorting/Sorter.h"
#include "vornlib/sorting/SorterPolygon2D.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/os/Process.h"
#include "vornus/engine/framework/RequestPayload.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace p = vdp_param;

namespace {

constexpr int kReplyPolls = 20000;

std::uint8_t cmdUnit(const VDPHeader* v) { return reinterpret_cast<const std::uint8_t*>(v)[vdp_layout::param::kUnit]; }

bool isAcceptance(std::uint8_t subtype) { return subtype == VDPSUBTYPE_ACK || subtype == VDPSUBTYPE_REMACK; }

// Depends on the numbering of the subtypes: every code from NACK_SCOPE upwards counts as a
// refusal, so a code with another meaning must stay below it.
bool isRefusal(std::uint8_t subtype) { return subtype >= VDPSUBTYPE_NACK_SCOPE; }

// Parameters whose requests the source's sort parser applies.
bool isParserParameter(std::uint16_t id) {
  switch (id) {
    case p::ENABLE:
    case p::SORT_METHOD:
    case p::SORT_MAX_UNITS:
    case p::SORT_RANGE_START:
    case p::SORT_RANGE_END:
    case p::SORT_PCA:
    case p::SORT_ENABLE:
      return true;
    default:
      // Takes in every id between the two, so the unit definitions must stay numbered in one run.
      return id >= p::UNIT_LINES && id <= p::UNIT_ELLIPSOID;
  }
}

// Acknowledged whatever the parser made of them, unless it refused.
bool acknowledgedUnlessRefused(std::uint16_t id) {
  return id == p::ENABLE || id == p::SORT_RANGE_START || id == p::SORT_RANGE_END || id == p::SORT_PCA ||
         id == p::SORT_ENABLE;
}

void writeFeatureSpaceRequest(VornusDeviceClientIF* vif) {
  // Three records of 24 bytes, each starting with a 16-bit number and otherwise zero; the third,
  // for example, begins at byte 48 with the value 3.
  std::uint8_t payload[72] = {};
  for (int k = 0; k < 3; ++k) byteorder::storeLe16(payload + 24 * k, std::uint16_t(k + 1));  // PC1, PC2, PC3
  vdp::Cmd cmd;
  cmd.parameterId = p::SORT_FEATURESPACE_DEF;
  cmd.subtype = VDPSUBTYPE_REQ;
  cmd.time = static_cast<std::uint64_t>(vif->GetTimestamp());
  auto v = vdp::buildCmd(cmd, payload);
  if (DataPool* config = vif->GetConfigDataPool(); config && v) config->WriteVDP(v->data());
}

}  // namespace

DataPool* Sortiva::ServerAccess::GetConfigDataPool() { return m_owner.m_pVornusIF->GetConfigDataPool(); }

// The server keeps a live state machine; the parser only asks whether one
// exists (a replaced sorter then keeps its feature space).
KV2StateMachine* Sortiva::ServerAccess::GetStateMachine() {
  static KV2StateMachine presence;
  return &presence;
}

Sortiva::Sortiva(VornusDeviceClientIF* vornusIF)
    : DeviceClient(vornusIF, "BasicSorter"), m_configApi(std::make_unique<ConfigAPI>(nullptr, kReplyPolls)) {}

Sortiva::~Sortiva() {
  // The timer thread calls FlushAllIfDue on this object, so it ends before anything it uses.
  // StopData then finds no flush thread and only pauses the sources.
  m_flushThread.reset();
  StopData();
  m_settings.reset();
  DeviceClient::Shutdown();
  // The sources' threads and the handlers call on this object's members.
  RemoveAllSources();
  // Goes after the sources, whose threads may still be sending an adaptive request through it.
  m_configApi.reset();
}

// The cast holds because ReportDefaults adds nothing but BasicSortingSource objects. An unknown id
// gives null, which callers must check.
BasicSortingSource* Sortiva::FindSortingSource(std::uint8_t sourceId) {
  return static_cast<BasicSortingSource*>(FindSource(sourceId));
}

// Id 0 addresses every source held.
void Sortiva::ForEachSortingSource(const std::function<void(BasicSortingSource&)>& fn) {
  ForEachAddressedSource(0, [&](Source& s) { fn(static_cast<BasicSortingSource&>(s)); });
}

// Refuses any device but its own with -1. A repeated definition drops the sources of the previous
// one, and ReportDefaults has to create new ones before Arm finds any.
std::int32_t Sortiva::Define(std::uint16_t deviceId, const char* settingsXml) {
  if (deviceId != kSortivaDeviceId) return -1;
  // Keeps the id from being listed twice when the device is defined again.
  if (!ServesDevice(deviceId)) m_servedDevices.push_back(deviceId);
  RemoveAllSources();
  m_settings = std::make_unique<SortivaSettings>();
  m_settings->FromXml(settingsXml);
  // A settings file is outside input: what the dialog would refuse takes the default.
  const SortivaSettings defaults;
  if (m_settings->m_polygonOverlapMode != 0 && m_settings->m_polygonOverlapMode != 1)
    m_settings->m_polygonOverlapMode = defaults.m_polygonOverlapMode;
  if (!IsValidAdaptiveInterval(m_settings->m_minAdaptiveSortIntervalGlobal))
    m_settings->m_minAdaptiveSortIntervalGlobal = defaults.m_minAdaptiveSortIntervalGlobal;
  if (!IsValidAdaptiveInterval(m_settings->m_minAdaptiveSortIntervalPerChan))
    m_settings->m_minAdaptiveSortIntervalPerChan = defaults.m_minAdaptiveSortIntervalPerChan;
  // The sorting threads read these copies, because m_settings can be replaced or dropped while
  // they run.
  m_polygonOverlapMode.store(m_settings->m_polygonOverlapMode);
  m_minIntervalGlobal.store(m_settings->m_minAdaptiveSortIntervalGlobal);
  m_minIntervalPerChan.store(m_settings->m_minAdaptiveSortIntervalPerChan);
  // Removed so that the next Arm decides afresh whether the system is large enough to need it.
  m_flushThread.reset();
  m_bFlushThreadRunning = false;
  // The selection must reach HandleCommand: the pulse output follows it.
  m_bAutoAck = false;
  Start();
  return 0;
}

bool Sortiva::ReportDefaults() {
  DeviceClient::ReportDefaults();
  DataPool* config = m_pVornusIF->GetConfigDataPool();
  // For each source, asks for template sorting and names the channels. The requests are written to
  // the configuration pool instead of being applied to the source directly, and without a pool
  // they are left out.
  for (std::uint8_t id : MySourceIds()) {
    AddSource(new BasicSortingSource(id, this));
    std::uint8_t method[4];
    byteorder::storeLe32(method, std::uint32_t(sort_method::kTemplate));
    vdp::Cmd cmd;
    cmd.sourceId = id;
    cmd.parameterId = p::SORT_METHOD;
    cmd.subtype = VDPSUBTYPE_REQ;
    if (auto v = vdp::buildCmd(cmd, method); v && config) config->WriteVDP(v->data());

    std::int32_t trodality = 1;
    std::uint16_t first = 1, channels = 0;
    {
      // Values are copied out under the hold, which ends before the names are written to the pool.
      const auto hold = m_pStateMachine->Acquire();
      if (const VDPHeader* t = m_pStateMachine->GetCollector().GetCfg(id, p::TRODALITY))
        trodality = std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(t) + vdp_layout::kTimestamp));
      if (const TopologySource* s = m_pStateMachine->GetTopology().FindSource(id)) {
        first = s->physicalStartingChan;
        channels = s->numChannels;
      }
    }
    // The prefix follows the group size and the number of digits the channel count: 64 single
    // channels start at SPK01, 128 at SPK001. Other group sizes have no pattern, and their
    // channels get an empty name.
    const char* pattern = trodality == 1 ? (channels > 99 ? "SPK%03d" : "SPK%02d")
                          : trodality == 2 ? (channels > 99 ? "STSPK%03d" : "STSPK%02d")
                          : trodality == 4 ? (channels > 99 ? "TETSPK%03d" : "TETSPK%02d")
                                           : nullptr;
    for (std::uint16_t k = 0; k < channels; ++k) {
      // The name counts from the physical starting channel while the packet addresses the channel
      // from 1: with a start of 33, channel 1 of a small single-channel source is called SPK33.
      const std::string name = pattern ? FormatChannelName(pattern, std::uint16_t(k + first)) : std::string();
      vdp::Cmd named;
      named.sourceId = id;
      named.parameterId = p::CHANNEL_NAME;
      named.channel = std::uint16_t(k + 1);
      if (auto v = vdp::buildCmdText(named, name.c_str()); v && config) config->WriteVDP(v->data());
    }
  }
  writeFeatureSpaceRequest(m_pVornusIF);
  return true;
}

bool Sortiva::Arm() {
  DeviceClient::Arm();
  if (!m_settings) {
    m_pVornusIF->LogWarning("Sortiva Device Client not Defined!");
    return false;
  }
  if (m_settings->m_bLog) m_pVornusIF->LogMessage("Sortiva Device Client arming...");
  bool any = false;
  // A source that cannot be armed logs its reason and does not keep the others from being armed.
  ForEachSortingSource([&](BasicSortingSource& s) {
    any = true;
    (void)s.ArmSource();
  });
  if (!any) {
    m_pVornusIF->LogMessage("No Sources on Sortiva Device - shutting down");
    // Shut down, but the settings stay: they still belong in the next save.
    StopEverything();
    return true;
  }
  BindPulseOutputAndSize();
  return true;
}

void Sortiva::BindPulseOutputAndSize() {
  // Without a program folder nothing is bound here, and PulseIfSelected does nothing as long as
  // the output is unbound.
  if (auto folder = os::programFolder())
    pulse_output::Bind(m_pVornusIF->GetHardwareFamily(), *folder,
                       [this](const std::string& line) { m_pVornusIF->LogMessage(line.c_str()); });
  int hardwareChannels = 0;
  {
    const auto hold = m_pStateMachine->Acquire();
    // Only channels of devices that supply hardware timing count towards the size, so sources
    // derived from them are not counted again.
    for (const auto& [id, source] : m_pStateMachine->GetTopology().Sources())
      if (source->device && IsHardwareTimingDevice(source->device->id)) hardwareChannels += source->numChannels;
  }
  m_bLargeSystem.store(hardwareChannels > kLargeSystemChannels);
  // Created here but started in StartData. If a later Arm finds a smaller system the thread stays,
  // and its wake-ups do nothing because they test the flag themselves.
  if (m_bLargeSystem.load() && !m_flushThread) m_flushThread = std::make_unique<FlushTimerThread>(this);
  const double now = GetSeconds();
  ForEachSortingSource([&](BasicSortingSource& s) { s.m_output.Reset(now); });
}

bool Sortiva::StartData() {
  ForEachSortingSource([](BasicSortingSource& s) { s.m_thread->Start(); });
  // The flag keeps a second StartData from making another timer and starting a running thread.
  if (m_flushThread && !m_bFlushThreadRunning) {
    m_flushThread->SetWakeHandle(CreatePeriodicTimer(FlushTimerThread::kPeriodMs, FlushTimerThread::kPeriodMs));
    m_flushThread->Start();
    m_bFlushThreadRunning = true;
  }
  return true;
}

// Pauses the threads without destroying them, so StartData can run them again. It may be called
// with nothing running, as the destructor and both ways of shutting down do.
bool Sortiva::StopData() {
  if (m_flushThread && m_bFlushThreadRunning) {
    m_flushThread->Pause();
    m_bFlushThreadRunning = false;
  }
  ForEachSortingSource([](BasicSortingSource& s) { s.m_thread->Pause(); });
  return true;
}

void Sortiva::StopEverything() {
  StopData();
  DeviceClient::Shutdown();
}

// Unlike StopEverything, this also drops the settings: GetSettingsXml then gives null, and Arm
// fails until the next Define.
bool Sortiva::Shutdown() {
  StopData();
  m_settings.reset();
  return DeviceClient::Shutdown();
}

const char* Sortiva::GetSettingsXml() { return m_settings ? m_settings->ToXml() : nullptr; }

bool Sortiva::ShowSettingsDialog(void* parentWindow, std::uint16_t) {
  if (!m_settings) return false;
  SortivaDialogValues values{m_minIntervalGlobal.load(), m_minIntervalPerChan.load(), m_polygonOverlapMode.load()};
  if (!RunSortivaConfigDialog(parentWindow, values)) return false;
  // Each value goes to two places: into the settings so that the next save has it, and into the
  // atomics so that running threads use it at once.
  m_settings->m_minAdaptiveSortIntervalGlobal = values.minIntervalGlobal;
  m_settings->m_minAdaptiveSortIntervalPerChan = values.minIntervalPerChan;
  m_settings->m_polygonOverlapMode = values.overlapMode;
  m_minIntervalGlobal.store(values.minIntervalGlobal);
  m_minIntervalPerChan.store(values.minIntervalPerChan);
  m_polygonOverlapMode.store(values.overlapMode);
  return true;
}

// Runs on a sorting thread. Unit 0 means unsorted and gives no pulse.
void Sortiva::PulseIfSelected(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit) {
  if (unit == 0 || channel == 0 || !pulse_output::IsBound()) return;
  const std::uint32_t selected = m_selectedChannel.load();
  const std::uint32_t selectedUnit = m_selectedUnit.load();
  // The source sits above the lower 16 bits: source 2 with channel 5 is 0x20005. Since both
  // selections carry the source, a channel chosen on one source and a unit chosen on another do
  // not match.
  if (selected != ((std::uint32_t(sourceId) << 16) | channel)) return;
  if (selectedUnit != ((std::uint32_t(sourceId) << 16) | unit)) return;
  pulse_output::Fire();
}

// The threads of all sources share one ConfigAPI, and the lock lets one request at a time through.
// The caller must not hold its sort lock, because answering the request needs it.
int Sortiva::SendAdaptiveRequest(const std::vector<std::uint8_t>& vdp) {
  std::lock_guard<std::recursive_mutex> g(m_cmdLock);
  return m_configApi->SendRequest(reinterpret_cast<const VDPHeader*>(vdp.data()));
}

void Sortiva::FlushAllIfDue(double now) {
  ForEachSortingSource([&](BasicSortingSource& s) { s.FlushIfDue(now); });
}

// Builds the parser on first use, from what the state says of this source. The caller holds the
// sort lock, so two threads cannot both create one.
SorterVDPParser& Sortiva::ParserOf(BasicSortingSource& s) {
  if (s.m_parser) return *s.m_parser;
  s.m_parser = std::make_unique<SorterVDPParser>(&m_cmdLock, s.m_sourceId, 0);
  s.m_parser->SetEcho(true);
  std::int32_t trodality = 1, samples = 32, channels = 0;
  {
    const auto hold = m_pStateMachine->Acquire();
    const StateCollector& c = m_pStateMachine->GetCollector();
    // A commanded group size outranks the configured one. A command whose payload yields no
    // integer is passed over in favour of the configuration.
    const VDPHeader* cmd = c.GetCmd(s.m_sourceId, 0, p::TRODALITY, 0);
    if (const auto fromCmd = cmd ? payloadInt(cmd) : std::nullopt)
      trodality = *fromCmd;
    else if (const VDPHeader* cfg = c.GetCfg(s.m_sourceId, p::TRODALITY))
      trodality = std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::kTimestamp));
    if (const VDPHeader* cfg = c.GetCfg(s.m_sourceId, p::SAMPLES_PER_VDP))
      samples = std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::kTimestamp));
    if (const TopologySource* t = m_pStateMachine->GetTopology().FindSource(s.m_sourceId)) channels = t->numChannels;
  }
  // Refused values (from outside) leave the parser's own.
  if (!s.m_parser->SetTrodality(trodality)) (void)s.m_parser->SetTrodality(1);
  if (!s.m_parser->SetSamplesPerSpike(samples)) (void)s.m_parser->SetSamplesPerSpike(32);
  (void)s.m_parser->SetNumChannels(channels);
  return *s.m_parser;
}

// Returns the subtype the parser left in the copy. If that is still the request's own, the parser
// had nothing to apply it to. Takes the sort lock itself, so it must be called without it.
std::uint8_t Sortiva::ApplyToParser(BasicSortingSource& s, VDPHeader* request) {
  std::lock_guard<std::mutex> g(s.m_sortLock);
  SorterVDPParser& parser = ParserOf(s);
  // The parser writes its verdict into the VDP it reads: a copy keeps the
  // request's own subtype (an add or a removal) for the reply phase.
  const std::size_t bytes = vdp::sizeBytes(request);
  std::vector<std::uint8_t> copy(reinterpret_cast<const std::uint8_t*>(request),
                                 reinterpret_cast<const std::uint8_t*>(request) + bytes);
  parser.Write(reinterpret_cast<const VDPHeader*>(copy.data()));
  return copy[vdp_layout::param::kSubType];
}

std::uint8_t Sortiva::HandleSortCommand(VDPHeader* request) {
  const std::uint16_t id = request->m_wChannel;
  const std::uint8_t source = request->m_cSourceId;
  // The unit limit belongs to a single channel, so channel 0 is refused before any parser sees it.
  if (id == p::SORT_MAX_UNITS && cmdChannel(request) == 0) return VDPSUBTYPE_NACK_SCOPE;
  std::uint8_t verdict = VDPSUBTYPE_ACK;
  bool held = false;
  ForEachAddressedSource(source, [&](Source& base) {
    held = true;
    const std::uint8_t v = ApplyToParser(static_cast<BasicSortingSource&>(base), request);
    // The first refusal stands, yet the remaining sources still get the command: acceptance,
    // refusal, acceptance gives the refusal. Sources that accepted keep the change.
    if (!isRefusal(verdict)) verdict = v;
  });
  if (!held) return id == p::SORT_METHOD ? VDPSUBTYPE_NACK : VDPSUBTYPE_NACK_BADTARGET;
  if (isRefusal(verdict) || isAcceptance(verdict)) return verdict;
  // Left as a request: the parser had nothing to apply it to.
  return acknowledgedUnlessRefused(id) ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK_NA;
}

std::uint8_t Sortiva::HandleFeatureSpace(VDPHeader* request) {
  std::uint8_t verdict = VDPSUBTYPE_ACK;
  // Goes to every source, whatever source the request names. Those without a sorter are passed
  // over and count as no objection, so with none ready the answer is an acknowledgement.
  ForEachSortingSource([&](BasicSortingSource& s) {
    {
      // The lock is held for this look only: ApplyToParser takes the same mutex, which one thread
      // cannot lock twice. The return leaves the lambda and goes on to the next source.
      std::lock_guard<std::mutex> g(s.m_sortLock);
      if (!s.m_parser || !s.m_parser->GetSorter()) return;
    }
    const std::uint8_t v = ApplyToParser(s, request);
    if (isRefusal(v)) verdict = v;
  });
  return verdict;
}

// Reports the outcome through the request's subtype and not through the return value, which is
// true even for a refusal. An id that no case handles keeps the initial NACK_NA.
bool Sortiva::HandleCommand(VDPHeader* request) {
  const std::uint16_t id = request->m_wChannel;
  const std::uint8_t source = request->m_cSourceId;
  const std::span<const std::uint8_t> payload = payloadOf(request);
  std::uint8_t verdict = VDPSUBTYPE_NACK_NA;
  // Adaptive parameters of the addressed sources; 251 when none is held.
  auto adaptive = [&](const std::function<void(BasicSortingSource&)>& set) {
    bool held = false;
    ForEachAddressedSource(source, [&](Source& s) {
      held = true;
      set(static_cast<BasicSortingSource&>(s));
    });
    return held ? VDPSUBTYPE_ACK : VDPSUBTYPE_NACK_BADTARGET;
  };
  switch (id) {
    case p::SELECT_SRCCHAN:
      // Source and channel are packed into one number, so the sorting threads never see the source
      // of one selection with the channel of another.
      m_selectedChannel.store((std::uint32_t(source) << 16) | cmdChannel(request));
      verdict = VDPSUBTYPE_ACK;
      break;
    case p::SELECT_UNIT:
      if (payload.empty()) {
        verdict = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      }
      m_selectedUnit.store((std::uint32_t(source) << 16) | payload[0]);
      verdict = VDPSUBTYPE_ACK;
      break;
    // Acknowledged without any further action here.
    case p::SORT_QUALITY_J3:
    case p::SORT_QUALITY_LRATIO:
    case p::SORT_QUALITY_ISODIST:
    case p::SORT_QUALITY_PSEUDOF:
    case p::SORT_QUALITY_PERCENT_SORTED:
      verdict = VDPSUBTYPE_ACK;
      break;
    case p::SORT_ADAPTIVE_UPDATE_WEIGHT: {
      float w = 0.0f;
      // Copied only if four bytes are there; the size is tested again below, so a short payload is
      // refused and not read as a weight of 0.
      if (payload.size() >= 4) std::memcpy(&w, payload.data(), 4);
      // A weight outside 0..1 would drive the running templates away.
      if (payload.size() < 4 || !std::isfinite(w) || w < 0.0f || w > 1.0f) {
        verdict = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      }
      verdict = adaptive([&](BasicSortingSource& s) { s.m_adaptiveWeight.store(w); });
      break;
    }
    case p::SORT_ADAPTIVE_UPDATE_THRESH: {
      // A 32-bit integer, as every writer of it sends it.
      const auto threshold = payloadInt(request);
      // Zero is allowed. A negative limit would be exceeded by any difference, even none, so every
      // spike would ask for an update once the intervals had passed.
      if (!threshold || *threshold < 0) {
        verdict = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      }
      verdict = adaptive([&](BasicSortingSource& s) { s.m_adaptiveThreshold.store(*threshold); });
      break;
    }
    case p::SORT_ADAPTIVE_ENABLE: {
      if (payload.empty()) {
        verdict = VDPSUBTYPE_NACK_OUTOFRANGE;
        break;
      }
      const bool on = payload[0] != 0;
      verdict = adaptive([&](BasicSortingSource& s) { s.m_adaptiveEnable.store(on); });
      break;
    }
    case p::SORT_FEATURESPACE_DEF:
    case p::SORT_TRODAL_FEATURESPACE_DEF:
      verdict = HandleFeatureSpace(request);
      break;
    default:
      if (isParserParameter(id)) verdict = HandleSortCommand(request);
      break;
  }
  // The verdict is also kept in m_lastVerdict, because AfterCommandReply looks at the request's
  // subtype for something else: whether it was a removal.
  request->m_cSubType = verdict;
  m_lastVerdict = verdict;
  StampReply(request);
  return true;
}

// Repeats an accepted command in the parser's reply phase and then brings the adaptive state into
// line. A command with nothing to repeat gives true; false means that no addressed source has a
// parser.
bool Sortiva::AfterCommandReply(VDPHeader* request) {
  const std::uint16_t id = request->m_wChannel;
  if (!isParserParameter(id) || !isAcceptance(m_lastVerdict)) return true;
  bool applied = false;
  ForEachAddressedSource(request->m_cSourceId, [&](Source& base) {
    auto& s = static_cast<BasicSortingSource&>(base);
    std::lock_guard<std::mutex> g(s.m_sortLock);
    if (!s.m_parser) return;
    applied = true;
    const std::size_t bytes = vdp::sizeBytes(request);
    // A copy again, because the parser writes into the packet it reads and the subtype is needed
    // below.
    std::vector<std::uint8_t> copy(reinterpret_cast<const std::uint8_t*>(request),
                                   reinterpret_cast<const std::uint8_t*>(request) + bytes);
    // Switched on for this one write and off again before the lock is released. Left on, the next
    // ordinary command would be treated as a reply.
    s.m_parser->SetReplyPhase(true, &m_serverAccess);
    s.m_parser->Write(reinterpret_cast<const VDPHeader*>(copy.data()));
    s.m_parser->SetReplyPhase(false, nullptr);
    if (id == p::SORT_METHOD) AfterSortMethod(s);
    const bool removal = request->m_cSubType == VDPSUBTYPE_REMREQ;
    // A removal carries no new shape, so it does not move the starting point of adaptive sorting.
    if ((id == p::UNIT_TEMPLATE || id == p::UNIT_POLYGON) && !removal) NoteUnitDefinition(s, request);
  });
  return applied;
}

// Called with the source's sort lock held.
void Sortiva::AfterSortMethod(BasicSortingSource& s) {
  // A new method can bring a new sorter, which has to learn the source's sample and channel counts
  // before it is activated at the end.
  SorterVDPParser& parser = *s.m_parser;
  (void)parser.SetSamplesPerSpike(s.m_samplesPerSpike);
  std::int32_t channels = 0;
  {
    const auto hold = m_pStateMachine->Acquire();
    if (const TopologySource* t = m_pStateMachine->GetTopology().FindSource(s.m_sourceId)) channels = t->numChannels;
  }
  (void)parser.SetNumChannels(channels);
  parser.ActivateSorter();
}

// Called with the source's sort lock held: where adaptive sorting starts from.
void Sortiva::NoteUnitDefinition(BasicSortingSource& s, const VDPHeader* request) {
  const int channel = cmdChannel(request);
  const int unit = cmdUnit(request);
  // The running templates are empty until the source has been armed, and then there is no slot to
  // write to.
  if (!s.HasAdaptiveSlot(channel, unit) || s.m_runningTemplates.empty()) return;
  const std::span<const std::uint8_t> payload = payloadOf(request);
  const std::size_t slot = s.AdaptiveIndex(channel, unit);
  if (request->m_wChannel == p::UNIT_TEMPLATE) {
    const std::size_t n = std::size_t(s.m_samplesPerSpike);
    // A template shorter than the current spike length leaves the running one as it was. A longer
    // one is cut to that length.
    if (payload.size() < 4 * n) return;
    std::vector<float>& r = s.m_runningTemplates[slot];
    r.resize(n);
    std::memcpy(r.data(), payload.data(), 4 * n);
    return;
  }
  // PolygonVertices works on writable bytes and the request is const here, so it gets a copy.
  std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
  const auto vertices = PolygonVertices(bytes);
  // A polygon without vertices is valid for PolygonVertices but would mean a division by zero
  // below.
  if (!vertices || vertices->empty()) return;
  const std::size_t count = vertices->size() / polygon_layout::kPointBytes;
  BasicSortingSource::Centroid c;
  // The centre is the mean of the vertices, not of the enclosed area: (0,0), (4,0), (4,2) and
  // (0,2) give (2,1).
  for (std::size_t k = 0; k < count; ++k) {
    float x, y;
    std::memcpy(&x, vertices->data() + polygon_layout::kPointBytes * k, 4);
    std::memcpy(&y, vertices->data() + polygon_layout::kPointBytes * k + 4, 4);
    c.x += x;
    c.y += y;
  }
  c.x /= float(count);
  c.y /= float(count);
  // Both start at the same point, so a displacement is measured from the polygon as it was last
  // defined.
  s.m_currentCentroids[slot] = c;
  s.m_referenceCentroids[slot] = c;
}

bool Sortiva::HandleConfig(VDPHeader* request) {
  if (!DeviceClient::HandleConfig(request)) return false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(request);
  switch (request->m_wChannel) {
    case p::SAMPLES_PER_VDP: {
      // Without a source or a parser the result is false and the request's subtype is not changed
      // here.
      BasicSortingSource* s = FindSortingSource(request->m_cSourceId);
      if (!s) return false;
      std::lock_guard<std::mutex> g(s->m_sortLock);
      if (!s->m_parser) return false;
      const auto samples = std::int32_t(byteorder::loadLe32(b + vdp_layout::kTimestamp));
      // The parser decides on the range, and the buffers follow only if it accepts. Both happen
      // under one lock, so no spike is classified while sorter and buffers disagree on the length.
      if (!s->m_parser->SetSamplesPerSpike(samples)) {
        request->m_cSubType = VDPSUBTYPE_NACK_OUTOFRANGE;
        return true;
      }
      s->RebuildBuffers(samples);
      request->m_cSubType = VDPSUBTYPE_ACK;
      return true;
    }
    case p::PRETHRESHOLD_SAMPLES:
      request->m_cSubType = VDPSUBTYPE_ACK;
      return true;
    default:
      return true;
  }
}

// Sums into a local counter first, so that a failure of the base class or of the walk over the
// sources leaves the caller's total untouched instead of partly raised.
bool Sortiva::AddLosses(LossCounters& losses) {
  LossCounters mine;
  if (!DeviceClient::AddLosses(mine) || !TryForEachSource([&](Source& s) {
        if (auto& t = static_cast<BasicSortingSource&>(s).m_thread) mine.lostVDPs += t->GetLostVDPs();
      }))
    return false;
  losses += mine;
  return true;
}
