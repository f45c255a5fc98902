/*
 * Fills the display colours from two tables, exchanges them with the settings by key, and derives
 * the pens and brushes from them. kNamed drives construction, exchange and reset of the named
 * colours, and kUnitColorTable does the same for the unit colours. CreateGdiObjects copies colour
 * values into the drawing descriptions, so it has to run after a colour changes; the constructor
 * and both reset methods call it last, while DoPropExchange does not call it.
 */
#include "vorncontrol/core/VornControlColorOptions.h"

#include <string>

namespace {

// One row ties a settings key to a colour through a pointer to member, so loops can reach the
// colours without naming them. A colour without a row would be neither exchanged nor initialised,
// as the class gives its named colours no initialisers.
struct NamedColor {
  const char* key;
  std::uint32_t VornControlColorOptions::*member;
  std::uint32_t fileDefault;
  // Also what SetStandardColors gives, so the trodal separator becomes (150, 50, 50) there even
  // where a file without the key gave (130, 13, 13).
  std::uint32_t constructed;
};

using C = VornControlColorOptions;
// In exchange order. Only the trodal separator is constructed apart from
// what a file without the key gives.
const NamedColor kNamed[] = {
    {"m_SignalColor", &C::m_SignalColor, MakeRgb(255, 255, 255), MakeRgb(255, 255, 255)},
    {"m_InvalidColor", &C::m_InvalidColor, MakeRgb(128, 128, 128), MakeRgb(128, 128, 128)},
    {"m_BkColor", &C::m_BkColor, MakeRgb(0, 0, 0), MakeRgb(0, 0, 0)},
    {"m_TextColor", &C::m_TextColor, MakeRgb(0, 255, 0), MakeRgb(0, 255, 0)},
    {"m_LineColor", &C::m_LineColor, MakeRgb(160, 160, 164), MakeRgb(160, 160, 164)},
    {"m_SelColor", &C::m_SelColor, MakeRgb(255, 0, 255), MakeRgb(255, 0, 255)},
    {"m_ThrColor", &C::m_ThrColor, MakeRgb(0, 0, 255), MakeRgb(0, 0, 255)},
    {"m_SortRangeColor", &C::m_SortRangeColor, MakeRgb(255, 0, 0), MakeRgb(255, 0, 0)},
    {"m_SliceColor", &C::m_SliceColor, MakeRgb(0, 255, 0), MakeRgb(0, 255, 0)},
    {"m_SWSigmaColor", &C::m_SWSigmaColor, MakeRgb(255, 0, 255), MakeRgb(255, 0, 255)},
    {"m_ChanGridColor", &C::m_ChanGridColor, MakeRgb(110, 64, 64), MakeRgb(110, 64, 64)},
    {"m_GridColor", &C::m_GridColor, MakeRgb(110, 110, 110), MakeRgb(110, 110, 110)},
    {"m_TrodalSepColor", &C::m_TrodalSepColor, MakeRgb(130, 13, 13), MakeRgb(150, 50, 50)},
    {"m_ScalesColor", &C::m_ScalesColor, MakeRgb(200, 200, 200), MakeRgb(200, 200, 200)},
    {"m_SideWallColor", &C::m_SideWallColor, MakeRgb(65, 64, 90), MakeRgb(65, 64, 90)},
    {"m_FloorColor", &C::m_FloorColor, MakeRgb(95, 94, 120), MakeRgb(95, 94, 120)},
    {"m_LookatIconColor", &C::m_LookatIconColor, MakeRgb(0, 0, 255), MakeRgb(0, 0, 255)},
    {"m_3DTextColor", &C::m_3DTextColor, MakeRgb(0, 255, 0), MakeRgb(0, 255, 0)},
};

PenSpec pen(std::uint32_t color, PenStyle style = PenStyle::Solid) { return PenSpec{color, style, 1}; }

// Halves each channel apart, since halving the packed integer would carry bits from one channel
// into the next. The conversion cuts the fraction off: 255 gives 127.5 and then 127, 192 gives 96.
std::uint32_t halfIntensity(std::uint32_t c) {
  return MakeRgb(std::uint32_t(RedOf(c) * 0.5), std::uint32_t(GreenOf(c) * 0.5), std::uint32_t(BlueOf(c) * 0.5));
}

}  // namespace

// Index 0 is the grey of unsorted spikes. Indexes 17 to 26 repeat the colours of 1 to 10, so units
// 1 and 17 look alike by default.
const std::array<std::uint32_t, VornControlColorOptions::kUnitColors> VornControlColorOptions::kUnitColorTable = {
    MakeRgb(192, 192, 192), MakeRgb(255, 255, 0), MakeRgb(0, 255, 0),     MakeRgb(0, 255, 255),
    MakeRgb(255, 0, 0),     MakeRgb(192, 192, 0), MakeRgb(0, 192, 0),     MakeRgb(0, 0, 192),
    MakeRgb(192, 0, 0),     MakeRgb(192, 0, 192), MakeRgb(0, 192, 192),   MakeRgb(255, 255, 255),
    MakeRgb(0, 192, 255),   MakeRgb(255, 192, 0), MakeRgb(255, 0, 192),   MakeRgb(0, 255, 192),
    MakeRgb(192, 255, 255), MakeRgb(255, 255, 0), MakeRgb(0, 255, 0),     MakeRgb(0, 255, 255),
    MakeRgb(255, 0, 0),     MakeRgb(192, 192, 0), MakeRgb(0, 192, 0),     MakeRgb(0, 0, 192),
    MakeRgb(192, 0, 0),     MakeRgb(192, 0, 192), MakeRgb(0, 192, 192),
};

VornControlColorOptions::VornControlColorOptions() : m_UnitColors(kUnitColorTable) {
  for (const NamedColor& c : kNamed) this->*c.member = c.constructed;
  CreateGdiObjects();
}

void VornControlColorOptions::DoPropExchange(SettingsExchange& px) {
  for (const NamedColor& c : kNamed) px.ExchangeColor(c.key, this->*c.member, c.fileDefault);
  for (std::size_t i = 0; i < kUnitColors; ++i) {
    // The index is part of the stored key, UnitColor_0 to UnitColor_26, so reordering the units
    // would give stored colours to other units.
    const std::string key = "UnitColor_" + std::to_string(i);
    px.ExchangeColor(key.c_str(), m_UnitColors[i], kUnitColorTable[i]);
  }
}

void VornControlColorOptions::SetStandardColors() {
  for (const NamedColor& c : kNamed) this->*c.member = c.constructed;
  CreateGdiObjects();
}

// Leaves the named colours as they are, just as SetStandardColors leaves the unit colours; a full
// reset needs both calls.
void VornControlColorOptions::ResetColors() {
  m_UnitColors = kUnitColorTable;
  CreateGdiObjects();
}

void VornControlColorOptions::CreateGdiObjects() {
  m_SignalPen = pen(m_SignalColor);
  m_InvalidPen = pen(m_InvalidColor);
  m_BkPen = pen(m_BkColor);
  m_LinePen = pen(m_LineColor);
  m_LineDashedPen = pen(m_LineColor, PenStyle::Dashed);
  m_SelPen = pen(m_SelColor);
  m_ThrPen = pen(m_ThrColor);
  m_ThrDashedPen = pen(m_ThrColor, PenStyle::Dashed);
  m_SortRangePen = pen(m_SortRangeColor);
  m_SlicePen = pen(m_SliceColor);
  m_ChanGridPen = pen(m_ChanGridColor);
  m_GridPen = pen(m_GridColor);
  m_TrodalSepPen = pen(m_TrodalSepColor);
  m_ScalesPen = pen(m_ScalesColor);
  m_InvalidBrush = BrushSpec{m_InvalidColor};
  for (std::size_t i = 0; i < kUnitColors; ++i) {
    m_UnitPens[i] = pen(m_UnitColors[i]);
    m_UnitDottedPens[i] = pen(m_UnitColors[i], PenStyle::Dotted);
    m_UnitBrushes[i] = BrushSpec{halfIntensity(m_UnitColors[i])};
  }
}
