/*
 * Checks the polygon and ellipse sorters, which sort by a point in a feature plane. Most tests set
 * two slice features so that the first two samples of a spike are the point itself, then store
 * units from payload bytes and classify. ReferenceContains and ReferenceClassify state the polygon
 * rule a second time, and the sorter is compared with them at and near contour edges, after
 * contours are replaced, and after a run with two threads.
 */
#include "vornlib/sorting/SorterPolygon2D.h"

#include "support/SortPayloads.h"
#include "vornlib/sorting/SorterEllipse2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace {

using sortpay::Bytes;

// Features from two slices: x is sample 1, y sample 2 of the spike.
void SlicePlane(Sorter& s) {
  FeatureDefinition x, y;
  x.m_wFeature = 4001;
  y.m_wFeature = 4002;
  ASSERT_TRUE(s.m_featureSpace.SetDefinition(0, x));
  ASSERT_TRUE(s.m_featureSpace.SetDefinition(1, y));
}

Bytes At(float x, float y) { return sortpay::Spike({{x, y, 0, 0}}); }

const auto kSquare = {std::pair{0.0f, 0.0f}, {2.0f, 0.0f}, {2.0f, 2.0f}, {0.0f, 2.0f}};

struct PointCase {
  const char* label;
  float x, y;
  int expected;
};
class PolygonRule : public ::testing::TestWithParam<PointCase> {};

TEST_P(PolygonRule, TakesAPointInsideTheContour) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetPolygon(1, 1, sortpay::Polygon({{0, 0}, {2, 0}, {2, 2}, {0, 2}})));
  Bytes spike = At(GetParam().x, GetParam().y);
  EXPECT_EQ(s.Classify(spike), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Edges, PolygonRule, ::testing::Values(
    PointCase{"Inside", 1, 1, 1},
    PointCase{"Outside", 3, 1, 0},
    // In the box, but the ray crosses both vertical edges.
    PointCase{"OnTheLeftEdge", 0, 1, 0},
    PointCase{"OnTheRightEdge", 2, 1, 0},
    // Points on a line count on its negative side: the ray along the bottom
    // edge crosses the right edge only, the one along the top edge none.
    PointCase{"OnTheBottomEdge", 1, 0, 1},
    PointCase{"OnTheTopEdge", 1, 2, 0},
    PointCase{"BelowTheBox", 1, -0.01f, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PolygonSorter, OverlapModeChoosesTheNearerCentroidOrTheFirstUnit) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetPolygon(1, 1, sortpay::Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}})));
  ASSERT_TRUE(s.SetPolygon(1, 2, sortpay::Polygon({{2, 2}, {5, 2}, {5, 5}, {2, 5}})));
  Bytes spike = At(3.5f, 3.5f);
  // Both squares hold (3.5, 3.5). The centre of unit 1, (2, 2), is at squared distance 4.5 and
  // that of unit 2 at 0, so unit 2 wins; in mode 0 the search ends at unit 1.
  EXPECT_EQ(s.Classify(spike), 2);
  s.m_nOverlapMode = 0;
  EXPECT_EQ(s.Classify(spike), 1);
}

TEST(PolygonSorter, ASpikeMarkedInvalidIsReturnedUntouched) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetPolygon(1, 1, sortpay::Polygon(kSquare)));
  Bytes spike = At(1, 1);
  // 255 marks the spike invalid. The point (1, 1) lies in unit 1, so only the mark keeps it from
  // being sorted.
  spike[6] = 255;
  EXPECT_EQ(s.Classify(spike), 255);
  EXPECT_EQ(spike[6], 255);
}

TEST(PolygonSorter, DisabledUnitsStillTakeSpikes) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetPolygon(1, 1, sortpay::Polygon(kSquare)));
  // SetPolygon leaves a new record disabled, and this sorter does not go by the flag, whereas the
  // line, box and ellipse sorters skip disabled units.
  EXPECT_FALSE(s.GetUnitInfo(1, 1)->m_bEnabled);
  Bytes spike = At(1, 1);
  EXPECT_EQ(s.Classify(spike), 1);
}

TEST(PolygonSorter, TheHeaderBoxBoundsTheContourWhenFlagged) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  Bytes payload = sortpay::Polygon(kSquare);
  // Byte 5 switches on the box in the header: x from 0 to 1, and y with its ends stored high
  // first, 2 then 0. The contour reaches x 2, so it is the box that turns away the point at 1.5.
  payload[5] = 1;
  for (auto [off, v] : {std::pair{8, 0.0f}, {12, 1.0f}, {16, 2.0f}, {20, 0.0f}})
    std::memcpy(payload.data() + off, &v, 4);
  ASSERT_TRUE(s.SetPolygon(1, 1, payload));
  Bytes left = At(0.5f, 1), right = At(1.5f, 1);
  EXPECT_EQ(s.Classify(left), 1);
  EXPECT_EQ(s.Classify(right), 0);
}

struct PolygonPayloadCase {
  const char* label;
  std::size_t cut;
  std::int32_t count;
  bool accepted;
};
class PolygonPayload : public ::testing::TestWithParam<PolygonPayloadCase> {};

TEST_P(PolygonPayload, IsCheckedAgainstItsHeaderAndCount) {
  SorterPolygon2D s(1);
  Bytes payload = sortpay::Polygon(kSquare);
  byteorder::storeLe32(payload.data(), std::uint32_t(GetParam().count));
  payload.resize(payload.size() - GetParam().cut);
  EXPECT_EQ(s.SetPolygon(1, 1, payload), GetParam().accepted);
  EXPECT_EQ(s.GetNumUnits(1), GetParam().accepted ? 1 : -1);
}
// The four points take 4 x 8 = 32 bytes, so cutting 33 also removes one byte of the header, which
// is refused even with a count of 0. A count of 3 leaves 8 bytes unused and is accepted; a count
// of 5 would need 8 more.
INSTANTIATE_TEST_SUITE_P(Edges, PolygonPayload, ::testing::Values(
    PolygonPayloadCase{"Whole", 0, 4, true},
    PolygonPayloadCase{"FewerPointsThanBytes", 0, 3, true},
    PolygonPayloadCase{"LastPointCut", 1, 4, false},
    PolygonPayloadCase{"HeaderOnlyCut", 33, 0, false},
    PolygonPayloadCase{"NegativeCount", 0, -4, false},
    PolygonPayloadCase{"CountPastThePayload", 0, 5, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PolygonSorter, SelectorsBeyondTheTrodalSpaceContainNothing) {
  SorterPolygon2D s(1);
  // The square reaches from -9 to 9 on both axes, so a result of 0 below comes from the selectors
  // in byte 6, not from where the point lies.
  Bytes payload = sortpay::Polygon({{-9, -9}, {9, -9}, {9, 9}, {-9, 9}}, 0x12);
  ASSERT_TRUE(s.SetPolygon(1, 1, payload));
  Bytes spike = At(1, 0.5f);
  EXPECT_EQ(s.Classify(spike), 1);  // Peak of electrode 1 against electrode 2's
  payload[6] = 0x1F;
  ASSERT_TRUE(s.SetPolygon(1, 1, payload));
  EXPECT_EQ(s.Classify(spike), 0);
  payload[6] = 0x01;
  ASSERT_TRUE(s.SetPolygon(1, 1, payload));
  EXPECT_EQ(s.Classify(spike), 0);
}

TEST(PolygonSorter, APCAOfAnotherTrodalityNeverReadsPastItsRows) {
  SorterPolygon2D s(1);
  ASSERT_TRUE(s.SetNumChannels(4));
  Bytes pca(8, 0);
  byteorder::storeLe16(pca.data(), 2);
  byteorder::storeLe16(pca.data() + 2, 128);
  // 256 floats are 2 x 128, the two numbers in the header. With 0.01 for each, a 4-sample spike of
  // ones projects to 0.04, well inside the square.
  for (int i = 0; i < 256; ++i) sortpay::PutFloat(pca, 0.01f);
  ASSERT_TRUE(s.SetPCA(1, pca));
  ASSERT_TRUE(s.SetPolygon(1, 1, sortpay::Polygon({{-9, -9}, {9, -9}, {9, 9}, {-9, 9}})));
  Bytes spike = sortpay::Spike({{1, 1, 1, 1}});
  EXPECT_EQ(s.Classify(spike), 1);
  Bytes far = sortpay::Spike({{1, 1, 1, 1}}, 200);
  EXPECT_EQ(s.Classify(far), 0);
}

TEST(Polygon2DUnitInfo, AComputedContourHas32PointsAndABox) {
  Polygon2DUnitInfo u(1, 1, 1, 1);
  std::vector<FloatPoint> points;
  // x runs from 5 to 11 and y from 2 to 4. Fifty points are 7 full rounds of x plus one more 5, so
  // the mean of x is 7.94, within 0.1 of 8. The standard deviations are about 2 and 0.7, so (11.5,
  // 3) can fall inside while (8, 5.5) falls outside.
  for (int i = 0; i < 50; ++i) points.push_back({5.0f + float(i % 7), 2.0f + 0.5f * float(i % 5)});
  const Bytes spike = At(0, 0);
  // All 50 spans borrow the same spike; its samples do not matter, since SetPoints supplies the
  // points.
  u.m_spikes.assign(50, spike);
  u.SetPoints(points);
  u.m_fPolygonScale = 2.0f;
  ASSERT_TRUE(u.ComputeFromSpikes());
  EXPECT_EQ(u.m_points.size(), 32u);
  EXPECT_EQ(byteorder::loadLe32(u.m_header.data()), 32u);
  EXPECT_TRUE(u.HasBox());
  EXPECT_TRUE(u.m_bCentroidValid);
  EXPECT_NEAR(u.m_fCentroidX, 8.0f, 0.1f);
  EXPECT_TRUE(u.Contains({8.0f, 3.0f}));
  // Uncorrelated coordinates, x the wider: the long axis lies along x.
  EXPECT_TRUE(u.Contains({11.5f, 3.0f}));
  EXPECT_FALSE(u.Contains({8.0f, 5.5f}));
  u.m_spikes.clear();
  EXPECT_FALSE(u.ComputeFromSpikes());
}

// The containment rule written out plainly, every edge tested in full, to
// hold the sorter's own test to.
int ReferenceSide(FloatPoint a, FloatPoint b, FloatPoint p) {
  // The sign of the cross product gives the side, and 0 counts as negative: for a (0, 0), b (2, 0)
  // and p (1, 0) both products are 0 and the result is -1. With no third value, a vertex level
  // with the ray still has one definite side.
  return (b.x - a.x) * (p.y - a.y) > (p.x - a.x) * (b.y - a.y) ? 1 : -1;
}

bool ReferenceContains(const Polygon2DUnitInfo& u, FloatPoint p) {
  const std::vector<FloatPoint>& pts = u.m_points;
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (u.HasBox()) {
    float f[4];
    std::memcpy(f, u.m_header.data() + 8, sizeof f);
    // The header may hold the y ends in either order, so they are sorted here.
    x0 = f[0], x1 = f[1], y0 = std::min(f[2], f[3]), y1 = std::max(f[2], f[3]);
  } else if (!pts.empty()) {
    x0 = x1 = pts[0].x, y0 = y1 = pts[0].y;
    for (FloatPoint q : pts) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
  }
  // The negated form matters: comparisons with NaN are false, so a NaN coordinate ends up outside.
  if (!(x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1)) return false;
  const FloatPoint far{x1 + 50.0f, p.y};
  int crossings = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const FloatPoint a = pts[i], b = pts[(i + 1) % pts.size()];
    // An edge counts when its ends lie on different sides of the ray and the ray's ends on
    // different sides of the edge. From (1, 1) in a square of side 2 only the right edge counts,
    // and an odd total means inside.
    if (ReferenceSide(p, far, a) != ReferenceSide(p, far, b) && ReferenceSide(a, b, p) != ReferenceSide(a, b, far))
      ++crossings;
  }
  return crossings % 2 == 1;
}

using Contour = std::vector<std::pair<float, float>>;

struct ContourCase {
  const char* label;
  Contour points;
  bool boxFlag = false;
  std::array<float, 4> box{};  // x min, x max, y, y
};

Bytes PayloadOf(const ContourCase& c) {
  Bytes b = sortpay::Polygon(c.points);
  b[5] = c.boxFlag ? 1 : 0;
  // The box is written even when its flag is clear, so code that used it unasked would work with
  // zeros and disagree with the plain rule.
  std::memcpy(b.data() + 8, c.box.data(), 16);
  return b;
}

const std::vector<ContourCase>& Contours() {
  static const std::vector<ContourCase> cases = {
      {"Square", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
      {"SquareClockwise", {{0, 0}, {0, 2}, {2, 2}, {2, 0}}},
      // Horizontal edges and vertices level with others: rays through vertices.
      {"Comb", {{0, 0}, {6, 0}, {6, 4}, {4, 4}, {4, 1}, {2, 1}, {2, 4}, {0, 4}}},
      {"Triangle", {{0.1f, 0.3f}, {3.7f, 1.9f}, {1.3f, 4.1f}}},
      {"BowTie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
      {"RepeatedAndCollinearVertices", {{0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 2}, {1, 2}, {0, 2}}},
      {"TwoPoints", {{0, 0}, {2, 2}}},
      {"OnePoint", {{1, 1}}},
      {"HeaderBoxCutsTheContour", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true, {1, 3, 3, 0.5f}},
      {"HeaderBoxBeyondTheContour", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, true, {-5, 5, 5, -5}},
  };
  return cases;
}

// Every vertex, points along every edge, each nudged by one float step in
// each direction, and points far away.
std::vector<FloatPoint> ProbePoints(const Contour& c) {
  std::vector<FloatPoint> base, probes;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const auto [ax, ay] = c[i];
    const auto [bx, by] = c[(i + 1) % c.size()];
    // t = 0 gives the vertex itself. A square yields 4 x 3 = 12 base points, each with 4
    // neighbours one float step away, so 60 probes before the 8 fixed ones below.
    for (float t : {0.0f, 0.25f, 0.5f}) base.push_back({ax + t * (bx - ax), ay + t * (by - ay)});
  }
  constexpr float kUp = 1e30f, kDown = -1e30f;
  for (FloatPoint q : base) {
    probes.push_back(q);
    probes.push_back({std::nextafter(q.x, kUp), q.y});
    probes.push_back({std::nextafter(q.x, kDown), q.y});
    probes.push_back({q.x, std::nextafter(q.y, kUp)});
    probes.push_back({q.x, std::nextafter(q.y, kDown)});
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (FloatPoint q : {FloatPoint{1, 1}, {1e6f, 1}, {-1e6f, 1}, {1, 1e6f}, {1, -1e6f}, {inf, 1}, {1, -inf},
                       {std::numeric_limits<float>::quiet_NaN(), 1}})
    probes.push_back(q);
  return probes;
}

TEST(Polygon2DUnitInfo, ContainsAgreesWithThePlainRuleOnEdgesVerticesAndNearThem) {
  for (const ContourCase& c : Contours()) {
    SCOPED_TRACE(c.label);
    Polygon2DUnitInfo u(1, 1, 1);
    ASSERT_TRUE(u.SetPolygon(PayloadOf(c)));
    for (FloatPoint p : ProbePoints(c.points)) {
      SCOPED_TRACE(::testing::Message() << "point " << p.x << ", " << p.y);
      EXPECT_EQ(u.Contains(p), ReferenceContains(u, p));
    }
  }
}

// Units 1..N take the contours of the table in turn; the sorter must choose
// what the plain rule chooses, in both overlap modes, and again once the
// contours have been replaced in place.
int ReferenceClassify(SorterPolygon2D& s, FloatPoint p) {
  int result = 0;
  float best = 0;
  // GetNumUnits is -1 for a channel without records, so the loop is then skipped.
  for (int u = 1; u <= s.GetNumUnits(1); ++u) {
    const Polygon2DUnitInfo* r = s.Find(1, std::uint8_t(u));
    if (!r || !ReferenceContains(*r, p)) continue;
    const float dx = r->m_fCentroidX - p.x, dy = r->m_fCentroidY - p.y, d = dx * dx + dy * dy;
    // Only a strictly smaller squared distance replaces an earlier hit, so a tie keeps the lower
    // unit.
    if (result != 0 && !(d < best)) continue;
    result = u, best = d;
    if (s.m_nOverlapMode == 0) break;
  }
  return result;
}

void ExpectSortedAsThePlainRule(SorterPolygon2D& s) {
  for (const ContourCase& c : Contours()) {
    for (FloatPoint p : ProbePoints(c.points)) {
      SCOPED_TRACE(::testing::Message() << c.label << " point " << p.x << ", " << p.y);
      // Each contour's probes are tried against all units, so points also fall where contours
      // overlap. The match is exact, which needs the slice features to pass samples on unchanged.
      Bytes spike = At(p.x, p.y);
      const int expected = ReferenceClassify(s, p);
      EXPECT_EQ(s.Classify(spike), expected);
      EXPECT_EQ(spike[6], expected);
    }
  }
}

TEST(PolygonSorter, ChoosesTheUnitThePlainRuleChoosesAlsoAfterContoursAreReplaced) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  const std::vector<ContourCase>& cases = Contours();
  for (std::size_t k = 0; k < cases.size(); ++k) ASSERT_TRUE(s.SetPolygon(1, std::uint8_t(k + 1), PayloadOf(cases[k])));
  for (int mode : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "overlap mode " << mode);
    s.m_nOverlapMode = mode;
    ExpectSortedAsThePlainRule(s);
  }
  // Each unit takes the next unit's contour: other counts, boxes and centroids.
  for (std::size_t k = 0; k < cases.size(); ++k)
    ASSERT_TRUE(s.SetPolygon(1, std::uint8_t(k + 1), PayloadOf(cases[(k + 1) % cases.size()])));
  s.m_nOverlapMode = 1;
  ExpectSortedAsThePlainRule(s);
  // Removal moves units 2 to 10 down to 1 to 9, so anything the sorter keeps per unit has to
  // follow the new numbers.
  s.RemoveUnit(1, 1);
  ExpectSortedAsThePlainRule(s);
}

// One thread sorts while another keeps swapping unit 1's contour between one
// that holds the point and one that does not: every answer is one a whole
// set of units gives, and the sanitizers see no race.
TEST(PolygonSorter, ClassifyingWhileAnotherThreadReplacesContoursIsSafe) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  const Bytes near = sortpay::Polygon({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  // Five points against four in the other contour, so each swap changes the size of the stored
  // contour as well as its values.
  const Bytes away = sortpay::Polygon({{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5.5f, 5.5f}});
  const Bytes wide = sortpay::Polygon({{-1, -1}, {9, -1}, {9, 9}, {-1, 9}});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread sorter([&] {
    Bytes spike = At(1, 1);
    while (!stop.load()) {
      const int u = s.Classify(spike);
      // 0 is allowed: between RemoveAllUnits and the next SetPolygon the channel has no units. The
      // returned unit and byte 6 must still agree.
      if (u < 0 || u > 2 || spike[6] != u) bad.fetch_add(1);
    }
  });
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(s.SetPolygon(1, 1, i % 2 ? near : away));
    ASSERT_TRUE(s.SetPolygon(1, 2, wide));
    if (i % 7 == 0) s.RemoveAllUnits(1);
  }
  stop.store(true);
  sorter.join();
  EXPECT_EQ(bad.load(), 0);
  Bytes spike = At(1, 1);
  // ReferenceClassify reads the records without the lock, so it has to come after the join. The
  // last round, 2999, is odd and 2999 % 7 = 3, so both units are present and unit 1 holds the
  // point.
  EXPECT_EQ(s.Classify(spike), ReferenceClassify(s, {1, 1}));
}

struct EllipseCase {
  const char* label;
  float x, y;
  int expected;
};
class EllipseRule : public ::testing::TestWithParam<EllipseCase> {};

// Unit 1: centre (2, 0), a 2 along 45 degrees, b 0.5.
TEST_P(EllipseRule, TakesTheFirstUnitWhoseEllipseContainsThePoint) {
  SorterEllipse2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetEllipse(1, 1, sortpay::Ellipse(2, 0, 2, 0.5f, std::numbers::pi_v<float> / 4)));
  ASSERT_TRUE(s.SetEllipse(1, 2, sortpay::Ellipse(0, 0, 10, 10, 0)));
  Bytes spike = At(GetParam().x, GetParam().y);
  EXPECT_EQ(s.Classify(spike), GetParam().expected);
}
// (3.3, 1.3) is 1.3 x sqrt(2) = 1.84 from the centre along the long axis, under 2. (2.5, -0.5) is
// 0.71 away across it, over 0.5, so it falls to the circle of unit 2. The centre lies in both and
// goes to the lower unit.
INSTANTIATE_TEST_SUITE_P(Edges, EllipseRule, ::testing::Values(
    EllipseCase{"Centre", 2, 0, 1},
    EllipseCase{"AlongTheRotatedAxis", 3.3f, 1.3f, 1},
    EllipseCase{"AcrossTheRotatedAxis", 2.5f, -0.5f, 2},
    EllipseCase{"OutsideBoth", 20, 20, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EllipseSorter, DegenerateAndDisabledEllipsesTakeNothing) {
  SorterEllipse2D s(1);
  SlicePlane(s);
  // With an axis of 0 the ellipse holds nothing, not even its own centre, so the point goes to
  // unit 2.
  ASSERT_TRUE(s.SetEllipse(1, 1, sortpay::Ellipse(0, 0, 0, 1, 0)));
  ASSERT_TRUE(s.SetEllipse(1, 2, sortpay::Ellipse(0, 0, 1, 1, 0)));
  Bytes spike = At(0, 0);
  EXPECT_EQ(s.Classify(spike), 2);
  ASSERT_TRUE(s.SetUnitEnable(1, 2, false));
  EXPECT_EQ(s.Classify(spike), 0);
}

// The sorter keeps each unit's cos and sin between spikes; a block rotated
// in place must be sorted by its new angle, and agree with Contains.
TEST(EllipseSorter, ABlockRotatedInPlaceIsSortedByItsNewAngle) {
  SorterEllipse2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetEllipse(1, 1, sortpay::Ellipse(0, 0, 2, 0.5f, 0)));
  Bytes along = At(1.9f, 0), across = At(0, 1.9f);
  EXPECT_EQ(s.Classify(along), 1);
  EXPECT_EQ(s.Classify(across), 0);
  Ellipse2DUnitInfo* r = s.Find(1, 1);
  ASSERT_NE(r, nullptr);
  const Bytes turned = sortpay::Ellipse(0, 0, 2, 0.5f, std::numbers::pi_v<float> / 2);
  // The bytes go straight into the record, with no setter called that could refresh the kept
  // values. The long axis now lies along y, so the two points trade results.
  std::copy(turned.begin(), turned.end(), r->m_ellipse.begin());
  EXPECT_EQ(s.Classify(along), 0);
  EXPECT_EQ(s.Classify(across), 1);
  EXPECT_TRUE(r->Contains({0, 1.9f}));
  EXPECT_FALSE(r->Contains({1.9f, 0}));
}

class BlockSender : public RequestSender {
 public:
  int SendRequest(const VDPHeader* request) override {
    const auto* b = reinterpret_cast<const std::uint8_t*>(request);
    last.assign(b, b + vdp::sizeBytes(b));
    return 0;
  }
  void BeginTransaction(std::uint8_t, std::uint16_t) override {}
  void EndTransaction(std::uint8_t, std::uint16_t) override {}
  Bytes last;
};

TEST(Ellipse2DUnitInfo, ASentBlockAppliedAgainReproducesTheSameBytes) {
  Ellipse2DUnitInfo u(2, 3, 1);
  Bytes block = sortpay::Ellipse(1, 2, 3, 4, 0.5f, 0x12);
  // Byte 40 has to come back as well, so the block must be carried whole and not rebuilt from the
  // ellipse's values.
  block[40] = 0xAB;
  ASSERT_TRUE(u.SetEllipse(block));
  BlockSender sender;
  ASSERT_EQ(u.SendDefinition(sender), 0);
  // 24 words of 2 bytes are the 48-byte block, which follows the 16-byte header.
  EXPECT_EQ(byteorder::loadLe16(sender.last.data() + 2), 24);
  EXPECT_EQ(byteorder::loadLe16(sender.last.data() + 4), 245);
  SorterEllipse2D s(2);
  ASSERT_TRUE(s.SetEllipse(3, 1, std::span(sender.last).subspan(16, 48)));
  auto* r = static_cast<Ellipse2DUnitInfo*>(s.GetUnitInfo(3, 1));
  EXPECT_TRUE(std::equal(r->m_ellipse.begin(), r->m_ellipse.end(), block.begin()));
  block.resize(47);
  EXPECT_FALSE(s.SetEllipse(3, 1, block));
}

}  // namespace
