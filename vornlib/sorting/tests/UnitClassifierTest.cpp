/*
 * Tests the spike classifiers by running them on generated snapshots or hand-placed points and
 * checking the unit number written into each spike, the unit records kept by the classifier and
 * the value returned. Make turns a numeric code into a classifier, and Classify, the helper, runs
 * that classifier on a private copy of a snapshot's bytes, so one snapshot can serve several runs.
 * A classifier must be given its feature space before its Classify is called, and GetNumUnits(1)
 * answers -1 while it holds no units. Parameterised tables cover input limits, clique search and
 * sorting quality, while single tests cover the numeric routines, cluster merging and threads.
 */
#include "vornlib/sorting/UnitClassifier.h"

#include "support/UnitSnapshots.h"
#include "vornlib/sorting/UnitClassifierPeakSeeking.h"
#include "vornlib/sorting/UnitClassifierStdEM.h"
#include "vornlib/sorting/UnitClassifierTDistEM.h"
#include "vornlib/sorting/UnitClassifierValleySeeking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>

using namespace unit_classifier;

namespace {

// A code outside the four listed gives the base classifier, which succeeds without adding a unit,
// so a mistyped code shows up as a missing unit or a wrong return value and not as a crash.
std::unique_ptr<UnitClassifier> Make(int code) {
  switch (code) {
    case unit_finding::kValleySeeking: return std::make_unique<UnitClassifierValleySeeking>();
    case unit_finding::kTDistEM: return std::make_unique<UnitClassifierTDistEM>();
    case unit_finding::kStdEM: return std::make_unique<UnitClassifierStdEM>();
    case unit_finding::kPeakSeeking: return std::make_unique<UnitClassifierPeakSeeking>();
    default: return std::make_unique<UnitClassifier>();
  }
}

// The copied results of one run, which stay readable after the classifier and its bytes are gone.
// A records value of -1 means that the run added no unit.
struct Outcome {
  bool ok = false;
  std::vector<int> units;
  int records = 0;
};

// One classification of a copy of the snapshot's spikes; seeds the true centres when asked.
Outcome Classify(int code, const snapshots::Snapshot& snap, bool seeded, int n = -1, bool threeD = false) {
  // The classifier is new on each call, so nothing carries over between runs. The cast is needed
  // because the snapshot arrives as const while m_pFeatureSpace points to a mutable object.
  auto c = Make(code);
  c->m_pFeatureSpace = const_cast<FeatureSpace*>(&snap.features);
  c->m_bUse3D = threeD;
  std::vector<std::uint8_t> bytes = snap.stream;
  std::vector<SeedPoint> seeds;
  for (auto [x, y] : snapshots::TrueCentres(snap)) seeds.push_back({x, y});
  Outcome run;
  // A negative n stands for the whole snapshot, counted by its truth labels. Zero is passed on as
  // it is.
  const int count = n < 0 ? int(snap.truth.size()) : n;
  // A seed count of -1 with a null pointer means no seeds, which differs from passing the centres
  // with their count. The unit numbers must be read from bytes afterwards, because the classifier
  // writes them there.
  run.ok = c->Classify(count, bytes, seeded ? int(seeds.size()) : -1, seeded ? seeds.data() : nullptr, 0);
  run.units = snapshots::UnitBytes(bytes);
  run.records = c->GetNumUnits(1);
  return run;
}

// The generator seed is fixed by default, so tests that ask for the same trodality describe the
// same snapshot.
std::unique_ptr<snapshots::Snapshot> Separated(int trodality, unsigned seed = 7) {
  snapshots::SnapshotSpec spec;
  spec.trodality = trodality;
  spec.units = snapshots::WellSeparated();
  spec.jitter = 0.2;
  spec.seed = seed;
  return snapshots::MakeSnapshot(spec);
}

// Points placed directly: the first two samples of each spike are its features.
struct PlacedPoints {
  std::vector<std::uint8_t> stream;
  FeatureSpace features;
  // The constructor writes samples 0 and 1 of each spike, so samples must be at least 2. The
  // remaining samples stay zero.
  explicit PlacedPoints(const std::vector<std::pair<float, float>>& points, int samples = 4) {
    for (auto [x, y] : points) {
      spikes::Spike s;
      s.samples.assign(std::size_t(samples), 0.0f);
      s.samples[0] = x;
      s.samples[1] = y;
      spikes::Append(stream, s);
    }
    // Dimensions 0 and 1 get features 4001 and 4002, and the third is left undefined. The test of
    // three-dimensional runs depends on that gap.
    for (std::uint16_t d = 0; d < 2; ++d) {
      FeatureDefinition slice;
      slice.m_wFeature = std::uint16_t(4001 + d);
      (void)features.SetDefinition(d, slice);
    }
  }
};

}  // namespace

TEST(UnitClassifier, BaseAddsNoUnitAndSucceeds) {
  UnitClassifier c;
  std::vector<std::uint8_t> bytes(64, 0);
  EXPECT_TRUE(c.Classify(1, bytes, -1, nullptr, 0));
  EXPECT_EQ(c.GetNumUnits(1), -1);
  EXPECT_EQ(c.m_nUnitFindingCode, unit_finding::kNone);
}

TEST(UnitClassifier, CopyTakesParametersButNeitherUnitsNorFeatureSpace) {
  const auto snap = Separated(1);
  UnitClassifierPeakSeeking proto;
  proto.m_pFeatureSpace = &snap->features;
  proto.m_bUse3D = true;
  proto.m_peakSigmas = 2.5f;
  proto.m_bAutoMerge = 1;
  proto.m_autoMergeTol = 0.25f;
  // The prototype has to own a unit before it is copied; otherwise the -1 expected of the copy
  // would prove nothing about units being left behind.
  ASSERT_TRUE(proto.AddUnit(UnitInfo(0, 1, 1)));
  UnitClassifierPeakSeeking copy(proto);
  EXPECT_EQ(copy.m_pFeatureSpace, nullptr);
  EXPECT_EQ(copy.GetNumUnits(1), -1);
  EXPECT_TRUE(copy.m_bUse3D);
  EXPECT_EQ(copy.m_peakSigmas, 2.5f);
  EXPECT_EQ(copy.m_bAutoMerge, 1);
  EXPECT_EQ(copy.m_autoMergeTol, 0.25f);
  EXPECT_EQ(copy.m_nUnitFindingCode, unit_finding::kPeakSeeking);
  UnitClassifierValleySeeking vs;
  vs.m_fParzenMult = 0.7f;
  EXPECT_EQ(UnitClassifierValleySeeking(vs).m_fParzenMult, 0.7f);
  UnitClassifierTDistEM td;
  td.m_fDOFMult = 3.0f;
  EXPECT_EQ(UnitClassifierTDistEM(td).m_fDOFMult, 3.0f);
}

// One call at the edge of what a classifier accepts. The count n and the seed count go to Classify
// unchanged, and withFeatures false leaves the feature space unset.
struct GuardCase {
  const char* label;
  int code;
  int n;
  int seeds;
  bool withFeatures;
  bool accepted;
};

class UnitClassifierGuards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(UnitClassifierGuards, RefuseOutsideTheirLimitsAndLeaveSpikesAlone) {
  const GuardCase& g = GetParam();
  snapshots::SnapshotSpec spec;
  // The snapshot holds 1001 spikes so that the largest n in the table is still backed by real
  // data.
  spec.spikes = 1001;
  spec.units = snapshots::WellSeparated();
  const auto snap = snapshots::MakeSnapshot(spec);
  auto c = Make(g.code);
  if (g.withFeatures) c->m_pFeatureSpace = &snap->features;
  std::vector<std::uint8_t> bytes = snap->stream;
  // A seed count of -1 has to become an empty vector here, since converting it straight to size_t
  // would ask for an enormous allocation.
  std::vector<SeedPoint> seeds(std::size_t(std::max(g.seeds, 0)), SeedPoint{0.0f, 0.0f});
  EXPECT_EQ(c->Classify(g.n, bytes, g.seeds, seeds.data(), 0), g.accepted);
  // A refusal must come before anything is written: the bytes still equal the snapshot and no unit
  // was added. Accepted cases check only the return value.
  if (!g.accepted) {
    EXPECT_EQ(bytes, snap->stream);
    EXPECT_EQ(c->GetNumUnits(1), -1);
  }
}

// Neighbouring cases sit on both sides of a limit: 26 seeds are accepted and 27 refused, 32 spikes
// are refused and 33 accepted. The count 1001 is refused by codes 200, 300 and 400 but accepted by
// 100.
INSTANTIATE_TEST_SUITE_P(
    Limits, UnitClassifierGuards,
    ::testing::Values(GuardCase{"ValleyNoSpikes", 100, 0, -1, true, false},
                      GuardCase{"ValleyNoFeatureSpace", 100, 100, -1, false, false},
                      GuardCase{"ValleyOverAThousand", 100, 1001, -1, true, true},
                      GuardCase{"TDistOverAThousand", 200, 1001, -1, true, false},
                      GuardCase{"TDistNoFeatureSpace", 200, 100, -1, false, false},
                      GuardCase{"TDistFewerSpikesThanComponents", 200, 5, -1, true, true},
                      GuardCase{"StdEMOverAThousand", 300, 1001, 3, true, false},
                      GuardCase{"StdEMNoFeatureSpace", 300, 100, 3, false, false},
                      GuardCase{"StdEMTwentySixSeeds", 300, 100, 26, true, true},
                      GuardCase{"StdEMTwentySevenSeeds", 300, 100, 27, true, false},
                      GuardCase{"PeakThirtyTwo", 400, 32, -1, true, false},
                      GuardCase{"PeakThirtyThree", 400, 33, -1, true, true},
                      GuardCase{"PeakOverAThousand", 400, 1001, -1, true, false},
                      GuardCase{"PeakNoFeatureSpace", 400, 100, -1, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Its neighbour lists grow faster than n: a snapshot of 100,000 spikes would
// take the machine's memory, so it stops at 10,000.
TEST(UnitClassifierValleySeeking, RefusesMoreThanTenThousandSpikes) {
  snapshots::SnapshotSpec spec;
  spec.spikes = 10001;
  spec.units = snapshots::WellSeparated();
  const auto snap = snapshots::MakeSnapshot(spec);
  auto c = Make(100);
  c->m_pFeatureSpace = &snap->features;
  std::vector<std::uint8_t> bytes = snap->stream;
  EXPECT_FALSE(c->Classify(10001, bytes, -1, nullptr, 0));
  EXPECT_EQ(bytes, snap->stream);
}

TEST(UnitClassifier, ThreeDimensionalRunNeedsThreeDefinitions) {
  PlacedPoints pts({{0, 0}, {1, 1}, {2, 2}});
  for (int code : {100, 200}) {
    auto c = Make(code);
    c->m_pFeatureSpace = &pts.features;
    c->m_bUse3D = true;
    EXPECT_FALSE(c->Classify(3, pts.stream, -1, nullptr, 0)) << code;
  }
}

// Pins the first five draws. Seeding picks its first centre from the first draw, so another
// sequence would also change the clusters that are found.
TEST(UnitClassifierRoutines, GeneratorStartsFromItsFixedSeed) {
  SeedRandom r;
  for (int expected : {20761, 12459, 8838, 32753, 24747}) EXPECT_EQ(r.Next(), expected);
}

TEST(UnitClassifierRoutines, KMeansPlusPlusRepeatsAndAssignmentRefusesOverAThousand) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> x(1001), y(1001), z(1001);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The points form three groups, shifted by 0, 5 and 10 along x. The later checks compare
    // results with each other or with x itself, so the exact values drawn do not matter.
    x[i] = g(rng) + 5.0 * double(i % 3);
    y[i] = g(rng);
    z[i] = g(rng);
  }
  ClassifierScratch a, b;
  SeedCentresPlusPlus(a, x.data(), y.data(), z.data(), 1000, 8, true);
  SeedCentresPlusPlus(b, x.data(), y.data(), z.data(), 1000, 8, true);
  EXPECT_EQ(a.centreCount, 8);
  EXPECT_EQ(a.centres, b.centres);
  // The first centre is the point at the first draw modulo the count: 20761 % 1000 = 761, hence
  // x[761].
  EXPECT_EQ(a.centres[0][0], x[std::size_t(20761 % 1000)]);
  std::vector<int> la(1000), lb(1000);
  ASSERT_TRUE(AssignNearestCentres(a, x.data(), y.data(), z.data(), true, 0, 1000, la.data()));
  ASSERT_TRUE(AssignNearestCentres(b, x.data(), y.data(), z.data(), true, 0, 1000, lb.data()));
  EXPECT_EQ(la, lb);
  // The sevens are a marker: a refused assignment of 1001 points must leave the caller's labels as
  // they were.
  std::vector<int> untouched(1001, 7);
  EXPECT_FALSE(AssignNearestCentres(a, x.data(), y.data(), z.data(), true, 0, 1001, untouched.data()));
  EXPECT_EQ(untouched, std::vector<int>(1001, 7));
}

TEST(UnitClassifierRoutines, SeedingFewerPointsThanCentresTakesEveryPoint) {
  const double x[] = {0, 1, 2}, y[] = {0, 0, 0};
  ClassifierScratch s;
  // Eight centres are asked for but only three points exist, so the count drops to 3. The null z
  // goes with the false flag for three dimensions.
  SeedCentresPlusPlus(s, x, y, nullptr, 3, 8, false);
  EXPECT_EQ(s.centreCount, 3);
}

// A graph with each undirected edge listed once, and the cliques expected from it. The order of
// the cliques matters, since the lists are compared as they stand.
struct CliqueCase {
  const char* label;
  int vertices;
  std::vector<std::pair<int, int>> edges;
  std::vector<std::vector<int>> cliques;  // in the order found
};

class CliqueSearchTable : public ::testing::TestWithParam<CliqueCase> {};

TEST_P(CliqueSearchTable, FindsEveryMaximalCliqueInOrder) {
  const CliqueCase& c = GetParam();
  CliqueSearch s;
  s.adjacency.assign(std::size_t(c.vertices), VertexMask{});
  // Both directions are set because the search reads a neighbour mask per vertex, and a one-sided
  // edge would make the graph inconsistent.
  for (auto [a, b] : c.edges) {
    s.adjacency[std::size_t(a)].set(std::size_t(b));
    s.adjacency[std::size_t(b)].set(std::size_t(a));
  }
  VertexMask all;
  for (int v = 0; v < c.vertices; ++v) all.set(std::size_t(v));
  FindMaximalCliques(s, {}, all, {});
  std::vector<std::vector<int>> found;
  // Each mask becomes a list of vertices in rising order, so a difference can lie only in the
  // cliques or in their order.
  for (const VertexMask& m : s.cliques) {
    found.emplace_back();
    for (int v = 0; v < c.vertices; ++v)
      if (m.test(std::size_t(v))) found.back().push_back(v);
  }
  EXPECT_EQ(found, c.cliques);
}

// A vertex without edges is a clique of its own, as the first graph shows. The last graph consists
// of two triangles, 0-1-3 and 1-2-4, which meet at vertex 1.
INSTANTIATE_TEST_SUITE_P(
    SmallGraphs, CliqueSearchTable,
    ::testing::Values(CliqueCase{"NoEdges", 3, {}, {{0}, {1}, {2}}},
                      CliqueCase{"Triangle", 3, {{0, 1}, {1, 2}, {0, 2}}, {{0, 1, 2}}},
                      CliqueCase{"TriangleAndTail", 4, {{0, 1}, {1, 2}, {0, 2}, {2, 3}}, {{0, 1, 2}, {2, 3}}},
                      CliqueCase{"TwoSquaresShareEdge", 5, {{0, 1}, {0, 3}, {1, 3}, {1, 2}, {2, 4}, {1, 4}},
                                 {{0, 1, 3}, {1, 2, 4}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnitClassifierRoutines, CliqueSearchReachesVerticesBeyondThirtyTwo) {
  CliqueSearch s;
  s.adjacency.assign(40, VertexMask{});
  s.adjacency[35].set(39);
  s.adjacency[39].set(35);
  VertexMask p;
  // Only 35 and 39 are offered as candidates. Offering all 40 vertices would add a one-vertex
  // clique for each isolated one and break the count of 1.
  p.set(35);
  p.set(39);
  FindMaximalCliques(s, {}, p, {});
  ASSERT_EQ(s.cliques.size(), 1u);
  EXPECT_TRUE(s.cliques[0].test(35) && s.cliques[0].test(39));
}

TEST(UnitClassifierRoutines, SpecialFunctionsAgreeWithTheStandardLibrary) {
  EXPECT_NEAR(Digamma(1.0), -0.5772156649, 1e-9);
  EXPECT_EQ(Erf(0.0), 0.0);
  // The step is 1/16, which binary floating point holds exactly, so the loop hits 0 and 7 without
  // drift.
  for (double x = -7.0; x <= 7.0; x += 0.0625) EXPECT_NEAR(Erf(x), std::erf(x), 2e-15) << x;
  for (double x = 0.03125; x <= 60.0; x += 0.03125) {
    // The tolerance is relative for large values and absolute below 1, because the logarithm of
    // gamma is zero at 1 and 2, where a purely relative bound would shrink to nothing.
    EXPECT_NEAR(LogGamma(x), std::lgamma(x), 1e-12 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
    const double h = 1e-5 * std::max(1.0, x);
    // Digamma is the derivative of the logarithm of gamma, so a central difference of std::lgamma
    // serves as its reference. The step h grows with x to limit rounding error.
    const double slope = (std::lgamma(x + h) - std::lgamma(x - h)) / (2 * h);
    if (x > h) {
      EXPECT_NEAR(Digamma(x), slope, 1e-6 * std::max(1.0, std::fabs(slope))) << x;
    }
  }
  // The values run -5.7, -5.2 and so on to -0.2, and so miss the poles at the integers. Gamma
  // changes sign between poles: at -0.2 the sign is -1, at -1.2 it is 1.
  for (double x = -5.7; x < 0.0; x += 0.5) {
    int sign = 0;
    EXPECT_NEAR(LogGamma(x, &sign), std::lgamma(x), 1e-11) << x;
    EXPECT_EQ(sign, std::tgamma(x) < 0 ? -1 : 1) << x;
  }
  EXPECT_EQ(LogGamma(-2.0), std::numeric_limits<double>::infinity());
}

struct QualityCase {
  const char* label;
  int code;
  int trodality;
  bool seeded;
};

class UnitClassifierQuality : public ::testing::TestWithParam<QualityCase> {};

// Two runs must agree in the unit numbers themselves and not merely in the grouping. Accuracy is
// required of each true unit separately, so a good average cannot hide a poor one.
TEST_P(UnitClassifierQuality, RecoversWellSeparatedUnitsTheSameWayTwice) {
  const QualityCase& q = GetParam();
  const auto snap = Separated(q.trodality);
  const Outcome first = Classify(q.code, *snap, q.seeded);
  const Outcome second = Classify(q.code, *snap, q.seeded);
  ASSERT_TRUE(first.ok);
  const snapshots::Score score = snapshots::ScoreUnits(snap->truth, snap->units, first.units);
  EXPECT_EQ(score.found, 3);
  for (double a : score.accuracy) EXPECT_GE(a, 0.95);
  EXPECT_EQ(first.units, second.units);
  EXPECT_EQ(first.records, second.records);
}

// Code 300 runs with the true centres because without seeds it leaves the spikes unsorted.
INSTANTIATE_TEST_SUITE_P(
    ThreeUnits, UnitClassifierQuality,
    ::testing::Values(QualityCase{"ValleySingle", 100, 1, false}, QualityCase{"ValleyTetrode", 100, 4, false},
                      QualityCase{"TDistSingle", 200, 1, false}, QualityCase{"TDistTetrode", 200, 4, false},
                      QualityCase{"StdEMTrueSeedsSingle", 300, 1, true},
                      QualityCase{"StdEMTrueSeedsTetrode", 300, 4, true},
                      QualityCase{"PeakSingle", 400, 1, false}, QualityCase{"PeakTetrode", 400, 4, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnitClassifier, RecordsHoldTheirSpikesAndSpikesTheirUnit) {
  const auto snap = Separated(4);
  UnitClassifierValleySeeking c;
  c.m_pFeatureSpace = &snap->features;
  std::vector<std::uint8_t> bytes = snap->stream;
  ASSERT_TRUE(c.Classify(1000, bytes, -1, nullptr, 0));
  const std::vector<int> units = snapshots::UnitBytes(bytes);
  std::size_t members = 0;
  for (int u = 1; u <= c.GetNumUnits(1); ++u) {
    const UnitInfo* info = c.GetUnit(1, std::uint8_t(u));
    ASSERT_NE(info, nullptr);
    for (const auto& vdp : info->m_spikes) EXPECT_EQ(vdp[vdp_layout::kUnit], u);
    members += info->m_spikes.size();
  }
  // A record holds one entry per channel packet, while UnitBytes gives one number per spike. With
  // four channels, 10 sorted spikes therefore make 40 entries; spikes with unit 0 belong to no
  // record.
  EXPECT_EQ(members, 4 * std::size_t(std::count_if(units.begin(), units.end(), [](int u) { return u > 0; })));
}

// Each thread has its own classifier and its own bytes, and shares only the snapshot. State shared
// between classifiers, such as a common random generator, could make the results differ from the
// run made alone.
TEST(UnitClassifier, TwoClassificationsAtOnceMatchOneAfterTheOther) {
  const auto snap = Separated(1);
  for (int code : {100, 200, 300, 400}) {
    const Outcome alone = Classify(code, *snap, true);
    Outcome a, b;
    std::thread ta([&] { a = Classify(code, *snap, true); });
    std::thread tb([&] { b = Classify(code, *snap, true); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.units, alone.units) << code;
    EXPECT_EQ(b.units, alone.units) << code;
  }
}

TEST(UnitClassifierPeakSeeking, ChangesOnlyTheUnitBytesOfTheCallersSpikes) {
  const auto snap = Separated(4);
  std::vector<std::uint8_t> bytes = snap->stream;
  UnitClassifierPeakSeeking c;
  c.m_pFeatureSpace = &snap->features;
  ASSERT_TRUE(c.Classify(1000, bytes, -1, nullptr, 0));
  std::vector<std::uint8_t> cleared = bytes;
  // Walks the packets by their own length: the little-endian length word is turned into units and
  // then into bytes. With the unit bytes zeroed again, any other change would show as a difference
  // from the snapshot.
  for (std::size_t at = 0; at < cleared.size();) {
    cleared[at + vdp_layout::kUnit] = 0;
    at += VDPUnits(byteorder::loadLe16(cleared.data() + at + vdp_layout::kLengthWords)) * vdp_layout::kUnitBytes;
  }
  EXPECT_EQ(cleared, snap->stream);
}

TEST(UnitClassifierPeakSeeking, MergesAlikeClustersBeyondThirtyTwo) {
  std::vector<std::vector<float>> means(40, std::vector<float>(16, 0.0f));
  // Clusters 0 to 19 share one sine wave, and 20 to 39 the same wave at three times the height, so
  // two groups must remain. The surviving labels are renumbered from 0, and -1 stays -1.
  for (int c = 0; c < 40; ++c)
    for (int s = 0; s < 16; ++s) means[std::size_t(c)][std::size_t(s)] = float(std::sin(0.3 * s) * (c < 20 ? 1 : 3));
  std::vector<int> labels;
  for (int c = 0; c < 40; ++c) labels.push_back(c);
  labels.push_back(-1);
  EXPECT_EQ(MergeAlikeClusters(means, 16, 0.5f, labels), 2);
  EXPECT_EQ(labels[19], 0);
  EXPECT_EQ(labels[39], 1);
  EXPECT_EQ(labels[40], -1);
}

TEST(UnitClassifierPeakSeeking, MergesWaveformsLongerThanTheWarpingLimit) {
  std::vector<std::vector<float>> means(3, std::vector<float>(256, 0.0f));
  for (int s = 0; s < 256; ++s) {
    means[0][std::size_t(s)] = means[2][std::size_t(s)] = float(std::sin(0.05 * s));
    means[1][std::size_t(s)] = float(std::cos(0.05 * s) * 4);
  }
  // Waveforms 0 and 2 are identical and 1 differs in shape and size, so label 2 folds into 0 while
  // 1 keeps its number.
  std::vector<int> labels = {0, 1, 2};
  EXPECT_EQ(MergeAlikeClusters(means, 256, 0.5f, labels), 2);
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 0}));
}

TEST(UnitClassifierValleySeeking, NeverNumbersAUnitBeyondTheUnitByte) {
  // 300 far-apart clumps, each a centre and a ring of 22 at radius 1: the
  // window reaches the whole ring only from the centre, so each clump has
  // one peak.
  std::vector<std::pair<float, float>> points;
  // The clumps lie 100 apart in 15 rows of 20. With 23 points each they make 6900 spikes, which
  // stays under the classifier's limit of 10,000.
  for (int c = 0; c < 300; ++c) {
    const float cx = float(c % 20) * 100.0f, cy = float(c / 20) * 100.0f;
    points.emplace_back(cx, cy);
    for (int k = 0; k < 22; ++k)
      points.emplace_back(cx + float(std::cos(k * 2 * std::numbers::pi / 22)), cy + float(std::sin(k * 2 * std::numbers::pi / 22)));
  }
  const double n = double(points.size());
  double mx = 0, my = 0, v = 0;
  for (auto [x, y] : points) {
    mx += x / n;
    my += y / n;
  }
  for (auto [x, y] : points) v += ((x - mx) * (x - mx) + (y - my) * (y - my)) / n;
  PlacedPoints pts(points);
  UnitClassifierValleySeeking vs;
  vs.m_pFeatureSpace = &pts.features;
  // Solves multiplier * sqrt(v) * (16/n)^(1/6) = 1.1 for the multiplier, which gives about 0.0042
  // here. At radius 1.1 a centre reaches all 22 ring points, while a ring point reaches only the
  // centre and four neighbours on either side.
  vs.m_fParzenMult = float(1.1 / (std::sqrt(v) * std::pow(16.0 / n, 1.0 / 6.0)));
  ASSERT_TRUE(vs.Classify(int(points.size()), pts.stream, -1, nullptr, 0));
  // The 300 peaks exceed what a unit byte can number, so the count must stop exactly at the
  // maximum.
  EXPECT_EQ(vs.GetNumUnits(1), UnitClassifier::kMaxUnits);
  for (int u : snapshots::UnitBytes(pts.stream)) EXPECT_LE(u, UnitClassifier::kMaxUnits);
}

TEST(UnitClassifierTDistEM, ClassifiesFewerSpikesThanComponents) {
  PlacedPoints pts({{0, 0}, {0.001f, 0.002f}, {0.3f, 0.1f}, {0.301f, 0.1f}, {0.6f, 0.5f}});
  UnitClassifierTDistEM t;
  t.m_pFeatureSpace = &pts.features;
  EXPECT_TRUE(t.Classify(5, pts.stream, -1, nullptr, 0));
  EXPECT_LE(t.GetNumUnits(1), 5);
}

// Missing seeds are not an error for this classifier: it returns true, adds no unit and leaves the
// unit bytes at 0.
TEST(UnitClassifierStdEM, WithoutSeedsLeavesEverySpikeUnsorted) {
  const auto snap = Separated(1);
  const Outcome run = Classify(300, *snap, false);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.records, -1);
  for (int u : run.units) EXPECT_EQ(u, 0);
}
