/*
 * Tests how the polygon and ellipse sorters assign a spike to a unit by its point in a plane of
 * two features. SlicePlane makes the features two samples of the spike, so At(x, y) lands on a
 * chosen point; tests that skip it run on other features. Units are set from binary payloads, and
 * Classify returns the number of the unit that takes the spike, or 0. Further tests cover
 * malformed payloads, contours computed from spikes, and blocks sent and applied again.
 */
#include "vornlib/SorterPolygon2D.h"

#include "support/SortPayloads.h"
#include "vornlib/SorterEllipse2D.h"

#include <gtest/gtest.h>

#include <numbers>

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
  // The square spans 0 to 2 on both axes, so the cases lie inside it, on each edge, or just
  // outside.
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
  // The point lies in both squares. Their centroids are (2, 2) and (3.5, 3.5), so unit 2 is at
  // distance 0 and unit 1 at about 2.1; mode 0 ignores the distance and takes the first.
  Bytes spike = At(3.5f, 3.5f);
  EXPECT_EQ(s.Classify(spike), 2);
  s.m_nOverlapMode = 0;
  EXPECT_EQ(s.Classify(spike), 1);
}

TEST(PolygonSorter, ASpikeMarkedInvalidIsReturnedUntouched) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetPolygon(1, 1, sortpay::Polygon(kSquare)));
  Bytes spike = At(1, 1);
  // Byte 6 of the spike marks it invalid with 255. The point is inside unit 1, so only this mark
  // keeps the unit from taking it.
  spike[6] = 255;
  EXPECT_EQ(s.Classify(spike), 255);
  EXPECT_EQ(spike[6], 255);
}

TEST(PolygonSorter, DisabledUnitsStillTakeSpikes) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetPolygon(1, 1, sortpay::Polygon(kSquare)));
  // Setting a polygon does not enable its unit, and this sorter does not look at the flag; the
  // ellipse sorter does.
  EXPECT_FALSE(s.GetUnitInfo(1, 1)->m_bEnabled);
  Bytes spike = At(1, 1);
  EXPECT_EQ(s.Classify(spike), 1);
}

TEST(PolygonSorter, TheHeaderBoxBoundsTheContourWhenFlagged) {
  SorterPolygon2D s(1);
  SlicePlane(s);
  Bytes payload = sortpay::Polygon(kSquare);
  // Turns on the box in the header. The floats below limit it to x from 0 to 1 and y from 0 to 2,
  // so it cuts off the right half of the square, although the contour contains both points.
  payload[5] = 1;
  for (auto [off, v] : {std::pair{8, 0.0f}, {12, 1.0f}, {16, 2.0f}, {20, 0.0f}})
    std::memcpy(payload.data() + off, &v, 4);
  ASSERT_TRUE(s.SetPolygon(1, 1, payload));
  Bytes left = At(0.5f, 1), right = At(1.5f, 1);
  EXPECT_EQ(s.Classify(left), 1);
  EXPECT_EQ(s.Classify(right), 0);
}

// cut is the number of bytes taken off the end of the payload, count the number of points its
// header claims.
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
  // A refused payload must not leave a unit or a channel entry behind, which shows as -1 rather
  // than 0.
  EXPECT_EQ(s.GetNumUnits(1), GetParam().accepted ? 1 : -1);
}
// The four points take 32 bytes, so a cut of 33 leaves the header one byte short even with no
// points claimed. Bytes beyond the claimed count are allowed, but a count of 5 would need 40 bytes
// where 32 are present.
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
  // The contour is wide enough for this spike's point, so a result of 0 below comes from the
  // selectors and not from the shape.
  Bytes payload = sortpay::Polygon({{-9, -9}, {9, -9}, {9, 9}, {-9, 9}}, 0x12);
  ASSERT_TRUE(s.SetPolygon(1, 1, payload));
  Bytes spike = At(1, 0.5f);
  EXPECT_EQ(s.Classify(spike), 1);  // Peak of electrode 1 against electrode 2's
  // Each half of this byte selects one axis, counted from 1. 0x1F puts the second selector past
  // the last feature, and 0x01 sets the first to 0; either way the unit contains nothing.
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
  // The header announces 2 and 128, matching the 256 coefficients that follow, while the sorter is
  // set to 4 channels. Classifying must stay within the rows that exist.
  byteorder::storeLe16(pca.data(), 2);
  byteorder::storeLe16(pca.data() + 2, 128);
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
  // x takes the values 5 to 11 and y 2 to 4. Over 50 points the x mean is (49 * 8 + 5) / 50 =
  // 7.94, hence the tolerance around 8.
  for (int i = 0; i < 50; ++i) points.push_back({5.0f + float(i % 7), 2.0f + 0.5f * float(i % 5)});
  const Bytes spike = At(0, 0);
  // 50 spikes to match the 50 points; their content does not matter, as the points are given
  // directly.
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
  // Two standard deviations are about 4 in x but only 1.4 in y, so 11.5 is within reach along x
  // while 5.5 is far outside along y.
  EXPECT_FALSE(u.Contains({8.0f, 5.5f}));
  // Without spikes the computation fails, even though the points set before are still there.
  u.m_spikes.clear();
  EXPECT_FALSE(u.ComputeFromSpikes());
}

struct EllipseCase {
  const char* label;
  float x, y;
  int expected;
};
class EllipseRule : public ::testing::TestWithParam<EllipseCase> {};

// Unit 1: centre (2, 0), a 2 along 45 degrees, b 0.5.
TEST_P(EllipseRule, TakesTheFirstUnitWhoseEllipseContainsThePoint) {
  // The offset (1.3, 1.3) has length 1.84, below the long half axis of 2, so unit 1 takes it.
  // (0.5, -0.5) is 0.71 long, above the short half axis of 0.5, so it falls to unit 2, whose
  // radius is 10. The centre lies in both ellipses, and the first unit wins.
  SorterEllipse2D s(1);
  SlicePlane(s);
  ASSERT_TRUE(s.SetEllipse(1, 1, sortpay::Ellipse(2, 0, 2, 0.5f, std::numbers::pi_v<float> / 4)));
  ASSERT_TRUE(s.SetEllipse(1, 2, sortpay::Ellipse(0, 0, 10, 10, 0)));
  Bytes spike = At(GetParam().x, GetParam().y);
  EXPECT_EQ(s.Classify(spike), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Edges, EllipseRule, ::testing::Values(
    EllipseCase{"Centre", 2, 0, 1},
    EllipseCase{"AlongTheRotatedAxis", 3.3f, 1.3f, 1},
    EllipseCase{"AcrossTheRotatedAxis", 2.5f, -0.5f, 2},
    EllipseCase{"OutsideBoth", 20, 20, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EllipseSorter, DegenerateAndDisabledEllipsesTakeNothing) {
  SorterEllipse2D s(1);
  SlicePlane(s);
  // A half axis of 0 must not take even the point at its own centre, which goes on to unit 2.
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
  // Written straight into the record, without SetEllipse, so nothing tells the sorter that its
  // kept cos and sin no longer match.
  std::copy(turned.begin(), turned.end(), r->m_ellipse.begin());
  EXPECT_EQ(s.Classify(along), 0);
  EXPECT_EQ(s.Classify(across), 1);
  EXPECT_TRUE(r->Contains({0, 1.9f}));
  EXPECT_FALSE(r->Contains({1.9f, 0}));
}

// Keeps a copy of the last request, as the test reads it after SendDefinition has returned. The
// length comes from the packet's own header, and 0 reports success.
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
  // Marks a byte away from the values passed to Ellipse, to show that the block travels whole and
  // is not rebuilt from known fields.
  block[40] = 0xAB;
  ASSERT_TRUE(u.SetEllipse(block));
  BlockSender sender;
  ASSERT_EQ(u.SendDefinition(sender), 0);
  // 24 words are the 48 bytes of the block, which follow the 16-byte header.
  EXPECT_EQ(byteorder::loadLe16(sender.last.data() + 2), 24);
  EXPECT_EQ(byteorder::loadLe16(sender.last.data() + 4), 245);
  SorterEllipse2D s(2);
  ASSERT_TRUE(s.SetEllipse(3, 1, std::span(sender.last).subspan(16, 48)));
  auto* r = static_cast<Ellipse2DUnitInfo*>(s.GetUnitInfo(3, 1));
  EXPECT_TRUE(std::equal(r->m_ellipse.begin(), r->m_ellipse.end(), block.begin()));
  // One byte short of the 48-byte block is refused.
  block.resize(47);
  EXPECT_FALSE(s.SetEllipse(3, 1, block));
}

}  // namespace
