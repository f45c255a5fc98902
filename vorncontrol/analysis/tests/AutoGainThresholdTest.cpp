/*
 * Checks how a sample set turns a channel's peak histogram into a gain or threshold, and what it
 * then sends. The tests write histograms straight into a ProbeSet, so no data is collected, and
 * call its compute, apply, track and run methods on the test's own thread. Results are checked
 * twice: by the returned value and by the commands found among the recorded requests. Those
 * records accumulate, so a test that counts commands per step has to clear them first.
 */
#include "AnalysisFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace analysistest {
namespace {

using vdp_param::GAIN;
using vdp_param::THRESHOLD;

// A programmable-gain stage (gains 1, 2, 5, 10, 20, 50) beside the demo.
constexpr std::uint8_t kPGA = 6;
constexpr std::uint16_t kPgaDevice = 450;

// One parameter command as it went out, decoded so that tests can compare target and value.
struct SentValue {
  std::uint16_t parameter;
  std::uint8_t source;
  std::uint16_t channel;
  float value;
};

class AutoGainThreshold : public AnalysisFixture {
 protected:
  // The order matters: the demo topology is defined before the extra gain stage is fed in, and the
  // records are cleared last so that no setup traffic is counted as a command under test.
  void SetUp() override {
    AnalysisFixture::SetUp();
    Define();
    Feed({testsupport::devDef(kPgaDevice, kChannels, "pga"), testsupport::srcDef(kPGA, kPgaDevice, kChannels, "PGA")});
    m_set = MakeProbe(8);
    m_set->m_idGainSrc = kPGA;
    m_set->m_idThresholderSrc = kSPKT;
    m_set->m_idSorterSrc = kSPK;
    m_set->m_idDigitizingSrc = kWB;
    ClearRecords();
  }
  // Overwrites the set's own histogram through the returned reference and marks it valid. A test
  // that wants an invalid one must reset it or clear the flag after this call.
  void Histogram(std::uint16_t ch, float min, float max, float sigma, float centre = 0) {
    CPeakHistogram& h = m_set->GetPeakHistogram(ch);
    h.m_bValid = true;
    h.m_fMin = min;
    h.m_fMax = max;
    h.m_fSigma = sigma;
    h.m_fCentre = centre;
  }
  // Picks the commands for one parameter out of everything recorded since the last ClearRecords,
  // in the order sent. The value is a float that starts at byte 16, behind the packet header;
  // memcpy avoids a misaligned read.
  std::vector<SentValue> Values(std::uint16_t parameter) {
    std::vector<SentValue> out;
    for (const Bytes& b : Requests()) {
      const Sent s = sentOf(b);
      if (s.type != VDPTYPE_CMD || s.parameter != parameter) continue;
      float v;
      std::memcpy(&v, b.data() + 16, 4);
      out.push_back({s.parameter, s.source, s.channel, v});
    }
    return out;
  }

  // Declared before the set, so it is built first and outlives it: requests made from the test
  // thread do not wait for a tick.
  NoTickWaits m_noTicks;
  std::unique_ptr<ProbeSet> m_set;
};

// The peak rule uses the larger magnitude of min and max and scales by the gain the data was taken
// at: 0.7 / 0.2 = 3.5, times gain 2 gives 7. A proposal of 0 means there is none, which also
// covers a reset histogram.
TEST_F(AutoGainThreshold, GainProposals) {
  struct Case {
    const char* name;
    int algo;
    float min, max, sigma, gain, proposed;
  };
  const Case cases[] = {
      {"peak: 0.7 / 0.2 of gain 2", 0, -0.2f, 0.14f, 0.05f, 2.0f, 7.0f},
      {"sigma: 1 / (3 x 0.05)", 1, -0.2f, 0.14f, 0.05f, 1.0f, 1.0f / 0.15f},
      {"peak: all samples 0 proposes nothing", 0, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
      {"sigma: a sigma of 0 proposes nothing", 1, -0.1f, 0.1f, 0.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_set->GetOptions()->m_eGainAlgo = c.algo;
    Histogram(1, c.min, c.max, c.sigma);
    EXPECT_NEAR(m_set->ComputeAutoGain(1, c.gain), c.proposed, 1e-5);
  }
  m_set->GetPeakHistogram(2).Reset();
  EXPECT_EQ(m_set->ComputeAutoGain(2, 1.0f), 0.0f);
}

// The peak rule proposes 7, which lies between the listed gains 5 and 10. The lower one is sent,
// as 10 would push the 0.2 peak taken at gain 2 to full scale.
TEST_F(AutoGainThreshold, AppliedGainTakesTheListedGainBelow) {
  Histogram(1, -0.2f, 0.14f, 0.05f);
  EXPECT_FLOAT_EQ(m_set->ApplyAutoGain(1, 2.0f), 5.0f);
  const std::vector<SentValue> gains = Values(GAIN);
  ASSERT_EQ(gains.size(), 1u);
  EXPECT_EQ(gains[0].source, kPGA);
  EXPECT_EQ(gains[0].channel, 1);
  EXPECT_FLOAT_EQ(gains[0].value, 5.0f);
  // The forced threshold follows the gain: the default -0.15 times 5 / 1.
  const std::vector<SentValue> thresholds = Values(THRESHOLD);
  ASSERT_EQ(thresholds.size(), 1u);
  EXPECT_FLOAT_EQ(thresholds[0].value, -0.75f);
}

// Applying reports failure as -1, unlike computing, which reports 0. The first cases cover a
// histogram that is not valid and one that is valid but has no peak to divide by.
TEST_F(AutoGainThreshold, NoValidProposalSendsNothing) {
  struct Case {
    const char* name;
    bool valid;
    float min, max;
  };
  const Case cases[] = {{"reset histogram", false, 999999.0f, -999999.0f}, {"all samples 0", true, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    Histogram(1, c.min, c.max, 0.05f);
    // Has to follow Histogram, which sets the flag to true.
    m_set->GetPeakHistogram(1).m_bValid = c.valid;
    EXPECT_EQ(m_set->ApplyAutoGain(1, 1.0f), -1.0f);
    EXPECT_TRUE(Values(GAIN).empty());
  }
  // A disabled channel is not measured: 1.0 goes out.
  ClearRecords();
  // The enable state is read from the digitizing source, kWB, not from the gain stage. The
  // histogram left by the loop is still all zero, so the 1.0 cannot come from a measurement.
  Feed(testsupport::cmdOf(kWB, 1, vdp_param::ENABLE, std::uint8_t(0)));
  EXPECT_FLOAT_EQ(m_set->ApplyAutoGain(1, 1.0f), 1.0f);
  ASSERT_EQ(Values(GAIN).size(), 1u);
  // Without a gain source or its device.
  m_set->m_idGainSrc = 0;
  EXPECT_EQ(m_set->ApplyAutoGain(1, 1.0f), -1.0f);
  EXPECT_EQ(m_lines.Count("WARNING - nonsense gain source ID : 0"), 1);
  m_set->m_idGainSrc = 99;
  EXPECT_EQ(m_set->ApplyAutoGain(2, 1.0f), -1.0f);
  EXPECT_EQ(m_lines.Count("WARNING - no device for gain source ID : 99"), 1);
}

// The threshold is four sigma: 4 x 0.05 = 0.2. Sign option 1 gives negative, 0 positive, and 2
// takes the sign of the centre, which is not added to the result. 4 x 0.3 = 1.2 is clamped to 1.
// With a minimum of 25 percent, 0.2 is less than 0.25 and -0.99 comes back instead.
TEST_F(AutoGainThreshold, ThresholdProposals) {
  struct Case {
    const char* name;
    float sigma, centre;
    int sign;
    float minPct, threshold;
  };
  const Case cases[] = {
      {"negative", 0.05f, 0, 1, 0, -0.2f},
      {"positive", 0.05f, 0, 0, 0, 0.2f},
      {"sign of a negative mean", 0.05f, -0.001f, 2, 0, -0.2f},
      {"sign of a positive mean", 0.05f, 0.001f, 2, 0, 0.2f},
      {"clamped", 0.3f, 0, 1, 0, -1.0f},
      {"below the minimum", 0.05f, 0, 1, 25, -0.99f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_set->GetOptions()->m_iThreshSign = c.sign;
    m_set->GetOptions()->m_fMinThreshPct = c.minPct;
    Histogram(1, -0.5f, 0.5f, c.sigma, c.centre);
    EXPECT_NEAR(m_set->ComputeAutoThreshold(1), c.threshold, 1e-6);
  }
  m_set->GetPeakHistogram(1).Reset();
  EXPECT_EQ(m_set->ComputeAutoThreshold(1), 0.0f);
}

// With nothing measured, the threshold in force goes out again and is returned, so the call does
// not count as failed. A bad thresholder source returns -2, where a bad gain source returns -1.
TEST_F(AutoGainThreshold, InvalidHistogramSendsTheCurrentThresholdAgain) {
  Feed(testsupport::cmdOf(kSPKT, 3, THRESHOLD, -0.3f));
  m_set->GetPeakHistogram(3).Reset();
  EXPECT_FLOAT_EQ(m_set->ApplyAutoThreshold(3, 1.0f), -0.3f);
  const std::vector<SentValue> sent = Values(THRESHOLD);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 3);
  EXPECT_FLOAT_EQ(sent[0].value, -0.3f);
  // A thresholder that is no spike source.
  m_set->m_idThresholderSrc = kSPKC;
  EXPECT_EQ(m_set->ApplyAutoThreshold(3, 1.0f), -2.0f);
  EXPECT_EQ(m_lines.Count("WARNING - nonsense thresholder source ID : 2"), 1);
}

// Mode 0 sends the mean of the previous and proposed gain, (4 + 6) / 2 = 5, which is itself a
// listed gain. Mode 1 drops the previous value and reaches the same 5 by stepping 6 down to the
// list. A change from 4 to 4.05 is too small: 4 is returned and nothing is sent.
TEST_F(AutoGainThreshold, TrackingSmoothsAndIgnoresSmallChanges) {
  struct Case {
    const char* name;
    int mode;
    float previous, proposed, result;
    bool sent;
  };
  const Case cases[] = {
      {"smoothed: 4 to 6 sends 5", 0, 4.0f, 6.0f, 5.0f, true},
      {"within the tolerance: the gain in force stays", 0, 4.0f, 4.05f, 4.0f, false},
      {"start over", 1, 4.0f, 6.0f, 5.0f, true},  // 6 lies between the listed 5 and 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    m_set->GetOptions()->m_eTrackGainMode = c.mode;
    EXPECT_FLOAT_EQ(m_set->TrackGain(1, c.previous, c.proposed), c.result);
    const std::vector<SentValue> sent = Values(GAIN);
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_FLOAT_EQ(sent[0].value, c.result);
    }
  }
  ClearRecords();
  // A proposal of 0, meaning none, must not be averaged in, as that would halve the gain to 2.
  EXPECT_EQ(m_set->TrackGain(1, 4.0f, 0.0f), -1.0f);
  EXPECT_TRUE(Values(GAIN).empty());

  ClearRecords();
  // The first call averages -0.2 and -0.4 and sends -0.3. The second moves by only 0.05, returns
  // its proposal unaveraged and sends nothing, hence the single command below.
  EXPECT_FLOAT_EQ(m_set->TrackThreshold(2, -0.2f, -0.4f), -0.3f);
  EXPECT_FLOAT_EQ(m_set->TrackThreshold(2, -0.2f, -0.25f), -0.25f);
  const std::vector<SentValue> sent = Values(THRESHOLD);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FLOAT_EQ(sent[0].value, -0.3f);
}

TEST_F(AutoGainThreshold, GangedTrodeTakesTheSmallestGain) {
  m_safe.m_options.m_bGangTrodes = true;
  m_set->m_iTrodality = 4;
  // Proposals 3, 2.5, 4, 5 at gain 1 (peak-based, 0.7 of full scale).
  const float proposals[] = {3.0f, 2.5f, 4.0f, 5.0f};
  // A peak of 0.7 / p makes the peak rule propose exactly p. All four histograms are filled before
  // the first apply because each channel's result depends on the whole trode.
  for (std::uint16_t ch = 1; ch <= 4; ++ch) Histogram(ch, 0, 0.7f / proposals[ch - 1u], 0.05f);
  // On the stepped stage 2.5 would come out as 2 and hide which channel decided.
  m_set->m_idGainSrc = kWB;  // a continuous gain: no list
  for (std::uint16_t ch = 1; ch <= 4; ++ch) EXPECT_FLOAT_EQ(m_set->ApplyAutoGain(ch, 1.0f), 2.5f) << ch;
  // A disabled channel of the trode does not count.
  Feed(testsupport::cmdOf(kWB, 2, vdp_param::ENABLE, std::uint8_t(0)));
  // Channel 2 held the smallest proposal, so without it the next smallest, 3 from channel 1,
  // decides.
  EXPECT_FLOAT_EQ(m_set->ApplyAutoGain(4, 1.0f), 3.0f);
}

// Four sigma gives -0.2, -0.16, -0.24 and -0.12; channel 4 is nearest zero and sets the value for
// the whole trode.
TEST_F(AutoGainThreshold, GangedTrodeTakesTheThresholdNearestZero) {
  m_safe.m_options.m_bGangTrodes = true;
  m_set->m_iTrodality = 4;
  const float sigmas[] = {0.05f, 0.04f, 0.06f, 0.03f};
  for (std::uint16_t ch = 1; ch <= 4; ++ch) Histogram(ch, -0.5f, 0.5f, sigmas[ch - 1u]);
  for (std::uint16_t ch = 1; ch <= 4; ++ch) EXPECT_NEAR(m_set->ApplyAutoThreshold(ch, 1.0f), -0.12f, 1e-6) << ch;
}

// Channel 0 runs all channels up to the option's count. One without a valid histogram is logged
// and skipped without stopping the rest, so seven of eight gains go out. A nonzero argument runs
// that channel alone.
TEST_F(AutoGainThreshold, RunOnAllChannelsLogsEachFailure) {
  m_set->GetOptions()->m_wNumChannels = 8;
  for (std::uint16_t ch = 1; ch <= 8; ++ch) Histogram(ch, -0.1f, 0.1f, 0.02f);
  m_set->GetPeakHistogram(3).Reset();
  m_set->RunAutoGain(0);
  EXPECT_EQ(m_lines.Count("Auto gain failed for channel 3"), 1);
  EXPECT_EQ(Values(GAIN).size(), 7u);
  m_set->m_idThresholderSrc = 0;
  m_set->RunAutoThreshold(2);
  EXPECT_EQ(m_lines.Count("Auto threshold failed for channel 2"), 1);
}

}  // namespace
}  // namespace analysistest
