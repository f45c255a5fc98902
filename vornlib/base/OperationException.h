#pragma once
// The exceptions of the client's operations that describe themselves: an
// operation that catches one reports its message, one of any other kind as
// an unknown error. The KV2 writer throws them as well as the client core.

#include <cstddef>
#include <string>

class FrameworkException {
 public:
  virtual ~FrameworkException() = default;
  // Copies the message, cut to fit and always terminated; true when the
  // copy is not empty. A null buffer or size 0 gives false.
  virtual bool GetErrorMessage(char* buffer, std::size_t size) const = 0;
};

// Thrown by client operations (the KV2 writer among them).
class COperationException : public FrameworkException {
 public:
  explicit COperationException(const char* message = nullptr) : m_message(message ? message : "") {}
  bool GetErrorMessage(char* buffer, std::size_t size) const override;
  const std::string& Message() const { return m_message; }

 private:
  std::string m_message;
};

// GetErrorMessage for exceptions that keep their message as a string.
bool CopyErrorMessage(const std::string& message, char* buffer, std::size_t size);
