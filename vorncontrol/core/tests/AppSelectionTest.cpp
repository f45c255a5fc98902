/*
 * Checks how the current source, channel, unit and data pool follow one another, and whom the
 * application tells. A selection updates the application's own state, then reaches the frame as
 * hints and the server as requests. A source must come from a completed dump before it can become
 * current. Selecting what is already current is silent, so the tests clear their records and then
 * look for the absence of messages too.
 */
#include "vorncontrol/core/CVornControlApp.h"

#include "vornlib/os/PresenceLock.h"

#include "ClientFixture.h"

using namespace clienttest;
using namespace vdp_param;

namespace {

class AppSelection : public ClientFixture {};

}  // namespace

TEST_F(AppSelection, NothingIsCurrentBeforeTheFirstDump) {
  // The topology is fed without the begin and end markers of a dump, so the sources are known but
  // no dump has completed.
  Feed(demoTopology(deviceCodes()));
  m_app->RebuildSourceLists();
  m_app->SetCurrentSource(kSPKC);
  EXPECT_EQ(m_app->GetCurrentSource(), 0);
  EXPECT_TRUE(m_frame.hints.empty());
}

TEST_F(AppSelection, AContinuousSourceMakesItsChainsSpikeSourceCurrent) {
  Define();
  m_app->SetCurrentSource(kSPKC);
  EXPECT_EQ(m_app->GetCurrentSource(), kSPKC);
  EXPECT_EQ(m_app->GetCurrentKind(), 3);
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(0), kSPKC);
  // Kinds 0 and 3 both lead to the continuous source, while kind 1 takes the spike source found
  // along its chain.
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(3), kSPKC);
  EXPECT_EQ(m_app->GetCurrentSourceOfKind(1), kSPK);  // the thresholder is not listed
  EXPECT_EQ(m_frame.m_vrcOptions.m_idCurrSrc, kSPKC);
  EXPECT_EQ(m_frame.m_vrcOptions.m_idCurrSrcForChanType[1], kSPK);
  EXPECT_EQ(m_frame.Codes(), std::vector<int>{vorn_notify::kCurrentSource});
  m_app->SetCurrentSource(kSPKC);
  EXPECT_EQ(m_frame.hints.size(), 1u);
}

TEST_F(AppSelection, SelectingTheSortedChannelMovesTheChainAndKeepsTheUnitInRange) {
  Define();
  SetTrodality(kSPK, 4);
  // The units are stored on channel 5, the first of the trode 5 to 8. Channel 6 belongs to the
  // same trode and so has these two units, which is why current unit 3 drops to 2.
  SetUnits(kSPK, 5, 2);
  m_app->SetCurrentSource(kSPK);
  m_app->SetCurrentUnit(3);
  ClearRecords();

  EXPECT_TRUE(m_app->SelectSourceChannel(kSPK, 6));
  EXPECT_EQ(m_app->GetCurrentUnit(), 2);
  EXPECT_EQ(Sends(), (std::vector<Sent>{cmd(SELECT_SRCCHAN, kSPK, 6), cmd(SELECT_SRCCHAN, kSPKC, 6),
                                        cmd(SELECT_SRCCHAN, kWB, 6), cmd(SELECT_UNIT, kSPK, 6, 2)}));
  EXPECT_EQ(m_frame.Count(vorn_notify::kCurrentChannel), 1);
  // The unit's hint comes before the channel's, although the server hears of the channels first.
  EXPECT_EQ(m_frame.hints.front(), (Hint{vorn_notify::kCurrentUnit, PackHintArgument(kSPK, 6), true}));
  for (const std::uint8_t s : {kSPK, kSPKC, kWB}) EXPECT_EQ(m_app->GetCurrentChannel(s), 6) << int(s);

  ClearRecords();
  EXPECT_FALSE(m_app->SelectSourceChannel(kSPK, 6));
  EXPECT_TRUE(Sends().empty());
  EXPECT_EQ(m_frame.Count(vorn_notify::kCurrentChannel), 0);
}

TEST_F(AppSelection, AClientThatIsNotTheMasterTellsTheServerNothing) {
  Define();
  bool existed = false;
  // While this lock exists the application counts as a network client, so it must live to the end
  // of the test. The selection still works locally and still notifies the frame.
  auto netClient = os::PresenceLock::create("VornusIsClient", existed);
  ASSERT_TRUE(netClient.ok());
  SetUnits(kSPK, 2, 3);
  m_app->SelectSourceChannel(kSPK, 2);
  EXPECT_EQ(m_app->GetCurrentChannel(kSPK), 2);
  EXPECT_EQ(m_app->GetCurrentUnit(), 1);
  EXPECT_EQ(m_frame.Count(vorn_notify::kCurrentChannel), 1);
  EXPECT_TRUE(Sends().empty());

  // The override makes this client the master again although the lock is still held.
  m_frame.m_options.m_bMasterModeOverride = true;
  m_app->SelectUnit(2, 3);
  EXPECT_EQ(Sends(), (std::vector<Sent>{cmd(SELECT_UNIT, kSPK, 2, 3)}));
}

TEST_F(AppSelection, AContinuousChannelMovesEverySourceOfItsChain) {
  Define(deviceCodes(), kChannels, true);
  m_app->SelectSourceChannel(kSPKC, 9);
  for (const std::uint8_t s : {kSPKC, kSPK, kSPKT, kWB, kFP}) EXPECT_EQ(m_app->GetCurrentChannel(s), 9) << int(s);
}

TEST_F(AppSelection, PoolAndHighlightedSpikeAreBroadcastOnChange) {
  m_app->SetCurrentDataPool(2);
  EXPECT_EQ(m_app->GetCurrentDataPool(), 2);
  // The highlighted spike is already -1, so this call sends no hint and only the 7 is broadcast.
  m_app->SetHighlightedSpike(-1);
  m_app->SetHighlightedSpike(7);
  EXPECT_EQ(m_frame.Codes(), (std::vector<int>{vorn_notify::kCurrentDataPool, vorn_notify::kHighlightedSpike}));
}
