#pragma once
// What each program installs before its first window: a fault it cannot
// recover from (a fatal signal, a terminate, a failed allocation) writes a
// text report "<program>-YYYY-MM-DD-hh-mm-ss.dmp" into the "Korvan" folder of
// the per-user data folder, prints the crash message on standard error and
// ends the process with exit code 1. No window is ever shown from the crashed
// process.
//
// SIGINT and SIGTERM are orderly shutdown requests, not crashes: they are
// recorded, and the program's loop asks ShutdownRequested() or waits on
// ShutdownDescriptor() and ends in order with exit code 0.

#include <string>

// Process-wide: the fatal-signal handlers, the allocation-failure handler,
// the shutdown signals. The report folder is created here when missing.
void InstallCrashHandlers();
// Calling thread: its alternate signal stack (so that a stack overflow is
// still reported) and the terminate handler. The programs call it on the main
// thread right after InstallCrashHandlers; other threads may call it too.
void InstallSignalHandlers();

bool ShutdownRequested();
// Readable once a shutdown was requested; -1 before InstallCrashHandlers.
int ShutdownDescriptor();

// "<name> program encountered an error and needs to close. ..." with the
// folder of the reports' parent.
std::string CrashMessage(const std::string& programName, const std::string& dataFolder);
