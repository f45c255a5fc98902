/*
 * Exception messages reach the caller's buffer through one shared bounded copy.
 */
#include "vornlib/base/OperationException.h"

#include <algorithm>
#include <cstring>

bool CopyErrorMessage(const std::string& message, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  // One byte is kept for the NUL: 10 characters into size 8 copy 7.
  const std::size_t n = std::min(message.size(), size - 1);
  std::memcpy(buffer, message.data(), n);
  buffer[n] = '\0';
  return n > 0;
}

bool COperationException::GetErrorMessage(char* buffer, std::size_t size) const {
  return CopyErrorMessage(m_message, buffer, size);
}
