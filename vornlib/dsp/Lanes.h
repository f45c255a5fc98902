#pragma once
// Channel tiles: the filters run kLanes channels side by side, one vector
// lane each, because an IIR filter is recursive in time and only the channel
// axis leaves room for vector instructions.

#include <cstddef>

namespace dsp {

constexpr int kLanes = 8;

// Samples of a tile are channel-interleaved: sample t of lane l sits at
// t * kLanes + l.
constexpr std::size_t TileIndex(int t, int lane) { return std::size_t(t) * kLanes + std::size_t(lane); }

constexpr int TileCount(int channels) { return (channels + kLanes - 1) / kLanes; }

}  // namespace dsp
