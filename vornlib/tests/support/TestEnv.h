#pragma once
// Temporary folders and environment variables that tests set for themselves
// and that are put back when the test ends.

#include <optional>
#include <string>

namespace testsupport {

// A fresh private folder under /tmp, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Sets (or, with no value, removes) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// XDG_CONFIG_HOME and XDG_DATA_HOME pointed at folders of the test's own, for
// tests that read settings or start programs.
class UserFoldersForTest {
 public:
  UserFoldersForTest();
  std::string config() const { return m_config.path(); }
  std::string data() const { return m_data.path(); }

 private:
  TempFolder m_config;
  TempFolder m_data;
  ScopedEnv m_configEnv;
  ScopedEnv m_dataEnv;
};

}  // namespace testsupport
