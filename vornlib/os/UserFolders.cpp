/*
 * Works out the user's folders as text and creates folder paths level by level. The data and
 * settings lookups share xdgFolder(), which takes an absolute path from the variable or else
 * appends a fixed path to homeFolder(), and that asks HOME before the password database. The
 * lookups create nothing; makeFolders() does that.
 */
#include "vornlib/os/UserFolders.h"

#include "vornlib/os/OsLog.h"
#include "vornlib/os/SysCall.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace os {

const char* toString(FolderError e) {
  switch (e) {
    case FolderError::NoHome: return "no home folder";
    case FolderError::RelativePath: return "relative folder path";
    case FolderError::NotAFolder: return "not a folder";
    case FolderError::CreateFailed: return "cannot create folder";
  }
  return "unknown folder error";
}

namespace {

// The base directory rules ignore values that are empty or relative.
const char* absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? v : nullptr;
}

// The size test keeps the root folder: "///" becomes "/" and not an empty string.
std::string withoutTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

Result<std::string, FolderError> homeFromPasswd() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no size, hence the fixed one.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  auto r = sysCallErr("getpwuid_r", [&] { return ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found); });
  // A user without an entry is no failure for getpwuid_r: it returns 0 and leaves found null, so
  // both are tested.
  if (r.failed() || !found || !pw.pw_dir || pw.pw_dir[0] != '/') {
    OS_WARN("No home folder for user %u: %s", ::geteuid(), r.failed() ? errnoText(r.err).c_str() : "no entry");
    return Unexpected{FolderError::NoHome};
  }
  // pw_dir points into buf, so the text is copied out before buf is freed.
  return withoutTrailingSlashes(pw.pw_dir);
}

Result<std::string, FolderError> xdgFolder(const char* var, const char* fallbackUnderHome) {
  if (const char* v = absoluteEnv(var)) return withoutTrailingSlashes(v);
  auto home = homeFolder();
  if (!home) return home;
  return home.value() + fallbackUnderHome;
}

Result<void, FolderError> makeOneLevel(const std::string& path) {
  auto r = sysCall("mkdir", [&] { return ::mkdir(path.c_str(), 0700); });
  // EEXIST also covers another process making the folder at the same moment; the stat below
  // decides whether what exists will do.
  if (r.failed() && r.err != EEXIST) {
    OS_WARN("Cannot create folder %s: %s", path.c_str(), errnoText(r.err).c_str());
    return Unexpected{FolderError::CreateFailed};
  }
  struct stat st {};
  // stat, not lstat: a settings folder that is a link to a folder is common.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    OS_WARN("%s exists and is not a folder", path.c_str());
    return Unexpected{FolderError::NotAFolder};
  }
  return {};
}

}  // namespace

Result<std::string, FolderError> homeFolder() {
  if (const char* v = absoluteEnv("HOME")) return withoutTrailingSlashes(v);
  return homeFromPasswd();
}

Result<std::string, FolderError> userDataFolder() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

Result<std::string, FolderError> userConfigFolder() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

Result<void, FolderError> makeFolders(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    OS_WARN("Refusing to create the relative folder \"%s\"", path.c_str());
    return Unexpected{FolderError::RelativePath};
  }
  // Each pass takes the path up to the next slash, parents first. "/a//b/" gives "/a", "/a/",
  // "/a//b" and "/a//b/"; those ending in a slash are skipped, so two folders are made. For "/"
  // alone nothing is made and the call succeeds.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string level = path.substr(0, end);
    if (!level.empty() && level.back() != '/') {
      auto r = makeOneLevel(level);
      if (!r) return r;
    }
    // Tested after the level is made, because the last level has no slash behind it and is the
    // whole path.
    if (end == std::string::npos) return {};
  }
}

}  // namespace os
