#pragma once
// The summary of one snapshot channel: a histogram of the amplitudes of its
// local peaks and valleys, its extremes, and a centre and sigma (mean and
// standard deviation, or median and scaled median absolute deviation).
// Amplitudes are in the packets' normalised units (-1..1 full scale). The
// automatic gain and threshold read the members; the displays draw the bins.

#include "vornlib/features/MedianFinder.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

class CPeakHistogram {
 public:
  static constexpr int kBinStorage = 1000;
  static constexpr int kDefaultBins = 200;

  // firstPeakOnly: Analyse counts at most one peak or valley per segment;
  // startIndex: the first value Analyse examines in each segment (at least 2).
  explicit CPeakHistogram(int firstPeakOnly = 0, int startIndex = 0);
  virtual ~CPeakHistogram();
  CPeakHistogram(const CPeakHistogram&) = delete;
  CPeakHistogram& operator=(const CPeakHistogram&) = delete;

  void Reset();
  // count contiguous samples; robust chooses the median statistics. False
  // (and the histogram reset) for fewer than 2 samples.
  bool AnalyseSamples(const float* samples, std::uint32_t count, bool robust);
  // count consecutive segment records (VDPs whose payload is float samples),
  // all of the first record's value count. bytes bounds the walk: a record
  // that would end past it is not read. False for no records.
  bool Analyse(const std::byte* firstRecord, std::uint32_t count,
               std::size_t bytes = std::numeric_limits<std::size_t>::max());

  bool m_bValid = false;
  int m_nBins = kDefaultBins;
  int m_bFirstPeakOnly = 0;
  int m_iStartIndex = 0;
  std::uint32_t m_bins[kBinStorage] = {};
  float m_fRangeLow = -1.0f;
  float m_fRangeHigh = 1.0f;
  float m_fBinWidth = 0.01f;
  float m_fMin = 999999.0f;
  float m_fMax = -999999.0f;
  float m_fSigma = 1.0f;
  float m_fCentre = 0.0f;

 private:
  // The peak and valley test at index i (two neighbours each side).
  void CountIfPeak(const float* v, std::uint32_t i, bool& counted);

  std::uint32_t m_uiScratchCapacity = 0;
  std::unique_ptr<float[]> m_pScratch;
  MedianFinder m_median;
};
