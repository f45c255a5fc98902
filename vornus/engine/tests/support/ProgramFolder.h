#pragma once
// A program folder of a test's own in a temporary directory: the real server
// in bin/ beside its DeviceClients folder, the plug-ins and stand-ins the test
// installs, and settings and data folders that only this server uses.

#include "support/ChildProcess.h"

#include <string>
#include <vector>

namespace enginetest {

class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& Path() const { return m_folder; }
  std::string BinFolder() const { return m_folder + "/bin"; }
  std::string PluginFolder() const { return m_folder + "/bin/DeviceClients"; }
  std::string ConfigFolder() const { return m_folder + "/config"; }
  std::string DataFolder() const { return m_folder + "/data"; }

  // Copies a built plug-in (absolute path) into DeviceClients under a name.
  void InstallPlugin(const std::string& built, const std::string& as);
  // Copies a built module (a timing module, say) into bin/ beside the server.
  void InstallBeside(const std::string& built, const std::string& as);

  // Environment of the programs started here: settings and data folders of
  // the folder's own (the namespace and runtime folder are the test's).
  std::vector<std::string>& Env() { return m_env; }
  testsupport::ChildProcess StartServer(const std::vector<std::string>& args) const;

  // Reads the program's log until a line holds the text; false at its end
  // or after the time-out of one line.
  static bool WaitForLine(testsupport::ChildProcess& program, const std::string& text,
                          std::vector<std::string>* seen = nullptr, int lineTimeoutMs = 20000);
  // True once a server runs in the test's namespace.
  static bool WaitForServer(int timeoutMs = 20000);

 private:
  std::string m_folder;
  std::vector<std::string> m_env;
};

}  // namespace enginetest
