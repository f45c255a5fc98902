#pragma once
// Colours are 32-bit integers with red in the low byte wherever they are
// stored or sent; QColor only where they are drawn.

#include <QColor>

#include <cstdint>

inline constexpr std::uint32_t MakeColorRef(int r, int g, int b) {
  return std::uint32_t(r & 0xFF) | std::uint32_t(g & 0xFF) << 8 | std::uint32_t(b & 0xFF) << 16;
}
inline QColor ToQColor(std::uint32_t c) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)); }
inline std::uint32_t FromQColor(const QColor& c) { return MakeColorRef(c.red(), c.green(), c.blue()); }
