#pragma once
// Start-up rules of the client that need no window: the version question
// when the installed client and server differ, and flush-to-zero on the GUI
// thread. The exception of client operations lives with the core library.

#include "vornlib/base/OperationException.h"
#include "vornlib/base/VersionInfo.h"

#include <cstddef>
#include <string>

// The question to ask when major, minor or build differ (the fourth field is
// not compared); empty when the versions agree.
std::string VersionQuestion(const VersionInfo::Version& client, const VersionInfo::Version& server);
// The same for two program files; empty when either has no version.
std::string VersionQuestionForFiles(const std::string& clientPath, const std::string& serverPath);

// Denormal results become zero on the calling thread (MXCSR bit 0x8000).
void SetFlushToZero();
bool IsFlushToZeroSet();

