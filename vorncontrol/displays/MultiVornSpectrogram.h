#pragma once
// The spectrogram rows of the MultiVorn overview without widgets: a sliding
// windowed FFT per row fed with each batch's samples, the bins shown, the
// columns of a batch's frames across the sweep, their colours, and the
// spectral graph's points.

#include "vorncontrol/displays/SpectralColorMap.h"
#include "vorncontrol/displays/WindowTable.h"
#include "vorncontrol/frame/GridGeometry.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int kSpectrogramMaxRate = 5000;
inline constexpr int kSpectrogramSampleRoom = 5000;
inline constexpr int kSpectrogramMaxPixelRows = 4000;

struct MultiVornSpectrogramSettings {
  int fftSize = 512;     // m_FFTSize: power of two 128 .. 1024
  int oversample = 32;   // m_oversample: 2 .. 128
  float minFreq = 5;     // m_minFreq
  float maxFreq = 200;   // m_maxFreq
  bool fillGraph = true; // m_bFillSpectralGraph
};

class MultiVornSpectrogramRow {
 public:
  MultiVornSpectrogramRow();
  std::vector<float> samples;  // this VDP's samples (room for 5000)
  int sampleCount = 0;
  std::vector<float> fifo;
  int fifoPos = 0;  // 0: not yet set
  std::vector<float> work;       // interleaved re, im
  std::vector<float> magnitude;  // latest frame, bins 0 .. N/2
  std::vector<float> frames;     // this batch's frames, N/2 each
  std::size_t frameCount = 0;    // floats held in frames
  std::vector<float> column;     // the last drawn column, by bin
  float lastImageX = -1;
  bool initialised = false;
};

// The bins shown for a row: nothing unless 0 <= b0 < b1 <= N/2 - 1.
struct SpectrogramBins {
  int b0 = 0;
  int b1 = 0;
  bool ok = false;
};

struct SpectralGraphPoint {
  int x = 0;
  int y = 0;
};

class MultiVornSpectrogram {
 public:
  MultiVornSpectrogram();
  ~MultiVornSpectrogram();
  // Sizes outside the limits take their defaults; the window table follows.
  void SetSettings(const MultiVornSpectrogramSettings& settings);
  const MultiVornSpectrogramSettings& Settings() const { return m_settings; }
  int Hop() const { return m_settings.fftSize / m_settings.oversample; }

  float FullScale() const { return m_colorMap.FullScale(); }
  // 33305 (0.8), 33307 (1.25), the wheel (1.1, 1 / 1.1).
  void ScaleFullScale(float factor) { m_colorMap.Scale(factor); }

  // Analyses row.samples[0 .. sampleCount): frames appended to row.frames.
  void Update(MultiVornSpectrogramRow& row, double rate);
  int FramesOf(const MultiVornSpectrogramRow& row) const;
  SpectrogramBins Bins(double rate) const;

  // Bins b0 .. b1 of mags over pixels colours (colour options' byte order).
  void MapColumnColours(const float* mags, std::uint32_t* colours, int b0, int b1, int pixels) const;

  // One image column: the magnitudes by bin (bins b0 .. b1 valid), and the
  // cursor after the last.
  struct ColumnSink {
    virtual ~ColumnSink() = default;
    virtual void Column(int x, const float* bins, const SpectrogramBins& range) = 0;
    virtual void Cursor(int x) = 0;
  };
  // The frames this batch produced across the row from its first to its
  // last new timestamp (t0, t1), split at the sweep's end, whose start then
  // moves on; erasePos is the row's erase bar. Nothing when the batch made
  // no frame, the bins are empty or the row is taller than 4000 pixels.
  void Draw(MultiVornSpectrogramRow& row, double rate, double t0, double t1, std::int64_t& sweepStart,
            double sweepTicks, double ticksPerPixel, const GridRect& rect, int& erasePos, ColumnSink& sink);

  // The spectral graph of the latest frame in inset (half open), base line
  // at base; returns the point count (points in Points()) and the peak bin
  // (-1 none).
  int GraphPoints(const MultiVornSpectrogramRow& row, double rate, const GridRect& inset, int base, int margin,
                  int clientLeft, int& peakBin);
  // The "pk:%d Hz" value of a peak bin (-1: none).
  int PeakHz(int peakBin, double rate) const;
  const std::vector<SpectralGraphPoint>& Points() const { return m_points; }
  int SmoothGraph(int n, double xStep, int top, int bottom);

 private:
  MultiVornSpectrogramSettings m_settings;
  void Part(MultiVornSpectrogramRow& row, const float* frames, int count, double t0, double t1, double sweepStart,
            double q, const GridRect& rect, const SpectrogramBins& bins, int erasePos, int& lastColumn,
            double& xeOut, ColumnSink& sink);

  WindowTable m_window;
  SpectralColorMap m_colorMap;
  std::vector<SpectralGraphPoint> m_points;
  std::vector<SpectralGraphPoint> m_smoothed;
  std::vector<float> m_blend;
};
