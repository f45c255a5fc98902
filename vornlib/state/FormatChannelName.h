#pragma once
// Names a channel from a pattern that a source announces ("FP%02d"), so one
// pattern names every channel of the source.

#include <cstdint>
#include <string>
#include <string_view>

// The first integer conversion (flags, width and precision, then one of d i
// u x X o) takes the channel; "%%" gives "%"; every other "%" sequence and
// any later conversion stay as written. At most 1023 characters.
std::string FormatChannelName(std::string_view pattern, std::uint16_t channel);
