#pragma once
// Fatal faults and shutdown requests. A fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) or a fatal error that the library reports (terminate, a
// failed allocation) writes a text report (reason, address, stack frames)
// into a prepared folder and the prepared message to standard error, then
// ends the process with exit code 1. Everything that needs memory, the time
// zone or a lock is done at installation, so the handlers only format into
// fixed buffers and call async-signal-safe functions.
//
// SIGINT and SIGTERM are not faults: they only record a shutdown request that
// the program's loop asks for or waits on, and the program ends in order.

#include "vornlib/os/Result.h"

#include <string>

namespace os {

enum class CrashError {
  TooLong,     // folder, program name or message does not fit the fixed buffers
  Failed,      // sigaction, sigaltstack or eventfd refused
};
const char* toString(CrashError e);

struct CrashReportSetup {
  std::string folder;       // existing folder of the reports, no trailing "/"; empty: none
  std::string programName;  // first part of the report's file name
  std::string message;      // shown on standard error and put into the report
};

// Process-wide handlers of the five fatal signals, on the alternate stack of
// the faulting thread where it has one.
Result<void, CrashError> installFatalSignalHandlers(const CrashReportSetup& setup);
// An alternate signal stack for the calling thread, so that a stack overflow
// still gets its report. Once per thread; the stack lives as long as the process.
Result<void, CrashError> installAlternateSignalStack();
// Writes the report with this reason (and the address the caller gives), then
// ends the process with exit code 1. Safe in a signal handler.
[[noreturn]] void reportFatalErrorAndExit(const char* reason, const void* address);

Result<void, CrashError> installShutdownSignalHandlers();
bool shutdownRequested();
// Readable from the first request on (never drained), for poll-based loops;
// -1 before installShutdownSignalHandlers.
int shutdownDescriptor();

}  // namespace os
