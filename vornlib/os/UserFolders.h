#pragma once
// The per-user folders: home, data ($XDG_DATA_HOME) and settings
// ($XDG_CONFIG_HOME), and a way to create a folder path that is missing.
// Paths come back without a trailing "/".

#include "vornlib/os/Result.h"

#include <string>

namespace os {

enum class FolderError {
  NoHome,         // neither HOME nor the password database names a home folder
  RelativePath,   // folders are never resolved against the current folder
  NotAFolder,     // a level exists and is something else
  CreateFailed,
};
const char* toString(FolderError e);

Result<std::string, FolderError> homeFolder();
// $XDG_DATA_HOME, else ~/.local/share.
Result<std::string, FolderError> userDataFolder();
// $XDG_CONFIG_HOME, else ~/.config.
Result<std::string, FolderError> userConfigFolder();

// Creates every missing level of an absolute folder path, 0700 each; levels
// that exist are left as they are.
Result<void, FolderError> makeFolders(const std::string& path);

}  // namespace os
