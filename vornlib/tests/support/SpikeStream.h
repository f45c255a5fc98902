#pragma once
// Streams of spike VDPs for the PCA and feature tests and benchmarks:
// literal ones, and seeded synthetic waveform classes plus noise.

#include "vornlib/packets/Vdp.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace spikes {

struct Spike {
  std::uint16_t channel = 1;
  std::uint8_t trodality = 1;
  std::int64_t timestamp = 0;
  std::vector<float> samples;
  std::uint8_t type = VDPTYPE_SPIKE;
};

inline void Append(std::vector<std::uint8_t>& stream, const Spike& s) {
  const std::uint16_t words = std::uint16_t(2 * s.samples.size());
  const std::size_t at = stream.size();
  stream.resize(at + VDPUnits(words) * vdp_layout::kUnitBytes, 0);
  std::uint8_t* v = stream.data() + at;
  v[vdp_layout::kType] = s.type;
  byteorder::storeLe16(v + vdp_layout::kLengthWords, words);
  byteorder::storeLe16(v + vdp_layout::kChannel, s.channel);
  v[vdp_layout::kTrodality] = s.trodality;
  byteorder::storeLe64(v + vdp_layout::kTimestamp, std::uint64_t(s.timestamp));
  if (!s.samples.empty()) std::memcpy(v + vdp_layout::kPayload, s.samples.data(), 4 * s.samples.size());
}

inline std::vector<std::uint8_t> Stream(const std::vector<Spike>& list) {
  std::vector<std::uint8_t> stream;
  for (const Spike& s : list) Append(stream, s);
  return stream;
}

// Class c's waveform: a peak and a trough whose heights and places differ by class.
inline float ClassShape(int c, int electrode, int s, int samples) {
  const double t = double(s) / samples;
  const double peak = 0.3 + 0.25 * c + 0.1 * electrode, place = 0.25 + 0.08 * c;
  return float(peak * std::exp(-std::pow((t - place) / 0.06, 2)) -
               0.5 * peak * std::exp(-std::pow((t - place - 0.2) / 0.1, 2)));
}

struct Synthetic {
  std::vector<std::uint8_t> stream;
  std::vector<int> labels;  // class of each event, 0-based
  std::vector<std::vector<float>> waveforms;  // per VDP
};

// events trode events of trodality electrodes, samples each, from classes
// waveform classes plus Gaussian noise of sigma noise.
inline Synthetic MakeSynthetic(int events, int samples, int trodality, int classes, double noise,
                               unsigned seed, std::uint16_t firstChannel = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  std::uniform_int_distribution<int> pick(0, classes - 1);
  Synthetic out;
  for (int e = 0; e < events; ++e) {
    const int c = pick(rng);
    out.labels.push_back(c);
    for (int el = 0; el < trodality; ++el) {
      Spike s;
      s.channel = std::uint16_t(firstChannel + el);
      s.trodality = std::uint8_t(trodality);
      s.timestamp = e * 1000;
      for (int k = 0; k < samples; ++k) s.samples.push_back(ClassShape(c, el, k, samples) + float(gauss(rng)));
      out.waveforms.push_back(s.samples);
      Append(out.stream, s);
    }
  }
  return out;
}

}  // namespace spikes
