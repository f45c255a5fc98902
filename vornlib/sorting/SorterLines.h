#pragma once
// Sort method 1: a spike belongs to the first enabled unit of its channel
// all of whose lines its waveform crosses.

#include "vornlib/sorting/LineUnitInfo.h"
#include "vornlib/sorting/UnitSorter.h"

class SorterLines : public UnitSorter<LineUnitInfo> {
 public:
  explicit SorterLines(std::uint8_t sourceId);

  int Classify(std::span<std::uint8_t> spike) override;
  virtual bool SetSortRangeStart(std::uint16_t sample);
  virtual bool SetSortRangeEnd(std::uint16_t sample);

  // Creates unit u with this one line when the trode has fewer than u units
  // (the result of AddUnit), else appends it; false when unit u is not found.
  bool AddLine(std::uint16_t ch, std::uint8_t u, const UnitLine& line);
  // A whole UNIT_LINES payload: creates unit u when the trode has fewer than
  // u units (the result of AddUnit), else replaces its lines. False for a
  // payload LineUnitInfo::SetLines refuses; true, nothing changed, for unit
  // 0 or a channel that finds no unit u.
  [[nodiscard]] bool SetLines(std::uint16_t ch, std::uint8_t u, std::span<const std::uint8_t> payload);

 private:
  bool AllLinesCrossed(const LineUnitInfo& unit, const SpikeEvent& spike) const;
  bool LineCrossed(const UnitLine& line, const SpikeEvent& spike) const;
};
