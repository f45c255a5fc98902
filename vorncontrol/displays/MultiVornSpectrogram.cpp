/*
 * Turns a slow continuous row's samples into overlapping FFT frames and paints them as columns
 * along the sweep, or as a line graph of the newest spectrum. Update runs during the scan and
 * appends magnitude frames to the row; Draw then maps them to pixels, splitting them where the
 * sweep wraps, and passes the columns to a sink. The sample FIFO, the last frame and the last
 * image position live in the row, so frames and blending continue across batches. Settings, the
 * window table and the scratch buffers are shared by all rows, so a call must finish with them
 * before the next row's turn.
 */
#include "vorncontrol/displays/MultiVornSpectrogram.h"

#include "vorncontrol/displays/Fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::size_t kFifoRoom = 16384;
constexpr std::size_t kMaxBins = 8192;
constexpr std::size_t kInitialFrameRoom = 32768;
constexpr std::size_t kGraphRoom = 4112;

bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// (int)(v) for a bin position, kept inside lo .. hi whatever v is.
int BinOf(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return int(v);
}

}  // namespace

// The work buffer holds interleaved real and imaginary parts, hence twice the bins; magnitude has
// one more for the bin at half the sampling rate.
MultiVornSpectrogramRow::MultiVornSpectrogramRow()
    : samples(kSpectrogramSampleRoom), fifo(kFifoRoom), work(2 * kMaxBins), magnitude(kMaxBins + 1),
      frames(kInitialFrameRoom), column(kMaxBins) {}

MultiVornSpectrogram::MultiVornSpectrogram() {
  m_points.reserve(kGraphRoom);
  m_smoothed.reserve(kGraphRoom);
  m_blend.resize(kMaxBins);
  // Run on the defaults too, since this is what fills the window table that Update reads.
  SetSettings(m_settings);
}

MultiVornSpectrogram::~MultiVornSpectrogram() = default;

void MultiVornSpectrogram::SetSettings(const MultiVornSpectrogramSettings& settings) {
  const MultiVornSpectrogramSettings defaults;
  m_settings = settings;
  // The FIFO, the work buffer and the window table are sized for these.
  if (!PowerOfTwo(settings.fftSize) || settings.fftSize < 128 || settings.fftSize > 1024)
    m_settings.fftSize = defaults.fftSize;
  if (settings.oversample < 2 || settings.oversample > 128) m_settings.oversample = defaults.oversample;
  if (!std::isfinite(settings.minFreq)) m_settings.minFreq = defaults.minFreq;
  if (!std::isfinite(settings.maxFreq)) m_settings.maxFreq = defaults.maxFreq;
  // Must follow the checks above, so that the table's length matches the size actually in force.
  m_window.Set(WindowTable::kBlackmanHarris, m_settings.fftSize);
}

// Pushes samples through a FIFO and emits a frame each time it holds fftSize of them. Consecutive
// frames share fftSize minus hop samples, so a size of 256 with a hop of 64 carries 192 over. A
// partly filled FIFO waits in the row for the next block.
void MultiVornSpectrogram::Update(MultiVornSpectrogramRow& row, double rate) {
  if (rate > kSpectrogramMaxRate) return;
  const int n = m_settings.fftSize;
  const int hop = Hop();
  const int latency = n - hop;
  // Zero marks a new row. Starting at the overlap length, over zeros, brings the first frame after
  // one hop instead of a full window.
  if (row.fifoPos == 0) row.fifoPos = latency;
  if (!row.initialised) {
    std::fill(row.fifo.begin(), row.fifo.end(), 0.0f);
    std::fill(row.work.begin(), row.work.end(), 0.0f);
    std::fill(row.magnitude.begin(), row.magnitude.end(), 0.0f);
    std::fill(row.column.begin(), row.column.end(), 0.0f);
    row.lastImageX = -1;
    row.initialised = true;
  }
  const std::size_t half = std::size_t(n / 2);
  for (int s = 0; s < row.sampleCount; ++s) {
    row.fifo[std::size_t(row.fifoPos++)] = row.samples[std::size_t(s)];
    if (row.fifoPos < n) continue;
    row.fifoPos = latency;
    const double* window = m_window.Values();
    for (int k = 0; k < n; ++k) {
      row.work[2 * std::size_t(k)] = float(double(row.fifo[std::size_t(k)]) * window[k]);
      row.work[2 * std::size_t(k) + 1] = 0.0f;
    }
    InPlaceFFT(row.work.data(), n, -1);
    // Computes one bin more than a frame stores: the copy below takes half values and leaves out
    // the last.
    for (std::size_t k = 0; k <= half; ++k) {
      const double re = row.work[2 * k], im = row.work[2 * k + 1];
      row.magnitude[k] = float(2.0 * std::sqrt(re * re + im * im));
    }
    // Source and target overlap when more than half the window is kept, which memcpy would not
    // allow.
    std::memmove(row.fifo.data(), row.fifo.data() + hop, std::size_t(latency) * sizeof(float));
    // frameCount counts floats, not frames. Growing by 2n leaves room for four frames of n / 2, so
    // the buffer isn't resized at each one.
    if (row.frameCount + half > row.frames.size()) row.frames.resize(row.frameCount + 2 * std::size_t(n));
    std::memcpy(row.frames.data() + row.frameCount, row.magnitude.data(), half * sizeof(float));
    row.frameCount += half;
  }
}

int MultiVornSpectrogram::FramesOf(const MultiVornSpectrogramRow& row) const {
  return int(row.frameCount / std::size_t(m_settings.fftSize / 2));
}

// Bin width is rate / fftSize: 1000 Hz over 256 is about 3.9 Hz, so a maxFreq of 100 falls in bin
// 25. Fewer than two bins is not ok, and GraphPoints relies on that when it divides by b1 - b0.
SpectrogramBins MultiVornSpectrogram::Bins(double rate) const {
  SpectrogramBins bins;
  const float f = float(rate) / float(m_settings.fftSize);
  if (!(f > 0) || !std::isfinite(f)) return bins;
  const int top = m_settings.fftSize / 2 - 1;
  // Both ends inside the frame: a row slower than twice the highest
  // frequency would otherwise read past its bins.
  bins.b0 = BinOf(double(m_settings.minFreq) * (1.0 / f), 0, top);
  bins.b1 = BinOf(double(m_settings.maxFreq) * (1.0 / f), 0, top);
  bins.ok = bins.b0 < bins.b1;
  return bins;
}

void MultiVornSpectrogram::MapColumnColours(const float* mags, std::uint32_t* colours, int b0, int b1,
                                            int pixels) const {
  m_colorMap.MapColumnColours(mags, colours, b0, b1, pixels);
}

// Paints the frames between t0 and t1 within one sweep, q being ticks per pixel. Wide parts blend
// between frames, a single wide frame fades in from the previous one, and parts under a pixel are
// averaged. The count must be at least 1.
void MultiVornSpectrogram::Part(MultiVornSpectrogramRow& row, const float* frames, int count, double t0, double t1,
                                double sweepStart, double q, const GridRect& rect, const SpectrogramBins& bins,
                                int erasePos, int& lastColumn, double& xeOut, ColumnSink& sink) {
  const std::size_t half = std::size_t(m_settings.fftSize / 2);
  const int right = rect.right - 1;
  const double xs = rect.left + (t0 - sweepStart) / q;
  const double xe = xs + (t1 - t0) / q;
  // Rounds up to the first whole pixel: 10.2 starts at 11, while 10.0 stays at 10.
  int first = int(std::clamp(xs + 0.9999999, double(rect.left), double(right)));
  // Starts at the erase position when it is at most 16 pixels behind, so rounding leaves no
  // unpainted gap between batches.
  if (erasePos >= 0 && erasePos <= first && first - erasePos <= 16) first = std::max(erasePos, rect.left);
  int last = std::max(first, int(std::clamp(xe, double(rect.left), double(right))));
  first = std::clamp(first, rect.left, right);
  last = std::clamp(last, rect.left, right);
  // A last image position that lies ahead of this part comes from elsewhere in the sweep and
  // cannot be continued from.
  if (xs < row.lastImageX || row.lastImageX > first) row.lastImageX = -1;
  const double p = row.lastImageX;
  float* blend = m_blend.data();
  // Index -1 means the last frame of the previous part, kept in row.column, which lets the first
  // columns blend across the join.
  const auto frame = [&](int i) { return i < 0 ? row.column.data() : frames + std::size_t(i) * half; };

  if (xe - xs >= 1 && count > 1) {
    // From the last column drawn (or the part's start) to its end.
    const double from = p >= 0 ? p : xs;
    const double r = count / (xe - from);
    // u is the position in frames. With 4 frames from pixel 10 to 18, r is 0.5, so pixel 11 gives
    // u = 0.5 and shows half the previous frame and half frame 0.
    double u = (first - from) * r;
    for (int x = first; x <= last; ++x, u += r) {
      const int i = std::clamp(int(u), 0, count);
      if (i >= count) {
        sink.Column(x, frame(count - 1), bins);
        continue;
      }
      const double v = std::max(u - i, 0.0);
      const float* a = frame(i - 1);
      const float* b = frame(i);
      for (int k = bins.b0; k <= bins.b1; ++k) blend[k] = float((1 - v) * a[k] + v * b[k]);
      sink.Column(x, blend, bins);
    }
  } else if (xe - xs >= 1) {
    const float* f0 = frame(0);
    for (int x = first; x <= last; ++x) {
      // Without an earlier position the weight is 1 and the frame appears as it is. Otherwise
      // row.column is updated in place, so each column builds on the one before.
      const double c = p >= 0 ? std::clamp((x - p) / (xe - p), 0.0, 1.0) : 1.0;
      for (int k = bins.b0; k <= bins.b1; ++k) row.column[std::size_t(k)] = float(f0[k] * c + row.column[std::size_t(k)] * (1 - c));
      sink.Column(x, row.column.data(), bins);
    }
  } else {
    // Narrower than a pixel: the frames' mean in one column.
    const double scale = 1.0 / count;
    for (int k = bins.b0; k <= bins.b1; ++k) {
      double sum = 0;
      for (int i = 0; i < count; ++i) sum += frame(i)[k];
      blend[k] = float(sum * scale);
    }
    sink.Column(last, blend, bins);
  }
  const float* end = frame(count - 1);
  // Copied because the next batch overwrites the frame buffer.
  for (int k = bins.b0; k <= bins.b1; ++k) row.column[std::size_t(k)] = end[k];
  lastColumn = last;
  xeOut = xe;
}

// Handles three cases: the data starts after the sweep's end, crosses it, or lies within it.
// Returning early changes neither the sweep start nor the erase position.
void MultiVornSpectrogram::Draw(MultiVornSpectrogramRow& row, double rate, double t0, double t1,
                                std::int64_t& sweepStart, double sweepTicks, double ticksPerPixel,
                                const GridRect& rect, int& erasePos, ColumnSink& sink) {
  const int frameCount = FramesOf(row);
  const SpectrogramBins bins = Bins(rate);
  if (frameCount == 0 || !bins.ok || !(ticksPerPixel > 0) || rect.right <= rect.left ||
      rect.bottom - rect.top > kSpectrogramMaxPixelRows)
    return;
  const std::size_t half = std::size_t(m_settings.fftSize / 2);
  const float* frames = row.frames.data();
  double s = double(sweepStart);
  const double e = s + sweepTicks;
  int last = rect.left;
  double xe = 0;
  if (t0 > e) {
    // The new sweep starts where the old one ended, not at t0, so sweeps keep an even pace.
    sweepStart = std::int64_t(e + 0.5);
    s = double(sweepStart);
    row.lastImageX = -1;
    erasePos = -1;
    Part(row, frames, frameCount, t0, t1, s, ticksPerPixel, rect, bins, erasePos, last, xe, sink);
  } else if (t1 > double(std::int64_t(e))) {
    int w = 1;
    const float* second = frames + half;
    if (frameCount == 1) {
      second = frames;
    } else if (frameCount > 2) {
      // Divides the frames by time: 10 frames over 0 to 100 with the sweep ending at 30 give 3
      // before the wrap and 7 after. The clamp leaves each side at least one; a lone frame is
      // drawn on both.
      w = std::clamp(int((e - t0) * frameCount / (t1 - t0) + 0.5), 1, frameCount - 1);
      second = frames + std::size_t(w) * half;
    }
    const int rest = frameCount == 1 ? 1 : frameCount - w;
    Part(row, frames, w, t0, double(std::int64_t(e)), s, ticksPerPixel, rect, bins, erasePos, last, xe, sink);
    sweepStart = std::int64_t(s + sweepTicks + 0.5);
    s = double(sweepStart);
    // Both positions belong to the right edge of the finished sweep and would mislead the part
    // that starts again at the left.
    erasePos = -1;
    row.lastImageX = -1;
    Part(row, second, rest, s, t1, s, ticksPerPixel, rect, bins, erasePos, last, xe, sink);
  } else {
    Part(row, frames, frameCount, t0, t1, s, ticksPerPixel, rect, bins, erasePos, last, xe, sink);
  }
  row.lastImageX = float(xe);
  erasePos = last + 1;
  sink.Cursor(erasePos);
}

// Plots the newest magnitudes, one point per bin, into m_points and returns how many are valid.
// peakBin gets the strongest bin, the lowest one on a tie, or -1 when no magnitude is above zero.
int MultiVornSpectrogram::GraphPoints(const MultiVornSpectrogramRow& row, double rate, const GridRect& inset,
                                      int base, int margin, int clientLeft, int& peakBin) {
  peakBin = -1;
  m_points.clear();
  const SpectrogramBins bins = Bins(rate);
  if (!bins.ok) return 0;
  const int n = bins.b1 - bins.b0 + 1;
  const double sx = double(inset.right - inset.left) / (bins.b1 - bins.b0);
  const double sy = (base - inset.top - margin) / double(FullScale());
  float best = 0;
  for (int i = 0; i < n; ++i) {
    const float m = row.magnitude[std::size_t(bins.b0 + i)];
    if (m > best) {
      best = m;
      peakBin = bins.b0 + i;
    }
    const double yv = base - m * sy;
    // Bounded before the cast to int; a value that is not finite falls on the base line.
    int y = std::isfinite(yv) ? int(std::clamp(yv, -1e6, 1e6)) : base;
    if (y <= inset.top) y = inset.top + 1;
    m_points.push_back({clientLeft + int(i * sx + 0.5), y});
  }
  // At 6 pixels per bin or more straight segments look angular, and a third of the step gives at
  // least the two subdivisions SmoothGraph needs.
  if (sx >= 6) return SmoothGraph(n, sx, inset.top, base);
  return n;
}

// Measures from b0, which is taken to lie at minFreq, and rounds to whole Hz; -1 passes on that
// there is no peak.
int MultiVornSpectrogram::PeakHz(int peakBin, double rate) const {
  if (peakBin < 0) return -1;
  const SpectrogramBins bins = Bins(rate);
  const double f = float(rate) / float(m_settings.fftSize);
  const int k = peakBin == 0 ? 0 : peakBin - 1;
  return int((k - bins.b0) * f + m_settings.minFreq + 0.5);
}

// Inserts points on a Catmull-Rom cubic that passes through the original ones. A step of 12 pixels
// gives c = 4, so three new points per gap and (n - 1) x 4 + 1 in all; c is capped at 16.
int MultiVornSpectrogram::SmoothGraph(int n, double xStep, int top, int bottom) {
  int c = int(xStep * 0.33333334);
  if (c > 15) c = 16;
  if (c <= 1 || n < 3 || int(m_points.size()) < n) return n;
  m_smoothed.clear();
  // Clamping the index repeats the end points, so the first and last gaps have the four neighbours
  // the cubic needs.
  const auto at = [&](int j) { return m_points[std::size_t(std::clamp(j, 0, n - 1))]; };
  m_smoothed.push_back(at(0));
  for (int j = 0; j + 1 < n; ++j) {
    const double ym = at(j - 1).y, y0 = at(j).y, y1 = at(j + 1).y, y2 = at(j + 2).y;
    const double a = 1.5 * (y0 - y1) + 0.5 * (y2 - ym);
    const double b = ym + 2 * y1 - 2.5 * y0 - 0.5 * y2;
    for (int k = 1; k < c; ++k) {
      const double t = double(k) / c;
      const int x = int(at(j).x + t * (at(j + 1).x - at(j).x) + 0.5);
      int y = int(((a * t + b) * t + (y1 - ym) * 0.5) * t + y0 + 0.5);
      // The cubic can overshoot its points, so y is held between the top edge and the base line.
      if (y <= top) y = top + 1;
      if (y > bottom) y = bottom;
      m_smoothed.push_back({x, y});
    }
    m_smoothed.push_back(at(j + 1));
  }
  // Swapping keeps both buffers' capacity for the next graph.
  m_points.swap(m_smoothed);
  return int(m_points.size());
}
