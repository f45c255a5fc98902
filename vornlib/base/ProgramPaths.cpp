/*
 * Answers path questions by text alone or by asking the file system, and maps registry-style keys
 * onto profile files in the user's configuration folder. A key path is cut into levels, and
 * locateValue turns these into a file, a section and a key, which reading and writing share so
 * that both reach the same place. Nothing is cached: each read or write loads the profile again.
 */
#include "vornlib/base/ProgramPaths.h"

#include "vornlib/os/PathStatus.h"
#include "vornlib/os/Profile.h"
#include "vornlib/os/UserFolders.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace {

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// A null, empty or relative path is of no kind, so the answer never depends on the current folder.
bool isKind(const char* path, os::PathKind kind) {
  return path && isAbsolute(path) && os::pathKind(path) == kind;
}

// Levels that become a folder or file name must pass this, or a ".." could lead out of the
// configuration folder.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Both slashes separate, and empty levels are dropped, so doubled, leading or trailing separators
// change nothing. Calling it for the root and then the subkey joins them without a separator
// between.
void appendLevels(std::string_view path, std::vector<std::string>& levels) {
  std::string level;
  for (char c : path) {
    if (c != '\\' && c != '/') {
      level += c;
      continue;
    }
    if (!level.empty()) levels.push_back(std::exchange(level, {}));
  }
  if (!level.empty()) levels.push_back(std::move(level));
}

std::vector<std::string> keyLevels(std::string_view rootKey, std::string_view subkeyPath) {
  std::vector<std::string> levels;
  appendLevels(rootKey, levels);
  appendLevels(subkeyPath, levels);
  return levels;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct ProfileValue {
  std::string file;
  std::string section;
  std::string key;
};

// "Software\A\B\C\D" with value "V" becomes file A/B.ini under the configuration folder, section
// C, key "D/V". With no fourth level the section is kGeneral. How the levels are split between
// rootKey and subkeyPath makes no difference.
std::optional<ProfileValue> locateValue(std::string_view rootKey, std::string_view subkeyPath,
                                        std::string_view valueName) {
  auto levels = keyLevels(rootKey, subkeyPath);
  if (levels.size() < 3 || !equalsNoCase(levels[0], "Software") || valueName.empty()) return std::nullopt;
  if (!isPlainName(levels[1]) || !isPlainName(levels[2])) return std::nullopt;
  auto config = os::userConfigFolder();
  if (!config) return std::nullopt;
  ProfileValue v{config.value() + "/" + levels[1] + "/" + levels[2] + ".ini",
                 levels.size() > 3 ? levels[3] : os::Profile::kGeneral, ""};
  for (std::size_t i = 4; i < levels.size(); ++i) v.key += levels[i] + "/";
  v.key += valueName;
  return v;
}

}  // namespace

bool DirectoryExists(const std::string& path) { return isKind(path.c_str(), os::PathKind::Folder); }
bool DirectoryExists(const char* path) { return isKind(path, os::PathKind::Folder); }
bool FileExists(const std::string& path) { return isKind(path.c_str(), os::PathKind::File); }
bool FileExists(const char* path) { return isKind(path, os::PathKind::File); }

void AppendBackslash(std::string& path) {
  if (!path.empty() && path.back() != '/') path += '/';
}

std::string StripPathToFileName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string RemovePathExtension(std::string_view path) {
  auto nameStart = path.find_last_of('/');
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  auto dot = path.find_last_of('.');
  // A dot in a folder name or at the start of the file name is no extension: "/a.b/c" and "/a/.rc"
  // stay whole, while "/a/b.tar.gz" loses only ".gz".
  if (dot == std::string_view::npos || dot <= nameStart) return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string RemovePathFileSpec(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  // The root keeps its slash, since cutting "/x" at position 0 would leave an empty text.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string GetUserConfigFolder(std::string_view name) {
  // The name becomes part of a single folder name, so a slash would add levels and a NUL would cut
  // the path short. An empty name is accepted and gives "Config_".
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return {};
  auto data = os::userDataFolder();
  if (!data) return {};
  std::string folder = data.value() + "/Korvan/Config_" + std::string(name);
  // Failures are left to the callers, who meet them when they open files there.
  (void)os::makeFolders(folder);
  return folder + "/";
}

std::string ReadRegistryString(std::string_view rootKey, std::string_view subkeyPath, std::string_view valueName) {
  auto where = locateValue(rootKey, subkeyPath, valueName);
  if (!where) return {};
  auto profile = os::Profile::loadFile(where->file);
  if (!profile) return {};
  auto value = profile->string(where->section, where->key);
  // A missing value, a bad key and an unloadable profile all read as the empty text, so callers
  // cannot tell them from a value stored empty.
  return value.value_or(std::string());
}

bool WriteRegistryString(std::string_view rootKey, std::string_view subkeyPath, std::string_view valueName,
                         const std::string& value) {
  auto where = locateValue(rootKey, subkeyPath, valueName);
  if (!where) return false;
  auto profile = os::Profile::loadFile(where->file);
  // A profile that fails to load is left alone rather than saved over with this one value.
  if (!profile) return false;
  profile->setString(where->section, where->key, value);
  return profile->save().ok();
}

std::string MapDriveLetterPath(const std::string& path) {
  // The separator after the colon is required, so "C:x" is returned unchanged.
  bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
               (path[2] == '\\' || path[2] == '/');
  if (!drive) return path;
  auto home = os::homeFolder();
  if (!home) return {};
  // Dropping two characters keeps the separator: with home "/home/u", "C:\d\f" becomes
  // "/home/u/d/f". The drive letter is lost, so the same path on C: and D: maps to one place.
  std::string rest = path.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return home.value() + rest;
}
