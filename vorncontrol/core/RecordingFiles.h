#pragma once
// Small rules of the recording files: where automatic numbering goes on,
// and the description of the channel that carries the user's comments.

#include "vornlib/packets/Vdp.h"

#include <cstdint>
#include <optional>
#include <string>

namespace recording_files {

// The highest number among prefix*.kv2 in the folder, from the last three
// characters of each name before its extension; 0 when none. The process's
// current directory is left alone.
int FindHighestFileNumber(const std::string& prefix, const std::string& directory);

// The highest number among files of the folder named base*<extension>
// (".kv2", ".kvx"), by the rule above.
int FindHighestNumber(const std::string& base, const std::string& extension, const std::string& directory);

struct Date {
  int year = 2000;  // four digits
  int month = 1;    // 1-12
  int day = 1;
};

// The prefix and the date part the option chooses (0 and values outside
// 1-8: none).
std::string FileBase(const std::string& prefix, int datePrefix, const Date& date);

struct GeneratedNames {
  std::string kvx;
  std::string kv2;
  std::uint32_t nextSequence = 0;  // the number after the one used
};
// Names of the next recording: the given sequence number, or one past the
// highest of the folder's files of the types written (0 KVX, 1 both, 2 KV2).
GeneratedNames GenerateFileNames(const std::string& base, int fileTypes, const std::string& directory,
                                 std::optional<std::uint32_t> specifiedNumber);

// The 4256-byte NonSynaptraChannelDescription of channel 1 of the comment
// source, "Comments".
VdpBuffer BuildCommentChannelDescription(std::uint8_t commentSource);

}  // namespace recording_files
