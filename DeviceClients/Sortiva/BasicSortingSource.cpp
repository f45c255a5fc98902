/*
 * Gathers the spikes of one event into a group, classifies it and writes it on with its unit
 * number. The monitor thread passes each packet to HandleInput, which fills the group through
 * TakeSpike and closes it through FinishGroup; m_sortLock guards the group, its buffers, the
 * parser and the adaptive state. On single-channel sources a sorted spike can also lead to a moved
 * template or polygon, which is sent as a request with that lock released. ArmSource has to run
 * first, because it sets the input source, the sample count and the adaptive slots.
 */
#include "DeviceClients/Sortiva/Sortiva.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/pools/DataPool.h"
#include "vornlib/base/FormatText.h"
#include "vornlib/sorting/Sorter.h"
#include "vornlib/sorting/SorterPolygon2D.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace p = vdp_param;

namespace {

// Copied bytewise because a packet's payload need not be aligned for a float.
float floatAt(const std::uint8_t* b) {
  float v;
  std::memcpy(&v, b, 4);
  return v;
}

void storeFloat(std::uint8_t* b, float v) { std::memcpy(b, &v, 4); }

// A copy of the stored definition, whole by its own length; none when the
// state holds none.
std::optional<std::vector<std::uint8_t>> storedDefinition(VDPStateMachine& machine, std::uint8_t source,
                                                          std::uint16_t channel, std::uint16_t parameterId,
                                                          std::uint8_t unit) {
  // The pointer from GetCmd leads into the state, so the copy is made while the hold lasts and
  // only the copy leaves this function.
  const auto hold = machine.Acquire();
  const VDPHeader* v = machine.GetCollector().GetCmd(source, channel, parameterId, unit);
  if (!v) return std::nullopt;
  const auto* b = reinterpret_cast<const std::uint8_t*>(v);
  return std::vector<std::uint8_t>(b, b + vdp::sizeBytes(v));
}

// The smaller of what the length field claims and what the vector holds, so a wrong length cannot
// lead past the end. The vector must reach at least to the payload offset, or the subtraction
// would wrap.
std::size_t payloadBytes(const std::vector<std::uint8_t>& vdp) {
  return std::min<std::size_t>(2 * std::size_t(vdp::lengthWords(vdp.data())), vdp.size() - vdp_layout::kPayload);
}

}  // namespace

// Returns a view into the given payload, not a copy, so writing through it changes the caller's
// packet. A count of zero gives an empty span rather than none, which callers that divide by the
// count must check. The sign is tested before the cast, since a negative count would become a huge
// size.
std::optional<std::span<std::uint8_t>> PolygonVertices(std::span<std::uint8_t> payload) {
  if (payload.size() < polygon_layout::kHeaderBytes) return std::nullopt;
  const auto count = std::int32_t(byteorder::loadLe32(payload.data() + polygon_layout::kCount));
  if (count < 0 || polygon_layout::kHeaderBytes + polygon_layout::kPointBytes * std::size_t(count) > payload.size())
    return std::nullopt;
  return payload.subspan(polygon_layout::kHeaderBytes, polygon_layout::kPointBytes * std::size_t(count));
}

BasicSortingThread::BasicSortingThread(BasicSortingSource* source)
    : DataPoolMonitor(nullptr, "Sorting Monitor", true), m_source(source) {}

// Stopped here and not in the base class, because the running thread calls OnVDP, which must not
// happen once this part of the object is gone.
BasicSortingThread::~BasicSortingThread() { StopAndWait(); }

void BasicSortingThread::OnVDP(const VDPHeader* vdp, DataReader&) { m_source->HandleInput(vdp); }

BasicSortingSource::BasicSortingSource(std::uint8_t sourceId, Sortiva* owner)
    : Source(kSortivaDeviceId, sourceId), m_owner(owner), m_thread(std::make_unique<BasicSortingThread>(this)) {
  RebuildBuffers(m_samplesPerSpike);
}

// The thread goes first, while the members that HandleInput uses still exist.
BasicSortingSource::~BasicSortingSource() { m_thread.reset(); }

// Discards a group in progress, since its buffers have the old size. Once the thread may be
// running, the caller must hold the sort lock.
void BasicSortingSource::RebuildBuffers(int samplesPerSpike) {
  m_samplesPerSpike = samplesPerSpike;
  // The sample area is rounded up to a multiple of 16 bytes: 32 samples take 128 bytes, 33 samples
  // take 132 and get 144.
  m_bufferBytes = vdp_layout::kHeaderBytes + 16 * ((std::size_t(samplesPerSpike) * 4 + 15) / 16);
  m_buffers.assign(std::size_t(Sorter::kMaxTrodality) * m_bufferBytes, 0);
  m_group = SpikeGroup{};
}

void BasicSortingSource::ResetAdaptiveState() {
  m_lastSourceUpdate = 0.0;
  // One entry more than there are channels, because channels count from 1 and index the vector
  // directly.
  m_lastChannelUpdate.assign(std::size_t(m_channelCount) + 1, 0.0);
  // The index just past the last channel's slots serves as the size. The resizes keep what
  // existing slots hold, so learned templates and centroids survive arming again.
  const std::size_t slots = AdaptiveIndex(m_channelCount + 1, 0);
  m_runningTemplates.resize(slots);
  m_currentCentroids.resize(slots);
  m_referenceCentroids.resize(slots);
}

bool BasicSortingSource::ArmSource() {
  VornusDeviceClientIF* vif = m_owner->GetVornusIF();
  VDPStateMachine& machine = *m_owner->GetStateMachine();
  std::uint8_t input = 0;
  int channels = 0;
  bool enabled = true;
  int trodality = 1, samples = 32;
  {
    // The hold ends before the sort lock is taken below. Elsewhere the sort lock comes first and
    // the state second, so nesting them the other way round here could deadlock.
    const auto hold = machine.Acquire();
    const TopologySource* t = machine.GetTopology().FindSource(m_sourceId);
    if (!t) {
      vif->LogMessage(FormatText("Sortiva Source %d does not exist", m_sourceId).c_str());
      return false;
    }
    if (!t->upstream || !t->upstream->start) {
      vif->LogMessage(FormatText("Sortiva Source %d has no incoming connections.", m_sourceId).c_str());
      return false;
    }
    input = t->upstream->start->id;
    channels = t->numChannels;
    const StateCollector& c = machine.GetCollector();
    // A command outranks the configured value, and a source with neither counts as enabled. A
    // command carries its value in the payload, a configuration packet at the offset where others
    // have their timestamp.
    if (const VDPHeader* e = c.GetCmd(m_sourceId, 0, p::ENABLE, 0); e && e->m_wLength > 0)
      enabled = reinterpret_cast<const std::uint8_t*>(e)[vdp_layout::kPayload] != 0;
    else if (const VDPHeader* cfg = c.GetCfg(m_sourceId, p::ENABLE))
      enabled = reinterpret_cast<const std::uint8_t*>(cfg)[vdp_layout::kTimestamp] != 0;
    if (const VDPHeader* cfg = c.GetCfg(input, p::TRODALITY))
      trodality = std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::kTimestamp));
    if (const VDPHeader* cfg = c.GetCfg(input, p::SAMPLES_PER_VDP))
      samples = std::int32_t(byteorder::loadLe32(reinterpret_cast<const std::uint8_t*>(cfg) + vdp_layout::kTimestamp));
  }
  // Values from the state are outside input: a spike is at most one VDP long.
  if (trodality < 1 || trodality > Sorter::kMaxTrodality) trodality = 1;
  if (samples < 1 || samples > Sorter::kMaxSamplesPerSpike) samples = 32;
  m_inputSourceId = input;
  m_thread->Attach(vif->GetInputDataPool(m_sourceId));
  m_enabled.store(enabled);
  {
    std::lock_guard<std::mutex> g(m_sortLock);
    m_channelCount = channels;
    m_trodality = trodality;
    RebuildBuffers(samples);
    // A parser exists only after a sort command has come in. Its sorter must agree with the new
    // buffers on the samples per spike, since Classify is handed those buffers.
    if (m_parser && m_parser->GetSorter() && m_parser->GetSorter()->GetSamplesPerSpike() != samples)
      (void)m_parser->SetSamplesPerSpike(samples);
    ResetAdaptiveState();
  }
  vif->LogMessage(FormatText("Sortiva Source %d using %d SamplesPerSpike", m_sourceId, samples).c_str());
  m_output.Reset(GetSeconds());
  return true;
}

void BasicSortingSource::HandleInput(const VDPHeader* vdp) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
  if (b[vdp_layout::kSourceId] != m_inputSourceId || !m_enabled.load()) return;
  const std::uint8_t type = b[vdp_layout::kType];
  // Any other packet from the input closes an open group, so that the group's spikes are written
  // out ahead of it.
  if (type != VDPTYPE_SPIKE) {
    {
      std::lock_guard<std::mutex> g(m_sortLock);
      if (m_group.held > 0) FinishGroup();
    }
    // Drop and throttling reports travel on with the spikes.
    if (type == VDPTYPE_ERRVAR) {
      const std::uint8_t* one[] = {b};
      m_output.Write(m_outputPools, one, m_owner->IsLargeSystem(), RefusedCounter());
      if (m_owner->IsLargeSystem()) FlushIfDue(GetSeconds());
    }
    return;
  }
  std::lock_guard<std::mutex> g(m_sortLock);
  // A new timestamp means the open group will not be completed. If three spikes of a group of four
  // came at time 100 and the next has time 200, the three go out unsorted and the new spike opens
  // a group.
  if (m_group.held > 0 && byteorder::loadLe64(b + vdp_layout::kTimestamp) != m_group.timestamp) FinishGroup();
  TakeSpike(b);
  if (m_group.held == m_group.expected) FinishGroup();
}

// Buffer j of the group: the VDP's channel, timestamp and group size, its
// first S samples (zeros where it has fewer), this source's id, unit 0.
void BasicSortingSource::TakeSpike(const std::uint8_t* v) {
  if (m_group.held == 0) {
    // A group size of 0 in the packet counts as 1, so such a spike is finished at once.
    m_group.expected = std::max<int>(v[vdp_layout::kTrodality], 1);
    m_group.timestamp = byteorder::loadLe64(v + vdp_layout::kTimestamp);
    m_group.whole = true;
    // The size comes from the packet and can exceed the number of buffers set aside. They grow
    // only on the first spike of a group, before any buffer of it has been filled.
    const std::size_t need = std::size_t(m_group.expected) * m_bufferBytes;
    if (m_buffers.size() < need) m_buffers.resize(need, 0);
  }
  std::uint8_t* out = Buffer(m_group.held++);
  std::memset(out, 0, m_bufferBytes);
  const std::size_t sampleBytes = std::size_t(m_samplesPerSpike) * 4;
  const std::size_t has = 2 * std::size_t(vdp::lengthWords(v));
  out[vdp_layout::kType] = VDPTYPE_SPIKE;
  out[vdp_layout::kSourceId] = m_sourceId;
  byteorder::storeLe16(out + vdp_layout::kLengthWords, std::uint16_t(sampleBytes / 2));
  std::memcpy(out + vdp_layout::kChannel, v + vdp_layout::kChannel, 2);
  out[vdp_layout::kTrodality] = v[vdp_layout::kTrodality];
  std::memcpy(out + vdp_layout::kTimestamp, v + vdp_layout::kTimestamp, 8);
  std::memcpy(out + vdp_layout::kPayload, v + vdp_layout::kPayload, std::min(sampleBytes, has));
  // With 32 samples expected, a packet of 30 brings 120 of 128 bytes: the rest stays zero and the
  // whole group passes unsorted.
  if (has < sampleBytes) m_group.whole = false;
}

// Called with the sort lock held, and gives it up for a time when an adaptive request is sent.
// Buffers and sample count may have changed by the time it returns, so callers must not carry over
// pointers or sizes.
void BasicSortingSource::FinishGroup() {
  const int n = m_group.held;
  // Emptied at the start, so the group is already closed if the lock is released further down.
  m_group.held = 0;
  if (n == 0) return;
  // A group that broke off, or brought fewer samples than S, is not sorted.
  const bool sortable = m_group.whole && n == m_group.expected;
  Sorter* sorter = m_parser ? m_parser->GetSorter() : nullptr;
  int unit = 0;
  if (sortable && sorter) unit = sorter->Classify(std::span<std::uint8_t>(m_buffers.data(), std::size_t(n) * m_bufferBytes));
  for (int j = 0; j < n; ++j) Buffer(j)[vdp_layout::kUnit] = std::uint8_t(unit);
  const std::uint16_t channel = byteorder::loadLe16(Buffer(0) + vdp_layout::kChannel);

  std::optional<std::vector<std::uint8_t>> update;
  bool polygon = false;
  double now = 0.0;
  if (sorter && m_adaptiveEnable.load() && unit >= 1 && unit <= kAdaptiveUnits) {
    const int method = sorter->GetSortMethod();
    if (method == sort_method::kTemplate || method == sort_method::kBand || method == sort_method::kPolygon2D) {
      now = GetSeconds();
      const bool channelKnown = channel >= 1 && channel <= m_channelCount;
      // The known channel is tested first because it guards the index into m_lastChannelUpdate.
      // Both intervals must have passed, but TemplateUpdate is called even when they have not, so
      // that its running mean keeps following the spikes.
      const bool allowed = channelKnown && now - m_lastSourceUpdate >= m_owner->MinIntervalGlobal() &&
                           now - m_lastChannelUpdate[channel] >= m_owner->MinIntervalPerChan();
      polygon = method == sort_method::kPolygon2D;
      update = polygon ? PolygonUpdate(channel, unit, allowed) : TemplateUpdate(channel, unit, allowed);
    }
  }

  m_owner->PulseIfSelected(m_sourceId, channel, std::uint8_t(unit));
  const bool large = m_owner->IsLargeSystem();
  m_groupVdps.clear();
  for (int j = 0; j < n; ++j) m_groupVdps.push_back(Buffer(j));
  m_output.Write(m_outputPools, m_groupVdps, large, RefusedCounter());
  if (large) FlushIfDue(GetSeconds());

  if (update) {
    // Sent without the sort lock: the command thread takes it to answer.
    m_sortLock.unlock();
    m_owner->SendAdaptiveRequest(*update);
    m_owner->GetVornusIF()->LogMessage(FormatText(polygon ? "Sort polygon update: channel %d, unit %c\n"
                                                          : "Sort template update: channel %d, unit %c\n",
                                                  channel, 'a' + unit - 1)
                                           .c_str());
    // Taken again because the caller's lock guard will release it. The channel count may have
    // changed in between, so the channel is checked once more before it is used as an index.
    m_sortLock.lock();
    if (channel <= m_channelCount) m_lastChannelUpdate[channel] = now;
    // Noted whatever the reply was, so a refused request waits out the intervals too.
    m_lastSourceUpdate = now;
  }
}

std::optional<std::vector<std::uint8_t>> BasicSortingSource::TemplateUpdate(int channel, int unit, bool allowed) {
  if (m_trodality > 1 || !HasAdaptiveSlot(channel, unit)) return std::nullopt;
  const std::size_t s = std::size_t(m_samplesPerSpike);
  std::vector<float>& r = m_runningTemplates[AdaptiveIndex(channel, unit)];
  if (r.size() != s) r.assign(s, 0.0f);
  const float w = m_adaptiveWeight.load();
  const std::uint8_t* spike = Buffer(0) + vdp_layout::kPayload;
  // An exponential mean: with a weight of 0.1, a running value of 40 and a sample of 50 give 41.
  for (std::size_t i = 0; i < s; ++i) r[i] = w * floatAt(spike + 4 * i) + (1.0f - w) * r[i];
  if (!allowed) return std::nullopt;
  auto def = storedDefinition(*m_owner->GetStateMachine(), m_sourceId, std::uint16_t(channel), p::UNIT_TEMPLATE,
                              std::uint8_t(unit));
  // A stored template that is missing or shorter than the current spike length cannot be compared
  // sample by sample, so no update is sent.
  if (!def || payloadBytes(*def) < 4 * s) return std::nullopt;
  std::uint8_t* t = def->data() + vdp_layout::kPayload;
  double sum = 0.0;
  for (std::size_t i = 0; i < s; ++i) {
    const double d = double(r[i]) - double(floatAt(t + 4 * i));
    sum += d * d;
  }
  // The root mean square difference is held against the threshold in steps of 0.0001: a threshold
  // of 100 means 0.01, so a uniform difference of 0.02 leads to a request. Only the copy is
  // changed below; the stored template stays as it is.
  if (std::sqrt(sum / double(s)) <= double(m_adaptiveThreshold.load()) * 0.0001) return std::nullopt;
  (*def)[vdp_layout::kSubType] = VDPSUBTYPE_REQ;
  for (std::size_t i = 0; i < s; ++i) storeFloat(t + 4 * i, r[i]);
  return def;
}

std::optional<std::vector<std::uint8_t>> BasicSortingSource::PolygonUpdate(int channel, int unit, bool allowed) {
  if (m_trodality > 1 || !HasAdaptiveSlot(channel, unit) || !allowed) return std::nullopt;
  // FinishGroup calls this only when a sorter exists, so neither pointer is null here.
  Sorter& sorter = *m_parser->GetSorter();
  const std::size_t n = sorter.m_featureSpace.GetNumFeatures();
  if (n < 2) return std::nullopt;
  std::vector<float> features(n);
  if (!sorter.m_featureSpace.CalcFeatures(std::span<const std::uint8_t>(Buffer(0), m_bufferBytes), features))
    return std::nullopt;
  const float w = m_adaptiveWeight.load();
  const Centroid c = m_currentCentroids[AdaptiveIndex(channel, unit)];
  const Centroid ref = m_referenceCentroids[AdaptiveIndex(channel, unit)];
  // How far the polygon is to move. With a weight of 0.1, both centroids at x = 2.0 and the spike
  // at 3.0, dx is 0.3 + 1.8 - 2.0 = 0.1.
  const float dx = w * features[0] + (1.0f - w) * c.x - ref.x;
  const float dy = w * features[1] + (1.0f - w) * c.y - ref.y;
  // A NaN compares false with everything and would slip past the threshold test below into the
  // vertices.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
  if (std::sqrt(dx * dx + dy * dy) <= float(m_adaptiveThreshold.load()) * 0.0003f) return std::nullopt;
  auto def = storedDefinition(*m_owner->GetStateMachine(), m_sourceId, std::uint16_t(channel), p::UNIT_POLYGON,
                              std::uint8_t(unit));
  if (!def) return std::nullopt;
  // The view points into def, so moving the vertices edits the request itself.
  const auto vertices = PolygonVertices({def->data() + vdp_layout::kPayload, payloadBytes(*def)});
  if (!vertices) return std::nullopt;
  (*def)[vdp_layout::kSubType] = VDPSUBTYPE_REQ;
  // Every vertex moves by the same amount, so the contour keeps its shape.
  for (std::size_t k = 0; k < vertices->size(); k += polygon_layout::kPointBytes) {
    std::uint8_t* point = vertices->data() + k;
    storeFloat(point, floatAt(point) + dx);
    storeFloat(point + 4, floatAt(point + 4) + dy);
  }
  return def;
}

// HandleInput flushes only when a packet arrives; the timer covers the quiet times between them.
bool FlushTimerThread::OnWake() {
  if (m_owner->IsLargeSystem()) m_owner->FlushAllIfDue(GetSeconds());
  return true;
}

// The callback holds the owner's pointer and not this source, so it depends only on the owner
// staying alive.
std::function<void(const DataPool*, std::uint64_t)> BasicSortingSource::RefusedCounter() {
  return [owner = m_owner](const DataPool* pool, std::uint64_t vdps) { owner->CountRefusedWrite(pool, vdps); };
}
