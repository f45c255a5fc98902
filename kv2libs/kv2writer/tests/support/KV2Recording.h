#pragma once
// A small recording set-up for the writer's tests and crash helper: the
// mirrored state of a wide-band source on a gain device feeding a spike
// source, a continuous source, an event source and a non-native source, all
// in one pool; and the packets of a recording, built byte by byte.

#include "vornlib/packets/Vdp.h"
#include "vornlib/state/VDPStateMachine.h"

#include <cstdint>
#include <vector>

namespace kv2test {

using Bytes = std::vector<std::uint8_t>;

struct Setup {
  double timestampFreq = 1000000.0;
  std::uint16_t spikeChannels = 2;
  std::int32_t samplesPerSpike = 32;
  std::uint16_t analogChannels = 1;
  double analogRate = 40000.0;  // 25 ticks a sample at 1 MHz
  std::uint16_t eventChannels = 0;
  bool nonNative = false;
};

inline constexpr std::uint8_t kWideBand = 1;
inline constexpr std::uint8_t kSpikes = 2;
inline constexpr std::uint8_t kContinuous = 3;
inline constexpr std::uint8_t kEvents = 4;
inline constexpr std::uint8_t kNonNative = 5;

void DefineRecordingState(VDPStateMachine& machine, const Setup& setup = {});
// Writes each VDP of the list into the machine.
void Feed(VDPStateMachine& machine, const std::vector<Bytes>& vdps);

const VDPHeader* H(const Bytes& b);
Bytes Spike(std::uint8_t source, std::uint16_t channel, std::uint64_t ts, std::uint8_t unit,
            const std::vector<float>& wave);
// Channel-major: channels blocks of perChannel samples.
Bytes Continuous(std::uint8_t source, std::uint16_t channels, std::uint16_t perChannel, std::uint64_t ts,
                 const std::vector<float>& samples);
Bytes Event(std::uint8_t type, std::uint8_t source, std::uint16_t channel, std::uint64_t ts, std::uint16_t value);
Bytes NonNative(std::uint8_t source, std::uint16_t channel, std::uint64_t ts, std::uint16_t value,
                const Bytes& data);
Bytes Description(std::uint8_t source, std::uint16_t channel, const Bytes& payload);
Bytes RecordingAction(std::uint64_t ts, std::uint8_t action, std::uint8_t source = 0, std::uint8_t subtype = 0);
// A Cmd of a float value with its 48-bit time.
Bytes TimedCmd(std::uint8_t source, std::uint16_t channel, std::uint16_t parameter, std::uint64_t time48, float value);
Bytes Transaction(std::uint64_t ts, std::uint8_t action);

// Samples that survive the conversion exactly: k / 32767.
std::vector<float> Wave(std::size_t n, int seed);

}  // namespace kv2test
