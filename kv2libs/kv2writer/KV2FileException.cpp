/*
 * Turns a failed file operation into an exception whose message is composed once, at construction,
 * from the cause, the system's error number and the path.
 */
#include "kv2libs/kv2writer/KV2FileException.h"

#include "vornlib/os/SysCall.h"

namespace {

std::string describe(KV2FileException::Cause cause, int osError, const std::string& path) {
  const std::string named = path.empty() ? std::string("an unnamed file") : "'" + path + "'";
  switch (cause) {
    case KV2FileException::Cause::InvalidFile: return "An invalid file handle was used for " + named + ".";
    case KV2FileException::Cause::DiskFull: return "The disk is full while writing " + named + ".";
    // Goes on to the text with the system's error number, which the other two causes leave out.
    case KV2FileException::Cause::OsError: break;
  }
  return "A file error occurred for " + named + ": " + os::errnoText(osError) + " (error " +
         std::to_string(osError) + ").";
}

}  // namespace

// The message is built from m_path, since path has already been moved from; m_path must therefore
// stay declared before m_message.
KV2FileException::KV2FileException(Cause cause, int osError, std::string path)
    : m_cause(cause), m_osError(osError), m_path(std::move(path)), m_message(describe(cause, osError, m_path)) {}

bool KV2FileException::GetErrorMessage(char* buffer, std::size_t size) const {
  return CopyErrorMessage(m_message, buffer, size);
}

void KV2FileException::ThrowOsError(int osError, const std::string& path) {
  if (osError != 0) throw KV2FileException(Cause::OsError, osError, path);
}
