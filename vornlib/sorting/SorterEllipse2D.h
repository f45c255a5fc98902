#pragma once
// Sort method 6: units defined by a rotated ellipse in a feature plane. A
// spike belongs to the first enabled unit of its channel, in unit order,
// whose ellipse contains the spike's point (boundary included).
//
// The 48-byte UNIT_ELLIPSE block is stored and sent as it arrives; the
// sorter reads these fields of it (little-endian):
//   0   u8   feature selector, as the polygon units' (0: PC1 and PC2)
//   1   7    reserved
//   8   f32  centre x      12 f32  centre y
//   16  f32  semi-axis a   20 f32  semi-axis b
//   24  f32  angle of axis a from the x axis, radians
//   28  20   reserved
// An ellipse whose axes are not both positive and finite contains nothing.

#include "vornlib/features/Geometry.h"
#include "vornlib/sorting/UnitSorter.h"

#include <array>

namespace ellipse_layout {
constexpr std::size_t kSelector = 0;
constexpr std::size_t kCentreX = 8;
constexpr std::size_t kCentreY = 12;
constexpr std::size_t kAxisA = 16;
constexpr std::size_t kAxisB = 20;
constexpr std::size_t kAngle = 24;
constexpr std::size_t kBytes = 48;
}  // namespace ellipse_layout

class Ellipse2DUnitInfo : public UnitInfo {
 public:
  Ellipse2DUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit);
  // Refused, nothing changed, for fewer than 48 bytes.
  [[nodiscard]] bool SetEllipse(std::span<const std::uint8_t> payload);
  int SendDefinition(RequestSender& requester) const override;
  std::uint8_t Selector() const { return m_ellipse[ellipse_layout::kSelector]; }
  bool Contains(FloatPoint p) const;
  // Contains, with the cosine and sine of the block's angle given.
  bool ContainsRotated(FloatPoint p, double cosAngle, double sinAngle) const;

  std::array<std::uint8_t, ellipse_layout::kBytes> m_ellipse{};
  double m_dScale = 1.0;
};

class SorterEllipse2D : public UnitSorter<Ellipse2DUnitInfo> {
 public:
  explicit SorterEllipse2D(std::uint8_t sourceId);
  int Classify(std::span<std::uint8_t> spike) override;
  // Replaces the block of unit u, or creates it when the trode has fewer than
  // u units (the result of AddUnit). False for a payload that is refused;
  // true, nothing changed, for unit 0 or a channel that finds no unit u.
  [[nodiscard]] bool SetEllipse(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);

 private:
  // cos and sin of the angle a unit's block held when last seen: two libm
  // calls per unit would cost more than the rest of the classification. Keyed
  // by the angle's bits, so a block changed in place is never seen stale.
  struct Rotation {
    std::uint32_t angleBits = 0;
    bool known = false;
    double c = 1.0, s = 0.0;
  };
  const Rotation& RotationOf(const Ellipse2DUnitInfo& r, std::size_t u);
  std::array<Rotation, 256> m_rotations{};
};
