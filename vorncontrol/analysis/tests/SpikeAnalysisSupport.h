#pragma once
// What the spike-analysis tests share: the spike-set fixture on a frame
// that analysis threads may post to, and snapshots of waveforms that have
// principal components worth the name (two shapes, noise, per-channel
// amplitude).

#include "AnalysisFixture.h"
#include "SpikeSetSupport.h"

#include "vornlib/base/ByteOrder.h"

#include <cmath>
#include <utility>

namespace spiketest {

// A deterministic generator, so a failing case repeats.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : m_state(seed) {}
  float Uniform() {
    m_state = m_state * 1664525u + 1013904223u;
    return float(m_state >> 8) / float(1u << 24) - 0.5f;
  }

 private:
  std::uint32_t m_state;
};

struct ShapedSpike {
  std::uint16_t channel = 1;
  std::uint8_t trodality = 1;
  std::uint16_t samples = 32;
  std::uint8_t unit = 0;
  int shape = 0;  // 0 or 1
  float amplitude = 0.5f;
  std::uint8_t source = kSPK;
};

inline Bytes shapedSpikeVdp(const ShapedSpike& s, std::uint64_t ts, Lcg& noise) {
  Bytes b = spikeVdp({.source = s.source, .channel = s.channel, .unit = s.unit, .trodality = s.trodality,
                      .samples = s.samples, .timestamp = ts});
  for (std::size_t i = 0; i < s.samples; ++i) {
    const float x = float(i) / float(s.samples);
    const float shape = s.shape == 0 ? std::sin(6.2831853f * x) : -std::exp(-40.0f * (x - 0.3f) * (x - 0.3f));
    const float v = s.amplitude * shape + 0.02f * noise.Uniform();
    std::memcpy(&b[16 + 4 * i], &v, 4);
  }
  return b;
}

class SpikeAnalysisFixture : public SpikeSetFixture {
 protected:
  void ClearRecords() {
    ClientFixture::ClearRecords();
    m_safe.Clear();
  }
  void SetUp() override {
    ClientFixture::SetUp();
    // Analysis threads post: the application's frame must take that.
    m_app = std::make_unique<CVornControlApp>(m_safe, kReplyPolls);
    Define();
  }

  // count trode spikes into every trode of the set, alternating shapes
  // (units 1 and 2 when sorted is set); channel p of a trode at amplitude
  // amplitudes[p]; then the snapshot of every trode without analysis.
  void FillSnapshot(SpikeSampleSet& set, int count, std::vector<float> amplitudes = {}, bool sorted = false,
                    std::uint32_t seed = 1) {
    const int t = set.GetTrodality();
    if (amplitudes.empty()) amplitudes.assign(std::size_t(t), 0.5f);
    Lcg noise(seed);
    // No automatic snapshot while filling: the test decides what runs.
    const std::int32_t mode = std::exchange(set.GetSpikeOptions()->m_eSnapshotMode, 2);
    set.StartCollection(0, false);
    for (int i = 0; i < count; ++i)
      for (std::uint16_t first = 1; first <= set.GetOptions()->m_wNumChannels; first = std::uint16_t(first + t))
        for (int p = 0; p < t; ++p) {
          const int shape = i % 2;
          const Bytes b = shapedSpikeVdp({.channel = std::uint16_t(first + p), .trodality = std::uint8_t(t),
                                          .unit = std::uint8_t(sorted ? shape + 1 : 0), .shape = shape,
                                          .amplitude = amplitudes[std::size_t(p)], .source = set.GetOptions()->m_idSrc},
                                         std::uint64_t(i), noise);
          set.AddSpike(hdrOf(b));
        }
    set.TakeSnapshot(0, false);
    set.GetSpikeOptions()->m_eSnapshotMode = mode;
  }
  // The SORT_PCA requests written, in order.
  std::vector<Bytes> PCARequests() {
    std::vector<Bytes> out;
    for (const Bytes& b : Requests())
      if (b[vdp_layout::kType] == VDPTYPE_CMD && clienttest::sentOf(b).parameter == vdp_param::SORT_PCA) out.push_back(b);
    return out;
  }

  analysistest::ThreadSafeFrame<clienttest::RecordingFrame> m_safe;
};

inline std::uint16_t le16(const Bytes& b, std::size_t at) { return byteorder::loadLe16(b.data() + at); }

inline float floatAt(const Bytes& b, std::size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace spiketest
