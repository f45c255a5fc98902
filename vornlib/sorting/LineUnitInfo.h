#pragma once
// A line unit: the spikes whose waveform crosses every one of its line
// segments. Users draw the lines over the waveform display, or the client
// places them from the spikes of units found automatically.

#include "vornlib/sorting/UnitInfo.h"

#include <cstdint>
#include <span>
#include <vector>

// x along the waveform in sample units (n-trode electrodes follow one another
// with samples - 1 units each), y in the units of the samples.
struct UnitLine {
  float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
  bool operator==(const UnitLine&) const = default;
};

// UNIT_LINES payload: u32 count at 0, then count lines of four floats.
namespace line_layout {
constexpr std::size_t kCount = 0;
constexpr std::size_t kLines = 4;
constexpr std::size_t kLineBytes = 16;
}  // namespace line_layout

class LineUnitInfo : public UnitInfo {
 public:
  // The placement needs five samples beside each candidate line.
  static constexpr int kMinPlacementSamples = 6;

  LineUnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit, int samplesPerSpike = 0);

  // Replaces the lines from a UNIT_LINES payload. Refused, nothing changed,
  // when the payload is shorter than its count says or the count is negative.
  [[nodiscard]] bool SetLines(std::span<const std::uint8_t> payload);
  void AddLine(const UnitLine& line);
  // One UNIT_LINES request.
  int SendDefinition(RequestSender& requester) const override;
  // Places the lines of every record from its member spikes, with the
  // settings of the first record and this record's samples per spike. Works
  // in tables of its own, so computations on several threads do not meet.
  // False for samples per spike below kMinPlacementSamples.
  bool CreateUnitDefinitionsFromSpikeLists(std::span<LineUnitInfo> units) const;

  std::int32_t m_nSamplesPerSpike;
  std::int32_t m_nLineCount = 0;
  std::vector<UnitLine> m_lines;
};
