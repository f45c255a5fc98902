/*
 * Sorts a copy of the values in the member buffer and reads the middle, so calls that share one
 * finder must not overlap.
 */
#include "vornlib/features/MedianFinder.h"

#include <algorithm>

float MedianFinder::Median(std::span<const float> values) {
  if (values.empty()) return 0.0f;
  m_buffer.assign(values.begin(), values.end());
  std::sort(m_buffer.begin(), m_buffer.end());
  const std::size_t n = m_buffer.size();
  if (n % 2 == 1) return m_buffer[n / 2];
  return (m_buffer[n / 2 - 1] + m_buffer[n / 2]) * 0.5f;
}

void MedianFinder::Reset() {
  m_buffer.clear();
  m_buffer.shrink_to_fit();
}
