/*
 * Keeps a set of per-channel sample stores and steers them through collecting, stopping, analysing
 * and optional repeating. StartCollection and StopCollection move the channel states,
 * CreateAnalysisThread hands channels to idle-priority threads, and those call AnalyseChannels,
 * which marks the results and schedules the repeat. UpdateOverallState condenses the channel
 * states into the set's own and notifies the frame. Init must succeed before channels can be used.
 * The stores have one lock and the thread list another, while the states are atomics; threads are
 * stopped before the stores are locked or freed.
 */
#include "vorncontrol/analysis/SampleSet.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/WaitCancel.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/state/DeviceTypeTable.h"
#include "vornlib/state/SourceChains.h"
#include "vornui/core/SettingsExchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Points at the stop flag of the analysis running on this thread, so code deep in an analysis can
// poll IsAnalysisStopping without being handed the thread object. Elsewhere it is null and the
// answer is false.
thread_local const std::atomic<bool>* t_analysisStop = nullptr;

// Channels per analysis thread, by the channel count (or span) it covers.
std::uint16_t blockSizeFor(std::size_t channels, bool span) {
  // A span is last - first, one less than the channel count, so its limits are one lower: channels
  // 1 to 64 give count 64 or span 63, and both choose one channel per thread.
  const std::size_t limit1 = span ? 63 : 64, limit4 = span ? 127 : 128, limit8 = span ? 255 : 256;
  if (channels <= limit1) return 1;
  if (channels <= limit4) return 4;
  if (channels <= limit8) return 8;
  return 16;
}

}  // namespace

// --- Options ------------------------------------------------------------

void SampleSet::Options::DoPropExchange(SettingsExchange& px) {
  px.ExchangeU8("m_idSrc", m_idSrc, 0);
  // The unsigned count travels through a signed 16-bit value and is cast back afterwards; values
  // above 32767 survive the round trip unchanged.
  auto channels = std::int16_t(m_wNumChannels);
  px.ExchangeI16("m_wNumChannels", channels, 0);
  m_wNumChannels = std::uint16_t(channels);
  auto trodality = std::int16_t(m_wTrodality);
  px.ExchangeI16("m_wTrodality", trodality, 1);
  m_wTrodality = std::uint16_t(trodality);
  px.ExchangeUInt("m_uiSampleSetSize", m_uiSampleSetSize, 0);
  px.ExchangeDouble("m_dCollectForSecs", m_dCollectForSecs, 10.0);
  px.ExchangeDouble("m_dSpikeCollectTimeoutSecs", m_dSpikeCollectTimeoutSecs, 60.0);
  px.ExchangeBool("m_bRepeatCollection", m_bRepeatCollection, false);
  px.ExchangeDouble("m_dSecsBeforeRepeat", m_dSecsBeforeRepeat, 60.0);
  px.ExchangeBool("m_bDoAutoGain", m_bDoAutoGain, true);
  px.ExchangeI32("m_eGainAlgo", m_eGainAlgo, 0);
  px.ExchangeFloat("m_fAutoGainPeakAmplFraction", m_fAutoGainPeakAmplFraction, 0.7f);
  px.ExchangeFloat("m_fAutoGainSigmas", m_fAutoGainSigmas, 3.0f);
  px.ExchangeBool("m_bDoAutoGainTracking", m_bDoAutoGainTracking, false);
  px.ExchangeI32("m_eTrackGainMode", m_eTrackGainMode, 0);
  px.ExchangeFloat("m_fTrackGainSmoothingTol", m_fTrackGainSmoothingTol, 0.1f);
  px.ExchangeFloat("m_fTrackGainSmoothingWeight", m_fTrackGainSmoothingWeight, 0.5f);
  px.ExchangeBool("m_bDoAutoThresh", m_bDoAutoThresh, true);
  px.ExchangeI32("m_eThreshAlgo", m_eThreshAlgo, 0);
  px.ExchangeFloat("m_fThreshSigmas", m_fThreshSigmas, 4.0f);
  px.ExchangeI32("m_iThreshSign", m_iThreshSign, 1);
  px.ExchangeFloat("m_fMinThreshPct", m_fMinThreshPct, 0.0f);
  px.ExchangeBool("m_bAutoThrUseMAD", m_bAutoThrUseMAD, false);
  px.ExchangeBool("m_bDoAutoThreshTracking", m_bDoAutoThreshTracking, false);
  px.ExchangeI32("m_eTrackThreshMode", m_eTrackThreshMode, 0);
  px.ExchangeFloat("m_fTrackThreshSmoothingTol", m_fTrackThreshSmoothingTol, 0.1f);
  px.ExchangeFloat("m_fTrackThreshSmoothingWeight", m_fTrackThreshSmoothingWeight, 0.5f);
}

// --- History ------------------------------------------------------------

SampleSetHistory::SampleSetHistory(std::uint32_t capacity)
    : m_capacity(capacity), m_entries(std::make_unique<SampleSetHistoryEntry[]>(std::max<std::uint32_t>(capacity, 1))) {}

void SampleSetHistory::Add(const SampleSetHistoryEntry& entry) {
  if (m_capacity == 0) return;
  // Writer lock first, then reader lock. Readers take just the second, so they are held off only
  // while the indices and the entry change together.
  std::lock_guard writer(m_writer);
  std::lock_guard reader(m_reader);
  const std::uint32_t slot = m_next;
  m_next = slot + 1;
  if (m_next >= m_capacity) {
    m_next = 0;
    m_wrapped = true;
  }
  // After wrapping, the slot about to be overwritten is left out of the history. With capacity 4,
  // the fourth entry goes to slot 3, m_next becomes 0 and the oldest becomes 1.
  if (m_wrapped) m_oldest = m_next + 1 >= m_capacity ? 0 : m_next + 1;
  m_empty = false;
  m_entries[slot] = entry;
}

SampleSetHistoryEntry SampleSetHistory::Latest() const {
  std::lock_guard reader(m_reader);
  // At least one entry is allocated even for capacity 0, so an empty history can return slot 0, a
  // default entry.
  if (m_empty) return m_entries[0];
  return m_entries[m_next == 0 ? m_capacity - 1 : m_next - 1];
}

SampleSetHistoryEntry SampleSetHistory::At(std::uint32_t slot) const {
  std::lock_guard reader(m_reader);
  // slot is a storage position, not an age: read from Oldest towards Next, wrapping at the
  // capacity.
  return slot < m_capacity ? m_entries[slot] : SampleSetHistoryEntry{};
}

std::uint32_t SampleSetHistory::Oldest() const {
  // Oldest, Next and the flags lock separately, so an Add can fall between two of these calls.
  std::lock_guard reader(m_reader);
  return m_oldest;
}
std::uint32_t SampleSetHistory::Next() const {
  std::lock_guard reader(m_reader);
  return m_next;
}
bool SampleSetHistory::IsEmpty() const {
  std::lock_guard reader(m_reader);
  return m_empty;
}
bool SampleSetHistory::IsWrapped() const {
  std::lock_guard reader(m_reader);
  return m_wrapped;
}

// --- Analysis threads ---------------------------------------------------

SampleSetAnalysisThread::SampleSetAnalysisThread(SampleSet& set, std::uint16_t first, std::uint16_t last,
                                                 bool updateStateWhenDone)
    : RunOnceThread("SampleSetAnalysisThread"),
      m_set(set),
      m_first(first),
      m_last(last < first ? first : last),
      m_bUpdateStateWhenDone(updateStateWhenDone) {}

SampleSetAnalysisThread::~SampleSetAnalysisThread() {
  // The flag is raised before waiting so the channel loop ends early. The wait belongs in this
  // destructor because OnWake uses members of this class, which are gone by the time the base
  // destructor runs.
  m_stop = true;
  StopAndWait();
}

// Runs OnWake once and ignores its result. A Vorn or standard exception is logged and turned into
// an exit code here, so it does not escape the thread.
int RunOnceThread::Run() {
  try {
    (void)OnWake();
    return 0;
  } catch (const VornException& e) {
    VORN_LOG(0, "Vorn exception! Thread '%s' terminated.", GetName().c_str());
    VORN_LOG(0, "Reason: %s", e.what());
    return kExitVornException;
  } catch (const std::exception& e) {
    VORN_LOG(0, "std exception! Thread '%s' terminated.", GetName().c_str());
    VORN_LOG(0, "Reason: %s", e.what());
    return kExitStdException;
  }
}

bool SampleSetAnalysisThread::OnWake() {
  WaitCancel waits(m_stop);
  const std::atomic<bool>* previous = t_analysisStop;
  t_analysisStop = &m_stop;
  // The counter is wider than the channel type, so a last channel of 0xFFFF still ends the loop
  // instead of wrapping to 0.
  for (std::uint32_t ch = m_first; ch <= m_last && !m_stop; ++ch) m_set.AnalyseChannels(std::uint16_t(ch));
  // Passing true lets channels that were not asked for an analysis count as done. A stopped thread
  // leaves the overall state to whoever stopped it.
  if (m_bUpdateStateWhenDone && !m_stop) m_set.UpdateOverallState(true);
  t_analysisStop = previous;
  return false;
}

bool SampleSet::IsAnalysisStopping() { return t_analysisStop != nullptr && t_analysisStop->load(); }

// --- The set --------------------------------------------------------------

SampleSet::SampleSet(CVornControlApp& app, std::unique_ptr<Options> options)
    : m_app(app), m_pOptions(std::move(options)) {
  if (!m_pOptions) m_pOptions = std::make_unique<Options>();
}

SampleSet::~SampleSet() {
  StopAnalysisThreads();
  FreeChannelArrays();
}

VDPStateMachine& SampleSet::Mirror() const { return m_app.GetStateMachine(); }

// Only records the options; the arrays keep their old size until Init.
void SampleSet::Configure(std::uint8_t source, std::uint16_t channels, std::uint16_t trodality,
                          std::uint32_t capacity) {
  m_pOptions->m_idSrc = source;
  m_pOptions->m_wNumChannels = channels;
  m_pOptions->m_wTrodality = trodality;
  m_pOptions->m_uiSampleSetSize = capacity;
}

void SampleSet::FreeChannelArrays() {
  // Comes before the store lock: an analysis waiting for that lock could not end, and this thread
  // would wait for it forever.
  StopAnalysisThreads();
  auto stores = LockStores();
  m_rings.clear();
  m_buffers.clear();
  m_bufferBytes.clear();
  m_histories.clear();
  m_PeakHistos.clear();
  m_collectionStates.reset();
  m_analysisStates.reset();
  m_analysed.reset();
  m_repeatTimes.reset();
  m_startTimes.reset();
  // With zero channels, the range checks in the accessors turn channel numbers away now that the
  // arrays are gone.
  m_channels = 0;
}

void SampleSet::ResolveRelatedSources() {
  const std::uint8_t src = m_pOptions->m_idSrc;
  if (src == 0) return;
  const PoolSourceList& list = m_app.GetPoolSources();
  auto find = [&](int capability) { return list.FindSourceWithCapability(src, capability, true); };
  // An id that is already set is kept; only zeros are looked up.
  if (m_idGainSrc == 0) m_idGainSrc = find(device_capability::Gain);
  if (m_idThresholderSrc == 0) m_idThresholderSrc = find(device_capability::Thresholding);
  if (m_idSorterSrc == 0) m_idSorterSrc = find(device_capability::Sorting);
  if (m_idDigitizingSrc == 0) {
    m_idDigitizingSrc = find(device_capability::Digitizing);
    // A digitizer missing from the pool list is replaced by a listed source from its chain. This
    // must be settled before filtering, which falls back to the digitizing source.
    if (m_idDigitizingSrc != 0 && !list.Contains(m_idDigitizingSrc))
      m_idDigitizingSrc = list.FindListedSourceInChain(m_idDigitizingSrc);
  }
  if (m_idFilteringSrc == 0) {
    m_idFilteringSrc = find(device_capability::HighPass);
    if (m_idFilteringSrc == 0) m_idFilteringSrc = m_idDigitizingSrc;
  }
}

bool SampleSet::Init() {
  ResolveRelatedSources();
  Options& o = *m_pOptions;
  // Bad options fail here, before the existing arrays are touched.
  if (o.m_idSrc == 0 || o.m_wNumChannels == 0 || o.m_uiSampleSetSize == 0) return false;
  m_iTrodality = o.m_wTrodality == 0 ? 1 : o.m_wTrodality;
  FreeChannelArrays();
  const std::size_t n = o.m_wNumChannels;
  {
    auto stores = LockStores();
    m_rings.assign(n, CircularBufferFields{});
    for (std::size_t i = 0; i < n; ++i) RingAt(i).Init(o.m_uiSampleSetSize);
    m_buffers.resize(n);
    m_bufferBytes.assign(n, 0);
    m_histories.clear();
    m_histories.resize(n);
    for (std::size_t i = 0; i < n; ++i) m_PeakHistos.push_back(std::make_unique<CPeakHistogram>(0, 0));
  }
  m_collectionStates = std::make_unique<std::atomic<int>[]>(n);
  m_analysisStates = std::make_unique<std::atomic<int>[]>(n);
  m_analysed = std::make_unique<std::atomic<bool>[]>(n);
  m_repeatTimes = std::make_unique<std::atomic<double>[]>(n);
  m_startTimes = std::make_unique<std::atomic<double>[]>(n);
  for (std::size_t i = 0; i < n; ++i) {
    m_collectionStates[i] = 0;
    m_analysisStates[i] = 0;
    m_analysed[i] = false;
    m_repeatTimes[i] = -1.0;
    m_startTimes[i] = -1.0;
  }
  // Set once the arrays exist, because other methods compare channel numbers with m_channels
  // before indexing them.
  m_channels = n;
  m_dStartTime = -1.0;
  if (m_uiHistoryCapacity != 0)
    for (auto& h : m_histories) h = std::make_unique<SampleSetHistory>(m_uiHistoryCapacity);
  Reset(0);

  // From here on the stored options themselves are changed, so an automatic function switched off
  // stays off for later use. Without a topology they are left as they were.
  const VornTopology& topology = m_app.GetTopology();
  if (topology.Sources().empty()) return true;
  // When digitizing and filtering are different sources, the digitizer's set gives up automatic
  // thresholds and the filter's set gives up automatic gain.
  if (m_idDigitizingSrc != m_idFilteringSrc) {
    if (o.m_idSrc == m_idDigitizingSrc) o.m_bDoAutoThresh = false;
    if (o.m_idSrc == m_idFilteringSrc) o.m_bDoAutoGain = false;
  }
  const std::uint8_t gainFromDigitizer =
      m_app.GetPoolSources().FindSourceWithCapability(m_idDigitizingSrc, device_capability::Gain, true);
  if (gainFromDigitizer != 0) {
    const DeviceTypeInfo* type = GetSourceDeviceType(topology, gainFromDigitizer);
    if (type != nullptr && type->gainScope == 1) o.m_bDoAutoGain = false;
  }
  if (m_idThresholderSrc == 0) o.m_bDoAutoThresh = false;
  return true;
}

std::uint16_t SampleSet::FirstOfTrode(std::uint16_t ch) const {
  // With a trodality of 4, channel 7 gives (6 / 4) * 4 + 1 = 5.
  return std::uint16_t(((ch - 1) / m_iTrodality) * m_iTrodality + 1);
}

bool SampleSet::IsLocked(std::uint16_t ch) const { return m_app.IsChannelLocked(m_pOptions->m_idSrc, ch); }

bool SampleSet::IsEnabledOnDigitizer(std::uint16_t ch) const {
  return Mirror().IsChannelEnabled(m_idDigitizingSrc, ch);
}

void SampleSet::PostSnapshotHint(std::uint16_t ch) {
  m_app.GetFrame().PostNotify(sampleset_hint::kSnapshotChanged, m_pOptions->m_idSrc, ch);
}

void SampleSet::PostStateChanged() { m_app.GetFrame().PostToFrame(kMsgSnapshotStateChanged); }

int SampleSet::GetCollectionState(std::uint16_t ch) const {
  // Channel 0 asks for the set as a whole. The values are 0 for idle, 1 for collecting and 2 for
  // stopped.
  if (ch == 0) return m_iCollectionState;
  VORN_ASSERT(ch <= GetOptions()->m_wNumChannels);
  return ch <= m_channels ? m_collectionStates[ch - 1u].load() : 0;
}

int SampleSet::GetAnalysisState(std::uint16_t ch) const {
  // 0 means no analysis, 1 and 2 pending or running, and 3 done.
  if (ch == 0) return m_iAnalysisState;
  VORN_ASSERT(ch <= GetOptions()->m_wNumChannels);
  return ch <= m_channels ? m_analysisStates[ch - 1u].load() : 0;
}

bool SampleSet::IsChannelAnalysed(std::uint16_t ch) const {
  VORN_ASSERT(ch <= GetOptions()->m_wNumChannels);
  return ch >= 1 && ch <= m_channels && m_analysed[ch - 1u].load();
}

void SampleSet::SetChannelAnalysed(std::uint16_t ch, bool analysed) {
  if (ch == 0) {
    for (std::size_t i = 0; i < m_channels; ++i) m_analysed[i] = analysed;
  } else if (ch <= m_channels) {
    m_analysed[ch - 1u] = analysed;
  }
  // The overall state is derived from the state arrays and not from this flag; the call also
  // notifies the frame.
  UpdateOverallState(false);
}

// --- Stores ---------------------------------------------------------------

std::uint32_t SampleSet::GetCount(std::uint16_t ch) {
  if (ch == 0 || ch > m_channels) return 0;
  auto stores = LockStores();
  return Ring(ch).Available();
}

double SampleSet::GetFillFraction(std::uint16_t ch) {
  if (ch == 0 || ch > m_channels) return 0.0;
  auto stores = LockStores();
  // Both numbers come from one locked view, so the fraction is consistent. A ring of size 0
  // reports 0 instead of dividing by it.
  const CircularBuffer ring = Ring(ch);
  return ring.Size() == 0 ? 0.0 : double(ring.Available()) / ring.Size();
}

std::uint64_t SampleSet::GetTotalCount(std::uint16_t ch) {
  if (ch == 0 || ch > m_channels) return 0;
  auto stores = LockStores();
  return Ring(ch).Total();
}

std::uint32_t SampleSet::GetWriteIndex(std::uint16_t ch) {
  if (ch == 0 || ch > m_channels) return 0;
  auto stores = LockStores();
  return Ring(ch).Next();
}

double SampleSet::GetWriteFraction(std::uint16_t ch) {
  if (ch == 0 || ch > m_channels) return 0.0;
  auto stores = LockStores();
  const CircularBuffer ring = Ring(ch);
  return ring.Size() == 0 ? 0.0 : double(ring.Next()) / ring.Size();
}

std::byte* SampleSet::AllocateBuffer(std::size_t index, std::size_t bytes) {
  auto stores = LockStores();
  // The zero-filled replacement is allocated before the old buffer is released. A failed
  // allocation therefore returns null with the old buffer intact, but both must fit in memory at
  // once. index counts from 0, unlike channel numbers.
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[bytes]());
  if (!buffer) return nullptr;
  m_buffers[index] = std::move(buffer);
  m_bufferBytes[index] = bytes;
  // The set keeps ownership; the pointer dies with the next AllocateBuffer or FreeBuffer for this
  // index, or when SetSize or FreeChannelArrays drops the buffers.
  return m_buffers[index].get();
}

void SampleSet::FreeBuffer(std::size_t index) {
  auto stores = LockStores();
  m_buffers[index].reset();
  m_bufferBytes[index] = 0;
}

void SampleSet::SetSize(std::uint32_t capacity) {
  if (capacity == m_pOptions->m_uiSampleSetSize) return;
  // Runs before the lock is taken because it waits for analysis threads, which may themselves need
  // the stores.
  Reset(0);
  auto stores = LockStores();
  for (std::size_t i = 0; i < m_rings.size(); ++i) {
    RingAt(i).Init(capacity);
    // Buffers are dropped and not reallocated; AllocateBuffer must supply new ones for the new
    // capacity.
    m_buffers[i].reset();
    m_bufferBytes[i] = 0;
  }
  m_pOptions->m_uiSampleSetSize = capacity;
}

// --- Collection -------------------------------------------------------------

void SampleSet::ResetChannel(std::uint16_t ch) {
  {
    // ch must lie between 1 and m_channels, which Reset ensures. The lock covers the ring alone,
    // since the states below are atomics.
    auto stores = LockStores();
    Ring(ch).Reset();
  }
  m_collectionStates[ch - 1u] = 0;
  m_analysisStates[ch - 1u] = 0;
  m_analysed[ch - 1u] = false;
  m_startTimes[ch - 1u] = -1.0;
  m_repeatTimes[ch - 1u] = -1.0;
}

void SampleSet::Reset(std::uint16_t ch) {
  if (ch == 0) {
    // Stopping first keeps a running analysis from writing its state back over the cleared values.
    // This branch sets the overall values directly and posts nothing, unlike the single-channel
    // one.
    StopAnalysisThreads();
    for (std::size_t c = 1; c <= m_channels; ++c) ResetChannel(std::uint16_t(c));
    m_dStartTime = -1.0;
    m_iCollectionState = 0;
    m_iRecordWidth = -1;
    // The analyses were stopped: none is pending or running any more.
    const int analysis = m_iAnalysisState;
    if (analysis == 1 || analysis == 2) m_iAnalysisState = 0;
    return;
  }
  if (ch > m_channels) return;
  const std::uint16_t first = FirstOfTrode(ch);
  // Threads of the whole trode are stopped, though just the one channel is cleared: with a
  // trodality of 4, resetting channel 7 stops the analyses of channels 5 to 8.
  StopAnalysisThreads(first, std::uint16_t(first + m_iTrodality - 1));
  ResetChannel(ch);
  UpdateOverallState(false);
}

void SampleSet::StartCollection(std::uint16_t ch, bool force) {
  VORN_ASSERT(ch <= GetOptions()->m_wNumChannels);
  // Starting again while collecting changes nothing, so the original start time stands.
  if (GetCollectionState(ch) == 1) return;
  const double now = GetSeconds();
  auto start = [&](std::uint16_t c) {
    m_collectionStates[c - 1u] = 1;
    m_analysisStates[c - 1u] = 0;
    m_startTimes[c - 1u] = now;
    // Clears the due time so CheckRepeat stays quiet until the next analysis sets a new one.
    // Samples already in the ring are not cleared here; that is left to Reset.
    m_repeatTimes[c - 1u] = -1.0;
  };
  if (ch != 0) {
    if (force || !IsLocked(ch)) {
      start(ch);
      UpdateOverallState(false);
    }
  } else {
    m_iCollectionState = 1;
    m_iAnalysisState = 0;
    for (std::size_t c = 1; c <= m_channels; ++c)
      if (force || !IsLocked(std::uint16_t(c))) start(std::uint16_t(c));
  }
  PostStateChanged();
}

bool SampleSet::StopCollection(std::uint16_t ch, bool analyse) {
  if (ch != 0) {
    if (ch > m_channels) return false;
    // A locked channel asked for by number is refused, whereas a whole-set stop passes over locked
    // channels silently.
    if (IsLocked(ch)) {
      VORN_LOG(0, "Cannot stop collection on locked channel %d", int(ch));
      return false;
    }
    m_collectionStates[ch - 1u] = 2;
    UpdateOverallState(false);
  } else {
    m_iCollectionState = 2;
    m_dStartTime = -1.0;
    for (std::size_t c = 1; c <= m_channels; ++c)
      if (!IsLocked(std::uint16_t(c))) m_collectionStates[c - 1] = 2;
  }
  if (analyse) return CreateAnalysisThread(ch);
  return true;
}

void SampleSet::UpdateOverallState(bool allowIdle) {
  // Analysis threads and callers both get here; the mutex keeps one caller's scan and result from
  // interleaving with another's.
  std::lock_guard state(m_stateMutex);
  bool anyCollecting = false, allIdle = true;
  bool anyRunning = false, allAnalysed = true, anyAnalysed = false;
  for (std::size_t i = 0; i < m_channels; ++i) {
    // Locked channels have no say. If every channel is locked, the set counts as idle.
    if (IsLocked(std::uint16_t(i + 1))) continue;
    const int c = m_collectionStates[i];
    anyCollecting |= c == 1;
    allIdle &= c == 0;
  }
  if (anyCollecting) {
    m_iCollectionState = 1;
  } else if (allIdle) {
    m_iCollectionState = 0;
    m_iAnalysisState = 0;
  } else {
    // Reached when nothing is collecting but at least one channel has stopped, for example states
    // 0 and 2.
    m_iCollectionState = 2;
  }
  if (anyCollecting || !allIdle) {
    for (std::size_t i = 0; i < m_channels; ++i) {
      if (IsLocked(std::uint16_t(i + 1))) continue;
      const int a = m_analysisStates[i];
      anyRunning |= a == 1 || a == 2;
      anyAnalysed |= a == 3;
      // For analysis states 3, 0, 3 the set is still at 1 by default, but at 3 when allowIdle is
      // true.
      allAnalysed &= a == 3 || (allowIdle && a == 0);
    }
    if (anyRunning)
      m_iAnalysisState = 1;
    else if (allAnalysed)
      m_iAnalysisState = 3;
    else
      m_iAnalysisState = anyAnalysed ? 1 : 0;
  }
  PostStateChanged();
}

// --- Analysis ---------------------------------------------------------------

bool SampleSet::AnalyseChannels(std::uint16_t ch) {
  m_iAnalysisState = 1;
  m_bGainChanged = false;
  bool ok = true;
  const std::size_t first = ch == 0 ? 1 : ch, last = ch == 0 ? m_channels : std::min<std::size_t>(ch, m_channels);
  for (std::size_t c = first; c <= last; ++c) {
    // Giving up here skips the marking and the repeat, so a stopped analysis cannot trigger
    // another collection.
    if (IsAnalysisStopping()) return false;
    if (IsLocked(std::uint16_t(c))) continue;
    m_analysisStates[c - 1] = 1;
    const bool analysed = AnalyseChannel(std::uint16_t(c));
    // A stopped analysis leaves its channel unfinished.
    if (IsAnalysisStopping()) {
      m_analysisStates[c - 1] = 0;
      return false;
    }
    // State 3 means finished, not successful; a failed channel shows up in the return value alone.
    m_analysisStates[c - 1] = 3;
    ok = analysed && ok;
  }
  UpdateOverallState(false);
  // Follows the overall update because, for channel 0, it sets the overall state to 3 whatever the
  // update derived.
  const bool result = MarkAnalysed(ch, ok);
  ScheduleRepeat(ch);
  return result;
}

void SampleSet::ScheduleRepeat(std::uint16_t ch) {
  if (!m_pOptions->m_bRepeatCollection || m_channels == 0) return;
  // A whole-set analysis uses slot 0, the same one as channel 1; CheckRepeat reads it the same
  // way.
  const std::size_t index = ch == 0 ? 0 : ch - 1u;
  if (index < m_channels) m_repeatTimes[index] = GetSeconds() + m_pOptions->m_dSecsBeforeRepeat;
}

// Reports success without touching the channel's data.
bool SampleSet::AnalyseChannel(std::uint16_t) { return true; }

bool SampleSet::MarkAnalysed(std::uint16_t ch, bool ok) {
  if (ch == 0) {
    m_iAnalysisState = 3;
    return ok;
  }
  if (ch <= m_channels) {
    m_analysed[ch - 1u] = true;
    m_analysisStates[ch - 1u] = 3;
  }
  return ok;
}

bool SampleSet::OnGainChange(std::uint16_t, float) { return false; }

void SampleSet::ExchangeOptions(SettingsExchange& px) { m_pOptions->DoPropExchange(px); }

// --- Repeat -------------------------------------------------------------------

void SampleSet::SetRepeatCollection(bool on, double seconds) {
  m_pOptions->m_bRepeatCollection = on;
  m_pOptions->m_dSecsBeforeRepeat = seconds;
  // Turning repetition off leaves the due times in place; they have no effect because CheckRepeat
  // tests the option first.
  if (!on) return;
  const double due = GetSeconds() + seconds;
  for (std::size_t i = 0; i < m_channels; ++i) m_repeatTimes[i] = due;
}

void SampleSet::CheckRepeat(std::uint16_t ch) {
  if (!m_pOptions->m_bRepeatCollection || m_channels == 0) return;
  const std::size_t index = ch == 0 ? 0 : ch - 1u;
  if (index >= m_channels) return;
  const double due = m_repeatTimes[index];
  const int state = ch == 0 ? m_iCollectionState.load() : m_collectionStates[index].load();
  // An analysis finished at 100 s with a 60 s delay restarts at the first check from 160 s on. The
  // due > 0 test rejects the -1 of an unscheduled channel, and a restart resets the due time so it
  // fires once.
  if (due > 0 && state == 2 && GetSeconds() >= due) StartCollection(ch, false);
}

// --- Threads --------------------------------------------------------------

void SampleSet::ReapEndedThreadsLocked() {
  // The caller holds m_threadListMutex. Erasing runs the thread's destructor, which has nothing
  // left to wait for because the thread has ended.
  std::erase_if(m_threads, [](const std::unique_ptr<SampleSetAnalysisThread>& t) { return t->HasEnded(); });
}

bool SampleSet::StartThreadLocked(std::uint16_t first, std::uint16_t last, bool updateState) {
  auto thread = std::make_unique<SampleSetAnalysisThread>(*this, first, last, updateState);
  thread->SetPriority(os::ThreadPriority::Idle);
  try {
    // The thread may begin working before it is in the list, but the caller's lock keeps
    // StopAnalysisThreads from searching the list in between. If starting fails, the object is
    // discarded here.
    thread->Start();
  } catch (const std::exception&) {
    std::fputs("Failed to create analysis thread!\n", stderr);
    return false;
  }
  m_threads.push_back(std::move(thread));
  return true;
}

bool SampleSet::CreateAnalysisThread(std::uint16_t ch) {
  if (ch == 0) {
    std::lock_guard list(m_threadListMutex);
    ReapEndedThreadsLocked();
    const std::size_t n = m_channels;
    // 100 channels give blocks of 4 and so 25 threads, the last covering 97 to 100. If a start
    // fails partway, the threads already started keep running.
    const std::uint16_t block = blockSizeFor(n, false);
    for (std::size_t first = 1; first <= n; first += block) {
      const std::size_t last = std::min(n, first + block - 1);
      if (!StartThreadLocked(std::uint16_t(first), std::uint16_t(last), false)) return false;
    }
    return true;
  }
  if (ch > m_channels) return false;
  // With ganged trodes the first channel of a trode gets the thread: for a trodality of 4 these
  // are 1, 5, 9 and so on. The others are marked done at once. A trodality of 1 is excluded
  // because ch % 1 is never 1.
  if (m_app.GetFrame().Options().m_bGangTrodes && m_iTrodality > 1 && ch % m_iTrodality != 1) {
    m_analysisStates[ch - 1u] = 3;
    UpdateOverallState(false);
    const bool result = MarkAnalysed(ch, true);
    ScheduleRepeat(ch);
    return result;
  }
  std::lock_guard list(m_threadListMutex);
  ReapEndedThreadsLocked();
  if (!StartThreadLocked(ch, ch, true)) return false;
  // Spreads the start of many one-channel threads on large sets.
  if (m_channels >= 256 && m_threads.size() < m_channels && m_threads.size() % 64 == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

bool SampleSet::CreateAnalysisThreads(std::uint16_t first, std::uint16_t last) {
  // A single channel takes the other path, which handles ganged trodes and updates the overall
  // state at the end. A range of 0 to 0 thus means the whole set.
  if (first == last) return CreateAnalysisThread(first);
  if (first == 0 || last < first) return false;
  std::lock_guard list(m_threadListMutex);
  ReapEndedThreadsLocked();
  // Channels 1 to 128 have span 127, so they are split into 32 blocks of 4.
  const std::uint16_t block = blockSizeFor(std::size_t(last - first), true);
  for (std::uint32_t from = first; from <= last; from += block) {
    const std::uint32_t to = std::min<std::uint32_t>(last, from + block - 1);
    if (!StartThreadLocked(std::uint16_t(from), std::uint16_t(to), false)) return false;
  }
  return true;
}

void SampleSet::StopAnalysisThreads() { StopAnalysisThreads(0, 0xFFFF); }

void SampleSet::StopAnalysisThreads(std::uint16_t first, std::uint16_t last) {
  // All matching threads are asked to stop before the first is waited for, so they wind down side
  // by side. Moving them here takes them out of the list, and clearing the vector joins them in
  // their destructors.
  std::vector<std::unique_ptr<SampleSetAnalysisThread>> stopping;
  {
    std::lock_guard list(m_threadListMutex);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if ((*it)->Covers(first, last)) {
        (*it)->RequestStop();
        stopping.push_back(std::move(*it));
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined without the list lock: a stopping analysis may still post or
  // query the set's state.
  stopping.clear();
}

bool SampleSet::AreAnalysesRunning() const {
  std::lock_guard list(m_threadListMutex);
  // Ended threads stay listed until the next creation removes them, so a non-empty list does not
  // mean that work is going on.
  return std::any_of(m_threads.begin(), m_threads.end(), [](const auto& t) { return !t->HasEnded(); });
}

double SampleSet::GetChannelStartTime(std::uint16_t ch) const {
  return ch >= 1 && ch <= m_channels ? m_startTimes[ch - 1u].load() : -1.0;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> SampleSet::GetAnalysisBlocks() const {
  std::lock_guard list(m_threadListMutex);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> blocks;
  // Blocks of threads that have ended but are still listed are included.
  for (const auto& t : m_threads) blocks.emplace_back(t->First(), t->Last());
  return blocks;
}

// --- History ----------------------------------------------------------------

void SampleSet::SetHistoryCapacity(std::uint32_t entries) {
  if (entries == m_uiHistoryCapacity) return;
  // Remembered even when no channels exist yet, because Init builds the histories from it.
  m_uiHistoryCapacity = entries;
  auto stores = LockStores();
  // Existing entries are discarded, and pointers obtained from GetHistory become invalid.
  for (auto& h : m_histories) h = entries == 0 ? nullptr : std::make_unique<SampleSetHistory>(entries);
}

void SampleSet::AddHistoryEntry(std::uint16_t ch, float oldGain, float newGain, float oldThreshold,
                                float newThreshold) {
  if (m_uiHistoryCapacity == 0 || ch == 0 || ch > m_channels) return;
  auto stores = LockStores();
  SampleSetHistory* history = m_histories[ch - 1u].get();
  if (history == nullptr) return;
  const double first = m_app.GetFirstDataClock();
  SampleSetHistoryEntry entry;
  // Seconds since the first data arrived, or 0 while there has been none.
  entry.time = first < 0 ? 0.0f : float(GetSeconds() - first);
  entry.newGain = newGain;
  entry.oldGain = oldGain;
  entry.newThreshold = newThreshold;
  entry.oldThreshold = oldThreshold;
  history->Add(entry);
  // Released before posting so the notification does not run under the store lock.
  stores.unlock();
  m_app.GetFrame().PostNotify(sampleset_hint::kHistoryChanged, m_pOptions->m_idSrc, ch);
}

const SampleSetHistory* SampleSet::GetHistory(std::uint16_t ch) const {
  if (ch == 0 || ch > m_channels) return nullptr;
  auto stores = LockStores();
  // The lock protects the lookup, not later use: the pointer lasts until SetHistoryCapacity, Init
  // or FreeChannelArrays replaces the history.
  return m_histories[ch - 1u].get();
}

SampleSetHistoryEntry SampleSet::GetLatestHistoryEntry(std::uint16_t ch) const {
  const SampleSetHistory* history = GetHistory(ch);
  // Returns a copy, or a default entry for a channel without a history.
  return history ? history->Latest() : SampleSetHistoryEntry{};
}
