/*
 * Turns a stored tool and the active path into a started process. RunTool derives the placeholder
 * values, finds the program, builds the argument vector and spawns; if any of these steps fails,
 * it shows one message instead. The message text is built apart from the vector, so arguments with
 * an open quote, which yield no vector, can still be shown.
 */
#include "vornui/tools/ToolRunner.h"

#include "vornlib/base/ProgramLocator.h"
#include "vornlib/base/ProgramPaths.h"
#include "vornlib/os/Process.h"
#include "vornui/prompts/Prompts.h"
#include "vornui/tools/ToolsList.h"

#include <cstdlib>
#include <filesystem>

namespace {

// Works in one pass and does not scan inserted values again, so a path that itself holds "%2"
// stays whole. Each "%" takes the next character with it: "%%1" gives "%1", not "%" and the file.
std::string substitute(const std::string& text, const ToolPlaceholders& v) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    if (next == '%') out += '%';
    else if (next == '1') out += v.file;
    else if (next == '2') out += v.folder;
    else out += {'%', next};
  }
  return out;
}

// Leaves "%%" as two characters, unlike substitute: "100%%" stays "100%%" when there is no active
// path.
std::string removePlaceholders(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string trimSpaces(const std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string substituteElement(const std::string& element, const ToolPlaceholders& v) {
  return v.havePath ? substitute(element, v) : removePlaceholders(element);
}

bool onlyPlaceholders(const std::string& element) {
  return !element.empty() && removePlaceholders(element).empty();
}

bool isExecutableFile(const std::string& path) {
  if (!FileExists(path)) return false;
  namespace fs = std::filesystem;
  // With an error_code a failed status call does not throw; the file then counts as not
  // executable.
  std::error_code ec;
  auto perms = fs::status(path, ec).permissions();
  return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

// Only absolute entries: an empty or relative one would search the current
// folder, where anyone may have left a file of that name.
std::string findOnSystemPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string list = path;
  std::size_t start = 0;
  // The last entry sets start to size + 1, which ends the loop.
  while (start <= list.size()) {
    auto end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    AppendBackslash(folder);
    if (isExecutableFile(folder + name)) return folder + name;
  }
  return {};
}

std::string findByName(const ProgramLocator& locator, const std::string& name) {
  std::string found = locator.FindProgram(name);
  return found.empty() ? findOnSystemPath(name) : found;
}

}  // namespace

ToolPlaceholders ToolPlaceholders::ForActivePath(const std::string& path) {
  ToolPlaceholders v;
  if (path.empty()) return v;
  v.havePath = true;
  if (DirectoryExists(path)) {
    v.folder = path;
    return v;
  }
  // Whatever is not an existing folder counts as a file, even when nothing exists at that path.
  v.file = path;
  v.folder = RemovePathFileSpec(path);
  return v;
}

std::string BuildToolArgumentsText(const std::string& arguments, const ToolPlaceholders& values) {
  if (values.havePath) return substitute(arguments, values);
  return trimSpaces(removePlaceholders(arguments));
}

std::optional<std::vector<std::string>> BuildToolArgumentVector(const std::string& arguments,
                                                                const ToolPlaceholders& values) {
  auto elements = os::splitCommandLine(arguments);
  if (!elements) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : elements.value()) {
    std::string value = substituteElement(element, values);
    // Only placeholders may vanish: without a path "-f %1" gives one element, while a quoted empty
    // argument, which holds no placeholder, is passed on as an empty one.
    if (value.empty() && onlyPlaceholders(element)) continue;
    out.push_back(std::move(value));
  }
  return out;
}

std::string ResolveToolProgram(const ProgramLocator& locator, const std::string& command) {
  if (command.empty()) return {};
  // An absolute path is checked for existence only; whether it can run shows when it is spawned.
  if (command.front() == '/') return FileExists(command) ? command : std::string();
  if (command.find('/') != std::string::npos) return {};
  std::string found = findByName(locator, command);
  // The name as given is tried first. "sorter.exe" then becomes "sorter", and the length test
  // keeps a bare ".exe" from turning into an empty name.
  if (found.empty() && command.size() > 4 && command.ends_with(".exe"))
    found = findByName(locator, command.substr(0, command.size() - 4));
  return found;
}

bool RunTool(const CToolRec& tool, const std::string& activePath, vornui::Prompts& prompts) {
  auto values = ToolPlaceholders::ForActivePath(activePath);
  std::string program = ResolveToolProgram(ProgramLocator(), tool.command);
  auto args = BuildToolArgumentVector(tool.arguments, values);
  // The order of the tests matters: args.value() is reached only when the quotes were closed. True
  // means the program was started, not that it has finished.
  if (!program.empty() && args && os::Child::spawn(program, args.value()).ok()) return true;
  std::string text = "Unable to run tool\nTitle : " + tool.title + "\nCommand : " + tool.command +
                     "\nArguments : " + BuildToolArgumentsText(tool.arguments, values) +
                     "\nDirectory : " + tool.initialDirectory;
  prompts.Ask({text, vornui::PromptButtons::Ok, vornui::PromptIcon::Error, vornui::PromptAnswer::Ok});
  return false;
}
