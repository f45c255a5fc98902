/*
 * Builds spike VDPs as plain byte buffers and passes them to a SpikeSampleSet through AddSpike,
 * the way the tests simulate intake. SpikeSpec describes one channel's record, spikeVdp lays it
 * out, and feedTrodeSpike sends one for each channel of a trode. The fixture sets up the client
 * and makes sets that are ready for StartCollection. Analyses run on other threads, so their
 * results are awaited with eventually.
 */
#pragma once
// What the spike-set and spike-manager tests share: spike VDPs of the test
// topology's sorter source, a set made on it, and a wait for its analyses.

#include "vorncontrol/analysis/SpikeSampleSet.h"

#include "ClientFixture.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace spiketest {

using clienttest::kChannels;
using clienttest::kSPK;
using testsupport::Bytes;

struct SpikeSpec {
  std::uint8_t source = kSPK;
  std::uint16_t channel = 1;
  std::uint8_t unit = 0;
  std::uint8_t trodality = 1;
  std::uint16_t samples = 32;
  std::uint64_t timestamp = 0;
  float value = 0.0f;  // every sample
};

inline Bytes spikeVdp(const SpikeSpec& s) {
  // Samples are 4-byte floats and the length counts 16-bit words: 32 samples give 64.
  const std::uint16_t words = std::uint16_t(2 * s.samples);
  Bytes b(VDPUnits(words) * vdp_layout::kUnitBytes, 0);
  b[vdp_layout::kType] = VDPTYPE_SPIKE;
  b[vdp_layout::kSourceId] = s.source;
  std::memcpy(&b[vdp_layout::kLengthWords], &words, 2);
  std::memcpy(&b[vdp_layout::kChannel], &s.channel, 2);
  b[vdp_layout::kUnit] = s.unit;
  b[vdp_layout::kTrodality] = s.trodality;
  std::memcpy(&b[vdp_layout::kTimestamp], &s.timestamp, 8);
  for (std::size_t i = 0; i < s.samples; ++i) std::memcpy(&b[16 + 4 * i], &s.value, 4);
  return b;
}

// Only a view of b. A temporary buffer lasts until the end of the full expression, so the result
// may go straight into a call but must not be kept.
inline const VDPHeader& hdrOf(const Bytes& b) { return *reinterpret_cast<const VDPHeader*>(b.data()); }

inline std::uint64_t timestampOf(const std::uint8_t* record) {
  std::uint64_t ts;
  // Copied rather than cast, as a record in a byte buffer need not be aligned for 8 bytes.
  std::memcpy(&ts, record + vdp_layout::kTimestamp, 8);
  return ts;
}

inline float sampleOf(const std::uint8_t* record, std::size_t i) {
  float v;
  std::memcpy(&v, record + 16 + 4 * i, 4);
  return v;
}

// Waits (bounded, for a broken run only) until pred holds.
inline bool eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One record per channel of the trode of first, in channel order.
inline void feedTrodeSpike(SpikeSampleSet& set, std::uint16_t first, int trodality, std::uint64_t ts,
                           float value = 0.5f) {
  for (int p = 0; p < trodality; ++p)
    set.AddSpike(hdrOf(spikeVdp({.channel = std::uint16_t(first + p), .trodality = std::uint8_t(trodality),
                                 .timestamp = ts, .value = value})));
}

class SpikeSetFixture : public clienttest::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Define();
  }

  // A set on the sorter source; adjust runs before Init.
  std::unique_ptr<SpikeSampleSet> MakeSet(int trodality, std::uint32_t capacity,
                                          const std::function<void(SpikeSampleSet::Options&)>& adjust = {}) {
    SetTrodality(kSPK, trodality);
    auto set = std::make_unique<SpikeSampleSet>(*m_app);
    // Configure comes first, so adjust can override what it set; Init then works with the final
    // options.
    set->Configure(kSPK, kChannels, std::uint16_t(trodality), capacity);
    if (adjust) adjust(*set->GetSpikeOptions());
    EXPECT_TRUE(set->Init());
    return set;
  }
  void Disable(std::uint16_t channel) {
    Feed(testsupport::cmdOf(kSPK, channel, vdp_param::ENABLE, std::uint8_t(0)));
    // Enable states are cached, so the command just fed might otherwise go unnoticed.
    m_app->ResetEnableCache(kSPK);
  }
  static void FeedTrodeSpike(SpikeSampleSet& set, std::uint16_t first, int trodality, std::uint64_t ts,
                             float value = 0.5f) {
    feedTrodeSpike(set, first, trodality, ts, value);
  }
};

}  // namespace spiketest
