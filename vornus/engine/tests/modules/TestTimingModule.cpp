// Stands for a hardware timing module: a 1 MHz counter that the test sets
// through the environment, and the line and time-zero calls, each recorded
// in the file that TEST_PLUGIN_TRACE names.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void trace(const std::string& line) {
  if (const char* path = std::getenv("TEST_PLUGIN_TRACE")) std::ofstream(path, std::ios::app) << line << "\n";
}

std::uint64_t counter() {
  const char* v = std::getenv("TEST_TIMING_COUNT");
  return v ? std::strtoull(v, nullptr, 10) : 0;
}

}  // namespace

EXPORT void SetTIMLine(int line, int value) { trace("line " + std::to_string(line) + " " + std::to_string(value)); }

EXPORT std::uint64_t SetTIMRecAndPauseLines(int record, int pause) {
  trace("rec/pause " + std::to_string(record) + " " + std::to_string(pause));
  return counter();
}

EXPORT std::uint64_t GetCurrentTIMTimestamp() { return counter(); }

EXPORT void HaltAndResetTIMClock() { trace("reset clock"); }

EXPORT void TIMPulseOut(int channel, int unit) { trace("pulse " + std::to_string(channel) + " " + std::to_string(unit)); }
