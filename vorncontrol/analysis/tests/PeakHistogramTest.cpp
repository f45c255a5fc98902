/*
 * Feeds short hand-made signals to CPeakHistogram and checks the bin counts, range, centre, sigma
 * and validity flag that each analysis leaves behind. Samples arrive either as one plain array
 * through AnalyseSamples or as packet records laid end to end through Analyse. The tests read the
 * results straight from the histogram's public members after each call. Several of them reuse one
 * histogram, so every analysis has to start from cleared bins.
 */
#include "vorncontrol/analysis/PeakHistogram.h"

#include "vornlib/packets/Vdp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct BinCase {
  const char* name;
  std::vector<float> samples;
  int bin;  // the one bin that holds a count; -1: none
};

// Returns -2 when several bins are filled, so a stray second count can't pass for either a bin
// number or the -1 of an empty histogram.
int onlyFilledBin(const CPeakHistogram& h) {
  int found = -1, filled = 0;
  for (int b = 0; b < h.m_nBins; ++b)
    if (h.m_bins[b] != 0) {
      found = b;
      ++filled;
    }
  return filled == 1 ? found : (filled == 0 ? -1 : -2);
}

TEST(PeakHistogramTest, PeaksAndValleysLandInTheirBins) {
  // Bins are 0.01 wide and start at -1, so a peak of 0.5 gives (0.5 + 1) / 0.01 = bin 150. A
  // valley of -1.005 gives -0.5, which truncates to 0, while -1.02 gives -2 and is dropped.
  const BinCase cases[] = {
      {"one peak", {0, 0.2f, 0.5f, 0.2f, 0}, 150},
      {"plateau counts nothing", {0, 0.2f, 0.5f, 0.5f, 0.2f, 0}, -1},
      {"valley at -1.0 in bin 0", {0, -0.5f, -1.0f, -0.5f, 0}, 0},
      {"valley just below -1 truncated into bin 0", {0, -0.5f, -1.005f, -0.5f, 0}, 0},
      {"valley below -1.01 not counted", {0, -0.5f, -1.02f, -0.5f, 0}, -1},
      {"peak at 1.0 lies outside", {0, 0.5f, 1.0f, 0.5f, 0}, -1},
      {"a negative peak is no valley", {-0.5f, -0.4f, -0.2f, -0.4f, -0.5f}, -1},
  };
  CPeakHistogram h;
  for (const BinCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(h.AnalyseSamples(c.samples.data(), std::uint32_t(c.samples.size()), false));
    EXPECT_EQ(onlyFilledBin(h), c.bin);
  }
  const float one[] = {0, 0.2f, 0.5f, 0.2f, 0};
  ASSERT_TRUE(h.AnalyseSamples(one, 5, false));
  EXPECT_FLOAT_EQ(h.m_fMin, 0.0f);
  EXPECT_FLOAT_EQ(h.m_fMax, 0.5f);
  EXPECT_FLOAT_EQ(h.m_fBinWidth, 0.01f);
}

TEST(PeakHistogramTest, CentreAndSigmaPlainAndRobust) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool robust;
    float centre, sigma;
  };
  // First row: the median is 0.3, the distances from it are 0.2, 0.1, 0, 0.1 and 0.7, and their
  // median is 0.1. Second row: the distances 0.1, 0.1, 0.2 and 0.7 have 0.15 in the middle. The
  // last row divides by n; dividing by n - 1 would give about 1.155.
  const Case cases[] = {
      {"median and scaled MAD", {0.1f, 0.2f, 0.3f, 0.4f, 1.0f}, true, 0.3f, 0.1f * 1.4826f},
      {"even count: mean of the middle two", {0.1f, 0.2f, 0.4f, 1.0f}, true, 0.3f, 0.15f * 1.4826f},
      {"population standard deviation", {1, -1, 1, -1}, false, 0.0f, 1.0f},
  };
  CPeakHistogram h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(h.AnalyseSamples(c.samples.data(), std::uint32_t(c.samples.size()), c.robust));
    EXPECT_NEAR(h.m_fCentre, c.centre, 1e-6);
    EXPECT_NEAR(h.m_fSigma, c.sigma, 1e-6);
    EXPECT_TRUE(h.m_bValid);
  }
}

TEST(PeakHistogramTest, TooFewSamples) {
  CPeakHistogram h;
  const float one[] = {0.4f};
  EXPECT_FALSE(h.AnalyseSamples(one, 1, false));
  EXPECT_FALSE(h.m_bValid);
  // A refused analysis leaves the minimum at its start value and sigma at 1, not 0.
  EXPECT_FLOAT_EQ(h.m_fMin, 999999.0f);
  EXPECT_FLOAT_EQ(h.m_fSigma, 1.0f);
  // Two to four samples: no peaks, but the statistics.
  const float four[] = {-0.2f, 0.6f, 0.1f, 0.3f};
  ASSERT_TRUE(h.AnalyseSamples(four, 4, false));
  // 0.6 stands above both its neighbours, yet isn't counted.
  EXPECT_EQ(onlyFilledBin(h), -1);
  EXPECT_FLOAT_EQ(h.m_fMin, -0.2f);
  EXPECT_FLOAT_EQ(h.m_fMax, 0.6f);
  EXPECT_NEAR(h.m_fCentre, 0.2f, 1e-6);
}

// Segment records of n floats each, laid end to end.
std::vector<std::byte> records(const std::vector<std::vector<float>>& segments) {
  std::vector<std::byte> out;
  for (const auto& s : segments) {
    VDPHeader h{};
    h.m_cType = 40;
    // The length counts 16-bit words, two for each float.
    h.m_wLength = std::uint16_t(s.size() * 2);
    // Rounds the payload up to whole 16-byte units and adds one for the header: 6 floats are 12
    // words, (12 + 7) / 8 + 1 = 3 units, so 48 bytes.
    const std::size_t bytes = 16u * ((h.m_wLength + 7u) / 8u + 1u);
    const std::size_t at = out.size();
    out.resize(at + bytes);
    std::memcpy(out.data() + at, &h, sizeof h);
    std::memcpy(out.data() + at + 16, s.data(), s.size() * sizeof(float));
  }
  return out;
}

TEST(PeakHistogramTest, SegmentsPeaksAndStatistics) {
  // Six values a record: the record holds 32 bytes of payload, 8 floats' room.
  const auto buffer = records({{0, 0.1f, 0.5f, 0.1f, 0, 0}, {0, -0.1f, -0.3f, -0.1f, 0.2f, 0}});
  CPeakHistogram all;
  ASSERT_TRUE(all.Analyse(buffer.data(), 2, buffer.size()));
  EXPECT_EQ(all.m_bins[150], 1u);
  EXPECT_EQ(all.m_bins[70], 1u);
  EXPECT_FLOAT_EQ(all.m_fMin, -0.3f);
  EXPECT_FLOAT_EQ(all.m_fMax, 0.5f);
  // The first record sums to 0.7 and the second to -0.3. Dividing by 12 and not 16 shows that the
  // padding floats stay out of the mean.
  EXPECT_NEAR(all.m_fCentre, 0.4f / 12, 1e-6);

  // Starting at index 3 misses both peaks at index 2.
  CPeakHistogram late(0, 3);
  ASSERT_TRUE(late.Analyse(buffer.data(), 2, buffer.size()));
  EXPECT_EQ(late.m_bins[150] + late.m_bins[70], 0u);

  CPeakHistogram none;
  EXPECT_FALSE(none.Analyse(buffer.data(), 0, buffer.size()));
  EXPECT_FALSE(none.m_bValid);
  // A count the buffer does not hold stops at its end.
  ASSERT_TRUE(none.Analyse(buffer.data(), 5, buffer.size()));
  // The mean matches that of the two real records, so the three absent ones add nothing, and the
  // earlier failure on the same object leaves no trace.
  EXPECT_NEAR(none.m_fCentre, 0.4f / 12, 1e-6);
}

}  // namespace
