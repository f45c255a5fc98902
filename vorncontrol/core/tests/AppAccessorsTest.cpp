/*
 * Checks the application's answers about sources, channels, units, locks and texts. Tests that
 * need a topology call Define for the sources and Feed for later parameter changes, then ask the
 * accessors; others set the locks, the current selection or a status directly. Channels and units
 * count from 1, and 0 or a null pointer stands for none.
 */
#include "vorncontrol/core/CVornControlApp.h"
#include "vorncontrol/core/LockedChannels.h"

#include "ClientFixture.h"

using namespace clienttest;
using testsupport::cmdOf;

namespace {

class AppAccessors : public ClientFixture {};

}  // namespace

TEST_F(AppAccessors, SourcesAnswerFromTheTopologyAndUnknownOnesGiveNothing) {
  Define();
  struct Case {
    std::uint8_t source;
    int kind;
    std::uint8_t dataType;
    std::uint16_t channels;
    const char* name;
  };
  const Case cases[] = {{kWB, 3, VDPTYPE_ANALOG_DEMUX_CONT, kChannels, "WB"},
                        {kSPK, 1, VDPTYPE_SPIKE, kChannels, "SPK"},
                        {9, 0, 0, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.source));
    EXPECT_EQ(m_app->GetSourceKind(c.source), c.kind);
    EXPECT_EQ(m_app->GetSourceDataType(c.source), c.dataType);
    EXPECT_EQ(m_app->GetSourceChannelCount(c.source), c.channels);
    if (c.name) EXPECT_STREQ(m_app->GetSourceName(c.source), c.name);
    else EXPECT_EQ(m_app->GetSourceName(c.source), nullptr);
  }
  EXPECT_EQ(m_app->GetCurrentChannel(kSPK), 0);
  EXPECT_EQ(m_app->GetPoolSources().Sources(), (std::vector<std::uint8_t>{kSPKC, kFP, kSPK}));
  // The name is a pattern that takes the channel number: %02d turns 7 into 07.
  Feed(testsupport::cfgText(kFP, vdp_param::CHANNEL_NAME, "FP%02d"));
  std::string name;
  m_app->GetChannelName(kFP, 7, name);
  EXPECT_EQ(name, "FP07");
}

TEST_F(AppAccessors, AcquisitionChannelsCountOnlyAcquisitionDeviceTypes) {
  DeviceCodes codes = deviceCodes();
  codes.acquisition = 552;
  Define(codes, 64);
  EXPECT_EQ(m_app->GetAcquisitionChannelCount(), 64);
  // Begins a new session, so that the 64 channels of the first topology are not counted along.
  m_app->InitSession();
  Define(deviceCodes(false));
  EXPECT_EQ(m_app->GetAcquisitionChannelCount(), 0);
}

TEST_F(AppAccessors, EnableCacheLearnsLazilyAndNeverReadsPastASource) {
  Define();
  Feed(cmdOf(kSPKC, 3, vdp_param::ENABLE, std::uint8_t(0)));
  const EnableCache& cache = m_app->GetEnableCache();
  // Channels 0 and kChannels + 1 lie outside the source, and asking about them must not fill the
  // cache either.
  EXPECT_FALSE(m_app->IsChannelEnabled(kSPKC, 0));
  EXPECT_FALSE(m_app->IsChannelEnabled(kSPKC, kChannels + 1));
  EXPECT_FALSE(cache.Has(kSPKC));
  // The first question inside the range fills the array for the whole source, not for one channel.
  EXPECT_FALSE(m_app->IsChannelEnabled(kSPKC, 3));
  EXPECT_TRUE(m_app->IsChannelEnabled(kSPKC, 4));
  ASSERT_EQ(cache.Size(kSPKC), kChannels);

  // The source grows by a re-definition: its array is made anew, so the
  // new channels are read within it.
  Feed(testsupport::srcDef(kSPKC, deviceCodes().spikeFilter, 2 * kChannels, "SPKC"));
  EXPECT_TRUE(m_app->IsChannelEnabled(kSPKC, 2 * kChannels));
  EXPECT_EQ(cache.Size(kSPKC), 2 * kChannels);
  EXPECT_FALSE(m_app->IsChannelEnabled(kSPKC, 3));

  // Source 0 means all sources, and the arrays are filled at once: kWB was not asked about before,
  // yet has its full size.
  m_app->ResetEnableCache(0);
  EXPECT_EQ(cache.Size(kWB), kChannels);
  EXPECT_EQ(cache.Size(kSPKC), 2 * kChannels);
}

TEST_F(AppAccessors, TrodeRulesCountATrodalityBelowOneAsOne) {
  Define();
  SetTrodality(kSPK, 4);
  // With trodality 4, channels 5 to 8 form one trode and the units sit at its first channel, so 6
  // answers 2 while 9, in the next trode, answers 0.
  SetUnits(kSPK, 5, 2);
  Feed(cmdOf(kSPK, 5, vdp_param::ENABLE, std::uint8_t(0)));
  Feed(cmdOf(kSPK, 6, vdp_param::ENABLE, std::uint8_t(0)));
  EXPECT_EQ(m_app->GetUnitCount(kSPK, 6), 2);
  EXPECT_EQ(m_app->GetUnitCount(kSPK, 9), 0);
  EXPECT_TRUE(m_app->IsAnyTrodeChannelEnabled(kSPK, 6));
  Feed(cmdOf(kSPK, 7, vdp_param::ENABLE, std::uint8_t(0)));
  Feed(cmdOf(kSPK, 8, vdp_param::ENABLE, std::uint8_t(0)));
  // The earlier question filled the cache, so it is refreshed once channels 7 and 8 are disabled
  // too.
  m_app->ResetEnableCache(kSPK);
  EXPECT_FALSE(m_app->IsAnyTrodeChannelEnabled(kSPK, 6));

  for (const std::int32_t stored : {0, -3}) {
    SCOPED_TRACE(stored);
    SetTrodality(kSPK, stored);
    EXPECT_EQ(m_app->GetTrodality(kSPK), 1);
    EXPECT_EQ(m_app->GetUnitCount(kSPK, 5), 2);
    // As a trode of its own, channel 6 depends on its own switch alone, and channel 9 was never
    // disabled.
    EXPECT_FALSE(m_app->IsAnyTrodeChannelEnabled(kSPK, 6));
    EXPECT_TRUE(m_app->IsAnyTrodeChannelEnabled(kSPK, 9));
  }
}

TEST_F(AppAccessors, LocksCoverAWholeSourceOrOneRange) {
  // After the count, each entry gives source, first and last channel. A range of 0,0 locks the
  // whole source, and the entry for source 0 is dropped in parsing, so formatting counts 2.
  m_app->LockedChannels() = ParseLockedChannels("3 : (3,0,0) (4,5,8) (0,1,2) ");
  struct Case {
    std::uint8_t source;
    std::uint16_t channel;
    bool locked;
  };
  const Case cases[] = {{3, 1, true}, {3, 999, true}, {4, 4, false}, {4, 5, true},
                        {4, 8, true}, {4, 9, false},  {5, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.source) << ":" << c.channel);
    EXPECT_EQ(m_app->IsChannelLocked(c.source, c.channel), c.locked);
  }
  // A lock on the whole source is not a partial one.
  EXPECT_FALSE(m_app->IsSourcePartiallyLocked(3));
  EXPECT_TRUE(m_app->IsSourcePartiallyLocked(4));
  EXPECT_FALSE(m_app->IsSourcePartiallyLocked(5));
  EXPECT_EQ(FormatLockedChannels(m_app->LockedChannels()), "2 : (3,0,0) (4,5,8) ");
  EXPECT_EQ(ParseLockedChannels(FormatLockedChannels(m_app->LockedChannels())), m_app->LockedChannels());
  EXPECT_TRUE(ParseLockedChannels("0 :").empty());
  EXPECT_EQ(FormatLockedChannels({}), "0 : ");
}

TEST_F(AppAccessors, UnitsCanBeAddedWhileDataRunsUpToTheLimit) {
  Define();
  struct Case {
    const char* label;
    std::int32_t state;
    std::int32_t units;
    bool locked;
    bool canAdd;
  };
  // 25 units leave room for one more, and 26 is the limit.
  const Case cases[] = {{"Stopped", 6, 0, false, false}, {"Running", 7, 0, false, true},
                        {"Recording", 8, 25, false, true}, {"AtTheLimit", 7, 26, false, false},
                        {"Locked", 7, 0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_app->SetServerState(c.state);
    SetUnits(kSPK, 3, c.units);
    // The lock of one case must not reach the next.
    m_app->LockedChannels().clear();
    if (c.locked) m_app->LockedChannels()[kSPK] = {3, 3};
    EXPECT_EQ(m_app->CanAddUnit(kSPK, 3), c.canAdd);
  }
}

TEST_F(AppAccessors, RelatedContinuousSourceIsTheFirstListedOneOfTheSiblingBranch) {
  // Here the wide band is listed as well, which gives the two branches a common anchor above them.
  Define(deviceCodes(), kChannels, true);
  EXPECT_EQ(m_app->FindRelatedContinuousSource(kSPK), kFP);
  EXPECT_EQ(m_app->FindRelatedContinuousSource(kFP), kSPKC);
  EXPECT_EQ(m_app->FindRelatedContinuousSource(9), 0);
  m_app->InitSession();
  // Without the wide band listed, the spike band is the most upstream anchor
  // and has no sibling branch below it.
  Define();
  EXPECT_EQ(m_app->FindRelatedContinuousSource(kSPK), 0);
}

TEST_F(AppAccessors, StepsWrapAroundChannelsSourcesAndUnits) {
  Define();
  m_app->SetCurrentSource(kSPK);
  m_app->SetChannelOfSource(kSPK, 1);
  m_app->StepChannel(-1);
  EXPECT_EQ(m_app->GetCurrentChannel(), kChannels);
  m_app->StepChannel(+1);
  EXPECT_EQ(m_app->GetCurrentChannel(), 1);

  m_app->StepSource(+1);
  EXPECT_EQ(m_app->GetCurrentSource(), kSPKC);  // past the last listed source
  m_app->StepSource(-1);
  EXPECT_EQ(m_app->GetCurrentSource(), kSPK);
  m_app->StepSource(-1);
  EXPECT_EQ(m_app->GetCurrentSource(), kFP);

  m_app->SetCurrentSource(kSPK);
  // Units wrap between 3 and 1 without passing 0; once there are no units, the step ends at 0.
  SetUnits(kSPK, 1, 3);
  m_app->SetCurrentUnit(3);
  m_app->StepUnit(+1);
  EXPECT_EQ(m_app->GetCurrentUnit(), 1);
  m_app->StepUnit(-1);
  EXPECT_EQ(m_app->GetCurrentUnit(), 3);
  SetUnits(kSPK, 1, 0);
  m_app->SetCurrentUnit(1);
  m_app->StepUnit(-1);
  EXPECT_EQ(m_app->GetCurrentUnit(), 0);
}

TEST_F(AppAccessors, TextsOfTheRecordingFileAndTheSnapshotStatus) {
  struct FileCase {
    std::int32_t types;
    const char* name;
  };
  // When both kinds are written, the name is that of the KVX file.
  for (const FileCase& c : {FileCase{0, "File1.kvx"}, FileCase{1, "File1.kvx"}, FileCase{2, "File1.kv2"}}) {
    m_frame.m_vrcOptions.m_FileTypesToSave2 = c.types;
    EXPECT_EQ(m_app->GetRecordingFileName(), c.name);
  }
  m_app->SetSnapshotStatus(0);
  EXPECT_STREQ(m_app->GetSnapshotStatusText(), "");
  m_app->SetSnapshotStatus(5);
  EXPECT_STREQ(m_app->GetSnapshotStatusText(), "Analyzing Spike Snapshot...");
  // A status without a text gives null, unlike 0, which gives an empty string.
  m_app->SetSnapshotStatus(6);
  EXPECT_EQ(m_app->GetSnapshotStatusText(), nullptr);

  const std::uint8_t sources[] = {3, 5};
  const std::uint16_t channels[] = {7, 9};
  EXPECT_FALSE(m_app->HasSavedMultiVornChannels());
  m_app->SaveMultiVornChannels(sources, channels, 2);
  // Both arrays need room for the saved count, as the call takes no size.
  std::uint8_t s[2];
  std::uint16_t c[2];
  EXPECT_EQ(m_app->GetSavedMultiVornChannels(s, c), 2);
  EXPECT_EQ(s[1], 5);
  EXPECT_EQ(c[1], 9);
}
