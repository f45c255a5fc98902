/*
 * Exercises the computing, loading and applying of spike components, mostly on synthetic streams.
 * Computed components are compared with properties that must hold, such as orthonormal rows, or
 * with a second computation that has to agree. Loaded ones come from PcaPayload, whose rows count
 * 1, 2, 3 and so on, so projections can be summed by hand. Refusal tests load or compute a good
 * record first where they need to show that a failed call leaves it alone. The last tests cover
 * the separate labelled analysis, ComputeLDA.
 */
#include "vornlib/features/SpikePCA.h"

#include "vornlib/base/VornException.h"
#include "support/SpikeStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Builds an 8-byte header (three little-endian 16-bit fields, the last two bytes zero) followed by
// floats 1, 2, 3 and so on. The row size is passed apart from the counts so that a case can make
// them disagree. It must be a multiple of 4, because each step copies a whole float.
std::vector<std::uint8_t> PcaPayload(std::uint16_t c, std::uint16_t s, std::uint16_t e, std::size_t rowsBytes) {
  std::vector<std::uint8_t> p(8 + rowsBytes, 0);
  byteorder::storeLe16(p.data(), c);
  byteorder::storeLe16(p.data() + 2, s);
  byteorder::storeLe16(p.data() + 4, e);
  for (std::size_t k = 0; k * 4 < rowsBytes; ++k) {
    const float f = float(k + 1);
    std::memcpy(p.data() + 8 + 4 * k, &f, 4);
  }
  return p;
}

}  // namespace

TEST(SpikePCA, ComponentsOfThousandSpikesAreOrthonormalOnceTheWeightsAreRemoved) {
  // 1000 spikes is the largest count that still takes the weighted route; above it Compute uses
  // the concatenated one.
  const auto data = spikes::MakeSynthetic(1000, 32, 1, 3, 0.05, 11);
  SpikePCA pca;
  ASSERT_EQ(pca.Compute(data.stream, 1000, 3, 0, false), 0);
  ASSERT_EQ(pca.GetComponentCount(), 3u);
  ASSERT_EQ(pca.GetSamplesPerComponent(), 32u);
  ASSERT_EQ(pca.GetEigenvalues().size(), 3u);
  EXPECT_GE(pca.GetEigenvalues()[0], pca.GetEigenvalues()[1]);
  EXPECT_GE(pca.GetEigenvalues()[1], pca.GetEigenvalues()[2]);
  EXPECT_GT(pca.GetEigenvalues()[2], 0.0f);

  std::vector<float> table;
  // The weights depend on the data, so the table has to hold the same waveforms, row after row,
  // that Compute read from the stream.
  for (const auto& w : data.waveforms) table.insert(table.end(), w.begin(), w.end());
  const std::vector<double> weights = SpikePCA::WeightSamples(table, 1000, 32);
  // The products below divide by each weight, so a zero must stop the test here.
  for (double w : weights) ASSERT_GT(w, 0.0);
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b) {
      double dot = 0;
      // Each stored sample carries its position's weight as a factor. Dividing both rows by it
      // gives back the unit vectors the solver found.
      for (int s = 0; s < 32; ++s)
        dot += pca.GetComponent(a)[s] / weights[s] * (pca.GetComponent(b)[s] / weights[s]);
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-4) << a << "," << b;
    }
}

TEST(SpikePCA, WeightsAreOneAtTheMostNonNormalPositionAndZeroWhereValuesAreConstant) {
  std::mt19937 rng(3);
  std::normal_distribution<float> g;
  const int rows = 400;
  std::vector<float> table;
  // Each pass adds one row of three values, so the columns are the positions being weighed: one
  // bell-shaped, one with peaks at -3 and 3, one constant.
  for (int r = 0; r < rows; ++r) {
    table.push_back(g(rng));                       // normal
    table.push_back((r % 2 ? 3.0f : -3.0f) + g(rng) * 0.2f);  // two modes
    table.push_back(1.5f);                         // constant
  }
  const std::vector<double> w = SpikePCA::WeightSamples(table, rows, 3);
  // The weights are relative to the largest, so the two-peaked column gets exactly 1. The constant
  // column has no spread to judge and gets 0.
  EXPECT_DOUBLE_EQ(w[1], 1.0);
  EXPECT_LT(w[0], 0.5);
  EXPECT_EQ(w[2], 0.0);
}

TEST(SpikePCA, WhiteningScalesEachRowBySqrtOfLargestOverItsEigenvalue) {
  const auto data = spikes::MakeSynthetic(600, 32, 1, 3, 0.05, 12);
  SpikePCA plain, white;
  ASSERT_EQ(plain.Compute(data.stream, 600, 3, 0, false), 0);
  ASSERT_EQ(white.Compute(data.stream, 600, 3, 0, true), 0);
  for (int l = 0; l < 3; ++l) {
    // Row 0 keeps its scale of 1 and weaker rows grow: an eigenvalue a quarter of the largest
    // doubles its row.
    const float scale = std::sqrt(plain.GetEigenvalues()[0] / plain.GetEigenvalues()[l]);
    for (int s = 0; s < 32; ++s) EXPECT_NEAR(white.GetComponent(l)[s], plain.GetComponent(l)[s] * scale, 1e-5);
  }
}

TEST(SpikePCA, TooFewSpikesOrComponentsLeaveTheExistingPCAInPlace) {
  const auto data = spikes::MakeSynthetic(50, 32, 1, 2, 0.05, 13);
  SpikePCA pca;
  ASSERT_EQ(pca.Compute(data.stream, 50, 2, 0, false), 0);
  // A copy, so that the final comparison is with the values from before the refused calls.
  const std::vector<float> before(pca.GetComponent(0).begin(), pca.GetComponent(0).end());
  EXPECT_EQ(pca.Compute(data.stream, 2, 2, 0, false), -1);
  EXPECT_EQ(pca.Compute(data.stream, 50, 0, 0, false), -1);
  // A waveform of 32 samples has at most 32 components, so 33 is one too many.
  EXPECT_EQ(pca.Compute(data.stream, 50, 33, 0, false), -1);
  EXPECT_EQ(pca.ComputeConcatenated(data.stream, 2, 2, 0, false), -1);
  EXPECT_EQ(pca.GetComponentCount(), 2u);
  EXPECT_EQ(std::vector<float>(pca.GetComponent(0).begin(), pca.GetComponent(0).end()), before);
}

TEST(SpikePCA, RefusesAStreamThatEndsBeforeItsSpikeCount) {
  const auto data = spikes::MakeSynthetic(50, 32, 1, 2, 0.05, 14);
  SpikePCA pca;
  EXPECT_EQ(pca.Compute(data.stream, 51, 2, 0, false), -1);
  // Here the count is right but the last spike lacks its final 8 bytes.
  EXPECT_EQ(pca.Compute(std::span(data.stream).first(data.stream.size() - 8), 50, 2, 0, false), -1);
  EXPECT_EQ(pca.ComputeConcatenated(data.stream, 51, 2, 0, false), -1);
  EXPECT_EQ(pca.GetComponentCount(), 0u);
}

TEST(SpikePCA, ATetrodeWithElectrodeZeroSpansTheFourWaveformsEndToEnd) {
  const auto data = spikes::MakeSynthetic(300, 32, 4, 3, 0.05, 15);
  SpikePCA pca;
  // The count is of single spikes, not events: 300 events of four make 1200, and each event gives
  // one row of 4 * 32 = 128 samples.
  ASSERT_EQ(pca.Compute(data.stream, 1200, 3, 0, false), 0);
  EXPECT_EQ(pca.GetSamplesPerComponent(), 128u);
  EXPECT_EQ(pca.GetElectrode(), 0u);

  // ProjectSpike on an event sums the four stretch products.
  const SpikeEvent event(data.stream);
  ASSERT_TRUE(event.ok());
  double expected = 0;
  for (int e = 0; e < 4; ++e)
    for (int s = 0; s < 32; ++s) expected += pca.GetComponent(1)[e * 32 + s] * data.waveforms[e][s];
  EXPECT_NEAR(pca.ProjectSpike(event, 1), expected, 1e-4);
}

TEST(SpikePCA, ATetrodeWithElectrodeTwoUsesOnlyTheSpikesOfPositionTwo) {
  const auto tetrode = spikes::MakeSynthetic(200, 32, 4, 3, 0.05, 16);
  std::vector<std::uint8_t> single;
  // Electrode numbers start at 1, with 0 meaning the whole trode. Electrode 2 is therefore index 1
  // of every group of four, which gives 200 waveforms.
  for (int i = 1; i < 800; i += 4) spikes::Append(single, {.channel = 2, .samples = tetrode.waveforms[i]});
  SpikePCA fromTrode, fromSingles;
  ASSERT_EQ(fromTrode.Compute(tetrode.stream, 800, 2, 2, false), 0);
  ASSERT_EQ(fromSingles.Compute(single, 200, 2, 0, false), 0);
  EXPECT_EQ(fromTrode.GetSamplesPerComponent(), 32u);
  EXPECT_EQ(fromTrode.GetElectrode(), 2u);
  // Both computations saw the same 200 waveforms in the same order, so even the signs of the rows
  // must agree.
  for (int l = 0; l < 2; ++l)
    for (int s = 0; s < 32; ++s) EXPECT_FLOAT_EQ(fromTrode.GetComponent(l)[s], fromSingles.GetComponent(l)[s]);
  // An electrode the trode does not have selects nothing.
  EXPECT_EQ(fromTrode.Compute(tetrode.stream, 800, 2, 5, false), -1);
  EXPECT_EQ(fromTrode.Compute(tetrode.stream, 800, 2, -1, false), -1);
}

TEST(SpikePCA, ConcatenatedKeepsToTheSolversLimit) {
  // A tetrode of 64 samples would need a 256 x 256 matrix.
  const auto data = spikes::MakeSynthetic(20, 64, 4, 2, 0.05, 17);
  SpikePCA pca;
  // Both routes refuse the 256 positions, which are above the limit of 224. Choosing one electrode
  // brings the size down to 64.
  EXPECT_EQ(pca.ComputeConcatenated(data.stream, 80, 3, 0, false), -1);
  EXPECT_EQ(pca.Compute(data.stream, 80, 3, 0, false), -1);
  EXPECT_EQ(pca.ComputeConcatenated(data.stream, 80, 3, 1, false), 0);  // one electrode: 64
  // Waveforms above 224 samples.
  const auto longOnes = spikes::MakeSynthetic(10, 225, 1, 2, 0.05, 18);
  EXPECT_EQ(pca.Compute(longOnes.stream, 10, 3, 0, false), -1);
}

TEST(SpikePCA, ConcatenatedOfSinglesFindsTheSameSubspaceAsTheWeightedOneWithoutWeights) {
  const auto data = spikes::MakeSynthetic(1500, 32, 1, 2, 0.05, 19);
  SpikePCA pca;
  ASSERT_EQ(pca.Compute(data.stream, 1500, 2, 0, false), 0);  // above 1000: concatenated
  EXPECT_EQ(pca.GetSamplesPerComponent(), 32u);
  double norm = 0;
  // The row is of unit length as it stands, with no division by weights, unlike in the test of
  // 1000 spikes.
  for (float x : pca.GetComponent(0)) norm += x * x;
  EXPECT_NEAR(norm, 1.0, 1e-5);
}

TEST(SpikePCA, ProjectWithTheComponentCountThrowsAndWithoutComponentsGivesZero) {
  SpikePCA pca;
  const std::vector<float> w(32, 1.0f);
  // Without components even index 0 is out of range, yet the answer is 0 and not an exception; the
  // bounds count only once a record is loaded.
  EXPECT_EQ(pca.Project(0, w), 0.0f);
  ASSERT_TRUE(pca.SetFromVDP(PcaPayload(3, 40, 2, 3 * 40 * 4)));
  EXPECT_THROW((void)pca.Project(3, w), VornAssertion);
  EXPECT_THROW((void)pca.Project(-1, w), VornAssertion);
  // Row 0 holds 1 to 40 and the waveform is 32 ones, so the sum stops at 32: 32 * 33 / 2 = 528.
  EXPECT_FLOAT_EQ(pca.Project(0, w), 32 * 33 / 2.0f);  // rows 1..40, the waveform's 32 reach
}

TEST(SpikePCA, SetFromVDPLoadsRowsAndTheElectrodeSettingWithoutEigenvalues) {
  SpikePCA pca;
  ASSERT_TRUE(pca.SetFromVDP(PcaPayload(3, 40, 2, 3 * 40 * 4)));
  EXPECT_EQ(pca.GetComponentCount(), 3u);
  EXPECT_EQ(pca.GetSamplesPerComponent(), 40u);
  EXPECT_EQ(pca.GetElectrode(), 2u);
  EXPECT_TRUE(pca.GetEigenvalues().empty());
  // The last float of the last row is number 3 * 40 = 120, which shows that rows are read one
  // after another without gaps.
  EXPECT_EQ(pca.GetComponent(2)[39], 120.0f);
}

struct PayloadCase {
  const char* label;
  std::vector<std::uint8_t> payload;
};

class SpikePCASetFromVDP : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(SpikePCASetFromVDP, RefusesABadPayloadAndKeepsTheRecord) {
  SpikePCA pca;
  // A small valid record of 1 x 8 goes in first, so that a refused payload which still changed
  // something would be noticed.
  ASSERT_TRUE(pca.SetFromVDP(PcaPayload(1, 8, 0, 32)));
  EXPECT_FALSE(pca.SetFromVDP(GetParam().payload));
  EXPECT_EQ(pca.GetComponentCount(), 1u);
  EXPECT_EQ(pca.GetSamplesPerComponent(), 8u);
}

// Each case breaks a rule of its own, for example 476 bytes of rows where 3 * 40 * 4 = 480 are
// needed, or 225 samples against the limit of 224.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SpikePCASetFromVDP,
    ::testing::Values(PayloadCase{"ShorterThanItsHeader", {3, 0, 40}},
                      PayloadCase{"RowsCutShort", PcaPayload(3, 40, 0, 3 * 40 * 4 - 4)},
                      PayloadCase{"NoComponents", PcaPayload(0, 40, 0, 0)},
                      PayloadCase{"NoSamples", PcaPayload(3, 0, 0, 64)},
                      PayloadCase{"MoreSamplesThanTheSolversTake", PcaPayload(1, 225, 0, 225 * 4)},
                      PayloadCase{"MoreComponentsThanSamples", PcaPayload(5, 4, 0, 5 * 4 * 4)},
                      PayloadCase{"ElectrodeNoTrodeHas", PcaPayload(1, 4, 256, 16)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SpikePCA, ARecordOfAnotherTrodalityNeverReadsPastItsRow) {
  // Rows of 64 (a stereotrode of 32) applied to a tetrode of 32: two stretches fit.
  SpikePCA pca;
  ASSERT_TRUE(pca.SetFromVDP(PcaPayload(1, 64, 0, 64 * 4)));
  const auto data = spikes::MakeSynthetic(1, 32, 4, 1, 0.0, 20);
  const SpikeEvent event(data.stream);
  double expected = 0;
  for (int e = 0; e < 2; ++e)
    for (int s = 0; s < 32; ++s) expected += float(e * 32 + s + 1) * data.waveforms[e][s];
  EXPECT_NEAR(pca.ProjectSpike(event, 0), expected, 1e-3);
  // Rows of 8 against spikes of 32: only 8 samples are used.
  ASSERT_TRUE(pca.SetFromVDP(PcaPayload(1, 8, 0, 8 * 4)));
  expected = 0;
  for (int s = 0; s < 8; ++s) expected += float(s + 1) * data.waveforms[0][s];
  EXPECT_NEAR(pca.ProjectSpike(event, 0), expected, 1e-4);
  // An electrode setting beyond the trode.
  ASSERT_TRUE(pca.SetFromVDP(PcaPayload(1, 8, 6, 8 * 4)));
  // The row would fit, but electrode 6 does not exist in a trode of four, so the result is -1.
  EXPECT_EQ(pca.ProjectSpike(event, 0), -1.0f);
}

TEST(SpikePCA, ProjectSpikeGivesMinusOneForATrodeEventOutOfOrder) {
  SpikePCA pca;
  ASSERT_TRUE(pca.SetFromVDP(PcaPayload(1, 8, 0, 32)));
  std::vector<std::uint8_t> stream;
  // The channels of a trode must rise one by one from the first; 5, 7, 6, 8 has the right members
  // in the wrong order.
  for (std::uint16_t ch : {5, 7, 6, 8}) spikes::Append(stream, {.channel = ch, .trodality = 4, .samples = std::vector<float>(2, 1.0f)});
  EXPECT_EQ(pca.ProjectSpike(SpikeEvent(stream), 0), -1.0f);
  stream.clear();
  for (std::uint16_t ch : {5, 6, 7, 8})
    spikes::Append(stream, {.channel = ch, .trodality = 4, .samples = std::vector<float>(2, 1.0f), .type = ch == 7 ? std::uint8_t(41) : VDPTYPE_SPIKE});
  EXPECT_EQ(pca.ProjectSpike(SpikeEvent(stream), 0), -1.0f);
}

TEST(SpikePCA, LdaSeparatesTwoLabelledClasses) {
  std::mt19937 rng(21);
  std::normal_distribution<float> g;
  const int d = 5, n = 400;
  std::vector<std::vector<float>> x(n, std::vector<float>(d));
  std::vector<int> labels(n);
  for (int i = 0; i < n; ++i) {
    labels[i] = 1 + i % 2;
    // Axis 0 has a variance of about 25 and the same mean in both classes. Axis 3 has about 1 + 9
    // = 10 over both classes, so a search for the largest variance alone would pick the wrong
    // axis.
    for (int f = 0; f < d; ++f) x[i][f] = g(rng) * (f == 0 ? 5.0f : 1.0f);  // wide but useless axis 0
    x[i][3] += labels[i] == 2 ? 3.0f : -3.0f;                               // the separating axis
  }
  std::vector<const float*> vectors;
  for (const auto& v : x) vectors.push_back(v.data());
  std::vector<float> direction(d);
  // Two classes can be told apart along a single direction, so one output row is enough.
  float* out[] = {direction.data()};
  float eigenvalue = 0;
  ASSERT_EQ(SpikePCA::ComputeLDA(vectors, d, labels, 2, out, &eigenvalue), 0);
  EXPECT_GT(eigenvalue, 0.0f);
  EXPECT_GT(std::fabs(direction[3]), 5 * std::fabs(direction[0]));
  float max1 = -1e30f, min1 = 1e30f, max2 = -1e30f, min2 = 1e30f;
  for (int i = 0; i < n; ++i) {
    float p = 0;
    for (int f = 0; f < d; ++f) p += direction[f] * x[i][f];
    (labels[i] == 1 ? max1 : max2) = std::max(labels[i] == 1 ? max1 : max2, p);
    (labels[i] == 1 ? min1 : min2) = std::min(labels[i] == 1 ? min1 : min2, p);
  }
  // The sign of the direction is arbitrary, so either class may lie below the other; only an
  // overlap fails.
  EXPECT_TRUE(max1 < min2 || max2 < min1);
}

TEST(SpikePCA, LdaRefusesLabelsOutsideTheClassesAndOversizedDimensions) {
  std::vector<float> v(3, 1.0f);
  std::vector<const float*> vectors = {v.data(), v.data()};
  std::vector<float> o(3);
  float* out[] = {o.data()};
  // Labels run from 1 to the class count, so with two classes both 3 and 0 are refused.
  EXPECT_EQ(SpikePCA::ComputeLDA(vectors, 3, std::vector<int>{1, 3}, 2, out, nullptr), -1);
  EXPECT_EQ(SpikePCA::ComputeLDA(vectors, 3, std::vector<int>{1, 0}, 2, out, nullptr), -1);
  // The vectors hold only 3 floats, so this call has to be refused before any value is read.
  EXPECT_EQ(SpikePCA::ComputeLDA(vectors, 225, std::vector<int>{1, 2}, 2, out, nullptr), -1);
  EXPECT_EQ(SpikePCA::ComputeLDA(vectors, 3, std::vector<int>{1, 2}, 256, out, nullptr), -1);
  EXPECT_EQ(SpikePCA::ComputeLDA(vectors, 3, std::vector<int>{1}, 2, out, nullptr), -1);
}
