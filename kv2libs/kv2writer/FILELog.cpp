/*
 * Builds each line's prefix from the local time, the level and the thread id, and sends finished
 * lines to one C stream shared by the process.
 */
#include "kv2libs/kv2writer/FILELog.h"

#include "vornlib/os/Clock.h"
#include "vornlib/os/ThreadIdentity.h"

template <class OutputPolicy>
const char* StreamLog<OutputPolicy>::ToString(TLogLevel level) {
  static const char* const kNames[] = {"ERROR ", "WARN  ", "INFO  ", "DEBUG ",
                                       "DEBUG1", "DEBUG2", "DEBUG3", "DEBUG4"};
  // Checked before indexing, since a level outside the enum would read past the table.
  if (level < logERROR || level > logDEBUG4) return "UNKNOWN";
  return kNames[level];
}

template <class OutputPolicy>
std::string StreamLog<OutputPolicy>::LinePrefix(TLogLevel level) {
  const os::LocalTime now = os::localTimeNow();
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d %s [%5u] - ", int(now.hour), int(now.minute),
                int(now.second), int(now.milliseconds), ToString(level), unsigned(os::currentThread().tid));
  std::string line = prefix;
  // DEBUG2 is two levels past DEBUG, so it gets two tabs.
  if (level > logDEBUG) line.append(std::size_t(level - logDEBUG), '\t');
  return line;
}

// The template's members are defined in this source file, so other files link against this
// instantiation.
template class StreamLog<Output2FILE>;

std::FILE*& Output2FILE::Stream() {
  static std::FILE* stream = stdout;
  return stream;
}

void Output2FILE::Output(const std::string& line) {
  std::FILE* stream = Stream();
  if (stream == nullptr) return;
  std::fprintf(stream, "%s", line.c_str());
  std::fflush(stream);
}
