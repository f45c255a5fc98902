// Runs the locator inside a program folder that a test lays out, since the
// program folder is that of the running executable. Builds a ProgramLocator
// (with the profile key argv[1], when given), says "ready", then answers one
// line "= <result>" per command read from stdin:
//   install            GetInstallDir
//   companion <row>    GetCompanionDir
//   find <name>        FindProgram
//   run <name>[\t<arguments>]   RunProgram: "started" or "failed"
//   sysinfo [<arguments>]       RunSystemInfo with the arguments split at blanks
//                               outside quotes: "started" or "failed"
//   launch <command line>       LaunchCommandLine: "started" or "failed"
//   server             GetServerProgramPath
//   cd <folder>        changes the current folder: "ok" or "failed"
// Programs it starts inherit its stdout, so their output reaches the test.

#include "vornlib/base/ProgramLocator.h"
#include "vornlib/base/ServerLauncher.h"
#include "vornlib/os/Process.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

const char* outcome(bool started) { return started ? "started" : "failed"; }

std::string answer(const ProgramLocator& locator, const std::string& command, const std::string& rest) {
  if (command == "install") return locator.GetInstallDir();
  if (command == "companion") return locator.GetCompanionDir(std::stoi(rest));
  if (command == "find") return locator.FindProgram(rest);
  if (command == "server") return GetServerProgramPath();
  if (command == "sysinfo") {
    auto args = os::splitCommandLine(rest);
    return outcome(args && locator.RunSystemInfo(args.value()));
  }
  if (command == "launch") return outcome(LaunchCommandLine(rest));
  if (command == "cd") return ::chdir(rest.c_str()) == 0 ? "ok" : "failed";
  if (command == "run") {
    auto tab = rest.find('\t');
    if (tab == std::string::npos) return outcome(RunProgram(locator, rest));
    return outcome(RunProgram(locator, rest.substr(0, tab), rest.substr(tab + 1)));
  }
  return "unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> key;
  if (argc > 1) key = argv[1];
  ProgramLocator locator(key);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::printf("= %s\n", answer(locator, command, rest).c_str());
    std::fflush(stdout);
  }
  return 0;
}
