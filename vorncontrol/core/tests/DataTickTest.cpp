/*
 * Runs the client application's data tick by hand and checks what the tick makes of the packets it
 * finds. The test takes the server's place: it writes raw packet bytes into the pools "Main" and
 * "Config", has the application read them, then looks at the hints left in the frame, the requests
 * sent and the application's own state. Scenarios that need a connected client begin with Connect,
 * which has a complete state dump read and then empties the records, so that what is found later
 * comes from the scenario. Two tests leave the application aside and drive a PoolReader on a pool
 * of their own, to see where a batch ends.
 */
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/PoolReader.h"

#include "vornlib/packets/VdpControl.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/pools/ClientCxn.h"

#include "ClientFixture.h"

#include <algorithm>
#include <cstring>

using namespace clienttest;
using namespace vdp_param;
using testsupport::cmdOf;

namespace {

Bytes marker(bool begin) { return testsupport::bytesOf(vdp::buildStateDumpMarker({.begin = begin})); }
Bytes serverState(std::uint32_t state) { return testsupport::cfg(0, vdp::kVornusStateParam, state); }

// A spike of an n-trode group without samples (one unit).
Bytes spike(std::uint8_t source, std::uint16_t channel, std::uint8_t group, std::uint64_t ts = 1000) {
  // Sixteen bytes are the bare header, one unit of pool space. The payload length in bytes 2 and 3
  // stays 0, so the batch sizes below can be counted in packets.
  Bytes b(16, 0);
  b[0] = VDPTYPE_SPIKE;
  b[1] = source;
  std::memcpy(&b[4], &channel, 2);
  b[7] = group;
  std::memcpy(&b[8], &ts, 8);
  return b;
}
// A continuous-data packet reduced to its header: only type, source and timestamp are set, since
// the tests use it to move the timestamps and to fill a batch.
Bytes block(std::uint8_t source, std::uint64_t ts) {
  Bytes b(16, 0);
  b[0] = VDPTYPE_ANALOG_DEMUX_CONT;
  b[1] = source;
  std::memcpy(&b[8], &ts, 8);
  return b;
}
// An ErrVar whose payload holds `words` 16-bit words of value.
Bytes errVar(std::uint16_t parameter, std::uint32_t value, std::uint16_t words = 2) {
  Bytes b(16 + 16, 0);
  b[0] = VDPTYPE_ERRVAR;
  b[1] = kSPKT;
  // Only the length in the header follows `words`; the buffer has room for the full value either
  // way. With words = 1 the header claims 2 bytes for a 4-byte value, which makes the packet too
  // short while its value still lies behind it.
  std::memcpy(&b[2], &words, 2);
  std::memcpy(&b[4], &parameter, 2);
  std::memcpy(&b[16], &value, 4);
  return b;
}
// A Cmd acknowledgement whose payload is shorter than its value.
Bytes shortCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t parameter) {
  Bytes b = cmdOf(source, channel, parameter, std::uint8_t(1));
  // Zeroes the payload length and leaves the value 1 in the buffer, so code that read the value
  // without checking the length would find a plausible 1.
  b[2] = b[3] = 0;
  return b;
}

// The topology without the field-potential source and its connections.
std::vector<Bytes> withoutFieldPotentials(std::vector<Bytes> state) {
  // Each definition type keeps its source number at a different offset: byte 1 for a source, byte
  // 7 for a source connection, byte 6 for a pool connection. The list is taken by value, so the
  // caller's topology stays complete.
  std::erase_if(state, [](const Bytes& b) {
    return (b[0] == VDPTYPE_SRCDEF && b[1] == kFP) || (b[0] == VDPTYPE_SRCCXNDEF && b[7] == kFP) ||
           (b[0] == VDPTYPE_DATAPOOLCXNDEF && b[6] == kFP);
  });
  return state;
}

// The application reading the test's own "Main" and "Config", as the data
// timer would drive it; the test writes what the server would.
class DataTick : public ClientFixture {
 protected:
  void SetUp() override {
    // The base fixture provides m_app and the "Config" pool, so it has to be set up before "Main"
    // is added and both connections are handed over.
    ClientFixture::SetUp();
    ASSERT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    ASSERT_EQ(m_mainCxn.Open("Main", true, true), 0);
    ASSERT_EQ(m_configCxn.Open("Config", false, true), 0);
    m_app->AttachPools(m_mainCxn, m_configCxn);
  }
  void TearDown() override {
    // m_app belongs to the base class and would otherwise be destroyed after this class's members.
    // Dropping it here ends it while the connections attached to it still exist.
    m_app.reset();
    ClientFixture::TearDown();
  }
  void WriteConfig(const std::vector<Bytes>& vdps) {
    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its
    // next statement.
    for (const Bytes& b : vdps) ASSERT_TRUE(m_config.WriteVDP(b.data()));
  }
  void WriteMain(const std::vector<Bytes>& vdps) {
    for (const Bytes& b : vdps) ASSERT_TRUE(m_main.WriteVDP(b.data()));
  }
  std::vector<Bytes> Dump(const std::vector<Bytes>& state) {
    std::vector<Bytes> v{marker(true)};
    v.insert(v.end(), state.begin(), state.end());
    v.push_back(marker(false));
    return v;
  }
  // Connected as ConnectToServer leaves it: the dump read, the topology
  // synchronised; what that sent and broadcast is forgotten.
  void Connect(const DeviceCodes& codes = deviceCodes()) {
    // The order matters: the topology is valid only once the end marker was read, the
    // synchronisation works on that topology, and the records are cleared last because both steps
    // may add to them. Calling it again brings back the full demo topology, which the tests that
    // remove a source rely on.
    WriteConfig(Dump(demoTopology(codes)));
    m_app->ProcessDataPools();
    ASSERT_TRUE(m_app->IsTopologyValid());
    ASSERT_EQ(m_app->SyncWithTopology(), 0);
    ClearRecords();
  }
  std::vector<int> TickCodes() {
    // Hints pile up in the frame across ticks; clearing them first limits the result to those of
    // this one tick.
    m_frame.hints.clear();
    m_app->ProcessDataPools();
    return m_frame.Codes();
  }
  // Looks through everything sent since the records were last cleared, normally by Connect, so a
  // request from connecting is not mistaken for a new one.
  bool AskedForDump() {
    for (const Sent& s : Sends())
      if (s.type == VDPTYPE_CFG && s.parameter == vdp::kStateDumpMarkerParam) return true;
    return false;
  }

  DataPool m_main;
  ClientCxn m_mainCxn;
  ClientCxn m_configCxn;
};

}  // namespace

TEST_F(DataTick, RunsOnlyWhenThreeQuartersOfThePeriodPassed) {
  struct Case {
    double now;
    bool runs;
  };
  Connect();
  ASSERT_EQ(m_app->GetTickPeriodMs(), 100u);
  // Times are in seconds. Three quarters of 100 ms is 75 ms: 74 ms after the run at 10.0 is too
  // early, 75.5 ms is enough. The call at 10.1 is refused because the time counts from the last
  // run, 24.5 ms earlier, and not from the start or from a refused call.
  const Case slow[] = {{10.0, true}, {10.020, false}, {10.074, false}, {10.0755, true}, {10.1, false}};
  for (const Case& c : slow) EXPECT_EQ(m_app->OnDataTimer(c.now), c.runs) << c.now;

  // A digital headstage amplifier at the chain's head: 45 ms.
  DeviceCodes codes = deviceCodes();
  codes.acquisition = 552;
  WriteConfig(Dump(demoTopology(codes)));
  // Called directly, the tick is not held back by the timer's time check, so the new period is
  // known before the next series starts.
  m_app->ProcessDataPools();
  ASSERT_EQ(m_app->GetTickPeriodMs(), 45u);
  // Three quarters of 45 ms is 33.75 ms: 34 ms after 20.0 runs, 11 ms after that does not, and 36
  // ms after the run at 20.034 does.
  const Case fast[] = {{20.0, true}, {20.020, false}, {20.034, true}, {20.045, false}, {20.070, true}};
  for (const Case& c : fast) EXPECT_EQ(m_app->OnDataTimer(c.now), c.runs) << c.now;
}

TEST_F(DataTick, HintsOfOneTickFollowWhatArrived) {
  Connect();
  struct Case {
    const char* label;
    std::vector<Bytes> config;
    std::vector<Bytes> main;
    bool definingAllUnits;
    std::vector<int> codes;
  };
  using namespace vorn_notify;
  // Hints are merged within a tick. An enable stands for the gain that came with it. Two changed
  // channels give two channel hints but one kParamsChanged and one kFullRefresh. While all units
  // are being defined, a change of the unit count alone brings no full refresh, but a gain in the
  // same tick brings it back.
  const Case cases[] = {
      {"Nothing", {}, {}, false, {}},
      {"MainData", {}, {block(kSPKC, 5000)}, false, {kNewMainData}},
      {"GainWithEnable", {cmdOf(kSPKC, 3, GAIN, 2.0f), cmdOf(kSPKC, 4, ENABLE, std::uint8_t(1))}, {}, false,
       {kEnablesChanged}},
      {"GainAndUnitsWhileDefiningAll",
       {cmdOf(kSPK, 4, GAIN, 2.0f), cmdOf(kSPK, 2, SORT_MAX_UNITS, std::int32_t(2))}, {}, true,
       {kChannelParamChanged, kChannelParamChanged, kParamsChanged, kFullRefresh}},
      {"UnitsWhileDefiningAll", {cmdOf(kSPK, 2, SORT_MAX_UNITS, std::int32_t(2))}, {}, true,
       {kChannelParamChanged, kParamsChanged}},
      {"Units", {cmdOf(kSPK, 2, SORT_MAX_UNITS, std::int32_t(2))}, {}, false,
       {kChannelParamChanged, kParamsChanged, kFullRefresh}},
      {"OtherConfig", {testsupport::cfg(kSPKC, SAMPLING_FREQ, 0)}, {}, false, {kConfigChanged}},
      {"RefusalsOnly", {cmdOf(kSPKC, 3, GAIN, 2.0f)}, {}, false, {}},
      {"FilterAtOnce", {cmdOf(kSPKC, 3, FILTER_PARAMS, std::uint8_t(0))}, {}, false, {kFilterParams}},
      {"Definition", {testsupport::srcDef(kFP, deviceCodes().fpFilter, kChannels, "FP")}, {}, false,
       {kDefinitionsChanged}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Bytes> config = c.config;
    // cmdOf builds an acknowledgement; overwriting its subtype turns it into a refusal, which must
    // change nothing and so give no hint. The case itself is const, hence the copy.
    if (std::string(c.label) == "RefusalsOnly") config[0][vdp_layout::kSubType] = VDPSUBTYPE_NACK_WRONGSTATE;
    WriteConfig(config);
    WriteMain(c.main);
    // Set for every case, since all of them share one application and the flag would otherwise
    // carry over to the next.
    m_app->SetDefiningAllUnits(c.definingAllUnits);
    EXPECT_EQ(TickCodes(), c.codes);
  }
}

TEST_F(DataTick, ChangedChannelsAreHintedInSourceThenChannelOrder) {
  Connect();
  // Written in the order SPK 9, SPKC 3, SPK 2, so neither arrival order nor channel number alone
  // gives the expected list.
  WriteConfig({cmdOf(kSPK, 9, THRESHOLD, -0.1f), cmdOf(kSPKC, 3, THRESHOLD, -0.1f), cmdOf(kSPK, 2, THRESHOLD, -0.1f)});
  m_app->ProcessDataPools();
  using vorn_notify::kChannelParamChanged;
  // Compares whole hints, because the source and channel are in the argument and the codes alone
  // would not show the order. Three changes end in a single pair of general hints.
  const std::vector<Hint> expected = {{kChannelParamChanged, PackHintArgument(kSPKC, 3), false},
                                      {kChannelParamChanged, PackHintArgument(kSPK, 2), false},
                                      {kChannelParamChanged, PackHintArgument(kSPK, 9), false},
                                      {vorn_notify::kParamsChanged, 0, false},
                                      {vorn_notify::kFullRefresh, 0, false}};
  EXPECT_EQ(m_frame.hints, expected);
}

TEST_F(DataTick, EnableAcknowledgementsKeepTheCacheWithinTheSource) {
  Connect();
  // Starts the cache from a known state. The cases then build on each other: the first enables all
  // channels, and the last two expect channels kChannels and 1 to be still on because of it.
  m_app->ResetEnableCache(kSPKC);
  const EnableCache& cache = m_app->GetEnableCache();
  struct Case {
    const char* label;
    Bytes ack;
    std::uint16_t channel;  // looked at afterwards
    bool enabled;
  };
  // The byte 5 counts as enabled when it is sent to channel 0, meaning all channels, but a single
  // channel keeps the 5 as it came and does not read as enabled. An acknowledgement for channel
  // kChannels + 1 neither grows the cache nor touches the last channel.
  const Case cases[] = {
      {"AllChannels", cmdOf(kSPKC, 0, ENABLE, std::uint8_t(5)), 17, true},
      {"OneChannelKeepsTheByte", cmdOf(kSPKC, 3, ENABLE, std::uint8_t(5)), 3, false},
      {"OneChannelOff", cmdOf(kSPKC, 4, ENABLE, std::uint8_t(0)), 4, false},
      {"BeyondTheCount", cmdOf(kSPKC, kChannels + 1, ENABLE, std::uint8_t(0)), kChannels, true},
      {"TooShortForItsValue", shortCmd(kSPKC, 0, ENABLE), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteConfig({c.ack});
    const std::vector<int> codes = TickCodes();
    // An acknowledgement beyond the channel count still gives the hint; only the one too short for
    // its value is passed over entirely.
    EXPECT_EQ(codes, std::string(c.label) == "TooShortForItsValue" ? std::vector<int>{}
                                                                   : std::vector<int>{vorn_notify::kEnablesChanged});
    EXPECT_EQ(cache.Size(kSPKC), kChannels);
    EXPECT_EQ(m_app->IsChannelEnabled(kSPKC, c.channel), c.enabled);
  }
}

TEST_F(DataTick, ATrodeGroupCutAtTheBatchEndIsReadWholeNextTick) {
  DataPool pool;
  ASSERT_TRUE(pool.Open("Spikes", 256, true, true));
  // The batch of four ends after the tetrode's second spike. The first of its spikes needs four
  // packets and finds two left, so both are given back and the tick keeps just the blocks.
  for (const Bytes& b : {block(kSPKC, 1), block(kSPKC, 2), spike(kSPK, 1, 4), spike(kSPK, 2, 4), spike(kSPK, 3, 4),
                         spike(kSPK, 4, 4)})
    ASSERT_TRUE(pool.WriteVDP(b.data()));
  ClientCxn cxn;
  ASSERT_EQ(cxn.Open("Spikes", true, false), 0);
  PoolReader reader(cxn, 4);  // room for four one-unit VDPs a batch
  // One call is one tick: StartTick opens it and Next hands out packets until it returns null.
  auto drain = [&reader] {
    std::vector<std::uint8_t> types;
    reader.StartTick();
    while (const VDPHeader* vdp = reader.Next()) types.push_back(vdp->m_cType);
    return types;
  };
  EXPECT_EQ(drain(), (std::vector<std::uint8_t>{VDPTYPE_ANALOG_DEMUX_CONT, VDPTYPE_ANALOG_DEMUX_CONT}));
  // Counts what the batch kept after the spikes were given back, not the four packets it had room
  // for.
  EXPECT_EQ(reader.BatchVdps(), 2u);
  EXPECT_EQ(drain(), std::vector<std::uint8_t>(4, VDPTYPE_SPIKE));
  EXPECT_TRUE(drain().empty());
}

// The rule at a batch's end: with at most four packets left, a spike of a
// group of g is given back with the rest when fewer are left than the
// g - ((channel - 1) mod g) that its trode still needs, itself included.
TEST_F(DataTick, TheTrodeGroupRuleAtTheBatchEnd) {
  struct Case {
    const char* what;
    std::uint8_t group;
    std::uint16_t channel;  // of the first spike after the two blocks; the next ones follow
    int spikes;             // in the pool
    int left;               // of them in the first batch
    int firstTick;          // packets the first tick reads
  } cases[] = {
      {"tetrode's first, 3 left", 4, 1, 4, 3, 2},
      {"tetrode's first, 4 left", 4, 1, 4, 4, 6},
      {"tetrode's second, 2 left", 4, 2, 3, 2, 2},
      {"tetrode's third, 2 left", 4, 3, 2, 2, 4},
      {"second tetrode's first, 3 left", 4, 5, 4, 3, 2},
      {"stereotrode's first, 1 left", 2, 1, 2, 1, 2},
      {"single electrode, 1 left", 1, 1, 1, 1, 3},
      // Five left pass the first; the second, with four left, needs seven.
      {"group of 8, 5 left", 8, 1, 8, 5, 3},
      {"channel 0 is no electrode of a group", 4, 0, 1, 1, 3},
  };
  // Two blocks come first, so the first spike meets exactly `left` packets. Tetrode channel 2
  // needs 4 - (1 mod 4) = 3 and finds 2, so the tick reads only the blocks. Channel 3 needs 2 and
  // finds 2, so it is read. Channel 5 begins the next tetrode and needs 4 again.
  constexpr int kBlocks = 2;
  int n = 0;
  for (const Case& c : cases) {
    DataPool pool;
    // A pool is opened by name, so each case takes a new one and cannot meet the packets of the
    // case before.
    const std::string name = "Group" + std::to_string(n++);
    ASSERT_TRUE(pool.Open(name.c_str(), 256, true, true)) << c.what;
    for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(pool.WriteVDP(block(kSPKC, 1 + i).data()));
    for (int i = 0; i < c.spikes; ++i)
      ASSERT_TRUE(pool.WriteVDP(spike(kSPK, std::uint16_t(c.channel + i), c.group).data())) << c.what;
    ClientCxn cxn;
    ASSERT_EQ(cxn.Open(name.c_str(), true, false), 0);
    PoolReader reader(cxn, std::uint32_t(kBlocks + c.left));  // one-unit VDPs
    auto drain = [&reader] {
      int read = 0;
      reader.StartTick();
      while (reader.Next()) ++read;
      return read;
    };
    const int first = c.firstTick;
    EXPECT_EQ(drain(), first) << c.what;
    EXPECT_EQ(reader.BatchVdps(), std::uint32_t(first)) << c.what;
    // The rest must come in the second tick and nothing in the third, which shows that packets
    // given back are neither lost nor read twice. For the group of 8 that is 2 + 8 - 3 = 7, just
    // what its batch holds.
    EXPECT_EQ(drain(), kBlocks + c.spikes - first) << c.what;
    EXPECT_EQ(drain(), 0) << c.what;
  }
}

TEST_F(DataTick, ADumpAcrossTwoTicksHoldsTheHintsUntilItsEnd) {
  using namespace vorn_notify;
  // The dump's topology lost the field potentials, the current source: at
  // its end the chains and the selection follow, wherever its definitions
  // were read.
  const std::vector<Bytes> state = withoutFieldPotentials(demoTopology(deviceCodes()));
  struct Case {
    const char* label;
    std::size_t definitionsInFirstTick;  // the rest come with the end marker
  };
  const Case cases[] = {{"DefinitionsInTheFirstTick", state.size()}, {"DefinitionsInBoth", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Repeated for each case, because the case before ended with the field potentials gone and
    // they have to be there to be selected.
    Connect();
    m_app->SetCurrentSource(kFP);
    WriteConfig({marker(true)});
    WriteConfig({state.begin(), state.begin() + std::ptrdiff_t(c.definitionsInFirstTick)});
    WriteMain({block(kSPKC, 7000)});
    // Even the data in "Main" gives no hint while the dump is open, and the begin marker alone has
    // already made the topology invalid.
    EXPECT_TRUE(TickCodes().empty());
    EXPECT_TRUE(m_app->IsStateDumpInProgress());
    EXPECT_FALSE(m_app->IsTopologyValid());

    // Writes nothing in the first case, where all definitions came in the first tick; the end
    // marker alone then has to trigger the rebuilding.
    WriteConfig({state.begin() + std::ptrdiff_t(c.definitionsInFirstTick), state.end()});
    WriteConfig({cmdOf(kSPKC, 1, GAIN, 1.0f), marker(false)});
    WriteMain({block(kSPKC, 8000)});
    // Each hint comes once for the whole dump, however its definitions were split. The gain
    // acknowledged inside the dump gives no channel hint of its own.
    EXPECT_EQ(TickCodes(), (std::vector<int>{kEnablesChanged, kCurrentSource, kDefinitionsChanged, kNewMainData}));
    EXPECT_TRUE(m_app->IsTopologyValid());
    EXPECT_EQ(m_app->GetSourceChannelCount(kSPK), kChannels);
    EXPECT_EQ(m_app->GetSourceChains().size(), 1u);  // [5 4 2 1]
    EXPECT_EQ(m_app->GetCurrentSource(), kSPK);
  }
}

TEST_F(DataTick, DigitalAmplifiersSwitchFastUpdatingOn) {
  struct Case {
    std::uint16_t code;
    int kind;
    unsigned period;
  };
  for (const Case& c : {Case{550, 4, 45}, Case{552, 8, 45}, Case{510, 2, 0}}) {
    SCOPED_TRACE(c.code);
    // The frame is shared by the three cases, so the option and the period are put back first. For
    // code 510 the expected period 0 is therefore the value set here, left as it was.
    m_frame.m_options.m_bFastUpdating = false;
    m_frame.timerPeriod = 0;
    DeviceCodes codes = deviceCodes();
    codes.acquisition = c.code;
    WriteConfig(Dump(demoTopology(codes)));
    m_app->ProcessDataPools();
    EXPECT_EQ(m_app->GetHardwareKind(), c.kind);
    EXPECT_EQ(m_frame.m_options.m_bFastUpdating, c.kind == 4 || c.kind == 8);
    EXPECT_EQ(m_frame.timerPeriod, c.period);
  }
}

TEST_F(DataTick, DropReportsAndTheKeptFractionComeFromMain) {
  Connect();
  // 0x3F000000 is the bit pattern of the float 0.5. The last report says 1000 drops but claims
  // only one word of payload, so it is missing from the total, 7 + 5 = 12, although it counts
  // among the four packets read.
  WriteMain({errVar(DROP_COUNT, 7), errVar(DROP_COUNT, 5), errVar(THROTTLE_SPIKES, 0x3F000000),
             errVar(DROP_COUNT, 1000, 1)});
  m_app->ProcessDataPools();
  const ErrVarMgr& drops = m_app->GetErrVarMgr();
  EXPECT_EQ(drops.m_uiReports, 2u);
  EXPECT_EQ(drops.m_uiTotalDrops, 12u);
  EXPECT_EQ(drops.m_fKeptFraction, 0.5f);
  EXPECT_EQ(m_lines.Count("WARNING: Source 4 reported 7 drops"), 1);
  EXPECT_EQ(m_app->GetMainVDPCount(), 4u);
}

TEST_F(DataTick, TimestampsOfMainAreFollowedFromTheFirst) {
  Connect();
  // The first timestamp is that of the first packet, not the smallest, and the latest never goes
  // back: neither 500 nor the report's 0 changes the 900.
  WriteMain({block(kSPKC, 900), block(kSPKC, 500), errVar(DROP_COUNT, 0)});
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetFirstTimestamp(), 900u);
  EXPECT_EQ(m_app->GetLatestTimestamp(), 900u);
  WriteConfig({serverState(6), serverState(7)});
  m_app->ProcessDataPools();
  // All bits set marks that no timestamp has been seen yet; after the states 6 and 7 the next
  // packet of "Main" would be the first again.
  EXPECT_EQ(m_app->GetFirstTimestamp(), ~std::uint64_t(0));
  EXPECT_EQ(m_frame.Count(vorn_notify::kRecordingStateChanged), 2);
}

TEST_F(DataTick, ShortVdpsAreNotRouted) {
  Connect();
  WriteConfig({shortCmd(kSPK, 0, SORT_RANGE_START), shortCmd(kSPK, 0, SORT_RANGE_END), shortCmd(kSPK, 0, ENABLE)});
  // The second report carries the value 0, so a reader that ignored the missing payload would
  // lower the kept fraction from 1 to 0.
  WriteMain({errVar(DROP_COUNT, 9, 1), errVar(THROTTLE_SPIKES, 0, 0)});
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetFeatureSpace().m_wSortRangeStart, 0);
  EXPECT_EQ(m_app->GetErrVarMgr().m_uiReports, 0u);
  EXPECT_EQ(m_app->GetErrVarMgr().m_fKeptFraction, 1.0f);
}

TEST_F(DataTick, SkippedConfigVdpsAskForTheStateAgain) {
  Connect();
  // "Config" holds 65536 VDPs: more than that between two ticks laps the reader.
  for (int i = 0; i < (1 << 16) + 10; ++i) ASSERT_TRUE(m_config.WriteVDP(cmdOf(kSPKC, 1, GAIN, 1.0f).data()));
  // Writing goes on past the reader without failing, so the reader has to notice the gap itself.
  // What was overwritten cannot be recovered, so the client asks for a whole dump instead of going
  // on with a mirror that may be out of date.
  m_app->ProcessDataPools();
  EXPECT_TRUE(AskedForDump());
}

TEST_F(DataTick, ARedefinitionAsksForTheDumpAndSyncsWhenItEnds) {
  Connect();
  m_app->SetCurrentSource(kFP);
  ASSERT_EQ(m_app->GetCurrentSource(), kFP);
  // Without waiting inside the tick: the request is answered, the tick ends.
  m_responder->SetServerState(3);
  WriteConfig({serverState(3)});
  m_app->ProcessDataPools();
  EXPECT_TRUE(AskedForDump());
  // The request has gone out but its dump has not come: data stays not ready until the end marker
  // is read, which the tick does not wait for.
  EXPECT_FALSE(m_app->IsDataReady());
  EXPECT_EQ(m_app->GetServerState(), 3);

  // The new topology lost the field potentials; Main is read again.
  WriteConfig(Dump(withoutFieldPotentials(demoTopology(deviceCodes()))));
  WriteMain({block(kSPKC, 100)});
  const std::vector<int> codes = TickCodes();
  EXPECT_TRUE(m_app->IsDataReady());
  EXPECT_EQ(m_app->GetSourceKind(kFP), 0);
  // The selection has to leave the vanished source and land on one that exists; 0 would mean that
  // none is selected.
  EXPECT_NE(m_app->GetCurrentSource(), kFP);
  EXPECT_NE(m_app->GetCurrentSource(), 0);
  EXPECT_NE(m_app->GetCurrentSourceOfKind(3), kFP);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), vorn_notify::kDefinitionsChanged), 2);
  // The data hint comes last, so whoever handles the hints in order knows the new definitions
  // before the new data.
  EXPECT_EQ(codes.back(), vorn_notify::kNewMainData);
  EXPECT_EQ(m_app->GetMainVDPCount(), 1u);
}

TEST_F(DataTick, PacketTextsAreLoggedAsTheyStandAtDebugLevelOnly) {
  Connect();
  // The name is made of printf conversions. Used as a format it would make the logger read, and
  // with %n write, through arguments that were never passed.
  const Bytes name = testsupport::cmdText(kSPKC, 2, CHANNEL_NAME, "%n%s%s%d");
  WriteConfig({name});
  m_app->ProcessDataPools();
  EXPECT_EQ(m_lines.Count("%n%s%s%d"), 0);  // debug lines are not kept

  m_log.threshold = 1;
  m_frame.logOptions.data = true;
  m_frame.logOptions.maxData = 2;
  // Written again because the first tick has already read the earlier copy. The limit of two holds
  // for the blocks of "Main": the third is read but not logged.
  WriteConfig({name});
  WriteMain({block(kSPKC, 1), block(kSPKC, 2), block(kSPKC, 3)});
  const std::size_t before = m_lines.lines.size();
  m_app->ProcessDataPools();
  EXPECT_EQ(m_lines.Count("%n%s%s%d"), 1);
  EXPECT_EQ(m_lines.lines.size() - before, 3u);  // the Config VDP and two of Main
}

TEST_F(DataTick, EchoesOfAGangedThresholdHintEveryChannelOfTheTrode) {
  Connect();
  WriteConfig({testsupport::cfg(kSPKT, TRODALITY, 4)});
  m_app->ProcessDataPools();
  // The grouping has to be read from "Config" first, since the next call uses it to find the other
  // channels of the trode.
  ASSERT_EQ(m_app->GetTrodality(kSPKT), 4);
  ASSERT_TRUE(m_app->SetThreshold(kSPKT, 6, -0.3f, false));
  // Drops the hints of the tick that read the grouping, which would otherwise stand before the
  // expected ones.
  m_frame.hints.clear();
  // The acknowledgements are there once the last reply came; the tick reads them.
  m_app->ProcessDataPools();
  using namespace vorn_notify;
  // Channel 6 in groups of four belongs to the trode that starts at ((6 - 1) / 4) * 4 + 1 = 5, so
  // channels 5 to 8 are all hinted although only 6 was named.
  const std::vector<Hint> expected = {
      {kChannelParamChanged, PackHintArgument(kSPKT, 5), false}, {kChannelParamChanged, PackHintArgument(kSPKT, 6), false},
      {kChannelParamChanged, PackHintArgument(kSPKT, 7), false}, {kChannelParamChanged, PackHintArgument(kSPKT, 8), false},
      {kParamsChanged, 0, false},                                {kFullRefresh, 0, false}};
  EXPECT_EQ(m_frame.hints, expected);
  EXPECT_FLOAT_EQ(m_app->GetStateMachine().GetThreshold(kSPKT, 7), -0.3f);
}

TEST_F(DataTick, TheEndOfADumpBegunBeforeTheRequestDoesNotCompleteIt) {
  Connect();
  const std::vector<Bytes> state = demoTopology(deviceCodes());
  // Another client's dump was under way; its rest is still unread when this
  // client clears its mirror and asks for its own.
  WriteConfig({marker(true)});
  m_app->ProcessDataPools();
  // The first three definitions are left out, so taking this end marker as the end of the client's
  // own dump would declare an incomplete topology valid.
  WriteConfig({state.begin() + 3, state.end()});
  WriteConfig({marker(false)});
  // The server has not begun this client's dump when the tick reads that end.
  m_responder->Refuse(vdp::kStateDumpMarkerParam);
  ASSERT_EQ(m_app->RequestStateDump(false), 0);
  m_app->ProcessDataPools();
  EXPECT_FALSE(m_app->IsTopologyValid());
  WriteConfig(Dump(state));
  m_app->ProcessDataPools();
  EXPECT_TRUE(m_app->IsTopologyValid());
  // All five devices are there, so the topology comes from the second, complete dump and not from
  // the rest of the first.
  EXPECT_EQ(m_app->GetTopology().Devices().size(), 5u);
}

TEST_F(DataTick, TheStateAnnouncedInsideADumpKeepsTheDumpWhole) {
  // First connection: the client has seen no state yet, and the dump itself
  // announces "defined".
  std::vector<Bytes> state = demoTopology(deviceCodes());
  // Three definitions come before the announcement. Outside a dump the state 3 makes the client
  // ask for a new one; doing that here would lose those three, which the device count below would
  // show.
  state.insert(state.begin() + 3, serverState(3));
  WriteConfig(Dump(state));
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetServerState(), 3);
  EXPECT_TRUE(m_app->IsTopologyValid());
  EXPECT_EQ(m_app->GetTopology().Devices().size(), 5u);
  EXPECT_EQ(m_app->GetSourceChannelCount(kWB), kChannels);
}

TEST_F(DataTick, TheServersRecordingRepliesSetItsStateWhileDataRuns) {
  struct Case {
    const char* what;
    vdp::StartStop reply;
    std::uint8_t source;
    std::int32_t before;
    std::int32_t after;
  };
  const vdp::StartStop start{.subtype = VDPSUBTYPE_ACK, .action = VDPSTARTSTOP_START};
  // Each row gives the state before and after the reply. A reply moves the state only if it is an
  // acknowledgement, comes from source 0 and finds data running: the same start that turns 7 into
  // 8 leaves 5 as it is.
  const Case cases[] = {
      {"start", start, 0, 7, 8},
      {"pause", {.subtype = VDPSUBTYPE_ACK, .action = VDPSTARTSTOP_PAUSE}, 0, 8, 9},
      {"resume", {.subtype = VDPSUBTYPE_ACK, .action = VDPSTARTSTOP_RESUME}, 0, 9, 8},
      {"stop", {.subtype = VDPSUBTYPE_ACK, .action = VDPSTARTSTOP_STOP}, 0, 9, 7},
      {"a refusal", {.subtype = VDPSUBTYPE_NACK, .action = VDPSTARTSTOP_START}, 0, 7, 7},
      {"not the server's", start, 3, 7, 7},
      {"before data runs", start, 0, 5, 5},
  };
  Connect();
  for (const Case& c : cases) {
    // The starting state is announced afresh for each case, so no case depends on where the one
    // before ended.
    WriteConfig({serverState(std::uint32_t(c.before))});
    m_app->ProcessDataPools();
    ASSERT_EQ(m_app->GetServerState(), c.before) << c.what;
    vdp::StartStop reply = c.reply;
    reply.sourceId = c.source;
    WriteConfig({testsupport::bytesOf(vdp::buildRecordingStartStop(reply))});
    const std::vector<int> codes = TickCodes();
    EXPECT_EQ(m_app->GetServerState(), c.after) << c.what;
    // The comparison on the right is 1 or 0: exactly one hint when the state moved, none when it
    // did not. The hint from announcing the starting state is not counted, since TickCodes clears
    // it.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), vorn_notify::kRecordingStateChanged), c.after != c.before)
        << c.what;
  }
  // A dump's stored reply is history; the dump announces the state itself.
  WriteConfig({serverState(7)});
  m_app->ProcessDataPools();
  // Outside a dump this same reply would move the state from 7 to 8.
  WriteConfig(Dump({testsupport::bytesOf(vdp::buildRecordingStartStop(start))}));
  m_app->ProcessDataPools();
  EXPECT_EQ(m_app->GetServerState(), 7);
}
