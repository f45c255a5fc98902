// The analysis side of a spike snapshot: the trode's principal components
// and their SORT_PCA request, automatic unit finding with the set's
// classifier, the local copy of the server's sorter that classifies the
// snapshot, and the sort-quality figures sent back to the server.
//
// Computations work on a copy of the trode's snapshot taken under the store
// lock, and on their own copy of the application's feature space, so that
// no lock the GUI takes is held while they run and no other set's PCA
// reaches them. GUI-owned state (current unit, seeds) changes only through
// calls queued for the GUI thread.

#include "vorncontrol/analysis/SpikeSampleSet.h"

#include "vorncontrol/analysis/SortQualityStats.h"
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/RequestBuilders.h"
#include "vorncontrol/core/WaitCancel.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/sorting/LineUnitInfo.h"
#include "vornlib/sorting/Sorter.h"
#include "vornlib/sorting/SorterVDPParser.h"
#include "vornlib/sorting/UnitClassifierPeakSeeking.h"
#include "vornlib/sorting/UnitClassifierStdEM.h"
#include "vornlib/sorting/UnitClassifierTDistEM.h"
#include "vornlib/sorting/UnitClassifierValleySeeking.h"
#include "vornlib/state/DeviceTypeTable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <utility>

using namespace vdp_param;

namespace {

constexpr std::size_t kHeaderBytes = vdp_layout::kHeaderBytes;
// Unit number of a spike taken out of the snapshot. It lies above any unit limit used here, so the
// quality figures count such a spike as invalid and the discriminant analysis leaves it out.
// Clearing units keeps the mark in the snapshot, and RestoreExcludedSpikes turns it back into 0.
constexpr std::uint8_t kExcludedUnit = 255;
constexpr int kPCAComponents = 3;
// The discriminant analysis does not run on raw samples: each waveform is first reduced to its
// projections on this many principal components. The final rows are mixed back from the same
// components, so both steps must use the same number.
constexpr int kLDAProjections = 32;
constexpr int kLDAMinSpikes = 100;
constexpr int kQualityMaxSpikes = 1000;
constexpr int kQualityMinSpikes = 100;
constexpr int kDefaultUnitLimit = 26;
constexpr std::size_t kLineBatch = 27;

// Quality table columns: computed 0-3, stored by a sort 4-7.
enum QualityColumn { kJ3 = 0, kPseudoF = 1, kIsoDist = 2, kLRatio = 3, kStored = 4 };

// At most 16 spike analyses run at once in the process. A stopped analysis
// gives up its wait.
class AnalysisSemaphore {
 public:
  // Blocks until one of the 16 places is free. The wait wakes at least every 5 ms, because a stop
  // request does not signal the condition variable and would otherwise go unseen until another
  // analysis ended. On false no place was taken, so Release must not be called.
  bool Acquire() {
    std::unique_lock lock(m_mutex);
    while (m_running >= kCounts) {
      if (WaitCancel::Requested() || SampleSet::IsAnalysisStopping()) return false;
      m_freed.wait_for(lock, std::chrono::milliseconds(5));
    }
    ++m_running;
    return true;
  }
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      --m_running;
    }
    m_freed.notify_one();
  }
  int Running() {
    std::lock_guard lock(m_mutex);
    return m_running;
  }

 private:
  static constexpr int kCounts = 16;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  int m_running = 0;
};

AnalysisSemaphore& analysisSemaphore() {
  static AnalysisSemaphore semaphore;
  return semaphore;
}

// Holds one place of the semaphore for the lifetime of a scope. Acquire can give up, so callers
// must test Held() before working, and the destructor gives back a place only if one was really
// taken. Copying is forbidden since a copy would release the same place twice.
class AnalysisCount {
 public:
  AnalysisCount() : m_held(analysisSemaphore().Acquire()) {}
  ~AnalysisCount() {
    if (m_held) analysisSemaphore().Release();
  }
  AnalysisCount(const AnalysisCount&) = delete;
  AnalysisCount& operator=(const AnalysisCount&) = delete;
  bool Held() const { return m_held; }

 private:
  const bool m_held;
};

// One lock for the sorters of all sets in the process. It is recursive because callers hold it
// through LockSorter() while they call GetSorter, which takes it again.
std::recursive_mutex& sorterLock() {
  static std::recursive_mutex lock;
  return lock;
}

float loadFloat(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Copies the prototype as its concrete class, chosen by its finding code. The casts are unchecked,
// so the code must agree with the real type of the object. A code not listed gives null, which
// makes FindUnits fail before it touches any unit.
std::unique_ptr<UnitClassifier> copyClassifier(const UnitClassifier& prototype) {
  switch (prototype.m_nUnitFindingCode) {
    case unit_finding::kValleySeeking:
      return std::make_unique<UnitClassifierValleySeeking>(static_cast<const UnitClassifierValleySeeking&>(prototype));
    case unit_finding::kTDistEM:
      return std::make_unique<UnitClassifierTDistEM>(static_cast<const UnitClassifierTDistEM&>(prototype));
    case unit_finding::kStdEM:
      return std::make_unique<UnitClassifierStdEM>(static_cast<const UnitClassifierStdEM&>(prototype));
    case unit_finding::kPeakSeeking:
      return std::make_unique<UnitClassifierPeakSeeking>(static_cast<const UnitClassifierPeakSeeking&>(prototype));
    default: return nullptr;
  }
}

// The SORT_PCA payload: counts, PCA channel, then the rows.
std::vector<std::uint8_t> sortPCAPayload(int components, int samples, std::uint16_t pcaChannel,
                                         const std::vector<std::span<const float>>& rows) {
  // Eight header bytes, then one 4-byte float per sample, component after component. Three
  // components of 48 samples take 8 + 3 * 48 * 4 = 584 bytes. Header bytes not written below stay
  // 0. The caller must supply at least as many rows as components.
  std::vector<std::uint8_t> payload(8 + std::size_t(components) * std::size_t(samples) * 4, 0);
  payload[0] = std::uint8_t(components);
  byteorder::storeLe16(payload.data() + 2, std::uint16_t(samples));
  byteorder::storeLe16(payload.data() + 4, pcaChannel);
  std::uint8_t* out = payload.data() + 8;
  for (int c = 0; c < components; ++c)
    for (int s = 0; s < samples; ++s, out += 4) {
      // A row shorter than the sample count is padded with zeros, so that the next component still
      // starts at its fixed offset.
      const float v = std::size_t(s) < rows[std::size_t(c)].size() ? rows[std::size_t(c)][std::size_t(s)] : 0.0f;
      std::memcpy(out, &v, 4);
    }
  return payload;
}

VdpBuffer cmdRequest(std::uint8_t source, std::uint16_t parameter, std::uint16_t channel,
                     std::span<const std::uint8_t> payload) {
  auto built = vdp::buildCmd(
      {.sourceId = source, .parameterId = parameter, .subtype = VDPSUBTYPE_REQ, .unit = 0, .channel = channel},
      payload);
  // A packet that could not be built comes back as an empty buffer. SendPCA tests for that and
  // fails without sending anything.
  return built.ok() ? std::move(built.value()) : VdpBuffer();
}

}  // namespace

VdpBuffer BuildSortPCARequest(std::uint8_t sorterSource, std::uint16_t ch, const SpikePCA& pca,
                              std::uint16_t pcaChannel) {
  // Counts and rows must belong to the same computation, and the spans point into the record, so
  // the lock is held until the payload has been copied. ComputePCA calls this with the lock
  // already held, so it has to be recursive.
  std::lock_guard lock(pca.m_lock);
  const int components = int(pca.GetComponentCount());
  const int samples = int(pca.GetSamplesPerComponent());
  std::vector<std::span<const float>> rows;
  for (int c = 0; c < components; ++c) rows.push_back(pca.GetComponent(c));
  return cmdRequest(sorterSource, SORT_PCA, ch, sortPCAPayload(components, samples, pcaChannel, rows));
}

// --- PCA threads --------------------------------------------------------------

SpikeSampleSetPCAThread::SpikeSampleSetPCAThread(SpikeSampleSet& set, std::uint16_t ch)
    : RunOnceThread("SpikeSampleSetPCAThread"), m_set(set), m_ch(ch) {}

// The thread must be joined here and not later in the base destructor: OnWake uses m_stop and
// m_set, which are gone once this destructor has finished. Setting the flag first lets a
// computation that is waiting give up, which keeps the join short.
SpikeSampleSetPCAThread::~SpikeSampleSetPCAThread() {
  m_stop = true;
  StopAndWait();
}

bool SpikeSampleSetPCAThread::OnWake() {
  // Ties the waits made on this thread to m_stop for as long as the computation runs. RequestStop
  // then reaches a wait for an analysis place or for the request lock, not just the test on the
  // next line.
  WaitCancel waits(m_stop);
  if (!m_stop) m_set.ComputePCA(m_ch);
  return false;
}

void SpikeSampleSet::StartPCAThreads(bool all) {
  std::lock_guard list(m_pcaThreadMutex);
  // Ended threads stay in the list until this point. They must go first, or the search for a
  // running thread below would find them and their trodes would never be computed again.
  std::erase_if(m_pcaThreads, [](const auto& t) { return t->HasEnded(); });
  for (std::size_t k = 0; k < m_trodes.size(); ++k) {
    // Threads are known by the first channel of their trode: with trodality 4, index 0 gives
    // channel 1 and index 2 gives channel 9. StopPCAThreads compares its range with this channel,
    // so a range that leaves out the first channel misses the trode's thread.
    const auto first = std::uint16_t(k * m_iTrodality + 1);
    if (!all && HasPCA(first)) continue;
    // One computation a trode at a time: a new snapshot stops the old one.
    if (std::any_of(m_pcaThreads.begin(), m_pcaThreads.end(), [first](const auto& t) { return t->Channel() == first; }))
      continue;
    auto thread = std::make_unique<SpikeSampleSetPCAThread>(*this, first);
    thread->SetPriority(os::ThreadPriority::Idle);
    try {
      thread->Start();
    } catch (const std::exception&) {
      // A thread that could not be started is dropped before it enters the list. Its trode simply
      // stays without a computation until the next call, and the remaining trodes are still tried.
      continue;
    }
    m_pcaThreads.push_back(std::move(thread));
  }
}

std::size_t SpikeSampleSet::GetPCAThreadCount() const {
  std::lock_guard list(m_pcaThreadMutex);
  return m_pcaThreads.size();
}

// All matching threads are told to stop before the first is joined, so they wind down side by side
// and the call does not add up their waits. On return none of them uses the set any more. With the
// default range this covers every thread in the list.
void SpikeSampleSet::StopPCAThreads(std::uint16_t first, std::uint16_t last) {
  std::vector<std::unique_ptr<SpikeSampleSetPCAThread>> stopping;
  {
    std::lock_guard list(m_pcaThreadMutex);
    for (auto it = m_pcaThreads.begin(); it != m_pcaThreads.end();) {
      const std::uint16_t ch = (*it)->Channel();
      if (ch >= first && ch <= last) {
        (*it)->RequestStop();
        stopping.push_back(std::move(*it));
        it = m_pcaThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the list lock: a stopping computation may still post.
  stopping.clear();
}

int SpikeSampleSet::GetRunningSpikeAnalyses() { return analysisSemaphore().Running(); }

// --- Snapshot copies -------------------------------------------------------------

SpikeSampleSet::SnapshotCopy SpikeSampleSet::CopySnapshot(std::uint16_t ch) {
  // A copy with count 0 means there is nothing to analyse: the channel has no trode, the store
  // does not exist or the snapshot is empty. Callers test count before they use Spike().
  SnapshotCopy copy;
  Trode* t = TrodeOf(ch);
  if (t == nullptr) return copy;
  auto stores = LockStores();
  // Read under the same lock as the bytes, so that the number belongs to exactly this content.
  // WriteBackUnits compares it later to see whether the snapshot was replaced while the
  // computation ran.
  copy.generation = m_snapshotGeneration.load();
  const std::uint8_t* base = StoreBase(StoreIndex(ch), true);
  const std::uint32_t count = SnapshotRing(*t).Available();
  if (base == nullptr || count == 0) return copy;
  copy.trodeBytes = GetTrodeSpikeBytes();
  // The snapshot is copied in from position 0 and never wraps.
  copy.bytes.assign(base, base + std::size_t(count) * copy.trodeBytes);
  copy.count = count;
  return copy;
}

void SpikeSampleSet::WriteBackUnits(std::uint16_t ch, const SnapshotCopy& copy) {
  Trode* t = TrodeOf(ch);
  if (t == nullptr || copy.count == 0) return;
  auto stores = LockStores();
  // A newer snapshot makes the sorted copy worthless: its unit numbers would land on other spikes.
  // Count and spike size are compared too, since the loop below derives its offsets from them. In
  // case of a mismatch the result is dropped silently.
  if (m_snapshotGeneration.load() != copy.generation || SnapshotRing(*t).Available() != copy.count ||
      GetTrodeSpikeBytes() != copy.trodeBytes)
    return;
  std::uint8_t* base = StoreBase(StoreIndex(ch), true);
  if (base == nullptr) return;
  // Only the unit byte of each record goes back; waveforms and the other header fields stay as
  // they are in the store. All channels of a trode spike are written, so 500 spikes of trodality 4
  // mean 2000 records.
  const std::size_t recordBytes = copy.trodeBytes / std::size_t(m_iTrodality);
  for (std::size_t r = 0; r < std::size_t(copy.count) * std::size_t(m_iTrodality); ++r)
    base[r * recordBytes + vdp_layout::kUnit] = copy.bytes[r * recordBytes + vdp_layout::kUnit];
}

// --- Analysis -------------------------------------------------------------------------

bool SpikeSampleSet::AnalyseChannel(std::uint16_t ch) {
  // During a cancel the channel is marked as analysed although nothing was computed, so that it no
  // longer counts as outstanding. The false return still tells the caller that there was no
  // analysis.
  if (m_app.IsAutoConfigCancelling()) {
    SetChannelAnalysed(ch, true);
    return false;
  }
  // Taken before any work and held to the end of the function, so the PCA, the unit finding and
  // the history below together use one place. If the wait is given up, the channel keeps its
  // state.
  AnalysisCount count;
  if (!count.Held()) return false;
  const std::uint16_t chid = ch;
  VORN_ASSERT(chid > 0);
  const std::size_t chidx = StoreIndex(ch) + 1;
  VORN_ASSERT(chidx <= m_PCAs.size());
  if (GetStoreCount(ch, true) == 0 || GetSpikeStore(ch, true) == nullptr) return false;
  bool ok = true;
  if (!IsChannelAnalysed(ch)) {
    const Options& o = *GetSpikeOptions();
    // An existing PCA is kept, and a failure here ends the analysis, as unit finding may need the
    // components. A stop also makes ComputePCA return false, hence the separate test that keeps a
    // stopped analysis from being logged as failed.
    if (o.m_bDoPCAInitial && !HasPCA(ch) && !ComputePCA(ch)) {
      if (IsAnalysisStopping()) return false;
      VORN_LOG(0, "PCA failed for channel %d", int(ch));
      return false;
    }
    if (IsAnalysisStopping()) return false;
    // The analysis covers the whole trode, so all its channels get the new state. The second loop
    // condition matters when the channel count is not a multiple of the trodality: with 10
    // channels and trodality 4, the last trode starts at 9 and stops at 10.
    const std::uint16_t first = FirstOfTrode(ch);
    for (int p = 0; p < m_iTrodality && first + p <= int(ChannelCount()); ++p)
      SetChannelAnalysisState(std::uint16_t(first + p), 2);
    // Unlike a failed PCA, failed unit finding does not return at once. The history entry is still
    // appended, and just the result reports the failure.
    if (o.m_bDoSortingInitial && HasUnitClassifier() && !FindUnits(ch, true)) {
      VORN_LOG(0, "Unit finding failed for channel %d", int(ch));
      ok = false;
    }
  }
  if (!IsAnalysisStopping()) AppendAnalysisHistory(ch);
  return ok;
}

LiveStatsClock SpikeSampleSet::StatsClock() const {
  LiveStatsClock clock;
  clock.now = GetSeconds();
  clock.firstTimestampClock = m_app.GetFirstDataClock();
  clock.tickPeriodMs = m_app.GetTickPeriodMs();
  return clock;
}

// The mean waveform of every unit of the snapshot, in the layout the
// waveform history view reads.
void SpikeSampleSet::AppendAnalysisHistory(std::uint16_t ch) {
  if (!m_pLiveStats) return;
  SnapshotCopy snap = CopySnapshot(ch);
  const int t = m_iTrodality;
  m_pLiveStats->AppendWaveformHistory(ch, StatsClock(), [&](WaveformHistoryEntry& e) {
    if (snap.count == 0) return;
    const std::size_t recordBytes = snap.trodeBytes / std::size_t(t);
    // The sample count is -1 before the first spike fixed it, hence the clamp to 0, and it may not
    // exceed what one record holds. With 0 samples, values is 0 as well and the division by
    // samples below is never reached.
    const int samples = int(std::min<std::size_t>(std::size_t(std::max(GetSamplesPerSpike(), 0)),
                                                  (recordBytes - kHeaderBytes) / 4));
    const int values = std::min<int>(e.valuesPerUnit, samples * t);
    std::vector<double> sum(std::size_t(std::max(values, 0)));
    for (int u = 1; u <= e.units; ++u) {
      std::fill(sum.begin(), sum.end(), 0.0);
      std::uint32_t members = 0;
      for (std::uint32_t i = 0; i < snap.count; ++i) {
        const std::uint8_t* spike = snap.Spike(i);
        if (spike[vdp_layout::kUnit] != u) continue;
        ++members;
        // Value v runs through the trode's channels one after the other. With 40 samples per
        // channel, v = 85 is channel position 85 / 40 = 2, sample 85 % 40 = 5.
        for (int v = 0; v < values; ++v)
          sum[std::size_t(v)] += loadFloat(spike + std::size_t(v / samples) * recordBytes + kHeaderBytes +
                                           4u * std::size_t(v % samples));
      }
      if (members == 0) continue;
      e.SetUnitWord(u, members);
      for (int v = 0; v < values; ++v) e.SetValue(u, v, float(sum[std::size_t(v)] / members));
    }
  });
}

bool SpikeSampleSet::SendPCA(std::uint16_t ch, const VdpBuffer& request) {
  if (request.size() == 0) return false;
  int result = -2;
  {
    // Created unlocked so that LockUnlessCancelled can do the waiting: a stopped analysis gives up
    // here instead of blocking the thread that wants to join it.
    std::unique_lock requests(m_app.GetRequestLock(), std::defer_lock);
    if (!LockUnlessCancelled(requests)) return false;
    result = m_app.GetConfigApi().SendRequest(reinterpret_cast<const VDPHeader*>(request.data()));
  }
  if (!ReportSetResult(result, SORT_PCA)) return false;
  m_app.GetFrame().PostNotify(spikeset_hint::kPCAChanged, GetOptions()->m_idSrc, ch);
  return true;
}

bool SpikeSampleSet::ComputePCA(std::uint16_t ch) {
  SpikePCA* pca = GetPCA(ch);
  if (pca == nullptr) return false;
  SnapshotCopy snap = CopySnapshot(ch);
  if (snap.count == 0) return false;
  const int t = m_iTrodality;
  const std::uint16_t first = FirstOfTrode(ch);
  const VornControlVrcOptions& vrc = m_app.GetFrame().VrcOptions();
  // Channel 0 stands for the concatenated trode and is kept for trodalities other than 2 and 4,
  // and for modes other than the two below. Mode 0 takes the first enabled position, mode 1 the
  // one with the most energy.
  std::uint16_t pcaChannel = 0;
  if (t == 2 || t == 4) {
    if (vrc.m_trodalPCAMode == 0) {
      // Stays in place if no channel of the trode is enabled, giving 5 for trodality 4. That is
      // one past the last valid position, so it cannot be confused with a real channel.
      pcaChannel = std::uint16_t(t + 1);
      for (int p = 0; p < t; ++p)
        if (IsTrodeChannelEnabled(std::uint16_t(first + p))) {
          pcaChannel = std::uint16_t(p + 1);
          break;
        }
    } else if (vrc.m_trodalPCAMode == 1) {
      // PickPCAChannel counts single records, not trode spikes, so 500 spikes of trodality 4 are
      // passed as 2000. It returns a 0-based position, while the request wants it 1-based.
      pcaChannel = std::uint16_t(PickPCAChannel(snap.bytes, int(snap.count) * t, GetSamplesPerSpike()) + 1);
    }
  }
  VdpBuffer request;
  {
    // Computing and building the request share one lock, so the packet holds exactly the
    // components just computed. The scope ends before SendPCA, which may wait long for the
    // server's answer.
    std::lock_guard lock(pca->m_lock);
    const int result =
        vrc.m_bUseEnhancedPCA
            ? pca->Compute(snap.bytes, int(snap.count), kPCAComponents, pcaChannel, vrc.m_bWhitenPCA)
            : pca->ComputeConcatenated(snap.bytes, int(snap.count), kPCAComponents, pcaChannel, vrc.m_bWhitenPCA);
    if (result != 0) return false;
    request = BuildSortPCARequest(GetSorterSource(), ch, *pca, pcaChannel);
  }
  return SendPCA(ch, request);
}

bool SpikeSampleSet::ComputeLDA(std::uint16_t ch) {
  SpikePCA* pca = GetPCA(ch);
  if (pca == nullptr || m_iTrodality != 1) return false;
  SnapshotCopy snap = CopySnapshot(ch);
  if (snap.count == 0) return false;
  int units = 0;
  {
    // The unit count is read inside this scope because the sorter may be replaced as soon as the
    // lock is free. The scope also ends before the PCA lock is taken, so the two are not held
    // together.
    auto sorter = LockSorter();
    Sorter* s = GetSorter(true);
    units = s ? s->GetNumUnits(ch) : 0;
  }
  // Discriminant directions separate units from each other, so at least two are needed.
  if (units <= 1) return false;
  std::unique_lock lock(pca->m_lock);
  // This overwrites the trode's PCA record with 32 components as a working base. The lock taken
  // above stays held until the record has its final three rows, so other users of the lock do not
  // meet the intermediate state.
  if (pca->ComputeConcatenated(snap.bytes, int(snap.count), kLDAProjections, 0, false) != 0) return false;
  const int samples = int(pca->GetSamplesPerComponent());
  std::vector<float> projections;
  std::vector<int> labels;
  for (std::uint32_t i = 0; i < snap.count; ++i) {
    const std::uint8_t* spike = snap.Spike(i);
    const int unit = spike[vdp_layout::kUnit];
    // Unsorted spikes carry no label to learn from. Numbers above the sorter's unit count,
    // excluded spikes among them, are left out as well, since labels have to lie in 1..units.
    if (unit == 0 || unit > units) continue;
    // The packet length counts 16-bit words and a sample is a 4-byte float, so 96 words are 48
    // samples. The second bound keeps the copy inside the record whatever the length field says.
    const std::size_t n = std::min<std::size_t>(vdp::lengthWords(spike) / 2, (snap.trodeBytes - kHeaderBytes) / 4);
    std::vector<float> waveform(n);
    std::memcpy(waveform.data(), spike + kHeaderBytes, n * 4);
    for (int c = 0; c < kLDAProjections; ++c) projections.push_back(pca->Project(c, waveform));
    labels.push_back(unit);
  }
  if (int(labels.size()) < kLDAMinSpikes) {
    // Too few labelled spikes: the 32 working components are replaced by an ordinary
    // three-component PCA, so that the record is usable for features again. Nothing is sent to the
    // server in this case.
    pca->ComputeConcatenated(snap.bytes, int(snap.count), kPCAComponents, 0, false);
    return false;
  }
  std::vector<const float*> vectors;
  // These pointers are taken only after the last push_back, because a growing vector moves its
  // storage. Spike i owns 32 consecutive floats, so the projections of spike 3 begin at index 96.
  for (std::size_t i = 0; i < labels.size(); ++i) vectors.push_back(projections.data() + i * kLDAProjections);
  std::vector<std::vector<float>> directions(kPCAComponents, std::vector<float>(kLDAProjections));
  std::vector<float*> out;
  for (auto& d : directions) out.push_back(d.data());
  if (SpikePCA::ComputeLDA(vectors, kLDAProjections, labels, units, out, nullptr) != 0) return false;
  // The discriminant directions back in sample space, so that projecting a
  // waveform on a row gives its discriminant value.
  std::vector<std::vector<float>> rows(kPCAComponents, std::vector<float>(std::size_t(samples), 0.0f));
  for (int r = 0; r < kPCAComponents; ++r)
    for (int c = 0; c < kLDAProjections; ++c) {
      const std::span<const float> component = pca->GetComponent(c);
      for (int s = 0; s < samples; ++s) rows[std::size_t(r)][std::size_t(s)] += directions[std::size_t(r)][std::size_t(c)] * component[std::size_t(s)];
    }
  std::vector<std::span<const float>> spans(rows.begin(), rows.end());
  const std::vector<std::uint8_t> payload = sortPCAPayload(kPCAComponents, samples, 0, spans);
  // Loads the rows through the same payload that is sent afterwards, so the local record and the
  // server hold the same components. It also replaces the 32 working components.
  if (!pca->SetFromVDP(payload)) return false;
  // Not held across the reply wait: the tick's echo takes the record too.
  lock.unlock();
  return SendPCA(ch, cmdRequest(GetSorterSource(), SORT_PCA, ch, payload));
}

bool SpikeSampleSet::RunForTrodes(std::uint16_t ch, bool (SpikeSampleSet::*compute)(std::uint16_t),
                                  const char* missing) {
  if (ch != 0) {
    if (GetStoreCount(ch, true) == 0) {
      m_app.GetFrame().Ask({missing});
      return false;
    }
    return (this->*compute)(ch);
  }
  // For channel 0 the set shows as being analysed while the trodes are worked through. The result
  // then says whether any trode had a snapshot, not whether the computations succeeded; failures
  // of single trodes are passed over.
  SetOverallAnalysisState(1);
  PostStateChanged();
  const double start = GetSeconds();
  bool any = false;
  for (std::size_t k = 0; k < m_trodes.size(); ++k) {
    const auto first = std::uint16_t(k * m_iTrodality + 1);
    if (GetStoreCount(first, true) == 0) continue;
    (this->*compute)(first);
    any = true;
    // The start time is not moved on, so once one tick period has passed, messages are pumped
    // after each further trode. Other threads must not pump and skip this.
    if (m_app.IsGuiThread() && (GetSeconds() - start) * 1000.0 > m_app.GetTickPeriodMs()) m_app.PumpMessages();
  }
  if (!any) m_app.GetFrame().Ask({missing});
  SetOverallAnalysisState(0);
  PostStateChanged();
  return any;
}

bool SpikeSampleSet::CalculatePCA(std::uint16_t ch) {
  return RunForTrodes(ch, &SpikeSampleSet::ComputePCA, "You must take a spike snapshot before calculating PCA.");
}

bool SpikeSampleSet::CalculateLDA(std::uint16_t ch) {
  return RunForTrodes(ch, &SpikeSampleSet::ComputeLDA, "You must take a spike snapshot before calculating LDA.");
}

// --- Sorter -----------------------------------------------------------------------------

std::unique_lock<std::recursive_mutex> SpikeSampleSet::LockSorter() { return std::unique_lock(sorterLock()); }

Sorter* SpikeSampleSet::GetSorter(bool rebuild) {
  auto lock = LockSorter();
  // Holding the sorter suppresses only a rebuild the caller asks for. A stale or missing one is
  // rebuilt even so. The old one is destroyed first, so pointers from earlier calls end here,
  // which is why callers keep LockSorter() while they use the result.
  if ((rebuild && !m_bHoldSorter) || m_bSorterStale || !m_pSorter) {
    m_pSorter.reset();
    const std::uint8_t src = GetSorterSource();
    if (src == 0) return nullptr;
    auto parser = std::make_unique<SorterVDPParser>(&m_app.GetRequestLock(), src, std::uint16_t(0));
    VDPStateMachine& mirror = Mirror();
    // Keeps the mirror's state fixed from the topology lookup through the replay of the records,
    // so that channel count, trodality and unit definitions describe the same moment.
    auto state = mirror.Acquire();
    const TopologySource* source = mirror.GetTopology().FindSource(src);
    (void)parser->SetSamplesPerSpike(mirror.GetSamplesPerSpike(src, 0));
    (void)parser->SetTrodality(std::max<std::int32_t>(1, mirror.GetTrodality(src, 0)));
    (void)parser->SetNumChannels(source ? source->numChannels : 0);
    parser->ActivateSorter();
    mirror.GetCollector().WriteState(*parser, StateCollector::kCmdValues, true, VDPSUBTYPE_ACK);
    // The sorter comes with the source's SORT_METHOD among the records.
    parser->ActivateSorter();
    m_pSorter = std::move(parser);
    m_bSorterStale = false;
  }
  return m_pSorter->GetSorter();
}

void SpikeSampleSet::SetHoldSorter(bool hold) {
  m_bHoldSorter = hold;
  // Requests made during the hold may have been ignored, so the sorter is rebuilt as soon as the
  // hold ends.
  if (!hold) GetSorter(true);
}

void SpikeSampleSet::SetUnitClassifier(std::unique_ptr<UnitClassifier> classifier) {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the old
  // prototype is deleted after the lock is released and its destructor does not keep analyses
  // waiting.
  std::unique_ptr<UnitClassifier> old;
  std::lock_guard lock(m_classifierMutex);
  old = std::exchange(m_pUnitClassifier, std::move(classifier));
}

void SpikeSampleSet::EditUnitClassifier(const std::function<void(std::unique_ptr<UnitClassifier>&)>& edit) {
  std::lock_guard lock(m_classifierMutex);
  edit(m_pUnitClassifier);
}

// --- Unit finding ------------------------------------------------------------------------

void SpikeSampleSet::AskCurrentUnit(std::uint16_t ch, std::uint8_t units) {
  CVornControlApp& app = m_app;
  const std::uint8_t sorter = GetSorterSource();
  // Not the set: it may be gone when the call runs.
  app.PostGuiCall([&app, sorter, ch, units] {
    // The check runs on the GUI thread when the call is carried out. If the user has moved to
    // another channel by then, the selection is left alone.
    if (app.GetCurrentSource() == sorter && app.GetCurrentChannel(sorter) == ch) app.SetCurrentUnit(units);
  });
}

bool SpikeSampleSet::FindUnits(std::uint16_t ch, bool sortAfter) {
  if (ch == 0 || TrodeOf(ch) == nullptr) return false;
  // A trode's units live on its first channel; the sorter refuses them on another.
  ch = FirstOfTrode(ch);
  const std::uint8_t src = GetSorterSource();
  if (src == 0 || m_app.GetSourceKind(src) != VDPCATEGORY_SPIKE) return false;
  const std::int32_t method = Mirror().GetSortMethod(src, 0);
  if (method != sort_method::kLine && method != sort_method::kTemplate && method != sort_method::kBand &&
      method != sort_method::kPolygon2D)
    return false;
  SnapshotCopy snap = CopySnapshot(ch);
  if (snap.count == 0) return false;

  // Declared before the classifier, which receives a raw pointer to it, so that it outlives the
  // classifier on every return path. The PCA supplier is set to this set, since features must be
  // computed with this set's components.
  FeatureSpace space = m_app.CopyFeatureSpace();
  space.m_pPCASupplier = this;
  std::unique_ptr<UnitClassifier> classifier;
  {
    std::lock_guard lock(m_classifierMutex);
    if (m_pUnitClassifier) classifier = copyClassifier(*m_pUnitClassifier);
  }
  if (!classifier) return false;
  classifier->m_pFeatureSpace = &space;
  const int code = classifier->m_nUnitFindingCode;
  std::vector<SeedPoint> seeds;
  if (code == unit_finding::kStdEM || code == unit_finding::kPeakSeeking) seeds = m_app.GetSeedPoints();
  const bool seeded = code == unit_finding::kStdEM || code == unit_finding::kPeakSeeking;
  // Standard EM and peak seeking start from the user's seed points. The other methods get -1 in
  // place of a count, which differs from 0, a seeded method for which no points were set.
  const bool found = classifier->Classify(int(snap.count), snap.bytes, seeded ? int(seeds.size()) : -1,
                                          seeds.empty() ? nullptr : seeds.data(), 0);
  // Standard EM uses up the seed points whether or not it found units. They belong to the GUI, so
  // clearing them is queued for its thread and not done here.
  if (code == unit_finding::kStdEM) {
    CVornControlApp& app = m_app;
    app.PostGuiCall([&app] { app.ClearSeedPoints(); });
  }
  if (!found) {
    VORN_LOG(0, "Unit finding failed!");
    return false;
  }
  // The classifier files its units under the channel number in the spike records, so they are
  // looked up with the channel of the first record.
  const std::uint16_t first = snap.count > 0 ? GetVDPChannel(snap.Spike(0)) : FirstOfTrode(ch);
  const int n = std::max(classifier->GetNumUnits(first), 0);
  std::uint32_t limit = kDefaultUnitLimit;
  {
    auto state = Mirror().Acquire();
    const DeviceTypeInfo* type = GetSourceDeviceType(Mirror().GetTopology(), src);
    if (type != nullptr && type->maxUnits > 0) limit = type->maxUnits;
  }
  // Line units are defined in one batch with room for 27. A device that allows 50 units is
  // therefore limited to 27 for this method, while one that allows 10 stays at 10.
  if (method == sort_method::kLine) limit = std::min<std::uint32_t>(limit, kLineBatch);
  if (std::uint32_t(n) > limit) {
    // The units on the server stay as they were.
    VORN_LOG(0, "Unit finding failed!");
    return false;
  }
  if (IsAnalysisStopping()) return false;
  // From here on the server's units change. The checks that can refuse the result, too many units
  // or a stop request, come before this line so that the old units survive them.
  if (m_app.DeleteAllUnits(src, ch, true) != 0) return false;

  const int trodality = m_iTrodality;
  const int samples = GetSamplesPerSpike();
  auto fill = [&](UnitInfo& info, int u) {
    if (const UnitInfo* found = classifier->GetUnit(first, std::uint8_t(u))) info.m_spikes = found->m_spikes;
  };
  if (method == sort_method::kLine) {
    std::vector<LineUnitInfo> lines;
    for (int u = 1; u <= n; ++u) {
      std::unique_ptr<UnitInfo> info = CreateUnitInfo(sort_method::kLine, src, ch, std::uint8_t(u), trodality, samples);
      auto* line = dynamic_cast<LineUnitInfo*>(info.get());
      if (line == nullptr) return false;
      fill(*line, u);
      lines.push_back(*line);
    }
    // Line units are all gathered first and go out in a single call; the other methods define one
    // unit per call.
    if (!lines.empty() && !m_app.DefineLineUnits(lines, false)) return false;
  } else {
    for (int u = 1; u <= n; ++u) {
      std::unique_ptr<UnitInfo> info = CreateUnitInfo(std::uint16_t(method), src, ch, std::uint8_t(u), trodality, samples);
      if (!info) return false;
      fill(*info, u);
      if (!m_app.DefineUnit(*info, false)) return false;
    }
  }
  m_app.SetSortEnable(true, src, ch, 0);
  // The sort below does not ask for a rebuild. It picks up the new units because acknowledged Cmd
  // packets mark the cached sorter stale, so those must have come back first.
  m_app.WaitForSortEnableEcho();
  if (sortAfter) SortSnapshot(ch, false);
  AskCurrentUnit(ch, std::uint8_t(n));
  m_app.GetFrame().PostNotify(spikeset_hint::kUnitsFound, GetOptions()->m_idSrc, ch);
  return true;
}

bool SpikeSampleSet::AutoSort(std::uint16_t ch) {
  const std::uint8_t src = GetSorterSource();
  if (ch != 0) {
    ch = FirstOfTrode(ch);
    // A locked channel keeps its units and counts as success, so locking does not make an
    // automatic sort report an error.
    if (m_app.IsChannelLocked(src, ch)) return true;
    const bool ok = FindUnits(ch, true);
    m_app.SetSortEnable(true, src, ch, 0);
    return ok;
  }
  SetOverallAnalysisState(1);
  PostStateChanged();
  m_app.SetAutoSorting(true);
  bool ok = true;
  std::vector<std::uint16_t> firsts;
  for (std::size_t k = 0; k < m_trodes.size(); ++k) {
    const auto first = std::uint16_t(k * m_iTrodality + 1);
    if (m_app.IsChannelLocked(src, first)) continue;
    firsts.push_back(first);
    // FindUnits stands on the left of the && so that it runs even after an earlier failure. It
    // does not sort yet: the snapshots are sorted in a second pass, after the units of all trodes
    // are defined and the sorter has been rebuilt once.
    ok = FindUnits(first, false) && ok;
  }
  for (std::size_t c = 1; c <= ChannelCount(); ++c) m_app.SetSortEnable(true, src, std::uint16_t(c), 0);
  int limit = 0;
  {
    auto sorter = LockSorter();
    Sorter* s = GetSorter(true);
    const int channels = s ? s->GetNumChannels() : 0;
    // Up to this channel SortSnapshot computes the quality during an automatic sort, using the
    // same steps: 64 channels give 32, 96 give 16, 200 give 8, and from 257 on none. Both places
    // must stay in step, because the live update takes over right after this channel.
    limit = channels < 65 ? 32 : channels < 129 ? 16 : channels < 257 ? 8 : 0;
  }
  m_app.PumpMessages();
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    SortSnapshot(firsts[i], false);
    // Keeps the GUI alive during a long pass without pumping for each trode: with i at 33, 65, 97
    // and so on.
    if (i >= 33 && (i - 33) % 32 == 0) m_app.PumpMessages();
  }
  // The live update goes on where the sort stopped computing quality. With 96 channels the limit
  // is 16, so it starts at channel 17.
  if (GetSpikeOptions()->m_bSQEnabled) m_app.GetFrame().SetLiveSortQualityPosition(limit + 1);
  if (m_app.GetFrame().IsShowingSnapshot())
    m_app.GetFrame().PostNotify(spikeset_hint::kUnitsFound, GetOptions()->m_idSrc, 0);
  m_app.SetAutoSorting(false);
  SetOverallAnalysisState(0);
  PostStateChanged();
  m_app.GetFrame().NotifyPanes(vorn_notify::kFullRefresh, 0, 0);
  return ok;
}

// --- Sorting the snapshot and its quality ----------------------------------------------------

void SpikeSampleSet::SortSnapshot(std::uint16_t ch, bool rebuild) {
  if (ch == 0 || TrodeOf(ch) == nullptr) return;
  SnapshotCopy snap = CopySnapshot(ch);
  if (snap.count == 0) return;
  int units = 0, channels = 0;
  {
    auto sorter = LockSorter();
    Sorter* s = GetSorter(rebuild);
    if (s == nullptr) return;
    // The sorter works on the copy, outside the store lock, so intake can go on meanwhile. Unit
    // and channel counts are read before the sorter lock is released, as the pointer may not be
    // used after that.
    s->SortSpikes(int(snap.count), snap.bytes);
    units = std::max(s->GetNumUnits(ch), 0);
    channels = s->GetNumChannels();
  }
  // Must come before the quality computation, which takes its own copy of the snapshot and would
  // otherwise see the old unit numbers.
  WriteBackUnits(ch, snap);
  const Options& o = *GetSpikeOptions();
  const std::uint8_t src = GetSorterSource();
  if (o.m_bSQEnabled) {
    const int limit = channels < 65 ? 32 : channels < 129 ? 16 : channels < 257 ? 8 : 0;
    if (!(m_app.IsAutoSorting() && ch > limit)) {
      float j3 = 0, pseudoF = 0, lRatio = 0, isoDist = 0, percent = 0;
      // One unit too: its percent sorted is the snapshot's sorted share.
      if (units >= 1)
        ComputeSortQuality(ch, snap.count, units, true, &j3, &pseudoF, &lRatio, &isoDist, &percent, ch == 1);
      // Sent even with no units: the values are then 0 and replace older figures on the server. A
      // null pointer leaves out a measure that is switched off, while the percentage always goes
      // out.
      SendSortQuality(src, ch, o.m_bJ3 ? &j3 : nullptr, o.m_bPseudoF ? &pseudoF : nullptr,
                      o.m_bLRatio ? &lRatio : nullptr, o.m_bIsoDist ? &isoDist : nullptr, &percent);
    }
  }
  m_app.GetFrame().PostNotify(spikeset_hint::kSnapshotSorted, src, ch);
}

int SpikeSampleSet::ComputeSortQuality(std::uint16_t ch, std::uint32_t maxSpikes, int units, bool store, float* j3,
                                       float* pseudoF, float* lRatio, float* isoDist, float* percentSorted,
                                       bool reset) {
  for (float* out : {j3, pseudoF, lRatio, isoDist, percentSorted})
    if (out) *out = 0.0f;
  using namespace sort_quality;
  if (ch == 0) return kNoChannel;
  const int t = m_iTrodality;
  if (t > 4) return kTrodalityAbove4;
  const std::uint8_t src = GetSorterSource();
  if (src == 0) return kNoSorterSource;
  // Zero means the caller does not know the count, so the mirror is asked. It keeps the units on
  // the first channel of the trode.
  if (units == 0) units = Mirror().GetUnitCount(src, FirstOfTrode(ch));
  if (units < 1) return kNoUnits;
  SnapshotCopy snap = CopySnapshot(ch);
  const int n = int(std::min<std::uint32_t>({snap.count, maxSpikes, std::uint32_t(kQualityMaxSpikes)}));
  if (n < kQualityMinSpikes) return kTooFewSpikes;
  // The limit applies to the whole trode: trodality 4 with 64 samples is exactly 256 and passes,
  // with 65 samples it is refused.
  if (t * GetSamplesPerSpike() > 256) return kWaveformTooLong;
  if (snap.bytes.empty()) return kNoFirstSpike;

  // Spikes sorted just now carry the sorter's units even before the
  // server's count reaches the mirror.
  const int limit = std::min(std::max(int(m_app.GetUnitCount(src, ch)), units), kMaxUnits);
  std::vector<std::uint32_t> visited;
  int invalid = 0, unsorted = 0;
  for (int i = 0; i < n; i += t) {
    const int unit = snap.Spike(std::uint32_t(i))[vdp_layout::kUnit];
    if (unit > limit) {
      ++invalid;
      continue;
    }
    unsorted += unit == 0;
    visited.push_back(std::uint32_t(i));
  }
  if (n - invalid < kQualityMinSpikes) return kTooFewSpikes;
  // With 200 spikes visited and 50 of them in unit 0, the result is 75. It is handed out before
  // the features are computed, so the caller gets it even if the trode's features cannot be.
  const float percent = visited.empty() ? 0.0f : float((1.0 - double(unsorted) / double(visited.size())) * 100.0);
  if (percentSorted) *percentSorted = percent;

  FeatureSpace space = m_app.CopyFeatureSpace();
  space.m_pPCASupplier = this;
  if (!space.CanCalcFeatures(ch)) return 0;
  const std::size_t dims = space.GetNumFeatures();
  std::vector<float> features(std::max<std::size_t>(dims, 1));
  std::vector<SortQualityStats::Point> points;
  std::vector<int> unitNumbers;
  for (const std::uint32_t i : visited) {
    const std::uint8_t* spike = snap.Spike(i);
    if (!space.CalcFeatures(std::span<const std::uint8_t>(spike, snap.trodeBytes), features)) continue;
    SortQualityStats::Point p{};
    // At most three features enter the statistics. With fewer than three, the remaining
    // coordinates keep the 0 from the initialisation.
    for (std::size_t d = 0; d < 3 && d < dims; ++d) p[d] = features[d];
    points.push_back(p);
    unitNumbers.push_back(spike[vdp_layout::kUnit]);
  }
  // Spikes above the unit limit and those without features were left out before, so every
  // remaining point is marked valid. Points and unit numbers are appended in pairs and must stay
  // the same length.
  const std::vector<std::uint8_t> valid(points.size(), 1);
  const Options& o = *GetSpikeOptions();
  SortQualityStats stats;
  stats.Compute(ch, int(points.size()), 1, std::min(units, kMaxUnits), unitNumbers, valid, points, o.m_bUse3DSQ,
                o.m_bIsoDist, o.m_bLRatio);

  float w = float(o.m_SQSmoothing) * 0.25f;
  // The setting counts quarters of weight for the previous value: 1 gives 0.25 and 3 gives 0.75.
  // From 4 on the old value would take all the weight and the figure could never change, so 0.5 is
  // used instead.
  if (w >= 1.0f) w = 0.5f;
  const int variant = o.m_bNormalizeSQ ? 1 : 0;
  const double lastVisited = double(visited.size()) - 1.0;
  // Taken only now, after the costly part, since intake needs this lock. It guards the quality
  // table, which GetLastUnitQualityStats reads under it too.
  auto stores = LockStores();
  // Rows are addressed by the 1-based channel, hence one extra row. A changed channel count
  // discards all earlier values, as they would belong to another layout.
  if (m_quality.size() != ChannelCount() + 1) {
    m_quality.assign(ChannelCount() + 1, QualityRow{});
    m_bQualityZeroed = true;
  }
  // A reset clears the rows of all channels, stored values included. The next value of each
  // channel then has no predecessor and is taken unsmoothed.
  if (reset || !m_bQualityZeroed) {
    std::fill(m_quality.begin(), m_quality.end(), QualityRow{});
    m_bQualityZeroed = true;
  }
  QualityRow& row = m_quality[ch];
  auto take = [&](bool wanted, int metric, int column, float* out) {
    if (!wanted) return;
    double value = stats.GetMetric(metric, variant, o.m_bUse3DSQ);
    if (value == SortQualityStats::kNotComputed) value = 0.0;
    if (metric == SortQualityStats::kLRatio && value == lastVisited) value = 0.0;
    const float previous = row[std::size_t(column)];
    float v = float(value);
    // Zero stands for no value, so smoothing needs two positive figures. With w = 0.25, a new 10
    // after an old 6 gives 10 * 0.75 + 6 * 0.25 = 9.
    if (v > 0.0f && previous > 0.0f) v = v * (1.0f - w) + previous * w;
    row[std::size_t(column)] = v;
    // The stored half of the row lies four columns further, so the L-ratio in column 3 is stored
    // in column 7. Calls without store leave it alone, so it keeps the figures of the last sort.
    if (store) row[std::size_t(column + kStored)] = v;
    if (out) *out = v;
  };
  take(o.m_bJ3, SortQualityStats::kJ3, kJ3, j3);
  take(o.m_bPseudoF, SortQualityStats::kPseudoF, kPseudoF, pseudoF);
  take(o.m_bLRatio, SortQualityStats::kLRatio, kLRatio, lRatio);
  take(o.m_bIsoDist, SortQualityStats::kIsolationDistance, kIsoDist, isoDist);
  return 0;
}

void SpikeSampleSet::SendSortQuality(std::uint8_t source, std::uint16_t ch, const float* j3, const float* pseudoF,
                                     const float* lRatio, const float* isoDist, const float* percentSorted) {
  const std::pair<std::uint16_t, const float*> values[] = {{SORT_QUALITY_J3, j3},
                                                           {SORT_QUALITY_PSEUDOF, pseudoF},
                                                           {SORT_QUALITY_LRATIO, lRatio},
                                                           {SORT_QUALITY_ISODIST, isoDist},
                                                           {SORT_QUALITY_PERCENT_SORTED, percentSorted}};
  for (const auto& [parameter, value] : values) {
    if (value == nullptr) continue;
    int result = -2;
    {
      // The request lock is taken anew for each value, so other requests can get in between. If
      // the wait is cancelled, the values not yet sent are skipped.
      std::unique_lock requests(m_app.GetRequestLock(), std::defer_lock);
      if (!LockUnlessCancelled(requests)) return;
      result = m_app.GetConfigApi().SendCmdFloat(parameter, source, ch, *value, 0);
    }
    ReportSetResult(result, parameter);
  }
}

int SpikeSampleSet::GetLastUnitQualityStats(std::uint16_t ch, float* j3, float* pseudoF, float* lRatio,
                                            float* isoDist) {
  if (ch == 0) return -1;
  auto stores = LockStores();
  // A channel outside the table, such as before the first computation, yields zeros and still
  // returns 0. Only channel 0 is reported as an error.
  const QualityRow row = ch < m_quality.size() ? m_quality[ch] : QualityRow{};
  if (j3) *j3 = row[kStored + kJ3];
  if (pseudoF) *pseudoF = row[kStored + kPseudoF];
  if (lRatio) *lRatio = row[kStored + kLRatio];
  if (isoDist) *isoDist = row[kStored + kIsoDist];
  return 0;
}

void SpikeSampleSet::ClearUnitAssignments(std::uint16_t ch) {
  if (ch == 0) {
    // Goes through channels, not trodes, because the zeros sent below are addressed to single
    // channels. The stores of a trode are thus cleared once per channel, which changes nothing
    // after the first time.
    for (std::size_t c = 1; c <= ChannelCount(); ++c) ClearUnitAssignments(std::uint16_t(c));
    return;
  }
  Trode* t = TrodeOf(ch);
  if (t == nullptr) return;
  {
    auto stores = LockStores();
    const std::size_t k = StoreIndex(ch);
    const std::size_t recordBytes = GetTrodeSpikeBytes() / std::size_t(m_iTrodality);
    for (const bool snapshot : {true, false}) {
      std::uint8_t* base = StoreBase(k, snapshot);
      if (base == nullptr) continue;
      const CircularBuffer ring = StoreRing(k, snapshot);
      // Every slot: the live ring's writes may sit anywhere in it.
      const std::size_t records = std::size_t(snapshot ? ring.Available() : ring.Size()) * std::size_t(m_iTrodality);
      for (std::size_t r = 0; r < records; ++r) {
        std::uint8_t& unit = base[r * recordBytes + vdp_layout::kUnit];
        // Excluded spikes keep their mark in the snapshot until RestoreExcludedSpikes is called.
        // In the live ring every unit becomes 0.
        if (!snapshot || unit != kExcludedUnit) unit = 0;
      }
    }
  }
  // Sent after the store lock is released, because each request may wait for the server and intake
  // needs the stores.
  const float zero = 0.0f;
  SendSortQuality(GetSorterSource(), ch, &zero, &zero, &zero, &zero, &zero);
}

void SpikeSampleSet::RestoreExcludedSpikes(std::uint16_t ch) {
  Trode* t = TrodeOf(ch);
  if (t == nullptr) return;
  {
    auto stores = LockStores();
    std::uint8_t* base = StoreBase(StoreIndex(ch), true);
    if (base != nullptr) {
      const std::size_t recordBytes = GetTrodeSpikeBytes() / std::size_t(m_iTrodality);
      const std::size_t records = std::size_t(SnapshotRing(*t).Available()) * std::size_t(m_iTrodality);
      for (std::size_t r = 0; r < records; ++r) {
        std::uint8_t& unit = base[r * recordBytes + vdp_layout::kUnit];
        // A restored spike comes back as unsorted; the unit it had before is not known any more.
        // It takes a new sort to give it one.
        if (unit == kExcludedUnit) unit = 0;
      }
    }
  }
  m_app.GetFrame().PostNotify(spikeset_hint::kSnapshotSorted, GetSorterSource(), ch);
}
