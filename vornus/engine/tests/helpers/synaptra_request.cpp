// Test helper: sends control requests to the server of its namespace, the
// way the client does, until the client exists. The demo script uses it too.
//
//   synaptra_request [--wait SECONDS] COMMAND...
//
// COMMAND: arm, start-data, stop-data, start-recording, stop-recording,
// pause-recording, resume-recording, state, threshold=SOURCE,CHANNEL,VALUE
// (a channel's threshold, as another client sets it). Each is sent in turn; the first
// one refused or unanswered ends the program with exit code 1. --wait waits
// that long for a running server first (exit code 2 when none comes).

#include "vornlib/pools/ConfigAPI.h"
#include "vornlib/os/PresenceLock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace {

// The server's code for "arm" (a Cfg request with no values).
constexpr std::uint16_t kArmParam = 98;

using Command = std::function<int(ConfigAPI&)>;

const std::pair<const char*, Command> kCommands[] = {
    {"arm", [](ConfigAPI& api) { return api.SetCfg(kArmParam, 0, 0, 0); }},
    {"start-data", [](ConfigAPI& api) { return api.StartData(); }},
    {"stop-data", [](ConfigAPI& api) { return api.StopData(); }},
    {"start-recording", [](ConfigAPI& api) { return api.StartRecording(); }},
    {"stop-recording", [](ConfigAPI& api) { return api.StopRecording(); }},
    {"pause-recording", [](ConfigAPI& api) { return api.PauseRecording(); }},
    {"resume-recording", [](ConfigAPI& api) { return api.ResumeRecording(); }},
    {"state", [](ConfigAPI& api) { return api.RequestServerState(); }},
};

// threshold=SOURCE,CHANNEL,VALUE; false when the text is not one.
bool parseThreshold(const char* text, Command& command) {
  unsigned source = 0, channel = 0;
  float value = 0;
  char end = 0;
  if (std::sscanf(text, "threshold=%u,%u,%f%c", &source, &channel, &value, &end) != 3) return false;
  if (source == 0 || source > 255 || channel > 65535) return false;
  constexpr std::uint16_t kThresholdParam = 200;
  command = [=](ConfigAPI& api) {
    return api.SendCmdFloat(kThresholdParam, std::uint8_t(source), std::uint16_t(channel), value, 0);
  };
  return true;
}

const Command* find(const char* name) {
  for (const auto& [n, c] : kCommands)
    if (std::strcmp(n, name) == 0) return &c;
  static Command parsed;
  if (parseThreshold(name, parsed)) return &parsed;
  return nullptr;
}

bool waitForServer(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!os::PresenceLock::exists("VornusIsRunning")) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--wait") == 0) {
    if (!waitForServer(std::atof(argv[i + 1]))) {
      std::fprintf(stderr, "no server is running\n");
      return 2;
    }
    i += 2;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: synaptra_request [--wait SECONDS] COMMAND...\n");
    return 2;
  }
  for (int k = i; k < argc; ++k)
    if (!find(argv[k])) {
      std::fprintf(stderr, "unknown command '%s'\n", argv[k]);
      return 2;
    }
  // About 5 s for each reply (polls of 1 ms).
  ConfigAPI api(nullptr, 5000);
  if (!api.OpenConfigPool()) {
    std::fprintf(stderr, "cannot open the pool \"Config\"\n");
    return 1;
  }
  for (; i < argc; ++i) {
    const int result = (*find(argv[i]))(api);
    std::printf("%s: %s\n", argv[i],
                result == ConfigAPI::kReplyAck ? "done" : result == ConfigAPI::kReplyRefused ? "refused" : "no reply");
    std::fflush(stdout);
    if (result != ConfigAPI::kReplyAck) return 1;
  }
  return 0;
}
