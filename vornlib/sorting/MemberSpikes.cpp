/*
 * Copies member spikes out of their packets into a dense table and reduces that table point by
 * point. Gather builds the rows; each Point function passes its own reduction to PerPoint, which
 * feeds it the values all spikes have at one electrode and sample. Results run through the samples
 * of electrode 0, then electrode 1 and so on, so with 32 samples, sample 5 of electrode 1 is entry
 * 37.
 */
#include "vornlib/sorting/MemberSpikes.h"

#include "vornlib/features/MedianFinder.h"

#include <algorithm>
#include <cmath>

namespace member_spikes {

namespace {

// One short electrode rejects the whole spike, since the table's index arithmetic needs rows of
// equal width.
bool Complete(std::span<const std::span<const std::uint8_t>> spike, int samples) {
  return std::all_of(spike.begin(), spike.end(),
                     [&](std::span<const std::uint8_t> v) { return SampleCount(v) >= samples; });
}

std::size_t Points(const Table& t) { return std::size_t(t.electrodes) * std::size_t(t.samples); }

template <class F>
std::vector<float> PerPoint(const Table& t, F f) {
  std::vector<float> out(Points(t));
  std::vector<float> column(std::size_t(t.spikes));
  for (std::size_t p = 0; p < out.size(); ++p) {
    // A row is out.size() values wide: with 4 electrodes of 32 samples, point 5 of spike 2 is
    // value 2 * 128 + 5 = 261.
    for (int s = 0; s < t.spikes; ++s) column[std::size_t(s)] = t.values[std::size_t(s) * out.size() + p];
    out[p] = f(column);
  }
  return out;
}

double Mean(const std::vector<float>& c) {
  double sum = 0;
  for (float v : c) sum += v;
  return c.empty() ? 0.0 : sum / double(c.size());
}

}  // namespace

Table Gather(std::span<const std::span<const std::uint8_t>> members, int electrodes, int samples) {
  Table t;
  t.electrodes = electrodes;
  t.samples = samples;
  if (electrodes < 1 || samples < 1) return t;
  // Trailing VDPs that do not fill a spike are ignored: 10 members on 4 electrodes make 2 spikes.
  const std::size_t n = members.size() / std::size_t(electrodes);
  for (std::size_t i = 0; i < n; ++i) {
    const auto spike = members.subspan(i * std::size_t(electrodes), std::size_t(electrodes));
    if (!Complete(spike, samples)) continue;
    for (const auto& vdp : spike)
      for (int k = 0; k < samples; ++k) t.values.push_back(Sample(vdp, k));
    ++t.spikes;
  }
  return t;
}

std::vector<float> PointMeans(const Table& t) {
  return PerPoint(t, [](const std::vector<float>& c) { return float(Mean(c)); });
}

std::vector<float> PointMedians(const Table& t) {
  MedianFinder mf;
  return PerPoint(t, [&](const std::vector<float>& c) { return mf.Median(c); });
}

std::vector<float> PointDeviations(const Table& t) {
  return PerPoint(t, [](const std::vector<float>& c) {
    double sum = 0, sq = 0;
    for (float v : c) sum += v, sq += double(v) * v;
    const double n = double(c.size());
    // For 1 and 3 the sum is 4 and the square sum 10, so the variance is (10 - 16 / 2) / 2 = 1.
    const double var = n > 0 ? (sq - sum * sum / n) / n : 0.0;
    return var > 0 ? float(std::sqrt(var)) : 0.0f;
  });
}

std::vector<float> PointMads(const Table& t) {
  MedianFinder mf;
  std::vector<float> dev;
  return PerPoint(t, [&](const std::vector<float>& c) {
    const float med = mf.Median(c);
    dev.resize(c.size());
    // Values 1, 2 and 6 have median 2 and deviations 1, 0 and 4, whose median 1 gives 1.4826. The
    // column is const, so the deviations go into a buffer reused from point to point.
    for (std::size_t i = 0; i < c.size(); ++i) dev[i] = std::abs(c[i] - med);
    return 1.4826f * mf.Median(dev);
  });
}

std::vector<float> PointEnvelopes(const Table& t) {
  return PerPoint(t, [](const std::vector<float>& c) {
    // In float, as the band sorter compares: the farthest member stays inside.
    const float mean = float(Mean(c));
    float most = 0;
    for (float v : c) most = std::max(most, std::abs(v - mean));
    return most;
  });
}

}  // namespace member_spikes
