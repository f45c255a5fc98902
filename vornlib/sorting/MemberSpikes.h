#pragma once
// Private to the sorters: reading the borrowed member spikes of a unit
// record, one VDP at a time, and the per-point statistics that template,
// band and line definitions are computed from.

#include "vornlib/packets/Vdp.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace member_spikes {

// Samples one member VDP holds: its own length, cut to the bytes given.
inline int SampleCount(std::span<const std::uint8_t> vdp) {
  if (vdp.size() < vdp_layout::kHeaderBytes) return 0;
  const std::size_t words = vdp::lengthWords(vdp.data());
  return int(std::min(words / 2, (vdp.size() - vdp_layout::kHeaderBytes) / 4));
}

// k < SampleCount(vdp).
inline float Sample(std::span<const std::uint8_t> vdp, int k) {
  float f;
  std::memcpy(&f, vdp.data() + vdp_layout::kPayload + 4 * std::size_t(k), sizeof f);
  return f;
}

// The members as a table of spikes x electrodes x samples, row-major. A
// spike is left out when one of its VDPs holds fewer than samples samples.
struct Table {
  int spikes = 0, electrodes = 0, samples = 0;
  std::vector<float> values;
  float at(int spike, int electrode, int k) const {
    return values[(std::size_t(spike) * std::size_t(electrodes) + std::size_t(electrode)) * std::size_t(samples) +
                  std::size_t(k)];
  }
};
Table Gather(std::span<const std::span<const std::uint8_t>> members, int electrodes, int samples);

// Per point (electrode, sample), over the spikes of the table.
std::vector<float> PointMeans(const Table& t);
std::vector<float> PointMedians(const Table& t);
// Population standard deviation; 0 where the variance is not positive.
std::vector<float> PointDeviations(const Table& t);
// 1.4826 x the median absolute deviation from the point's median.
std::vector<float> PointMads(const Table& t);
// The largest |x - mean| at each point.
std::vector<float> PointEnvelopes(const Table& t);

}  // namespace member_spikes
