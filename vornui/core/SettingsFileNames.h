#pragma once
// Where a program keeps its settings: the per-user settings folder of the
// program and the files in it.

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

// The files of a program's main frame, named after the program alone.
struct FrameFileNames {
  std::string folder;    // $XDG_DATA_HOME/Korvan/Config_<program>/
  std::string layout;    // folder + "<program>_gui.xml": loaded at start, written at exit
  std::string settings;  // folder + "<program>.xml": the program's own sections
  std::string layout1;   // folder + "<program>_gui1.xml": saved layout 1
  std::string layout2;   // folder + "<program>_gui2.xml": saved layout 2
};

// The folder is created when missing. Every name is empty when the folder
// cannot be had or the program name would leave it.
FrameFileNames MakeFrameFileNames(std::string_view program);
