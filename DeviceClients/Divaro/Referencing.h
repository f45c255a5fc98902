#pragma once
// Digital referencing of one source's block: common average (mean) and
// common median references in four groups each, single-channel references
// and monitor channels that show a group's reference. The state is plain
// data so that the worker, the command handler, the tests and the benchmark
// run the same code; the caller holds the client's referencing lock.

#include <array>
#include <cstdint>
#include <vector>

namespace divaro {

inline constexpr int kMaxChannels = 1024;
inline constexpr int kGroups = 4;

// DigitalReferenceCode values.
namespace refcode {
inline constexpr std::int32_t kNone = 0;
inline constexpr std::int32_t kCar = -1;
inline constexpr std::int32_t kCmr = -2;
inline constexpr std::int32_t kCarMon = -3;
inline constexpr std::int32_t kCmrMon = -4;
}  // namespace refcode

// The mean group (0..3) of a code, -1 for none; likewise for medians and
// for the two kinds of monitor codes.
int meanGroupOf(std::int32_t code);
int medianGroupOf(std::int32_t code);
int meanMonitorGroupOf(std::int32_t code);
int medianMonitorGroupOf(std::int32_t code);

struct ReferencingState {
  ReferencingState() {
    codes.fill(0);
    meanMonitor.fill(-1);
    medianMonitor.fill(-1);
  }
  std::array<std::int32_t, kMaxChannels> codes;  // index = channel - 1
  bool active = false;
  bool meanNeeded = false;
  bool medianNeeded = false;
  std::array<int, kGroups> meanMonitor;    // zero-based channel, -1 none
  std::array<int, kGroups> medianMonitor;
  std::size_t capacity = 0;  // samples of each buffer below
  std::array<std::vector<float>, kGroups> mean;
  std::array<std::vector<float>, kGroups> median;
  std::vector<float> scratch;  // one group's values at one sample index
};

// A DIGITAL_REFERENCE request for channel (0 = every channel) of a source of
// channelCount channels. Returns the reply subtype: 0, or 252 for a channel
// outside the source, which leaves the state as it was.
std::uint8_t setDigitalReference(ReferencingState& state, std::uint16_t channel, std::int32_t value,
                                 int channelCount);

// References the block in place: `channels` rows of `samples` floats,
// channel-major. Derives the flags from the codes first. References are
// taken from the block as it arrived; single-channel references subtract a
// channel as it stands at that moment (earlier channels already referenced).
void applyReferencing(ReferencingState& state, float* block, int channels, int samples);

}  // namespace divaro
