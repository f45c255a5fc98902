// Spike snapshots of the client against the real server on the demo
// (Emulo -> Divaro -> Crestal -> Sortiva, the sorted spikes in "Main").

#include "vorncontrol/analysis/SpikeMgr.h"

#include "RealServerFixture.h"
#include "support/ChildProcess.h"

#include <string>

namespace {

using namespace clienttest;
using enginetest::DemoTopology;

class SpikeSnapshotServer : public RealServerFixture {
 protected:
  std::uint8_t Sorted() const { return m_demo.Source(DemoTopology::kSorted, 0); }
  std::uint8_t Thresholder() const { return m_demo.Source(DemoTopology::kThreshold, 0); }
  // Element ch - 1 is the state of channel ch, as channels count from 1. The restart test relies
  // on this shift when it sets expected[4] for channel 5.
  static std::vector<int> TrodeStates(SpikeSampleSet& set) {
    std::vector<int> states;
    for (std::uint16_t ch = 1; ch <= set.GetOptions()->m_wNumChannels; ++ch)
      states.push_back(set.GetTrodeCollectionState(ch));
    return states;
  }
};

TEST_F(SpikeSnapshotServer, SnapshotOfTheSortedSpikesFillsEveryTrode) {
  // A threshold inside the noise: spikes on every channel many times a
  // second, so that 500 come soon.
  DemoTopology demo;
  demo.threshold = -0.03f;
  ASSERT_NO_FATAL_FAILURE(StartServer(demo));
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  ASSERT_NO_FATAL_FAILURE(StartData());
  // Data start made the spike sets of the pool's spike sources.
  SpikeSampleSet* set = m_app->FindSpikeSampleSet(Sorted());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetOptions()->m_wNumChannels, m_demo.channels);
  // The later checks build on this size: a full snapshot holds spikes 0 to 499, and each trode has
  // to reach the count of 500.
  ASSERT_EQ(set->GetSampleSetSize(), 500u);
  // The count, not the time-out, ends this collection.
  set->GetSpikeOptions()->m_dSpikeCollectTimeoutSecs = 3600;
  // Channel 0 asks for all trodes at once, and the call hands back the same set that the lookup
  // found.
  ASSERT_EQ(m_app->CollectSnapshot(Sorted(), 0, false, false), set);
  ASSERT_TRUE(m_app->GetSpikeMgr().IsAnyCollecting());
  // State 2 is a trode whose snapshot is taken. One trode still short of its 500 spikes keeps the
  // whole wait going.
  const auto taken = [&] {
    for (std::uint16_t ch = 1; ch <= m_demo.channels; ++ch)
      if (set->GetTrodeCollectionState(ch) != 2) return false;
    return true;
  };
  ASSERT_TRUE(TickUntil(taken, 300000)) << "collected on channel 1: " << set->GetStoreCount(1, false);
  for (std::uint16_t ch = 1; ch <= m_demo.channels; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(set->GetStoreCount(ch, true), 500u);
    // The lock lives to the end of this loop pass, because oldest and newest point into the set's
    // own stores.
    auto stores = set->LockStores();
    const std::uint8_t* oldest = set->GetSpike(ch, 0, true);
    const std::uint8_t* newest = set->GetSpike(ch, 499, true);
    ASSERT_TRUE(oldest && newest);
    EXPECT_EQ(oldest[vdp_layout::kSourceId], Sorted());
    EXPECT_EQ(GetVDPChannel(oldest), ch);
    EXPECT_LT(GetVDPTimestamp(oldest), GetVDPTimestamp(newest));
  }
  EXPECT_FALSE(m_app->GetSpikeMgr().IsAnyCollecting());
  EXPECT_EQ(set->GetDroppedSpikes(), 0u);
  EXPECT_EQ(set->GetSamplesPerSpike(), m_app->GetStateMachine().GetSamplesPerSpike(Sorted(), 0));
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

TEST_F(SpikeSnapshotServer, AnotherProcesssThresholdRestartsThatTrode) {
  ASSERT_NO_FATAL_FAILURE(StartServer(DemoTopology{}));
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  ASSERT_NO_FATAL_FAILURE(StartData());
  SpikeSampleSet* set = m_app->FindSpikeSampleSet(Sorted());
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetThresholderSource(), Thresholder());
  // Without automatic collection the data start took an (empty) snapshot.
  ASSERT_EQ(TrodeStates(*set), std::vector<int>(m_demo.channels, 2));
  // The request comes from a second process, so this client can learn of it only through the
  // server. The text names source, channel 5 and the value -0.3, which the mirror must show
  // afterwards.
  testsupport::ChildProcess request(
      SYNAPTRA_REQUEST, {"threshold=" + std::to_string(Thresholder()) + ",5,-0.3"});
  ASSERT_EQ(request.waitExit(30000), 0);
  std::vector<int> expected(m_demo.channels, 2);
  // Index 4 is channel 5. It falls back from 2 to 1, collecting again, while a change on any other
  // trode would make the vectors differ.
  expected[4] = 1;
  EXPECT_TRUE(TickUntil([&] { return TrodeStates(*set) == expected; }));
  EXPECT_EQ(m_app->GetStateMachine().GetThreshold(Thresholder(), 5), -0.3f);
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

TEST_F(SpikeSnapshotServer, ARedefinedSourceGetsANewSet) {
  DemoTopology after;
  after.channels = 16;
  const std::string afterVrs = m_program.Path() + "/sixteen.vrs";
  ASSERT_TRUE(enginetest::writeDemoVrs(afterVrs, after));
  ASSERT_NO_FATAL_FAILURE(StartServer(DemoTopology{}, SERVER_CONSOLE));
  ASSERT_EQ(m_app->ConnectToServer(), 0);
  SpikeSampleSet* old = m_app->GetSpikeSampleSet(Sorted());
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(old->GetOptions()->m_wNumChannels, 32);

  m_server->writeLine("open " + afterVrs);
  // The first two conditions can hold for the old topology too, so the wait also asks for the new
  // channel count of 16.
  ASSERT_TRUE(TickUntil([&] {
    return m_app->IsDataReady() && m_app->IsTopologyValid() && m_app->GetSourceChannelCount(Sorted()) == 16;
  }));
  ASSERT_TRUE(enginetest::ProgramFolder::WaitForLine(*m_server, "opened " + afterVrs));
  // Find only looks up, while Get makes a missing set. Asking Find first shows that the 32-channel
  // set is gone; after Get there would be a set either way.
  EXPECT_EQ(m_app->FindSpikeSampleSet(Sorted()), nullptr);
  SpikeSampleSet* set = m_app->GetSpikeSampleSet(Sorted());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetOptions()->m_wNumChannels, 16);
  EXPECT_EQ(set->GetSampleSetSize(), 500u);
  EXPECT_EQ(set->GetTrodeCount(), 16);
}

}  // namespace
