#pragma once
// The colours of every display, with the pens and brushes drawn from them.
// A colour is one 32-bit integer, red in the low byte, then green, then
// blue. The pens and brushes are plain descriptions; the windows turn them
// into their own drawing objects.

#include "vornui/core/SettingsExchange.h"

#include <array>
#include <cstdint>
#include <vector>

constexpr std::uint32_t MakeRgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r | (g << 8) | (b << 16);
}
constexpr std::uint32_t RedOf(std::uint32_t c) { return c & 0xFF; }
constexpr std::uint32_t GreenOf(std::uint32_t c) { return (c >> 8) & 0xFF; }
constexpr std::uint32_t BlueOf(std::uint32_t c) { return (c >> 16) & 0xFF; }

enum class PenStyle { Solid, Dashed, Dotted };

struct PenSpec {
  std::uint32_t color = 0;
  PenStyle style = PenStyle::Solid;
  int width = 1;
  bool operator==(const PenSpec&) const = default;
};

struct BrushSpec {
  std::uint32_t color = 0;
  bool operator==(const BrushSpec&) const = default;
};

class VornControlColorOptions {
 public:
  // Unit 0 is unsorted spikes, 1 to 26 the units.
  static constexpr std::size_t kUnitColors = 27;
  static const std::array<std::uint32_t, kUnitColors> kUnitColorTable;

  VornControlColorOptions();
  virtual ~VornControlColorOptions() = default;
  VornControlColorOptions(const VornControlColorOptions&) = default;
  VornControlColorOptions& operator=(const VornControlColorOptions&) = default;

  virtual void DoPropExchange(SettingsExchange& exchange);
  // The named colours as constructed; drawing objects made anew.
  void SetStandardColors();
  // The unit colour table into the unit colours; drawing objects made anew.
  void ResetColors();
  void CreateGdiObjects();

  std::uint32_t m_SignalColor;
  std::uint32_t m_InvalidColor;
  std::uint32_t m_BkColor;
  std::uint32_t m_TextColor;
  std::uint32_t m_LineColor;
  std::uint32_t m_SelColor;
  std::uint32_t m_ThrColor;
  std::uint32_t m_SortRangeColor;
  std::uint32_t m_SliceColor;
  std::uint32_t m_SWSigmaColor;
  std::uint32_t m_ChanGridColor;
  std::uint32_t m_GridColor;
  std::uint32_t m_TrodalSepColor;
  std::uint32_t m_ScalesColor;
  std::uint32_t m_SideWallColor;
  std::uint32_t m_FloorColor;
  std::uint32_t m_LookatIconColor;
  std::uint32_t m_3DTextColor;
  std::array<std::uint32_t, kUnitColors> m_UnitColors;

  // Drawing objects, made by CreateGdiObjects.
  PenSpec m_SignalPen, m_InvalidPen, m_BkPen, m_LinePen, m_LineDashedPen, m_SelPen, m_ThrPen, m_ThrDashedPen,
      m_SortRangePen, m_SlicePen, m_ChanGridPen, m_GridPen, m_TrodalSepPen, m_ScalesPen;
  BrushSpec m_InvalidBrush;
  std::array<PenSpec, kUnitColors> m_UnitPens;
  std::array<PenSpec, kUnitColors> m_UnitDottedPens;
  std::array<BrushSpec, kUnitColors> m_UnitBrushes;  // half intensity
};
