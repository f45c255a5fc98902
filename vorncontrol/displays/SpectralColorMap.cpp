#include "vorncontrol/displays/SpectralColorMap.h"

#include <cmath>

#include "vornlib/features/NumericHelpers.h"

double SpectralColorMap::Hue(float v) {
  // NaN fails the first test too: a broken magnitude shows as zero, not as
  // a hue HsvToRgb cannot place.
  if (!(v > 0.0f)) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  double hue = (1.0f - v) * 210.0f - v * 15.0f;
  if (hue < 0.0) hue += 360.0;
  return hue;
}

std::uint32_t SpectralColorMap::Colour(float v) {
  return HsvToRgb(Hue(v), 1.0, 1.0);
}

void SpectralColorMap::SetFullScale(float fullScale) {
  if (fullScale > 0.0f && std::isfinite(fullScale)) m_fullScale = fullScale;
}

void SpectralColorMap::MapColumnColours(const float* bins, std::uint32_t* colours, int firstBin, int lastBin,
                                        int pixels) const {
  if (pixels <= 0 || firstBin < 0 || lastBin < firstBin) return;
  const float step = float(lastBin - firstBin + 1) / float(pixels);
  for (int i = 0; i < pixels; ++i) {
    const float d = float(firstBin) + float(i) * step;
    int j = int(d);
    float m;
    if (j >= lastBin) {
      m = bins[lastBin];  // the top pixels lie past the last bin: no neighbour above it
    } else {
      const float frac = d - float(j);
      m = (1.0f - frac) * bins[j] + frac * bins[j + 1];
    }
    colours[i] = ColourOfMagnitude(m);
  }
}
