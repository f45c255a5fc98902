#pragma once
// The spectrogram rows of the MultiVorn overview without widgets: a sliding
// windowed FFT per row fed with each batch's samples, the bins shown, the
// columns of a batch's frames across the sweep, their colours, and the
// spectral graph's points.

#include "vorncontrol/frame/GridGeometry.h"

#include <cstdint>
#include <memory>
#include <vector>

class WindowTable;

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

  float FullScale() const { return m_fullScale; }
  void ScaleFullScale(float factor);

  // Analyses row.samples[0 .. sampleCount): frames appended to row.frames.
  void Update(MultiVornSpectrogramRow& row, double rate);
  int FramesOf(const MultiVornSpectrogramRow& row) const;
  SpectrogramBins Bins(double rate) const;

  // Bins b0 .. b1 of mags over pixels colours (colour options' byte order).
  void MapColumnColours(const float* mags, std::uint32_t* colours, int b0, int b1, int pixels) const;

  // One column of a batch's part: (x, magnitudes by bin).
  struct ColumnSink {
    virtual ~ColumnSink() = default;
    virtual void Column(int x, const float* bins) = 0;
    virtual void Cursor(int x) = 0;
  };
  // The part's frames (frameCount of them from first) across the row from
  // time t0 to t1 of the sweep starting at sweepStart, ticks per pixel q.
  // erasePos is read and set as the painter's erase bar.
  void Columns(MultiVornSpectrogramRow& row, const float* first, int frameCount, double t0, double t1,
               double sweepStart, double q, const GridRect& rect, const SpectrogramBins& bins, int& erasePos,
               ColumnSink& sink);

  // The spectral graph of the latest frame in inset (half open), base line
  // at base; returns the point count (points in Points()) and the peak bin
  // (-1 none).
  int GraphPoints(const MultiVornSpectrogramRow& row, double rate, const GridRect& inset, int base, int clientLeft,
                  int& peakBin);
  const std::vector<SpectralGraphPoint>& Points() const { return m_points; }
  int SmoothGraph(int n, double xStep, int top, int bottom);

 private:
  MultiVornSpectrogramSettings m_settings;
  std::shared_ptr<WindowTable> m_window;
  bool m_windowReady = false;
  float m_fullScale = 15.0f;
  std::vector<SpectralGraphPoint> m_points;
  std::vector<SpectralGraphPoint> m_smoothed;
  std::vector<float> m_blend;
};
