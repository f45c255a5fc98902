#pragma once
// The client's snapshot of one spike source's waveforms: per trode a live
// ring that intake fills while the trode collects and a snapshot store the
// live ring is frozen into, the feature vectors of the snapshot, and the
// trode's principal components, which feature spaces and sorters ask for.
//
// Records are the spike VDPs as read, one per channel; a trode spike is
// trodality consecutive records in channel order. Both stores are rings of
// trode spikes; the live ring of trode k is the base's store k.
//
// Threads: intake, collection control and snapshots come on the GUI thread;
// analyses run on the base's threads. Stores are read and written under
// LockStores(), feature vectors under LockFeatures(); when both are held
// the feature lock is taken first (computing features reads the store),
// and a trode's PCA lock, which the features' computation takes, after
// both. Pointers handed out stay valid while the lock is held.
// A snapshot stops the analyses of the trodes it rewrites first.

#include "vorncontrol/analysis/LiveUnitStatistics.h"
#include "vorncontrol/analysis/SampleSet.h"

#include "vornlib/features/FeatureSpace.h"
#include "vornlib/features/PCASupplier.h"
#include "vornlib/features/SpikePCA.h"
#include "vornlib/packets/Vdp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class Sorter;
class SorterVDPParser;
class SpikeSampleSet;
class UnitClassifier;

namespace spikeset_hint {
inline constexpr int kPCAChanged = 109;
inline constexpr int kSnapshotTaken = 112;
inline constexpr int kSnapshotSorted = 116;
inline constexpr int kUnitsFound = 133;
}  // namespace spikeset_hint

// Sort-quality codes of ComputeSortQuality.
namespace sort_quality {
inline constexpr int kNoChannel = -1;
inline constexpr int kTrodalityAbove4 = -2;
inline constexpr int kNoSorterSource = -3;
inline constexpr int kNoUnits = -4;
inline constexpr int kTooFewSpikes = -5;
inline constexpr int kWaveformTooLong = -6;
inline constexpr int kNoFirstSpike = -7;
// Units above this have no slot in the statistics: invalid for quality.
inline constexpr int kMaxUnits = 26;
}  // namespace sort_quality

// The SORT_PCA request of a trode's components: channel ch of the sorter
// source, PCA channel 0 (the trode concatenated) or the 1-based position.
VdpBuffer BuildSortPCARequest(std::uint8_t sorterSource, std::uint16_t ch, const SpikePCA& pca,
                              std::uint16_t pcaChannel);

// Computes one trode's PCA once, at idle priority; owned by its set.
class SpikeSampleSetPCAThread : public RunOnceThread {
 public:
  SpikeSampleSetPCAThread(SpikeSampleSet& set, std::uint16_t ch);
  ~SpikeSampleSetPCAThread() override;
  bool OnWake() override;
  // Gives up the waits of the computation under way.
  void RequestStop() { m_stop = true; }
  bool HasEnded() const { return GetState() == kStateEnded; }
  std::uint16_t Channel() const { return m_ch; }

 private:
  SpikeSampleSet& m_set;
  const std::uint16_t m_ch;
  std::atomic<bool> m_stop{false};
};

class SpikeSampleSet : public SampleSet, public PCASupplier {
 public:
  struct Options : SampleSet::Options {
    void DoPropExchange(SettingsExchange& px) override;

    std::int32_t m_eSnapshotMode = 0;  // 0 by count, 1 by time
    double m_dSecsBeforeSnapshot = 10.0;
    bool m_bDoPCAInitial = true;
    bool m_bDoSortingInitial = false;
    std::int32_t m_eUnitTrackingMethod = 0;
    float m_fTemplAdjFitTol = 0.01f;
    float m_fTemplAdjWeight = 0.5f;
    bool m_bUse3DForSorting = false;
    std::int32_t m_eUnitFindingAlgo = 100;
    float m_fParzenMult = 0.7f;
    float m_fDOFMult = 5.0f;
    float m_peakSigmas = 1.0f;
    bool m_bAutoMerge = false;
    float m_autoMergeTol = 0.5f;
    bool m_bUseConstFitTol = false;
    float m_fConstFitTol = 0.1f;
    float m_fFitTolMult = 1.0f;
    bool m_bTemplateUseMAD = false;
    bool m_bBandUseSigmas = true;
    float m_fBandFitTolMult = 1.0f;
    bool m_bBandUseMAD = false;
    bool m_bLineUseSigmas = true;
    float m_fLineFitTolMult = 3.0f;
    bool m_bLineUseMAD = false;
    float m_fEllipseSigmas = 2.0f;
    bool m_bEllipseUseMAD = false;
    std::int32_t m_histoMode = 0;  // 0 none, 1 interval, 2 autocorrelation
    std::int32_t m_numUnitISIHistoBins = 100;
    std::int32_t m_unitISIHistoBinWidthUSecs = 1000;
    std::int32_t m_numUnitACHistoBins = 100;
    std::int32_t m_unitACHistoBinWidthUSecs = 1000;
    bool m_bHistoSmoothing = false;
    bool m_bIsoDist = true;
    bool m_bLRatio = false;
    bool m_bJ3 = false;
    bool m_bPseudoF = true;
    bool m_bShortISI = true;
    bool m_bSQEnabled = true;
    bool m_bSQLiveUpdating = true;
    std::int32_t m_SQSmoothing = 0;
    bool m_bNormalizeSQ = true;
    bool m_bUse3DSQ = false;
    float m_SQUpdateInterval = 1.0f;
    std::int32_t m_chansPerSQUpdate = 4;
    bool m_bWhitenPCA = false;
  };

  // The values a new set starts with (a loaded one takes the keys' defaults).
  static std::unique_ptr<Options> NewOptions();

  explicit SpikeSampleSet(CVornControlApp& app);
  ~SpikeSampleSet() override;

  // --- Base slots -------------------------------------------------------
  void Reset(std::uint16_t ch) override;
  // resetPCA also clears the PCA of the trode (every trode for ch 0).
  void StartCollection(std::uint16_t ch, bool resetPCA) override;
  std::uint64_t GetTotalCount(std::uint16_t ch) override;
  bool OnGainChange(std::uint16_t ch, float factor) override;
  bool Init() override;
  // The analysis of a trode's snapshot; here only whether there is one.
  bool AnalyseChannel(std::uint16_t ch) override;
  bool MarkAnalysed(std::uint16_t ch, bool ok) override;
  void UpdateOverallState(bool ignored) override;

  // --- New slots ----------------------------------------------------------
  virtual bool Reinit(std::uint32_t size, bool force);
  virtual void UpdateCollectionStates(std::uint16_t ch, bool withPCA, bool takeSnapshot);
  // Starts the set-wide collection time-out.
  virtual void StampTime();
  virtual std::uint32_t GetStoreCount(std::uint16_t ch, bool snapshot);
  virtual double GetStoreFraction(std::uint16_t ch, bool snapshot);
  virtual std::uint32_t GetStoreWriteIndex(std::uint16_t ch, bool snapshot);
  virtual double GetStoreWriteFraction(std::uint16_t ch, bool snapshot);

  // PCASupplier: null for channel 0 or beyond the trodes.
  SpikePCA* GetPCA(std::uint16_t ch) override;

  // --- Intake and snapshots ---------------------------------------------------
  // A spike VDP of this source, whole (its header's length). False when it
  // was not stored; a spike that does not fit the set is dropped and counted.
  bool AddSpike(const VDPHeader& vdp);
  void TakeSnapshot(std::uint16_t ch, bool withPCA);
  void TakeTrodeSnapshot(std::uint16_t ch, bool run);

  // --- Spike access (under LockStores) ------------------------------------------
  // The first record of the i-th oldest trode spike; null for ch 0 or past
  // the spikes held.
  std::uint8_t* GetSpike(std::uint16_t ch, std::uint32_t i, bool snapshot);
  // The trode spike at ring position i.
  std::uint8_t* GetSpikeAt(std::uint16_t ch, std::uint32_t i, bool snapshot);
  std::uint32_t MapSpikeIndex(std::uint16_t ch, std::uint32_t i);
  // The trode's buffer; null while the store is empty.
  std::uint8_t* GetSpikeStore(std::uint16_t ch, bool snapshot);
  // Bytes of one trode spike; 0 until the first record fixed the width.
  std::size_t GetTrodeSpikeBytes() const;
  void ZeroChannelWaveforms(std::uint16_t ch, bool snapshot);

  // --- Features -----------------------------------------------------------------
  // Features of the snapshot with featureSpace (a copy the caller owns; it
  // is pointed at this set for the PCA).
  bool CalcFeatures(std::uint16_t ch, FeatureSpace& featureSpace);
  // Null when there are no features or i is past the snapshot. Under LockFeatures.
  const float* GetFeaturePoint(std::uint16_t ch, std::uint32_t i);
  int FindNearestSpike(std::uint16_t ch, float x, float y);
  int GetFeaturesPerSpike() const { return m_iFeaturesPerSpike.load(); }
  std::unique_lock<std::recursive_mutex> LockFeatures() const { return std::unique_lock(m_featureMutex); }

  // The enabled position inside the trode (0-based) with the most energy
  // over the first n records of store; 0 when none is enabled.
  int PickPCAChannel(std::span<const std::uint8_t> store, int n, int samples);

  // --- State ------------------------------------------------------------------------
  bool IsTrodeCollecting(std::uint16_t ch) const;
  int GetTrodeCollectionState(std::uint16_t ch) const;
  bool HasPCA(std::uint16_t ch);
  Options* GetSpikeOptions() const;
  void ClearCollectionCounts();
  int GetSamplesPerSpike() const { return m_iSamplesPerSpike.load(); }
  int GetTrodeCount() const { return int(m_trodes.size()); }
  std::int32_t GetCompletingPosition(std::uint16_t ch) const;
  // Spikes dropped because they did not fit the set.
  std::uint64_t GetDroppedSpikes() const { return m_droppedSpikes.load(); }

  // --- Live statistics ------------------------------------------------------------
  // The refresh from the live rings, once per data tick (GUI thread).
  void UpdateLiveStatistics();
  // SORT_MAX_UNITS of ch's trode changed to units.
  void ResetUnitRateHistory(std::uint16_t ch, std::uint16_t units);
  void ResetWaveformHistory(std::uint16_t ch, std::uint16_t units);
  // Null before Init.
  LiveUnitStatistics* GetLiveStatistics() const { return m_pLiveStats.get(); }
  // The trode's live spikes (0-based trode), newest first, under the store lock.
  void WalkLiveSpikes(int trode, LiveSpikeWalker& walker);

  // --- Analysis: PCA, unit finding, sort quality ------------------------------
  // The PCA of ch's trode and its SORT_PCA request; true when acknowledged.
  bool ComputePCA(std::uint16_t ch);
  // Discriminant directions of a sorted single-channel snapshot.
  bool ComputeLDA(std::uint16_t ch);
  // The user's commands (ch 0: every trode with a snapshot).
  bool CalculatePCA(std::uint16_t ch);
  bool CalculateLDA(std::uint16_t ch);
  // One PCA thread per trode (all, or those without PCA); ended ones are
  // reaped first.
  void StartPCAThreads(bool all);
  // PCA threads the set holds (ended ones too, until the next start).
  std::size_t GetPCAThreadCount() const;
  // Stops and joins the PCA threads of trodes first..last (channels).
  void StopPCAThreads(std::uint16_t first = 0, std::uint16_t last = 0xFFFF);
  // The cached sorter of the sorter source, rebuilt from the mirror's Cmd
  // records when asked (and not held) or stale. Use it under LockSorter.
  Sorter* GetSorter(bool rebuild);
  static std::unique_lock<std::recursive_mutex> LockSorter();
  void SetHoldSorter(bool hold);
  bool IsSorterHeld() const { return m_bHoldSorter.load(); }
  void SetUnitClassifier(std::unique_ptr<UnitClassifier> classifier);
  // Replaces or adjusts the prototype under its lock: an analysis may be
  // copying it meanwhile.
  void EditUnitClassifier(const std::function<void(std::unique_ptr<UnitClassifier>&)>& edit);
  // GUI thread: the prototype, valid until the next SetUnitClassifier.
  UnitClassifier* GetUnitClassifier() const { return m_pUnitClassifier.get(); }
  bool HasUnitClassifier() const {
    std::lock_guard lock(m_classifierMutex);
    return m_pUnitClassifier != nullptr;
  }
  bool FindUnits(std::uint16_t ch, bool sortAfter);
  bool AutoSort(std::uint16_t ch);
  void SortSnapshot(std::uint16_t ch, bool rebuild);
  // 0, or a sort_quality code; every output given is set to 0 first.
  int ComputeSortQuality(std::uint16_t ch, std::uint32_t maxSpikes, int units, bool store, float* j3,
                         float* pseudoF, float* lRatio, float* isoDist, float* percentSorted, bool reset);
  // Each value given as one Cmd request, in the order J3, pseudo-F,
  // L-ratio, isolation distance, percent sorted.
  void SendSortQuality(std::uint8_t source, std::uint16_t ch, const float* j3, const float* pseudoF,
                       const float* lRatio, const float* isoDist, const float* percentSorted);
  // The values stored by the last sort of ch's snapshot; -1 for ch 0.
  int GetLastUnitQualityStats(std::uint16_t ch, float* j3, float* pseudoF, float* lRatio, float* isoDist);
  void ClearUnitAssignments(std::uint16_t ch);
  void RestoreExcludedSpikes(std::uint16_t ch);
  // Spike analyses running now in the process (at most 16).
  static int GetRunningSpikeAnalyses();

  // Replaces the trode's PCA from a SORT_PCA VDP (whole); false when refused.
  bool SetTrodePCA(std::uint16_t ch, std::span<const std::uint8_t> vdp);
  // Acknowledged Cmd VDPs of the source make the cached sorter stale.
  void MarkSorterStale() { m_bSorterStale = true; }
  bool IsSorterStale() const { return m_bSorterStale.load(); }

 protected:
  std::size_t StoreIndex(std::uint16_t ch) const override;

  struct Trode {
    std::int32_t collected = 0;
    std::int32_t baseline = 0;
    std::atomic<std::uint32_t> state{0};  // 0 reset, 1 collecting, 2 snapshot taken
    CircularBufferFields snapshotRing;
    std::unique_ptr<std::byte[]> snapshot;
    std::size_t snapshotBytes = 0;
    std::atomic<std::int32_t> completing{0};
    std::unique_ptr<float[]> features;
    std::uint32_t featureSpikes = 0;
  };

  // Null for ch 0 or a channel past the trodes.
  Trode* TrodeOf(std::uint16_t ch);
  const Trode* TrodeOf(std::uint16_t ch) const;
  CircularBuffer SnapshotRing(Trode& t) { return CircularBuffer(t.snapshotRing.bytes); }
  bool IsTrodeChannelEnabled(std::uint16_t ch);

  std::atomic<std::int32_t> m_iSamplesPerSpike{-1};
  std::vector<std::unique_ptr<Trode>> m_trodes;
  std::atomic<bool> m_bAnyCollecting{false};
  std::atomic<std::int32_t> m_iFeaturesPerSpike{-1};
  // One per trode, each with its own lock.
  std::vector<std::unique_ptr<SpikePCA>> m_PCAs;
  // The prototype of automatic unit finding.
  std::unique_ptr<UnitClassifier> m_pUnitClassifier;
  // Guards the prototype against a replacement while an analysis copies it.
  mutable std::mutex m_classifierMutex;
  std::atomic<bool> m_bHoldSorter{false};
  // Unit rates, waveform histories and unit histograms; made by Init.
  std::unique_ptr<LiveUnitStatistics> m_pLiveStats;
  mutable std::recursive_mutex m_featureMutex;
  std::atomic<bool> m_bSorterStale{true};
  std::unique_ptr<SorterVDPParser> m_pSorter;

 private:
  // The trode's snapshot copied under the store lock, so that a
  // computation holds no lock the intake takes.
  struct SnapshotCopy {
    std::vector<std::uint8_t> bytes;
    std::uint32_t count = 0;
    std::size_t trodeBytes = 0;
    std::uint64_t generation = 0;
    std::uint8_t* Spike(std::uint32_t i) { return bytes.data() + std::size_t(i) * trodeBytes; }
  };
  SnapshotCopy CopySnapshot(std::uint16_t ch);
  // Writes the unit bytes of a sorted copy back into the snapshot, unless
  // the snapshot changed meanwhile.
  void WriteBackUnits(std::uint16_t ch, const SnapshotCopy& copy);
  bool SendPCA(std::uint16_t ch, const VdpBuffer& request);
  bool RunForTrodes(std::uint16_t ch, bool (SpikeSampleSet::*compute)(std::uint16_t), const char* missing);
  void AppendAnalysisHistory(std::uint16_t ch);
  LiveStatsClock StatsClock() const;
  void AskCurrentUnit(std::uint16_t ch, std::uint8_t units);
  // Per channel (1-based): the smoothed J3, pseudo-F, isolation distance
  // and L-ratio last computed, then the same as stored by a sort.
  using QualityRow = std::array<float, 8>;
  std::vector<QualityRow> m_quality;
  bool m_bQualityZeroed = false;
  std::atomic<std::uint64_t> m_snapshotGeneration{0};
  mutable std::mutex m_pcaThreadMutex;
  std::vector<std::unique_ptr<SpikeSampleSetPCAThread>> m_pcaThreads;

  void ResetTrode(Trode& t);
  void RunSnapshotRules(std::size_t trode);
  bool CalcTrodeFeatures(std::uint16_t first, FeatureSpace& featureSpace);
  void DropSpike(const VDPHeader& vdp, const char* why);
  void FreeTrodes();
  std::uint8_t* StoreBase(std::size_t trode, bool snapshot);
  CircularBuffer StoreRing(std::size_t trode, bool snapshot);
  std::uint64_t ReadStore(std::uint16_t ch, bool snapshot, std::uint64_t (*read)(const CircularBuffer&));
  std::uint32_t StoreCapacity() const { return GetOptions()->m_uiSampleSetSize; }

  std::atomic<std::uint64_t> m_droppedSpikes{0};
  std::atomic<bool> m_bDropLogged{false};
};
