/*
 * Checks how magnitudes become colours: first the hue of a value between 0 and 1, then the full
 * scale that divides a magnitude into that range, then the spreading of a range of bins over a
 * column of pixels. The column tests fill their output with a marker colour beforehand, so that
 * pixels left unwritten can be told from painted ones.
 */
#include "vorncontrol/displays/SpectralColorMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// RGB as HsvToRgb packs it: red in the low byte.
constexpr std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | g << 8 | b << 16; }
constexpr std::uint32_t kZero = Rgb(0, 127, 255);   // 210 degrees
constexpr std::uint32_t kFull = Rgb(255, 0, 63);    // 345 degrees
// The channels are truncated, not rounded: 97.5 degrees leaves red at 0.375 x 255 = 95.6, stored
// as 95.
constexpr std::uint32_t kHalf = Rgb(95, 255, 0);    // 97.5 degrees
// The top byte is set, which Rgb leaves zero, so no expected colour can equal it.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// The hue falls by 225 degrees over the full scale and wraps below zero: 0.96 gives 210 - 216 =
// -6, that is 354. Values outside 0 to 1 are clamped, infinity included, and NaN counts as 0.
TEST(FftColorMap, HueRunsFromBlueThroughRedTo345) {
  struct Case {
    float v;
    double hue;
  };
  const Case cases[] = {{0.0f, 210.0},  {0.5f, 97.5},  {1.0f, 345.0},
                        {0.96f, 354.0}, {2.0f, 345.0}, {-1.0f, 210.0},
                        {std::numeric_limits<float>::quiet_NaN(), 210.0},
                        {std::numeric_limits<float>::infinity(), 345.0}};
  for (const Case& c : cases) EXPECT_NEAR(SpectralColorMap::Hue(c.v), c.hue, 1e-4) << c.v;
  // Red at 210/225 of full scale (either side of the wrap).
  EXPECT_NEAR(std::remainder(SpectralColorMap::Hue(210.0f / 225.0f), 360.0), 0.0, 1e-3);
  EXPECT_EQ(SpectralColorMap::Colour(0.0f), kZero);
  EXPECT_EQ(SpectralColorMap::Colour(1.0f), kFull);
  EXPECT_EQ(SpectralColorMap::Colour(0.5f), kHalf);
}

// Scale multiplies the current full scale, 15 x 0.8 = 12. A value that is zero, negative or not
// finite is ignored and the last good one stays, whether it comes from SetFullScale or from a
// factor of 0.
TEST(FftColorMap, FullScaleStaysPositiveAndFinite) {
  SpectralColorMap map;
  EXPECT_EQ(map.FullScale(), 15.0f);
  EXPECT_EQ(map.ColourOfMagnitude(15.0f), kFull);
  map.Scale(0.8f);
  EXPECT_FLOAT_EQ(map.FullScale(), 12.0f);
  EXPECT_EQ(map.ColourOfMagnitude(12.0f), kFull);
  EXPECT_EQ(map.ColourOfMagnitude(6.0f), kHalf);
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    map.SetFullScale(bad);
    EXPECT_FLOAT_EQ(map.FullScale(), 12.0f) << bad;
  }
  map.Scale(0.0f);
  EXPECT_FLOAT_EQ(map.FullScale(), 12.0f);
}

// Pixel i reads position first + i x bins / pixels. Two pixels for four bins read bins 2 and 4, so
// the peaks in 3 and 5 are skipped; eight pixels step by half a bin, and the last, at 5.5, keeps
// bin 5 instead of blending in bin 6.
TEST(FftColorMap, ColumnSpreadsBinsOverPixels) {
  const SpectralColorMap map;  // full scale 15
  struct Case {
    const char* what;
    int first, last, pixels;
    std::vector<std::uint32_t> expected;
  };
  // Bins 2..5 hold 0, 15, 0, 15; bin 6 a value no pixel may show.
  const std::vector<float> bins = {99.0f, 99.0f, 0.0f, 15.0f, 0.0f, 15.0f, 1e9f};
  const Case cases[] = {
      {"a pixel a bin", 2, 5, 4, {kZero, kFull, kZero, kFull}},
      {"every other bin", 2, 5, 2, {kZero, kZero}},
      {"two pixels a bin, halves interpolated, none past the last bin", 2, 5, 8,
       {kZero, kHalf, kFull, kHalf, kZero, kHalf, kFull, kFull}},
      {"one bin", 3, 3, 3, {kFull, kFull, kFull}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> colours(std::size_t(c.pixels), kUntouched);
    map.MapColumnColours(bins.data(), colours.data(), c.first, c.last, c.pixels);
    EXPECT_EQ(colours, c.expected) << c.what;
  }
}

TEST(FftColorMap, ColumnReadsOnlyItsBins) {
  // Exactly the bins first..last: a read past the last trips the address
  // sanitizer; three pixels a bin put the top ones past it.
  const SpectralColorMap map;
  const std::vector<float> bins = {15.0f, 15.0f, 15.0f, 0.0f};
  std::vector<std::uint32_t> colours(12, kUntouched);
  map.MapColumnColours(bins.data(), colours.data(), 0, 3, 12);
  // Pixels 9 to 11 stand at bins 3 to 3.67 and have no bin 4 to interpolate with, so the last one
  // shows bin 3 itself.
  EXPECT_EQ(colours.back(), kZero);
  EXPECT_EQ(colours.front(), kFull);
}

TEST(FftColorMap, ColumnWithoutPixelsOrBinsWritesNothing) {
  const SpectralColorMap map;
  const std::vector<float> bins(8, 15.0f);
  struct Case {
    int first, last, pixels;
  };
  // No pixels, a negative pixel count, a negative first bin, and a last bin before the first.
  const Case cases[] = {{0, 3, 0}, {0, 3, -4}, {-1, 3, 4}, {3, 2, 4}};
  for (const Case& c : cases) {
    std::vector<std::uint32_t> colours(4, kUntouched);
    map.MapColumnColours(bins.data(), colours.data(), c.first, c.last, c.pixels);
    EXPECT_EQ(colours, std::vector<std::uint32_t>(4, kUntouched)) << c.first << " " << c.last << " " << c.pixels;
  }
}

}  // namespace
