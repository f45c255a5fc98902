#include "vornlib/base/ProgramLocator.h"

#include "vornlib/base/ProgramPaths.h"
#include "vornlib/os/Process.h"
#include "vornlib/os/UserFolders.h"

#include <vector>

namespace {

// The companion programs, by row. A row's "ApplicationDir" lives in the
// section General of that program's profile; its default folder is under the
// home folder, where a per-user installation goes.
struct CompanionRow {
  const char* keyPath;
  const char* defaultUnderHome;
};

constexpr std::array<CompanionRow, ProgramLocator::kCompanionCount> kCompanions{{
    {"Software\\Korvan Inc\\Offline Analysis\\General", "/Korvan/Offline Analysis"},
    {"Software\\Korvan Inc\\Offline Sorter\\General", "/Korvan/Offline Sorter"},
    {"Software\\Korvan Inc\\Korvan Utility\\General", "/Korvan/Utility"},
    {"Software\\Korvan Inc\\Video Markup\\General", "/Korvan/Video Markup"},
    {"Software\\Korvan Inc\\Sort Client\\General", "/Korvan/Sort Client"},
    {"Software\\Korvan Inc\\Wave Tracker\\General", "/Korvan/Wave Tracker"},
}};

constexpr const char* kDefaultUnderHome = "/Korvan/bin";

// A configured or default folder as it is kept: absolute, ending in "/", and
// there; else empty. Configured values are outside input, so a relative one
// is refused rather than resolved against the current folder.
std::string folderIfPresent(const std::string& configured) {
  std::string path = MapDriveLetterPath(configured);
  AppendBackslash(path);
  return DirectoryExists(path) ? path : std::string();
}

std::string underHome(const char* rest) {
  auto home = os::homeFolder();
  return home ? home.value() + rest : std::string();
}

std::string fileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool start(const std::string& path, const std::vector<std::string>& args) {
  return os::Child::spawn(path, args).ok();
}

std::string withoutExe(std::string_view name) {
  if (name.ends_with(".exe")) name.remove_suffix(4);
  return std::string(name);
}

}  // namespace

ProgramLocator::ProgramLocator(std::optional<std::string> profileKey) : m_profileKey(std::move(profileKey)) {
  ResolveDirectories();
}

void ProgramLocator::ResolveDirectories() {
  auto self = os::programPath();
  if (self) m_modulePath = self.value();
  auto folder = os::programFolder();
  if (folder) m_installDir = folderIfPresent(folder.value());
  if (m_profileKey) m_configuredDir = folderIfPresent(ReadRegistryString(*m_profileKey, "Settings", "Korvan Path"));
  m_defaultDir = folderIfPresent(underHome(kDefaultUnderHome));
  for (int row = 0; row < kCompanionCount; ++row) {
    m_companionDirs[row] = folderIfPresent(ReadRegistryString("", kCompanions[row].keyPath, "ApplicationDir"));
    m_companionDefaultDirs[row] = folderIfPresent(underHome(kCompanions[row].defaultUnderHome));
  }
  // There is no system-wide tool to fall back on: only a configured one runs.
  if (m_modulePath.empty()) return;
  std::string key = "Software\\Korvan Inc\\" + fileName(m_modulePath) + "\\Settings";
  std::string tool = MapDriveLetterPath(ReadRegistryString("", key, "System Info Path"));
  if (FileExists(tool)) m_systemInfoTool = tool;
}

std::string ProgramLocator::GetInstallDir() const {
  for (const std::string* dir : {&m_installDir, &m_configuredDir, &m_defaultDir})
    if (DirectoryExists(*dir)) return *dir;
  return {};
}

std::string ProgramLocator::GetCompanionDir(int row) const {
  if (row < 0 || row >= kCompanionCount) return {};
  if (DirectoryExists(m_companionDirs[row])) return m_companionDirs[row];
  if (DirectoryExists(m_companionDefaultDirs[row])) return m_companionDefaultDirs[row];
  return {};
}

std::string ProgramLocator::FindProgram(std::string_view name) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return {};
  std::vector<std::string> folders{GetInstallDir()};
  for (int row = 0; row < kCompanionCount; ++row) folders.push_back(GetCompanionDir(row));
  for (const auto& folder : folders) {
    // An empty folder would leave the bare name, relative to the current folder.
    if (folder.empty()) continue;
    std::string candidate = folder + std::string(name);
    if (FileExists(candidate)) return candidate;
  }
  return {};
}

bool ProgramLocator::RunSystemInfo(const std::vector<std::string>& arguments) const {
  return !m_systemInfoTool.empty() && start(m_systemInfoTool, arguments);
}

bool RunProgram(const ProgramLocator& locator, std::string_view name, std::string_view arguments) {
  std::string path = locator.FindProgram(withoutExe(name));
  if (path.empty()) return false;
  if (arguments.empty()) return start(path, {});
  return start(path, {std::string(arguments)});
}

bool LaunchCommandLine(std::string_view commandLine) {
  auto args = os::splitCommandLine(commandLine);
  if (!args || args->empty()) return false;
  std::string program = std::move(args->front());
  args->erase(args->begin());
  // Child::spawn refuses a relative program, so nothing is looked up in PATH.
  return start(program, args.value());
}
