/*
 * Turns a stat() result into one of four kinds, so callers branch on a plain answer and never
 * handle an errno themselves.
 */
#include "vornlib/os/PathStatus.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <sys/stat.h>

namespace os {

const char* toString(PathKind k) {
  switch (k) {
    case PathKind::Missing: return "missing";
    case PathKind::Folder: return "folder";
    case PathKind::File: return "file";
    case PathKind::Other: return "neither file nor folder";
  }
  return "unknown path kind";
}

PathKind pathKind(const std::string& path) {
  // A NUL would end the path early inside c_str(): "/tmp\0x" would examine /tmp and answer Folder
  // for a name that cannot exist.
  if (path.empty() || path.find('\0') != std::string::npos) return PathKind::Missing;
  struct stat st {};
  auto r = sysCall("stat", [&] { return ::stat(path.c_str(), &st); });
  if (r.failed()) {
    // Absence is the normal answer of a probe; only other failures are news.
    if (r.err != ENOENT && r.err != ENOTDIR) OS_WARN("Cannot examine %s: %s", path.c_str(), errnoText(r.err).c_str());
    return PathKind::Missing;
  }
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

}  // namespace os
