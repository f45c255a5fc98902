/*
 * Drives a SpikeSampleSet from intake to analysis and checks what each stage leaves behind. Spike
 * records enter one channel at a time through AddSpike and gather in a live ring per trode. A
 * snapshot, taken by count, by time or on request, fixes a copy that the analysis and the features
 * work on. StartCollection has to come before spikes are fed. Code that holds pointers into the
 * stores or the features takes LockStores or LockFeatures first, because intake and analysis
 * threads may share them. Snapshot mode 2 takes no snapshot by itself, so many tests choose it to
 * control the moment.
 */
#include "SpikeSetSupport.h"

#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"

#include <atomic>
#include <thread>

namespace spiketest {
namespace {

using SpikeSampleSetTest = SpikeSetFixture;

// A trode spike arrives as one record per channel and counts as stored only when the record of the
// highest enabled channel comes in. With channel 4 disabled that is channel 3, so records 1, 2, 3
// give one spike, while 1, 2, 4 give none.
TEST_F(SpikeSampleSetTest, TrodeSpikeCompletesAtItsHighestEnabledChannel) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> disabled;  // of the first tetrode
    std::vector<std::uint16_t> records;   // channels fed, in order
    // Zero-based position within the trode, not a channel number: 2 stands for channel 3 of the
    // first tetrode. With no channel enabled it falls back to the last position, 3.
    std::int32_t completing;
    std::uint32_t live;
    // Expected GetTrodeCollectionState: 1 while the trode collects, 2 once it is in the snapshot
    // state.
    int state;
  };
  const Case cases[] = {
      {"all enabled: the fourth record completes", {}, {1, 2, 3, 4}, 3, 1, 1},
      {"channel 4 disabled: the third completes", {4}, {1, 2, 3}, 2, 1, 1},
      {"channel 4 disabled: its record commits nothing", {4}, {1, 2, 4}, 2, 0, 1},
      {"only channel 2 enabled", {1, 3, 4}, {1, 2}, 1, 1, 1},
      {"no channel enabled: snapshot state from the start", {1, 2, 3, 4}, {1, 2, 3, 4}, 3, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one application, so channels disabled by the case before must be enabled
    // again first.
    for (std::uint16_t ch = 1; ch <= 4; ++ch) Feed(testsupport::cmdOf(kSPK, ch, vdp_param::ENABLE, std::uint8_t(1)));
    for (std::uint16_t ch : c.disabled) Disable(ch);
    // Disable resets the cache itself, but a case with nothing to disable would otherwise go on
    // with the enable states cached before the loop above.
    m_app->ResetEnableCache(kSPK);
    auto set = MakeSet(4, 100);
    set->StartCollection(0, false);
    for (std::uint16_t ch : c.records)
      EXPECT_TRUE(set->AddSpike(hdrOf(spikeVdp({.channel = ch, .trodality = 4}))));
    // Channels 2 to 4 belong to the trode of channel 1. The tetrode at channel 5 got no record and
    // must still be collecting with an empty store, whatever happened to its neighbour.
    EXPECT_EQ(set->GetCompletingPosition(1), c.completing);
    EXPECT_EQ(set->GetStoreCount(1, false), c.live);
    EXPECT_EQ(set->GetTrodeCollectionState(1), c.state);
    EXPECT_EQ(set->GetTrodeCollectionState(5), 1);
    EXPECT_EQ(set->GetStoreCount(5, false), 0u);
  }
}

TEST_F(SpikeSampleSetTest, CountModeSnapshotsOnlyTheTrodeThatFilled) {
  auto set = MakeSet(2, 1000);
  set->StartCollection(0, false);
  // One spike short of the capacity of 1000 on both trodes, so a single further spike decides
  // which of them takes its snapshot.
  for (std::uint64_t i = 0; i < 999; ++i) {
    FeedTrodeSpike(*set, 1, 2, i);
    FeedTrodeSpike(*set, 3, 2, i);
  }
  EXPECT_EQ(set->GetTrodeCollectionState(1), 1);
  FeedTrodeSpike(*set, 1, 2, 999);
  EXPECT_EQ(set->GetTrodeCollectionState(1), 2);
  EXPECT_EQ(set->GetStoreCount(1, true), 1000u);
  EXPECT_EQ(set->GetTrodeCollectionState(3), 1);
  EXPECT_EQ(set->GetStoreCount(3, true), 0u);
  // Channel 0 asks about the whole set: true as long as some trode still collects, here the one at
  // channel 3 among others.
  EXPECT_TRUE(set->IsTrodeCollecting(0));
  EXPECT_EQ(m_frame.Count(spikeset_hint::kSnapshotTaken), 1);
  // The snapshot with a PCA to come runs its analysis.
  // The analysis marks its channel last.
  EXPECT_TRUE(eventually([&] { return set->IsChannelAnalysed(1); }));
  EXPECT_EQ(set->GetAnalysisState(1), 3);
}

// Reset takes a channel for its trode or 0 for the whole set, and afterwards the trodes concerned
// are no longer collecting.
TEST_F(SpikeSampleSetTest, AResetSetCollectsNoMore) {
  auto set = MakeSet(2, 1000);
  set->StartCollection(0, false);
  ASSERT_TRUE(set->IsTrodeCollecting(0));
  // One trode reset: the other still collects.
  set->Reset(1);
  EXPECT_FALSE(set->IsTrodeCollecting(1));
  EXPECT_TRUE(set->IsTrodeCollecting(0));
  set->Reset(0);
  EXPECT_FALSE(set->IsTrodeCollecting(3));
  EXPECT_FALSE(set->IsTrodeCollecting(0));
}

// Mode 0 goes by the collection time-out, mode 1 by the seconds before the snapshot. Each of those
// cases gives the other setting the opposite length, so a rule that read the wrong one would fail.
// Two spikes are far below the capacity of 100, which rules out a snapshot by count.
TEST_F(SpikeSampleSetTest, TimeRulesTakeSnapshots) {
  struct Case {
    const char* name;
    int mode;
    double timeout;
    double secsBefore;
    bool taken;
  };
  const Case cases[] = {
      {"count mode, collection time-out passed", 0, 1e-6, 1e6, true},
      {"count mode, time-out not passed", 0, 1e6, 1e-6, false},
      {"time mode, seconds before snapshot passed", 1, 1e6, 1e-6, true},
      {"time mode, not passed", 1, 1e-6, 1e6, false},
      {"another mode takes none", 2, 1e-6, 1e-6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = MakeSet(1, 100, [&](SpikeSampleSet::Options& o) {
      o.m_eSnapshotMode = c.mode;
      o.m_dSpikeCollectTimeoutSecs = c.timeout;
      o.m_dSecsBeforeSnapshot = c.secsBefore;
      o.m_bDoPCAInitial = false;
    });
    set->StartCollection(0, false);
    FeedTrodeSpike(*set, 1, 1, 1);  // starts the clock of every channel
    // 2 ms is well past 1e-6 s and nowhere near 1e6 s, so the outcome doesn't depend on how fast
    // the machine runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FeedTrodeSpike(*set, 1, 1, 2);
    EXPECT_EQ(set->GetTrodeCollectionState(1), c.taken ? 2 : 1);
    // Under load the first spike may already be past a time-out that short.
    if (c.taken) EXPECT_GE(set->GetStoreCount(1, true), 1u);
    else EXPECT_EQ(set->GetStoreCount(1, true), 0u);
    // Without a PCA to wait for, a snapshot is analysed at once.
    EXPECT_EQ(set->IsChannelAnalysed(1), c.taken);
  }
}

// The time-out is a rule for the whole set: a spike on a trode that already has its snapshot still
// ends the collection of the others, even of those that never got a spike.
TEST_F(SpikeSampleSetTest, SetWideTimeOutSnapshotsTheTrodesStillCollecting) {
  auto set = MakeSet(1, 3, [](SpikeSampleSet::Options& o) {
    o.m_dSpikeCollectTimeoutSecs = 1e-6;
    o.m_bDoPCAInitial = false;
  });
  set->StartCollection(0, false);
  // Channel 1 fills at once (count), then stamps; channel 2 stays collecting.
  for (std::uint64_t i = 0; i < 3; ++i) FeedTrodeSpike(*set, 1, 1, i);
  ASSERT_EQ(set->GetTrodeCollectionState(1), 2);
  // Starts the clock afresh, so that the pause below is what carries it past the time-out.
  set->StampTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  FeedTrodeSpike(*set, 1, 1, 9);
  for (std::uint16_t ch = 2; ch <= kChannels; ++ch) EXPECT_EQ(set->GetTrodeCollectionState(ch), 2) << ch;
  EXPECT_FALSE(set->IsTrodeCollecting(0));
  // -1.0 means that no clock is running: with nothing left collecting, the start time is cleared.
  EXPECT_EQ(set->GetStartTime(), -1.0);
}

// Two trodes that can't have a PCA computed: the first has just two spikes, the second (channels 5
// to 8) has no enabled channel. Both must count as analysed rather than wait for a result.
TEST_F(SpikeSampleSetTest, FewSpikesOrNoEnabledChannelAreAnalysedAtOnce) {
  Disable(5), Disable(6), Disable(7), Disable(8);
  auto set = MakeSet(4, 100);
  set->StartCollection(0, false);
  FeedTrodeSpike(*set, 1, 4, 1);
  FeedTrodeSpike(*set, 1, 4, 2);
  FeedTrodeSpike(*set, 5, 4, 1);
  // Channel 0 takes the snapshot of every trode, and true asks for the analysis as well.
  set->TakeSnapshot(0, true);
  for (std::uint16_t ch : {1, 5}) {
    SCOPED_TRACE(ch);
    // Checked without waiting: the mark has to be there when TakeSnapshot returns.
    EXPECT_TRUE(set->IsChannelAnalysed(ch));
    EXPECT_EQ(set->GetTrodeCollectionState(ch), 2);
  }
  EXPECT_EQ(set->GetStoreCount(1, true), 2u);
  EXPECT_TRUE(eventually([&] { return set->GetAnalysisBlocks().empty() || set->GetAnalysisState(1) == 3; }));
}

// Six spikes in a ring of four overwrite the two oldest. The slots then hold timestamps 4, 5, 2,
// 3, so index 0 maps to slot 2.
TEST_F(SpikeSampleSetTest, StoresIndexFromTheOldestSpikeWhenFull) {
  // In count mode the fourth spike would take a snapshot; mode 2 lets the ring run over.
  auto set = MakeSet(1, 4, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  for (std::uint64_t ts = 0; ts < 6; ++ts) FeedTrodeSpike(*set, 3, 1, ts);
  auto stores = set->LockStores();
  ASSERT_EQ(set->GetStoreCount(3, false), 4u);
  // GetSpike counts from the oldest spike and GetSpikeAt takes the slot itself: index 0 gives
  // timestamp 2, slot 0 gives timestamp 4.
  EXPECT_EQ(timestampOf(set->GetSpike(3, 0, false)), 2u);
  EXPECT_EQ(timestampOf(set->GetSpike(3, 3, false)), 5u);
  // Out-of-range requests give null: an index equal to the count, channel 0, and the store of a
  // channel that has received no spike.
  EXPECT_EQ(set->GetSpike(3, 4, false), nullptr);
  EXPECT_EQ(timestampOf(set->GetSpikeAt(3, 0, false)), 4u);
  EXPECT_EQ(set->MapSpikeIndex(3, 0), 2u);
  EXPECT_EQ(set->GetSpike(0, 0, false), nullptr);
  EXPECT_EQ(set->GetSpikeStore(2, false), nullptr);
  set->TakeSnapshot(3, false);
  EXPECT_EQ(set->GetStoreCount(3, true), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The snapshot is laid out oldest first, with timestamps 2 to 5 in slots 0 to 3, so index and
    // slot are the same there.
    EXPECT_EQ(timestampOf(set->GetSpike(3, i, true)), 2u + i);
    EXPECT_EQ(set->GetSpike(3, i, true), set->GetSpikeAt(3, i, true));
  }
  EXPECT_DOUBLE_EQ(set->GetStoreFraction(3, true), 1.0);
  // The total goes on counting spikes the ring has overwritten: 6 arrived, 4 are held.
  EXPECT_EQ(set->GetTotalCount(3), 6u);
  EXPECT_EQ(set->GetTotalCount(0), 0u);
}

// A new set and a set loaded from a document without keys start from different values: the band
// fit multiplier is 3.0 in the first and 1.0 in the second, and automatic gain is off in the first
// and on in the second.
TEST_F(SpikeSampleSetTest, OptionsOfANewSetAndOfALoadedOne) {
  auto set = MakeSet(1, 10);
  const SpikeSampleSet::Options& o = *set->GetSpikeOptions();
  EXPECT_EQ(o.m_fBandFitTolMult, 3.0f);
  EXPECT_FALSE(o.m_bDoAutoGain);
  EXPECT_FALSE(o.m_bDoAutoThresh);

  // Every key written and read back into a fresh set; a missing key gives
  // its default.
  SpikeSampleSet::Options& w = *set->GetSpikeOptions();
  w.m_eSnapshotMode = 1, w.m_dSecsBeforeSnapshot = 2.5, w.m_bDoSortingInitial = true, w.m_eUnitFindingAlgo = 300;
  w.m_fLineFitTolMult = 4.5f, w.m_SQSmoothing = 2, w.m_chansPerSQUpdate = 9, w.m_bWhitenPCA = true;
  w.m_unitACHistoBinWidthUSecs = 250, w.m_bHistoSmoothing = true, w.m_SQUpdateInterval = 0.25f;
  SettingsDocument document;
  {
    // The storing exchange lives in a block of its own and is gone before the document is read.
    SettingsExchange store = SettingsExchange::ForStoring(document).Section("one");
    set->ExchangeOptions(store);
  }
  SpikeSampleSet loaded(*m_app);
  SettingsExchange load = SettingsExchange::ForLoading(document).Section("one");
  loaded.ExchangeOptions(load);
  const SpikeSampleSet::Options& r = *loaded.GetSpikeOptions();
  // The loaded set was never configured, so its source and its size of 10 can only have come from
  // the document.
  EXPECT_EQ(r.m_idSrc, kSPK);
  EXPECT_EQ(r.m_uiSampleSetSize, 10u);
  EXPECT_EQ(r.m_eSnapshotMode, 1);
  EXPECT_EQ(r.m_dSecsBeforeSnapshot, 2.5);
  EXPECT_TRUE(r.m_bDoSortingInitial);
  EXPECT_EQ(r.m_eUnitFindingAlgo, 300);
  EXPECT_EQ(r.m_fLineFitTolMult, 4.5f);
  EXPECT_EQ(r.m_SQSmoothing, 2);
  EXPECT_EQ(r.m_chansPerSQUpdate, 9);
  EXPECT_TRUE(r.m_bWhitenPCA);
  EXPECT_EQ(r.m_unitACHistoBinWidthUSecs, 250);
  EXPECT_TRUE(r.m_bHistoSmoothing);
  EXPECT_EQ(r.m_SQUpdateInterval, 0.25f);
  // Left untouched above, yet it comes back as 3.0 and not as the 1.0 of a missing key: unchanged
  // options are written too.
  EXPECT_EQ(r.m_fBandFitTolMult, 3.0f);
  EXPECT_FALSE(r.m_bDoAutoGain);

  SettingsDocument empty;
  SpikeSampleSet fromNothing(*m_app);
  SettingsExchange none = SettingsExchange::ForLoading(empty).Section("none");
  fromNothing.ExchangeOptions(none);
  EXPECT_EQ(fromNothing.GetSpikeOptions()->m_fBandFitTolMult, 1.0f);
  EXPECT_TRUE(fromNothing.GetSpikeOptions()->m_bDoAutoGain);
  EXPECT_EQ(fromNothing.GetSpikeOptions()->m_eUnitFindingAlgo, 100);
  EXPECT_TRUE(fromNothing.GetSpikeOptions()->m_bPseudoF);
}

// Reinit at the present size of 50 keeps the five spikes and the collection state. A different
// size empties the live store.
TEST_F(SpikeSampleSetTest, ReinitAtTheSameSizeChangesNothing) {
  auto set = MakeSet(2, 50, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  for (std::uint64_t ts = 0; ts < 5; ++ts) FeedTrodeSpike(*set, 1, 2, ts);
  set->Reinit(50, false);
  EXPECT_EQ(set->GetStoreCount(1, false), 5u);
  EXPECT_EQ(set->GetTrodeCollectionState(1), 1);
  set->Reinit(20, false);
  EXPECT_EQ(set->GetSampleSetSize(), 20u);
  EXPECT_EQ(set->GetStoreCount(1, false), 0u);
  // Collecting again (its live ring fills), with an empty snapshot taken.
  EXPECT_EQ(set->GetCollectionState(1), 1);
  EXPECT_EQ(set->GetTrodeCollectionState(1), 2);
  FeedTrodeSpike(*set, 1, 2, 9);
  EXPECT_EQ(set->GetStoreCount(1, false), 1u);
}

// The first snapshot is taken at capacity 10, so both stores have been used at the old size before
// SetSize changes it.
TEST_F(SpikeSampleSetTest, NewSizeHoldsInBothStores) {
  auto set = MakeSet(2, 10, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  for (std::uint64_t ts = 0; ts < 8; ++ts) FeedTrodeSpike(*set, 1, 2, ts);
  set->TakeSnapshot(1, false);
  set->SetSize(3);
  set->StartCollection(0, false);
  // Five spikes into a ring of three leave timestamps 12, 13 and 14. The fraction is then 3/3 =
  // 1.0; measured against the old capacity it would be 0.3.
  for (std::uint64_t ts = 10; ts < 15; ++ts) FeedTrodeSpike(*set, 1, 2, ts);
  set->TakeSnapshot(1, false);
  auto stores = set->LockStores();
  ASSERT_EQ(set->GetStoreCount(1, true), 3u);
  EXPECT_EQ(timestampOf(set->GetSpike(1, 0, true)), 12u);
  EXPECT_EQ(timestampOf(set->GetSpike(1, 2, true)), 14u);
  EXPECT_DOUBLE_EQ(set->GetStoreFraction(1, true), 1.0);
}

// Spikes that do not fit the set, each in a heap block of exactly its size.
TEST_F(SpikeSampleSetTest, MisfittingSpikesAreDroppedAndCounted) {
  struct Case {
    const char* name;
    // The fields not named in a case keep the SpikeSpec defaults, among them 32 samples, the
    // length the source announces here.
    SpikeSpec spike;
    bool stored;
  };
  const Case cases[] = {
      {"fits", {.channel = 3}, true},
      {"channel 0", {.channel = 0}, false},
      {"channel past the set", {.channel = 33}, false},
      {"channel far past the set", {.channel = 600}, false},
      {"unit 33", {.channel = 3, .unit = 33}, false},
      {"unit 254", {.channel = 3, .unit = 254}, false},
      {"excluded unit 255 fits", {.channel = 3, .unit = 255}, true},
      {"no waveform", {.channel = 3, .samples = 0}, false},
      {"a length the source does not announce", {.channel = 3, .samples = 48}, false},
      {"a shorter one", {.channel = 3, .samples = 8}, false},
  };
  auto set = MakeSet(1, 10, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  // One set serves all the cases, so both totals run on: a misfit must raise the dropped count by
  // one and leave the store of channel 3 as it was.
  std::uint64_t dropped = 0;
  std::uint32_t held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = spikeVdp(c.spike);
    // With no spare bytes behind the record, a read past its end leaves the allocation, where a
    // memory checker can report it.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[b.size()]);
    std::memcpy(block.get(), b.data(), b.size());
    bool stored = false;
    EXPECT_NO_THROW(stored = set->AddSpike(*reinterpret_cast<const VDPHeader*>(block.get())));
    EXPECT_EQ(stored, c.stored);
    dropped += c.stored ? 0 : 1;
    held += c.stored ? 1 : 0;
    EXPECT_EQ(set->GetDroppedSpikes(), dropped);
    EXPECT_EQ(set->GetStoreCount(3, false), held);
  }
  // Eight of the cases are dropped but just one line is logged, so a stream of misfits can't flood
  // the log.
  EXPECT_EQ(m_lines.Count("do not fit"), 1);
}

// A record of a new length is accepted only if the source has announced that length. The set then
// takes it over and starts empty, since its stores hold records of one size.
TEST_F(SpikeSampleSetTest, ANewSpikeLengthStartsTheSetAgain) {
  auto set = MakeSet(1, 10, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  FeedTrodeSpike(*set, 2, 1, 1);
  ASSERT_EQ(set->GetSamplesPerSpike(), 32);
  // The server announced 48 samples; its spikes reach the set first.
  Feed(testsupport::cfg(kSPK, vdp_param::SAMPLES_PER_VDP, 48));
  const Bytes longer = spikeVdp({.channel = 2, .samples = 48, .timestamp = 7, .value = 1.0f});
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[longer.size()]);
  std::memcpy(block.get(), longer.data(), longer.size());
  EXPECT_TRUE(set->AddSpike(*reinterpret_cast<const VDPHeader*>(block.get())));
  EXPECT_EQ(set->GetSamplesPerSpike(), 48);
  // The spike that brings the change is itself kept and not counted as dropped. The earlier one,
  // timestamp 1, is gone, which leaves a count of 1.
  EXPECT_EQ(set->GetDroppedSpikes(), 0u);
  auto stores = set->LockStores();
  ASSERT_EQ(set->GetStoreCount(2, false), 1u);
  EXPECT_EQ(timestampOf(set->GetSpike(2, 0, false)), 7u);
  // Index 47 is the last of the 48 samples, so the whole longer waveform was stored.
  EXPECT_EQ(sampleOf(set->GetSpike(2, 0, false), 47), 1.0f);
  // The old length is now the misfit.
  stores.unlock();
  EXPECT_FALSE(set->AddSpike(hdrOf(spikeVdp({.channel = 2}))));
  EXPECT_EQ(set->GetDroppedSpikes(), 1u);
}

TEST_F(SpikeSampleSetTest, GainChangeAndZeroingTouchOnlyTheirChannel) {
  auto set = MakeSet(2, 10, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  for (std::uint64_t ts = 0; ts < 3; ++ts) FeedTrodeSpike(*set, 1, 2, ts, 0.5f);
  set->TakeSnapshot(1, false);
  // Goes into the live ring alone: from here on it holds four spikes and the snapshot three.
  FeedTrodeSpike(*set, 1, 2, 3, 0.5f);
  // Channel 0 doesn't stand for all channels here; it is refused, as is a trode without spikes.
  EXPECT_FALSE(set->OnGainChange(0, 2.0f));
  EXPECT_FALSE(set->OnGainChange(3, 2.0f));  // an empty trode
  EXPECT_TRUE(set->OnGainChange(2, 2.0f));
  auto stores = set->LockStores();
  // A stored trode spike is one record per channel, back to back, so in a stereotrode the second
  // channel starts halfway.
  const std::size_t record = set->GetTrodeSpikeBytes() / 2;
  for (const bool snapshot : {false, true}) {
    for (std::uint32_t i = 0; i < set->GetStoreCount(1, snapshot); ++i) {
      const std::uint8_t* spike = set->GetSpike(1, i, snapshot);
      EXPECT_EQ(sampleOf(spike, 0), 0.5f);
      // A gain factor of 2.0 on channel 2 turns 0.5 into 1.0, in the live ring and in the snapshot
      // alike. Channel 1 of the same trode stays at 0.5.
      EXPECT_EQ(sampleOf(spike + record, 31), 1.0f);
    }
  }
  // Clears channel 1 in the snapshot only: channel 2 there and channel 1 in the live ring keep
  // their values.
  set->ZeroChannelWaveforms(1, true);
  EXPECT_EQ(sampleOf(set->GetSpike(1, 2, true), 5), 0.0f);
  EXPECT_EQ(sampleOf(set->GetSpike(1, 2, true) + record, 5), 1.0f);
  EXPECT_EQ(sampleOf(set->GetSpike(1, 0, false), 5), 0.5f);
}

TEST_F(SpikeSampleSetTest, FeaturesComeFromTheSnapshot) {
  m_app->SetFeatureAxes(1025, 1026, 1028);  // peak, valley, energy
  auto set = MakeSet(1, 10, [](SpikeSampleSet::Options& o) {
    o.m_eSnapshotMode = 2;
    o.m_bDoPCAInitial = false;
  });
  set->StartCollection(0, false);
  // Flat waveforms of 0.1, 0.2, 0.3 and 0.4. Peak and valley of a flat waveform are equal, so
  // spike 2 has 0.3 on both of the first two axes.
  for (int i = 0; i < 4; ++i) FeedTrodeSpike(*set, 4, 1, std::uint64_t(i), 0.1f * float(i + 1));
  // Four spikes are live, but without a snapshot there is no feature point yet.
  EXPECT_EQ(set->GetFeaturePoint(4, 0), nullptr);
  set->TakeSnapshot(4, true);  // analysed at once: no PCA to wait for
  EXPECT_TRUE(set->IsChannelAnalysed(4));
  EXPECT_EQ(set->GetFeaturesPerSpike(), 3);
  {
    auto features = set->LockFeatures();
    const float* p = set->GetFeaturePoint(4, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p[0], 0.3f);
    EXPECT_FLOAT_EQ(p[1], 0.3f);
    EXPECT_EQ(set->GetFeaturePoint(4, 4), nullptr);
    EXPECT_EQ(set->GetFeaturePoint(5, 0), nullptr);
  }
  // The search uses the first two axes: (0.21, 0.19) is nearest to (0.2, 0.2), which is spike 1.
  EXPECT_EQ(set->FindNearestSpike(4, 0.21f, 0.19f), 1);
  EXPECT_EQ(set->FindNearestSpike(4, 1e5f, 1e5f), -1);  // beyond the start distance
  EXPECT_EQ(set->FindNearestSpike(0, 0, 0), -1);
  // A feature space that needs a PCA the trode lacks computes nothing.
  FeatureSpace pcaSpace;
  ASSERT_TRUE(pcaSpace.SetDefinition(0, FeatureDefinition{.m_wFeature = 1}));
  EXPECT_FALSE(set->CalcFeatures(4, pcaSpace));
  EXPECT_FALSE(set->CalcFeatures(0, pcaSpace));
}

// The result is a position in the trode. Channel 3 with 0.9 gives 2; once it is disabled, channel
// 4 with 0.3 beats 0.2 and gives 3.
TEST_F(SpikeSampleSetTest, PCAChannelIsTheEnabledOneWithMostEnergy) {
  auto set = MakeSet(4, 10, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  const float values[] = {0.1f, 0.2f, 0.9f, 0.3f};
  for (int s = 0; s < 3; ++s)
    for (std::uint16_t p = 0; p < 4; ++p)
      set->AddSpike(hdrOf(spikeVdp({.channel = std::uint16_t(1 + p), .trodality = 4, .value = values[p]})));
  auto stores = set->LockStores();
  // Points straight into the live store. It stays usable over the unlock below because no spike is
  // added in between.
  const std::span<const std::uint8_t> store(set->GetSpikeStore(1, false), 3 * set->GetTrodeSpikeBytes());
  // 12 counts channel records, not trode spikes: three spikes of four channels, 32 samples each.
  EXPECT_EQ(set->PickPCAChannel(store, 12, 32), 2);
  stores.unlock();
  Disable(3);
  stores.lock();
  EXPECT_EQ(set->PickPCAChannel(store, 12, 32), 3);
  // With no records to compare, the answer is position 0.
  EXPECT_EQ(set->PickPCAChannel(store, 0, 32), 0);
}

TEST_F(SpikeSampleSetTest, StartCollectionWithPCAResetClearsTheTrodesPCA) {
  auto set = MakeSet(2, 10);
  // A SORT_PCA echo: 3 components of 4 samples.
  Bytes vdp(16 + 8 + 3 * 4 * 4, 0);
  vdp[0] = VDPTYPE_CMD;
  // The length field counts 16-bit words after the 16-byte header: 72 bytes in all give (72 - 16)
  // / 2 = 28.
  const std::uint16_t words = std::uint16_t((vdp.size() - 16) / 2), samples = 4;
  std::memcpy(&vdp[2], &words, 2);
  vdp[16] = 3;
  std::memcpy(&vdp[18], &samples, 2);
  for (std::size_t i = 24; i + 4 <= vdp.size(); i += 4) {
    const float one = 1.0f;
    std::memcpy(&vdp[i], &one, 4);
  }
  EXPECT_TRUE(set->SetTrodePCA(3, vdp));
  // A PCA belongs to the trode: set through channel 3, it is found through channel 4 as well.
  EXPECT_TRUE(set->HasPCA(4));
  EXPECT_FALSE(set->HasPCA(1));
  EXPECT_FALSE(set->SetTrodePCA(0, vdp));
  // 20 bytes end before the first component value, so the echo is refused and the PCA already held
  // is kept.
  EXPECT_FALSE(set->SetTrodePCA(3, std::span<const std::uint8_t>(vdp).first(20)));
  EXPECT_EQ(set->GetPCA(0), nullptr);
  EXPECT_EQ(set->GetPCA(33), nullptr);
  set->StartCollection(1, true);
  EXPECT_TRUE(set->HasPCA(3));
  // Channel 4 is the second of its trode, yet the reset clears the PCA that was set through
  // channel 3.
  set->StartCollection(4, true);
  EXPECT_FALSE(set->HasPCA(3));
  // One hint for the PCA accepted and one for its clearing. The refused echoes and the reset of
  // the first trode, which had none, add nothing.
  EXPECT_EQ(m_frame.Count(spikeset_hint::kPCAChanged), 2);
}

// A SORT_PCA VDP of 3 components of 32 samples, every value v.
Bytes pcaVdp(float v) {
  const std::uint16_t samples = 32;
  // 16 header bytes, 8 bytes of counts and 3 * 32 * 4 = 384 bytes of values make 408. The 32
  // samples match the length of the spikes fed.
  Bytes b(16 + 8 + 3 * samples * 4, 0);
  b[0] = VDPTYPE_CMD;
  const std::uint16_t words = std::uint16_t((b.size() - 16) / 2);
  std::memcpy(&b[2], &words, 2);
  b[16] = 3;
  std::memcpy(&b[18], &samples, 2);
  for (std::size_t i = 24; i + 4 <= b.size(); i += 4) std::memcpy(&b[i], &v, 4);
  return b;
}

// The two sets get components of opposite sign, so an analysis that picked up the other set's PCA
// would show at once in the sign of its features.
TEST_F(SpikeSampleSetTest, AnalysesAtOnceEachProjectOnTheirOwnSetsPCA) {
  m_app->SetFeatureAxes(1, 2, 3);  // principal components
  std::vector<std::unique_ptr<SpikeSampleSet>> sets;
  const float signs[] = {1.0f, -1.0f};
  for (const float sign : signs) {
    sets.push_back(MakeSet(1, 20, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; }));
    SpikeSampleSet& set = *sets.back();
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch) ASSERT_TRUE(set.SetTrodePCA(ch, pcaVdp(sign)));
    set.StartCollection(0, false);
    for (std::uint64_t ts = 0; ts < 10; ++ts)
      for (std::uint16_t ch = 1; ch <= kChannels; ++ch) feedTrodeSpike(set, ch, 1, ts, 0.25f);
  }
  // Every trode of both sets analysed on threads of their own at once.
  for (auto& set : sets) set->TakeSnapshot(0, true);
  for (std::size_t k = 0; k < sets.size(); ++k) {
    SCOPED_TRACE(k);
    SpikeSampleSet& set = *sets[k];
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch)
      ASSERT_TRUE(eventually([&] { return set.IsChannelAnalysed(ch); })) << ch;
    // Locked only after every channel is done, so the analyses are not held up while they still
    // have features to write.
    auto features = set.LockFeatures();
    for (std::uint16_t ch = 1; ch <= kChannels; ++ch) {
      const float* p = set.GetFeaturePoint(ch, 9);
      ASSERT_NE(p, nullptr) << ch;
      // Each of the 32 samples adds 0.25 times the component value: 32 * 0.25 = 8 for the first
      // set and -8 for the second.
      EXPECT_FLOAT_EQ(p[0], signs[k] * 32 * 0.25f) << ch;
    }
  }
}

// An analysis that waits until it is stopped, as one waiting for a reply would.
class WaitingSpikeSet : public SpikeSampleSet {
 public:
  using SpikeSampleSet::SpikeSampleSet;
  // Runs on an analysis thread. The flag tells the test that the analysis is under way; the base
  // method is called only once the stop has been requested.
  bool AnalyseChannel(std::uint16_t ch) override {
    entered = true;
    while (!IsAnalysisStopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return SpikeSampleSet::AnalyseChannel(ch);
  }
  // Atomic because the analysis thread sets it while the test thread polls it.
  std::atomic<bool> entered{false};
};

TEST_F(SpikeSampleSetTest, SnapshotStopsTheAnalysisReadingTheStore) {
  // MakeSet builds the base class, so its steps are repeated by hand here: trodality, Configure,
  // options, then Init.
  SetTrodality(kSPK, 1);
  WaitingSpikeSet set(*m_app);
  set.Configure(kSPK, kChannels, 1, 5);
  set.GetSpikeOptions()->m_eSnapshotMode = 2;
  ASSERT_TRUE(set.Init());
  set.StartCollection(0, false);
  for (std::uint64_t ts = 0; ts < 4; ++ts) FeedTrodeSpike(set, 7, 1, ts);
  set.TakeSnapshot(7, true);
  // Without this wait the second snapshot might come before the analysis had started, and there
  // would be nothing to stop.
  ASSERT_TRUE(eventually([&] { return set.entered.load(); }));
  FeedTrodeSpike(set, 7, 1, 9);
  // Returns once the running analysis gave up; its channel is unfinished.
  set.TakeSnapshot(7, false);
  // Four spikes from the first snapshot and the one added while the analysis ran: the store was
  // taken anew.
  EXPECT_EQ(set.GetStoreCount(7, true), 5u);
  EXPECT_TRUE(set.GetAnalysisBlocks().empty());
}

TEST_F(SpikeSampleSetTest, ReadersAndIntakeShareTheStoresSafely) {
  auto set = MakeSet(4, 64, [](SpikeSampleSet::Options& o) { o.m_eSnapshotMode = 2; });
  set->StartCollection(0, false);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> seen{0};
  std::thread reader([&] {
    while (!done) {
      // Held over both the count and the reads. Otherwise intake could move the ring between them
      // and index i would mean another spike.
      auto stores = set->LockStores();
      const std::uint32_t n = set->GetStoreCount(1, false);
      // Timestamps rise from 0, so the spike at index i from the oldest can't have one below i.
      for (std::uint32_t i = 0; i < n; ++i) seen += timestampOf(set->GetSpike(1, i, false)) >= i ? 1 : 0;
    }
  });
  for (std::uint64_t ts = 0; ts < 3000; ++ts) {
    FeedTrodeSpike(*set, 1, 4, ts);
    // Six snapshots, at timestamps 0 to 2500, copy the store while the reader is at work.
    if (ts % 500 == 0) set->TakeSnapshot(1, false);
  }
  done = true;
  reader.join();
  EXPECT_EQ(set->GetStoreCount(1, false), 64u);
  // Counts whole trode spikes: 3000, not the 12000 channel records that were fed.
  EXPECT_EQ(set->GetTotalCount(1), 3000u);
}

}  // namespace
}  // namespace spiketest
