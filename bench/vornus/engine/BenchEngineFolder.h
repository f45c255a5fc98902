#pragma once
// The folder of an engine that a benchmark runs in its own process: a
// DeviceClients folder (0700) and a settings folder that XDG_CONFIG_HOME
// names while the folder lives, so what the engine writes into user
// settings (recent files, the on-line clients' Handle) stays the run's.
// Removed with everything in it.

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

class BenchEngineFolder {
 public:
  BenchEngineFolder() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    char pattern[] = "/tmp/synaptra-bench-XXXXXX";
    m_path = ::mkdtemp(pattern);
    std::filesystem::create_directory(PluginFolder());
    std::filesystem::permissions(PluginFolder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_oldConfig = old;
    ::setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
  }
  ~BenchEngineFolder() {
    if (m_oldConfig)
      ::setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  BenchEngineFolder(const BenchEngineFolder&) = delete;
  BenchEngineFolder& operator=(const BenchEngineFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string PluginFolder() const { return m_path + "/DeviceClients"; }

 private:
  std::string m_path;
  std::optional<std::string> m_oldConfig;
};
