/*
 * Keeps two stores per trode of a spike source: a live ring that takes in spikes, and a snapshot
 * copied from it, from which the features are calculated. AddSpike checks a spike and writes it to
 * the live ring; once the trode's completing channel has arrived, RunSnapshotRules decides by
 * count or elapsed time whether TakeSnapshot copies the ring and starts an analysis. A trode's
 * state is 0 when idle, 1 while collecting and 2 once its snapshot is taken. Init has to build the
 * trodes first. Analyses are stopped before a snapshot is rewritten, and where both locks are
 * needed the feature lock is taken before the store lock.
 */
#include "vorncontrol/analysis/SpikeSampleSet.h"

#include "vorncontrol/core/CVornControlApp.h"
#include "vornlib/base/VornClock.h"
#include "vornlib/base/VornException.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/sorting/SorterVDPParser.h"
#include "vornlib/sorting/UnitClassifier.h"
#include "vornui/core/SettingsExchange.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kHeaderBytes = vdp_layout::kHeaderBytes;
constexpr std::uint8_t kMaxUnit = 32;
constexpr std::uint8_t kExcludedUnit = 255;

// Width of one channel's record in storage units: the waveform words rounded up to whole groups of
// eight, plus one unit for the header. 60 words give (67 >> 3) + 1 = 9, and so do 64 words, so
// lengths within the same group of eight share a width.
std::int32_t recordWidthOf(std::uint16_t lengthWords) { return ((lengthWords + 7) >> 3) + 1; }

float* samplesOf(std::uint8_t* record) { return reinterpret_cast<float*>(record + kHeaderBytes); }

}  // namespace

// --- Options ------------------------------------------------------------

void SpikeSampleSet::Options::DoPropExchange(SettingsExchange& px) {
  SampleSet::Options::DoPropExchange(px);
  // Each call gives the stored key, the field and its default. Saved settings are found by the key
  // string, so a renamed key would no longer reach the value saved under the old one.
  px.ExchangeI32("m_eSnapshotMode", m_eSnapshotMode, 0);
  px.ExchangeDouble("m_dSecsBeforeSnapshot", m_dSecsBeforeSnapshot, 10.0);
  px.ExchangeBool("m_bDoPCAInitial", m_bDoPCAInitial, true);
  px.ExchangeBool("m_bDoSortingInitial", m_bDoSortingInitial, false);
  px.ExchangeI32("m_eUnitTrackingMethod", m_eUnitTrackingMethod, 0);
  px.ExchangeFloat("m_fTemplAdjFitTol", m_fTemplAdjFitTol, 0.01f);
  px.ExchangeFloat("m_fTemplAdjWeight", m_fTemplAdjWeight, 0.5f);
  px.ExchangeBool("m_bUse3DForSorting", m_bUse3DForSorting, false);
  px.ExchangeI32("m_eUnitFindingAlgo", m_eUnitFindingAlgo, 100);
  px.ExchangeFloat("m_fParzenMult", m_fParzenMult, 0.7f);
  px.ExchangeFloat("m_fDOFMult", m_fDOFMult, 5.0f);
  px.ExchangeFloat("m_peakSigmas", m_peakSigmas, 1.0f);
  px.ExchangeBool("m_bAutoMerge", m_bAutoMerge, false);
  px.ExchangeFloat("m_autoMergeTol", m_autoMergeTol, 0.5f);
  px.ExchangeBool("m_bUseConstFitTol", m_bUseConstFitTol, false);
  px.ExchangeFloat("m_fConstFitTol", m_fConstFitTol, 0.1f);
  px.ExchangeFloat("m_fFitTolMult", m_fFitTolMult, 1.0f);
  px.ExchangeBool("m_bTemplateUseMAD", m_bTemplateUseMAD, false);
  px.ExchangeBool("m_bBandUseSigmas", m_bBandUseSigmas, true);
  px.ExchangeFloat("m_fBandFitTolMult", m_fBandFitTolMult, 1.0f);
  px.ExchangeBool("m_bBandUseMAD", m_bBandUseMAD, false);
  px.ExchangeBool("m_bLineUseSigmas", m_bLineUseSigmas, true);
  px.ExchangeFloat("m_fLineFitTolMult", m_fLineFitTolMult, 3.0f);
  px.ExchangeBool("m_bLineUseMAD", m_bLineUseMAD, false);
  px.ExchangeFloat("m_fEllipseSigmas", m_fEllipseSigmas, 2.0f);
  px.ExchangeBool("m_bEllipseUseMAD", m_bEllipseUseMAD, false);
  px.ExchangeI32("m_histoMode", m_histoMode, 0);
  px.ExchangeI32("m_numUnitISIHistoBins", m_numUnitISIHistoBins, 100);
  px.ExchangeI32("m_unitISIHistoBinWidthUSecs", m_unitISIHistoBinWidthUSecs, 1000);
  px.ExchangeI32("m_numUnitACHistoBins", m_numUnitACHistoBins, 100);
  px.ExchangeI32("m_unitACHistoBinWidthUSecs", m_unitACHistoBinWidthUSecs, 1000);
  px.ExchangeBool("m_bHistoSmoothing", m_bHistoSmoothing, false);
  px.ExchangeBool("m_bIsoDist", m_bIsoDist, true);
  px.ExchangeBool("m_bLRatio", m_bLRatio, false);
  px.ExchangeBool("m_bJ3", m_bJ3, false);
  px.ExchangeBool("m_bPseudoF", m_bPseudoF, true);
  px.ExchangeBool("m_bShortISI", m_bShortISI, true);
  px.ExchangeBool("m_bSQEnabled", m_bSQEnabled, true);
  px.ExchangeBool("m_bSQLiveUpdating", m_bSQLiveUpdating, true);
  px.ExchangeI32("m_SQSmoothing", m_SQSmoothing, 0);
  px.ExchangeBool("m_bNormalizeSQ", m_bNormalizeSQ, true);
  px.ExchangeBool("m_bUse3DSQ", m_bUse3DSQ, false);
  px.ExchangeFloat("m_SQUpdateInterval", m_SQUpdateInterval, 1.0f);
  px.ExchangeI32("m_chansPerSQUpdate", m_chansPerSQUpdate, 4);
  px.ExchangeBool("m_bWhitenPCA", m_bWhitenPCA, false);
}

std::unique_ptr<SpikeSampleSet::Options> SpikeSampleSet::NewOptions() {
  auto options = std::make_unique<Options>();
  // A new set starts at 3.0 here, while DoPropExchange passes 1.0 as the default of the same
  // field.
  options->m_fBandFitTolMult = 3.0f;
  // Spike sources have neither a gain nor a threshold of their own to set.
  options->m_bDoAutoGain = false;
  options->m_bDoAutoThresh = false;
  return options;
}

// --- Construction -------------------------------------------------------------

SpikeSampleSet::SpikeSampleSet(CVornControlApp& app) : SampleSet(app, NewOptions()) {}

// The threads are ended here rather than left to the base class, whose destructor runs only after
// the members of this class are gone.
SpikeSampleSet::~SpikeSampleSet() {
  // The analyses read the trodes: they end before the trodes go.
  StopPCAThreads();
  StopAnalysisThreads();
  FreeTrodes();
}

// The base class holds the options by their base type. The constructor passes in what NewOptions
// made, so the cast succeeds as long as nobody swaps in options of another type.
SpikeSampleSet::Options* SpikeSampleSet::GetSpikeOptions() const {
  auto* options = dynamic_cast<Options*>(GetOptions());
  VORN_ASSERT(options != nullptr);
  return options;
}

// Channels count from 1 and stores from 0: at a trodality of 4, channels 1 to 4 give 0 and channel
// 5 gives 1. Channel 0 wraps round to a huge index, so callers have to rule it out or check the
// range first.
std::size_t SpikeSampleSet::StoreIndex(std::uint16_t ch) const { return std::size_t(ch - 1u) / m_iTrodality; }

// Null for channel 0 and for channels past the last whole trode; the other methods use this as
// their range check.
SpikeSampleSet::Trode* SpikeSampleSet::TrodeOf(std::uint16_t ch) {
  if (ch == 0) return nullptr;
  const std::size_t k = StoreIndex(ch);
  return k < m_trodes.size() ? m_trodes[k].get() : nullptr;
}

const SpikeSampleSet::Trode* SpikeSampleSet::TrodeOf(std::uint16_t ch) const {
  return const_cast<SpikeSampleSet*>(this)->TrodeOf(ch);
}

// The mirror's enables: the application's cache is the GUI thread's, and a
// zero-threshold set resumes this one from its analyses too.
bool SpikeSampleSet::IsTrodeChannelEnabled(std::uint16_t ch) {
  return Mirror().IsChannelEnabled(GetOptions()->m_idSrc, ch);
}

// The PCA threads are stopped before the locks are taken, since a thread that needs one of these
// locks to finish could otherwise never end.
void SpikeSampleSet::FreeTrodes() {
  StopPCAThreads();
  auto features = LockFeatures();
  auto stores = LockStores();
  m_trodes.clear();
  m_PCAs.clear();
}

bool SpikeSampleSet::Init() {
  StopPCAThreads();
  StopAnalysisThreads();
  const Options& o = *GetSpikeOptions();
  m_iSamplesPerSpike = Mirror().GetSamplesPerSpike(o.m_idSrc, 0);
  // A trodality of 0 is taken as 1, because StoreIndex and the position calculations divide by it.
  const int t = o.m_wTrodality == 0 ? 1 : o.m_wTrodality;
  m_iTrodality = t;
  {
    auto features = LockFeatures();
    auto stores = LockStores();
    m_trodes.clear();
    m_PCAs.clear();
    // Only whole trodes are made: 10 channels at a trodality of 4 give 2 trodes, and channels 9
    // and 10 have none, so AddSpike drops their spikes.
    const std::size_t trodes = o.m_wNumChannels / std::size_t(t);
    for (std::size_t k = 0; k < trodes; ++k) {
      auto trode = std::make_unique<Trode>();
      SnapshotRing(*trode).Init(o.m_uiSampleSetSize);
      trode->completing = t - 1;
      m_trodes.push_back(std::move(trode));
      m_PCAs.push_back(std::make_unique<SpikePCA>());
    }
    // The generation is raised each time snapshots are emptied or rewritten, under the store lock,
    // so a changed number tells that earlier snapshot contents no longer hold.
    ++m_snapshotGeneration;
    // One row more than there are channels, so that a channel number counted from 1 can serve as
    // the index.
    m_quality.assign(std::size_t(o.m_wNumChannels) + 1, QualityRow{});
    m_bQualityZeroed = false;
  }
  m_bAnyCollecting = false;
  m_bHoldSorter = false;
  CVornControlApp& app = m_app;
  // The callback captures the application and not this set, so it does not depend on the set's
  // address or lifetime.
  m_pLiveStats = std::make_unique<LiveUnitStatistics>(o.m_idSrc, t, [&app](int code, std::uint8_t src, std::uint16_t ch) {
    app.GetFrame().PostNotify(code, src, ch);
  });
  return SampleSet::Init();
}

bool SpikeSampleSet::Reinit(std::uint32_t size, bool force) {
  // With force the size passed in is ignored and everything is rebuilt at the present capacity.
  // Without it, an unchanged size means there is nothing to do, and the collected spikes stay.
  if (force) size = StoreCapacity();
  else if (size == StoreCapacity()) return true;
  // The new size has to be in place before Init, which sizes the rings, and the old arrays have to
  // go before they are built again.
  SetSize(size);
  FreeChannelArrays();
  FreeTrodes();
  const bool ok = Init();
  Reset(0);
  StartCollection(0, false);
  UpdateCollectionStates(0, false, true);
  return ok;
}

// --- Collection ---------------------------------------------------------------

void SpikeSampleSet::ResetTrode(Trode& t) {
  // At the set's size, which SetSize may have changed.
  SnapshotRing(t).Init(StoreCapacity());
  t.state = 0;
  t.collected = 0;
  t.baseline = 0;
  // The last position stands in until StartCollection has looked up which channels are enabled.
  t.completing = m_iTrodality - 1;
}

void SpikeSampleSet::Reset(std::uint16_t ch) {
  if (ch == 0) {
    // The threads end before the store lock is taken, and only then are the rings emptied, so no
    // analysis reads a snapshot while it is being reset.
    StopPCAThreads();
    StopAnalysisThreads();
    // The server may have changed the spike length since Init, so a reset of the whole set reads
    // it again.
    m_iSamplesPerSpike = Mirror().GetSamplesPerSpike(GetOptions()->m_idSrc, 0);
    {
      auto stores = LockStores();
      for (auto& t : m_trodes) ResetTrode(*t);
      ++m_snapshotGeneration;
    }
  } else if (Trode* t = TrodeOf(ch)) {
    // One channel resets its whole trode, since its channels share a ring. At a trodality of 4,
    // channel 6 belongs to the trode that begins at 5, so the analyses of channels 5 to 8 are
    // stopped.
    const std::uint16_t first = FirstOfTrode(ch);
    StopPCAThreads(first, std::uint16_t(first + m_iTrodality - 1));
    StopAnalysisThreads(first, std::uint16_t(first + m_iTrodality - 1));
    auto stores = LockStores();
    ResetTrode(*t);
    ++m_snapshotGeneration;
  }
  SampleSet::Reset(ch);
  m_bHoldSorter = false;
  // A reset trode no longer collects; the status must not wait on it.
  m_bAnyCollecting = std::any_of(m_trodes.begin(), m_trodes.end(), [](const auto& t) { return t->state == 1; });
}

void SpikeSampleSet::StartCollection(std::uint16_t ch, bool resetPCA) {
  // The reset comes first because it sets the states back to 0; done later it would undo the
  // states set below.
  Reset(ch);
  const std::size_t from = ch == 0 ? 0 : StoreIndex(ch);
  // For a single channel the range holds one trode, or none when the channel lies past the last
  // one, so the loops below need no further check.
  const std::size_t to = ch == 0 ? m_trodes.size() : std::min(from + 1, m_trodes.size());
  if (resetPCA) {
    for (std::size_t k = from; k < to; ++k) {
      // HasPCA and SetTrodePCA use the same lock, so neither meets a half-cleared PCA.
      std::lock_guard pca(m_PCAs[k]->m_lock);
      m_PCAs[k]->Clear();
    }
    m_app.GetFrame().PostNotify(spikeset_hint::kPCAChanged, GetOptions()->m_idSrc, ch);
  }
  for (std::size_t k = from; k < to; ++k) {
    const auto first = std::uint16_t(k * m_iTrodality + 1);
    // A trode's spike counts as complete when its highest enabled channel arrives. With positions
    // 0, 1 and 2 of a tetrode enabled, completing becomes 2; waiting for position 3 would mean
    // that the ring never moves on.
    int highest = -1;
    for (int p = 0; p < m_iTrodality; ++p)
      if (IsTrodeChannelEnabled(std::uint16_t(first + p))) highest = p;
    m_trodes[k]->completing = highest < 0 ? m_iTrodality - 1 : highest;
    // A trode without an enabled channel goes straight to 2, so that nothing waits for spikes it
    // will not get.
    m_trodes[k]->state = highest < 0 ? 2 : 1;
  }
  m_bAnyCollecting = true;
  SampleSet::StartCollection(ch, true);
  if (ch == 0) {
    // A start time of -1.0 means not started. The clock begins with the first accepted spike,
    // where AddSpike fills in the real time, so a quiet spell before it does not count towards the
    // timeouts.
    for (std::size_t c = 1; c <= ChannelCount(); ++c) SetChannelStartTime(std::uint16_t(c), -1.0);
    SetStartTime(-1.0);
  } else if (ch <= ChannelCount()) {
    SetChannelStartTime(ch, -1.0);
  }
  SetChannelAnalysed(ch, false);
}

void SpikeSampleSet::StampTime() { SetStartTime(GetSeconds()); }

void SpikeSampleSet::UpdateCollectionStates(std::uint16_t ch, bool withPCA, bool takeSnapshot) {
  if (takeSnapshot) TakeSnapshot(ch, withPCA);
  bool any = false;
  if (ch != 0)
    for (const auto& t : m_trodes) any |= t->state == 1;
  m_bAnyCollecting = any;
}

bool SpikeSampleSet::IsTrodeCollecting(std::uint16_t ch) const {
  // Channel 0 asks about the whole set and is answered from the flag, without a walk over the
  // trodes.
  if (ch == 0) return m_bAnyCollecting.load();
  const Trode* t = TrodeOf(ch);
  return t != nullptr && t->state == 1;
}

// For channel 0 the answer is 1 as soon as one trode collects and otherwise 2. For a single
// channel it is the trode's own state, or 0 when the channel has no trode.
int SpikeSampleSet::GetTrodeCollectionState(std::uint16_t ch) const {
  if (ch == 0)
    return std::any_of(m_trodes.begin(), m_trodes.end(), [](const auto& t) { return t->state == 1; }) ? 1 : 2;
  const Trode* t = TrodeOf(ch);
  return t == nullptr ? 0 : int(t->state.load());
}

std::int32_t SpikeSampleSet::GetCompletingPosition(std::uint16_t ch) const {
  const Trode* t = TrodeOf(ch);
  return t == nullptr ? -1 : t->completing.load();
}

// Empties the snapshots and zeroes the counters, but leaves the live rings and the completing
// positions as they are.
void SpikeSampleSet::ClearCollectionCounts() {
  {
    auto stores = LockStores();
    for (auto& t : m_trodes) {
      SnapshotRing(*t).Init(StoreCapacity());
      t->state = 0;
      t->collected = 0;
      t->baseline = 0;
    }
    ++m_snapshotGeneration;
  }
  SetOverallCollectionState(0);
  SetOverallAnalysisState(0);
}

void SpikeSampleSet::UpdateOverallState(bool) {
  {
    std::lock_guard state(m_stateMutex);
    bool anyCollecting = false, allIdle = true, allAnalysed = true, anyBusy = false, anyAnalysed = false;
    for (std::size_t k = 0; k < m_trodes.size(); ++k) {
      const auto first = std::uint16_t(k * m_iTrodality + 1);
      // A trode is judged by its first channel alone. Locked or disabled ones are left out, so
      // they cannot hold back the overall state.
      if (first > ChannelCount() || IsLocked(first)) continue;
      if (!IsTrodeChannelEnabled(first)) continue;
      const int c = GetCollectionState(first), a = GetAnalysisState(first);
      anyCollecting |= c == 1;
      allIdle &= c == 0;
      allAnalysed &= a == 3;
      anyBusy |= a == 1 || a == 2;
      anyAnalysed |= a == 3;
    }
    // Collection is 1 if some trode collects, 0 if all are idle, otherwise 2. Analysis is 3 only
    // when every counted trode is at 3: two collected trodes with analysis states 3 and 0 give 1.
    // With no trode counted, allIdle stays true and both states become 0.
    SetOverallCollectionState(anyCollecting ? 1 : allIdle ? 0 : 2);
    SetOverallAnalysisState(allIdle ? 0 : allAnalysed ? 3 : (anyBusy || anyAnalysed) ? 1 : 0);
  }
  // Posted after the state mutex is released, so that whoever handles the change can take it.
  PostStateChanged();
}

// --- Intake ---------------------------------------------------------------------

void SpikeSampleSet::DropSpike(const VDPHeader& vdp, const char* why) {
  ++m_droppedSpikes;
  // The exchange lets only the first dropped spike through to the log; later ones are just
  // counted, so a steady stream of misfits cannot flood it.
  if (!m_bDropLogged.exchange(true))
    VORN_LOG(0, "Spike snapshot of source %d: dropping spikes that do not fit (channel %d, %d words: %s)",
             int(GetOptions()->m_idSrc), int(vdp.m_wChannel), int(vdp.m_wLength), why);
}

bool SpikeSampleSet::AddSpike(const VDPHeader& vdp) {
  // TakeSnapshot sets this flag while it works, so spikes that arrive meanwhile are refused and
  // not queued.
  if (IsSuspended()) return false;
  const VDPHeader* pSpike = &vdp;
  VORN_ASSERT(pSpike->m_cSourceId == GetOptions()->m_idSrc);
  const std::uint16_t ch = vdp.m_wChannel;
  const std::uint8_t unit = vdp.m_cSubType;
  if (TrodeOf(ch) == nullptr || ch > ChannelCount()) {
    DropSpike(vdp, "channel outside the set");
    return false;
  }
  if (unit > kMaxUnit && unit != kExcludedUnit) {
    DropSpike(vdp, "unit outside 0-32 and 255");
    return false;
  }
  const std::uint16_t words = vdp.m_wLength;
  // A sample is a float and takes two words, so an odd length would cut the last sample in half.
  if (words == 0 || words % 2 != 0) {
    DropSpike(vdp, "not a whole waveform");
    return false;
  }
  const std::int32_t width = m_iRecordWidth;
  if (width > 0 && width != recordWidthOf(words)) {
    // Spikes of a new length can come before the change reaches the
    // manager; the set starts again at the length the server now gives.
    const std::int32_t announced = Mirror().GetSamplesPerSpike(GetOptions()->m_idSrc, 0);
    // The length is announced in samples and the spike carries words, hence the halving: 64 words
    // match an announced 32 samples. A spike that disagrees with the server as well as with the
    // set is dropped, and does not restart the set.
    if (announced != words / 2) {
      DropSpike(vdp, "length differs from the set's");
      return false;
    }
    VORN_LOG(1, "Spike length of source %d changed to %d samples; the spike snapshot starts again",
             int(GetOptions()->m_idSrc), int(announced));
    // The 0 is not used, since force keeps the present capacity.
    Reinit(0, true);
    if (m_iRecordWidth > 0 && m_iRecordWidth != recordWidthOf(words)) return false;
  }

  // The first spike on a channel still marked -1.0 starts the clock of all channels at once, so a
  // trode whose first spike comes late is timed from the same moment as the others.
  if (GetChannelStartTime(ch) == -1.0) {
    const double now = GetSeconds();
    for (std::size_t c = 1; c <= ChannelCount(); ++c) SetChannelStartTime(std::uint16_t(c), now);
  }
  if (GetCollectionState(ch) != 1) return false;

  const std::size_t k = StoreIndex(ch);
  bool complete = false;
  {
    auto stores = LockStores();
    // The first stored spike fixes the record width for the whole set, which is why the buffers
    // can only be allocated from here on.
    if (m_iRecordWidth < 0) {
      m_iRecordWidth = recordWidthOf(words);
      m_iSamplesPerSpike = words / 2;
    }
    const std::size_t recordBytes = std::size_t(m_iRecordWidth) * vdp_layout::kUnitBytes;
    const std::size_t trodeBytes = recordBytes * std::size_t(m_iTrodality);
    // A buffer holds capacity times trodality records. At width 9, trodality 4 and capacity 500
    // that is 18000 storage units. A buffer of another size comes from an earlier layout and is
    // replaced.
    const std::size_t need = trodeBytes * StoreCapacity();
    std::byte* buffer = Buffer(k);
    if (buffer == nullptr || BufferBytes(k) != need) buffer = AllocateBuffer(k, need);
    if (buffer == nullptr) {
      DropSpike(vdp, "no memory for the live ring");
      return false;
    }
    // The ring object is a view of counters kept elsewhere: a commit through this local copy moves
    // the trode's ring itself.
    CircularBuffer ring = RingAt(k);
    const std::size_t position = std::size_t(ch - 1u) % std::size_t(m_iTrodality);
    // All channels of one trode spike go into the same slot, side by side, because Next stays put
    // until the commit below. At a trodality of 4, channel 6 writes the second record of its slot.
    std::byte* record = buffer + std::size_t(ring.Next()) * trodeBytes + position * recordBytes;
    const std::size_t bytes = kHeaderBytes + std::size_t(words) * 2;
    std::memcpy(record, &vdp, bytes);
    // Slots are reused, so the rest of the record is cleared of what an earlier, overwritten spike
    // may have left there.
    std::memset(record + bytes, 0, recordBytes - bytes);
    Trode& trode = *m_trodes[k];
    if (std::int32_t(position) == trode.completing) {
      ring.CommitWrite(1);
      ++trode.collected;
      complete = true;
    }
  }
  // Runs once the store lock is released: a snapshot stops analysis threads, and these may need
  // that lock to finish.
  if (complete) RunSnapshotRules(k);
  return true;
}

void SpikeSampleSet::RunSnapshotRules(std::size_t k) {
  const Options& o = *GetSpikeOptions();
  Trode& trode = *m_trodes[k];
  const auto f = std::uint16_t(k * m_iTrodality + 1);
  const double now = GetSeconds();
  // A finished trode whose repeat time has come counts afresh from here. With 300 spikes collected
  // so far the baseline becomes 300, and at a set size of 500 the next snapshot is due at 800. The
  // live ring is not emptied.
  if (o.m_bRepeatCollection && trode.state == 2) {
    const double due = GetRepeatTime(f);
    if (due > 0 && now >= due) {
      SetChannelStartTime(f, now);
      trode.baseline = trode.collected;
      trode.state = 0;
      // Pushes the repeat time far ahead, so that the next spikes do not restart the count again
      // and again.
      SetRepeatTime(f, now + 9999.0);
    }
  }
  if (trode.state != 2) {
    const double start = GetChannelStartTime(f);
    const bool started = start >= 0;
    bool take = false;
    // Mode 0 takes the snapshot when enough spikes have come since the baseline, or on timeout
    // with however many there are. Mode 1 goes by elapsed time alone. Any other mode takes none
    // here. A trode that has not started cannot time out.
    if (o.m_eSnapshotMode == 0)
      take = trode.collected - trode.baseline >= std::int64_t(o.m_uiSampleSetSize) ||
             (started && now - start > o.m_dSpikeCollectTimeoutSecs);
    else if (o.m_eSnapshotMode == 1)
      take = started && now - start > o.m_dSecsBeforeSnapshot;
    if (take) TakeSnapshot(f, true);
    return;
  }
  // Reached when this trode already has its snapshot. If the set as a whole has run past the
  // timeout, the trodes still collecting are closed with what they hold, so quiet channels do not
  // keep the set open. Setting the start time back to -1.0 makes this happen once.
  const double setStart = GetStartTime();
  if (setStart != -1.0 && now - setStart > o.m_dSpikeCollectTimeoutSecs) {
    for (std::size_t j = 0; j < m_trodes.size(); ++j)
      if (m_trodes[j]->state == 1) TakeSnapshot(std::uint16_t(j * m_iTrodality + 1), true);
    UpdateOverallState(false);
    m_bAnyCollecting = false;
    SetStartTime(-1.0);
  }
}

// --- Snapshots ----------------------------------------------------------------------

void SpikeSampleSet::TakeSnapshot(std::uint16_t ch, bool withPCA) {
  // The earlier value is kept and put back at the end, so a suspension that was already in force
  // outlasts the snapshot.
  const bool wasSuspended = m_bSuspended.exchange(true);
  const bool doPCA = GetSpikeOptions()->m_bDoPCAInitial;
  if (ch != 0) {
    // A snapshot of one channel starts the analysis only if its trode has no PCA yet; a snapshot
    // of the whole set starts it for every trode, existing PCA or not.
    if (TrodeOf(ch) != nullptr) TakeTrodeSnapshot(ch, withPCA && doPCA && !HasPCA(ch));
  } else {
    for (std::size_t k = 0; k < m_trodes.size(); ++k)
      TakeTrodeSnapshot(std::uint16_t(k * m_iTrodality + 1), withPCA && doPCA);
  }
  // After a snapshot of the whole set every trode is at 2, so only the single-channel case has to
  // look for trodes that still collect.
  bool any = false;
  if (ch != 0)
    for (const auto& t : m_trodes) any |= t->state == 1;
  m_bAnyCollecting = any;
  m_bSuspended = wasSuspended;
  m_app.GetFrame().PostNotify(spikeset_hint::kSnapshotTaken, GetOptions()->m_idSrc, ch);
}

void SpikeSampleSet::TakeTrodeSnapshot(std::uint16_t ch, bool run) {
  Trode* trode = TrodeOf(ch);
  if (trode == nullptr) return;
  const std::size_t k = StoreIndex(ch);
  const std::uint16_t first = FirstOfTrode(ch);
  // An analysis reading the store ends before the store is rewritten.
  StopPCAThreads(first, std::uint16_t(first + m_iTrodality - 1));
  StopAnalysisThreads(first, std::uint16_t(first + m_iTrodality - 1));
  bool nothing = true;
  for (int p = 0; p < m_iTrodality; ++p)
    if (IsTrodeChannelEnabled(std::uint16_t(first + p))) nothing = false;
  std::uint32_t copied = 0;
  {
    auto stores = LockStores();
    CircularBuffer snap = SnapshotRing(*trode);
    snap.Init(StoreCapacity());
    ++m_snapshotGeneration;
    trode->state = 0;
    trode->collected = 0;
    trode->baseline = 0;
    const CircularBuffer live = RingAt(k);
    const std::size_t trodeBytes = GetTrodeSpikeBytes();
    const std::size_t need = trodeBytes * StoreCapacity();
    const std::byte* from = Buffer(k);
    // A live buffer that does not match the present layout is not copied; the snapshot then stays
    // empty.
    if (live.Available() > 0 && from != nullptr && BufferBytes(k) == need) {
      if (trode->snapshot == nullptr || trode->snapshotBytes != need) {
        // The allocation returns null on failure instead of throwing. The byte count then becomes
        // 0, so StoreBase reports no snapshot.
        trode->snapshot.reset(new (std::nothrow) std::byte[need]());
        trode->snapshotBytes = trode->snapshot ? need : 0;
      }
      if (trode->snapshot != nullptr) {
        const std::uint32_t capacity = live.Size();
        // Copies from the oldest spike on, so the snapshot lies in order of arrival from slot 0.
        // With a capacity of 500 and the oldest at slot 120, slot 120 goes to 0, slot 499 to 379
        // and slot 0 to 380. CalcTrodeFeatures relies on this unbroken order.
        for (std::uint32_t i = 0; i < live.Available(); ++i) {
          const std::uint32_t at = (live.Oldest() + i) % capacity;
          std::memcpy(trode->snapshot.get() + std::size_t(snap.Next()) * trodeBytes, from + at * trodeBytes,
                      trodeBytes);
          snap.CommitWrite(1);
        }
        copied = snap.Available();
      }
    }
    // Set even when nothing was copied, so an empty trode also counts as finished.
    trode->state = 2;
  }
  // Fewer than three spikes are treated like a trode with no enabled channel: there is nothing to
  // analyse, and the state goes straight to 3.
  if (copied < 3) nothing = true;
  if (run) {
    SetChannelAnalysisState(ch, nothing ? 3 : 1);
    SetChannelAnalysed(ch, nothing);
    CreateAnalysisThread(ch);
    return;
  }
  // The spikes still lack the PCA that the options ask for, so no features are calculated and the
  // trode is not marked as analysed.
  if (GetSpikeOptions()->m_bDoPCAInitial && !HasPCA(ch) && !nothing) return;
  FeatureSpace space = m_app.CopyFeatureSpace();
  CalcFeatures(first, space);
  // Calls the base version on purpose: this class's own MarkAnalysed would calculate the features
  // a second time.
  SampleSet::MarkAnalysed(ch, true);
  UpdateOverallState(false);
}

// --- Spike access -------------------------------------------------------------------

std::size_t SpikeSampleSet::GetTrodeSpikeBytes() const {
  // The width is not positive until a first spike has fixed it. The size is then 0, which
  // StoreBase takes to mean that there is no store.
  const std::int32_t width = m_iRecordWidth;
  return width <= 0 ? 0 : std::size_t(width) * vdp_layout::kUnitBytes * std::size_t(m_iTrodality);
}

// Gives the store only if its size fits the present width, trodality and capacity, so slot
// arithmetic done with these cannot leave the buffer. The caller checks k and holds the store
// lock.
std::uint8_t* SpikeSampleSet::StoreBase(std::size_t k, bool snapshot) {
  const std::size_t need = GetTrodeSpikeBytes() * StoreCapacity();
  if (need == 0) return nullptr;
  if (snapshot) {
    Trode& t = *m_trodes[k];
    return t.snapshotBytes == need ? reinterpret_cast<std::uint8_t*>(t.snapshot.get()) : nullptr;
  }
  return BufferBytes(k) == need ? reinterpret_cast<std::uint8_t*>(Buffer(k)) : nullptr;
}

CircularBuffer SpikeSampleSet::StoreRing(std::size_t k, bool snapshot) {
  return snapshot ? SnapshotRing(*m_trodes[k]) : RingAt(k);
}

// A counter of ch's store, 0 for a channel without a trode.
std::uint64_t SpikeSampleSet::ReadStore(std::uint16_t ch, bool snapshot,
                                        std::uint64_t (*read)(const CircularBuffer&)) {
  if (TrodeOf(ch) == nullptr) return 0;
  auto stores = LockStores();
  return read(StoreRing(StoreIndex(ch), snapshot));
}

std::uint32_t SpikeSampleSet::GetStoreCount(std::uint16_t ch, bool snapshot) {
  return std::uint32_t(ReadStore(ch, snapshot, [](const CircularBuffer& r) { return std::uint64_t(r.Available()); }));
}

std::uint32_t SpikeSampleSet::GetStoreWriteIndex(std::uint16_t ch, bool snapshot) {
  return std::uint32_t(ReadStore(ch, snapshot, [](const CircularBuffer& r) { return std::uint64_t(r.Next()); }));
}

double SpikeSampleSet::GetStoreFraction(std::uint16_t ch, bool snapshot) {
  const std::uint32_t capacity = StoreCapacity();
  return capacity == 0 ? 0.0 : double(GetStoreCount(ch, snapshot)) / capacity;
}

double SpikeSampleSet::GetStoreWriteFraction(std::uint16_t ch, bool snapshot) {
  const std::uint32_t capacity = StoreCapacity();
  return capacity == 0 ? 0.0 : double(GetStoreWriteIndex(ch, snapshot)) / capacity;
}

std::uint64_t SpikeSampleSet::GetTotalCount(std::uint16_t ch) {
  return ReadStore(ch, false, [](const CircularBuffer& r) { return r.Total(); });
}

// Here i is a raw slot, not an age, and it is not compared with the number of spikes held, so the
// slot may be unwritten. The lock ends on return: a caller must hold the store lock itself for as
// long as it uses the pointer.
std::uint8_t* SpikeSampleSet::GetSpikeAt(std::uint16_t ch, std::uint32_t i, bool snapshot) {
  if (TrodeOf(ch) == nullptr || i >= StoreCapacity()) return nullptr;
  auto stores = LockStores();
  std::uint8_t* base = StoreBase(StoreIndex(ch), snapshot);
  return base == nullptr ? nullptr : base + std::size_t(i) * GetTrodeSpikeBytes();
}

// Here i counts from the oldest spike: with a capacity of 500 and the oldest at slot 120, i = 400
// gives slot 20. GetSpikeAt locks the stores again, so the lock has to be recursive.
std::uint8_t* SpikeSampleSet::GetSpike(std::uint16_t ch, std::uint32_t i, bool snapshot) {
  Trode* t = TrodeOf(ch);
  if (t == nullptr) return nullptr;
  auto stores = LockStores();
  const CircularBuffer ring = StoreRing(StoreIndex(ch), snapshot);
  if (i >= ring.Available()) return nullptr;
  return GetSpikeAt(ch, (ring.Oldest() + i) % ring.Size(), snapshot);
}

// Turns an age in the live ring into a slot, by the same sum as GetSpike. Without a trode or with
// an unsized ring, i comes back unchanged.
std::uint32_t SpikeSampleSet::MapSpikeIndex(std::uint16_t ch, std::uint32_t i) {
  if (TrodeOf(ch) == nullptr) return i;
  auto stores = LockStores();
  const CircularBuffer ring = RingAt(StoreIndex(ch));
  return ring.Size() == 0 ? i : (ring.Oldest() + i) % ring.Size();
}

std::uint8_t* SpikeSampleSet::GetSpikeStore(std::uint16_t ch, bool snapshot) {
  // The count is 0 for a channel without a trode too, so StoreIndex below gets a valid channel.
  if (GetStoreCount(ch, snapshot) == 0) return nullptr;
  auto stores = LockStores();
  return StoreBase(StoreIndex(ch), snapshot);
}

void SpikeSampleSet::ZeroChannelWaveforms(std::uint16_t ch, bool snapshot) {
  Trode* t = TrodeOf(ch);
  if (t == nullptr) return;
  auto stores = LockStores();
  std::uint8_t* base = StoreBase(StoreIndex(ch), snapshot);
  if (base == nullptr) return;
  const CircularBuffer ring = StoreRing(StoreIndex(ch), snapshot);
  const std::size_t trodeBytes = GetTrodeSpikeBytes();
  const std::size_t recordBytes = trodeBytes / std::size_t(m_iTrodality);
  const std::size_t position = std::size_t(ch - 1u) % std::size_t(m_iTrodality);
  for (std::uint32_t i = 0; i < ring.Available(); ++i) {
    std::uint8_t* record = base + ((ring.Oldest() + i) % ring.Size()) * trodeBytes + position * recordBytes;
    // Only this channel's waveforms are cleared. The headers stay, so timestamps and units can
    // still be read.
    std::memset(record + kHeaderBytes, 0, recordBytes - kHeaderBytes);
  }
}

bool SpikeSampleSet::OnGainChange(std::uint16_t ch, float factor) {
  Trode* t = TrodeOf(ch);
  if (t == nullptr) return false;
  auto stores = LockStores();
  const std::size_t k = StoreIndex(ch);
  if (RingAt(k).Available() == 0) return false;
  const std::size_t trodeBytes = GetTrodeSpikeBytes();
  const std::size_t recordBytes = trodeBytes / std::size_t(m_iTrodality);
  const std::size_t position = std::size_t(ch - 1u) % std::size_t(m_iTrodality);
  // Both stores are rescaled, so waveforms from before and after the gain change can be compared.
  // A store that does not exist yet is passed over.
  for (const bool snapshot : {false, true}) {
    std::uint8_t* base = StoreBase(k, snapshot);
    if (base == nullptr) continue;
    const CircularBuffer ring = StoreRing(k, snapshot);
    for (std::uint32_t i = 0; i < ring.Available(); ++i) {
      std::uint8_t* record = base + ((ring.Oldest() + i) % ring.Size()) * trodeBytes + position * recordBytes;
      // The sample count comes from the record's own header, two words to a sample, and is capped
      // at what the record can hold, so a wrong length cannot reach the next channel's record.
      const std::size_t samples = std::min<std::size_t>(vdp::lengthWords(record) / 2,
                                                        (recordBytes - kHeaderBytes) / sizeof(float));
      float* x = samplesOf(record);
      for (std::size_t s = 0; s < samples; ++s) x[s] *= factor;
    }
  }
  return true;
}

// --- Features -------------------------------------------------------------------------

bool SpikeSampleSet::CalcFeatures(std::uint16_t ch, FeatureSpace& featureSpace) {
  auto features = LockFeatures();
  if (ch != 0) return CalcTrodeFeatures(ch, featureSpace);
  // Stops at the first trode that fails; the trodes after it keep the features they had.
  for (std::size_t k = 0; k < m_trodes.size(); ++k)
    if (!CalcTrodeFeatures(std::uint16_t(k * m_iTrodality + 1), featureSpace)) return false;
  return true;
}

bool SpikeSampleSet::CalcTrodeFeatures(std::uint16_t first, FeatureSpace& featureSpace) {
  Trode* t = TrodeOf(first);
  // Only the first channel of a trode is accepted, since one call covers the whole trode.
  if (t == nullptr || FirstOfTrode(first) != first) return false;
  m_iFeaturesPerSpike = int(featureSpace.GetNumFeatures());
  featureSpace.m_pPCASupplier = this;
  if (!featureSpace.CanCalcFeatures(first)) return false;
  auto stores = LockStores();
  // The old features go before the new ones are tried, so a failure further down leaves the trode
  // with none rather than with outdated ones.
  t->features.reset();
  t->featureSpikes = 0;
  const std::uint32_t count = SnapshotRing(*t).Available();
  if (count == 0) return true;
  const std::uint8_t* base = StoreBase(StoreIndex(first), true);
  if (base == nullptr) return false;
  const std::size_t dims = featureSpace.GetNumFeatures();
  std::unique_ptr<float[]> out(new (std::nothrow) float[std::size_t(count) * dims]());
  if (!out) return false;
  // The snapshot is copied in from position 0 and never wraps.
  const std::span<const std::uint8_t> spikes(base, std::size_t(count) * GetTrodeSpikeBytes());
  // The results stay in a local array until the calculation succeeds. Spike i then has its values
  // from i * dims on, as GetFeaturePoint expects.
  if (!featureSpace.CalcFeaturesForSpikes(int(count), spikes, std::span<float>(out.get(), count * dims)))
    return false;
  t->features = std::move(out);
  t->featureSpikes = count;
  return true;
}

// The pointer is good only until the features are next calculated or freed, so a caller that may
// run alongside an analysis has to hold the feature lock while using it.
const float* SpikeSampleSet::GetFeaturePoint(std::uint16_t ch, std::uint32_t i) {
  auto features = LockFeatures();
  const Trode* t = TrodeOf(ch);
  const int dims = m_iFeaturesPerSpike;
  if (t == nullptr || dims <= 0 || t->features == nullptr || i >= t->featureSpikes) return nullptr;
  return t->features.get() + std::size_t(i) * std::size_t(dims);
}

int SpikeSampleSet::FindNearestSpike(std::uint16_t ch, float x, float y) {
  auto features = LockFeatures();
  const Trode* t = TrodeOf(ch);
  const int dims = m_iFeaturesPerSpike;
  if (t == nullptr || dims < 2 || t->features == nullptr) return -1;
  // Distances are compared squared, over the first two features only. The limit of 1e8 means that
  // a spike 10000 or more away is not found, and then the result is -1. On a tie the earlier spike
  // wins.
  double best = 1e8;
  int nearest = -1;
  for (std::uint32_t i = 0; i < t->featureSpikes; ++i) {
    const float* p = t->features.get() + std::size_t(i) * std::size_t(dims);
    const double dx = p[0] - x, dy = p[1] - y, d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      nearest = int(i);
    }
  }
  return nearest;
}

// Finds the enabled channel with the largest sum of squared samples and returns its position in
// the trode, not its channel number. n counts single-channel records, not trode spikes.
int SpikeSampleSet::PickPCAChannel(std::span<const std::uint8_t> store, int n, int samples) {
  const std::size_t trodeBytes = GetTrodeSpikeBytes();
  if (trodeBytes == 0 || n <= 0 || store.size() < kHeaderBytes) return 0;
  const std::size_t recordBytes = trodeBytes / std::size_t(m_iTrodality);
  const std::uint16_t first = FirstOfTrode(std::uint16_t(vdp::loadHeader(store.data()).m_wChannel));
  std::vector<double> energy(std::size_t(m_iTrodality), 0.0);
  // Both counts are cut to what the buffer and the record really hold, so an n or a sample count
  // that is too large cannot read past the end.
  const std::size_t records = std::min<std::size_t>(std::size_t(n), store.size() / recordBytes);
  const std::size_t perRecord = std::min<std::size_t>(std::size_t(std::max(samples, 0)),
                                                      (recordBytes - kHeaderBytes) / sizeof(float));
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint8_t* x = store.data() + r * recordBytes + kHeaderBytes;
    double sum = 0;
    for (std::size_t s = 0; s < perRecord; ++s) {
      float v;
      std::memcpy(&v, x + s * sizeof(float), sizeof v);
      sum += double(v) * v;
    }
    // Records of one trode spike lie side by side, so the remainder gives the position: at a
    // trodality of 4, record 5 is position 1 of the second spike.
    energy[r % std::size_t(m_iTrodality)] += sum;
  }
  int best = 0;
  bool found = false;
  for (int p = 0; p < m_iTrodality; ++p) {
    if (!IsTrodeChannelEnabled(std::uint16_t(first + p))) continue;
    // The found flag lets the first enabled channel replace the starting 0 even if its energy is
    // no higher. On a tie the lower position stays, and with no channel enabled the result is 0.
    if (!found || energy[std::size_t(p)] > energy[std::size_t(best)]) best = p;
    found = true;
  }
  return best;
}

bool SpikeSampleSet::MarkAnalysed(std::uint16_t ch, bool ok) {
  // The application's feature space changes on the tick: this analysis uses
  // its own copy.
  FeatureSpace space = m_app.CopyFeatureSpace();
  // The result is not checked: ok is passed on as given, even when the features could not be
  // calculated.
  CalcFeatures(ch == 0 ? 0 : FirstOfTrode(ch), space);
  return SampleSet::MarkAnalysed(ch, ok);
}

// --- PCA --------------------------------------------------------------------------------

SpikePCA* SpikeSampleSet::GetPCA(std::uint16_t ch) {
  if (ch == 0) return nullptr;
  const std::size_t k = StoreIndex(ch);
  return k < m_PCAs.size() ? m_PCAs[k].get() : nullptr;
}

bool SpikeSampleSet::HasPCA(std::uint16_t ch) {
  SpikePCA* pca = GetPCA(ch);
  if (pca == nullptr) return false;
  std::lock_guard lock(pca->m_lock);
  return pca->GetComponentCount() > 0;
}

bool SpikeSampleSet::SetTrodePCA(std::uint16_t ch, std::span<const std::uint8_t> vdp) {
  SpikePCA* pca = GetPCA(ch);
  if (pca == nullptr || vdp.size() < kHeaderBytes) return false;
  // The parameter shares its name with the namespace, but before :: only namespaces and types are
  // looked up, so the call still reaches the function.
  const std::size_t payload = std::size_t(vdp::lengthWords(vdp.data())) * 2;
  // The length comes from the packet's own header, so a packet shorter than it claims is refused
  // before its payload is read.
  if (vdp.size() < kHeaderBytes + payload) return false;
  std::lock_guard lock(pca->m_lock);
  return pca->SetFromVDP(vdp.subspan(kHeaderBytes, payload));
}

// --- Live statistics ----------------------------------------------------------------------

namespace {

// Lets the statistics read the live rings through their own interface. It holds only a reference,
// so it must not outlive the set; UpdateLiveStatistics makes one for a single call.
class LiveRingsOf : public LiveSpikeSource {
 public:
  explicit LiveRingsOf(SpikeSampleSet& set) : m_set(set) {}
  void WalkLiveSpikes(int trode, LiveSpikeWalker& walker) override { m_set.WalkLiveSpikes(trode, walker); }

 private:
  SpikeSampleSet& m_set;
};

}  // namespace

// Hands over the spikes from newest to oldest until the walker returns false, so a walker that
// needs only recent ones can stop early. The store lock is held throughout, so Take should be
// quick.
void SpikeSampleSet::WalkLiveSpikes(int trode, LiveSpikeWalker& walker) {
  if (trode < 0 || std::size_t(trode) >= m_trodes.size()) return;
  auto stores = LockStores();
  const std::uint8_t* base = StoreBase(std::size_t(trode), false);
  if (base == nullptr) return;
  const CircularBuffer ring = RingAt(std::size_t(trode));
  const std::size_t trodeBytes = GetTrodeSpikeBytes();
  const std::uint32_t capacity = ring.Size();
  for (std::uint32_t i = 0; i < ring.Available(); ++i) {
    // Adding the capacity first keeps the unsigned sum from going below zero: with Next at 3, a
    // capacity of 500 and i = 5 the slot is 497.
    const std::uint32_t at = (ring.Next() + capacity - 1 - i) % capacity;
    const std::uint8_t* record = base + std::size_t(at) * trodeBytes;
    std::uint64_t ts;
    // Timestamp and unit come from the slot's first record, which stands for the whole trode. The
    // copy avoids any demand on the alignment of the bytes.
    std::memcpy(&ts, record + vdp_layout::kTimestamp, sizeof ts);
    if (!walker.Take(ts, record[vdp_layout::kUnit])) return;
  }
}

void SpikeSampleSet::UpdateLiveStatistics() {
  // The statistics object is made in Init, so before that there is nothing to update.
  if (!m_pLiveStats) return;
  const Options& o = *GetSpikeOptions();
  LiveStatsClock clock;
  clock.now = GetSeconds();
  clock.firstTimestampClock = m_app.GetFirstDataClock();
  clock.firstTimestamp = m_app.GetFirstTimestamp();
  // The server publishes its clock's rate for the system only, not per source.
  clock.timestampFreq = Mirror().GetTimestampFreq(0, 0);
  clock.tickPeriodMs = m_app.GetTickPeriodMs();
  UnitHistogramOptions histograms;
  histograms.mode = o.m_histoMode;
  histograms.isiBins = o.m_numUnitISIHistoBins;
  histograms.isiBinWidthUSecs = o.m_unitISIHistoBinWidthUSecs;
  histograms.acBins = o.m_numUnitACHistoBins;
  histograms.acBinWidthUSecs = o.m_unitACHistoBinWidthUSecs;
  histograms.smoothing = o.m_bHistoSmoothing;
  // The current channel is asked of the sorter's source when there is one, and otherwise of this
  // set's own source.
  const std::uint8_t sorter = GetSorterSource() != 0 ? GetSorterSource() : o.m_idSrc;
  LiveRingsOf rings(*this);
  m_pLiveStats->UpdateLiveStatistics(clock, histograms, m_app.GetCurrentChannel(sorter), rings);
}

void SpikeSampleSet::ResetUnitRateHistory(std::uint16_t ch, std::uint16_t units) {
  // Does nothing before Init or for a channel without a trode, so the statistics are not given a
  // channel outside the set.
  if (m_pLiveStats && TrodeOf(ch) != nullptr) m_pLiveStats->ResetUnitRateHistory(ch, units);
}

void SpikeSampleSet::ResetWaveformHistory(std::uint16_t ch, std::uint16_t units) {
  if (m_pLiveStats && TrodeOf(ch) != nullptr) m_pLiveStats->ResetWaveformHistory(ch, units);
}
