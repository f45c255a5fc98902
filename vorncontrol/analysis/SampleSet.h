#pragma once
// A snapshot that the client collects from one data source for analysis:
// per channel a store, a collection and an analysis state, a peak
// histogram and a history of the gains and thresholds its analyses
// proposed. The continuous, segmented and spike sets derive from it.
//
// Threads: data, collection commands, resets and state reads come on the
// GUI thread; analyses run on the set's own idle-priority threads, each once.
// State words and the suspended flag are atomics; the stores are read and
// written under StoreLock by intake, analyses and readers alike. A reset
// (and the destructor) stops the analyses of the channels it touches: a
// stopped analysis gives up its waits and its channel loop, and only the
// computation under way is awaited.

#include "vorncontrol/analysis/PeakHistogram.h"

#include "vornlib/base/VornThread.h"
#include "vornlib/pools/CircularBuffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CVornControlApp;
class SettingsExchange;
class VDPStateMachine;

// Window message: a sample set's state changed.
inline constexpr int kMsgSnapshotStateChanged = 32962;
// Update hints of the sample sets.
namespace sampleset_hint {
inline constexpr int kSnapshotChanged = 110;
inline constexpr int kHistoryChanged = 114;
}  // namespace sampleset_hint

struct SampleSetHistoryEntry {
  float time = 0;  // seconds since the client received its first data
  float newGain = 0;
  float oldGain = 0;
  float newThreshold = 0;
  float oldThreshold = 0;
};

// A ring of entries. A writer takes the writer lock, then the reader lock;
// a reader takes the reader lock only.
class SampleSetHistory {
 public:
  explicit SampleSetHistory(std::uint32_t capacity);

  void Add(const SampleSetHistoryEntry& entry);
  // The newest entry; the first slot while the ring is empty.
  SampleSetHistoryEntry Latest() const;
  // The entry in ring slot i (below the capacity).
  SampleSetHistoryEntry At(std::uint32_t slot) const;

  std::uint32_t Capacity() const { return m_capacity; }
  std::uint32_t EntrySize() const { return sizeof(SampleSetHistoryEntry); }
  std::uint32_t Oldest() const;
  std::uint32_t Next() const;
  bool IsEmpty() const;
  bool IsWrapped() const;

 private:
  const std::uint32_t m_capacity;
  std::unique_ptr<SampleSetHistoryEntry[]> m_entries;
  std::uint32_t m_oldest = 0;
  std::uint32_t m_next = 0;
  bool m_empty = true;
  bool m_wrapped = false;
  std::mutex m_writer;
  mutable std::mutex m_reader;
};

// One channel's store counters, viewed as a CircularBuffer.
struct alignas(8) CircularBufferFields {
  std::byte bytes[pool_layout::kRingBytes] = {};
};

class SampleSet;

// Analyses one block of channels once, at idle priority.
// Runs its handler once, when started, and ends: an analysis needs no
// wake-up handle (a timer would cost each thread a descriptor for nothing).
class RunOnceThread : public VornThread {
 public:
  using VornThread::VornThread;
  int Run() final;
};

class SampleSetAnalysisThread : public RunOnceThread {
 public:
  SampleSetAnalysisThread(SampleSet& set, std::uint16_t first, std::uint16_t last, bool updateStateWhenDone);
  ~SampleSetAnalysisThread() override;

  bool OnWake() override;
  // Asks the analysis to give up its waits and its channel loop.
  void RequestStop() { m_stop = true; }
  bool HasEnded() const { return GetState() == kStateEnded; }
  bool Covers(std::uint16_t first, std::uint16_t last) const { return m_first <= last && first <= m_last; }
  std::uint16_t First() const { return m_first; }
  std::uint16_t Last() const { return m_last; }

 private:
  SampleSet& m_set;
  const std::uint16_t m_first;
  const std::uint16_t m_last;
  const bool m_bUpdateStateWhenDone;
  std::atomic<bool> m_stop{false};
};

class SampleSet {
 public:
  // The record every set owns and exchanges by key with the option files
  // and the layout. The spike set's options derive from it.
  struct Options {
    virtual ~Options() = default;
    virtual void DoPropExchange(SettingsExchange& px);

    std::uint8_t m_idSrc = 0;
    std::uint16_t m_wNumChannels = 0;
    std::uint16_t m_wTrodality = 1;
    std::uint32_t m_uiSampleSetSize = 0;
    double m_dSpikeCollectTimeoutSecs = 60.0;
    double m_dCollectForSecs = 10.0;
    bool m_bRepeatCollection = false;
    double m_dSecsBeforeRepeat = 60.0;
    bool m_bDoAutoGain = true;
    std::int32_t m_eGainAlgo = 0;
    float m_fAutoGainPeakAmplFraction = 0.7f;
    float m_fAutoGainSigmas = 3.0f;
    bool m_bDoAutoGainTracking = false;
    std::int32_t m_eTrackGainMode = 0;
    float m_fTrackGainSmoothingTol = 0.1f;
    float m_fTrackGainSmoothingWeight = 0.5f;
    bool m_bDoAutoThresh = true;
    std::int32_t m_eThreshAlgo = 0;
    float m_fThreshSigmas = 4.0f;
    std::int32_t m_iThreshSign = 1;
    float m_fMinThreshPct = 0.0f;
    bool m_bAutoThrUseMAD = false;
    bool m_bDoAutoThreshTracking = false;
    std::int32_t m_eTrackThreshMode = 0;
    float m_fTrackThreshSmoothingTol = 0.1f;
    float m_fTrackThreshSmoothingWeight = 0.5f;
  };

  // The derived class creates the options record.
  SampleSet(CVornControlApp& app, std::unique_ptr<Options> options);
  SampleSet(const SampleSet&) = delete;
  SampleSet& operator=(const SampleSet&) = delete;

  // --- Virtual operations, in slot order -------------------------------
  virtual void Reset(std::uint16_t ch);
  virtual void StartCollection(std::uint16_t ch, bool force);
  virtual bool StopCollection(std::uint16_t ch, bool analyse);
  virtual std::uint32_t GetCount(std::uint16_t ch);
  virtual double GetFillFraction(std::uint16_t ch);
  virtual std::uint64_t GetTotalCount(std::uint16_t ch);
  virtual std::uint32_t GetWriteIndex(std::uint16_t ch);
  virtual double GetWriteFraction(std::uint16_t ch);
  virtual bool AnalyseChannels(std::uint16_t ch);
  // Nothing here; the continuous and segment sets rescale their data.
  virtual bool OnGainChange(std::uint16_t ch, float ratio);
  virtual void ExchangeOptions(SettingsExchange& px);
  virtual void SetSize(std::uint32_t capacity);
  virtual bool Init();
  virtual ~SampleSet();
  virtual bool AnalyseChannel(std::uint16_t ch);
  virtual bool MarkAnalysed(std::uint16_t ch, bool ok);
  virtual float ApplyAutoGain(std::uint16_t ch, float gain);
  virtual float TrackGain(std::uint16_t ch, float previous, float proposed);
  virtual float ApplyAutoThreshold(std::uint16_t ch, float factor);
  virtual float TrackThreshold(std::uint16_t ch, float previous, float proposed);
  virtual void UpdateOverallState(bool allowIdle);

  // --- Other operations ---------------------------------------------------
  Options* GetOptions() const { return m_pOptions.get(); }
  void Configure(std::uint8_t source, std::uint16_t channels, std::uint16_t trodality, std::uint32_t capacity);
  // Channel 0: the overall state.
  int GetCollectionState(std::uint16_t ch) const;
  int GetAnalysisState(std::uint16_t ch) const;
  bool IsChannelAnalysed(std::uint16_t ch) const;
  void SetChannelAnalysed(std::uint16_t ch, bool analysed);
  void SetRepeatCollection(bool on, double seconds);
  void CheckRepeat(std::uint16_t ch);
  std::uint32_t GetSampleSetSize() const { return m_pOptions->m_uiSampleSetSize; }
  bool CreateAnalysisThread(std::uint16_t ch);
  bool CreateAnalysisThreads(std::uint16_t first, std::uint16_t last);
  // Stops and joins every analysis thread.
  void StopAnalysisThreads();
  void ResolveRelatedSources();
  void SetHistoryCapacity(std::uint32_t entries);
  void AddHistoryEntry(std::uint16_t ch, float oldGain, float newGain, float oldThreshold, float newThreshold);
  // Null without a history.
  const SampleSetHistory* GetHistory(std::uint16_t ch) const;
  SampleSetHistoryEntry GetLatestHistoryEntry(std::uint16_t ch) const;
  void RunAutoGain(std::uint16_t ch);
  void RunAutoThreshold(std::uint16_t ch);
  float ComputeAutoGain(std::uint16_t ch, float gain);
  float ComputeAutoThreshold(std::uint16_t ch);
  // Frees the per-channel stores, buffers and histories (a re-initialising
  // set allocates them again with Init).
  void FreeChannelArrays();

  bool IsSuspended() const { return m_bSuspended.load(); }
  void SetSuspended(bool suspended) { m_bSuspended = suspended; }
  bool HasGainChanged() const { return m_bGainChanged.load(); }
  int GetTrodality() const { return m_iTrodality; }
  std::uint8_t GetGainSource() const { return m_idGainSrc; }
  std::uint8_t GetThresholderSource() const { return m_idThresholderSrc; }
  std::uint8_t GetSorterSource() const { return m_idSorterSrc; }
  std::uint8_t GetFilteringSource() const { return m_idFilteringSrc; }
  std::uint8_t GetDigitizingSource() const { return m_idDigitizingSrc; }
  double GetStartTime() const { return m_dStartTime.load(); }
  // The channel's collection start on the process clock; -1 for none.
  double GetChannelStartTime(std::uint16_t ch) const;
  // Whether an analysis thread of the set has not ended yet.
  bool AreAnalysesRunning() const;
  // The blocks of the analysis threads the set holds (ended ones too, until
  // the next start reaps them).
  std::vector<std::pair<std::uint16_t, std::uint16_t>> GetAnalysisBlocks() const;
  CPeakHistogram& GetPeakHistogram(std::uint16_t ch) { return *m_PeakHistos.at(ch - 1u); }
  // Guards the stores: intake, analyses, rescaling and readers take it.
  std::unique_lock<std::recursive_mutex> LockStores() const { return std::unique_lock(m_storeLock); }

  // Whether the analysis running on this thread is being stopped; derived
  // analyses test it between their steps.
  static bool IsAnalysisStopping();

 protected:
  // The store that holds ch's records: its own; a set that stores whole
  // trodes keeps them in the store of the trode's index.
  virtual std::size_t StoreIndex(std::uint16_t ch) const { return ch - 1u; }
  // The channel's store counters, and its buffer (null until allocated).
  CircularBuffer Ring(std::uint16_t ch) { return CircularBuffer(m_rings[StoreIndex(ch)].bytes); }
  CircularBuffer RingAt(std::size_t index) { return CircularBuffer(m_rings[index].bytes); }
  std::byte* Buffer(std::size_t index) const { return m_buffers[index].get(); }
  std::size_t BufferBytes(std::size_t index) const { return m_bufferBytes[index]; }
  // Allocates exactly bytes for buffer index; null when that fails.
  std::byte* AllocateBuffer(std::size_t index, std::size_t bytes);
  void FreeBuffer(std::size_t index);
  std::uint16_t FirstOfTrode(std::uint16_t ch) const;
  bool IsLocked(std::uint16_t ch) const;
  // ENABLE of the channel on the digitizing source, from the mirror (the
  // application's enable cache belongs to the GUI thread).
  bool IsEnabledOnDigitizer(std::uint16_t ch) const;
  void SetChannelCollectionState(std::uint16_t ch, int state) { m_collectionStates[ch - 1u] = state; }
  void SetChannelAnalysisState(std::uint16_t ch, int state) { m_analysisStates[ch - 1u] = state; }
  std::size_t ChannelCount() const { return m_channels; }
  // Collection start and next-repeat times of a channel (-1: none).
  void SetChannelStartTime(std::uint16_t ch, double t) { m_startTimes[ch - 1u] = t; }
  double GetRepeatTime(std::uint16_t ch) const { return m_repeatTimes[ch - 1u].load(); }
  void SetRepeatTime(std::uint16_t ch, double t) { m_repeatTimes[ch - 1u] = t; }
  void SetStartTime(double t) { m_dStartTime = t; }
  void SetOverallCollectionState(int state) { m_iCollectionState = state; }
  void SetOverallAnalysisState(int state) { m_iAnalysisState = state; }
  void SetGainChanged(bool changed) { m_bGainChanged = changed; }
  void PostSnapshotHint(std::uint16_t ch);
  void PostStateChanged();
  // A later analysis of ch: proposes (and with the tracking options sends)
  // a gain from the one in force and a threshold rescaled by it, and
  // records both in the history beside the previous threshold.
  void TrackChannel(std::uint16_t ch, float gain, float previousThreshold);
  // Stops and joins the analysis threads whose blocks meet first..last.
  void StopAnalysisThreads(std::uint16_t first, std::uint16_t last);
  // The repeat time set after an analysis of ch (0: the set's, kept in the
  // first channel's entry).
  void ScheduleRepeat(std::uint16_t ch);

  // The application's mirror, for parameter queries (a new session makes a
  // new one, so it is asked for each time).
  VDPStateMachine& Mirror() const;

  CVornControlApp& m_app;
  std::unique_ptr<Options> m_pOptions;
  // Size in 16-byte units of one stored record; -1 until the first record.
  std::atomic<std::int32_t> m_iRecordWidth{-1};
  std::atomic<bool> m_bSuspended{false};
  // Guards the overall-state computation.
  std::mutex m_stateMutex;
  // Guards the thread list.
  mutable std::mutex m_threadListMutex;
  std::vector<std::unique_ptr<CPeakHistogram>> m_PeakHistos;
  std::uint8_t m_idGainSrc = 0;
  std::uint8_t m_idThresholderSrc = 0;
  std::uint8_t m_idSorterSrc = 0;
  std::uint8_t m_idFilteringSrc = 0;
  std::uint8_t m_idDigitizingSrc = 0;
  int m_iTrodality = 1;

 private:
  bool StartThreadLocked(std::uint16_t first, std::uint16_t last, bool updateState);
  void ReapEndedThreadsLocked();
  void ResetChannel(std::uint16_t ch);

  std::atomic<int> m_iCollectionState{0};
  std::unique_ptr<std::atomic<int>[]> m_collectionStates;
  std::atomic<int> m_iAnalysisState{0};
  std::unique_ptr<std::atomic<int>[]> m_analysisStates;
  std::unique_ptr<std::atomic<bool>[]> m_analysed;
  std::unique_ptr<std::atomic<double>[]> m_repeatTimes;
  std::atomic<bool> m_bGainChanged{false};
  std::vector<CircularBufferFields> m_rings;
  std::vector<std::unique_ptr<std::byte[]>> m_buffers;
  std::vector<std::size_t> m_bufferBytes;
  std::vector<std::unique_ptr<SampleSetAnalysisThread>> m_threads;
  std::unique_ptr<std::atomic<double>[]> m_startTimes;
  std::atomic<double> m_dStartTime{-1.0};
  std::uint32_t m_uiHistoryCapacity = 0;
  std::vector<std::unique_ptr<SampleSetHistory>> m_histories;
  std::size_t m_channels = 0;  // per-channel arrays allocated
  mutable std::recursive_mutex m_storeLock;
};
