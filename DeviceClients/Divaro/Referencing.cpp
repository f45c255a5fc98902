/*
 * Keeps the reference code of each channel and applies the codes to a block of samples.
 * setDigitalReference only records codes and monitor channels; applyReferencing derives from them
 * which references are needed, computes these from the untouched block, subtracts them row by row
 * and finally copies them into the monitor rows. The functions meanGroupOf to medianMonitorGroupOf
 * decode the codes; their ranges do not overlap, so a code has one meaning at most.
 */
#include "Referencing.h"

#include <algorithm>

#include "vornlib/packets/Vdp.h"

namespace divaro {

int meanGroupOf(std::int32_t code) {
  if (code == refcode::kCar) return 0;
  // The first group has a code of its own and the others follow in a run: -5 gives 1, -7 gives 3.
  if (code >= -7 && code <= -5) return -4 - code;  // -5, -6, -7: groups 2 to 4
  return -1;
}

int medianGroupOf(std::int32_t code) {
  if (code == refcode::kCmr) return 0;
  if (code >= -13 && code <= -11) return -10 - code;  // -11, -12, -13
  return -1;
}

int meanMonitorGroupOf(std::int32_t code) {
  if (code == refcode::kCarMon) return 0;
  if (code >= -10 && code <= -8) return -7 - code;  // -8, -9, -10
  return -1;
}

int medianMonitorGroupOf(std::int32_t code) {
  if (code == refcode::kCmrMon) return 0;
  if (code >= -16 && code <= -14) return -13 - code;  // -14, -15, -16
  return -1;
}

std::uint8_t setDigitalReference(ReferencingState& s, std::uint16_t channel, std::int32_t value, int channelCount) {
  // Keeps every index below inside the fixed arrays, whatever count the caller passes.
  channelCount = std::clamp(channelCount, 0, kMaxChannels);
  if (channel > channelCount) return VDPSUBTYPE_NACK_OUTOFRANGE;
  if (channel == 0) {
    // Fills all entries, also those past channelCount, and drops every monitor.
    std::fill(s.codes.begin(), s.codes.end(), value);
    if (value == 0) s.active = s.meanNeeded = s.medianNeeded = false;
    s.meanMonitor.fill(-1);
    s.medianMonitor.fill(-1);
    return VDPSUBTYPE_ACK;
  }
  const int index = channel - 1;
  if (value > channelCount) return VDPSUBTYPE_ACK;  // a reference channel outside the source: ignored
  if (const int g = meanMonitorGroupOf(value); g >= 0) {
    // Replaces the group's earlier monitor. Code 0 takes the monitor channel out of any group, so
    // it neither adds to a reference nor has one subtracted.
    s.meanMonitor[g] = index;
    s.codes[index] = 0;
    return VDPSUBTYPE_ACK;
  }
  if (const int g = medianMonitorGroupOf(value); g >= 0) {
    s.medianMonitor[g] = index;
    s.codes[index] = 0;
    return VDPSUBTYPE_ACK;
  }
  // Any other code, 0 included, ends the channel's role as a monitor.
  for (int& m : s.meanMonitor)
    if (m == index) m = -1;
  for (int& m : s.medianMonitor)
    if (m == index) m = -1;
  s.codes[index] = value;
  return VDPSUBTYPE_ACK;
}

namespace {

// Looks only at the channels in the block: a code stored for a higher channel does not cause any
// work.
void deriveFlags(ReferencingState& s, int channels) {
  s.active = s.meanNeeded = s.medianNeeded = false;
  for (int c = 0; c < channels; ++c) {
    const std::int32_t code = s.codes[c];
    if (code == 0) continue;
    s.active = true;
    if (medianGroupOf(code) >= 0) s.medianNeeded = true;
    if (meanGroupOf(code) >= 0) s.meanNeeded = true;
  }
}

// The first call reserves double, later ones grow to the exact need: 100 samples give 200, then
// 250 give 250. The buffers never shrink, so only the first `samples` entries are current.
void ensureCapacity(ReferencingState& s, int samples) {
  const std::size_t need = std::size_t(samples);
  if (s.capacity == 0)
    s.capacity = 2 * need;
  else if (need > s.capacity)
    s.capacity = need;
  else
    return;
  for (int g = 0; g < kGroups; ++g) {
    s.mean[g].assign(s.capacity, 0.0f);
    s.median[g].assign(s.capacity, 0.0f);
  }
}

void computeMeans(ReferencingState& s, const float* block, int channels, int samples) {
  std::array<int, kGroups> members{};
  // A group without members keeps these zeros, and its monitor then shows a flat line.
  for (int g = 0; g < kGroups; ++g) std::fill_n(s.mean[g].begin(), samples, 0.0f);
  for (int c = 0; c < channels; ++c) {
    const int g = meanGroupOf(s.codes[c]);
    if (g < 0) continue;
    ++members[g];
    float* sum = s.mean[g].data();
    const float* row = block + std::size_t(c) * samples;
    for (int n = 0; n < samples; ++n) sum[n] += row[n];
  }
  for (int g = 0; g < kGroups; ++g) {
    if (members[g] == 0) continue;
    const float scale = 1.0f / float(members[g]);
    float* sum = s.mean[g].data();
    for (int n = 0; n < samples; ++n) sum[n] *= scale;
  }
}

// Reorders v and needs at least one value. With four values lo is 1 and hi is 2, so {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5; with five both are 2.
float medianOf(std::vector<float>& v) {
  const std::size_t c = v.size();
  const std::size_t lo = (c - 1) / 2, hi = c / 2;
  std::nth_element(v.begin(), v.begin() + lo, v.end());
  const float a = v[lo];
  if (lo == hi) return a;
  // The upper middle value is the smallest of the upper part.
  const float b = *std::min_element(v.begin() + lo + 1, v.end());
  return (a + b) / 2.0f;
}

void computeMedians(ReferencingState& s, const float* block, int channels, int samples) {
  for (int g = 0; g < kGroups; ++g) {
    std::fill_n(s.median[g].begin(), samples, 0.0f);
    std::vector<int> rows;
    for (int c = 0; c < channels; ++c)
      if (medianGroupOf(s.codes[c]) == g) rows.push_back(c);
    // A lone member would be its own median and cancel to zero; with the reference left at 0 it
    // passes unchanged.
    if (rows.size() < 2) continue;
    float* out = s.median[g].data();
    for (int n = 0; n < samples; ++n) {
      s.scratch.clear();
      for (int c : rows) s.scratch.push_back(block[std::size_t(c) * samples + n]);
      out[n] = medianOf(s.scratch);
    }
  }
}

void subtract(float* row, const float* ref, int samples) {
  for (int n = 0; n < samples; ++n) row[n] -= ref[n];
}

}  // namespace

void applyReferencing(ReferencingState& s, float* block, int channels, int samples) {
  channels = std::clamp(channels, 0, kMaxChannels);
  deriveFlags(s, channels);
  if (!s.active || samples <= 0) return;
  if (s.meanNeeded || s.medianNeeded) ensureCapacity(s, samples);
  // Means and medians are both taken before the first subtraction, so neither sees a row that is
  // already referenced.
  if (s.meanNeeded) computeMeans(s, block, channels, samples);
  if (s.medianNeeded) computeMedians(s, block, channels, samples);
  for (int c = 0; c < channels; ++c) {
    const std::int32_t code = s.codes[c];
    float* row = block + std::size_t(c) * samples;
    if (const int g = meanGroupOf(code); g >= 0) {
      subtract(row, s.mean[g].data(), samples);
    } else if (const int g2 = medianGroupOf(code); g2 >= 0) {
      subtract(row, s.median[g2].data(), samples);
    } else if (code > 0 && code != c + 1 && code <= channels) {
      // A channel that names itself is left alone, as it would become zero, and a code beyond this
      // block's rows is not followed. Order shows here: with samples 5 and 3 in channels 1 and 2
      // that name each other, channel 1 becomes 2 and channel 2 then 3 - 2 = 1.
      subtract(row, block + std::size_t(code - 1) * samples, samples);
    }
  }
  // Comes last because it overwrites whole rows, which the loop above may still need as
  // single-channel references.
  for (int g = 0; g < kGroups; ++g) {
    auto show = [&](int monitor, const std::vector<float>& ref) {
      if (monitor >= 0 && monitor < channels)
        std::copy_n(ref.begin(), samples, block + std::size_t(monitor) * samples);
    };
    if (s.meanNeeded) show(s.meanMonitor[g], s.mean[g]);
    if (s.medianNeeded) show(s.medianMonitor[g], s.median[g]);
  }
}

}  // namespace divaro
