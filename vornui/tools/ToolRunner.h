#pragma once
// Starting a user tool: the active file's path and folder put into the
// tool's arguments, the program found, and the program started with an
// argument vector and no shell, so a path holding blanks, quotes or ";"
// reaches the program as one argument and nothing in it is run.

#include <optional>
#include <string>
#include <vector>

class ProgramLocator;
struct CToolRec;

namespace vornui {
class Prompts;
}

// The values of %1 and %2 for an active path: a folder gives (empty, folder),
// a file gives (file, its folder), no path gives nothing.
struct ToolPlaceholders {
  std::string file;    // %1
  std::string folder;  // %2
  bool havePath = false;

  static ToolPlaceholders ForActivePath(const std::string& path);
};

// The arguments as one text, as the failure message shows them. With a path:
// "%%" gives "%", "%1" and "%2" their values, any other "%" stays. Without:
// every "%1" and "%2" is removed and the ends are trimmed of spaces.
std::string BuildToolArgumentsText(const std::string& arguments, const ToolPlaceholders& values);

// The argument vector: the tool's arguments split once at blanks outside
// double quotes, then each element substituted as above. An element made only
// of %1 and %2 that comes out empty is dropped. None when a quote is left open.
std::optional<std::vector<std::string>> BuildToolArgumentVector(const std::string& arguments,
                                                                const ToolPlaceholders& values);

// The program to start: an absolute path to a file as given; a bare name in
// the locator's folders, then in the absolute folders of PATH ("name.exe"
// also as "name"). Never the current folder or a relative PATH entry; a
// relative path is refused. Empty when not found.
std::string ResolveToolProgram(const ProgramLocator& locator, const std::string& command);

// Runs the tool for the active path; on failure says so through prompts with
// the title, command, built arguments and initial directory. The initial
// directory is not used to start the program.
bool RunTool(const CToolRec& tool, const std::string& activePath, vornui::Prompts& prompts);
