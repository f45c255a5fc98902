#pragma once
// What Sortiva's tests build: spike sources of the test plug-in (device 600)
// feeding Sortiva sources (device 700) that write into "Main", spikes and
// template units of known waveforms, and the request that has the test
// plug-in write VDPs into its source's output pools.

#include "support/EngineFixture.h"
#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/state/VDPStateMachine.h"
#include "vornlib/packets/VdpDefs.h"
#include "vornlib/packets/VdpParams.h"
#include "vornus/engine/tests/support/EngineTopology.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace sortivatest {

using enginetest::Bytes;

inline constexpr int kSamples = 32;
inline constexpr float kTolerance = 0.05f;

// The waveform of unit 1 on a channel (from 1); other spikes are its negative.
inline std::vector<float> unitWave(std::uint16_t channel) {
  std::vector<float> w(kSamples);
  for (int i = 0; i < kSamples; ++i)
    w[std::size_t(i)] = 0.3f * std::exp(-float((i - 10) * (i - 10)) / 8.0f) * (1.0f + 0.1f * float(channel));
  return w;
}

inline Bytes floats(const std::vector<float>& v) {
  Bytes b(4 * v.size());
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// One spike VDP of an n-trode group (n = 1 for a single electrode).
inline Bytes spikeVdp(std::uint8_t source, std::uint16_t channel, std::uint64_t ts, bool ofUnit, std::uint8_t n = 1,
                      int samples = kSamples) {
  std::vector<float> w = unitWave(channel);
  if (!ofUnit)
    for (float& x : w) x = -x;
  w.resize(std::size_t(samples), 0.0f);
  Bytes v(16 + 16 * ((4 * std::size_t(samples) + 15) / 16), 0);
  v[0] = VDPTYPE_SPIKE;
  v[1] = source;
  byteorder::storeLe16(&v[2], std::uint16_t(2 * samples));
  byteorder::storeLe16(&v[4], channel);
  v[7] = n;
  byteorder::storeLe64(&v[8], ts);
  std::memcpy(&v[16], w.data(), 4 * std::size_t(samples));
  return v;
}

// A THROTTLE_SPIKES report as the thresholder writes one.
inline Bytes throttleVdp(std::uint8_t source, std::uint16_t channel, float kept) {
  Bytes v(32, 0);
  v[0] = VDPTYPE_ERRVAR;
  v[1] = source;
  byteorder::storeLe16(&v[2], 2);
  byteorder::storeLe16(&v[4], vdp_param::THROTTLE_SPIKES);
  byteorder::storeLe16(&v[8], channel);
  byteorder::storeLe32(&v[12], 0x12345678u);
  std::memcpy(&v[16], &kept, 4);
  return v;
}

inline Bytes cmd(std::uint8_t source, std::uint16_t parameterId, std::uint16_t channel, std::uint8_t unit,
                 const Bytes& payload, std::uint8_t subtype = VDPSUBTYPE_REQ) {
  auto v = vdp::buildCmd({.sourceId = source, .parameterId = parameterId, .subtype = subtype, .unit = unit,
                          .channel = channel},
                         payload);
  return Bytes(v->data(), v->data() + v->size());
}

inline Bytes i32(std::int32_t value) {
  Bytes b(4);
  byteorder::storeLe32(b.data(), std::uint32_t(value));
  return b;
}

inline Bytes f32(float value) {
  Bytes b(4);
  std::memcpy(b.data(), &value, 4);
  return b;
}

using enginetest::forwardRequest;

// A spike source of device 600 feeding a Sortiva source that writes into
// "Main"; with an electrode source above, the spikes are trode groups of its
// trodality.
struct Chain {
  std::uint8_t spikeSource;
  std::uint8_t sortSource;
  std::uint16_t channels = 4;
  std::uint8_t electrodeSource = 0;  // a device-52 (tetrode) source above, 0 none
};

inline void defineSource(VDPStateMachine& m, std::uint16_t device, std::uint8_t source, std::uint8_t type,
                         std::uint16_t channels, const std::string& name) {
  enginetest::define(m, vdp::buildSrcDef({.sourceId = source, .deviceId = device, .dataType = type,
                                          .numChannels = channels, .name = name})
                            .value());
}

inline void connect(VDPStateMachine& m, std::uint8_t from, std::uint8_t to, std::uint16_t channels) {
  enginetest::define(m, vdp::buildSrcCxnDef({.startSourceId = from, .endSourceId = to, .startNumChannels = channels,
                                             .mappingFactor = 1, .endNumChannels = channels, .channelMap = {}})
                            .value());
}

// Main (poolUnits × 1024 units), the chains, and a hardware device 552 of
// that many channels (none for 0) that writes nowhere.
inline void defineChains(VDPStateMachine& m, const std::vector<Chain>& chains, std::uint16_t hardwareChannels = 0,
                         std::uint32_t poolUnits = 1024) {
  enginetest::define(m, vdp::buildDataPoolDef({.dataPoolId = 1, .size = poolUnits, .name = "Main"}).value());
  if (hardwareChannels > 0) {
    enginetest::define(m, vdp::buildDevDef({.numChannels = hardwareChannels, .numParts = 1, .deviceId = 552,
                                            .name = "HSX"})
                              .value());
    defineSource(m, 552, 1, VDPTYPE_ANALOG_DEMUX_CONT, hardwareChannels, "HSX source");
  }
  enginetest::define(m, vdp::buildDevDef({.numChannels = 4, .numParts = 1, .deviceId = 600, .name = "Thresholding"})
                            .value());
  enginetest::define(m, vdp::buildDevDef({.numChannels = 4, .numParts = 1, .deviceId = 700, .name = "Sorting"}).value());
  bool electrodes = false;
  for (const Chain& c : chains) {
    if (c.electrodeSource && !electrodes) {
      enginetest::define(m, vdp::buildDevDef({.numChannels = 4, .numParts = 1, .deviceId = 52, .name = "Tetrodes"})
                                .value());
      electrodes = true;
    }
    if (c.electrodeSource) defineSource(m, 52, c.electrodeSource, 0, c.channels, "Tetrodes");
    defineSource(m, 600, c.spikeSource, VDPTYPE_SPIKE, c.channels, "Spikes " + std::to_string(c.spikeSource));
    defineSource(m, 700, c.sortSource, VDPTYPE_SPIKE, c.channels, "Sorted " + std::to_string(c.sortSource));
    if (c.electrodeSource) connect(m, c.electrodeSource, c.spikeSource, c.channels);
    connect(m, c.spikeSource, c.sortSource, c.channels);
    enginetest::define(m, vdp::buildDataPoolCxnDef({.startSourceId = c.sortSource, .endDataPoolId = 1}));
  }
}

using enginetest::waitForServerState;

// The spikes of one source in a pool's VDPs.
inline std::vector<Bytes> spikesOf(const std::vector<Bytes>& vdps, std::uint8_t source) {
  return enginetest::ofKind(vdps, VDPTYPE_SPIKE, source);
}

}  // namespace sortivatest
