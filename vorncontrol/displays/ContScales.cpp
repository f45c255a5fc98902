/*
 * Converts between sample rates, ticks, pixels and volts for the continuous display. Rates are
 * turned into usable values first, and the sweep speed P, in ticks per pixel, is kept between 1
 * and the timestamp rate. The time scale, the voltage bracket and the cursor readout are then
 * computed from P, the magnification and the full scale, without stored state. Only
 * SweepSpeedSetting remembers anything: a choice that waits until the timestamp rate is known.
 */
#include "vorncontrol/displays/ContScales.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

bool usable(std::optional<double> rate) { return rate && std::isfinite(*rate) && *rate > 0; }

// T beyond this would overflow the sweep's 64-bit arithmetic; no real rate pair comes near it.
constexpr double kMaxTicksPerSample = 1e12;
constexpr double kPixelLimit = 1e9;

}  // namespace

// Differs from PixelTrunc left of zero: -0.5 gives -1 here and 0 there.
int PixelFloor(double v) { return PixelTrunc(std::floor(v)); }
int PixelCeil(double v) { return PixelTrunc(std::ceil(v)); }
// Converting a double outside int's range is undefined, so values are held within a billion either
// way. The negated comparison also catches NaN, which gives the lower limit.
int PixelTrunc(double v) {
  if (!(v > -kPixelLimit)) return int(-kPixelLimit);
  if (!(v < kPixelLimit)) return int(kPixelLimit);
  return int(v);
}

ContRates ContRates::From(std::optional<double> samplingRate, std::optional<double> timestampRate) {
  ContRates r;
  r.samplingRate = usable(samplingRate) ? *samplingRate : kDefaultSamplingRate;
  r.timestampRate = usable(timestampRate) ? *timestampRate : kDefaultTimestampRate;
  // Adding 0.5 before the cast rounds to the nearest tick: 1000000 / 24414 is about 40.96 and
  // gives 41. The floor of 1 matters because the sweep code divides by this number.
  const double t = std::min(r.timestampRate / r.samplingRate + 0.5, kMaxTicksPerSample);
  r.ticksPerSample = std::max<std::int64_t>(1, std::int64_t(t));
  return r;
}

namespace sweep_speed {

double DefaultFor(double timestampRate) { return std::max(1.0, std::floor(timestampRate * 0.025 + 0.5)); }

// Keeps the default only when it is exactly 1000 or 25000, as for rates of 40000 and 1000000. A
// rate of 30000 has a default of 750 and gets 1000.
double NewPaneValue(double timestampRate) {
  const double d = DefaultFor(timestampRate);
  return d == 1000.0 || d == 25000.0 ? d : 1000.0;
}

double Clamp(double ticksPerPixel, double timestampRate) {
  if (!std::isfinite(ticksPerPixel)) return DefaultFor(timestampRate);
  // The inner max keeps the upper bound from falling below 1, which std::clamp requires.
  return std::clamp(ticksPerPixel, 1.0, std::max(1.0, timestampRate));
}

bool CanSweepFaster(double ticksPerPixel) { return ticksPerPixel > 1.0; }
bool CanSweepSlower(double ticksPerPixel, double timestampRate) { return ticksPerPixel < timestampRate; }
// Fewer ticks per pixel make the trace move faster, so faster halves P; from 1.5 it stops at 1.
double Faster(double ticksPerPixel, double timestampRate) { return Clamp(ticksPerPixel * 0.5, timestampRate); }
double Slower(double ticksPerPixel, double timestampRate) { return Clamp(ticksPerPixel * 2.0, timestampRate); }

}  // namespace sweep_speed

SweepSpeedSetting SweepSpeedSetting::ForNewPane(std::optional<double> timestampRate) {
  SweepSpeedSetting s;
  s.m_pending = Wait::NewPane;
  if (timestampRate) s.OnRate(*timestampRate);
  return s;
}

SweepSpeedSetting SweepSpeedSetting::Loaded(std::optional<double> stored, std::optional<double> timestampRate) {
  SweepSpeedSetting s;
  if (stored) {
    // Kept as loaded until the rate bounds it; a value that is no number takes the default.
    s.m_value = std::isfinite(*stored) ? std::max(1.0, *stored) : kUnresolved;
    s.m_pending = std::isfinite(*stored) ? Wait::None : Wait::LoadedDefault;
  } else {
    s.m_pending = Wait::LoadedDefault;
  }
  if (timestampRate) s.OnRate(*timestampRate);
  return s;
}

// A waiting choice is settled by the first rate only; later rates just clamp. A value narrowed by
// a low rate is not widened again when the rate rises.
void SweepSpeedSetting::OnRate(double timestampRate) {
  if (!std::isfinite(timestampRate) || timestampRate <= 0) timestampRate = ContRates::kDefaultTimestampRate;
  if (m_pending == Wait::NewPane) m_value = sweep_speed::NewPaneValue(timestampRate);
  if (m_pending == Wait::LoadedDefault) m_value = sweep_speed::DefaultFor(timestampRate);
  m_pending = Wait::None;
  m_value = sweep_speed::Clamp(m_value, timestampRate);
}

void SweepSpeedSetting::Set(double ticksPerPixel, double timestampRate) {
  // Cleared before OnRate, which would otherwise replace the given value with a default.
  m_pending = Wait::None;
  m_value = ticksPerPixel;
  OnRate(timestampRate);
}

TimeScaleLayout LayoutTimeScale(int clientWidth, int x0, double ticksPerPixel, double timestampRate) {
  static constexpr double kSteps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
  TimeScaleLayout out;
  if (!(ticksPerPixel >= 1.0) || !(timestampRate > 0) || clientWidth <= x0) return out;
  const double ticks = std::trunc(double(clientWidth - x0) * ticksPerPixel);
  out.spanSeconds = float(ticks / timestampRate);
  out.step = 1000;
  for (double step : kSteps)
    if (std::trunc(out.spanSeconds / step) < 6) {
      out.step = step;
      break;
    }
  // At most a label a pixel, whatever P a caller passes.
  const int count = int(std::min<double>(std::trunc(out.spanSeconds / out.step), clientWidth - x0));
  const char* format = out.step >= 1 ? "%.0fs" : out.step >= 0.1 ? "%.1fs" : "%.2fs";
  out.labels.reserve(std::size_t(count) + 1);
  for (int o = 0; o <= count; ++o) {
    TimeScaleLabel label;
    label.seconds = o * out.step;
    label.x = PixelTrunc(std::trunc(label.seconds * timestampRate) / ticksPerPixel + x0 + 1);
    char text[32];
    std::snprintf(text, sizeof text, format, label.seconds);
    label.text = text;
    out.labels.push_back(std::move(label));
  }
  return out;
}

FullScale ComputeFullScale(double inputRange, double gain, double upstreamGain) {
  FullScale f;
  // A zero gain makes this infinite or NaN and leaves the scale unknown. A range of 10 with a gain
  // of 10000 gives 0.5, which is reported as 500 microvolts.
  const double v = inputRange / (gain * upstreamGain) * 500.0;
  if (!std::isfinite(v) || v <= 0) return f;
  f.value = v;
  f.unit = FullScale::kMillivolts;
  if (v < 1) {
    f.value = v * 1000.0;
    f.unit = FullScale::kMicrovolts;
  }
  return f;
}

std::optional<VoltageBracket> LayoutVoltageBracket(const FullScale& fullScale, double magnification,
                                                   const GridRect& r) {
  if (!fullScale.Known() || !std::isfinite(magnification) || magnification <= 0) return std::nullopt;
  VoltageBracket b;
  // This is the reading at each end of the bracket, not the span between them. The ends sit an
  // eighth of the height inside the cell, which is three quarters of the way from the centre line
  // to its edge.
  b.value = fullScale.value * 0.75 / magnification;
  b.unit = fullScale.unit;
  const int B = PixelTrunc((r.bottom - r.top) * 0.125);
  b.points = {GridPoint{r.right - 10, r.top + B}, GridPoint{r.right - 5, r.top + B},
              GridPoint{r.right - 5, r.bottom - B}, GridPoint{r.right - 10, r.bottom - B}};
  b.topText = {r.right - 11, r.top + B};
  b.bottomText = {r.right - 11, r.bottom - B - 7};
  return b;
}

// Voltage and time are filled in independently, and each stays empty when its inputs are missing.
// Rows above the centre read positive: at a height of 200, magnification 2 and a full scale of 5,
// 50 pixels up reads 1.25.
CursorReadout ReadoutAt(GridPoint p, const GridRect& r, double magnification, const FullScale& fullScale,
                        double ticksPerPixel, double timestampRate, std::optional<double> sweepOrigin) {
  CursorReadout out;
  const int half = (r.bottom - r.top) / 2;
  if (fullScale.Known() && half > 0 && magnification > 0 && std::isfinite(magnification)) {
    out.voltage = (r.top + half - p.y) / (magnification * half / fullScale.value);
    out.voltageUnit = fullScale.unit;
  }
  if (sweepOrigin && timestampRate > 0)
    out.seconds = ((p.x - r.left) * ticksPerPixel + *sweepOrigin) / timestampRate;
  return out;
}
