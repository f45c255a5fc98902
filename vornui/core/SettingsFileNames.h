#pragma once
// Where a program's frame keeps its settings: the per-user settings folder of
// the program and the files in it for one version of the settings.

#include <string>
#include <string_view>

struct SettingsFileNames {
  std::string folder;    // $XDG_DATA_HOME/Korvan/Config_<program>/
  std::string settings;  // folder + "Settings_<version>.xml"
  std::string layout;    // folder + "Layout_<version>.xml"
};

// The folder is created when missing. Every name is empty when the folder
// cannot be had, or when the program or version text would leave the folder.
SettingsFileNames MakeSettingsFileNames(std::string_view program, std::string_view versionText);
