#pragma once
// The continuous display's rates, sweep speed and scales without a window:
// what the sweeps, the time scale, the voltage brackets and the cursor
// readouts compute from the source's rates, input range and gains.

#include "vorncontrol/frame/GridGeometry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Sampling rate fs, timestamp rate R and ticks per sample T of a source.
struct ContRates {
  static constexpr double kDefaultSamplingRate = 40000.0;
  static constexpr double kDefaultTimestampRate = 1000000.0;
  double samplingRate = kDefaultSamplingRate;
  double timestampRate = kDefaultTimestampRate;
  std::int64_t ticksPerSample = 25;

  // A rate that is absent, not positive or not finite reads as its default,
  // so that no divisor below is 0; T is at least 1.
  static ContRates From(std::optional<double> samplingRate, std::optional<double> timestampRate);
  double Ratio() const { return samplingRate / timestampRate; }
  bool operator==(const ContRates&) const = default;
};

// m_tsPerPixel, timestamp ticks per pixel (P), kept within 1 .. R.
namespace sweep_speed {
// (int)(R x 0.025 + 0.5): 25 ms a pixel.
double DefaultFor(double timestampRate);
// A new pane's value: the default when that is 1000 or 25000, else 1000.
double NewPaneValue(double timestampRate);
// Within 1 .. R; a value that is not finite takes the default.
double Clamp(double ticksPerPixel, double timestampRate);
bool CanSweepFaster(double ticksPerPixel);
bool CanSweepSlower(double ticksPerPixel, double timestampRate);
double Faster(double ticksPerPixel, double timestampRate);
double Slower(double ticksPerPixel, double timestampRate);
}  // namespace sweep_speed

// The pane's m_tsPerPixel as layouts load it: options load before the rate
// arrives, and the usual value (equal to the default) is not written, so an
// absent key takes its default once the rate is known.
class SweepSpeedSetting {
 public:
  static constexpr double kUnresolved = 1000.0;  // P while the rate is unknown

  // A new pane; rate unknown when none.
  static SweepSpeedSetting ForNewPane(std::optional<double> timestampRate);
  // A loaded record; stored is none when the key was absent.
  static SweepSpeedSetting Loaded(std::optional<double> stored, std::optional<double> timestampRate);
  // The (checked) rate of the source: a pending default is taken, the value
  // kept within 1 .. R.
  void OnRate(double timestampRate);
  void Set(double ticksPerPixel, double timestampRate);
  double Value() const { return m_value; }
  bool Pending() const { return m_pending != Wait::None; }

 private:
  enum class Wait { None, NewPane, LoadedDefault };
  double m_value = kUnresolved;
  Wait m_pending = Wait::None;
};

// The time scale in the top strip.
struct TimeScaleLabel {
  int x = 0;  // the tick from (x, 3) to (x, 15), the text at (x + 2, 4)
  double seconds = 0;
  std::string text;
};
struct TimeScaleLayout {
  float spanSeconds = 0;
  double step = 0;
  std::vector<TimeScaleLabel> labels;
};
// clientWidth W, x0 the label strip (or 0), P and R as above.
TimeScaleLayout LayoutTimeScale(int clientWidth, int x0, double ticksPerPixel, double timestampRate);

// The voltage that the top edge of a cell shows at magnification 1.
struct FullScale {
  static constexpr int kMillivolts = 1;
  static constexpr int kMicrovolts = 2;
  double value = 0;
  int unit = 0;  // 0: unknown (an input range or a gain of 0): no bracket, blank readouts
  bool Known() const { return unit != 0; }
};
// inputRange: the difference of the source's input voltage range; gain 1
// for device types without the gain capability.
FullScale ComputeFullScale(double inputRange, double gain, double upstreamGain);

// The voltage bracket at the right of a cell.
struct VoltageBracket {
  double value = 0;  // F x 0.75 / magnification, in the full scale's unit
  int unit = 0;
  std::array<GridPoint, 4> points{};  // the polyline
  GridPoint topText;     // right-aligned text of value
  GridPoint bottomText;  // "-" and the same text
};
std::optional<VoltageBracket> LayoutVoltageBracket(const FullScale& fullScale, double magnification,
                                                   const GridRect& traceRect);

// The cursor readouts in single-channel mode; kBlank where there is none.
struct CursorReadout {
  static constexpr double kBlank = -1e100;
  double seconds = kBlank;
  double voltage = kBlank;
  int voltageUnit = 0;
};
// sweepOrigin: the channel's record's, when it has one.
CursorReadout ReadoutAt(GridPoint point, const GridRect& channelRect, double magnification,
                        const FullScale& fullScale, double ticksPerPixel, double timestampRate,
                        std::optional<double> sweepOrigin);

// Pixels from a double for drawing: clamped, so that hostile values convert safely.
int PixelFloor(double v);
int PixelTrunc(double v);
int PixelCeil(double v);
