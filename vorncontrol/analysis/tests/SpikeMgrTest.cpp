/*
 * Drives the spike set manager through a whole application: sets are made on request or by server
 * states, fed with spikes, and restarted, dropped, saved and loaded again. The test plays the
 * server, writing configuration packets to "Config" and spikes to "Main". Nothing written there
 * takes effect until ProcessDataPools runs, so the cases write, tick, and only then look. Connect
 * comes first in each case, because sets exist only for sources the topology knows. Some cases
 * skip the pools and call the manager or a set directly, to see one step alone.
 */
#include "vorncontrol/analysis/SpikeMgr.h"

#include "vornlib/packets/VdpControl.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornui/core/SettingsDocument.h"
#include "vornui/core/SettingsExchange.h"

#include "SpikeSetSupport.h"

#include <numeric>

namespace spiketest {
namespace {

using clienttest::kSPKT;
// Stands for the sets' gain source in a batch.
constexpr std::uint8_t kGainSource = 0xEE;
using testsupport::cmdOf;

// Takes its own copy of the packet, so the caller's stays an acknowledgement; only the subtype
// byte differs, which makes the subtype the one thing a refusal case tests.
Bytes refused(Bytes request) {
  request[vdp_layout::kSubType] = VDPSUBTYPE_NACK;
  return request;
}

Bytes marker(bool begin) { return testsupport::bytesOf(vdp::buildStateDumpMarker({.begin = begin})); }

// The application reading the test's own "Main" and "Config" as the data
// timer drives it, connected to the test topology; the test writes what
// the server would.
class SpikeMgrTest : public clienttest::ClientFixture {
 protected:
  // The base fixture goes first because it supplies the application and the "Config" pool. "Main"
  // must be opened by the test before a client can connect to it, and both connections must stand
  // before the application is attached to them.
  void SetUp() override {
    ClientFixture::SetUp();
    ASSERT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    ASSERT_EQ(m_mainCxn.Open("Main", true, true), 0);
    ASSERT_EQ(m_configCxn.Open("Config", false, true), 0);
    m_app->AttachPools(m_mainCxn, m_configCxn);
  }
  // The application goes before the base fixture is taken down, since it still holds the two
  // connections handed to it in SetUp.
  void TearDown() override {
    m_app.reset();
    ClientFixture::TearDown();
  }
  // A failed write ends only this helper, as ASSERT returns from the function it stands in; the
  // calling test goes on with the failure recorded.
  void WriteConfig(const std::vector<Bytes>& vdps) {
    for (const Bytes& b : vdps) ASSERT_TRUE(m_config.WriteVDP(b.data()));
  }
  void WriteMain(const std::vector<Bytes>& vdps) {
    for (const Bytes& b : vdps) ASSERT_TRUE(m_main.WriteVDP(b.data()));
  }
  // An acquisition device that sets gains heads the chain.
  static clienttest::DeviceCodes Codes() {
    // Only the acquisition entry of the default codes is replaced. The device must have Gain but
    // not Thresholding, so that gain and threshold belong to different sources and a case can
    // change one without the other.
    clienttest::DeviceCodes codes = clienttest::deviceCodes();
    codes.acquisition = testsupport::deviceCodeWhere([](const DeviceTypeInfo& e) {
      return (e.category == 9 || e.category == 10) && clienttest::producesOnly(e, VDPTYPE_ANALOG_DEMUX_CONT) &&
             e.HasCapability(device_capability::Gain) && !e.HasCapability(device_capability::Thresholding);
    });
    return codes;
  }
  // Sends a full topology dump between its begin and end markers and lets one tick read it.
  // Calling it again with another channel count plays a topology change. The records are cleared
  // last, so a case sees only what it causes itself.
  void Connect(std::uint16_t channels = kChannels) {
    std::vector<Bytes> dump{marker(true)};
    for (Bytes& b : clienttest::demoTopology(Codes(), channels)) dump.push_back(std::move(b));
    dump.push_back(marker(false));
    WriteConfig(dump);
    m_app->ProcessDataPools();
    ASSERT_TRUE(m_app->IsTopologyValid());
    ASSERT_EQ(m_app->SyncWithTopology(), 0);
    ClearRecords();
  }
  SpikeMgr& Mgr() { return m_app->GetSpikeMgr(); }
  // A set of the source with every trode's snapshot taken (state 2).
  SpikeSampleSet* SnapshotSet(std::uint8_t source) {
    // A null set is reported with EXPECT and an explicit return, because ASSERT works only in
    // functions returning void. Channel 0 in the two collection calls means every channel, which
    // is what brings all trodes to state 2.
    SpikeSampleSet* set = Mgr().GetSpikeSampleSet(source);
    EXPECT_NE(set, nullptr);
    if (set == nullptr) return nullptr;
    set->GetSpikeOptions()->m_bDoPCAInitial = false;
    set->StartCollection(0, false);
    set->TakeSnapshot(0, false);
    return set;
  }
  // Channels count from 1 and the vector from 0: channel 5's state is at index 4.
  static std::vector<int> TrodeStates(SpikeSampleSet& set) {
    std::vector<int> states;
    for (std::uint16_t ch = 1; ch <= set.GetOptions()->m_wNumChannels; ++ch)
      states.push_back(set.GetTrodeCollectionState(ch));
    return states;
  }
  // Builds an expected state list with one exception. AllBut(n, 4, 2, 1) is state 2 everywhere but
  // at index 4, so channel 5 alone is in state 1.
  static std::vector<int> AllBut(std::size_t n, std::size_t index, int other, int value) {
    std::vector<int> v(n, other);
    v[index] = value;
    return v;
  }

  // Declared before the connections, so it is destroyed after them.
  DataPool m_main;
  ClientCxn m_mainCxn;
  ClientCxn m_configCxn;
};

TEST_F(SpikeMgrTest, RoutesOnlySpikesOfAGroupOfOneToFourAndAKnownUnit) {
  Connect();
  SpikeSampleSet* set = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  set->GetSpikeOptions()->m_eSnapshotMode = 2;
  set->StartCollection(0, false);
  struct Case {
    const char* name;
    std::uint8_t group;
    std::uint8_t unit;
    bool stored;
  };
  const Case cases[] = {
      {"group 1", 1, 0, true},  {"group 4", 4, 0, true},    {"group 0", 0, 0, false},
      {"group 5", 5, 0, false}, {"unit 32", 1, 32, true},   {"unit 33", 1, 33, false},
      {"unit 254", 1, 254, false}, {"excluded 255", 1, 255, true},
  };
  // Running total of stored spikes, as the store is not emptied between cases. It goes 1, 2, 2, 2,
  // 3, 3, 3, 4: a refused spike must leave the count where it was.
  std::uint32_t held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes the manager a header inside a temporary packet, which lives until the end of this
    // statement, long enough for the call.
    Mgr().AddSpike(hdrOf(spikeVdp({.channel = 2, .unit = c.unit, .trodality = c.group})));
    held += c.stored ? 1 : 0;
    EXPECT_EQ(set->GetStoreCount(2, false), held);
  }
  // The tick hands it the spikes of "Main".
  WriteMain({spikeVdp({.channel = 2}), spikeVdp({.channel = 2, .trodality = 5})});
  // Of the two spikes only the first has a valid group, so the count goes from 4 to 5.
  m_app->ProcessDataPools();
  EXPECT_EQ(set->GetStoreCount(2, false), held + 1);
  // Misfits the manager lets through are the set's to count.
  EXPECT_EQ(set->GetDroppedSpikes(), 0u);
  // No set is made for a source without one.
  WriteMain({spikeVdp({.source = kSPKT, .channel = 2})});
  m_app->ProcessDataPools();
  // Find only looks a set up, whereas Get would make one and hide the result being checked.
  EXPECT_EQ(Mgr().FindSpikeSampleSet(kSPKT), nullptr);
}

TEST_F(SpikeMgrTest, ZeroThresholdCollectionTakesTheSpikesWhileTheSpikeSetWaits) {
  Connect();
  SpikeSampleSet* spikes = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(spikes, nullptr);
  spikes->GetSpikeOptions()->m_eSnapshotMode = 2;
  spikes->StartCollection(0, false);
  // The third argument picks the zero-threshold set, which makes the cast to SegContSampleSet
  // right; with false the same call returns the spike set.
  auto* segments = static_cast<SegContSampleSet*>(m_app->CollectSnapshot(kSPK, 0, true, false));
  ASSERT_NE(segments, nullptr);
  ASSERT_EQ(m_app->FindSegContSampleSet(kSPK), segments);
  EXPECT_TRUE(spikes->IsSuspended());
  WriteMain({spikeVdp({.channel = 6}), spikeVdp({.channel = 6}), spikeVdp({.channel = 7})});
  m_app->ProcessDataPools();
  EXPECT_EQ(segments->GetCount(6), 2u);
  EXPECT_EQ(segments->GetCount(7), 1u);
  EXPECT_EQ(spikes->GetStoreCount(6, false), 0u);
  // Gone, the zero-threshold set lets the spike set collect again.
  m_app->DeleteSegContSampleSet(kSPK);
  EXPECT_FALSE(spikes->IsSuspended());
  // The thresholds' acknowledgements restart the spike set's trodes.
  m_app->ProcessDataPools();
  // Begins collection on the spike set itself. The tick just before has already taken in the
  // acknowledgements, so their restarts come before the next spike is stored and not after it.
  m_app->CollectSnapshot(kSPK, 0, false, false);
  WriteMain({spikeVdp({.channel = 6})});
  m_app->ProcessDataPools();
  EXPECT_EQ(spikes->GetStoreCount(6, false), 1u);
}

TEST_F(SpikeMgrTest, UnknownSourcesGetNoSet) {
  Connect();
  EXPECT_EQ(Mgr().GetSpikeSampleSet(0), nullptr);
  EXPECT_EQ(Mgr().GetSpikeSampleSet(77), nullptr);
  EXPECT_EQ(Mgr().GetSegContSampleSet(77), nullptr);
  // One line for each refused request: sources 0 and 77 make two here, and 77 alone makes one for
  // the zero-threshold kind.
  EXPECT_EQ(m_lines.Count("SampleSet requested for nonexistant srcid."), 2);
  EXPECT_EQ(m_lines.Count("SegContSampleSet requested for nonexistant srcid."), 1);
  SpikeSampleSet* set = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  // A second request returns the existing set rather than a new one.
  EXPECT_EQ(Mgr().GetSpikeSampleSet(kSPK), set);
  EXPECT_EQ(set->GetOptions()->m_wNumChannels, kChannels);
  EXPECT_EQ(set->GetSampleSetSize(), 500u);
  EXPECT_EQ(m_app->FindSpikeSampleSet(kSPK), set);
}

TEST_F(SpikeMgrTest, ParameterChangesRestartTheSetsTheyFeed) {
  struct Case {
    const char* name;
    std::vector<Bytes> batch;
    std::vector<int> spk;   // trode states of the sorter's set after the tick
    std::vector<int> spkt;  // and of the thresholder's
    int resetLines;
  };
  const std::size_t n = kChannels;
  // Equal values under two names: a re-initialised set also ends with a snapshot taken, in state
  // 2. The states alone cannot tell the two outcomes apart, so the spike length and the collection
  // state are checked further down.
  const std::vector<int> untouched(n, 2), reinitialised(n, 2);
  const Case cases[] = {
      {"a THRESHOLD ack of the thresholder restarts the channel on both sets",
       {cmdOf(kSPKT, 5, vdp_param::THRESHOLD, -0.3f)}, AllBut(n, 4, 2, 1), AllBut(n, 4, 2, 1), 0},
      {"channel 1 is logged", {cmdOf(kSPKT, 1, vdp_param::THRESHOLD, -0.3f)}, AllBut(n, 0, 2, 1),
       AllBut(n, 0, 2, 1), 2},
      {"a GAIN ack of the gain source", {cmdOf(kGainSource, 7, vdp_param::GAIN, 2.0f)}, AllBut(n, 6, 2, 1),
       AllBut(n, 6, 2, 1), 0},
      {"a channel past the sets restarts nothing", {cmdOf(kSPKT, 40, vdp_param::THRESHOLD, -0.3f)}, untouched,
       untouched, 0},
      {"a refusal restarts nothing", {refused(cmdOf(kSPKT, 5, vdp_param::THRESHOLD, -0.3f))}, untouched,
       untouched, 0},
      {"another parameter restarts nothing", {cmdOf(kSPKT, 5, vdp_param::SORT_RANGE_START, std::int32_t(3))},
       untouched, untouched, 0},
      // A new spike length with a gain change: every recorded pair
      // re-initialises its set (collecting again, an empty snapshot taken).
      {"SAMPLES_PER_VDP with a GAIN in one batch re-initialises",
       {cmdOf(kGainSource, 1, vdp_param::GAIN, 2.0f), testsupport::cfg(kSPKT, vdp_param::SAMPLES_PER_VDP, 48)},
       reinitialised, reinitialised, 2},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from fresh snapshots, because the one before may have left a trode in
    // state 1.
    SpikeSampleSet* spk = SnapshotSet(kSPK);
    SpikeSampleSet* spkt = SnapshotSet(kSPKT);
    ASSERT_TRUE(spk && spkt);
    ASSERT_EQ(spk->GetThresholderSource(), kSPKT);
    ASSERT_EQ(spkt->GetThresholderSource(), kSPKT);
    ASSERT_NE(spk->GetGainSource(), 0);
    ASSERT_EQ(spk->GetGainSource(), spkt->GetGainSource());
    // The table is const and holds kGainSource where the real source belongs, which is known only
    // once the sets exist. The copy gets the real id, read from the set.
    std::vector<Bytes> batch = c.batch;
    for (Bytes& b : batch)
      if (b[vdp_layout::kSourceId] == kGainSource) b[vdp_layout::kSourceId] = spk->GetGainSource();
    // Cleared after the snapshots, so the count below covers this tick alone.
    m_lines.lines.clear();
    WriteConfig(batch);
    m_app->ProcessDataPools();
    EXPECT_EQ(TrodeStates(*spk), c.spk);
    EXPECT_EQ(TrodeStates(*spkt), c.spkt);
    // Only channel 1 is logged. A restart of channel 1 on both sets gives 2 lines, one of channel
    // 5 gives 0.
    EXPECT_EQ(m_lines.Count("Resetting collection for channel 1 because of gain, threshold, spike length, or "
                            "filter change"),
              c.resetLines);
    // True for a name that begins with this text, which only the re-initialising case does.
    if (std::string(c.name).rfind("SAMPLES_PER_VDP", 0) == 0) {
      EXPECT_EQ(spk->GetSamplesPerSpike(), 48);
      EXPECT_EQ(spk->GetCollectionState(3), 1);
    }
  }
  // Without the option nothing restarts.
  m_frame.m_options.m_bRecollectSpikesAfterChanges2 = false;
  SpikeSampleSet* spk = SnapshotSet(kSPK);
  // The same acknowledgement as in the first case, where it put channel 5 in state 1.
  WriteConfig({cmdOf(kSPKT, 5, vdp_param::THRESHOLD, -0.3f)});
  m_app->ProcessDataPools();
  EXPECT_EQ(TrodeStates(*spk), untouched);
}

TEST_F(SpikeMgrTest, TopologyChangeDropsTheSetThatNoLongerFits) {
  Connect();
  SpikeSampleSet* old = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->GetOptions()->m_wNumChannels, 32);
  // The return value tells whether a set was dropped: false here, with the topology unchanged, and
  // true after the trodality change below.
  EXPECT_FALSE(Mgr().SyncWithTopology(m_app->GetTopology()));
  EXPECT_EQ(Mgr().FindSpikeSampleSet(kSPK), old);

  // The manager gives up the 32-channel set during this call, so the old pointer is not used
  // again.
  Connect(16);
  EXPECT_EQ(Mgr().FindSpikeSampleSet(kSPK), nullptr);
  SpikeSampleSet* set = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetOptions()->m_wNumChannels, 16);
  EXPECT_EQ(set->GetSampleSetSize(), 500u);
  // A trodality change drops it too.
  SetTrodality(kSPK, 2);
  EXPECT_TRUE(Mgr().SyncWithTopology(m_app->GetTopology()));
  EXPECT_EQ(Mgr().FindSpikeSampleSet(kSPK), nullptr);
  // Assigns within the check; the macro evaluates its arguments once, so only one request is made.
  ASSERT_NE(set = Mgr().GetSpikeSampleSet(kSPK), nullptr);
  EXPECT_EQ(set->GetTrodality(), 2);
}

TEST_F(SpikeMgrTest, LayoutRoundTripKeepsEverySpikeSetsOptions) {
  Connect();
  SpikeSampleSet* spk = Mgr().GetSpikeSampleSet(kSPK);
  SpikeSampleSet* spkt = Mgr().GetSpikeSampleSet(kSPKT);
  ASSERT_TRUE(spk && spkt);
  // Made only so that there is a zero-threshold set for SaveLayout to leave out.
  ASSERT_NE(Mgr().GetSegContSampleSet(kSPK), nullptr);
  spk->GetSpikeOptions()->m_eUnitFindingAlgo = 400;
  // Differs from the default of 500, so finding 250 after loading shows that the value was stored.
  spk->SetSize(250);
  spkt->GetSpikeOptions()->m_fEllipseSigmas = 3.5f;
  SettingsDocument document;
  {
    SettingsExchange store = SettingsExchange::ForStoring(document);
    Mgr().SaveLayout(store);
  }
  // A second manager on the same application, with no sets of its own, so whatever it holds
  // afterwards came from the document.
  SpikeMgr loaded(*m_app);
  SettingsExchange load = SettingsExchange::ForLoading(document);
  loaded.LoadLayout(load);
  std::vector<std::uint8_t> ids;
  EXPECT_EQ(loaded.GetSpikeSourceIds(ids), 2u);
  // kSPKT comes first although kSPK's set was made first, so the order is not that of creation.
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{kSPKT, kSPK}));
  // Zero-threshold sets are not saved.
  EXPECT_EQ(loaded.GetSegContSourceIds(ids), 0u);
  const SpikeSampleSet* a = loaded.FindSpikeSampleSet(kSPK);
  const SpikeSampleSet* b = loaded.FindSpikeSampleSet(kSPKT);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetSpikeOptions()->m_eUnitFindingAlgo, 400);
  EXPECT_EQ(a->GetSampleSetSize(), 250u);
  // Never changed by the test: an option left at its default must survive the round trip too.
  EXPECT_EQ(a->GetSpikeOptions()->m_fBandFitTolMult, 3.0f);
  EXPECT_EQ(b->GetSpikeOptions()->m_fEllipseSigmas, 3.5f);
  EXPECT_EQ(b->GetOptions()->m_wNumChannels, kChannels);
  // Loading again replaces the sets; an entry whose Init fails is not kept.
  SettingsDocument broken;
  {
    SettingsExchange store = SettingsExchange::ForStoring(broken);
    SettingsEnumerator entries = store.Entries("SpikeSS", 1);
    SettingsExchange entry = entries.Next();
    SpikeSampleSet empty(*m_app);  // source 0: Init fails
    empty.ExchangeOptions(entry);
  }
  SettingsExchange loadBroken = SettingsExchange::ForLoading(broken);
  loaded.LoadLayout(loadBroken);
  // Still 2: the failing entry neither adds a set nor removes the two loaded before.
  EXPECT_EQ(loaded.GetSpikeSourceIds(ids), 2u);
}

TEST_F(SpikeMgrTest, CommandWideOperationsReachEverySet) {
  Connect();
  SpikeSampleSet* spk = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(spk, nullptr);
  spk->GetSpikeOptions()->m_bDoPCAInitial = false;
  spk->GetSpikeOptions()->m_eSnapshotMode = 2;
  EXPECT_EQ(m_app->CollectSnapshot(kSPK, 0, false, false), spk);
  EXPECT_GT(spk->GetStartTime(), 0.0);
  EXPECT_TRUE(Mgr().IsAnyCollecting());
  // Four spikes on channel 3, all of unit 1, with timestamps 0 to 3; the snapshot below must hold
  // exactly these.
  for (std::uint64_t ts = 0; ts < 4; ++ts) feedTrodeSpike(*spk, 3, 1, ts);
  // Snapshots of every collecting set.
  Mgr().UpdateCollectionStates(true, false);
  EXPECT_EQ(spk->GetStoreCount(3, true), 4u);
  EXPECT_FALSE(Mgr().IsAnyCollecting());
  EXPECT_TRUE(spk->IsChannelAnalysed(3));
  Mgr().SetAllChannelsAnalysed(0, false);
  EXPECT_FALSE(spk->IsChannelAnalysed(3));
  Mgr().ClearAnalysis();
  EXPECT_EQ(spk->GetStoreCount(3, true), 0u);
  EXPECT_EQ(spk->GetTrodeCollectionState(3), 0);
  // Delete with source 0 resets; with the source, the set goes.
  for (std::uint64_t ts = 0; ts < 2; ++ts) feedTrodeSpike(*spk, 3, 1, ts);
  m_app->DeleteSpikeSampleSet(0);
  // The pointer is still good after the reset, as the same set is found again; after the delete by
  // source it must not be used.
  EXPECT_EQ(m_app->FindSpikeSampleSet(kSPK), spk);
  EXPECT_EQ(spk->GetStoreCount(3, false), 0u);
  m_app->DeleteSpikeSampleSet(kSPK);
  EXPECT_EQ(m_app->FindSpikeSampleSet(kSPK), nullptr);
  // The continuous kind and unknown kinds.
  EXPECT_EQ(m_app->GetOrCreateSampleSet(0, false), nullptr);
  EXPECT_NE(m_app->GetOrCreateSampleSet(clienttest::kSPKC, false), nullptr);
  // The flag chooses the kind: with true, kSPK gets a zero-threshold set, which the next line
  // finds.
  EXPECT_NE(m_app->GetOrCreateSampleSet(kSPK, true), nullptr);
  EXPECT_NE(m_app->FindSegContSampleSet(kSPK), nullptr);
  m_app->DeleteSegContSampleSet(kSPK);
  EXPECT_EQ(m_app->FindSegContSampleSet(kSPK), nullptr);
}

TEST_F(SpikeMgrTest, ServerStatesStartAndResetTheSpikeSets) {
  Connect();
  // Both states are written before one tick, which must work through them in order and end at 7.
  // No set has been requested so far, so the one found below was made by the state change.
  WriteConfig({testsupport::cfg(0, vdp::kVornusStateParam, 6), testsupport::cfg(0, vdp::kVornusStateParam, 7)});
  m_app->ProcessDataPools();
  ASSERT_EQ(m_app->GetServerState(), 7);
  // Acquisition started: every spike source of the pool has a set, its
  // collection begun and (without automatic collection) a snapshot taken.
  SpikeSampleSet* set = Mgr().FindSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetCollectionState(1), 1);
  EXPECT_EQ(set->GetTrodeCollectionState(1), 2);
  // False although GetCollectionState gives 1 for channel 1: what counts here is the trode state,
  // already at 2.
  EXPECT_FALSE(Mgr().IsAnyCollecting());
  WriteMain({spikeVdp({.channel = 4})});
  m_app->ProcessDataPools();
  // The live store goes on taking spikes after the snapshot, which gives the reset below something
  // to remove.
  ASSERT_EQ(set->GetStoreCount(4, false), 1u);
  // A new topology announced: every collection reset.
  WriteConfig({testsupport::cfg(0, vdp::kVornusStateParam, 3)});
  m_app->ProcessDataPools();
  EXPECT_EQ(set->GetStoreCount(4, false), 0u);
  EXPECT_EQ(set->GetCollectionState(1), 0);
}

TEST_F(SpikeMgrTest, TheTickHandsTheSpikeSetItsSortingEchoes) {
  Connect();
  SpikeSampleSet* set = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  // A SORT_PCA echo: 3 components of 4 samples, for the trode of channel 3.
  std::vector<std::uint8_t> pca(8 + 3 * 4 * 4, 0);
  // The payload is an 8-byte header, with the component count at byte 0 and the samples per
  // component at byte 2, then 3 * 4 floats of 4 bytes: 56 bytes in all.
  pca[0] = 3;
  pca[2] = 4;
  for (std::size_t i = 8; i < pca.size(); i += 4) {
    const float v = 0.5f;
    std::memcpy(&pca[i], &v, 4);
  }
  const std::vector<std::uint16_t> units(kChannels, 2);
  // Gives every trode a history of 2 units before the echo arrives. Channel 3 must then change to
  // 5 while channel 4 keeps 2, which shows that the echo reaches one trode only.
  set->GetLiveStatistics()->SetUnitRateHistoryLength(4, units);
  WriteConfig({testsupport::cmdBytes(kSPK, 3, vdp_param::SORT_PCA, pca),
               cmdOf(kSPK, 3, vdp_param::SORT_MAX_UNITS, std::int32_t(5))});
  m_app->ProcessDataPools();
  EXPECT_TRUE(set->HasPCA(3));
  EXPECT_FALSE(set->HasPCA(4));
  {
    // The record is shared with the threads that compute components, so it is read under its own
    // lock, held only for this block.
    std::lock_guard lock(set->GetPCA(3)->m_lock);
    EXPECT_EQ(set->GetPCA(3)->GetSamplesPerComponent(), 4u);
  }
  ASSERT_NE(set->GetLiveStatistics()->GetUnitRateHistory(3), nullptr);
  EXPECT_EQ(set->GetLiveStatistics()->GetUnitRateHistory(3)->GetUnitCount(), 5);
  EXPECT_EQ(set->GetLiveStatistics()->GetUnitRateHistory(4)->GetUnitCount(), 2);
  EXPECT_TRUE(set->IsSorterStale());
}

TEST_F(SpikeMgrTest, EnablingAChannelClearsItInTheSortersSnapshot) {
  Connect();
  // Set before the set is requested, since a set made for another trodality would no longer fit.
  // With pairs, channels 3 and 4 form one trode.
  SetTrodality(kSPK, 2);
  SetUnits(kSPK, 3, 2);
  SpikeSampleSet* set = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  set->GetSpikeOptions()->m_eSnapshotMode = 2;
  set->GetSpikeOptions()->m_bDoPCAInitial = false;
  set->StartCollection(0, false);
  for (std::uint64_t ts = 0; ts < 3; ++ts) feedTrodeSpike(*set, 3, 2, ts, 0.5f);
  set->TakeSnapshot(3, false);
  // Marked by hand, so that the false read after enabling shows the mark was taken away.
  set->SetChannelAnalysed(4, true);
  ASSERT_TRUE(m_app->SetChannelEnable(true, kSPK, 4));
  EXPECT_FALSE(set->IsChannelAnalysed(4));
  // GetSpike returns pointers into the stores, so the lock is held for as long as they are read.
  auto stores = set->LockStores();
  // A trode spike holds one record per channel, here two of equal size: channel 3 at offset 0,
  // channel 4 half way. Enabling channel 4 must zero its samples in both the live store and the
  // snapshot and leave channel 3 at 0.5.
  const std::size_t record = set->GetTrodeSpikeBytes() / 2;
  for (const bool snapshot : {false, true}) {
    EXPECT_EQ(sampleOf(set->GetSpike(3, 0, snapshot) + record, 0), 0.0f);
    EXPECT_EQ(sampleOf(set->GetSpike(3, 0, snapshot), 0), 0.5f);
  }
  stores.unlock();
  // The trode has units: the user is asked whether to delete them (no).
  ASSERT_EQ(m_frame.prompts.size(), 1u);
  EXPECT_NE(m_frame.prompts[0].find("Do you want to delete the existing units on this trode?"), std::string::npos);
  // With the answer no, no command may go out, so the units stay.
  EXPECT_TRUE(m_frame.commands.empty());
}

// The server publishes its clock's rate for the system only; a source
// without one of its own reads as 1 MHz. The tick's live statistics measure
// in the server's ticks: unit 1's spikes 1.5 ms apart fall in the second
// bin of 1 ms, not the first.
TEST_F(SpikeMgrTest, LiveStatisticsMeasureInTheServersClockTicks) {
  Connect();
  constexpr double kClock = 40000.0;
  WriteConfig({cmdOf(0, 0, vdp_param::TIMESTAMP_FREQ, kClock)});
  m_app->ProcessDataPools();
  ASSERT_EQ(m_app->GetStateMachine().GetTimestampFreq(0, 0), kClock);
  // Makes sure the two rates differ; if they were equal, the histogram could not show which one
  // was used.
  ASSERT_NE(m_app->GetStateMachine().GetTimestampFreq(kSPK, 1), kClock) << "the source has a rate of its own";
  SpikeSampleSet* set = Mgr().GetSpikeSampleSet(kSPK);
  ASSERT_NE(set, nullptr);
  set->GetSpikeOptions()->m_eSnapshotMode = 2;
  set->GetSpikeOptions()->m_histoMode = 1;
  set->GetSpikeOptions()->m_unitISIHistoBinWidthUSecs = 1000;
  set->StartCollection(0, false);
  LiveUnitStatistics& stats = *set->GetLiveStatistics();
  stats.SetUnitRateHistoryLength(4, std::vector<std::uint16_t>(kChannels, 2));
  // The histogram is asked for by unit, with no channel, so the channel of the spikes has to be
  // the selected one.
  m_app->SelectSourceChannel(kSPK, 1);
  ASSERT_EQ(m_app->GetCurrentChannel(kSPK), 1);
  // 0.0015 s at 40000 ticks per second is 60 ticks. A bin of 1 ms is 40 ticks wide, so 60 falls in
  // bin 1, which covers 40 to 79. Read at 1 MHz, 60 ticks would be 0.06 ms and fall in bin 0.
  const std::uint64_t ticks = std::uint64_t(0.0015 * kClock);
  WriteMain({spikeVdp({.channel = 1, .unit = 1, .timestamp = 1000}),
             spikeVdp({.channel = 1, .unit = 1, .timestamp = 1000 + ticks})});
  // A refresh comes every few ticks.
  for (int i = 0; i < 20; ++i) m_app->ProcessDataPools();
  ASSERT_EQ(set->GetStoreCount(1, false), 2u);
  ASSERT_EQ(UnitRateEntry{stats.GetUnitRateHistory(1)->GetNewest()}.Count(1), 2u);
  const auto row = stats.GetUnitHistogram(LiveUnitStatistics::kInterval, 1);
  // Each refresh adds the interval again.
  EXPECT_GT(row[1], 0u);
  // The sum over all bins equals bin 1, so no interval landed elsewhere, however many refreshes
  // have added to it.
  EXPECT_EQ(std::accumulate(row.begin(), row.end(), 0u), row[1]);
}

}  // namespace
}  // namespace spiketest
