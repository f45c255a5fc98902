#pragma once
// The demo chain as a recording client sees it, for the KVX writer's tests
// and benchmarks: the state the server announces (Emulo's wide band split
// into spike band and field potentials, thresholded and sorted, the
// keyboard events, the creator records) and the packets of "Main" in the
// shapes the chain writes them: one type-63 block of every 128-channel
// spike-band source per 5 ms, the field potentials at 1 kHz in blocks of
// the same period, sorted spikes of 32 samples at 5 a second a channel.
// Every sample is a function of (source, channel, sample number), so a test
// can say what a file must hold. Header-only: the benchmarks use it too.

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/state/VDPStateMachine.h"

#include "support/StateVdps.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvxdemo {

using Bytes = std::vector<std::uint8_t>;

enum Stage { kWideBand = 0, kSpikeBand = 1, kFieldPotential = 2, kThreshold = 3, kSorted = 4, kStages = 5 };

struct Shape {
  std::uint16_t channels = 32;  // per stage
  std::uint16_t channelsPerSource = 128;
  double ticksPerSecond = 1e6;
  double rate = 40000.0;
  double fieldRate = 1000.0;
  std::uint16_t blockSamples = 200;  // a 5 ms block at 40 kHz
  int spikePeriods = 40;             // a spike every 40 blocks a channel: 5 a second
  int spikeSamples = 32;

  int Lanes() const { return (channels + channelsPerSource - 1) / channelsPerSource; }
  std::uint16_t LaneChannels(int lane) const {
    const int left = channels - lane * channelsPerSource;
    return std::uint16_t(left < channelsPerSource ? left : channelsPerSource);
  }
  std::uint8_t Source(Stage stage, int lane) const { return std::uint8_t(1 + int(stage) * Lanes() + lane); }
  std::uint8_t KeyboardSource() const { return std::uint8_t(1 + kStages * Lanes()); }
  std::int64_t TicksPerSample() const { return std::int64_t(ticksPerSecond / rate); }
  std::int64_t BlockTicks() const { return blockSamples * TicksPerSample(); }
  int FieldSamplesPerBlock() const { return int(blockSamples * fieldRate / rate); }
  std::int64_t FieldTicksPerSample() const { return std::int64_t(ticksPerSecond / fieldRate); }
};

inline constexpr std::uint16_t kEmuloDevice = 500, kSpikeDevice = 580, kFieldDevice = 582, kThresholdDevice = 600,
                               kSortDevice = 700, kKeyboardDevice = 3;

// Values within full scale, different for every channel and sample.
inline float SampleValue(std::uint8_t source, std::uint16_t channel, std::uint64_t n) {
  std::uint32_t h = std::uint32_t(n * 2654435761u) ^ (std::uint32_t(channel) * 40503u) ^ (std::uint32_t(source) << 24);
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return (float(h & 0xFFFF) / 65535.0f - 0.5f) * 1.8f;
}

inline Bytes CfgText(std::uint8_t source, std::uint16_t param, const char* text) {
  VdpBuffer b = vdp::buildCfg({.sourceId = source, .parameterId = param});
  (void)b.SetString(vdp_layout::kPayload, text);
  return testsupport::bytesOf(b);
}
inline Bytes CfgNumber(std::uint8_t source, std::uint16_t param, std::uint64_t value) {
  return testsupport::bytesOf(vdp::buildCfg({.sourceId = source, .parameterId = param, .value = value}));
}
inline Bytes CmdPayload(std::uint8_t source, std::uint16_t channel, std::uint16_t param, std::uint8_t unit,
                        const void* value, std::size_t bytes) {
  return testsupport::bytesOf(vdp::buildCmd({.sourceId = source, .parameterId = param, .unit = unit, .channel = channel},
                                            {static_cast<const std::uint8_t*>(value), bytes}));
}

// A 40-byte broken-down local time: second, minute, hour, day, month 0-11,
// years since 1900, weekday, day of year, daylight flag.
inline Bytes CreatorDateTime(int year, int month, int day, int hour, int minute, int second) {
  Bytes b = CfgNumber(0, vdp_param::CREATOR_DATETIME, 0);
  b.resize(16 + 48, 0);
  byteorder::storeLe16(&b[2], 20);
  const std::int32_t fields[9] = {second, minute, hour, day, month - 1, year - 1900, 2, 64, 0};
  std::memcpy(&b[16], fields, sizeof fields);
  return b;
}

// What the server announces for the chain, and the creator records the
// client stores before it records.
inline std::vector<Bytes> StateVdps(const Shape& s) {
  namespace p = vdp_param;
  using namespace testsupport;
  std::vector<Bytes> v;
  const std::uint16_t devices[kStages] = {kEmuloDevice, kSpikeDevice, kFieldDevice, kThresholdDevice, kSortDevice};
  const char* names[kStages] = {"WB", "SPKC", "FP", "Thresholded", "SPK"};
  const std::uint8_t types[kStages] = {VDPTYPE_ANALOG_DEMUX_CONT, VDPTYPE_ANALOG_DEMUX_CONT, VDPTYPE_ANALOG_DEMUX_CONT,
                                       VDPTYPE_SPIKE, VDPTYPE_SPIKE};
  const Stage from[kStages] = {kWideBand, kWideBand, kWideBand, kSpikeBand, kThreshold};
  v.push_back(poolDef(1, "Main"));
  for (int st = 0; st < kStages; ++st) {
    v.push_back(devDef(devices[st], s.channels, names[st]));
    for (int lane = 0; lane < s.Lanes(); ++lane)
      v.push_back(srcDef(s.Source(Stage(st), lane), devices[st], s.LaneChannels(lane), names[st], VDPSUBTYPE_ACK,
                         types[st]));
  }
  for (int st = 0; st < kStages; ++st)
    for (int lane = 0; lane < s.Lanes(); ++lane) {
      const std::uint8_t id = s.Source(Stage(st), lane);
      if (from[st] != Stage(st))
        v.push_back(srcCxn(s.Source(from[st], lane), id, s.LaneChannels(lane), s.LaneChannels(lane), 1));
      if (st == kSpikeBand || st == kFieldPotential || st == kSorted) v.push_back(poolCxn(id, 1));
    }
  v.push_back(devDef(kKeyboardDevice, 8, "KBEvent"));
  v.push_back(srcDef(s.KeyboardSource(), kKeyboardDevice, 8, "Keyboard", VDPSUBTYPE_ACK, VDPTYPE_DIGITALBIT));
  v.push_back(poolCxn(s.KeyboardSource(), 1));

  v.push_back(CfgNumber(0, p::TIMESTAMP_FREQ, vdp::cfgDouble(s.ticksPerSecond)));
  for (int lane = 0; lane < s.Lanes(); ++lane) {
    const std::uint8_t wb = s.Source(kWideBand, lane);
    v.push_back(CfgNumber(wb, p::SAMPLING_FREQ, vdp::cfgDouble(s.rate)));
    v.push_back(CfgNumber(wb, p::ADCINPUT_VOLTAGE_RANGE,
                          vdp::cfgWords(std::bit_cast<std::uint32_t>(-5.0f), std::bit_cast<std::uint32_t>(5.0f))));
    v.push_back(CfgNumber(wb, p::GAIN, vdp::cfgWords(std::bit_cast<std::uint32_t>(1.0f))));
    v.push_back(CfgNumber(s.Source(kFieldPotential, lane), p::SAMPLING_FREQ, vdp::cfgDouble(s.fieldRate)));
    v.push_back(CfgText(s.Source(kSpikeBand, lane), p::CHANNEL_NAME, "SPKC%03d"));
    v.push_back(CfgText(s.Source(kFieldPotential, lane), p::CHANNEL_NAME, "FP%03d"));
    for (Stage st : {kThreshold, kSorted}) {
      v.push_back(CfgNumber(s.Source(st, lane), p::SAMPLES_PER_VDP, vdp::cfgWords(std::uint32_t(s.spikeSamples))));
      v.push_back(CfgNumber(s.Source(st, lane), p::PRETHRESHOLD_SAMPLES, vdp::cfgWords(8)));
    }
    const std::uint8_t sorted = s.Source(kSorted, lane);
    v.push_back(CfgText(sorted, p::CHANNEL_NAME, "sig%03d"));
    const std::int32_t templates = 3, units = 1;
    v.push_back(CmdPayload(sorted, 0, p::SORT_METHOD, 0, &templates, 4));
    v.push_back(CmdPayload(sorted, 0, p::SORT_MAX_UNITS, 0, &units, 4));
  }
  v.push_back(CfgText(0, p::CREATOR_SOFTWARE_NAME, "VornControl"));
  v.push_back(CfgText(0, p::CREATOR_SOFTWARE_VERSION, "1.0.0"));
  v.push_back(CfgText(0, p::CREATOR_COMMENT, "demo recording"));
  v.push_back(CreatorDateTime(2024, 3, 5, 14, 7, 9));
  return v;
}

inline void DefineState(VDPStateMachine& m, const Shape& s) {
  for (const Bytes& b : StateVdps(s)) m.Write(testsupport::hdr(b));
}

// One data packet: type, source, the words at 4 and 6, the timestamp, and
// the floats of the payload.
inline void AppendPacket(Bytes& out, std::uint8_t type, std::uint8_t source, std::uint16_t word4, std::uint16_t word6,
                         std::int64_t ts, const float* floats, std::size_t n, std::uint8_t byte7 = 0) {
  const std::size_t payload = 4 * n;
  const std::size_t at = out.size();
  out.resize(at + 16 + (payload + 15) / 16 * 16, 0);
  std::uint8_t* v = out.data() + at;
  v[0] = type;
  v[1] = source;
  byteorder::storeLe16(v + 2, std::uint16_t(payload / 2));
  byteorder::storeLe16(v + 4, word4);
  byteorder::storeLe16(v + 6, word6);
  if (byte7) v[7] = byte7;
  byteorder::storeLe64(v + 8, std::uint64_t(ts));
  if (n) std::memcpy(v + 16, floats, payload);
}

// A recording-state packet: the server's announcement (source 0, subtype 0),
// or, with other values, a request or a refusal that passes through "Config".
inline void AppendRecordingState(Bytes& out, std::uint8_t action, std::int64_t ts, std::uint8_t subtype = 0,
                                 std::uint8_t source = 0) {
  AppendPacket(out, VDPTYPE_RECORDINGSTARTSTOP, source, 0, subtype, ts, nullptr, 0, action);
}

// The chain's "Main" packets, period after period.
class Stream {
 public:
  explicit Stream(const Shape& s, std::int64_t start = 0) : m_s(s), m_start(start) {}

  std::int64_t Now() const { return m_start + m_period * m_s.BlockTicks(); }
  std::int64_t Period() const { return m_period; }

  // The spike-band and field-potential blocks of every lane and the spikes
  // due in the period, then the period ends.
  void AppendPeriod(Bytes& out) {
    const std::int64_t t = Now();
    for (int lane = 0; lane < m_s.Lanes(); ++lane) {
      AppendBlock(out, kSpikeBand, lane, t, m_s.blockSamples, std::uint64_t(m_period) * m_s.blockSamples);
      const int fp = m_s.FieldSamplesPerBlock();
      AppendBlock(out, kFieldPotential, lane, t, std::uint16_t(fp), std::uint64_t(m_period) * fp);
      AppendSpikes(out, lane, t);
    }
    ++m_period;
  }

  // The spike of (sorted source channel) due in period p, if any: a channel
  // fires once every spikePeriods periods, channels spread over them.
  bool SpikeDue(std::uint16_t channel, std::int64_t period) const {
    return (period + channel * 7) % m_s.spikePeriods == 0;
  }
  std::int64_t SpikeTime(std::uint16_t channel, std::int64_t periodStart) const {
    return periodStart + (channel % m_s.blockSamples) * m_s.TicksPerSample();
  }
  static std::uint8_t SpikeUnit(std::uint16_t channel) { return std::uint8_t(channel % 3); }

 private:
  void AppendBlock(Bytes& out, Stage stage, int lane, std::int64_t t, std::uint16_t samples, std::uint64_t first) {
    const std::uint8_t source = m_s.Source(stage, lane);
    const std::uint16_t channels = m_s.LaneChannels(lane);
    m_floats.resize(std::size_t(channels) * samples);
    for (std::uint16_t c = 1; c <= channels; ++c)
      for (std::uint16_t k = 0; k < samples; ++k)
        m_floats[std::size_t(c - 1) * samples + k] = SampleValue(source, c, first + k);
    AppendPacket(out, VDPTYPE_ANALOG_DEMUX_CONT, source, channels, samples, t, m_floats.data(), m_floats.size());
  }
  void AppendSpikes(Bytes& out, int lane, std::int64_t t) {
    const std::uint8_t source = m_s.Source(kSorted, lane);
    m_floats.resize(std::size_t(m_s.spikeSamples));
    for (std::uint16_t c = 1; c <= m_s.LaneChannels(lane); ++c) {
      if (!SpikeDue(c, m_period)) continue;
      for (int k = 0; k < m_s.spikeSamples; ++k) m_floats[std::size_t(k)] = SampleValue(source, c, std::uint64_t(m_period * 64 + k));
      AppendPacket(out, VDPTYPE_SPIKE, source, c, SpikeUnit(c), SpikeTime(c, t), m_floats.data(), m_floats.size(), 1);
    }
  }

  Shape m_s;
  std::int64_t m_start;
  std::int64_t m_period = 0;
  std::vector<float> m_floats;
};

}  // namespace kvxdemo
