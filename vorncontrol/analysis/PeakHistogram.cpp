/*
 * Finds local peaks and valleys in float samples and bins their amplitudes, while gathering
 * extremes, a centre and a spread. AnalyseSamples takes one contiguous run and can use median
 * statistics; Analyse walks a chain of packet records and uses mean and standard deviation. Both
 * begin with Reset and share CountIfPeak, and m_bValid becomes true only once they have completed
 * with data.
 */
#include "vorncontrol/analysis/PeakHistogram.h"

#include "vornlib/packets/Vdp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

CPeakHistogram::CPeakHistogram(int firstPeakOnly, int startIndex)
    : m_bFirstPeakOnly(firstPeakOnly), m_iStartIndex(startIndex) {
  Reset();
}

CPeakHistogram::~CPeakHistogram() = default;

void CPeakHistogram::Reset() {
  m_bValid = false;
  m_fRangeLow = -1.0f;
  m_fRangeHigh = 1.0f;
  m_fBinWidth = 2.0f / float(m_nBins);
  m_fSigma = 1.0f;
  m_fCentre = 0.0f;
  // The extremes start inverted, beyond the normalised range, so the first such sample replaces
  // both.
  m_fMin = 999999.0f;
  m_fMax = -999999.0f;
  std::fill(m_bins, m_bins + m_nBins, 0u);
  m_pScratch.reset();
  m_uiScratchCapacity = 0;
  m_median.Reset();
}

void CPeakHistogram::CountIfPeak(const float* v, std::uint32_t i, bool& counted) {
  const float x = v[i];
  // The comparisons are strict, so a flat top of equal samples counts as no peak. The caller
  // guarantees two values on either side of i.
  const bool peak = x >= 0 ? x > v[i - 1] && x > v[i + 1] && x > v[i - 2] && x > v[i + 2]
                           : x < v[i - 1] && x < v[i + 1] && x < v[i - 2] && x < v[i + 2];
  if (!peak) return;
  // Set even if the amplitude falls outside the bins, so such a peak still ends a first-peak-only
  // search.
  counted = true;
  // Truncated toward zero: a valley just below the range's low end still
  // lands in bin 0.
  const float position = (x - m_fRangeLow) / m_fBinWidth;
  if (!(position > -1.0f && position < float(m_nBins))) return;
  // With the default range and 200 bins, 0.305 gives position 130.5 and bin 130.
  const int bin = int(position);
  if (bin >= 0 && bin < m_nBins) ++m_bins[bin];
}

bool CPeakHistogram::AnalyseSamples(const float* samples, std::uint32_t count, bool robust) {
  Reset();
  if (samples == nullptr || count < 2) return false;
  bool counted = false;
  // Fewer than five samples leave the bins empty, yet the extremes and statistics are still
  // computed.
  for (std::uint32_t i = 2; i + 2 < count; ++i) CountIfPeak(samples, i, counted);
  double sum = 0, sumSquares = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const float x = samples[i];
    m_fMin = std::min(m_fMin, x);
    m_fMax = std::max(m_fMax, x);
    sum += x;
    sumSquares += float(x * x);
  }
  if (!robust) {
    m_fCentre = float(sum / count);
    // Rounding can push the variance of nearly constant data slightly below zero; the clamp keeps
    // the square root from giving NaN.
    m_fSigma = float(std::sqrt(std::max(0.0, (sumSquares - sum * sum / count) / count)));
  } else {
    m_fCentre = m_median.Median(std::span<const float>(samples, count));
    if (m_uiScratchCapacity < count) {
      m_pScratch = std::make_unique<float[]>(count);
      m_uiScratchCapacity = count;
    }
    for (std::uint32_t i = 0; i < count; ++i) m_pScratch[i] = std::fabs(samples[i] - m_fCentre);
    // The factor 1.4826 makes the median absolute deviation match the standard deviation for
    // normally distributed data.
    m_fSigma = m_median.Median(std::span<const float>(m_pScratch.get(), count)) * 1.4826f;
  }
  m_bValid = true;
  return true;
}

bool CPeakHistogram::Analyse(const std::byte* firstRecord, std::uint32_t count, std::size_t bytes) {
  Reset();
  if (firstRecord == nullptr || count == 0 || bytes < sizeof(VDPHeader)) return false;
  VDPHeader first;
  std::memcpy(&first, firstRecord, sizeof first);
  // m_wLength counts 16-bit words, two to a float.
  const std::uint32_t n = first.m_wLength / 2u;
  if (n == 0) return false;
  const std::uint32_t start = std::uint32_t(std::max(m_iStartIndex, 2));
  double sum = 0, sumSquares = 0;
  std::uint64_t values = 0;
  std::size_t offset = 0;
  for (std::uint32_t r = 0; r < count; ++r) {
    if (bytes - offset < sizeof(VDPHeader)) break;
    VDPHeader h;
    std::memcpy(&h, firstRecord + offset, sizeof h);
    // The payload is padded to 16 bytes and preceded by a 16-byte header: length 50 takes 16 * (7
    // + 1) = 128 bytes.
    const std::size_t recordBytes = 16u * ((std::size_t(h.m_wLength) + 7) / 8 + 1);
    if (recordBytes > bytes - offset) break;
    // A record shorter than the first is read for its own values only.
    const std::uint32_t own = std::min<std::uint32_t>(n, h.m_wLength / 2u);
    const auto* v = reinterpret_cast<const float*>(firstRecord + offset + sizeof(VDPHeader));
    bool counted = false;
    for (std::uint32_t i = start; i + 2 < own; ++i) {
      CountIfPeak(v, i, counted);
      if (counted && m_bFirstPeakOnly) break;
    }
    for (std::uint32_t i = 0; i < own; ++i) {
      m_fMin = std::min(m_fMin, v[i]);
      m_fMax = std::max(m_fMax, v[i]);
      sum += v[i];
      sumSquares += float(v[i] * v[i]);
    }
    values += own;
    offset += recordBytes;
  }
  if (values == 0) return false;
  const double total = double(values);
  m_fCentre = float(sum / total);
  m_fSigma = float(std::sqrt(std::max(0.0, (sumSquares - sum * sum / total) / total)));
  m_bValid = true;
  return true;
}
