#pragma once
// The client's application object: the connection to the server, the
// mirrored server state, the selection every display reads, and the
// requests that change the server's settings. Runs on the GUI thread; the
// main frame is reached through ClientFrame only.

#include "vorncontrol/core/ActionMgr.h"
#include "vorncontrol/core/ClientFrame.h"
#include "vorncontrol/core/CommandRules.h"
#include "vorncontrol/core/EnableCache.h"
#include "vorncontrol/core/ErrVarMgr.h"
#include "vorncontrol/core/PoolReader.h"
#include "vorncontrol/core/SettingsReplay.h"
#include "vorncontrol/core/WriterReports.h"
#include "vorncontrol/core/LockedChannels.h"
#include "vornlib/base/RecentFiles.h"
#include "vornlib/features/FeatureSpace.h"
#include "vornlib/os/PresenceLock.h"
#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/sorting/UnitClassifier.h"
#include "vornlib/state/PoolSourceList.h"
#include "vornlib/state/SourceChains.h"
#include "vornlib/state/VDPStateMachine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Update-hint codes the core sends.
namespace vorn_notify {
inline constexpr int kNewMainData = 13;
inline constexpr int kChannelParamChanged = 14;
inline constexpr int kParamsChanged = 15;
inline constexpr int kConfigChanged = 16;
inline constexpr int kDefinitionsChanged = 17;
inline constexpr int kRecordingStateChanged = 18;
inline constexpr int kEnablesChanged = 19;
inline constexpr int kCurrentDataPool = 31;
inline constexpr int kCurrentSource = 32;
inline constexpr int kCurrentChannel = 33;
inline constexpr int kCurrentUnit = 34;
inline constexpr int kGainRescaled = 112;
inline constexpr int kHighlightedSpike = 118;
inline constexpr int kSortMethodChanged = 125;
// Add New Unit: the panes start a unit on the channel.
inline constexpr int kAddNewUnit = 126;
inline constexpr int kUnitsDeleted = 132;
inline constexpr int kFullRefresh = 136;
inline constexpr int kFilterParams = 140;
}  // namespace vorn_notify

inline constexpr int kCmdDeleteAllUnits = 33140;
inline constexpr int kCmdOpenLastUsedVrc = 33048;

// Source kinds, from the VDP data type of the source; 0 for an unknown one.
inline constexpr int kSourceKinds = 7;

class ClientCxn;
class ContMgr;
class LineUnitInfo;
class UnitInfo;
class ContSampleSet;
class CVornControlDoc;
class KV2WriteManagerAxn;
class SampleSet;
class SegContSampleSet;
class SpikeMgr;
class SpikeSampleSet;
class KVXOutputFileWriter;
class VornOutputFile;

class CVornControlApp {
 public:
  // The reply time-out of requests in 1 ms polls.
  static constexpr int kRequestPolls = 20000;

  // The request channel attaches to "Config" of the namespace when the
  // client connects (or at once, when the pool is there already).
  explicit CVornControlApp(ClientFrame& frame, int requestPolls = kRequestPolls);
  ~CVornControlApp();
  CVornControlApp(const CVornControlApp&) = delete;
  CVornControlApp& operator=(const CVornControlApp&) = delete;

  // Start-up without a window: one client per namespace, the version
  // question, flush-to-zero, the session, the connection (starting the
  // server when none runs). False ends the program; the reason was shown.
  bool InitInstance();
  // Only one client runs in a namespace; false (and the message) when
  // another holds it. Held until the application ends.
  bool AcquireSingleInstance();
  void ExitInstance();
  bool IsInitialised() const { return m_bInitialised; }
  ClientFrame& GetFrame() { return m_frame; }
  // Resets the per-run state and makes a new mirror.
  void InitSession();

  // --- Mirror ---------------------------------------------------------
  VDPStateMachine& GetStateMachine() { return *m_pStateMachine; }
  // The topology, after the barrier.
  const VornTopology& GetTopology() const;
  // Source chains and pool sources rebuilt from the mirror's topology; the
  // number of chains.
  std::size_t RebuildSourceLists();
  const SourceChainList& GetSourceChains() const { return m_sourceChains; }
  const PoolSourceList& GetPoolSources() const { return m_poolSources; }
  bool IsTopologyValid() const { return m_bTopologyValid; }
  void SetTopologyValid(bool valid) { m_bTopologyValid = valid; }

  // --- Accessors ------------------------------------------------------
  std::uint16_t GetCurrentChannel(std::uint8_t source = 0) const;
  std::uint8_t GetCurrentSourceOfKind(int kind) const;
  std::uint8_t GetCurrentSource() const { return m_idCurrentSrc; }
  std::uint8_t GetCurrentUnit() const { return m_iCurrUnit; }
  int GetCurrentKind() const { return m_iCurrentKind; }
  std::uint8_t GetCurrentDataPool() const { return m_idCurrentDataPool; }
  std::int32_t GetHighlightedSpike() const { return m_iHighlightedSpike; }
  int GetSourceKind(std::uint8_t source) const;
  std::uint8_t GetSourceDataType(std::uint8_t source) const;
  std::uint16_t GetSourceChannelCount(std::uint8_t source) const;
  // Null for an unknown source; valid until the topology changes.
  const char* GetSourceName(std::uint8_t source) const;
  void GetChannelName(std::uint8_t source, std::uint16_t channel, std::string& name) const;
  int GetAcquisitionChannelCount() const;
  // SORT_MAX_UNITS at the first channel of the channel's trode; never below 0.
  std::int32_t GetUnitCount(std::uint8_t source, std::uint16_t channel) const;
  // The source's trodality, 1 for a stored value below 1.
  std::int32_t GetTrodality(std::uint8_t source) const;
  bool IsMaster() const;
  std::string GetRecordingFileName() const;
  // Null for a status outside 0-5.
  const char* GetSnapshotStatusText() const;
  std::int32_t GetServerState() const { return m_iServerState; }
  int GetHardwareKind() const { return m_iHardwareKind; }

  bool IsChannelEnabled(std::uint8_t source, std::uint16_t channel);
  bool IsAnyTrodeChannelEnabled(std::uint8_t source, std::uint16_t channel);
  void ResetEnableCache(std::uint8_t source);
  const EnableCache& GetEnableCache() const { return m_enableCache; }

  LockedChannelMap& LockedChannels() { return m_lockedChans; }
  bool IsChannelLocked(std::uint8_t source, std::uint16_t channel) const;
  bool IsSourcePartiallyLocked(std::uint8_t source) const;

  std::uint8_t FindRelatedContinuousSource(std::uint8_t source) const;
  bool CanAddUnit(std::uint8_t source, std::uint16_t channel) const;

  void StepChannel(int delta);
  void StepSource(int delta);
  void StepUnit(int delta);

  void SaveMultiVornChannels(const std::uint8_t* sources, const std::uint16_t* channels, int count);
  int GetSavedMultiVornChannels(std::uint8_t* sources, std::uint16_t* channels) const;
  bool HasSavedMultiVornChannels() const { return !m_savedMultiVornSources.empty(); }
  // Through the frame's MultiVorn pane (false without one); source 0 is the
  // current source, channel 0 that source's current channel.
  bool AddChannelToMultiVorn(std::uint8_t source = 0, std::uint16_t channel = 0);
  bool RemoveChannelFromMultiVorn(std::uint8_t source = 0, std::uint16_t channel = 0);
  bool IsChannelInMultiVorn(std::uint8_t source, std::uint16_t channel) const;
  // The magnification a grid display that controls its chain last sent
  // with hint 104; the displays of the chain take it from here.
  float GetBroadcastMagnification() const { return m_fBroadcastMagnification; }
  void SetBroadcastMagnification(float magnification) { m_fBroadcastMagnification = magnification; }
  float m_fBroadcastMagnification = 1.0f;

  // --- Sample sets ----------------------------------------------------
  ContMgr& GetContMgr() { return *m_contMgr; }
  // The source's set, or null; the Get forms make it when missing (null for
  // a source the topology does not know).
  ContSampleSet* FindContSampleSet(std::uint8_t source);
  ContSampleSet* GetContSampleSet(std::uint8_t source);
  SpikeMgr& GetSpikeMgr() { return *m_spikeMgr; }
  SpikeSampleSet* FindSpikeSampleSet(std::uint8_t source);
  SegContSampleSet* FindSegContSampleSet(std::uint8_t source);
  SpikeSampleSet* GetSpikeSampleSet(std::uint8_t source);
  SegContSampleSet* GetSegContSampleSet(std::uint8_t source);
  std::size_t GetSpikeSampleSetSources(std::vector<std::uint8_t>& sources);
  std::size_t GetSegContSampleSetSources(std::vector<std::uint8_t>& sources);
  // Kind 1 spike, 2 zero-threshold, 3 continuous; null for source 0 or a
  // source of no such kind. A missing set comes with its pane, whose options
  // sheet the user accepts (else null, and neither stays); where the frame
  // makes no pane, the set alone.
  SampleSet* GetOrCreateSampleSet(std::uint8_t source, bool zeroThreshold);
  // Marks the channel (0: all) not analysed and starts its collection.
  SampleSet* CollectSnapshot(std::uint8_t source, std::uint16_t channel, bool zeroThreshold, bool start);
  void RecollectChannel(std::uint8_t source, std::uint16_t channel, bool zeroThreshold);
  void CollectAllSpikeSnapshots(bool start);
  // The set's pane closes first. Source 0 resets every spike and
  // zero-threshold set instead.
  void DeleteSpikeSampleSet(std::uint8_t source);
  void DeleteSegContSampleSet(std::uint8_t source);
  // By the source's kind: 1 the spike set, 3 the continuous set, else null.
  SampleSet* FindSampleSet(std::uint8_t source);
  std::size_t GetContSampleSetSources(std::vector<std::uint8_t>& sources);
  // Sources of the pool of that kind (1 or 3) without such a set, in list
  // order; the count (0 for other kinds).
  std::size_t ListSourcesWithoutSampleSet(int kind, std::vector<std::uint8_t>& sources);
  // --- Snapshot panes and options ---------------------------------------
  // Kind 1 or 3: a pane for every set of that kind that has none; the
  // number made.
  int CreateSnapshotPanes(int kind);
  // A set (with its pane) for a source of the pool of that kind without one
  // (kind 2: a spike source without a zero-threshold set), the user choosing
  // among several; false when there was none or the choice was cancelled.
  bool CreateSnapshotForKind(int kind);
  // Kind 1 or 3 with a set: its pane shown, or made.
  void ShowSnapshotPane(std::uint8_t source, int kind);
  // Kind 1 or 3 with a set: its option sheet, at that page (0: the last).
  void ShowSnapshotOptions(std::uint8_t source, int kind, int page);
  // The pane closes first; source 0 removes every continuous set.
  void DeleteContSampleSet(std::uint8_t source);
  // The managers' sections "SpikeSS" then "ContSS" in the frame's section.
  void SaveSampleSetOptions(SettingsExchange& section);
  void LoadSampleSetOptions(SettingsExchange& section);
  // A source's sort range changed: the next data start clears the PCA of
  // the spike snapshots it starts.
  void SetResetPcaAtDataStart() { m_bResetPcaAtDataStart = true; }
  bool IsResetPcaAtDataStart() const { return m_bResetPcaAtDataStart; }

 private:
  // Closes the pane of that kind showing the source, when one does.
  void CloseSnapshotPaneOf(ClientFrame::SnapshotPane pane, std::uint8_t source);
  bool m_bResetPcaAtDataStart = false;

 public:
  // --- Units ------------------------------------------------------------
  // The unit's definition (prepared from its spike list by its method) and,
  // with sendEnable, SORT_ENABLE for it.
  bool DefineUnit(UnitInfo& unit, bool sendEnable);
  bool DefineLineUnits(std::span<LineUnitInfo> units, bool sendEnable);
  // SORT_ENABLE 0, SORT_MAX_UNITS 0 and SORT_ENABLE 1 on the channel (0: the
  // first channel of every trode); the SORT_MAX_UNITS result.
  int DeleteAllUnits(std::uint8_t source, std::uint16_t channel, bool post);
  int DeleteAllUnitsOfCurrentSource();
  // --- Merging and removing units, and the unit commands ------------------
  static constexpr int kMaxMergedUnits = 32;
  using UnitGroup = std::array<std::uint8_t, kMaxMergedUnits>;
  // Each group (sizes[g] strictly increasing units of the channel, at least
  // two) becomes one new unit defined from the snapshot spikes of its units,
  // then the grouped units go. Groups sharing a unit, more than 32 units in
  // all, or a Delete Unit running: false, nothing sent.
  bool MergeUnits(std::uint8_t source, std::uint16_t channel, const UnitGroup* groups, int groupCount,
                  const int* sizes);
  // Removes the units highest first (removal renumbers the units above),
  // each reported; false if any removal failed or it was refused.
  bool RemoveUnits(std::uint8_t source, std::uint16_t channel, const std::uint8_t* units, int count);
  bool IsDeletingUnit() const { return m_bDeletingUnit; }
  void OnAddNewUnit();      // 32948
  void OnDeleteUnit();      // 32949
  void OnDeleteAllUnits();  // 33140
  void OnDeleteAllUnitsOnAllChannels();  // 33138
  void OnAutoSortChannel();  // 33060

 private:
  // The removals of RemoveUnits, the units given highest first, once its
  // checks have passed.
  bool RemoveUnitsOf(std::uint8_t source, std::uint16_t channel, std::uint16_t unitParameter,
                     const std::vector<std::uint8_t>& descending);
  // True while Delete Unit runs; its waits pump messages.
  bool m_bDeletingUnit = false;

 public:
  // Unit finding and sorting of the channel (0: all) with the classifier
  // the set's options choose.
  bool AutoSort(std::uint8_t source, std::uint16_t channel);
  // Whether an auto-sort of a whole source runs; any thread.
  bool IsAutoSorting() const { return m_bAutoSorting.load(); }
  void SetAutoSorting(bool on) { m_bAutoSorting = on; }
  // The seeds the cluster views placed for unit finding; any thread.
  void SetSeedPoints(std::vector<SeedPoint> seeds);
  std::vector<SeedPoint> GetSeedPoints() const;
  int GetSeedCount() const;
  void ClearSeedPoints();
  // Runs call on the GUI thread: at once there, else queued for the next
  // data tick (or RunGuiCalls). Calls must not refer to a sample set.
  void PostGuiCall(std::function<void()> call);
  void RunGuiCalls();
  bool IsGuiThread() const { return std::this_thread::get_id() == m_dwGuiThreadId; }
  // The frame's queue, run once; counted.
  void PumpMessages();
  std::uint64_t GetPumpCount() const { return m_pumps.load(); }

  // Whether the auto-configure sequence is being cancelled; any thread.
  bool IsAutoConfigCancelling() const { return m_bAutoConfiguring.load() == 3; }

  // --- Auto-configure, the snapshot status and the snapshot commands -----
  // Window message: the snapshot status changed (the status bar re-reads it).
  static constexpr int kMsgSnapshotStatusChanged = 874;
  // 0 idle, 1 running, 3 while a cancel stops the collections.
  int GetAutoConfiguring() const { return m_bAutoConfiguring.load(); }
  int GetAutoConfigPhase() const { return m_iAutoConfigPhase; }
  int GetAutoConfigPasses() const { return m_iAutoConfigPasses; }
  // Command 32885: gains and thresholds from continuous snapshots, then
  // spike snapshots on every spike source.
  void OnAutoConfigure();
  // One phase of the sequence; nothing unless it runs.
  void StepAutoConfigure();
  // Command 33073.
  void OnCancelAutoConfigure();
  // Message 32962: the status code from the sets' states; ends a cancelled
  // or finished sequence and steps a running one. GUI thread.
  void UpdateSnapshotStatus();
  // Posts 874 and sets the progress window's text when the code changed.
  void SetSnapshotStatus(std::int32_t status);
  // Closes the progress window when open; its check box decides whether it
  // shows next time.
  void CloseAutoConfigProgress();
  // Every channel of every sample set marked analysed = !value.
  void SetAllSnapshotsAnalysed(bool value);
  // A settings load's own replies restart the collections they touch (gain,
  // threshold, filter), which marks them not analysed: the load's marks are
  // set again by the tick that has read "Config" up to that cursor.
  void RenewAnalysedMarksAt(std::uint64_t configCursor) {
    m_uiRenewMarksAt = configCursor;
    m_bRenewAnalysedMarks = true;
  }
  bool IsRenewingAnalysedMarks() const { return m_bRenewAnalysedMarks; }
  // While a settings load sends the axes its options name, the echoes of
  // axes sent before them (the defaults the load began with) must not
  // replace them: feature-space echoes are passed over until the tick has
  // read "Config" up to the load's last reply (held until then with no end).
  void HoldOptionAxesUntil(std::uint64_t configCursor) {
    m_uiHoldAxesUntil = configCursor;
    m_bHoldOptionAxes = true;
  }
  void ReleaseOptionAxes() { m_bHoldOptionAxes = false; }
  // A continuous snapshot of every continuous source with a set (on
  // amplifier hardware only the "SPKC" ones) and a reset of the spike sets.
  void CollectAllContinuousSnapshots();
  // Commands 32894, 32893, 32926, 32928: of the current source of the
  // current kind, all its channels or its current channel.
  void OnCollectSnapshotForSource();
  void OnCollectSnapshotForChannel();
  void OnTakeSnapshotForSource();
  void OnTakeSnapshotForChannel();
  // Command 33059: ends a running auto-configure first.
  void OnAutoSortSource();

 private:
  void CollectSnapshotOfCurrent(bool allChannels);
  void TakeSnapshotOfCurrent(bool allChannels);
  int m_iAutoConfigPhase = 0;
  bool m_bRenewAnalysedMarks = false;
  std::uint64_t m_uiRenewMarksAt = 0;
  bool m_bHoldOptionAxes = false;
  std::uint64_t m_uiHoldAxesUntil = 0;
  int m_iAutoConfigPasses = 0;
  bool m_bAutoConfigCancelled = false;

 public:

  // --- Selection ------------------------------------------------------
  void SetCurrentDataPool(std::uint8_t pool);
  void SetCurrentSource(std::uint8_t source);
  bool SetChannelOfSource(std::uint8_t source, std::uint16_t channel);
  bool SelectSourceChannel(std::uint8_t source, std::uint16_t channel);
  void SetCurrentChannel(std::uint16_t channel) { SelectSourceChannel(m_idCurrentSrc, channel); }
  void SetCurrentUnit(std::uint8_t unit);
  void SelectUnit(std::uint16_t channel, std::uint8_t unit);
  void SetHighlightedSpike(std::int32_t index);

  // --- Requests -------------------------------------------------------
  bool SetChannelEnable(bool enable, std::uint8_t source, std::uint16_t channel);
  bool SetRecordEnable(bool enable, std::uint8_t source, std::uint16_t channel);
  bool SetGainAndThreshold(std::uint8_t source, std::uint16_t channel, float gain, std::uint8_t spikeSource,
                           std::uint8_t thresholdSource, std::uint8_t secondCont, std::uint8_t thirdCont, bool wait,
                           bool postHint, bool forceThreshold);
  bool ApplyGainAndThreshold(std::uint8_t source, std::uint16_t channel, float gain, std::uint8_t spikeSource,
                             std::uint8_t thresholdSource, std::uint8_t secondCont, std::uint8_t thirdCont,
                             bool postHint, bool forceThreshold);
  bool SetThreshold(std::uint8_t source, std::uint16_t channel, float threshold, bool wait);
  bool SetChannelThreshold(std::uint8_t source, std::uint16_t channel, float threshold);
  bool SetSortMethod(std::uint8_t source, std::int32_t method);
  void SendFeatureSpaceDef(std::uint8_t source);
  void SendTrodalFeatureSpaceDef(std::uint8_t source);
  bool SetSortEnable(bool enable, std::uint8_t source, std::uint16_t channel, std::uint8_t unit);
  // SORT_ENABLE = 1 for the unit of the record.
  bool EnableUnit(const UnitInfo& unit);
  bool SetReference(std::uint8_t source, std::uint16_t channel, std::int32_t reference);
  bool SetReferenceDef(std::uint8_t source, int index, std::uint16_t value);
  bool SetDigitalReference(std::uint8_t source, std::uint16_t channel, std::int32_t reference);
  bool SetSourceParam(std::uint16_t parameterId, std::uint8_t source, std::uint32_t value, bool wait);
  void SetFeatureAxes(std::uint16_t x, std::uint16_t y, std::uint16_t z);
  void SetTrodalFeatureAxes(std::uint16_t x, std::uint16_t y, std::int32_t trodality);
  const FeatureSpace& GetFeatureSpace() const { return m_featureSpace; }
  const FeatureSpace& GetTrodalFeatureSpace() const { return m_trodalFeatureSpace; }
  // A copy for an analysis thread, taken under the lock the tick's changes
  // of the feature spaces take too.
  FeatureSpace CopyFeatureSpace() const;
  FeatureSpace CopyTrodalFeatureSpace() const;

  bool WaitForDataTick();
  bool WaitForSortEnableEcho();
  ConfigAPI& GetConfigApi() { return m_configApi; }
  std::recursive_mutex& GetRequestLock() { return m_csRequests; }

  // --- Connection and data tick ----------------------------------------
  // 0 when both pools are open and the mirror holds the server's state,
  // else -1 (the reason shown and logged).
  int ConnectToServer();
  // Reads the two pools through these connections, which outlive the
  // application; the request channel goes on "Config". What ConnectToServer
  // does once the pools are open, apart for tests without a server.
  void AttachPools(ClientCxn& main, ClientCxn& config);
  int SyncWithTopology();
  void ChooseCurrentSources();
  // The timer's callback: a tick runs only when 75 % of the period has
  // passed since the last one (now in seconds). True when it ran.
  bool OnDataTimer(double now);
  void OnDataTimer();
  void ProcessDataPools();
  bool IsConnected() const { return m_bConnected; }
  bool IsDataReady() const { return m_bDataReady; }
  unsigned GetTickPeriodMs() const { return m_uiTickPeriodMs; }
  PoolReader* GetMainPoolReader() { return m_pMainReader.get(); }
  PoolReader* GetConfigPoolReader() { return m_pConfigReader.get(); }
  const ErrVarMgr& GetErrVarMgr() const { return m_errVarMgr; }
  std::uint64_t GetLatestTimestamp() const { return m_tsLatest; }
  std::uint64_t GetFirstTimestamp() const { return m_tsFirst; }
  // The process clock when the first timestamped data arrived; -1 before.
  double GetFirstDataClock() const { return m_dFirstTsClock; }
  std::uint32_t GetMainVDPCount() const { return m_uiMainVDPCount; }
  std::uint32_t GetConfigVDPCount() const { return m_uiConfigVDPCount; }
  bool IsStateDumpInProgress() const { return m_bStateDumpInProgress; }
  // --no-autoload (or Ctrl held at start): no automatic .vrc load.
  void SetBypassAutoLoad(bool bypass) { m_bBypassAutoLoad = bypass; }
  // Units are being defined on every channel (no full refresh for 233).
  void SetDefiningAllUnits(bool defining) { m_bDefiningAllUnits = defining; }
  bool IsDefiningAllUnits() const { return m_bDefiningAllUnits; }
  // The sweep a master continuous display last drew (start and width in
  // timestamp ticks), which slave displays follow; 0 wide before any.
  std::int64_t GetSharedSweepStart() const { return m_tsSharedSweepStart; }
  std::int64_t GetSharedSweepWidth() const { return m_tsSharedSweepWidth; }
  void SetSharedSweep(std::int64_t start, std::int64_t width) {
    m_tsSharedSweepStart = start;
    m_tsSharedSweepWidth = width;
  }
  std::int64_t m_tsSharedSweepStart = 0;
  std::int64_t m_tsSharedSweepWidth = 0;

  // The only place the server state changes.
  void SetServerState(std::int32_t state);
  void RequestServerState();
  // -1 when not connected and no connection can be made; else 0.
  int RequestStateDump(bool wait);
  bool WaitForStateDump(int milliseconds);
  std::int32_t GetSnapshotStatus() const { return m_iSnapshotStatus; }
  // Whether the topology has a spike source for the view layout (the
  // frame's view layout sets it); the spike views are enabled only then.
  void SetLayoutHasSources(bool has) { m_bLayoutHasSources = has; }
  bool LayoutHasSources() const { return m_bLayoutHasSources; }
  void SetHardwareKind(int kind) { m_iHardwareKind = kind; }

  // --- Data and recording commands ------------------------------------
  void OnStartData();
  void OnStopData();
  // Toggles the start trigger's armed flag.
  void OnArmRecording();
  // Pauses, or resumes a paused recording.
  void OnPauseRecording();
  void OnStopRecording();
  // Checks, names the files, opens the writers and asks the server to
  // record; resumes a paused recording.
  void OnStartRecording();
  void StopRecordingAndRestart(bool restart);
  // Finalises and deletes the KV2 writer; the tick's end of a recording.
  void CloseKV2File();
  // Bytes of the recording file being written (the KV2 file's, else the
  // KVX file's); 0 without one.
  std::uint64_t GetRecordingFileSize();
  // Seconds on the client's clock: the recording's start (0: none of this
  // client's), the current segment's start, the time recorded before it.
  double GetRecordingStart() const { return m_dRecordingStart; }
  double GetSegmentStart() const { return m_dSegmentStart; }
  double GetRecordedSecs() const { return m_dRecordedSecs; }
  bool IsWaitingForTimeOrigin() const { return m_idTimeOriginSrc != 0 && m_iRecordingState != 0; }
  const std::string& GetKv2Path() const { return m_strKv2Path; }
  const std::string& GetKvxPath() const { return m_strKvxPath; }
  const std::string& GetKvxTrodalPath() const { return m_strKvxTrodalPath; }
  // Once per KV2 recording: the comment channel's description in the file.
  void InitCommentChannels();
  bool WriteCommentChannelDescription();
  // Free bytes in the data folder; 1 when unknown.
  std::uint64_t GetFreeDiskSpace() const;
  // What the free space of a folder reads as, for tests; empty: the disk's.
  void SetFreeSpaceProbe(std::function<std::uint64_t(const std::string&)> probe) {
    m_freeSpaceProbe = std::move(probe);
  }
  // Chooses the event whose arrival sets the recording's time origin (0:
  // the start; 1: a word of "Other events"; 2-33: single-bit events 1-32).
  void SetupTimeOriginEvent(int event, std::uint32_t wordValue, bool toKvx, bool toKv2);
  bool IsArmed() const { return m_bReArmAfterStop; }
  bool IsRestartAfterStop() const { return m_bRestartAfterStop; }
  std::uint32_t GetRecordingFrames() const { return m_uiRecordingFrames; }
  std::int32_t GetRecordingState() const { return m_iRecordingState; }
  ActionMgr& GetActionMgr() { return *m_pActionMgr; }
  // The creator records (program, version, comment, time, and with the
  // layout option the options and layout as XML) into that state machine.
  void StoreCreatorInfo(VDPStateMachine& machine);
  // The first source of the user-data device; 0 when there is none.
  std::uint8_t FindCommentSource();
  void SendUserComment(const std::string& text);
  bool HasKv2Writer() const { return m_pKv2Manager != nullptr; }
  // Checkpoints made in the current (or last) KV2 recording.
  std::uint32_t GetCheckpointCount() const { return m_uiCheckpoints; }
  bool HasKvxWriter() const { return m_pKvxWriter != nullptr; }
  void SetFileComment(const std::string& comment) { m_strFileComment = comment; }

 private:
  // Sends through the request channel under the request lock.
  int Send(const VdpBuffer& request);
  int SendCmdByte(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint8_t value,
                  std::uint8_t unit = 0);
  int SendCmd32(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, std::uint32_t value,
                std::uint8_t unit = 0);
  int SendCmdFloat(std::uint16_t parameter, std::uint8_t source, std::uint16_t channel, float value,
                   std::uint8_t unit = 0);
  void BeginTransaction(std::uint8_t source, std::uint16_t channel);
  void EndTransaction(std::uint8_t source, std::uint16_t channel);
  bool RescaleUnits(std::uint8_t spikeSource, std::uint16_t channel, float ratio);
  bool RescaleStoredUnit(std::uint8_t spikeSource, std::uint16_t channel, std::uint16_t parameter,
                         std::uint8_t unit, float ratio, std::size_t floats);
  void ClearDigitalReferenceOf(std::uint8_t source, std::uint16_t channel);
  bool WaitForFlag(std::atomic<bool>& flag, int steps);
  void Barrier() const;
  // The channel's entry as the enable cache knows it, asked of the mirror
  // when unknown. count is the source's channel count.
  bool LookUpEnable(std::uint8_t source, std::uint16_t channel, std::uint16_t count);
  const TopologySource* FindSource(std::uint8_t source) const;
  void SetCurrentSpikeSourceOf(std::uint8_t source);
  void SetCurrentSourceOfKind(int kind, std::uint8_t source);
  void KeepUnitWithinChannel(std::uint8_t spikeSource, std::uint16_t channel);
  // Every source of the chain of kind 1 or 3 (listed ones only, when asked)
  // on the channel; true when the chain held a spike source.
  bool SelectAlongChain(const SourceChain& chain, std::uint16_t channel, bool listedOnly);
  bool IsSortingSource(std::uint8_t source) const;
  // What enabling a channel means for the sorting source's spike snapshot.
  void OnSorterChannelEnable(bool enable, std::uint8_t sorter, std::uint16_t channel);
  // False for the source of a passive device (electrodes): no plug-in
  // serves it, so a request to it would wait out the reply time-out.
  bool ProducesData(std::uint8_t source) const;

  struct TickChanges;
  void DrainConfig(TickChanges& tick);
  void DrainMain(TickChanges& tick);
  void HandleConfigVdp(const VDPHeader& vdp, TickChanges& tick);
  void HandleConfigMarker(const VDPHeader& vdp);
  void HandleStateDumpEnd();
  void FollowRecordingReply(const VDPHeader& vdp);
  void HandleCmdAck(const VDPHeader& vdp, TickChanges& tick);
  void HandleMainVdp(const VDPHeader& vdp, TickChanges& tick);
  // Hands a continuous block to the continuous manager; a gap in its
  // timestamps is reported as one drop.
  void ReportContinuityGap(const VDPHeader& vdp, std::uint64_t ts);
  void UpdateEnableCacheFrom(const VDPHeader& vdp);
  void SendTickHints(TickChanges& tick);
  void DetermineHardwareKind();
  // Asks for a dump without waiting for it; the tick reads it.
  void AskForStateDump();
  int OpenPool(const char* name, bool readOnly, ClientCxn*& connection);
  void InitRecording();
  // Names of the next recording's files; false (and the message) when there
  // are none.
  bool ChooseRecordingFiles();
  bool OpenKv2Writer();
  bool OpenKvxWriters();
  void DeleteRecordingWriters();
  // A start that failed: its writers go, and the files it made.
  void AbandonStartedFiles(bool kv2);
  void HandleRecordingAnnouncement(const VDPHeader& vdp);
  void WriteConfigToRecorders(const VDPHeader& vdp);
  void WriteMainToRecorders(const VDPHeader& vdp);
  void WriteTimeOffsetFile(const std::string& startedLine);
  std::string RecordingFilePath() const;
  std::string TimeOffsetFilePath() const;

 protected:
  ClientFrame& m_frame;
  std::unique_ptr<VDPStateMachine> m_pStateMachine;
  PoolSourceList m_poolSources;
  SourceChainList m_sourceChains;
  EnableCache m_enableCache;
  LockedChannelMap m_lockedChans;

  std::recursive_mutex m_csRequests;
  ConfigAPI m_configApi;
  // Recursive: a wait for the tick pumps messages, and a command run from
  // the pump may set a threshold again on the same thread.
  std::recursive_mutex m_hSettingsMutexA;
  std::recursive_mutex m_hSettingsMutexB;
  std::thread::id m_dwGuiThreadId;

  std::uint8_t m_idCurrentDataPool = 0;
  std::uint8_t m_idCurrentSrc = 0;
  std::array<std::uint8_t, kSourceKinds> m_idCurrentSrcOfKind{};
  int m_iCurrentKind = 0;
  std::map<std::uint8_t, std::uint16_t> m_currChanOfSrc;
  std::uint8_t m_iCurrUnit = 0;
  std::int32_t m_iHighlightedSpike = -1;
  bool m_bTopologyValid = false;
  bool m_bStateDumpInProgress = false;
  bool m_bAwaitingDumpBegin = false;
  // Set by the tick on the GUI thread, awaited on any thread.
  std::atomic<bool> m_bTickDone{false};
  std::atomic<bool> m_bSortEnableEcho{false};

  std::int32_t m_iServerState = 0;
  std::int32_t m_iSnapshotStatus = 0;
  int m_iHardwareKind = 1;
  std::string m_strKvxFileName = "File1.kvx";
  std::string m_strKv2FileName = "File1.kv2";

  FeatureSpace m_featureSpace;
  FeatureSpace m_trodalFeatureSpace;
  // Guards both feature spaces against the analyses' copies.
  mutable std::mutex m_featureSpaceLock;
  os::PresenceLock m_singleInstance;
  bool m_bInitialised = false;
  ClientCxn* m_pMainCxn = nullptr;
  ClientCxn* m_pConfigCxn = nullptr;
  bool m_bOwnsConnections = false;
  std::unique_ptr<PoolReader> m_pMainReader;
  std::unique_ptr<PoolReader> m_pConfigReader;
  unsigned m_uiTickPeriodMs = 0;
  std::uint32_t m_uiMainVDPCount = 0;
  std::uint32_t m_uiConfigVDPCount = 0;
  std::uint64_t m_tsLatest = 0;
  std::uint64_t m_tsFirst = ~std::uint64_t(0);
  double m_dFirstTsClock = -1.0;
  float m_fTimestampFreq = 0;
  double m_dLastTickTime = 0;
  ErrVarMgr m_errVarMgr;
  bool m_bConnected = false;
  bool m_bLayoutHasSources = false;
  // Set once the topology is synchronised; the tick reads "Main" only then.
  bool m_bDataReady = false;
  // A re-definition asked for a dump; the tick that reads its end syncs.
  bool m_bSyncAfterDump = false;
  // Definitions arrived in a tick that ended inside a dump.
  bool m_bDumpDefinitionsPending = false;
  bool m_bDefiningAllUnits = false;
  bool m_bBypassAutoLoad = false;

  // Recording, as this client commands and follows it.
  class TriggerHost;
  std::unique_ptr<ActionHost> m_pTriggerHost;
  std::unique_ptr<ActionMgr> m_pActionMgr;
  std::function<std::uint64_t(const std::string&)> m_freeSpaceProbe;
  std::int32_t m_iRecordingState = 0;  // 0 stopped, 1 recording, 2 paused, 3 resumed
  std::uint32_t m_uiRecordingFrames = 0;
  bool m_bReArmAfterStop = false;
  bool m_bRestartAfterStop = false;
  double m_dRestartTime = 0;
  std::uint8_t m_idTimeOriginSrc = 0;
  std::uint16_t m_wTimeOriginChan = 0;
  bool m_bTimeOriginMatchWord = false;
  std::uint32_t m_uiTimeOriginWord = 0;
  std::string m_strFileComment;
  std::string m_strKvxPath;
  std::string m_strKvxTrodalPath;
  std::string m_strKv2Path;
  std::unique_ptr<WriterReports> m_pWriterReports;
  std::unique_ptr<KV2WriteManagerAxn> m_pKv2Manager;
  std::unique_ptr<VornOutputFile> m_pKvxFile;
  std::unique_ptr<VornOutputFile> m_pKvxTrodalFile;
  std::unique_ptr<KVXOutputFileWriter> m_pKvxWriter;
  std::unique_ptr<KVXOutputFileWriter> m_pKvxTrodalWriter;
  // Trodality of each source while a recording runs (the topology cannot
  // change then): which KVX writer takes its spikes and blocks.
  std::array<std::uint8_t, 256> m_recordTrodality{};
  double m_dRecordingStart = 0;
  double m_dRecordedSecs = 0;
  double m_dSegmentStart = 0;
  double m_dLastCheckpoint = 0;
  std::uint32_t m_uiCheckpoints = 0;
  std::uint8_t m_idCommentSrc = 0;
  bool m_bCommentChansNamed = false;

  std::vector<std::uint8_t> m_savedMultiVornSources;
  std::vector<std::uint16_t> m_savedMultiVornChannels;

  std::atomic<bool> m_bAutoSorting{false};
  mutable std::mutex m_seedLock;
  std::vector<SeedPoint> m_seeds;
  std::mutex m_guiCallLock;
  std::vector<std::function<void()>> m_guiCalls;
  std::atomic<std::uint64_t> m_pumps{0};

  // 3 while the auto-configure sequence is being cancelled.
  std::atomic<int> m_bAutoConfiguring{0};
  // Last, so that its sets (and their analysis threads) go first.
  std::unique_ptr<ContMgr> m_contMgr;
  std::unique_ptr<SpikeMgr> m_spikeMgr;

  // --- The application's menu commands --------------------------------
 public:
  // Runs the application's command; false for an id it has no handler for.
  bool OnCommand(int id);
  // The command's enabled and checked state by the rules; none for an id
  // the application does not own.
  std::optional<CommandState> UpdateCommand(int id);
  // What the rules read, as the application's state has it now.
  CommandInputs GetCommandInputs();
  // Whether the application has a handler for the command; never for Help
  // (57670), so the frame offers none from here.
  static bool OnCmdMsg(int id);
  // Refresh: the server's whole state again, not waited for; a server gone
  // away counts as a lost connection, which is made again first.
  void OnRefresh();
  // The drop reports and totals, and the continuous blocks' expected
  // timestamps, so that gaps are measured afresh.
  void OnResetDropCount();
  void OnRenameChannels();
  // The channel-mapping dialog; on OK its file (none: nothing sent) is
  // parsed and sent, or the map cleared when it does not parse.
  void OnDefineChannelMapping();
  // How long a waited-for state dump may take; 20 s unless a test shortens it.
  void SetStateDumpWait(int milliseconds) { m_iStateDumpWaitMs = milliseconds; }

 private:
  void OnFileOpen();
  void OnFileSave();
  void OpenRecentFile(std::size_t index);
  // Closes both pools; the next request for a dump connects again.
  void DropConnection();
  int m_iStateDumpWaitMs = 20000;

 protected:
  // --- The .vrc settings document --------------------------------------
 public:
  // Opens the file as the document, in place of the one open; the open
  // document's own path changes nothing. False when it cannot be loaded
  // (no document remains then).
  bool OpenDocumentFile(const std::string& path);
  // Saves the server's state as the document (a new one when none is open)
  // under that path; the document takes the path.
  bool SaveDocumentAs(const std::string& path);
  // Null when the last open failed.
  CVornControlDoc* GetDocument() { return m_pDocument.get(); }
  // A new, empty document in place of the one open.
  void NewDocument();
  // Window message 1068: the settings beside the recording that ended,
  // when a document exists.
  void AutoSaveDocument();
  // Command 33048: the newest file of the recent list.
  void OnOpenLastUsedVrc();
  const std::vector<std::string>& GetRecentDocuments();
  void AddRecentDocument(const std::string& path);
  // A file named on the command line: opened once connected, in place of
  // the automatic load.
  void SetStartupDocument(const std::string& path) { m_strStartupDocument = path; }
  // Before a settings file is loaded: snapshots shown, spike sets, the
  // enable cache, and the server's settings to their defaults.
  void ResetShownSnapshots();
  void ResetSpikeSampleSets();
  void ClearEnableCache();
  void SendDefaultSettings();
  // Requests a settings replay keeps outstanding at most.
  void SetReplayWindow(int window) { m_iReplayWindow = window; }

 private:
  friend class CVornControlDoc;
  // The automatic load of a settings file, once connected and in step
  // with the topology.
  void AutoLoadDocument();
  std::unique_ptr<CVornControlDoc> m_pDocument;
  RecentFileList m_recentDocuments{"VornControl"};
  bool m_bRecentDocumentsLoaded = false;
  std::string m_strStartupDocument;
  // The automatic load runs at the first connection only.
  bool m_bAutoLoadDone = false;
  // An open or save runs; the waits inside it pump messages, which must not
  // start another.
  bool m_bDocumentBusy = false;
  int m_iReplayWindow = SettingsReplay::kDefaultWindow;
  int m_iReplayTimeoutMs = kRequestPolls;
};
