#pragma once
// A failure of a file the KV2 writer writes: the kind, the system's error
// number where the system gave one, and the file's path.

#include "vornlib/base/OperationException.h"

#include <string>

class KV2FileException : public FrameworkException {
 public:
  enum class Cause { InvalidFile, DiskFull, OsError };

  KV2FileException(Cause cause, int osError, std::string path);

  bool GetErrorMessage(char* buffer, std::size_t size) const override;
  Cause GetCause() const { return m_cause; }
  int GetOsError() const { return m_osError; }
  const std::string& GetPath() const { return m_path; }
  const std::string& Message() const { return m_message; }

  // Raises the system error of a failed call on path; nothing for 0.
  static void ThrowOsError(int osError, const std::string& path);

 private:
  Cause m_cause;
  int m_osError;
  std::string m_path;
  std::string m_message;
};
