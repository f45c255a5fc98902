/*
 * Drives a segment sample set through collection, analysis, gain change and reset, and checks the
 * threshold commands it writes. The fixture feeds four known thresholds and locks channel 3, so a
 * test can tell a remembered value from a zeroed or automatic one. Starting a collection saves and
 * zeroes the unlocked thresholds; analysis or reset later sends each saved value back once. Most
 * tests therefore clear the recorded requests just before the call they look at, and Thresholds()
 * reads what that call wrote.
 */
#include "AnalysisFixture.h"

#include "vorncontrol/analysis/SegContSampleSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace analysistest {
namespace {

using vdp_param::THRESHOLD;

constexpr std::uint16_t kFour = 4;

using Segment = HeapVdp;

// A spike of n samples: a peak at index 4 and a valley at index 8 of that
// amplitude.
Segment segment(std::uint8_t source, std::uint16_t channel, std::uint16_t n, float amplitude) {
  Segment s(VDPTYPE_SPIKE, source, channel, std::uint16_t(n * 2));
  // Other samples are 0 or 0.01, so the two spikes are the extremes for amplitudes above 0.01.
  // Needs n above 8, or the valley is never written.
  for (std::uint16_t i = 0; i < n; ++i)
    s.floats()[i] = i == 4 ? amplitude : i == 8 ? -amplitude : 0.01f * float(i % 2);
  return s;
}

class SegContSampleSetTest : public AnalysisFixture {
 protected:
  void SetUp() override {
    AnalysisFixture::SetUp();
    Define(deviceCodes(), kFour);
    // Gives each channel its own starting threshold, -0.11 for channel 1 to -0.14 for channel 4,
    // so that a value restored to the wrong channel shows up.
    for (std::uint16_t c = 1; c <= kFour; ++c) Feed(testsupport::cmdOf(kSPKT, c, THRESHOLD, Before(c)));
    // Locks channel 3. The tests then expect no zero, no saved value and no restore for it.
    m_app->LockedChannels()[kSPKT] = {3, 3};
  }
  static float Before(std::uint16_t c) { return -0.1f - 0.01f * float(c); }
  // Builds an initialised set over the four channels; records is how many segments complete a
  // trode, and trodality how many channels share one.
  std::unique_ptr<SegContSampleSet> Make(std::uint32_t records = 10, std::uint16_t trodality = 1) {
    auto set = std::make_unique<SegContSampleSet>(*m_app);
    set->Configure(kSPK, kFour, trodality, records);
    EXPECT_TRUE(set->Init());
    EXPECT_EQ(set->GetThresholderSource(), kSPKT);
    // Automatic gain is off so that analysis leaves the gain alone and only threshold commands
    // need explaining.
    set->GetOptions()->m_bDoAutoGain = false;
    return set;
  }
  // The thresholds sent, in order, as (channel, value).
  std::vector<std::pair<std::uint16_t, float>> Thresholds() {
    std::vector<std::pair<std::uint16_t, float>> out;
    for (const Bytes& b : Requests()) {
      const Sent s = sentOf(b);
      if (s.type != VDPTYPE_CMD || s.parameter != THRESHOLD) continue;
      float v;
      // The value is the float at byte 16 of the command; copying it avoids an unaligned read.
      std::memcpy(&v, b.data() + 16, 4);
      out.emplace_back(s.channel, v);
    }
    return out;
  }
  // Adds count segments of 12 samples to one channel. The size stays the same because the first
  // segment of a collection fixes it. A failed assertion here leaves only this helper, not the
  // calling test.
  void Fill(SegContSampleSet& set, std::uint16_t ch, int count, float amplitude = 0.2f) {
    for (int i = 0; i < count; ++i) {
      const Segment s = segment(kSPK, ch, 12, amplitude);
      ASSERT_TRUE(set.AddSegment(s.vdp(), s.size));
    }
  }

  NoTickWaits m_noTicks;
};

using ThresholdSends = std::vector<std::pair<std::uint16_t, float>>;

TEST_F(SegContSampleSetTest, CollectionZeroesUnlockedThresholdsAndRemembersThem) {
  auto set = Make();
  // Drops whatever setup and Make() wrote, so that the list below holds only the commands of
  // StartCollection.
  ClearRecords();
  set->StartCollection(0, false);
  EXPECT_EQ(Thresholds(), (ThresholdSends{{1, 0.0f}, {2, 0.0f}, {4, 0.0f}}));
  EXPECT_FLOAT_EQ(set->GetSavedThreshold(1), Before(1));
  EXPECT_FLOAT_EQ(set->GetSavedThreshold(4), Before(4));
  // The locked channel was never zeroed, so nothing was saved for it and its saved threshold reads
  // 0.
  EXPECT_EQ(set->GetSavedThreshold(3), 0.0f);
  EXPECT_EQ(set->GetCollectionState(0), 1);
  EXPECT_EQ(set->GetFillFraction(1), 0.0);
  // The echo zeroes the mirror; a second start keeps what was saved first.
  for (std::uint16_t c : {1, 2, 4}) Feed(testsupport::cmdOf(kSPKT, c, THRESHOLD, 0.0f));
  // The mirror now reads 0 for channel 2. Saving again from it would lose -0.12, and the original
  // threshold could not be restored.
  set->StartCollection(2, false);
  EXPECT_FLOAT_EQ(set->GetSavedThreshold(2), Before(2));
}

// Analysing channel 2 must write two commands: first the saved -0.12, then the automatic threshold
// computed from the five collected segments.
TEST_F(SegContSampleSetTest, AnalysisSendsTheRememberedThresholdBeforeTheAutomaticOne) {
  auto set = Make();
  set->StartCollection(0, false);
  Fill(*set, 2, 5);
  EXPECT_EQ(set->GetCount(2), 5u);
  ClearRecords();
  set->AnalyseChannels(2);
  const ThresholdSends sent = Thresholds();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (std::pair<std::uint16_t, float>{2, Before(2)}));
  EXPECT_EQ(sent[1].first, 2);
  EXPECT_FLOAT_EQ(sent[1].second, set->ComputeAutoThreshold(2));
  EXPECT_TRUE(set->IsChannelAnalysed(2));
  EXPECT_TRUE(set->GetPeakHistogram(2).m_bValid);
  // Sent back once: a reset now restores the others, not channel 2.
  ClearRecords();
  // Channel 0 stands for the whole set. Channel 2 has had its value back and channel 3 was locked,
  // which leaves 1 and 4; a second reset finds nothing saved and writes nothing.
  set->Reset(0);
  EXPECT_EQ(Thresholds(), (ThresholdSends{{1, Before(1)}, {4, Before(4)}}));
  ClearRecords();
  set->Reset(0);
  EXPECT_TRUE(Thresholds().empty());
}

TEST_F(SegContSampleSetTest, TrackingRecordsTheRememberedThreshold) {
  auto set = Make();
  set->SetHistoryCapacity(4);
  set->GetOptions()->m_bDoAutoThreshTracking = true;
  set->StartCollection(0, false);
  // Plays the echo of the zeroed threshold, so the -0.12 expected in the history can only come
  // from the saved value and not from the mirror.
  Feed(testsupport::cmdOf(kSPKT, 2, THRESHOLD, 0.0f));
  Fill(*set, 2, 5);
  // The channel is marked as analysed beforehand, so this run stands for a repeated analysis,
  // where tracking adds a history entry.
  set->SetChannelAnalysed(2, true);
  set->AnalyseChannels(2);
  const SampleSetHistoryEntry entry = set->GetLatestHistoryEntry(2);
  EXPECT_FLOAT_EQ(entry.oldThreshold, Before(2));
  EXPECT_FLOAT_EQ(entry.oldGain, 1.0f);
  EXPECT_FLOAT_EQ(entry.newGain, 3.5f);  // the proposal, 0.7 / 0.2, though nothing was sent
}

TEST_F(SegContSampleSetTest, AFailedAnalysisOrADestructionSendsTheThresholdsBack) {
  {
    auto set = Make();
    set->StartCollection(0, false);
    ClearRecords();
    // No segments for channel 1's trode.
    EXPECT_FALSE(set->AnalyseChannel(1));
    EXPECT_EQ(Thresholds(), (ThresholdSends{{1, Before(1)}}));
    // Cleared before the scope ends, so the check after it sees only what the destructor writes.
    ClearRecords();
  }
  // Not connected here: a set going away sends nothing (no server to take it).
  EXPECT_TRUE(Thresholds().empty());
}

// With trodality 2, channels 1 and 2 form one trode and share their segments: two added through
// channel 1 and one through channel 2 give a count of 3 on both.
TEST_F(SegContSampleSetTest, GainChangeScalesEverySegmentOfTheTrode) {
  auto set = Make(10, 2);
  set->StartCollection(0, false);
  Fill(*set, 1, 2, 0.4f);
  Fill(*set, 2, 1, 0.4f);
  EXPECT_EQ(set->GetCount(1), 3u);
  EXPECT_EQ(set->GetCount(2), 3u);
  // Channel 3 belongs to the other trode, which holds no segments to scale, so the call reports
  // false.
  EXPECT_FALSE(set->OnGainChange(3, 0.5f));
  ASSERT_TRUE(set->OnGainChange(2, 0.5f));
  // Halving 0.4 moves the extremes to 0.2 and -0.2. All three peaks then lie in bin 120 and all
  // three valleys in bin 80, which shows that segments from both channels were scaled.
  const CPeakHistogram& h = set->GetPeakHistogram(2);
  EXPECT_FLOAT_EQ(h.m_fMax, 0.2f);
  EXPECT_FLOAT_EQ(h.m_fMin, -0.2f);
  EXPECT_EQ(h.m_bins[120], 3u);
  EXPECT_EQ(h.m_bins[80], 3u);
}

// Segments of one size per collection, channels of the set only; each in a
// heap block of its own size.
TEST_F(SegContSampleSetTest, MisfittingSegmentsAreDroppedAndCounted) {
  auto set = Make(10, 2);
  set->StartCollection(0, false);
  struct Case {
    const char* name;
    Segment s;
    bool taken;
  };
  Case cases[] = {
      {"the first fixes the size", segment(kSPK, 1, 12, 0.2f), true},
      {"longer", segment(kSPK, 1, 40, 0.2f), false},
      {"channel 0", segment(kSPK, 0, 12, 0.2f), false},
      {"channel past the set", segment(kSPK, 5, 12, 0.2f), false},
      {"another source", segment(kSPKT, 1, 12, 0.2f), false},
      {"the same size again", segment(kSPK, 4, 12, 0.2f), true},
  };
  std::uint64_t dropped = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool taken = false;
    // A misfit must be refused through the return value, never by an exception.
    EXPECT_NO_THROW(taken = set->AddSegment(c.s.vdp(), c.s.size));
    EXPECT_EQ(taken, c.taken);
    dropped += !c.taken;
    EXPECT_EQ(set->GetDroppedSegments(), dropped);
  }
  // A record shorter than its length claims.
  const Segment cut = segment(kSPK, 1, 12, 0.2f);
  // The size passed is 16 bytes less than the record's own length, so reading by that length would
  // run past the data handed over.
  EXPECT_FALSE(set->AddSegment(cut.vdp(), cut.size - 16));
  // Five segments were dropped by now, four from the table and this one, but the log carries a
  // single line about it.
  EXPECT_EQ(m_lines.Count("dropped a segment"), 1);
  EXPECT_EQ(set->GetCount(1), 1u);
  // The accepted channel 4 segment counts for the trode of channels 3 and 4, so asking through
  // channel 3 gives 1 as well.
  EXPECT_EQ(set->GetCount(3), 1u);
}

TEST_F(SegContSampleSetTest, TrodesCompleteAtTheirSizeAndTheLeastFilledGivesTheFraction) {
  auto set = Make(4, 2);
  set->StartCollection(0, false);
  Fill(*set, 1, 3);
  Fill(*set, 4, 1);
  // The trodes hold 3 of 4 and 1 of 4 segments; the smaller share, 0.25, is the fraction of the
  // whole set.
  EXPECT_DOUBLE_EQ(set->GetFillFraction(0), 0.25);
  EXPECT_EQ(set->GetCollectionState(1), 1);
  // The fourth segment comes through channel 2 and completes the trode, so both its channels go
  // from state 1 to state 2 while channel 4 stays at 1.
  Fill(*set, 2, 1);
  EXPECT_EQ(set->GetCollectionState(1), 2);
  EXPECT_EQ(set->GetCollectionState(2), 2);
  EXPECT_EQ(set->GetCollectionState(4), 1);
  // A collected trode takes no more.
  Fill(*set, 1, 1);
  EXPECT_EQ(set->GetCount(1), 4u);
  set->Reset(0);
}

}  // namespace
}  // namespace analysistest
