#pragma once
// Where the running program and its companion programs are installed, and
// how to start one of them. Built on the calling thread, used and dropped.
//
// Programs are found only in absolute folders: the running program's own
// folder (from /proc/self/exe), the configured folder, the default folder and
// the companion folders; never in the current folder or through PATH, so a
// file planted there cannot stand in for one of ours. They are started with
// an argument vector and no shell, and inherit none of our descriptors.
// Folders are kept with a trailing "/".

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ProgramLocator {
 public:
  static constexpr int kCompanionCount = 6;

  // profileKey: the key path of a profile ("Software\Korvan Inc\VornControl",
  // see ReadRegistryString) whose section "Settings" may name the folder
  // "Korvan Path"; none leaves the configured folder empty.
  explicit ProgramLocator(std::optional<std::string> profileKey = std::nullopt);

  // The first of the install, configured and default folders that is a folder
  // now; the empty text when none is.
  std::string GetInstallDir() const;
  // row 0 to 5: the registered folder when it is a folder, else the default
  // one when that is; else (also for other rows) the empty text.
  std::string GetCompanionDir(int row) const;
  // Full path of the file `name` in the install folder, else in the companion
  // folders in row order; the empty text when none has it. A name holding
  // "/" would reach outside those folders and is never found.
  std::string FindProgram(std::string_view name) const;
  // Starts the configured system-information tool with these arguments, each
  // passed as it is (a path holding blanks or quotes stays one argument);
  // false when no tool is configured or it cannot be started.
  bool RunSystemInfo(const std::vector<std::string>& arguments = {}) const;

 private:
  void ResolveDirectories();

  std::optional<std::string> m_profileKey;
  std::string m_modulePath;
  std::string m_installDir;
  std::string m_configuredDir;
  std::string m_defaultDir;
  std::array<std::string, kCompanionCount> m_companionDirs;
  std::array<std::string, kCompanionCount> m_companionDefaultDirs;
  std::string m_systemInfoTool;
};

// Finds `name` with the locator and starts it, with `arguments` as its one
// argument when not empty. A name ending in ".exe" (exactly that case) is
// looked for without it, as programs here carry no extension; any other name
// is used as given. False when not found or not started.
bool RunProgram(const ProgramLocator& locator, std::string_view name, std::string_view arguments = {});

// Starts the program that a command line names, split at blanks outside
// double quotes with nothing expanded, and does not wait for it. The program
// must be given by absolute path. True when it started.
bool LaunchCommandLine(std::string_view commandLine);
