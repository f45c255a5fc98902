// Continuous snapshots against the real server and its plug-ins: the gains
// and thresholds they set come back as the plug-ins' echoes in the mirror.

#include "AnalysisFixture.h"

#include "vorncontrol/analysis/ContMgr.h"
#include "vorncontrol/analysis/SegContSampleSet.h"

#include "RealServerFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace analysistest {
namespace {

using enginetest::DemoTopology;

class RealServerSnapshot : public RealServerFixture {
 protected:
  void Connect(const DemoTopology& demo) {
    ASSERT_NO_FATAL_FAILURE(StartServer(demo));
    m_app = std::make_unique<CVornControlApp>(m_safe, 10000);
    ASSERT_EQ(m_app->ConnectToServer(), 0);
    ASSERT_NO_FATAL_FAILURE(StartData());
  }
  // A snapshot of every channel, collected and analysed.
  bool Snapshot(ContSampleSet& set) {
    set.StartCollection(0, false);
    const std::uint16_t n = set.GetOptions()->m_wNumChannels;
    return TickUntil([&] {
      if (set.GetCollectionState(0) != 2 || set.AreAnalysesRunning()) return false;
      for (std::uint16_t ch = 1; ch <= n; ++ch)
        if (set.GetAnalysisState(ch) != 3) return false;
      return true;
    }, 60000);
  }
  static float Peak(const CPeakHistogram& h) { return std::max(std::fabs(h.m_fMin), std::fabs(h.m_fMax)); }
  // The population standard deviation of the channel's collected samples.
  static double Sigma(ContSampleSet& set, std::uint16_t ch) {
    auto stores = set.LockStores();
    const auto* v = reinterpret_cast<const float*>(set.GetChannelRecord(ch) + 16);
    const std::uint32_t n = set.GetCount(ch);
    double sum = 0, squares = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      sum += v[i];
      squares += double(v[i]) * v[i];
    }
    return std::sqrt(squares / n - (sum / n) * (sum / n));
  }

  ThreadSafeFrame<TimerFrame> m_safe;
};

TEST_F(RealServerSnapshot, AWideBandSnapshotSetsTheGeneratorsGainToSevenTenthsOfFullScale) {
  DemoTopology demo;
  demo.channels = 8;
  demo.widebandToMain = true;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t wb = demo.Source(DemoTopology::kEmulo, 0);
  ContSampleSet* set = m_app->GetContSampleSet(wb);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetGainSource(), wb);
  EXPECT_TRUE(set->GetOptions()->m_bDoAutoGain);
  set->GetOptions()->m_dCollectForSecs = 0.25;
  ASSERT_TRUE(Snapshot(*set)) << m_lines.Tail();
  // A square wave of 0.25 with noise of 0.05 peaks between 0.25 and 0.3: the
  // gain lies within 0.7 / 0.3 and 0.7 / 0.25, and the rescaled snapshot
  // peaks at 0.7.
  for (std::uint16_t ch = 1; ch <= demo.channels; ++ch) {
    SCOPED_TRACE(ch);
    const float gain = m_app->GetStateMachine().GetGain(wb, ch);
    EXPECT_GE(gain, 0.7f / 0.3f);
    EXPECT_LE(gain, 0.7f / 0.25f);
    EXPECT_NEAR(Peak(set->GetPeakHistogram(ch)), 0.7f, 1e-4);
    EXPECT_EQ(m_safe.PostedCount(sampleset_hint::kSnapshotChanged, wb, ch), 1);
  }
  // From 1 to above 2: far more than 5 percent.
  EXPECT_TRUE(set->HasGainChanged());
  // The next snapshot of the amplified signal peaks at 0.7 itself.
  ASSERT_TRUE(Snapshot(*set)) << m_lines.Tail();
  for (std::uint16_t ch = 1; ch <= demo.channels; ++ch)
    EXPECT_NEAR(Peak(set->GetPeakHistogram(ch)), 0.7f, 0.7f * 0.02f) << ch;
  EXPECT_EQ(m_lines.Count("failed for channel"), 0) << m_lines.Tail();
}

TEST_F(RealServerSnapshot, ASpikeBandSnapshotSetsTheThresholdsToFourSigmas) {
  DemoTopology demo;
  demo.channels = 8;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t spikeBand = demo.Source(DemoTopology::kSpikeBand, 0);
  const std::uint8_t thresholder = demo.Source(DemoTopology::kThreshold, 0);
  ContSampleSet* set = m_app->GetContSampleSet(spikeBand);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetThresholderSource(), thresholder);
  // Divaro both filters and digitises the spike band; the generator ahead
  // of it takes the gain.
  EXPECT_EQ(set->GetGainSource(), demo.Source(DemoTopology::kEmulo, 0));
  EXPECT_TRUE(set->GetOptions()->m_bDoAutoGain);
  EXPECT_TRUE(set->GetOptions()->m_bDoAutoThresh);
  set->GetOptions()->m_dCollectForSecs = 0.25;
  ASSERT_TRUE(Snapshot(*set)) << m_lines.Tail();
  ASSERT_TRUE(TickUntil([&] {
    for (std::uint16_t ch = 1; ch <= demo.channels; ++ch)
      if (m_app->GetStateMachine().GetThreshold(thresholder, ch) == demo.threshold) return false;
    return true;
  })) << m_lines.Tail();
  for (std::uint16_t ch = 1; ch <= demo.channels; ++ch) {
    SCOPED_TRACE(ch);
    // The snapshot rescaled by the gain it set: its peak at 0.7, the
    // threshold at four of its sigmas.
    EXPECT_NEAR(Peak(set->GetPeakHistogram(ch)), 0.7f, 1e-4);
    const double expected = -4 * Sigma(*set, ch);
    EXPECT_NEAR(m_app->GetStateMachine().GetThreshold(thresholder, ch), expected, std::fabs(expected) * 0.05);
  }
}

// A zero-threshold collection on the sorted source with channel 3 locked on
// the thresholder: the others cut at 0 on the server; a reset in mid-
// collection gives each its earlier threshold back.
TEST_F(RealServerSnapshot, AResetZeroThresholdCollectionRestoresTheThresholds) {
  DemoTopology demo;
  demo.channels = 8;
  ASSERT_NO_FATAL_FAILURE(Connect(demo));
  const std::uint8_t sorted = demo.Source(DemoTopology::kSorted, 0);
  const std::uint8_t thresholder = demo.Source(DemoTopology::kThreshold, 0);
  VDPStateMachine& mirror = m_app->GetStateMachine();
  ASSERT_TRUE(m_app->SetThreshold(thresholder, 2, -0.2f, true));
  ASSERT_TRUE(TickUntil([&] { return mirror.GetThreshold(thresholder, 2) == -0.2f; }));
  m_app->LockedChannels()[thresholder] = {3, 3};
  SegContSampleSet set(*m_app);
  set.Configure(sorted, demo.channels, 1, 500);
  ASSERT_TRUE(set.Init());
  ASSERT_EQ(set.GetThresholderSource(), thresholder);
  set.StartCollection(0, false);
  ASSERT_TRUE(TickUntil([&] {
    for (std::uint16_t ch = 1; ch <= demo.channels; ++ch)
      if ((mirror.GetThreshold(thresholder, ch) == 0.0f) == (ch == 3)) return false;
    return true;
  })) << m_lines.Tail();
  EXPECT_EQ(mirror.GetThreshold(thresholder, 3), demo.threshold);
  EXPECT_EQ(set.GetSavedThreshold(2), -0.2f);
  set.Reset(0);
  ASSERT_TRUE(TickUntil([&] {
    for (std::uint16_t ch = 1; ch <= demo.channels; ++ch)
      if (mirror.GetThreshold(thresholder, ch) != (ch == 2 ? -0.2f : demo.threshold)) return false;
    return true;
  })) << m_lines.Tail();
}

}  // namespace
}  // namespace analysistest
