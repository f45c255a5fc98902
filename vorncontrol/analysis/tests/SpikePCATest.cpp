// A spike set's principal components: the analysis that computes them, the
// SORT_PCA request byte for byte, the PCA channel of trodes, the echo that
// replaces them, the discriminant directions of a sorted channel, the
// user's commands over every trode, and the threads that compute them.

#include "SpikeAnalysisSupport.h"

#include "vornlib/packets/RequestSender.h"
#include "vornlib/pools/ClientCxn.h"
#include "vornlib/sorting/Sorter.h"

#include <thread>

namespace spiketest {
namespace {

using SpikePCATest = SpikeAnalysisFixture;

// Acknowledges each definition request into the mirror, as the server's
// echo leaves it there for the sorter the set rebuilds.
class MirrorSender : public RequestSender {
 public:
  explicit MirrorSender(VDPStateMachine& mirror) : m_mirror(mirror) {}
  int SendRequest(const VDPHeader* request) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(request);
    Bytes ack(b, b + vdp::sizeBytes(b));
    ack[vdp_layout::kSubType] = VDPSUBTYPE_ACK;
    m_mirror.Write(testsupport::hdr(ack));
    return 0;
  }
  void BeginTransaction(std::uint8_t, std::uint16_t) override {}
  void EndTransaction(std::uint8_t, std::uint16_t) override {}

 private:
  VDPStateMachine& m_mirror;
};

// Template units 1..units on single channel ch, each from the snapshot
// spikes the set holds with that unit byte, defined in the mirror.
void DefineTemplatesInMirror(CVornControlApp& app, SpikeSampleSet& set, std::uint16_t ch, int units) {
  std::vector<Bytes> spikes;
  std::vector<int> unitOf;
  {
    auto stores = set.LockStores();
    for (std::uint32_t i = 0; i < set.GetStoreCount(ch, true); ++i) {
      const std::uint8_t* p = set.GetSpike(ch, i, true);
      spikes.emplace_back(p, p + set.GetTrodeSpikeBytes());
      unitOf.push_back(p[vdp_layout::kUnit]);
    }
  }
  MirrorSender sender(app.GetStateMachine());
  for (int u = 1; u <= units; ++u) {
    std::unique_ptr<UnitInfo> info =
        CreateUnitInfo(sort_method::kTemplate, kSPK, ch, std::uint8_t(u), 1, set.GetSamplesPerSpike());
    ASSERT_NE(info, nullptr);
    for (std::size_t i = 0; i < spikes.size(); ++i)
      if (unitOf[i] == u) info->m_spikes.emplace_back(spikes[i]);
    ASSERT_TRUE(info->ComputeFromSpikes());
    ASSERT_EQ(info->SendDefinition(sender), 0);
  }
}

// The snapshot's unit bytes of ch: units 1 and 2 on the first sorted spikes.
void KeepSortedSpikes(SpikeSampleSet& set, std::uint16_t ch, std::uint32_t sorted) {
  auto stores = set.LockStores();
  for (std::uint32_t i = 0; i < set.GetStoreCount(ch, true); ++i)
    set.GetSpike(ch, i, true)[vdp_layout::kUnit] = i < sorted ? std::uint8_t(1 + i % 2) : std::uint8_t(0);
}

// As the set does: a PCA thread may still be writing the record.
void ClearPCA(SpikeSampleSet& set, std::uint16_t ch) {
  SpikePCA& pca = *set.GetPCA(ch);
  std::lock_guard g(pca.m_lock);
  pca.Clear();
}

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

TEST_F(SpikePCATest, LDAOfASortedSingleChannel) {
  struct Case {
    const char* name;
    std::uint16_t ch;  // each case its own, so the mirror's units stay apart
    int trodality;
    int sorterUnits;  // templates defined in the mirror
    std::uint32_t sorted;  // snapshot spikes with a unit
    bool refuse;
    bool sent;
    bool result;
  };
  const Case cases[] = {
      {"two units, 200 sorted spikes", 1, 1, 2, 200, false, true, true},
      {"two units, 100 sorted spikes", 2, 1, 2, 100, false, true, true},
      {"two units, 99 sorted spikes: the plain PCA back", 3, 1, 2, 99, false, false, false},
      {"one unit in the sorter", 4, 1, 1, 200, false, false, false},
      {"a refused SORT_PCA", 5, 1, 2, 200, true, true, false},
      {"a tetrode", 1, 4, 2, 200, false, false, false},
  };
  Feed(testsupport::cmdOf(kSPK, 0, vdp_param::SORT_METHOD, std::int32_t(sort_method::kTemplate)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t ch = c.ch;
    auto set = MakeSet(c.trodality, 200);
    FillSnapshot(*set, 200, {}, true);
    if (c.trodality == 1) {
      ASSERT_NO_FATAL_FAILURE(DefineTemplatesInMirror(*m_app, *set, ch, c.sorterUnits));
      KeepSortedSpikes(*set, ch, c.sorted);
    }
    m_responder->Refuse(c.refuse ? vdp_param::SORT_PCA : std::uint16_t(0xFFFF));
    ClearRecords();
    EXPECT_EQ(set->ComputeLDA(ch), c.result);
    const std::vector<Bytes> sent = PCARequests();
    EXPECT_EQ(m_safe.PostedCount(spikeset_hint::kPCAChanged, kSPK, ch), c.result ? 1 : 0);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    const SpikePCA& pca = *set->GetPCA(ch);
    if (c.sent) {
      const Bytes& r = sent[0];
      EXPECT_EQ(le16(r, 8), ch);
      EXPECT_EQ(r[16], 3);
      EXPECT_EQ(le16(r, 18), 32);
      EXPECT_EQ(le16(r, 20), 0);  // PCA channel 0
      EXPECT_EQ(le16(r, vdp_layout::kLengthWords), (3 * 32 * 4 + 8) / 2);
      ASSERT_EQ(pca.GetComponentCount(), 3u);
      for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 32; ++i)
          ASSERT_EQ(floatAt(r, 24 + 4 * std::size_t(row * 32 + i)), pca.GetComponent(row)[std::size_t(i)]);
      // The first row tells the two units apart far beyond their spread.
      double sum[2] = {0, 0}, sq[2] = {0, 0};
      int n[2] = {0, 0};
      auto stores = set->LockStores();
      for (std::uint32_t i = 0; i < c.sorted; ++i) {
        const std::uint8_t* spike = set->GetSpike(ch, i, true);
        double dot = 0;
        for (std::size_t k = 0; k < 32; ++k) dot += pca.GetComponent(0)[k] * sampleOf(spike, k);
        const int u = spike[vdp_layout::kUnit] - 1;
        sum[u] += dot;
        sq[u] += dot * dot;
        ++n[u];
      }
      const double m0 = sum[0] / n[0], m1 = sum[1] / n[1];
      const double spread = std::sqrt((sq[0] - n[0] * m0 * m0 + sq[1] - n[1] * m1 * m1) / (n[0] + n[1] - 2));
      EXPECT_GT(std::abs(m0 - m1), 10 * spread);
    } else if (c.trodality == 1 && c.sorterUnits > 1) {
      // The 3-component PCA of the whole snapshot, as a plain computation gives it.
      SpikePCA plain;
      {
        auto stores = set->LockStores();
        const std::size_t bytes = set->GetStoreCount(ch, true) * set->GetTrodeSpikeBytes();
        ASSERT_EQ(plain.ComputeConcatenated(std::span(set->GetSpikeStore(ch, true), bytes),
                                            int(set->GetStoreCount(ch, true)), 3, 0, false),
                  0);
      }
      ASSERT_EQ(pca.GetComponentCount(), 3u);
      for (int row = 0; row < 3; ++row) EXPECT_TRUE(std::ranges::equal(pca.GetComponent(row), plain.GetComponent(row)));
    } else {
      EXPECT_FALSE(set->HasPCA(ch));  // nothing computed
    }
  }
}

// The application connected to the test's own pools, so that the data
// timer's period is the one it runs with; the trodes' PCA hints take the
// pauses the case gives, in order, so that the command's time passes as the
// case says.
class SpikePCACommandTest : public SpikeAnalysisFixture {
 protected:
  class PausingFrame : public analysistest::ThreadSafeFrame<clienttest::RecordingFrame> {
   public:
    void PostNotify(int code, std::uint8_t source, std::uint16_t channel) override {
      if (code == spikeset_hint::kPCAChanged) {
        if (onPCAHint) onPCAHint(channel);
        const std::size_t k = hintsSeen++;
        if (k < pausesMs.size()) std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[k]));
      }
      ThreadSafeFrame::PostNotify(code, source, channel);
    }
    // Set while no analysis runs.
    std::vector<int> pausesMs;
    std::atomic<std::size_t> hintsSeen{0};
    std::function<void(std::uint16_t)> onPCAHint;
  };
  struct Pump {
    std::size_t requests;  // SORT_PCA requests written by then
    int state;             // the set's overall analysis state
    int messages;          // 32962 posted by then
    double elapsedMs;      // since just before the command, on the test's clock
  };

  void SetUp() override {
    ClientFixture::SetUp();
    m_app = std::make_unique<CVornControlApp>(m_pausing, kReplyPolls);
    Define();
  }
  void TearDown() override {
    m_app.reset();
    ClientFixture::TearDown();
  }
  void Connect() {
    ASSERT_TRUE(m_main.Open("Main", 1 << 16, true, true));
    ASSERT_EQ(m_mainCxn.Open("Main", true, true), 0);
    ASSERT_EQ(m_configCxn.Open("Config", false, true), 0);
    m_app->AttachPools(m_mainCxn, m_configCxn);
  }
  // Spikes of two shapes on the given single channels only, units 1 and 2.
  void FillChannels(SpikeSampleSet& set, const std::vector<std::uint16_t>& channels, int count) {
    Lcg noise(9);
    set.GetSpikeOptions()->m_eSnapshotMode = 2;
    set.StartCollection(0, false);
    for (int i = 0; i < count; ++i)
      for (const std::uint16_t ch : channels)
        set.AddSpike(hdrOf(shapedSpikeVdp({.channel = ch, .unit = std::uint8_t(1 + i % 2), .shape = i % 2}, i, noise)));
    set.TakeSnapshot(0, false);
  }
  // Each pump of the application's, as the command leaves things then.
  void RecordPumps(SpikeSampleSet& set) {
    m_pumps.clear();
    m_lastPumpCount = m_app->GetPumpCount();
    m_pausing.tick = [this, &set] {
      if (m_app->GetPumpCount() == m_lastPumpCount) return;  // a request's wait, not the command
      m_lastPumpCount = m_app->GetPumpCount();
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - m_commandStart;
      m_pumps.push_back({PCARequests().size(), set.GetAnalysisState(0),
                         m_pausing.MessageCount(kMsgSnapshotStateChanged), elapsed.count()});
    };
  }

  PausingFrame m_pausing;
  DataPool m_main;
  ClientCxn m_mainCxn;
  ClientCxn m_configCxn;
  std::vector<Pump> m_pumps;
  std::uint64_t m_lastPumpCount = 0;
  std::chrono::steady_clock::time_point m_commandStart;
};

TEST_F(SpikePCACommandTest, CommandsOverEveryTrodeComputeThoseWithSpikesAndLetTheDisplayBreathe) {
  struct Case {
    const char* name;
    bool lda;
    bool connect;      // the tick period 100 ms; else 0
    std::vector<int> pausesMs;  // at the trodes' hints, in order
    bool otherThread;           // the command off the GUI thread
    // Trodes computed by each pump. With a period, a machine slow enough to
    // take the period over the first trode alone may pump after it too; no
    // pump ever comes before the period has passed.
    std::vector<std::size_t> pumpedAfter;
  };
  const Case cases[] = {
      {"PCA, no tick period: after every trode", false, false, {}, false, {1, 2, 3}},
      {"LDA, no tick period: after every trode", true, false, {}, false, {1, 2, 3}},
      {"PCA, 100 ms period passed at the second trode: after it and the third", false, true, {0, 150}, false, {2, 3}},
      {"LDA, 100 ms period passed at the second trode: after it and the third", true, true, {0, 150}, false, {2, 3}},
      {"PCA off the GUI thread: never", false, false, {}, true, {}},
  };
  const std::vector<std::uint16_t> channels = {3, 7, 20};
  Feed(testsupport::cmdOf(kSPK, 0, vdp_param::SORT_METHOD, std::int32_t(sort_method::kTemplate)));
  bool connected = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.connect && !connected) {
      ASSERT_NO_FATAL_FAILURE(Connect());
      connected = true;
    }
    ASSERT_EQ(m_app->GetTickPeriodMs(), connected ? 100u : 0u);
    auto set = MakeSet(1, 120);
    FillChannels(*set, channels, 120);
    // The same units each case: the mirror's definitions are replaced.
    for (const std::uint16_t ch : channels) ASSERT_NO_FATAL_FAILURE(DefineTemplatesInMirror(*m_app, *set, ch, 2));
    ClearRecords();
    m_pausing.Clear();
    m_pausing.pausesMs = c.pausesMs;
    m_pausing.hintsSeen = 0;
    // The request went out with the trode's record free: another thread
    // (the tick's echo) may take it.
    std::vector<std::uint16_t> heldAtHint;
    m_pausing.onPCAHint = [&](std::uint16_t ch) {
      std::recursive_mutex& record = set->GetPCA(ch)->m_lock;
      std::thread probe([&] {
        if (record.try_lock()) record.unlock();
        else heldAtHint.push_back(ch);
      });
      probe.join();
    };
    RecordPumps(*set);
    m_commandStart = std::chrono::steady_clock::now();
    bool ok = false;
    if (c.otherThread) {
      std::thread other([&] { ok = c.lda ? set->CalculateLDA(0) : set->CalculatePCA(0); });
      other.join();
    } else {
      ok = c.lda ? set->CalculateLDA(0) : set->CalculatePCA(0);
    }
    m_pausing.pausesMs.clear();
    m_pausing.tick = nullptr;
    m_pausing.onPCAHint = nullptr;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(heldAtHint.empty());
    std::vector<std::uint16_t> computed;
    for (const Bytes& r : PCARequests()) computed.push_back(le16(r, 8));
    EXPECT_EQ(computed, channels);
    for (const std::uint16_t ch : channels) EXPECT_EQ(m_pausing.PostedCount(spikeset_hint::kPCAChanged, kSPK, ch), 1);
    std::vector<std::size_t> pumpedAfter;
    for (const Pump& p : m_pumps) {
      pumpedAfter.push_back(p.requests);
      EXPECT_EQ(p.state, 1);     // still running
      EXPECT_EQ(p.messages, 1);  // its start posted
      if (c.connect) {
        EXPECT_GT(p.elapsedMs, 100.0);
      }
    }
    if (c.connect && !pumpedAfter.empty() && pumpedAfter.front() == 1) pumpedAfter.erase(pumpedAfter.begin());
    EXPECT_EQ(pumpedAfter, c.pumpedAfter);
    EXPECT_EQ(set->GetAnalysisState(0), 0);
    EXPECT_EQ(m_pausing.MessageCount(kMsgSnapshotStateChanged), 2);
    EXPECT_TRUE(m_pausing.prompts.empty());
  }
}

TEST_F(SpikePCACommandTest, CommandsWithoutASnapshotSaySo) {
  struct Case {
    const char* name;
    bool lda;
    std::uint16_t ch;
    const char* prompt;
    int messages;  // 32962: channel 0 runs as a command over every trode
  };
  const Case cases[] = {
      {"PCA of every trode", false, 0, "You must take a spike snapshot before calculating PCA.", 2},
      {"LDA of every trode", true, 0, "You must take a spike snapshot before calculating LDA.", 2},
      {"PCA of channel 4", false, 4, "You must take a spike snapshot before calculating PCA.", 0},
      {"LDA of channel 4", true, 4, "You must take a spike snapshot before calculating LDA.", 0},
  };
  auto empty = MakeSet(1, 100);
  // Another channel's spikes do not count for channel 4.
  auto other = MakeSet(1, 100);
  FillChannels(*other, {9}, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpikeSampleSet* set = c.ch == 0 ? empty.get() : other.get();
    m_pausing.prompts.clear();
    m_pausing.Clear();
    ClearRecords();
    const int state = set->GetAnalysisState(0);
    EXPECT_FALSE(c.lda ? set->CalculateLDA(c.ch) : set->CalculatePCA(c.ch));
    EXPECT_EQ(m_pausing.prompts, std::vector<std::string>{c.prompt});
    EXPECT_EQ(m_pausing.MessageCount(kMsgSnapshotStateChanged), c.messages);
    // One channel leaves the overall state alone; all channels end at 0.
    EXPECT_EQ(set->GetAnalysisState(0), c.ch == 0 ? 0 : state);
    EXPECT_TRUE(PCARequests().empty());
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
  ClearPCA(*set, 7);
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
    ClearPCA(*set, 1);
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
