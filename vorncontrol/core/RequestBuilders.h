#pragma once
// The request VDPs the application builds itself, and the text of a failed
// request; plain functions, so each payload is checked without a server.

#include "vornlib/features/FeatureSpace.h"
#include "vornlib/packets/Vdp.h"
#include "vornlib/sorting/LineUnitInfo.h"
#include "vornlib/state/VDPStateMachine.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The first channel of the channel's trode (channel from 1, trodality at
// least 1): where the trode's units and sort settings are.
inline std::uint16_t FirstChannelOfTrode(std::uint16_t channel, std::int32_t trodality) {
  return std::uint16_t(trodality * ((channel - 1) / trodality) + 1);
}

// "Nack" (-1), "Timeout" (-2) or "Problem" "occurred on attempt to set" the
// parameter's name ("UNKNOWN" when the table lacks it); empty for 0.
std::string SetFailureText(int result, std::uint16_t parameterId);
// True for 0; otherwise logs SetFailureText and gives false.
bool ReportSetResult(int result, std::uint16_t parameterId);

// REFERENCE_DEF for channel 0 of the source: the current table with entry
// [index] set to value and [512] to index, entries 11 to 15 holding 1 to 64
// raised by 64. None for an index outside 1 to 511: the table has 513
// entries and the last one names the index.
std::optional<VdpBuffer> BuildReferenceDefRequest(std::uint8_t source,
                                                  std::span<const std::uint8_t, kReferenceDefBytes> current,
                                                  int index, std::uint16_t value);

// SORT_FEATURESPACE_DEF or SORT_TRODAL_FEATURESPACE_DEF for channel 0: every
// definition of the space, 24 bytes each.
VdpBuffer BuildFeatureSpaceRequest(std::uint16_t parameterId, std::uint8_t source, const FeatureSpace& space);

// A stored unit record sent back as a request with `floats` payload floats
// from payload offset `first` on, every `stride` bytes, scaled by ratio and
// clamped to [-1, 1]. Floats the payload does not hold are left out.
VdpBuffer BuildRescaledRequest(const VDPHeader& stored, std::size_t first, std::size_t stride, std::size_t floats,
                               float ratio);

// Scales the amplitudes (y1, y2) of every line by ratio, clamped to [-1, 1].
void RescaleLineAmplitudes(LineUnitInfo& unit, float ratio);

// Scaled and clamped to [-1, 1].
float ScaledAmplitude(float value, float ratio);
