/*
 * Builds the full paths of a program's settings and layout files from its per-user folder. One set
 * carries a version in its file names, the other the program name. Both give either every name or
 * none, so checking one member is enough.
 */
#include "vornui/core/SettingsFileNames.h"

#include "vornlib/base/ProgramPaths.h"

SettingsFileNames MakeSettingsFileNames(std::string_view program, std::string_view versionText) {
  // The length 2 is given because the literal holds a NUL, which would otherwise end it. A "/"
  // would point into another folder, and a NUL would cut the path short.
  if (versionText.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return {};
  SettingsFileNames names;
  names.folder = GetUserConfigFolder(program);
  if (names.folder.empty()) return {};
  const std::string version(versionText);
  names.settings = names.folder + "Settings_" + version + ".xml";
  names.layout = names.folder + "Layout_" + version + ".xml";
  return names;
}

FrameFileNames MakeFrameFileNames(std::string_view program) {
  if (program.empty()) return {};
  FrameFileNames names;
  names.folder = GetUserConfigFolder(program);
  if (names.folder.empty()) return {};
  const std::string base = names.folder + std::string(program);
  names.layout = base + "_gui.xml";
  names.settings = base + ".xml";
  names.layout1 = base + "_gui1.xml";
  names.layout2 = base + "_gui2.xml";
  return names;
}
