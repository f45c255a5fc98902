// A spike set's principal components: the analysis that computes them, the
// SORT_PCA request byte for byte, the PCA channel of trodes, the echo that
// replaces them, and the threads that compute them.

#include "SpikeAnalysisSupport.h"

namespace spiketest {
namespace {

using SpikePCATest = SpikeAnalysisFixture;

TEST_F(SpikePCATest, SortPCARequestCarriesTheTrodesComponentsByteForByte) {
  auto set = MakeSet(1, 200);
  FillSnapshot(*set, 200);
  ClearRecords();
  ASSERT_TRUE(set->ComputePCA(3));
  const std::vector<Bytes> sent = PCARequests();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& r = sent[0];
  const SpikePCA& pca = *set->GetPCA(3);
  ASSERT_EQ(pca.GetComponentCount(), 3u);
  ASSERT_EQ(pca.GetSamplesPerComponent(), 32u);
  EXPECT_EQ(r[vdp_layout::kType], VDPTYPE_CMD);
  EXPECT_EQ(r[vdp_layout::kSubType], VDPSUBTYPE_REQ);
  EXPECT_EQ(r[vdp_layout::kSourceId], set->GetSorterSource());
  EXPECT_EQ(le16(r, vdp_layout::kChannel), vdp_param::SORT_PCA);
  EXPECT_EQ(le16(r, 8), 3);  // the Cmd channel
  EXPECT_EQ(le16(r, vdp_layout::kLengthWords), (3 * 32 * 4 + 8) / 2);
  EXPECT_EQ(r[16], 3);
  EXPECT_EQ(r[17], 0);
  EXPECT_EQ(le16(r, 18), 32);
  EXPECT_EQ(le16(r, 20), 0);  // a single channel: PCA channel 0
  EXPECT_EQ(le16(r, 22), 0);
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 32; ++s)
      ASSERT_EQ(floatAt(r, 24 + 4 * std::size_t(c * 32 + s)), pca.GetComponent(c)[std::size_t(s)]) << c << "," << s;
  EXPECT_EQ(m_safe.PostedCount(spikeset_hint::kPCAChanged, kSPK, 3), 1);

  // The server's echo of the request replaces the trode's PCA with the same rows.
  auto other = MakeSet(1, 200);
  Bytes echo = r;
  echo[vdp_layout::kSubType] = VDPSUBTYPE_ACK;
  ASSERT_TRUE(other->SetTrodePCA(3, echo));
  const SpikePCA& copy = *other->GetPCA(3);
  ASSERT_EQ(copy.GetComponentCount(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::ranges::equal(copy.GetComponent(c), pca.GetComponent(c)));
  EXPECT_FALSE(other->HasPCA(1));
}

TEST_F(SpikePCATest, ARefusedSortPCAGivesFalseWithoutAHint) {
  auto set = MakeSet(1, 200);
  FillSnapshot(*set, 200);
  m_responder->Refuse(vdp_param::SORT_PCA);
  EXPECT_FALSE(set->ComputePCA(1));
  EXPECT_EQ(m_safe.PostedCount(spikeset_hint::kPCAChanged, kSPK, 1), 0);
  EXPECT_FALSE(set->ComputePCA(0));
  auto empty = MakeSet(1, 200);
  EXPECT_FALSE(empty->ComputePCA(1));  // no snapshot
}

TEST_F(SpikePCATest, TetrodePCAChannelFollowsTheTrodalMode) {
  struct Case {
    const char* name;
    int mode;
    std::vector<std::uint16_t> disabled;
    std::vector<float> amplitudes;
    std::uint16_t pcaChannel;
  };
  const Case cases[] = {
      {"mode 0: the first enabled position", 0, {}, {0.5f, 0.5f, 0.5f, 0.5f}, 1},
      {"mode 0: only the third channel enabled", 0, {1, 2, 4}, {0.5f, 0.5f, 0.5f, 0.5f}, 3},
      {"mode 1: the enabled channel of most energy", 1, {}, {0.2f, 0.7f, 0.3f, 0.1f}, 2},
      {"mode 1: the largest one disabled", 1, {2}, {0.2f, 0.7f, 0.3f, 0.1f}, 3},
      {"mode 2: all channels concatenated", 2, {}, {0.5f, 0.5f, 0.5f, 0.5f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint16_t ch = 1; ch <= 4; ++ch) Feed(testsupport::cmdOf(kSPK, ch, vdp_param::ENABLE, std::uint8_t(1)));
    for (std::uint16_t ch : c.disabled) Disable(ch);
    m_safe.m_vrcOptions.m_trodalPCAMode = c.mode;
    auto set = MakeSet(4, 150);
    FillSnapshot(*set, 150, c.amplitudes);
    ClearRecords();
    ASSERT_TRUE(set->ComputePCA(1));
    const std::vector<Bytes> sent = PCARequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(le16(sent[0], 20), c.pcaChannel);
    EXPECT_EQ(set->GetPCA(1)->GetElectrode(), c.pcaChannel);
  }
}

TEST_F(SpikePCATest, SnapshotAnalysisComputesThePCAThenMarksTheTrodeAnalysed) {
  auto set = MakeSet(1, 100);
  FillSnapshot(*set, 100);
  ClearRecords();
  set->StartCollection(5, false);
  Lcg noise(7);
  for (int i = 0; i < 100; ++i) set->AddSpike(hdrOf(shapedSpikeVdp({.channel = 5, .shape = i % 2}, i, noise)));
  // The 100th spike filled the trode: its snapshot runs the analysis.
  ASSERT_TRUE(eventually([&] { return set->IsChannelAnalysed(5); }));
  ASSERT_TRUE(eventually([&] { return !set->AreAnalysesRunning(); }));
  EXPECT_TRUE(set->HasPCA(5));
  EXPECT_FALSE(set->HasPCA(1));
  const std::vector<Bytes> sent = PCARequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(le16(sent[0], 8), 5);
  EXPECT_NE(set->GetFeaturePoint(5, 99), nullptr);
  EXPECT_EQ(SpikeSampleSet::GetRunningSpikeAnalyses(), 0);
}

TEST_F(SpikePCATest, AnalysisDuringAutoConfigurationCancelOnlyMarksTheChannel) {
  auto set = MakeSet(1, 100);
  FillSnapshot(*set, 100);
  ClearRecords();
  EXPECT_THROW(set->AnalyseChannel(0), VornAssertion);
  EXPECT_EQ(SpikeSampleSet::GetRunningSpikeAnalyses(), 0);  // the count came back
  auto empty = MakeSet(1, 100);
  EXPECT_FALSE(empty->AnalyseChannel(1));
  EXPECT_TRUE(PCARequests().empty());
}

TEST_F(SpikePCATest, PCAThreadsComputeEveryTrodeAndAreReapedOnTheNextStart) {
  auto set = MakeSet(1, 100);
  FillSnapshot(*set, 100);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ClearRecords();
    set->StartPCAThreads(true);
    EXPECT_LE(set->GetPCAThreadCount(), std::size_t(kChannels));
    ASSERT_TRUE(eventually([&] { return PCARequests().size() == kChannels; }));
    ASSERT_TRUE(eventually([&] {
      set->StartPCAThreads(false);  // reaps the ended ones, starts none
      return set->GetPCAThreadCount() == 0;
    }));
  }
  // Only trodes without PCA get a thread.
  set->GetPCA(7)->Clear();
  ClearRecords();
  set->StartPCAThreads(false);
  ASSERT_TRUE(eventually([&] { return !PCARequests().empty(); }));
  EXPECT_TRUE(set->HasPCA(7));
  const std::vector<Bytes> sent = PCARequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(le16(sent[0], 8), 7);
  EXPECT_LE(set->GetPCAThreadCount(), std::size_t(kChannels));
}

TEST_F(SpikePCATest, ARepeatingSetKeepsItsThreadCountBounded) {
  auto set = MakeSet(1, 20);
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    set->GetPCA(1)->Clear();
    FillSnapshot(*set, 20);
    set->TakeSnapshot(0, true);  // an analysis thread per trode
    set->StartPCAThreads(true);
    EXPECT_LE(set->GetAnalysisBlocks().size(), std::size_t(kChannels));
    EXPECT_LE(set->GetPCAThreadCount(), std::size_t(kChannels));
    ASSERT_TRUE(eventually([&] { return !set->AreAnalysesRunning(); }));
  }
}

TEST_F(SpikePCATest, ASetDeletedWhileItsPCAThreadsRunIsSafe) {
  for (int round = 0; round < 5; ++round) {
    auto set = MakeSet(1, 300);
    FillSnapshot(*set, 300, {}, false, std::uint32_t(round + 1));
    set->StartPCAThreads(true);
    // The destructor stops and joins them before the trodes go.
    set.reset();
  }
  // A reset stops them as well.
  auto set = MakeSet(1, 300);
  FillSnapshot(*set, 300);
  set->StartPCAThreads(true);
  set->Reset(0);
  EXPECT_EQ(set->GetPCAThreadCount(), 0u);
}

}  // namespace
}  // namespace spiketest
