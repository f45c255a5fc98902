#pragma once
// Sort method 5: projects each spike into a feature plane and assigns it to
// the unit whose contour contains the point; where contours overlap, to the
// first of them or to the one with the nearest centroid (m_nOverlapMode).

#include "vornlib/features/Geometry.h"
#include "vornlib/sorting/UnitSorter.h"

#include <array>

// UNIT_POLYGON payload: a 24-byte header, then count points of two floats.
//   0   i32  point count
//   4   u8   reserved
//   5   u8   box flag: the header's box bounds the contour
//   6   u8   feature selector
//   7   u8   reserved
//   8   f32  box x min;  12 f32 box x max;  16, 20 f32 box y bounds, either order
namespace polygon_layout {
constexpr std::size_t kCount = 0;
constexpr std::size_t kBoxFlag = 5;
constexpr std::size_t kSelector = 6;
constexpr std::size_t kBoxXMin = 8;
constexpr std::size_t kBoxXMax = 12;
constexpr std::size_t kBoxY1 = 16;
constexpr std::size_t kBoxY2 = 20;
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kPointBytes = 8;
}  // namespace polygon_layout

class Polygon2DUnitInfo : public UnitInfo {
 public:
  static constexpr int kFittedPoints = 32;

  Polygon2DUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit, int trodality = 1);

  // Fits a 32-point ellipse contour to the first feature point of each
  // member spike; false without members.
  bool ComputeFromSpikes() override;
  int SendDefinition(RequestSender& requester) const override;
  virtual void SetPoints(std::span<const FloatPoint> points);
  // Header and contour from a UNIT_POLYGON payload. Refused, nothing
  // changed, when it is shorter than the header or than its count says, or
  // the count is negative.
  [[nodiscard]] bool SetPolygon(std::span<const std::uint8_t> payload);

  bool HasBox() const { return m_header[polygon_layout::kBoxFlag] != 0; }
  std::uint8_t Selector() const { return m_header[polygon_layout::kSelector]; }
  // Inside the bounding box (both ends inclusive) and the contour.
  bool Contains(FloatPoint p) const;

  std::array<std::uint8_t, polygon_layout::kHeaderBytes> m_header{};
  std::vector<FloatPoint> m_points;
  float m_fCentroidX = 0.0f;
  float m_fCentroidY = 0.0f;
  bool m_bCentroidValid = false;
  std::vector<FloatPoint> m_featurePoints;

 private:
  void SetContour(std::vector<FloatPoint> points);
  // The header's box, or the contour's when the flag is clear.
  struct Box {
    float xMin, xMax, yMin, yMax;
  };
  Box BoundingBox() const;
  Box m_pointBox{};
};

class SorterPolygon2D : public UnitSorter<Polygon2DUnitInfo> {
 public:
  explicit SorterPolygon2D(std::uint8_t sourceId);
  // A spike marked invalid (255) is returned as such, untouched. Disabled
  // units take spikes too.
  int Classify(std::span<std::uint8_t> spike) override;
  // Creates unit u when the trode has fewer than u units (the result of
  // AddUnit), else replaces its contour. False for a payload that is
  // refused; true, nothing changed, for unit 0 or a channel that finds no
  // unit u.
  [[nodiscard]] bool SetPolygon(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);
};
