#pragma once
// Warnings of the operating-system layer. The layer sits below the process log,
// so it reports through a sink that the log installs; stderr until then.

namespace os {

using LogSink = void (*)(const char* file, int line, const char* message);

void setLogSink(LogSink sink);
void logWarning(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Raw text for whoever watches the program's error output (where the original
// wrote to an attached debugger); for failures that happen below the log.
void debugOutput(const char* text);

}  // namespace os

#define OS_WARN(...) ::os::logWarning(__FILE__, __LINE__, __VA_ARGS__)
