#pragma once
// Sort method 2: a spike belongs to the first enabled unit whose two boxes,
// drawn over the waveform display, its waveform passes through.

#include "vornlib/sorting/UnitSorter.h"

#include <array>

// UNIT_BOXES payload: two boxes of 16 bytes, each f32 low at 0, i32 start at
// 4, f32 high at 8, i32 end at 12. Positions lay the electrodes end to end.
namespace box_layout {
constexpr std::size_t kLow = 0;
constexpr std::size_t kStart = 4;
constexpr std::size_t kHigh = 8;
constexpr std::size_t kEnd = 12;
constexpr std::size_t kBoxBytes = 16;
constexpr std::size_t kBytes = 32;
}  // namespace box_layout

struct UnitBox {
  float m_fLow = 0.0f;
  std::int32_t m_nStart = 0;
  float m_fHigh = 0.0f;
  std::int32_t m_nEnd = 0;
  bool operator==(const UnitBox&) const = default;
};

class BoxUnitInfo : public UnitInfo {
 public:
  BoxUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit);
  // Refused, nothing changed, for fewer than 32 bytes.
  [[nodiscard]] bool SetBoxes(std::span<const std::uint8_t> payload);
  int SendDefinition(RequestSender& requester) const override;

  std::array<UnitBox, 2> m_boxes{};
};

class SorterBoxes : public UnitSorter<BoxUnitInfo> {
 public:
  explicit SorterBoxes(std::uint8_t sourceId);
  int Classify(std::span<std::uint8_t> spike) override;
  // Replaces the boxes of unit u, or creates it when the trode has fewer than
  // u units (the result of AddUnit). False for a payload that is refused;
  // true, nothing changed, for unit 0 or a channel that finds no unit u.
  [[nodiscard]] bool SetBoxes(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);

 private:
  bool BoxHit(const UnitBox& box, const SpikeEvent& spike, int electrode) const;
};
