#pragma once
// Channel-map files (.cmf): which input channel of the acquisition hardware
// feeds each output channel of the neural data. Both programs read them with
// these rules and messages and, only when every check passes, send the whole
// map and the file's path to the server as two Cmd requests (ADC_REMAPPING,
// then CHANMAP_FILENAME).
//
// The format: text lines ended by CR LF (a CR without LF ends the reading as
// if the data ended there); only the first 16000 bytes count. Spaces are
// removed from every line; a line starting with '/' or ';' is a comment, one
// of 2 characters or fewer is skipped. "strict" turns the identity the map
// starts from into an empty map (only before any mapping); "out=in" and
// "a..b=c..d" map channels numbered from 1. Anything else ends the parse.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RequestSender;

namespace channel_map {

inline constexpr int kMaxChannels = 513;
inline constexpr std::size_t kMaxFileBytes = 16000;
// Longest line once its spaces are removed; longer ones are unreadable.
inline constexpr std::size_t kMaxLineChars = 259;
// Unreadable lines up to this long are quoted in a message.
inline constexpr std::size_t kMaxQuotedLineChars = 32;

inline constexpr int kOk = 0;
inline constexpr int kCannotOpen = -1;
inline constexpr int kBadChannelCount = -3;
inline constexpr int kNoMapping = -5;

// A modal message with an OK button; returns once the user saw it.
using MessageFn = std::function<void(const std::string& text)>;

struct Result {
  int code = kNoMapping;
  // Entry k: the zero-based input channel of output k + 1; all N entries when
  // code is kOk, empty otherwise.
  std::vector<std::int32_t> inputs;
};

// Reads and checks a file against channelCount (N) acquisition channels;
// sends nothing. hardwareFamily 2 with N above 64 warns, once, about a map
// that crosses channel 64.
Result ReadFile(const std::string& path, int channelCount, int hardwareFamily, const MessageFn& showMessage);

}  // namespace channel_map

// What the calling program supplies to the parser.
struct ChannelMapServices {
  int channelCount = 0;    // the topology's acquisition channels
  int hardwareFamily = 0;
  channel_map::MessageFn showMessage;
  // Where the requests go: the program's request channel, under its lock.
  RequestSender* requests = nullptr;
};

// Reads and checks the file and, when it passes, sends its map and its full
// path: 0; -1 when it cannot be opened, -3 for a channel count of 0 or above
// 513, -5 for no accepted mapping or a failed check. The parent window is
// not used.
int ParseChannelMapFile(void* parentWindow, const std::string& path, const ChannelMapServices& services);
// Sends an empty map and an empty path, which removes the mapping.
void ClearChannelMap(RequestSender& requests);
