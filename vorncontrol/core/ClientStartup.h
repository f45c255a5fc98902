#pragma once
// Start-up rules of the client that need no window: the version question
// when the installed client and server differ, flush-to-zero on the GUI
// thread, and the exception of client operations.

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

// Thrown by client operations (the KV2 writer among them).
class COperationException {
 public:
  explicit COperationException(const char* message = nullptr) : m_message(message ? message : "") {}
  // Copies the message, cut to fit and always terminated; true when the
  // copy is not empty. A null buffer or size 0 gives false.
  bool GetErrorMessage(char* buffer, std::size_t size) const;
  const std::string& Message() const { return m_message; }

 private:
  std::string m_message;
};
