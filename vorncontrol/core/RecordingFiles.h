#pragma once
// Small rules of the recording files: where automatic numbering goes on,
// and the description of the channel that carries the user's comments.

#include "vornlib/packets/Vdp.h"

#include <cstdint>
#include <string>

namespace recording_files {

// The highest number among prefix*.kv2 in the folder, from the last three
// characters of each name before its extension; 0 when none. The process's
// current directory is left alone.
int FindHighestFileNumber(const std::string& prefix, const std::string& directory);

// The 4256-byte NonSynaptraChannelDescription of channel 1 of the comment
// source, "Comments".
VdpBuffer BuildCommentChannelDescription(std::uint8_t commentSource);

}  // namespace recording_files
