// Stands for a hardware timing module: a 1 MHz counter that the test sets
// through the environment (else microseconds of the monotonic clock since the
// module was loaded or its clock reset), and the line, pulse and DAC calls,
// each recorded in the file that TEST_PLUGIN_TRACE names: one line per call,
// so a test counts the pulses and DAC blocks of another process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Pulses and DAC blocks come from several threads of the caller at once.
std::mutex g_traceLock;

void trace(const std::string& line) {
  std::lock_guard<std::mutex> g(g_traceLock);
  if (const char* path = std::getenv("TEST_PLUGIN_TRACE")) std::ofstream(path, std::ios::app) << line << "\n";
}

std::uint64_t monotonicMicroseconds() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::atomic<std::uint64_t> g_zero{monotonicMicroseconds()};

std::uint64_t counter() {
  const char* v = std::getenv("TEST_TIMING_COUNT");
  return v ? std::strtoull(v, nullptr, 10) : monotonicMicroseconds() - g_zero.load();
}

}  // namespace

EXPORT void SetTIMLine(int line, int value) { trace("line " + std::to_string(line) + " " + std::to_string(value)); }

EXPORT std::uint64_t SetTIMRecAndPauseLines(int record, int pause) {
  trace("rec/pause " + std::to_string(record) + " " + std::to_string(pause));
  return counter();
}

EXPORT std::uint64_t GetCurrentTIMTimestamp() { return counter(); }

EXPORT void HaltAndResetTIMClock() {
  g_zero.store(monotonicMicroseconds());
  trace("reset clock");
}

EXPORT void TIMPulseOut() { trace("pulse"); }

EXPORT void ResetTIMDAC() { trace("dac reset"); }

// One line per block: its word count, first and last word.
EXPORT void SamplesToTIMDAC(const std::uint16_t* words, int count) {
  std::string line = "dac " + std::to_string(count);
  if (words && count > 0) line += " " + std::to_string(words[0]) + " " + std::to_string(words[count - 1]);
  trace(line);
}
