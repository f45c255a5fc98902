/*
 * Builds the packets the writer tests send and the machine state they are recorded against. Each
 * builder gets a zeroed, padded buffer from packet(), writes its fields at fixed byte offsets and
 * copies a payload in from byte 16. H() views such a buffer as the header that Feed() and the
 * write manager take. DefineRecordingState() has to run before a manager is initialised from the
 * machine.
 */
#include "support/KV2Recording.h"

#include "support/StateMachineConfig.h"
#include "support/StateVdps.h"
#include "vornlib/packets/VDPParameterIds.h"

#include <cstring>

namespace kv2test {

namespace {

namespace p = vdp_param;
using namespace testsupport;

// The length field counts 16-bit words, so payloadBytes must be even and at most 131070. The
// buffer is padded to 16 bytes: a payload of 80 bytes is 40 words, (40 + 7) >> 3 is 5, and with
// the header that makes 96 bytes.
Bytes packet(std::uint8_t type, std::uint8_t source, std::size_t payloadBytes) {
  Bytes b(16 * (((payloadBytes / 2 + 7) >> 3) + 1), 0);
  b[0] = type;
  b[1] = source;
  const auto words = std::uint16_t(payloadBytes / 2);
  std::memcpy(&b[2], &words, 2);
  return b;
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put64(Bytes& b, std::size_t at, std::uint64_t v) { std::memcpy(&b[at], &v, 8); }

}  // namespace

// The pointer borrows the buffer of b and is valid only while b lives and is not resized.
const VDPHeader* H(const Bytes& b) { return reinterpret_cast<const VDPHeader*>(b.data()); }

void Feed(VDPStateMachine& machine, const std::vector<Bytes>& vdps) {
  for (const Bytes& b : vdps) machine.Write(H(b));
}

void DefineRecordingState(VDPStateMachine& machine, const Setup& s) {
  const std::uint16_t gainDev = deviceCodeWith(true, false, false);
  const std::uint16_t thresholdDev = deviceCodeWith(false, true, false);
  const std::uint16_t plainDev = deviceCodeWith(false, false, false);
  // Definitions come before the connections and settings that refer to them. The wide band source
  // feeds both spikes and continuous data, so it gets the larger of the two channel counts.
  std::vector<Bytes> vdps = {
      devDef(gainDev, 256, "headstage"), devDef(thresholdDev, 256, "thresholder"), devDef(plainDev, 256, "other"),
      srcDef(kWideBand, gainDev, std::uint16_t(std::max(s.spikeChannels, s.analogChannels)), "wide band"),
      poolDef(1, "Main"),
      cfgValue(0, p::TIMESTAMP_FREQ, vdp::cfgDouble(s.timestampFreq)),
      cfgFloats(kWideBand, p::ADCINPUT_VOLTAGE_RANGE, -5.0f, 5.0f),
      cmdOf(kWideBand, 0, p::GAIN, 10.0f),
  };
  if (s.spikeChannels > 0) {
    vdps.push_back(srcDef(kSpikes, thresholdDev, s.spikeChannels, "spikes", 0, VDPTYPE_SPIKE));
    vdps.push_back(srcCxn(kWideBand, kSpikes, s.spikeChannels, s.spikeChannels, 1));
    vdps.push_back(poolCxn(kSpikes, 1));
    vdps.push_back(cmdOf(kSpikes, 0, p::SAMPLES_PER_VDP, s.samplesPerSpike));
  }
  if (s.analogChannels > 0) {
    vdps.push_back(srcDef(kContinuous, plainDev, s.analogChannels, "field potentials"));
    vdps.push_back(srcCxn(kWideBand, kContinuous, s.analogChannels, s.analogChannels, 1));
    vdps.push_back(poolCxn(kContinuous, 1));
    vdps.push_back(cfgValue(kContinuous, p::SAMPLING_FREQ, vdp::cfgDouble(s.analogRate)));
  }
  if (s.eventChannels > 0) {
    vdps.push_back(srcDef(kEvents, plainDev, s.eventChannels, "events", 0, VDPTYPE_DIGITAL));
    vdps.push_back(poolCxn(kEvents, 1));
  }
  if (s.nonNative) {
    vdps.push_back(srcDef(kNonNative, plainDev, 1, "outside", 0, VDPTYPE_NONSYNAPTRAVALUES));
    vdps.push_back(poolCxn(kNonNative, 1));
  }
  Feed(machine, vdps);
}

Bytes Spike(std::uint8_t source, std::uint16_t channel, std::uint64_t ts, std::uint8_t unit,
            const std::vector<float>& wave) {
  Bytes b = packet(VDPTYPE_SPIKE, source, 4 * wave.size());
  put16(b, 4, channel);
  b[6] = unit;
  b[7] = 1;
  put64(b, 8, ts);
  // An empty wave leaves a buffer of just 16 bytes, in which index 16 does not exist, hence the
  // check.
  if (!wave.empty()) std::memcpy(&b[16], wave.data(), 4 * wave.size());
  return b;
}

Bytes Continuous(std::uint8_t source, std::uint16_t channels, std::uint16_t perChannel, std::uint64_t ts,
                 const std::vector<float>& samples) {
  Bytes b = packet(VDPTYPE_ANALOG_DEMUX_CONT, source, 4 * samples.size());
  // Both counts are written as given and not compared with samples, so a test can build a block
  // that claims more than it holds.
  put16(b, 4, channels);
  put16(b, 6, perChannel);
  put64(b, 8, ts);
  if (!samples.empty()) std::memcpy(&b[16], samples.data(), 4 * samples.size());
  return b;
}

Bytes Event(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::uint64_t ts, std::uint16_t value) {
  Bytes b = packet(type, source, 0);
  put16(b, 4, channel);
  put16(b, 6, value);
  put64(b, 8, ts);
  return b;
}

Bytes NonNative(std::uint8_t source, std::uint16_t channel, std::uint64_t ts, std::uint16_t value,
                const Bytes& data) {
  Bytes b = packet(VDPTYPE_NONSYNAPTRAVALUES, source, data.size());
  put16(b, 4, channel);
  put16(b, 6, value);
  put64(b, 8, ts);
  std::copy(data.begin(), data.end(), b.begin() + 16);
  return b;
}

Bytes Description(std::uint8_t source, std::uint16_t channel, const Bytes& payload) {
  Bytes b = packet(VDPTYPE_NONSYNAPTRACHANNELDESCRIPTION, source, payload.size());
  put16(b, 4, channel);
  std::copy(payload.begin(), payload.end(), b.begin() + 16);
  return b;
}

Bytes RecordingAction(std::uint64_t ts, std::uint8_t action, std::uint8_t source, std::uint8_t subtype) {
  Bytes b = packet(VDPTYPE_RECORDINGSTARTSTOP, source, 0);
  b[6] = subtype;
  b[7] = action;
  put64(b, 8, ts);
  return b;
}

Bytes TimedCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t parameter, std::uint64_t time48,
               float value) {
  Bytes b = packet(VDPTYPE_CMD, source, 4);
  put16(b, 4, parameter);
  put16(b, 8, channel);
  // The time is cut to 48 bits: bits 32 to 47 go to byte 10 and the low 32 bits to byte 12.
  put16(b, 10, std::uint16_t(time48 >> 32));
  const auto low = std::uint32_t(time48);
  std::memcpy(&b[12], &low, 4);
  std::memcpy(&b[16], &value, 4);
  return b;
}

Bytes Transaction(std::uint64_t ts, std::uint8_t action) {
  Bytes b = packet(VDPTYPE_TRANSACTION, 0, 0);
  b[7] = action;
  put64(b, 8, ts);
  return b;
}

// Repeatable samples that depend on seed and index: seed 1 starts with (131 - 10000) / 32767,
// about -0.30. A negative seed can make the remainder negative, yet values stay above -30001 /
// 32767 and so within -1 to 1.
std::vector<float> Wave(std::size_t n, int seed) {
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = float(((seed * 131 + int(i) * 977) % 20001) - 10000) / 32767.0f;
  return w;
}

}  // namespace kv2test
