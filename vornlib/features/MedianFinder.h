#pragma once
// Median of a set of floats with a buffer that is kept between calls: the
// sorters take medians per sample point over hundreds of spikes and must not
// allocate each time.

#include <span>
#include <vector>

class MedianFinder {
 public:
  // The middle value, or the mean of the two middle values for an even
  // count; 0 for no values.
  float Median(std::span<const float> values);
  // Frees the buffer.
  void Reset();

 private:
  std::vector<float> m_buffer;
};
