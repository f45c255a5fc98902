// The spike analysis against the real server on the demo (Emulo -> Divaro
// -> Crestal -> Sortiva, the sorted spikes in "Main"): each trode's PCA
// goes to Sortiva and comes back as its echo, the tetrode lane's PCA
// channel follows the client's option, and an automatic sort leaves the
// sort-quality figures on the server.

#include "AnalysisFixture.h"

#include "vorncontrol/analysis/SpikeMgr.h"
#include "vorncontrol/analysis/SpikeSampleSet.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/sorting/Sorter.h"

#include "RealServerFixture.h"

#include <cstring>

namespace analysistest {
namespace {

using enginetest::DemoTopology;
using namespace vdp_param;

// Connects a client application to a running demo server and offers helpers to take an analysed
// snapshot and to read what the server holds. The application posts through m_safe because
// analyses finish on other threads.
class SpikeAnalysisServer : public RealServerFixture {
 protected:
  // Spikes on every channel many times a second, so that 500 come soon.
  void Connect(DemoTopology demo) {
    demo.threshold = -0.03f;
    // An assertion that fails in a helper leaves only that helper, so each step is wrapped to stop
    // here. The order matters too: the server must run before the client connects, and data starts
    // once the client is there to receive it.
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    m_app = std::make_unique<CVornControlApp>(m_safe, 10000);
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
  }
  // A snapshot of every trode of the source, analysed.
  SpikeSampleSet* Snapshot(std::uint8_t source, bool resetPCA) {
    // Returns null on failure, since a function with a return value cannot use the ASSERT macros;
    // callers assert on the pointer.
    SpikeSampleSet* set = m_app->FindSpikeSampleSet(source);
    EXPECT_NE(set, nullptr);
    if (set == nullptr) return nullptr;
    // A long timeout, so that a collection ends because it is full and not because time ran out.
    set->GetSpikeOptions()->m_dSpikeCollectTimeoutSecs = 3600;
    EXPECT_EQ(m_app->CollectSnapshot(source, 0, false, resetPCA), set);
    const std::uint16_t n = set->GetOptions()->m_wNumChannels;
    const int t = set->GetTrodality();
    // Ticks until each trode's snapshot is collected (state 2) and analysed and no analysis is
    // still running. The loop steps by the trodality and so asks only the first channel of each
    // trode.
    const bool done = TickUntil([&] {
      for (std::uint16_t ch = 1; ch <= n; ch = std::uint16_t(ch + t))
        if (set->GetTrodeCollectionState(ch) != 2 || !set->IsChannelAnalysed(ch)) return false;
      return !set->AreAnalysesRunning();
    }, 300000);
    EXPECT_TRUE(done);
    return done ? set : nullptr;
  }
  // The SORT_PCA the server holds for the channel, as bytes.
  std::vector<std::uint8_t> ServerPCA(std::uint8_t source, std::uint16_t ch) {
    // The lock is held until the bytes are copied, because the found parameter belongs to the
    // state machine. An empty result means the server holds none.
    auto lock = m_app->GetStateMachine().Acquire();
    const VDPHeader* vdp = m_app->GetStateMachine().FindParam(source, ch, SORT_PCA, 0);
    if (vdp == nullptr) return {};
    const auto* b = reinterpret_cast<const std::uint8_t*>(vdp);
    return {b, b + vdp::sizeBytes(b)};
  }
  bool ServerHolds(std::uint8_t source, std::uint16_t ch, std::uint16_t parameter) {
    auto lock = m_app->GetStateMachine().Acquire();
    return m_app->GetStateMachine().FindParam(source, ch, parameter, 0) != nullptr;
  }
  float ServerValue(std::uint8_t source, std::uint16_t ch, std::uint16_t parameter) {
    auto lock = m_app->GetStateMachine().Acquire();
    const VDPHeader* vdp = m_app->GetStateMachine().FindParam(source, ch, parameter, 0);
    // Stays -1 if the parameter is absent, so a missing figure is not mistaken for the zeros some
    // tests expect.
    float v = -1;
    if (vdp != nullptr) std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(vdp) + 16, 4);
    return v;
  }

  ThreadSafeFrame<TimerFrame> m_safe;
};

// Compares the local components with the server's copy value by value, for all eight channels.
TEST_F(SpikeAnalysisServer, EachTrodesPCAGoesToSortivaAndItsEchoKeepsTheRows) {
  DemoTopology demo;
  demo.channels = 8;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  SpikeSampleSet* set = Snapshot(sorted, true);
  ASSERT_NE(set, nullptr);
  // The echo arrives some time after the analysis is done, so wait until every channel has one
  // before reading.
  ASSERT_TRUE(TickUntil([&] {
    for (std::uint16_t ch = 1; ch <= 8; ++ch)
      if (ServerPCA(sorted, ch).empty()) return false;
    return true;
  }));
  for (std::uint16_t ch = 1; ch <= 8; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(set->GetStoreCount(ch, true), 500u);
    const std::vector<std::uint8_t> echo = ServerPCA(sorted, ch);
    const SpikePCA& pca = *set->GetPCA(ch);
    // Held for the rest of this pass, so the components cannot change between the count check and
    // the sample loop.
    std::lock_guard lock(pca.m_lock);
    ASSERT_EQ(pca.GetComponentCount(), 3u);
    ASSERT_EQ(echo[16], 3);
    // The payload holds the component count at byte 16, samples per component at 18, the electrode
    // at 20 and the floats from 24 on.
    const std::uint16_t samples = byteorder::loadLe16(echo.data() + 18);
    ASSERT_EQ(samples, pca.GetSamplesPerComponent());
    EXPECT_EQ(byteorder::loadLe16(echo.data() + 20), 0);
    for (int c = 0; c < 3; ++c)
      for (std::uint16_t s = 0; s < samples; ++s) {
        float v;
        // Components follow one another whole. With 32 samples, for example, sample 0 of component
        // 1 is at 24 + 4 * 32 = 152.
        std::memcpy(&v, echo.data() + 24 + 4 * (std::size_t(c) * samples + s), 4);
        // Exact equality is right here: the floats are carried as bytes and never recomputed.
        ASSERT_EQ(v, pca.GetComponent(c)[s]) << c << "," << s;
      }
  }
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

TEST_F(SpikeAnalysisServer, TheTetrodeLanesPCAChannelFollowsTheTrodalMode) {
  DemoTopology demo;
  demo.channels = 8;
  // Two lanes per stage, of which lane 1 carries tetrodes; the test takes the sorted source of
  // that lane.
  demo.sourcesPerStage = 2;
  demo.trodality = 4;
  demo.firstTrodeLane = 1;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t tetrodes = m_demo.Source(DemoTopology::kSorted, 1);
  ASSERT_EQ(m_app->GetTrodality(tetrodes), 4);
  struct Case {
    int mode;
    int low, high;  // the field's range
  };
  // Mode 0 must give electrode 1, mode 1 any of the trode's four channels, and mode 2 the value 0.
  for (const Case c : {Case{0, 1, 1}, Case{1, 1, 4}, Case{2, 0, 0}}) {
    SCOPED_TRACE(c.mode);
    // Set before the snapshot, because the analysis it starts has to pick up the new mode.
    m_safe.VrcOptions().m_trodalPCAMode = c.mode;
    SpikeSampleSet* set = Snapshot(tetrodes, true);
    ASSERT_NE(set, nullptr);
    for (std::uint16_t ch = 1; ch <= set->GetOptions()->m_wNumChannels; ch = std::uint16_t(ch + 4)) {
      // The lambda releases the PCA lock as soon as the value is read, so it is not held while the
      // loop below ticks.
      const std::uint32_t electrode = [&] {
        std::lock_guard lock(set->GetPCA(ch)->m_lock);
        return set->GetPCA(ch)->GetElectrode();
      }();
      EXPECT_GE(int(electrode), c.low);
      EXPECT_LE(int(electrode), c.high);
      // Sortiva holds the request with the same field.
      ASSERT_TRUE(TickUntil([&] {
        // The server may still hold the PCA of the previous mode, so its mere presence proves
        // nothing; wait for the matching electrode field.
        const auto held = ServerPCA(tetrodes, ch);
        return !held.empty() && byteorder::loadLe16(held.data() + 20) == electrode;
      }));
    }
  }
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

// Follows an automatic sort from the local sorter to the server, then checks the sorted percentage
// against the snapshot and asks for J3 and L-ratio in a second sort.
TEST_F(SpikeAnalysisServer, AnAutomaticSortLeavesTheQualityFiguresOnTheServer) {
  DemoTopology demo;
  demo.channels = 8;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t sorted = m_demo.Source(DemoTopology::kSorted, 0);
  SpikeSampleSet* set = Snapshot(sorted, true);
  ASSERT_NE(set, nullptr);
  const bool found = m_app->AutoSort(sorted, 0);
  // The channels the sort left with more than one unit are rated.
  std::vector<std::uint16_t> rated;
  // The result is ignored on purpose: fewer than eight channels may end up with units. The list is
  // rebuilt on each pass, so it keeps the state of the last one.
  TickUntil([&] {
    rated.clear();
    // The sorter is shared, so its lock is taken for each look and released between ticks.
    auto lock = SpikeSampleSet::LockSorter();
    Sorter* sorter = set->GetSorter(true);
    for (std::uint16_t ch = 1; sorter && ch <= 8; ++ch)
      if (sorter->GetNumUnits(ch) >= 1) rated.push_back(ch);
    return rated.size() == 8;
  }, 5000);
  // Gathered only for the failure messages, to show whether the mirror and the local sorter
  // disagree.
  std::string counts;
  for (std::uint16_t ch = 1; ch <= 8; ++ch) counts += std::to_string(m_app->GetUnitCount(sorted, ch)) + " ";
  ASSERT_TRUE(found) << counts;
  std::string local;
  {
    auto lock = SpikeSampleSet::LockSorter();
    Sorter* sorter = set->GetSorter(true);
    for (std::uint16_t ch = 1; sorter && ch <= 8; ++ch) local += std::to_string(sorter->GetNumUnits(ch)) + " ";
    if (sorter) local += " method " + std::to_string(sorter->GetSortMethod());
  }
  ASSERT_FALSE(rated.empty()) << "the automatic sort found no pair of units: mirror " << counts << " local " << local;
  // The figures arrive one by one, so all three must be present on every rated channel before any
  // value is compared.
  ASSERT_TRUE(TickUntil([&] {
    for (std::uint16_t ch : rated)
      if (!ServerHolds(sorted, ch, SORT_QUALITY_PSEUDOF) || !ServerHolds(sorted, ch, SORT_QUALITY_ISODIST) ||
          !ServerHolds(sorted, ch, SORT_QUALITY_PERCENT_SORTED))
        return false;
    return true;
  }));
  for (std::uint16_t ch : rated) {
    SCOPED_TRACE(ch);
    // Not asked for: only the zeros of the units' deletion.
    EXPECT_EQ(ServerValue(sorted, ch, SORT_QUALITY_J3), 0.0f);
    EXPECT_EQ(ServerValue(sorted, ch, SORT_QUALITY_LRATIO), 0.0f);
    // The snapshot's sorted share, as the local sorter left it.
    std::uint32_t sortedSpikes = 0, spikes = 0;
    {
      // Keeps the stores from changing while the spikes are counted.
      auto stores = set->LockStores();
      for (std::uint32_t i = 0; i < set->GetStoreCount(ch, true); ++i) {
        const int unit = set->GetSpike(ch, i, true)[vdp_layout::kUnit];
        // Spikes with a unit number above the channel's unit count are left out of both totals.
        if (unit > m_app->GetUnitCount(sorted, ch)) continue;
        ++spikes;
        // Unit 0 means unsorted. With 400 of 500 spikes in units, the expected figure is 80
        // percent.
        sortedSpikes += unit != 0;
      }
    }
    ASSERT_GT(spikes, 0u);
    EXPECT_NEAR(ServerValue(sorted, ch, SORT_QUALITY_PERCENT_SORTED), 100.0 * sortedSpikes / spikes, 0.5);
  }
  // J3 and L-ratio when asked.
  set->GetSpikeOptions()->m_bJ3 = true;
  set->GetSpikeOptions()->m_bLRatio = true;
  // Sorts the stored snapshot again, now with both options on; the figures are computed during the
  // sort, so the options had to be set first.
  set->SortSnapshot(rated[0], true);
  float j3 = -1, lRatio = -1;
  // Null is passed for the two figures not needed here.
  ASSERT_EQ(set->GetLastUnitQualityStats(rated[0], &j3, nullptr, &lRatio, nullptr), 0);
  // The floats are sent unchanged, so the wait can end on exact equality; the earlier zeros do not
  // satisfy it unless the figure itself is 0.
  EXPECT_TRUE(TickUntil([&] {
    return ServerValue(sorted, rated[0], SORT_QUALITY_J3) == j3 &&
           ServerValue(sorted, rated[0], SORT_QUALITY_LRATIO) == lRatio;
  }));
  ASSERT_EQ(Other().StopData(), ConfigAPI::kReplyAck);
}

}  // namespace
}  // namespace analysistest
