/*
 * Creates and removes temporary folders, and saves and restores environment variables through
 * constructors and destructors.
 */
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace testsupport {

TempFolder::TempFolder() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/synaptra-test-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr) << "cannot create a temporary folder";
  m_path = dir ? dir : "/nonexistent-test-folder";
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
  // Copied before setenv, which may invalidate getenv's pointer.
  if (const char* old = std::getenv(name)) m_old = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else ::unsetenv(m_name.c_str());
}

// The folders are members declared before the variables, so they outlive them.
UserFoldersForTest::UserFoldersForTest()
    : m_configEnv("XDG_CONFIG_HOME", m_config.path()), m_dataEnv("XDG_DATA_HOME", m_data.path()) {}

}  // namespace testsupport
