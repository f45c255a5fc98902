#pragma once
// The unit record every kind of unit definition derives from, and the codes
// and names of the sort methods. Records are built by the sorters from
// definition packets, by the client from the spikes a user picks, and by the
// unit classifiers; the client sends them to the server as requests.

#include "vornlib/packets/RequestSender.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sort_method {
inline constexpr std::uint16_t kUndefined = 0;
inline constexpr std::uint16_t kLine = 1;
inline constexpr std::uint16_t kBox = 2;
inline constexpr std::uint16_t kTemplate = 3;
inline constexpr std::uint16_t kBand = 4;
inline constexpr std::uint16_t kPolygon2D = 5;
inline constexpr std::uint16_t kEllipse2D = 6;
inline constexpr std::uint16_t kEllipse3D = 7;  // named only: no sorter
}  // namespace sort_method

// "Line", "2D Polygon", ...; null outside 0..7.
const char* GetSortMethodName(std::uint16_t method);

class UnitInfo {
 public:
  static constexpr std::size_t kMaxElectrodes = 4;

  UnitInfo(std::uint8_t sourceId, std::uint16_t channel, std::uint8_t unit)
      : m_cSourceId(sourceId), m_wChannel(channel), m_cUnit(unit) {}
  virtual ~UnitInfo() = default;
  UnitInfo(const UnitInfo&) = default;
  UnitInfo& operator=(const UnitInfo&) = default;

  // Builds the definition from m_spikes; false when this kind cannot.
  virtual bool ComputeFromSpikes() { return false; }
  // Sends the definition as request VDPs; the result of the last send.
  virtual int SendDefinition(RequestSender& requester) const;

  std::uint8_t m_cSourceId;
  std::uint16_t m_wChannel;
  std::uint8_t m_cUnit;
  std::int32_t m_nTrodality = 1;
  bool m_bEnabled = true;
  std::uint16_t m_wSortMethod = sort_method::kUndefined;
  // Borrowed spike VDPs, one span per VDP (n per spike of an n-trode), each
  // holding at least the VDP's header and payload: reads stay inside it.
  std::vector<std::span<const std::uint8_t>> m_spikes;
  float m_fTolMultiplier = 3.0f;
  float m_fFixedTolerance = 0.1f;
  bool m_bFixedTolerance = false;
  // The client sets it before a fit; 1 keeps a fit unscaled until then.
  float m_fPolygonScale = 1.0f;
  bool m_bBandFromSpread = true;
  float m_fBandMultiplier = 1.0f;
  bool m_bLineFromSpread = true;
  float m_fLineMultiplier = 3.0f;
  bool m_bTemplateMedian = false;
  bool m_bBandRobust = false;
  bool m_bLineRobust = false;
  bool m_bPolygonRobust = false;
  std::array<bool, kMaxElectrodes> m_abChannelExcluded{};
};
