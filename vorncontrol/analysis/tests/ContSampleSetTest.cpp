#include "AnalysisFixture.h"

#include "vorncontrol/analysis/ContMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace analysistest {
namespace {

using vdp_param::GAIN;

constexpr std::uint16_t kFour = 4;

using Packet = HeapVdp;

// A continuous block of channels blocks of n samples, sample i of channel c
// being value(c, i); the length may count other channels than the header.
Packet block(std::uint8_t source, std::uint16_t channels, std::uint16_t n, std::uint64_t ts,
             const std::function<float(std::uint16_t, std::uint16_t)>& value, std::uint16_t lengthChannels = 0) {
  const std::uint16_t held = lengthChannels ? lengthChannels : channels;
  Packet p(VDPTYPE_ANALOG_DEMUX_CONT, source, channels, std::uint16_t(held * n * 2));
  p.header().m_cSubType = std::uint8_t(n & 0xFF);
  p.header().m_cExtra = std::uint8_t(n >> 8);
  p.header().m_ts = ts;
  for (std::uint16_t c = 1; c <= held; ++c)
    for (std::uint16_t i = 0; i < n; ++i) p.floats()[std::size_t(c - 1) * n + i] = value(c, i);
  return p;
}

float channelValue(std::uint16_t c, std::uint16_t i) { return float(c) * 0.1f + float(i) * 1e-4f; }

class ContSampleSetTest : public AnalysisFixture {
 protected:
  void SetUp() override {
    AnalysisFixture::SetUp();
    Define(deviceCodes(), kFour);
    Feed(testsupport::cmdOf(0, 0, vdp_param::TIMESTAMP_FREQ, 40000.0));
  }
  // The set of SPKC, collecting stores of capacity samples, its analyses
  // sending nothing.
  ContSampleSet* Collecting(std::uint32_t capacity) {
    ContSampleSet* set = m_app->GetContMgr().GetSampleSet(kSPKC);
    EXPECT_NE(set, nullptr);
    set->GetOptions()->m_bDoAutoGain = false;
    set->GetOptions()->m_bDoAutoThresh = false;
    set->GetOptions()->m_dCollectForSecs = capacity / 40000.0;
    set->StartCollection(0, false);
    EXPECT_EQ(set->GetSampleSetSize(), capacity);
    return set;
  }
  int Add(const Packet& p) { return m_app->GetContMgr().AddContinuousData(p.vdp(), p.size); }
  const float* Samples(ContSampleSet* set, std::uint16_t ch) {
    const std::byte* record = set->GetChannelRecord(ch);
    return record ? reinterpret_cast<const float*>(record + 16) : nullptr;
  }
};

TEST_F(ContSampleSetTest, GapsBetweenBlocksOfASource) {
  struct Step {
    std::uint64_t ts;
    int gap;
  };
  // 100 samples a block at 40 kHz on a 40 kHz clock: each block expects the
  // next 100 ticks later; a late block restarts the expectation.
  const Step steps[] = {{1000, 0}, {1100, 0}, {1350, 150}, {1450, 0}, {1500, -50}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ts);
    EXPECT_EQ(Add(block(kSPKC, kFour, 100, s.ts, channelValue)), s.gap);
  }
  // Another source keeps its own expectation; acquisition start forgets both.
  EXPECT_EQ(Add(block(kFP, kFour, 100, 7, channelValue)), 0);
  m_app->GetContMgr().ClearTimestampRecords();
  EXPECT_EQ(Add(block(kSPKC, kFour, 100, 90000, channelValue)), 0);
}

TEST_F(ContSampleSetTest, StoresSizedFromTheSamplingRate) {
  ContSampleSet* set = m_app->GetContMgr().GetSampleSet(kSPKC);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetSampleSetSize(), 400000u);
  EXPECT_EQ(set->GetOptions()->m_wNumChannels, kFour);
  set->GetOptions()->m_dCollectForSecs = 2.5;
  set->StartCollection(0, false);
  EXPECT_EQ(set->GetSampleSetSize(), 100000u);
  EXPECT_EQ(m_safe.PostedCount(sampleset_hint::kSnapshotChanged, kSPKC, 0), 1);
  EXPECT_EQ(m_app->GetContMgr().GetSampleSet(99), nullptr);
  EXPECT_EQ(m_lines.Count("SampleSet requested for nonexistant srcid."), 1);
}

TEST_F(ContSampleSetTest, LockedChannelsTakeNothingAndTheRestCompleteAsARun) {
  m_app->LockedChannels()[kSPKC] = {1, 2};
  ContSampleSet* set = Collecting(150);
  EXPECT_EQ(set->GetCollectionState(1), 0);
  Add(block(kSPKC, kFour, 100, 0, channelValue));
  EXPECT_EQ(set->GetChannelRecord(1), nullptr);
  ASSERT_NE(Samples(set, 3), nullptr);
  EXPECT_EQ(Samples(set, 3)[5], channelValue(3, 5));
  EXPECT_EQ(Samples(set, 4)[99], channelValue(4, 99));
  EXPECT_EQ(set->GetCount(3), 100u);
  EXPECT_EQ(set->GetCollectionState(3), 1);
  // The second block overruns the store: its first 50 samples are kept and
  // channels 3 and 4 complete together.
  Add(block(kSPKC, kFour, 100, 100, [](std::uint16_t c, std::uint16_t i) { return -channelValue(c, i); }));
  EXPECT_EQ(set->GetCount(3), 150u);
  EXPECT_EQ(Samples(set, 4)[149], -channelValue(4, 49));
  EXPECT_EQ(set->GetCollectionState(3), 2);
  EXPECT_EQ(set->GetCollectionState(4), 2);
  EXPECT_EQ(set->GetCollectionState(0), 2);
  ASSERT_TRUE(WaitUntil([&] { return set->IsChannelAnalysed(3) && set->IsChannelAnalysed(4); }));
  ASSERT_TRUE(WaitUntil([&] { return !set->AreAnalysesRunning(); }));
  EXPECT_FALSE(set->IsChannelAnalysed(1));
  // The record's header names the channel.
  const VDPHeader* h = reinterpret_cast<const VDPHeader*>(set->GetChannelRecord(4));
  EXPECT_EQ(h->m_cType, 62);
  EXPECT_EQ(h->m_wChannel, 4);
  // A collected set takes no more.
  Add(block(kSPKC, kFour, 100, 200, channelValue));
  EXPECT_EQ(set->GetCount(3), 150u);
}

TEST_F(ContSampleSetTest, SuspendedSetTakesNothing) {
  ContSampleSet* set = Collecting(1000);
  set->SetSuspended(true);
  Add(block(kSPKC, kFour, 100, 0, channelValue));
  EXPECT_EQ(set->GetCount(1), 0u);
  set->SetSuspended(false);
  Add(block(kSPKC, kFour, 100, 100, channelValue));
  EXPECT_EQ(set->GetCount(1), 100u);
}

// Packets that do not fit the set are dropped and counted, logged once,
// and nothing reads past them (each sits in a heap block of its own size).
TEST_F(ContSampleSetTest, MisfittingPacketsAreDroppedAndCounted) {
  ContSampleSet* set = Collecting(1000);
  struct Case {
    const char* name;
    Packet packet;
    std::size_t bytes;  // 0: the packet's size
    bool taken;
  };
  Case cases[] = {
      {"more channels than the set", block(kSPKC, 5, 100, 0, channelValue), 0, false},
      {"fewer channels", block(kSPKC, 2, 100, 0, channelValue), 0, false},
      {"no channels", block(kSPKC, 0, 100, 0, channelValue, 1), 0, false},
      {"another source", block(kFP, kFour, 100, 0, channelValue), 0, false},
      {"a length past the packet's end", block(kSPKC, kFour, 100, 0, channelValue), 64, false},
      {"too short for one sample a channel", block(kSPKC, kFour, 0, 0, channelValue, 1), 0, true},
      {"fits", block(kSPKC, kFour, 10, 0, channelValue), 0, true},
  };
  std::uint64_t dropped = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t bytes = c.bytes ? c.bytes : c.packet.size;
    bool taken = false;
    EXPECT_NO_THROW(taken = set->AddContinuousBlock(c.packet.vdp(), bytes));
    EXPECT_EQ(taken, c.taken);
    dropped += !c.taken;
    EXPECT_EQ(set->GetDroppedPackets(), dropped);
  }
  EXPECT_EQ(set->GetCount(1), 10u);
  EXPECT_EQ(m_lines.Count("dropped a packet"), 1);
  // Through the manager, as the tick hands them.
  EXPECT_NO_THROW(Add(block(kSPKC, 7, 10, 0, channelValue)));
  EXPECT_EQ(set->GetDroppedPackets(), dropped + 1);
}

TEST_F(ContSampleSetTest, GainChangeRescalesTheCollectedSamples) {
  ContSampleSet* set = Collecting(1000);
  Add(block(kSPKC, kFour, 100, 0, channelValue));
  // Through the application's gain request: the stored gain 1 becomes 2.
  Feed(testsupport::cmdOf(kSPKC, 3, GAIN, 1.0f));
  ASSERT_TRUE(m_app->ApplyGainAndThreshold(kSPKC, 3, 2.0f, 0, kSPKT, 0, 0, false, false));
  EXPECT_FLOAT_EQ(Samples(set, 3)[10], 2 * channelValue(3, 10));
  EXPECT_FLOAT_EQ(Samples(set, 2)[10], channelValue(2, 10));
  const CPeakHistogram& h = set->GetPeakHistogram(3);
  EXPECT_TRUE(h.m_bValid);
  EXPECT_FLOAT_EQ(h.m_fMax, 2 * channelValue(3, 99));
  // Halved directly; a channel without data reports false.
  EXPECT_TRUE(set->OnGainChange(3, 0.5f));
  EXPECT_FLOAT_EQ(Samples(set, 3)[10], channelValue(3, 10));
  set->Reset(0);
  EXPECT_FALSE(m_app->GetContMgr().OnGainChange(kSPKC, 3, 2.0f) && set->GetCount(3) != 0);
  EXPECT_FALSE(m_app->GetContMgr().OnGainChange(kFP, 3, 2.0f));
}

// The first analysis of a channel flags a gain change above 5 percent. The
// test analyses a half-filled store itself, where no tick is waited for.
TEST_F(ContSampleSetTest, FirstAnalysisFlagsGainChangesAboveFivePercent) {
  struct Case {
    const char* name;
    float peak;  // the largest sample: 0.7 / (new gain / 2)
    bool flagged;
  };
  const Case cases[] = {{"2.08: 4 percent", 0.7f / 1.04f, false},
                        {"2.12: 6 percent", 0.7f / 1.06f, true},
                        {"all zero: the auto gain fails", 0.0f, true}};
  // The demo's chain has no gain stage of its own: the head takes the gain.
  struct HeadGainSet : ContSampleSet {
    explicit HeadGainSet(CVornControlApp& app) : ContSampleSet(app) { m_idGainSrc = kWB; }
  };
  NoTickWaits noTicks;
  HeadGainSet owned(*m_app);
  ContSampleSet* set = &owned;
  set->Configure(kSPKC, kFour, 1, 200);
  ASSERT_TRUE(set->Init());
  set->GetOptions()->m_bDoAutoGain = true;
  set->GetOptions()->m_bDoAutoThresh = false;
  set->GetOptions()->m_dCollectForSecs = 200 / 40000.0;
  Feed(testsupport::cmdOf(kWB, 0, GAIN, 2.0f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set->StartCollection(0, false);
    Packet p = block(kSPKC, kFour, 100, 0, [&](std::uint16_t, std::uint16_t i) { return i % 2 ? c.peak : -c.peak; });
    set->AddContinuousBlock(p.vdp(), p.size);
    ASSERT_EQ(set->GetCount(1), 100u);
    set->AnalyseChannels(1);
    EXPECT_EQ(set->HasGainChanged(), c.flagged);
    EXPECT_TRUE(set->IsChannelAnalysed(1));
    set->Reset(0);
  }
}

TEST_F(ContSampleSetTest, SetsFollowTheTopology) {
  ContMgr& mgr = m_app->GetContMgr();
  ASSERT_NE(mgr.GetSampleSet(kSPKC), nullptr);
  ASSERT_NE(mgr.GetSampleSet(kFP), nullptr);
  std::vector<std::uint8_t> ids;
  EXPECT_EQ(mgr.GetSourceIds(ids), 2u);
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{kSPKC, kFP}));
  EXPECT_FALSE(mgr.SyncWithTopology(m_app->GetTopology()));
  // Redefined with 16 channels: the sets go, and come back with 16.
  m_app->InitSession();
  Define(deviceCodes(), 16);
  EXPECT_TRUE(mgr.SyncWithTopology(m_app->GetTopology()));
  EXPECT_EQ(mgr.GetSourceIds(ids), 0u);
  ContSampleSet* set = mgr.GetSampleSet(kSPKC);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetOptions()->m_wNumChannels, 16);
  // A trodality change replaces the set on the next request.
  SetTrodality(kSPKC, 4);
  ContSampleSet* tetrodes = mgr.GetSampleSet(kSPKC);
  ASSERT_NE(tetrodes, nullptr);
  EXPECT_EQ(tetrodes->GetTrodality(), 4);
  mgr.RemoveSampleSet(0);
  EXPECT_EQ(mgr.GetSourceIds(ids), 0u);
}

}  // namespace
}  // namespace analysistest
