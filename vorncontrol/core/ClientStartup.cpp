/*
 * Builds the start-up question about differing client and server versions, where an empty string
 * means there is nothing to ask, and switches the calling thread's SSE arithmetic to flush-to-zero
 * on x86 builds.
 */
#include "vorncontrol/core/ClientStartup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

constexpr unsigned kFlushToZero = 0x8000;

}  // namespace

std::string VersionQuestion(const VersionInfo::Version& client, const VersionInfo::Version& server) {
  if (client.major == server.major && client.minor == server.minor && client.build == server.build) return {};
  char text[256];
  std::snprintf(text, sizeof text,
                "Warning! You are running different versions of VornControl (%u.%u.%u) and Server (%u.%u.%u). "
                "Are you sure you want to continue?",
                client.major, client.minor, client.build, server.major, server.minor, server.build);
  return text;
}

std::string VersionQuestionForFiles(const std::string& clientPath, const std::string& serverPath) {
  if (clientPath.empty() || serverPath.empty()) return {};
  const VersionInfo client(clientPath.c_str());
  const VersionInfo server(serverPath.c_str());
  // An unreadable version on either side gives the same empty answer as equal versions, so a
  // caller cannot tell the two apart.
  if (!client.IsLoaded() || !server.IsLoaded()) return {};
  return VersionQuestion(client.GetFileVersion(), server.GetFileVersion());
}

void SetFlushToZero() {
#if defined(__x86_64__) || defined(__i386__)
  // The OR keeps the other MXCSR bits, such as the rounding mode and exception masks.
  _mm_setcsr(_mm_getcsr() | kFlushToZero);
#endif
}

bool IsFlushToZeroSet() {
#if defined(__x86_64__) || defined(__i386__)
  return (_mm_getcsr() & kFlushToZero) != 0;
#else
  return false;
#endif
}

