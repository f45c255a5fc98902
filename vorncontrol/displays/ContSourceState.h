#pragma once
// What the continuous display reads of the client's mirrored state: the
// source's rates and input range, and a channel's full scale.

#include "vorncontrol/displays/ContScales.h"
#include "vornlib/state/VDPStateMachine.h"

#include <cstdint>

struct ContSourceState {
  ContRates rates;
  InputVoltageRange inputRange;
  float InputSpan() const { return inputRange.upper - inputRange.lower; }
  bool operator==(const ContSourceState&) const = default;
};

// Under the state machine's lock. The sampling rate is the source's own or,
// when it holds none, the nearest upstream source's (a separator passes on
// its input's rate); the timestamp rate that of source 0.
ContSourceState ReadContSourceState(const VDPStateMachine& state, std::uint8_t source);

// The full scale of a channel: gain 1 for device types without the gain
// capability; unknown (no bracket, blank readouts) for a source missing
// from the topology, of an unknown device type, or with a zero range or gain.
FullScale ComputeFullScale(const VDPStateMachine& state, std::uint8_t source, std::uint16_t channel);
