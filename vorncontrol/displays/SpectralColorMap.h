#pragma once
// The spectra's colour scale shared by the spectral displays: blue (210
// degrees) at zero through green, yellow and red to 345 degrees at full
// scale, full saturation and value. Colours as HsvToRgb packs them (red in
// bits 0-7, green 8-15, blue 16-23).

#include <cstdint>

class SpectralColorMap {
 public:
  static constexpr float kDefaultFullScale = 15.0f;

  // v = magnitude / full scale: hue (1 - v) 210 - v 15, 360 added when
  // negative; v above 1 counts as 1, below 0 or NaN as 0.
  static double Hue(float v);
  static std::uint32_t Colour(float v);

  float FullScale() const { return m_fullScale; }
  // Kept unless positive and finite (the commands and the wheel multiply it).
  void SetFullScale(float fullScale);
  void Scale(float factor) { SetFullScale(m_fullScale * factor); }

  std::uint32_t ColourOfMagnitude(float magnitude) const { return Colour(magnitude / m_fullScale); }

  // One image column: bins firstBin..lastBin spread over `pixels` colours,
  // pixel 0 the lowest frequency, neighbouring bins interpolated but never
  // read outside firstBin..lastBin. Nothing written when pixels <= 0,
  // firstBin < 0 or lastBin < firstBin.
  void MapColumnColours(const float* bins, std::uint32_t* colours, int firstBin, int lastBin,
                        int pixels) const;

 private:
  float m_fullScale = kDefaultFullScale;
};
